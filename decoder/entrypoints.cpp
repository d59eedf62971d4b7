// SPDX-License-Identifier: GPL-2.0-or-later
// The module's C entry points: a table of instances behind 32-bit handles,
// and the thin calls that reach them. No exception leaves the module: an
// entry that meets one refuses with code 7 (memory) or 3 (anything else).

#pragma GCC visibility push(default)
#include "decoder/PakVista.h"
#pragma GCC visibility pop

#include "decoder/instance.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>

using decoder::DecoderInstance;

namespace {

// Owns the instances and hands out their handles. The mutex guards the map and the counter only,
// not the work done on an instance, so a slow call on one handle does not hold up lookups of
// another.
class InstanceTable {
public:
    ESHandle add(std::unique_ptr<DecoderInstance> instance) {
        const std::lock_guard lock(mutex_);
        // Handle 0 is skipped because ESInitModule returns it for failure, and a number still in
        // use is skipped so that a live instance keeps its handle.
        while (next_ == 0 || instances_.contains(next_))
            ++next_;
        // The counter moves on only after this succeeds, so an exception here uses up no handle.
        instances_.emplace(next_, std::move(instance));
        return next_++;
    }

    // Calls on one instance never overlap, so the instance outlives the call
    // that found it.
    DecoderInstance* find(ESHandle handle) {
        const std::lock_guard lock(mutex_);
        const auto found = instances_.find(handle);
        return found == instances_.end() ? nullptr : found->second.get();
    }

    // Moves the instance out of the map under the lock but leaves its destruction to the caller,
    // after the lock is released: closing a stream can wait for the playing thread. An unknown
    // handle gives nullptr.
    std::unique_ptr<DecoderInstance> take(ESHandle handle) {
        const std::lock_guard lock(mutex_);
        auto node = instances_.extract(handle);
        return node.empty() ? nullptr : std::move(node.mapped());
    }

private:
    std::mutex mutex_;
    std::unordered_map<ESHandle, std::unique_ptr<DecoderInstance>> instances_;
    ESHandle next_ = 1;
};

// Built on the first call, so the table does not depend on the order in which static objects are
// set up.
InstanceTable& instances() {
    static InstanceTable table;
    return table;
}

// Runs `call` on the instance behind `handle`: false for an unknown handle,
// and a refusal for an exception.
template <typename Call>
ESResult onInstance(ESHandle handle, Call&& call) {
    DecoderInstance* const instance = instances().find(handle);
    if (!instance)
        return 0;
    try {
        // A false result has already left its code in the instance through refuse(), so only 0 is
        // passed on here.
        return call(*instance) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return instance->refuse(ES_ERR_MEMORY);
    } catch (...) {
        return instance->refuse(ES_ERR_INTERNAL);
    }
}

// A setting the instance always takes.
template <typename Call>
ESResult withInstance(ESHandle handle, Call&& call) {
    // Capturing by reference is enough, since onInstance() runs the lambda before it returns.
    return onInstance(handle, [&](DecoderInstance& instance) {
        call(instance);
        return true;
    });
}

// Writes what `value` gives for the instance through `out`.
template <typename T, typename Value>
ESResult answer(ESHandle handle, T* out, Value&& value) {
    return onInstance(handle, [&](DecoderInstance& instance) {
        // Checked after the lookup, so that the refusal has an instance to keep its code in.
        if (!out)
            return instance.refuse(ES_ERR_INTERNAL);
        *out = value(instance);
        return true;
    });
}

// A null name counts as an empty one; building a std::string from a null pointer is undefined. The
// setters call this inside their lambda, so running out of memory here ends as a refusal.
std::string text(const char* value) {
    return value ? value : "";
}

// On entry *length is the buffer's size with room for the terminator; on return it counts the
// characters without it. For "PakVista decoder" a null buffer gives 16, so the caller needs 17
// bytes. A buffer of 8 receives "PakVist", length 7, and the result is 0 because the text was cut.
ESResult copyText(std::string_view text, char* buffer, int32_t* length) {
    if (!length)
        return 0;
    if (!buffer) {
        *length = static_cast<int32_t>(text.size());
        return 1;
    }
    // Without this, a size of 0 would wrap round in the subtraction below, and a negative one
    // would turn into a huge size_t.
    if (*length <= 0)
        return 0;
    const size_t copied = std::min(text.size(), static_cast<size_t>(*length) - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    *length = static_cast<int32_t>(copied);
    return copied == text.size();
}

} // namespace

extern "C" {

// With no instance there is nowhere to keep an error code, so every failure is just handle 0.
ESHandle ESInitModule(void) {
    try {
        return instances().add(std::make_unique<DecoderInstance>());
    } catch (...) {
        return 0;
    }
}

// The handle stops working before the instance is destroyed, and the destructor closes a stream
// that is still open. A second call with the same handle finds nothing and does nothing.
void ESDeInitModule(ESHandle h) {
    instances().take(h).reset();
}

ESResult ESOpen(ESHandle h) {
    return onInstance(h, [](DecoderInstance& d) { return d.open(); });
}

ESResult ESClose(ESHandle h) {
    return onInstance(h, [](DecoderInstance& d) { return d.close(); });
}

// Comes between ESOpen and ESPlay, and fixes the output mode for the stream. Opening a device can
// hold the caller for up to 450 ms.
ESResult ESInitStream(ESHandle h) {
    return onInstance(h, [](DecoderInstance& d) { return d.initStream(); });
}

// Works from ready or stopped. A run that ended by itself is cleaned up first, to get its output
// back for the new one.
ESResult ESPlay(ESHandle h) {
    return onInstance(h, [](DecoderInstance& d) { return d.play(); });
}

ESResult ESPause(ESHandle h) {
    return onInstance(h, [](DecoderInstance& d) { return d.pause(); });
}

ESResult ESResume(ESHandle h) {
    return onInstance(h, [](DecoderInstance& d) { return d.resume(); });
}

ESResult ESStop(ESHandle h) {
    return onInstance(h, [](DecoderInstance& d) { return d.stop(); });
}

ESResult ESGetPos(ESHandle h, int32_t* position) {
    return onInstance(
        h, [=](DecoderInstance& d) { return position ? d.position(position) : d.refuse(ES_ERR_INTERNAL); });
}

// While playing or paused the running thread is asked to seek; otherwise the position is kept as
// the start of the next ESPlay.
ESResult ESSetPos(ESHandle h, int32_t position) {
    return onInstance(h, [=](DecoderInstance& d) { return d.setPosition(position); });
}

ESResult ESGetAbout(char* buffer, int32_t* length) {
    static const std::string about =
        std::string("PakVista decoder module 1.0: WAV, FLAC, Ogg Vorbis, Opus and MP3 "
                    "through ") +
        sf_version_string() + ", played with ALSA";
    return copyText(about, buffer, length);
}

ESResult ESGetName(char* buffer, int32_t* length) {
    return copyText("PakVista decoder", buffer, length);
}

int32_t ESGetVersion(void) {
    return 0x0100;
}

ESResult ESSetInputMode(ESHandle h, int32_t mode) {
    return onInstance(h, [=](DecoderInstance& d) { return d.setInputMode(mode); });
}

// Read by ESInitStream, so a change after that call leaves the current stream's output as it is.
ESResult ESSetOutputMode(ESHandle h, int32_t mode) {
    return onInstance(h, [=](DecoderInstance& d) { return d.setOutputMode(mode); });
}

ESResult ESSetInputName(ESHandle h, const char* name) {
    return withInstance(h, [=](DecoderInstance& d) { d.setInputName(text(name)); });
}

ESResult ESSetOutputName(ESHandle h, const char* name) {
    return withInstance(h, [=](DecoderInstance& d) { d.setOutputName(text(name)); });
}

ESResult ESSetOutputDev(ESHandle h, const char* device) {
    return withInstance(h, [=](DecoderInstance& d) { d.setOutputDevice(text(device)); });
}

// Asking for the mode also notices a run that has ended, so a player that polls here sees the
// change to stopped.
int32_t ESGetPlayerMode(ESHandle h) {
    DecoderInstance* const instance = instances().find(h);
    return instance ? instance->mode() : ES_MODE_CLOSED;
}

ESResult ESGetSize(ESHandle h, int32_t* length) {
    return onInstance(
        h, [=](DecoderInstance& d) { return length ? d.size(length) : d.refuse(ES_ERR_INTERNAL); });
}

// An unknown handle has no instance to hold a code, so ES_ERR_HANDLE is given here instead.
int32_t ESLastError(ESHandle h) {
    DecoderInstance* const instance = instances().find(h);
    return instance ? instance->lastError() : ES_ERR_HANDLE;
}

// The count is held to 2 to 64 and the size to 512 bytes to 1 MiB. 4096 bytes of 16-bit stereo
// make 1024 frames, which a device at 44100 Hz raises to 2205, a twentieth of a second.
ESResult ESSetBuffers(ESHandle h, int32_t count, int32_t size) {
    return withInstance(h, [=](DecoderInstance& d) { d.setBuffers(count, size); });
}

// The playing thread keeps the caller's priority: decoding a buffer takes far
// less than playing it.
ESResult ESSetPriority(ESHandle h, int32_t) {
    // The empty call still checks the handle, so an unknown one returns 0.
    return withInstance(h, [](DecoderInstance&) {});
}

// Both are in milliseconds and are applied by the next ESPlay. Negative values become 0, and an
// end of 0 plays to the input's own end.
ESResult ESSetLimits(ESHandle h, int32_t start, int32_t end) {
    return withInstance(h, [=](DecoderInstance& d) { d.setLimits(start, end); });
}

void ESSetOutCB(ESHandle h, ESOutputProc output, ESOutputActionProc action, void* user) {
    // Stored without a check: ESPlay refuses with ES_ERR_CALLBACK if either procedure is null when
    // the stream plays to callbacks.
    withInstance(h, [=](DecoderInstance& d) { d.setOutputCallbacks({output, action, user}); });
}

ESResult ESGetExts(char* buffer, int32_t* length) {
    return copyText("wav;flac;ogg;oga;opus;mp3", buffer, length);
}

ESResult ESGetInfo1(ESHandle h, int32_t* sampleRate, int32_t* channels, int32_t* bits) {
    return onInstance(h, [=](DecoderInstance& d) {
        // All three pointers are needed; if one is null, none of the others is written.
        return sampleRate && channels && bits ? d.format(sampleRate, channels, bits)
                                              : d.refuse(ES_ERR_INTERNAL);
    });
}

ESResult ESGetInfo2(ESHandle h, int32_t* frames, int32_t* format) {
    return onInstance(h, [=](DecoderInstance& d) {
        return frames && format ? d.frames(frames, format) : d.refuse(ES_ERR_INTERNAL);
    });
}

ESResult ESGetVolume(ESHandle h, uint32_t* volume) {
    return answer(h, volume, [](const DecoderInstance& d) { return d.volume(); });
}

// Swaps the halves: 0x8000FFFF, left at 0x8000 and right at 0xFFFF, is stored as 0xFFFF8000.
void ESSetVolume(ESHandle h, uint32_t volume) {
    // Left arrives in the high half, right in the low half.
    withInstance(h, [=](DecoderInstance& d) { d.setVolume(volume >> 16 | volume << 16); });
}

ESResult ESCanSetVolume(ESHandle h, ESResult* can) {
    return answer(h, can, [](const DecoderInstance&) { return 1; });
}

ESResult ESSetDevNum(ESHandle h, int32_t device) {
    return withInstance(h, [=](DecoderInstance& d) { d.setDeviceNumber(device); });
}

void ESSetInCB(ESHandle h, ESInputOpenProc open, ESInputCloseProc close, ESInputGetSizeProc getSize,
               ESInputSeekProc seek, ESInputReadProc read, void* user) {
    withInstance(h, [=](DecoderInstance& d) {
        // The braces fill InputCallbacks by position, so this order must follow its fields. Null
        // callbacks are accepted here and refused by ESOpen.
        d.setInputCallbacks({open, close, getSize, seek, read, user});
    });
}

// With nothing open the call still succeeds and answers 0.
ESResult ESCanSetPos(ESHandle h, ESResult* can) {
    return answer(h, can, [](const DecoderInstance& d) { return d.canSetPosition(); });
}

ESResult ESCanPause(ESHandle h, ESResult* can) {
    return answer(h, can, [](const DecoderInstance&) { return 1; });
}

// The module posts no messages, so the window is not needed.
void ESSetWindow(ESHandle, uintptr_t) {}

void ESUseOutCB(ESHandle h, ESBool use) {
    // Only the low byte of the flag counts, so 0x100 reads as off.
    withInstance(h, [=](DecoderInstance& d) { d.useOutputCallbacks((use & 0xFF) != 0); });
}

// The question succeeds with the answer 0, while the two equalizer calls below are refused.
ESResult ESHasEQ(ESHandle h, ESResult* has) {
    return answer(h, has, [](const DecoderInstance&) { return 0; });
}

ESResult ESUseEQ(ESHandle h, ESBool) {
    return onInstance(h, [](DecoderInstance& d) { return d.refuse(ES_ERR_NOT_IMPLEMENTED); });
}

ESResult ESEQ(ESHandle h, int32_t, int32_t) {
    return onInstance(h, [](DecoderInstance& d) { return d.refuse(ES_ERR_NOT_IMPLEMENTED); });
}

} // extern "C"
