// SPDX-License-Identifier: GPL-2.0-or-later
#include "decoder/input.h"

#include "decoder/mpeginput.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace decoder {

namespace {

// The source as libsndfile's virtual I/O.
sf_count_t sourceLength(void* self) {
    return static_cast<CallbackSource*>(self)->length();
}
sf_count_t sourceSeek(sf_count_t offset, int whence, void* self) {
    return static_cast<CallbackSource*>(self)->seek(offset, whence);
}
sf_count_t sourceRead(void* buffer, sf_count_t count, void* self) {
    return static_cast<CallbackSource*>(self)->read(buffer, count);
}
sf_count_t sourceWrite(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t sourceTell(void* self) {
    return static_cast<CallbackSource*>(self)->tell();
}

bool isMpeg(const SF_INFO& info) {
    return (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
}

class SndfileInput final : public SoundInput {
public:
    // Takes the open file (nullptr fails start()) and the source it reads, if any.
    bool start(SNDFILE* file, const SF_INFO& info, std::unique_ptr<CallbackSource> source) {
        file_ = file;
        source_ = std::move(source);
        if (!file_ || info.channels <= 0 || info.samplerate <= 0)
            return false;
        info_ = {info.frames, info.samplerate, info.channels, info.format, info.seekable != 0};
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        floating_ = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
        // Overs are clipped instead of wrapped.
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return true;
    }

    ~SndfileInput() override { sf_close(file_); }

protected:
    int64_t decode(int16_t* samples, int64_t frames) override {
        const sf_count_t got = floating_ ? readFloats(samples, frames) : sf_readf_short(file_, samples, frames);
        if (got == 0 && (sf_error(file_) != SF_ERR_NO_ERROR || (source_ && source_->failed())))
            return -1;
        return got;
    }

    bool seekTo(int64_t frame) override { return sf_seek(file_, frame, SEEK_SET) == frame; }

private:
    // Float and double samples (-1.0 to 1.0) read as 16-bit integers come
    // out of libsndfile unscaled, near 0, unless it is told to scale them,
    // and then it scales each file to its own peak. They are read as floats
    // and brought to 16 bits here, at their level.
    sf_count_t readFloats(int16_t* samples, int64_t frames) {
        floats_.resize(static_cast<size_t>(frames * info_.channels));
        const sf_count_t got = sf_readf_float(file_, floats_.data(), frames);
        for (size_t i = 0; i < static_cast<size_t>(std::max<sf_count_t>(got, 0) * info_.channels); ++i)
            samples[i] = static_cast<int16_t>(std::clamp(std::lrint(floats_[i] * 32768.0f), -32768L, 32767L));
        return got;
    }

    SNDFILE* file_ = nullptr;
    bool floating_ = false;
    std::vector<float> floats_;
};

std::unique_ptr<SoundInput> sndfileInput(SNDFILE* file, const SF_INFO& info,
                                         std::unique_ptr<CallbackSource> source = nullptr) {
    auto input = std::make_unique<SndfileInput>();
    if (!input->start(file, info, std::move(source)))
        return nullptr;
    return input;
}

} // namespace

std::unique_ptr<SoundInput> SoundInput::openFile(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file && isMpeg(info)) {
        // libsndfile ends MPEG audio at the length it estimates.
        if (auto mpeg = MpegInput::openFile(path, info.format)) {
            sf_close(file);
            return mpeg;
        }
    }
    return sndfileInput(file, info);
}

std::unique_ptr<SoundInput> SoundInput::openCallbacks(const InputCallbacks& procs) {
    std::unique_ptr<CallbackSource> source = CallbackSource::open(procs);
    if (!source)
        return nullptr;
    SF_VIRTUAL_IO io{&sourceLength, &sourceSeek, &sourceRead, &sourceWrite, &sourceTell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, source.get());
    if (file && isMpeg(info) && source->canSetPosition()) {
        // Read again from the start, by libmpg123 (a forward-only input
        // cannot go back: libsndfile decodes it).
        sf_close(file);
        file = nullptr;
        if (source->seek(0, SEEK_SET) != 0)
            return nullptr;
        return MpegInput::openSource(std::move(source), info.format);
    }
    return sndfileInput(file, info, std::move(source));
}

SoundInput::~SoundInput() = default;

int64_t SoundInput::read(int16_t* samples, int64_t frames) {
    const int64_t got = decode(samples, frames);
    if (got > 0)
        frame_ += got;
    return got;
}

bool SoundInput::seek(int64_t frame) {
    if (!seekTo(frame))
        return false;
    frame_ = frame;
    return true;
}

} // namespace decoder
