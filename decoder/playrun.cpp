// SPDX-License-Identifier: GPL-2.0-or-later
#include "decoder/playrun.h"

#include <algorithm>
#include <vector>

namespace decoder {

namespace {

constexpr int32_t unityGain = 65536;

// 0xFFFF plays unchanged, 0 is silent.
int32_t gainOf(uint32_t half) {
    return static_cast<int32_t>(half + (half >> 15));
}

// Software gain: the first channel takes the left half of `volume`, the
// second the right half, any further channel their mean.
void applyVolume(int16_t* samples, int64_t frames, int channels, uint32_t volume) {
    const int32_t left = gainOf(volume & 0xFFFF);
    const int32_t right = gainOf(volume >> 16);
    if (left == unityGain && right == unityGain)
        return;
    const int32_t others = (left + right) / 2;
    for (int64_t frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < channels; ++channel, ++samples) {
            const int32_t gain = channel == 0 ? left : channel == 1 ? right : others;
            *samples = static_cast<int16_t>((*samples * gain) >> 16);
        }
    }
}

} // namespace

// The volume of the moment on each piece that goes out; a new position
// supersedes the rest of the buffer.
class PlayRun::VolumeFeed final : public Feed {
public:
    explicit VolumeFeed(const PlayRun& run) : run_(run) {}
    void prepare(int16_t* samples, int64_t frames) override {
        applyVolume(samples, frames, run_.channels_, run_.volume_->load());
    }
    bool superseded() const override { return run_.seekRequest_ >= 0; }
    uint64_t version() const override { return run_.volume_->load(); }

private:
    const PlayRun& run_;
};

PlayRun::PlayRun(std::shared_ptr<SharedInput> input, std::unique_ptr<SoundOutput> output,
                 std::function<std::unique_ptr<SoundOutput>()> reopen, bool mayHang, SharedVolume volume,
                 int channels, Span span)
    : input_(std::move(input)), output_(std::move(output)), reopen_(std::move(reopen)), mayHang_(mayHang),
      volume_(std::move(volume)), channels_(channels), span_(span), position_(span.start) {}

void PlayRun::requestSeek(int64_t frame) {
    seekRequest_ = frame;
    position_ = frame;
    control_.wake();
}

std::optional<int> PlayRun::ended() const {
    const std::lock_guard lock(mutex_);
    return ended_;
}

bool PlayRun::waitFinished(std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock lock(mutex_);
    if (!limit) {
        finishedChanged_.wait(lock, [this] { return finished_; });
        return true;
    }
    return finishedChanged_.wait_for(lock, *limit, [this] { return finished_; });
}

std::unique_ptr<SoundOutput> PlayRun::takeOutput() {
    const std::lock_guard lock(mutex_);
    return finished_ ? std::move(output_) : nullptr;
}

void PlayRun::report(int code) {
    const std::lock_guard lock(mutex_);
    if (!ended_)
        ended_ = code;
}

void PlayRun::play() {
    const int code = playSpan();
    // A device reports the end before it drops what it still queues, which a
    // hung server can make wait; a file or the callbacks end first.
    if (output_ && mayHang_) {
        report(code);
        output_->end();
    } else if (output_) {
        const bool ended = output_->end() == SoundOutput::Result::Done;
        report(code == ES_ERR_NONE && !ended ? ES_ERR_OUTPUT : code);
    } else {
        report(code);
    }
    {
        const std::lock_guard lock(mutex_);
        finished_ = true;
    }
    finishedChanged_.notify_all();
}

int64_t PlayRun::read(int16_t* samples, int64_t frames) {
    const std::lock_guard lock(input_->mutex);
    return input_->input ? input_->input->read(samples, frames) : -2;
}

bool PlayRun::seek(int64_t frame) {
    const std::lock_guard lock(input_->mutex);
    return input_->input && input_->input->seek(frame);
}

int PlayRun::playSpan() {
    if (!output_ && reopen_)
        output_ = reopen_();
    if (!output_ || !output_->begin())
        return ES_ERR_OUTPUT;
    SoundOutput& output = *output_;
    VolumeFeed feed(*this);
    std::vector<int16_t> buffer(static_cast<size_t>(span_.bufferFrames * channels_));
    bool seekable = false;
    {
        const std::lock_guard lock(input_->mutex);
        seekable = input_->input && input_->input->seekable();
    }
    int64_t frame = span_.start;   // the next frame to hand over
    int64_t inputAt = span_.start; // where the input stands
    bool atEnd = false;            // every frame of the span handed over
    for (;;) {
        switch (control_.pending()) {
        case PlayControl::Request::Stop:
            return ES_ERR_NONE;
        case PlayControl::Request::Pause: {
            // What the output dropped is handed over again, where the input
            // allows it.
            const int64_t heard = frame - output.hold();
            position_ = frame - output.queuedFrames();
            if (!control_.waitWhilePaused())
                return ES_ERR_NONE;
            if (!output.release())
                return ES_ERR_OUTPUT;
            if (seekable && heard != frame) {
                frame = heard;
                atEnd = false;
            }
            continue;
        }
        case PlayControl::Request::Play:
            break;
        }
        if (const int64_t to = seekRequest_.exchange(-1); to >= 0) {
            frame = to;
            atEnd = false;
        }
        // A buffer whose rest was dropped (a pause, a new position) is read
        // again from the frame that goes out next.
        if (frame != inputAt) {
            if (seekable) {
                if (!seek(frame))
                    return ES_ERR_INPUT;
            } else {
                frame = inputAt;
            }
            inputAt = frame;
        }
        if (atEnd) {
            switch (output.drain(control_, feed)) {
            case SoundOutput::Result::Failed:
                return ES_ERR_OUTPUT;
            case SoundOutput::Result::Stopped:
                return ES_ERR_NONE;
            case SoundOutput::Result::Paused:
            case SoundOutput::Result::Superseded:
                continue;
            case SoundOutput::Result::Done:
                position_ = frame;
                return ES_ERR_NONE;
            }
        }
        const int64_t wanted = span_.end < 0 ? span_.bufferFrames : std::min(span_.bufferFrames, span_.end - frame);
        const int64_t got = wanted > 0 ? read(buffer.data(), wanted) : 0;
        if (got == -2)
            return ES_ERR_NONE; // the stream was closed
        if (got < 0)
            return ES_ERR_INPUT;
        inputAt += got;
        if (got == 0) {
            atEnd = true;
            continue;
        }
        int64_t written = 0;
        const SoundOutput::Result result = output.write(buffer.data(), got, control_, feed, written);
        frame += written;
        if (seekRequest_ < 0)
            position_ = frame - output.queuedFrames();
        if (result == SoundOutput::Result::Failed)
            return ES_ERR_OUTPUT;
        // Stopped, Paused, Superseded: the top of the loop sees why.
    }
}

} // namespace decoder
