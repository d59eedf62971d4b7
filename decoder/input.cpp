// SPDX-License-Identifier: GPL-2.0-or-later
#include "decoder/input.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

namespace decoder {

// The player's input callbacks as libsndfile's virtual I/O. Offsets go to
// the player as 32-bit values, so the input is at most 2 GiB long.
//
// libsndfile seeks while it reads a header. An input that cannot set its
// position (canSetPos false) is read forward only; its first bytes are kept so
// that those seeks can look back, and a seek forward reads and drops.
struct SoundInput::Callbacks {
    static constexpr size_t headBytes = 64 * 1024;

    InputCallbacks procs;
    int32_t userData = 0;
    ESResult canSetPos = 0;
    sf_count_t position = 0;       // where libsndfile reads next
    sf_count_t sourcePosition = 0; // where a forward-only input stands
    std::vector<char> head;        // its first bytes
    bool failed = false;           // a read came to nothing: libsndfile takes that for the end

    static Callbacks& of(void* self) { return *static_cast<Callbacks*>(self); }

    static sf_count_t length(void* self) {
        const Callbacks& c = of(self);
        int32_t size = 0;
        return c.procs.getSize(c.procs.user, c.userData, &size) ? size : -1;
    }

    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        Callbacks& c = of(self);
        if (offset < std::numeric_limits<int32_t>::min() || offset > std::numeric_limits<int32_t>::max())
            return -1;
        if (!c.canSetPos)
            return c.seekForward(whence == SEEK_SET   ? offset
                                 : whence == SEEK_CUR ? c.position + offset
                                                      : length(self) + offset);
        auto position = static_cast<int32_t>(offset);
        if (!c.procs.seek(c.procs.user, c.userData, &position, whence))
            return -1;
        c.position = position;
        return position;
    }

    static sf_count_t read(void* buffer, sf_count_t count, void* self) {
        Callbacks& c = of(self);
        auto* bytes = static_cast<char*>(buffer);
        sf_count_t got = 0;
        if (!c.canSetPos) {
            const auto kept = static_cast<sf_count_t>(c.head.size());
            if (c.position < kept) {
                got = std::min(count, kept - c.position);
                std::copy_n(c.head.begin() + c.position, got, bytes);
                c.position += got;
            }
            if (got == count)
                return got;
            // Past the head, only where the input stands can be read.
            if (c.position != c.sourcePosition) {
                c.failed = true;
                return got;
            }
        }
        const sf_count_t more = c.readSource(bytes + got, count - got);
        c.position += more;
        return got + more;
    }

    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }

    static sf_count_t tell(void* self) { return of(self).position; }

    // Reads from the input itself, keeping a forward-only input's head.
    sf_count_t readSource(char* bytes, sf_count_t count) {
        int32_t got = 0;
        const auto wanted =
            static_cast<int32_t>(std::min<sf_count_t>(count, std::numeric_limits<int32_t>::max()));
        if (!procs.read(procs.user, userData, bytes, wanted, &got)) {
            failed = true;
            return 0;
        }
        got = std::clamp(got, 0, wanted);
        if (!canSetPos) {
            const auto kept =
                std::clamp<sf_count_t>(static_cast<sf_count_t>(headBytes) - sourcePosition, 0, got);
            head.insert(head.end(), bytes, bytes + kept);
            sourcePosition += got;
        }
        return got;
    }

    sf_count_t seekForward(sf_count_t target) {
        if (target < 0 || (target < sourcePosition && target > static_cast<sf_count_t>(head.size())))
            return -1;
        std::vector<char> dropped(4096);
        while (sourcePosition < target) {
            if (readSource(dropped.data(), std::min<sf_count_t>(4096, target - sourcePosition)) == 0)
                return -1;
        }
        position = target;
        return position;
    }
};

std::unique_ptr<SoundInput> SoundInput::openFile(const std::string& path) {
    std::unique_ptr<SoundInput> input(new SoundInput);
    if (!input->start(sf_open(path.c_str(), SFM_READ, &input->info_)))
        return nullptr;
    return input;
}

std::unique_ptr<SoundInput> SoundInput::openCallbacks(const InputCallbacks& procs) {
    std::unique_ptr<SoundInput> input(new SoundInput);
    auto callbacks = std::make_unique<Callbacks>();
    callbacks->procs = procs;
    if (!procs.open(procs.user, &callbacks->userData, &callbacks->canSetPos))
        return nullptr;
    // From here on the destructor calls the close callback, whatever happens.
    Callbacks* const self = callbacks.get();
    input->callbacks_ = std::move(callbacks);
    SF_VIRTUAL_IO io{&Callbacks::length, &Callbacks::seek, &Callbacks::read, &Callbacks::write,
                     &Callbacks::tell};
    if (!input->start(sf_open_virtual(&io, SFM_READ, &input->info_, self)))
        return nullptr;
    return input;
}

SoundInput::~SoundInput() {
    sf_close(file_);
    if (callbacks_)
        callbacks_->procs.close(callbacks_->procs.user, callbacks_->userData);
}

bool SoundInput::start(SNDFILE* file) {
    file_ = file;
    if (!file_ || info_.channels <= 0 || info_.samplerate <= 0)
        return false;
    // Decoders that work in floating point clip overs instead of wrapping them.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
}

bool SoundInput::seekable() const {
    return info_.seekable && (!callbacks_ || callbacks_->canSetPos);
}

int64_t SoundInput::read(int16_t* samples, int64_t frames) {
    const sf_count_t got = sf_readf_short(file_, samples, frames);
    if (got == 0 && (sf_error(file_) != SF_ERR_NO_ERROR || (callbacks_ && callbacks_->failed)))
        return -1;
    frame_ += got;
    return got;
}

bool SoundInput::seek(int64_t frame) {
    if (sf_seek(file_, frame, SEEK_SET) != frame)
        return false;
    frame_ = frame;
    return true;
}

} // namespace decoder
