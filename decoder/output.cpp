// SPDX-License-Identifier: GPL-2.0-or-later
#include "decoder/output.h"

#include "decoder/threads.h"

#include <sndfile.h>

#include <chrono>

namespace decoder {

// Writes a run's samples to a WAV file or passes them to the player's callbacks, and frees outputs
// of either kind or a device. Both outputs let the feed change the samples in place before they go
// out, and count them as written only when the whole buffer was accepted. Their end() result tells
// the run whether the sound was completed. dispose() leaves a null output or one that cannot hang
// to its owning pointer, and gives up ownership of the others to the task that deletes them.
void dispose(std::unique_ptr<SoundOutput> output) {
    if (!output || !output->mayHang())
        return;
    // A closing that its server answers at once is over before the caller
    // goes on (and before a program that ends right after it exits).
    SoundOutput* const released = output.release();
    runWithin([released] { delete released; }, std::chrono::milliseconds(4));
}

namespace {

class FileOutput final : public SoundOutput {
public:
    FileOutput(std::string path, StreamFormat format) : path_(std::move(path)), format_(format) { create(); }
    ~FileOutput() override { sf_close(file_); }
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    bool isOpen() const { return file_ != nullptr; }

    // The first run uses the file the constructor created; after end() the handle is null, so a
    // later run creates it again, truncating the old one.
    bool begin() override { return isOpen() || create(); }

    Result write(int16_t* samples, int64_t frames, PlayControl&, Feed& feed, int64_t& written) override {
        feed.prepare(samples, frames);
        if (sf_writef_short(file_, samples, frames) != frames)
            return Result::Failed;
        written += frames;
        return Result::Done;
    }

    Result end() override {
        // Closing completes the WAV header, so its failure fails the run. The null handle keeps
        // the destructor from closing the file twice.
        const int closed = sf_close(file_);
        file_ = nullptr;
        return closed == 0 ? Result::Done : Result::Failed;
    }

private:
    bool create() {
        SF_INFO info{};
        info.samplerate = format_.sampleRate;
        info.channels = format_.channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        file_ = sf_open(path_.c_str(), SFM_WRITE, &info);
        return isOpen();
    }

    std::string path_;
    StreamFormat format_;
    SNDFILE* file_ = nullptr;
};

class CallbackOutput final : public SoundOutput {
public:
    CallbackOutput(const OutputCallbacks& callbacks, StreamFormat format)
        : callbacks_(callbacks), format_(format) {}

    bool begin() override { return callbacks_.action(1, callbacks_.user) != 0; }

    Result write(int16_t* samples, int64_t frames, PlayControl&, Feed& feed, int64_t& written) override {
        feed.prepare(samples, frames);
        // The callback gets its size in bytes: 1024 stereo frames make 1024 * 2 * 2 = 4096.
        const auto bytes = static_cast<int32_t>(frames * format_.channels * int64_t{sizeof(int16_t)});
        const ESResult accepted =
            callbacks_.output(samples, 16, format_.channels, format_.sampleRate, bytes, callbacks_.user);
        if (accepted == 0)
            return Result::Failed;
        written += frames;
        return Result::Done;
    }

    // PlayRun::play() calls this even when begin() was refused, so action(0) can follow a start
    // the player turned down.
    Result end() override { return callbacks_.action(0, callbacks_.user) != 0 ? Result::Done : Result::Failed; }

private:
    OutputCallbacks callbacks_;
    StreamFormat format_;
};

} // namespace

std::unique_ptr<SoundOutput> makeFileOutput(const std::string& path, StreamFormat format) {
    auto output = std::make_unique<FileOutput>(path, format);
    if (!output->isOpen())
        return nullptr;
    return output;
}

std::unique_ptr<SoundOutput> makeCallbackOutput(const OutputCallbacks& callbacks, StreamFormat format) {
    // The callbacks are copied, so later changes to the settings do not reach this output.
    return std::make_unique<CallbackOutput>(callbacks, format);
}

} // namespace decoder
