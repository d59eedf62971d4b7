#include "decoder/input.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace decoder {

// The player's input callbacks as libsndfile's virtual I/O. Offsets go to
// the player as 32-bit values, so the input is at most 2 GiB long.
struct SoundInput::Callbacks {
    InputCallbacks procs;
    int32_t userData = 0;
    ESResult canSetPos = 0;
    sf_count_t position = 0;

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
        // A forward-only input still answers where it stands.
        if (!c.canSetPos) {
            const bool stays = (whence == SEEK_CUR && offset == 0) || (whence == SEEK_SET && offset == c.position);
            return stays ? c.position : -1;
        }
        auto position = static_cast<int32_t>(offset);
        if (!c.procs.seek(c.procs.user, c.userData, &position, whence))
            return -1;
        c.position = position;
        return position;
    }

    static sf_count_t read(void* buffer, sf_count_t count, void* self) {
        Callbacks& c = of(self);
        int32_t got = 0;
        const auto wanted = static_cast<int32_t>(std::min<sf_count_t>(count, std::numeric_limits<int32_t>::max()));
        if (!c.procs.read(c.procs.user, c.userData, buffer, wanted, &got))
            return 0;
        got = std::clamp(got, 0, wanted);
        c.position += got;
        return got;
    }

    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }

    static sf_count_t tell(void* self) { return of(self).position; }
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
    SF_VIRTUAL_IO io{&Callbacks::length, &Callbacks::seek, &Callbacks::read, &Callbacks::write, &Callbacks::tell};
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

int64_t SoundInput::read(int16_t* samples, int64_t frames) {
    const sf_count_t got = sf_readf_short(file_, samples, frames);
    if (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR)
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
