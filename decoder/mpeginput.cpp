// SPDX-License-Identifier: GPL-2.0-or-later
#include "decoder/mpeginput.h"

#define MPG123_NO_LARGENAME
#include <mpg123.h>

#include <cstdio>

namespace decoder {

namespace {

// The source as libmpg123's reader.
mpg123_ssize_t sourceRead(void* self, void* buffer, size_t count) {
    auto& source = *static_cast<CallbackSource*>(self);
    const int64_t got = source.read(buffer, static_cast<int64_t>(count));
    // A read that delivers bytes before the source fails still hands them over: 100 bytes and a
    // failure give 100, 0 bytes and a failure give -1.
    return source.failed() && got == 0 ? -1 : got;
}

off_t sourceSeek(void* self, off_t offset, int whence) {
    return static_cast<off_t>(static_cast<CallbackSource*>(self)->seek(offset, whence));
}

class Mpg123Input final : public SoundInput {
public:
    // The source belongs to the base class, so it cannot go in this class's initializer list.
    explicit Mpg123Input(std::unique_ptr<CallbackSource> source) { source_ = std::move(source); }
    ~Mpg123Input() override {
        // Runs after a failed start() as well, when the handle may be null. The handle goes first,
        // while the inherited source its reader calls is still alive.
        if (handle_) {
            mpg123_close(handle_);
            mpg123_delete(handle_);
        }
    }
    Mpg123Input(const Mpg123Input&) = delete;
    Mpg123Input& operator=(const Mpg123Input&) = delete;

    // Opens the file at `path`, or the source when `path` is null.
    bool start(const char* path, int format) {
        int error = MPG123_OK;
        handle_ = mpg123_new(nullptr, &error);
        if (!handle_)
            return false;
        mpg123_param2(handle_, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        // The reader has to be replaced before the handle is opened, because opening already reads
        // through it; the source pointer comes back as `self`.
        if (path) {
            if (mpg123_open(handle_, path) != MPG123_OK)
                return false;
        } else if (mpg123_replace_reader_handle(handle_, &sourceRead, &sourceSeek, nullptr) != MPG123_OK ||
                   mpg123_open_handle(handle_, source_.get()) != MPG123_OK) {
            return false;
        }
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        // Parses as far as the first frame, whose rate and channels are needed for the fixed
        // output format below.
        if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels <= 0)
            return false;
        // 16-bit samples, the stream's rate and channels throughout.
        if (mpg123_format_none(handle_) != MPG123_OK ||
            mpg123_format(handle_, rate, channels, MPG123_ENC_SIGNED_16) != MPG123_OK)
            return false;
        channels_ = channels;
        const bool canSeek = !source_ || source_->canSetPosition();
        // The frames are counted once, through the whole file: the header
        // gives an exact length only when the encoder wrote one.
        if (canSeek && mpg123_scan(handle_) != MPG123_OK)
            return false;
        const off_t length = mpg123_length(handle_);
        // A negative length means libmpg123 could not tell; it is reported as 0.
        info_ = {length > 0 ? length : 0, static_cast<int>(rate), channels, format, canSeek};
        return true;
    }

protected:
    int64_t decode(int16_t* samples, int64_t frames) override {
        // libmpg123 counts bytes: 1152 stereo frames are 1152 * 2 * 2 = 4608.
        const size_t wanted = static_cast<size_t>(frames) * static_cast<size_t>(channels_) * sizeof(int16_t);
        size_t done = 0;
        int result = mpg123_read(handle_, samples, wanted, &done);
        // The announcement comes without samples, so one more read fetches them. A real change of
        // rate or channels is not retried and ends as an error below.
        if (result == MPG123_NEW_FORMAT && done == 0 && sameFormat())
            result = mpg123_read(handle_, samples, wanted, &done);
        // MPG123_DONE can arrive together with the last samples, so it is no error; the end shows
        // as 0 frames.
        if (result != MPG123_OK && result != MPG123_DONE)
            return -1;
        // Without this check a source that broke off would pass for the normal end of the sound.
        if (done == 0 && source_ && source_->failed())
            return -1;
        return static_cast<int64_t>(done / (static_cast<size_t>(channels_) * sizeof(int16_t)));
    }

    // libmpg123 returns the position it reached, or a negative error; anything but the exact frame
    // counts as failure.
    bool seekTo(int64_t frame) override { return mpg123_seek(handle_, static_cast<off_t>(frame), SEEK_SET) == frame; }

private:
    // The decoder announces its output format once more (after the scan):
    // fine as long as it is the one the stream started with.
    bool sameFormat() {
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        return mpg123_getformat(handle_, &rate, &channels, &encoding) == MPG123_OK && rate == info_.sampleRate &&
               channels == channels_ && encoding == MPG123_ENC_SIGNED_16;
    }

    mpg123_handle* handle_ = nullptr;
    int channels_ = 0;
};

} // namespace

std::unique_ptr<SoundInput> MpegInput::openFile(const std::string& path, int format) {
    // With no source the input counts as seekable, so the file is scanned for its length.
    auto input = std::make_unique<Mpg123Input>(nullptr);
    if (!input->start(path.c_str(), format))
        return nullptr;
    return input;
}

std::unique_ptr<SoundInput> MpegInput::openSource(std::unique_ptr<CallbackSource> source, int format) {
    auto input = std::make_unique<Mpg123Input>(std::move(source));
    if (!input->start(nullptr, format))
        return nullptr;
    return input;
}

} // namespace decoder
