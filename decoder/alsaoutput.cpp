// SPDX-License-Identifier: GPL-2.0-or-later
#include "decoder/alsaoutput.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <vector>

namespace decoder {

std::string alsaDeviceName(const std::string& chosen, int cardNumber) {
    if (!chosen.empty())
        return chosen;
    if (cardNumber > 0)
        return "plughw:" + std::to_string(cardNumber);
    if (const char* fromEnvironment = std::getenv("PAKVISTA_AUDIO_DEVICE");
        fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    return "default";
}

namespace {

using HwParams = std::unique_ptr<snd_pcm_hw_params_t, decltype(&snd_pcm_hw_params_free)>;

// Errors in a row, each recovered from, after which the device counts as broken.
constexpr int maxRecoveries = 8;

class AlsaOutput final : public SoundOutput {
public:
    AlsaOutput(snd_pcm_t* pcm, StreamFormat format, snd_pcm_uframes_t bufferFrames)
        : pcm_(pcm), format_(format),
          // A device that takes nothing for twice its buffer's length and a
          // second more has stopped playing.
          stallMs_(static_cast<int>(bufferFrames * 2000 / static_cast<unsigned>(format.sampleRate)) + 1000) {}
    ~AlsaOutput() override { snd_pcm_close(pcm_); }
    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

    bool begin() override { return snd_pcm_prepare(pcm_) == 0; }

    Result write(int16_t* samples, int64_t frames, PlayControl& control) override {
        int failures = 0;
        while (frames > 0) {
            if (!carryOn(control))
                return Result::Stopped;
            const snd_pcm_sframes_t written =
                snd_pcm_writei(pcm_, samples, static_cast<snd_pcm_uframes_t>(frames));
            if (written > 0) {
                samples += written * format_.channels;
                frames -= written;
                failures = 0;
            } else if (written == 0 || written == -EAGAIN) {
                if (!waitForRoom(control))
                    return Result::Failed;
            } else if (++failures > maxRecoveries ||
                       snd_pcm_recover(pcm_, static_cast<int>(written), 1) < 0) {
                return Result::Failed;
            }
        }
        return Result::Done;
    }

    Result finish(bool drain, PlayControl& control) override {
        // Waits out the queued frames rather than snd_pcm_drain(), which
        // cannot be interrupted by a stop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs_);
        while (drain && snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING) {
            const int64_t queued = queuedFrames();
            const auto now = std::chrono::steady_clock::now();
            if (queued <= 0 || now >= deadline)
                break;
            pollfd wake{control.wakeFd(), POLLIN, 0};
            if (poll(&wake, 1, static_cast<int>(queued * 1000 / format_.sampleRate) + 1) > 0) {
                control.clearWake();
                drain = carryOn(control);
            }
        }
        snd_pcm_drop(pcm_);
        return Result::Done;
    }

    int64_t queuedFrames() override {
        snd_pcm_sframes_t delay = 0;
        return snd_pcm_delay(pcm_, &delay) == 0 ? std::max<int64_t>(delay, 0) : 0;
    }

protected:
    void pause() override {
        if (snd_pcm_pause(pcm_, 1) < 0)
            snd_pcm_drop(pcm_);
    }

    void resume() override {
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_PAUSED)
            snd_pcm_pause(pcm_, 0);
        else
            snd_pcm_prepare(pcm_);
    }

private:
    // Sleeps until the device has room or a request comes; false when the
    // device took nothing for too long.
    bool waitForRoom(const PlayControl& control) {
        const int count = snd_pcm_poll_descriptors_count(pcm_);
        if (count <= 0)
            return false;
        std::vector<pollfd> fds(static_cast<size_t>(count) + 1);
        fds[0] = {control.wakeFd(), POLLIN, 0};
        pollfd* const device = fds.data() + 1;
        snd_pcm_poll_descriptors(pcm_, device, static_cast<unsigned>(count));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs_);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 ||
                (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR))
                return false;
            if (fds[0].revents & POLLIN) {
                control.clearWake();
                return true;
            }
            unsigned short events = 0;
            snd_pcm_poll_descriptors_revents(pcm_, device, static_cast<unsigned>(count), &events);
            if (events & (POLLOUT | POLLERR))
                return true;
        }
    }

    snd_pcm_t* pcm_;
    StreamFormat format_;
    int stallMs_;
};

bool configure(snd_pcm_t* pcm, StreamFormat format, snd_pcm_uframes_t* bufferFrames,
               snd_pcm_uframes_t periodFrames) {
    snd_pcm_hw_params_t* raw = nullptr;
    if (snd_pcm_hw_params_malloc(&raw) < 0)
        return false;
    const HwParams params(raw, &snd_pcm_hw_params_free);
    unsigned rate = static_cast<unsigned>(format.sampleRate);
    return snd_pcm_hw_params_any(pcm, raw) >= 0 && snd_pcm_hw_params_set_rate_resample(pcm, raw, 1) >= 0 &&
           snd_pcm_hw_params_set_access(pcm, raw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
           snd_pcm_hw_params_set_format(pcm, raw, SND_PCM_FORMAT_S16) >= 0 &&
           snd_pcm_hw_params_set_channels(pcm, raw, static_cast<unsigned>(format.channels)) >= 0 &&
           snd_pcm_hw_params_set_rate_near(pcm, raw, &rate, nullptr) >= 0 &&
           snd_pcm_hw_params_set_buffer_size_near(pcm, raw, bufferFrames) >= 0 &&
           snd_pcm_hw_params_set_period_size_near(pcm, raw, &periodFrames, nullptr) >= 0 &&
           snd_pcm_hw_params(pcm, raw) >= 0 && snd_pcm_hw_params_get_buffer_size(raw, bufferFrames) >= 0;
}

} // namespace

std::unique_ptr<SoundOutput> makeAlsaOutput(const std::string& device, StreamFormat format, int bufferBytes,
                                            int periodBytes) {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return nullptr;
    const auto frameBytes = static_cast<snd_pcm_uframes_t>(format.channels) * sizeof(int16_t);
    snd_pcm_uframes_t bufferFrames =
        std::max<snd_pcm_uframes_t>(static_cast<unsigned>(bufferBytes) / frameBytes, 2);
    const snd_pcm_uframes_t periodFrames =
        std::max<snd_pcm_uframes_t>(static_cast<unsigned>(periodBytes) / frameBytes, 1);
    if (!configure(pcm, format, &bufferFrames, periodFrames)) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return std::make_unique<AlsaOutput>(pcm, format, bufferFrames);
}

} // namespace decoder
