// SPDX-License-Identifier: GPL-2.0-or-later
// The recording decoder module (see recmodule.h). Built twice: complete, and
// with REC_WITHOUT_ESEQ lacking its last entry point.
#include "decoder/PakVista.h"
#include "recmodule.h"

#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

// Exports the C entry points of a decoder that decodes nothing: they log each call as a line of
// text and, where they can be refused, answer from settings a test has chosen. RecConfigure sets
// those answers, RecGetLog or an observer reads the calls back, and RecInvoke runs the callbacks
// stored by ESSetOutCB and ESSetInCB. The state they share lives in one Module behind a mutex that
// is not recursive. The helpers lock it themselves, so an entry point must finish recording before
// it takes the lock.
#define REC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Callbacks {
    ESOutputProc output = nullptr;
    ESOutputActionProc action = nullptr;
    void* outputUser = nullptr;
    ESInputOpenProc open = nullptr;
    ESInputCloseProc close = nullptr;
    ESInputGetSizeProc getSize = nullptr;
    ESInputSeekProc seek = nullptr;
    ESInputReadProc read = nullptr;
    void* inputUser = nullptr;
};

struct Settings {
    std::map<std::string, std::int32_t> refusals; // entry -> the code ESLastError then reports
    std::int32_t playerMode = 0;
    std::uint32_t volume = 0;
    bool canSetVolume = true;
    bool hasEQ = false;
};

struct Module {
    std::mutex mutex;
    std::string log;
    // Backs the pointer RecGetLog hands out, so lines logged afterwards cannot invalidate it.
    std::string logCopy;
    // Called with the mutex held when a line is logged, so an observer that calls back into an
    // entry point would deadlock.
    void (*observer)(const char*) = nullptr;
    Settings settings;
    // Written only by a refusal and by "reset"; a later successful call leaves the old code in
    // place.
    std::int32_t lastError = 0;
    Callbacks callbacks;
    // Carries the value produced by InputOpenProc over to later RecInvoke calls for the other
    // input callbacks.
    std::int32_t openedUserData = 0;

    // Runs when static objects are destroyed, which lets a test see the module go away. The
    // observer must still be callable then, or have been set to null.
    ~Module() {
        if (observer)
            observer("unloaded");
    }
};

Module module;
// The bytes after the text are zero, and kRecSize must be at least 4 to hold "PCM" with its
// terminator.
char samples[kRecSize] = "PCM";

// Overload resolution prefers this non-template for C strings, so a null pointer is logged as
// "null" instead of being streamed, which is undefined.
void append(std::ostringstream& out, const char* text) { out << (text ? text : "null"); }
template <typename T>
void append(std::ostringstream& out, const T& value) {
    out << value;
}

// Appending and notifying under one lock means the observer receives lines in the same order as
// the log holds them.
void line(const std::string& text) {
    std::lock_guard lock(module.mutex);
    module.log += text + '\n';
    if (module.observer)
        module.observer(text.c_str());
}

// Joins the arguments with commas and no spaces, so ESSetPos with handle 1 and position 500 gives
// "ESSetPos(1,500)". The text is built before line() takes the lock.
template <typename... Args>
void record(const char* entry, const Args&... args) {
    std::ostringstream out;
    out << entry << '(';
    // Empty for the first argument and a comma afterwards; with no arguments the fold never reads
    // it, hence the attribute.
    [[maybe_unused]] const char* separator = "";
    ((out << separator, append(out, args), separator = ","), ...);
    out << ')';
    line(out.str());
}

// 255 becomes "0xFF". The prefix is written by hand because std::uppercase with std::showbase
// would print "0X".
std::string hex(std::uint32_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << std::uppercase << value;
    return out.str();
}

// Logs only whether a buffer was given, since an address would differ from run to run.
const char* pointer(const void* p) { return p ? "buffer" : "null"; }

// The answer of a Boolean entry: false when the test asked for a refusal,
// which ESLastError then reports.
ESResult answer(const char* entry) {
    std::lock_guard lock(module.mutex);
    const auto it = module.settings.refusals.find(entry);
    if (it == module.settings.refusals.end())
        return 1;
    module.lastError = it->second;
    return 0;
}

// Returns a copy, so callers can read a value without holding the lock.
Settings settings() {
    std::lock_guard lock(module.mutex);
    return module.settings;
}

// The text queries: the length alone with a null buffer, the text when it fits.
ESResult text(const char* entry, const char* value, char* buffer, std::int32_t* length) {
    // Logs the capacity the caller passed in, so it has to come before *length is overwritten.
    record(entry, pointer(buffer), *length);
    const auto size = static_cast<std::int32_t>(std::strlen(value));
    // A length query succeeds even if the entry is set to be refused, because answer() has not
    // been asked yet.
    if (!buffer) {
        *length = size;
        return 1;
    }
    // The capacity must exceed the text length to leave room for the terminator: "wav;ogg" has 7
    // characters, so 7 fails and 8 succeeds. A buffer that is too small returns 0 without touching
    // lastError or *length.
    if (!answer(entry) || *length <= size)
        return 0;
    std::memcpy(buffer, value, static_cast<std::size_t>(size) + 1);
    *length = size;
    return 1;
}

} // namespace

// Takes one command word followed by its values and returns 0 for an unknown word. After "refuse
// ESPlay 5", ESPlay returns 0 and ESLastError gives 5. The volume is read as hexadecimal, so
// "volume 80" stores 128, and the two flags are read as 0 or 1.
REC_EXPORT int RecConfigure(const char* command) {
    std::istringstream in(command);
    std::string word;
    in >> word;
    std::lock_guard lock(module.mutex);
    Settings& s = module.settings;
    if (word == "reset") {
        // Drops all refusals and restores the defaults, but the observer and the stored callbacks
        // survive a reset.
        s = Settings{};
        module.log.clear();
        module.lastError = 0;
        module.openedUserData = 0;
    } else if (word == "clearlog") {
        module.log.clear();
    } else if (word == "refuse") {
        std::string entry;
        std::int32_t code = 0;
        in >> entry >> code;
        // Refusing the same entry again replaces its code. A missing code is stored as 0 and still
        // refuses, since answer() looks only for the entry's presence.
        s.refusals[entry] = code;
    } else if (word == "mode") {
        in >> s.playerMode;
    } else if (word == "volume") {
        in >> std::hex >> s.volume;
    } else if (word == "cansetvolume") {
        in >> s.canSetVolume;
    } else if (word == "haseq") {
        in >> s.hasEQ;
    } else {
        return 0;
    }
    return 1;
}

// The returned pointer stays good until the next RecGetLog call, which rewrites the copy.
REC_EXPORT const char* RecGetLog() {
    std::lock_guard lock(module.mutex);
    module.logCopy = module.log;
    return module.logCopy.c_str();
}

REC_EXPORT void RecSetObserver(void (*observer)(const char*)) {
    std::lock_guard lock(module.mutex);
    module.observer = observer;
}

// The named callback must have been registered first. The flag is used only by OutputActionProc.
REC_EXPORT void RecInvoke(const char* callback, std::int32_t flag) {
    // Copies the callbacks and releases the lock before calling them, so a callback may itself
    // call entry points that lock.
    const Callbacks c = [] {
        std::lock_guard lock(module.mutex);
        return module.callbacks;
    }();
    const std::string name = callback;
    std::string outcome;
    // The callback runs on a thread other than the caller's, and the immediate join keeps the
    // captured locals alive. A callback that waits for the calling thread would hang.
    std::thread([&] {
        std::int32_t& userData = module.openedUserData;
        std::ostringstream out;
        if (name == "OutputProc") {
            // Unary plus promotes a narrow integer result so that it prints as a number, not a
            // character.
            out << +c.output(samples, kRecBits, kRecChannels, kRecSampleRate, kRecSize, c.outputUser);
        } else if (name == "OutputActionProc") {
            out << +c.action(flag, c.outputUser);
        } else if (name == "InputOpenProc") {
            ESResult canSetPos = 0;
            // Cleared first, so an open callback that stores nothing leaves 0 rather than the
            // value of an earlier open.
            userData = 0;
            const ESResult r = c.open(c.inputUser, &userData, &canSetPos);
            out << +r << " userData=" << userData << " canSetPos=" << +canSetPos;
        } else if (name == "InputCloseProc") {
            out << +c.close(c.inputUser, userData);
        } else if (name == "InputGetSizeProc") {
            // A logged size of -1 shows that the callback never filled it in.
            std::int32_t size = -1;
            const ESResult r = c.getSize(c.inputUser, userData, &size);
            out << +r << " size=" << size;
        } else if (name == "InputSeekProc") {
            // Passed in as the starting value and logged as the callback left it.
            std::int32_t newPos = kRecSeekFrom;
            const ESResult r = c.seek(c.inputUser, userData, &newPos, kRecSeekMode);
            out << +r << " newPos=" << newPos;
        } else if (name == "InputReadProc") {
            // The extra zeroed byte keeps the text terminated even when the callback fills all
            // kRecBytesToRead bytes.
            char buffer[kRecBytesToRead + 1] = {};
            std::int32_t bytesRead = 0;
            const ESResult r = c.read(c.inputUser, userData, buffer, kRecBytesToRead, &bytesRead);
            out << +r << " bytesRead=" << bytesRead << " buffer=" << buffer;
        }
        outcome = out.str();
    }).join();
    // Logged after the callback returns, so entry points it called appear earlier in the log. An
    // unknown name calls nothing and logs an empty outcome.
    line(name + "->" + outcome);
}

// ---------------------------------------------------------------------------
// The entry points

REC_EXPORT ESHandle ESInitModule(void) {
    record("ESInitModule");
    // A refusal shows up as a zero handle.
    return answer("ESInitModule") ? kRecHandle : 0;
}

REC_EXPORT void ESDeInitModule(ESHandle h) { record("ESDeInitModule", h); }

// Stringizing the name keeps the logged text and the refusal key identical to the exported
// function's name.
#define REC_STEP(name)                                                                                    \
    REC_EXPORT ESResult name(ESHandle h) {                                                                \
        record(#name, h);                                                                                 \
        return answer(#name);                                                                             \
    }
REC_STEP(ESOpen)
REC_STEP(ESClose)
REC_STEP(ESInitStream)
REC_STEP(ESPlay)
REC_STEP(ESPause)
REC_STEP(ESResume)
REC_STEP(ESStop)
#undef REC_STEP

REC_EXPORT ESResult ESGetPos(ESHandle h, std::int32_t* position) {
    // The position is set to 0 even when the call is then refused.
    record("ESGetPos", h);
    *position = 0;
    return answer("ESGetPos");
}

REC_EXPORT ESResult ESSetPos(ESHandle h, std::int32_t position) {
    record("ESSetPos", h, position);
    return answer("ESSetPos");
}

REC_EXPORT ESResult ESGetAbout(char* buffer, std::int32_t* length) {
    return text("ESGetAbout", "Recording decoder module", buffer, length);
}

REC_EXPORT ESResult ESGetName(char* buffer, std::int32_t* length) {
    return text("ESGetName", "recmodule", buffer, length);
}

REC_EXPORT ESResult ESGetExts(char* buffer, std::int32_t* length) {
    return text("ESGetExts", "wav;ogg", buffer, length);
}

REC_EXPORT std::int32_t ESGetVersion(void) {
    record("ESGetVersion");
    // Does not consult the refusals, so "refuse ESGetVersion" has no effect.
    return 0x0100;
}

REC_EXPORT ESResult ESSetInputMode(ESHandle h, std::int32_t mode) {
    record("ESSetInputMode", h, mode);
    return answer("ESSetInputMode");
}

REC_EXPORT ESResult ESSetOutputMode(ESHandle h, std::int32_t mode) {
    record("ESSetOutputMode", h, mode);
    return answer("ESSetOutputMode");
}

REC_EXPORT ESResult ESSetInputName(ESHandle h, const char* name) {
    record("ESSetInputName", h, name);
    return answer("ESSetInputName");
}

REC_EXPORT ESResult ESSetOutputName(ESHandle h, const char* name) {
    record("ESSetOutputName", h, name);
    return answer("ESSetOutputName");
}

REC_EXPORT ESResult ESSetOutputDev(ESHandle h, const char* device) {
    record("ESSetOutputDev", h, device);
    return answer("ESSetOutputDev");
}

REC_EXPORT std::int32_t ESGetPlayerMode(ESHandle h) {
    record("ESGetPlayerMode", h);
    return settings().playerMode;
}

REC_EXPORT ESResult ESGetSize(ESHandle h, std::int32_t* length) {
    record("ESGetSize", h);
    *length = 0;
    return answer("ESGetSize");
}

REC_EXPORT std::int32_t ESLastError(ESHandle h) {
    record("ESLastError", h);
    // Taken only after record(), which locks the same mutex. Reading the code does not clear it.
    std::lock_guard lock(module.mutex);
    return module.lastError;
}

REC_EXPORT ESResult ESSetBuffers(ESHandle h, std::int32_t count, std::int32_t size) {
    record("ESSetBuffers", h, count, size);
    return answer("ESSetBuffers");
}

REC_EXPORT ESResult ESSetPriority(ESHandle h, std::int32_t priority) {
    record("ESSetPriority", h, priority);
    return answer("ESSetPriority");
}

REC_EXPORT ESResult ESSetLimits(ESHandle h, std::int32_t start, std::int32_t end) {
    record("ESSetLimits", h, start, end);
    return answer("ESSetLimits");
}

REC_EXPORT void ESSetOutCB(ESHandle h, ESOutputProc output, ESOutputActionProc action, void* user) {
    record("ESSetOutCB", h);
    // Storing the pair and its user pointer under one lock keeps RecInvoke from copying a
    // half-updated set.
    std::lock_guard lock(module.mutex);
    module.callbacks.output = output;
    module.callbacks.action = action;
    module.callbacks.outputUser = user;
}

REC_EXPORT ESResult ESGetInfo1(ESHandle h, std::int32_t* sampleRate, std::int32_t* channels, std::int32_t* bits) {
    record("ESGetInfo1", h);
    *sampleRate = kRecSampleRate;
    *channels = kRecChannels;
    *bits = kRecBits;
    return answer("ESGetInfo1");
}

REC_EXPORT ESResult ESGetInfo2(ESHandle h, std::int32_t* frames, std::int32_t* format) {
    record("ESGetInfo2", h);
    *frames = 0;
    *format = 0;
    return answer("ESGetInfo2");
}

REC_EXPORT ESResult ESGetVolume(ESHandle h, std::uint32_t* volume) {
    record("ESGetVolume", h);
    // On refusal *volume is left untouched, unlike the queries that fill their outputs before
    // answering.
    if (!answer("ESGetVolume"))
        return 0;
    *volume = settings().volume;
    return 1;
}

// Only logs the value; what ESGetVolume reports still comes from RecConfigure.
REC_EXPORT void ESSetVolume(ESHandle h, std::uint32_t volume) { record("ESSetVolume", h, hex(volume)); }

REC_EXPORT ESResult ESCanSetVolume(ESHandle h, ESResult* can) {
    record("ESCanSetVolume", h);
    *can = settings().canSetVolume;
    return answer("ESCanSetVolume");
}

REC_EXPORT ESResult ESSetDevNum(ESHandle h, std::int32_t device) {
    record("ESSetDevNum", h, device);
    return answer("ESSetDevNum");
}

REC_EXPORT void ESSetInCB(ESHandle h, ESInputOpenProc open, ESInputCloseProc close, ESInputGetSizeProc getSize,
                          ESInputSeekProc seek, ESInputReadProc read, void* user) {
    record("ESSetInCB", h);
    std::lock_guard lock(module.mutex);
    module.callbacks.open = open;
    module.callbacks.close = close;
    module.callbacks.getSize = getSize;
    module.callbacks.seek = seek;
    module.callbacks.read = read;
    module.callbacks.inputUser = user;
}

REC_EXPORT ESResult ESCanSetPos(ESHandle h, ESResult* can) {
    record("ESCanSetPos", h);
    *can = 0;
    return answer("ESCanSetPos");
}

REC_EXPORT ESResult ESCanPause(ESHandle h, ESResult* can) {
    record("ESCanPause", h);
    *can = 0;
    return answer("ESCanPause");
}

REC_EXPORT void ESSetWindow(ESHandle h, std::uintptr_t window) { record("ESSetWindow", h, window); }

REC_EXPORT void ESUseOutCB(ESHandle h, ESBool use) { record("ESUseOutCB", h, use); }

REC_EXPORT ESResult ESHasEQ(ESHandle h, ESResult* has) {
    record("ESHasEQ", h);
    *has = settings().hasEQ;
    // Succeeds regardless of refusals; only the reported flag can be configured.
    return 1;
}

REC_EXPORT ESResult ESUseEQ(ESHandle h, ESBool use) {
    record("ESUseEQ", h, use);
    return answer("ESUseEQ");
}

#ifndef REC_WITHOUT_ESEQ
// With REC_WITHOUT_ESEQ defined the symbol is not exported at all, so looking it up by name in
// that build fails.
REC_EXPORT ESResult ESEQ(ESHandle h, std::int32_t band, std::int32_t gain) {
    record("ESEQ", h, band, gain);
    return answer("ESEQ");
}
#endif
