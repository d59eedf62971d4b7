// SPDX-License-Identifier: GPL-2.0-or-later
#include "decoder/alsaoutput.h"

#include "decoder/threads.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>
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

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, decltype(&snd_pcm_hw_params_free)>;

// The device's queue and the piece it asks for at a time. What is queued is
// heard after the calls that change it (volume, pause, position), so it is
// kept short; a playing thread wakes once a period, which keeps playing under
// 1 % of a core, and has the rest of the queue (60 ms) to spare on a busy
// machine.
constexpr int queueMs = 90;
constexpr int periodMs = 30;
// A device that takes no frame for so long has stopped playing. A sound
// server may take its time to start a stream (a sink that wakes up, a
// resampler for many channels): only a device that stays still this long
// counts as stopped.
constexpr milliseconds stallLimit{6000};
// The longest a device's own latency (a sound server's sink) is waited out
// at the end of a sound.
constexpr milliseconds latencyLimit{1000};
// Errors in a row, each recovered from, after which the device counts as broken.
constexpr int maxRecoveries = 8;
// Wake-ups in a row that bring neither room nor an error, after which the
// thread naps between polls rather than spin on a descriptor that stays ready.
constexpr int maxIdleWakeups = 16;

class AlsaOutput final : public SoundOutput {
public:
    AlsaOutput(snd_pcm_t* pcm, StreamFormat format, snd_pcm_uframes_t bufferFrames, snd_pcm_uframes_t periodFrames)
        : pcm_(pcm), format_(format), bufferFrames_(static_cast<int64_t>(bufferFrames)),
          periodFrames_(static_cast<int64_t>(std::min(periodFrames, bufferFrames))) {}
    ~AlsaOutput() override { snd_pcm_close(pcm_); }
    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

    bool mayHang() const override { return true; }

    bool begin() override {
        written_ = 0;
        consumed_ = 0;
        queued_ = 0;
        fds_.clear();
        lastProgress_ = Clock::now();
        // Set up with its parameters, the device is prepared already; a
        // sound server's plugin would make its stream anew.
        return snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED || snd_pcm_prepare(pcm_) >= 0;
    }

    Result write(int16_t* samples, int64_t frames, PlayControl& control, Feed& feed, int64_t& written) override {
        int64_t prepared = 0; // frames from `samples` on that the feed has prepared
        int recoveries = 0;
        while (frames > 0) {
            if (const std::optional<Result> asked = request(control))
                return *asked;
            if (feed.superseded())
                return Result::Superseded;
            const int64_t room = waitForRoom(control, frames);
            if (room < 0)
                return Result::Failed;
            if (room == 0)
                continue;
            const int64_t piece = std::min(room, frames);
            if (piece > prepared) {
                feed.prepare(samples + prepared * format_.channels, piece - prepared);
                prepared = piece;
            }
            const snd_pcm_sframes_t put = snd_pcm_writei(pcm_, samples, static_cast<snd_pcm_uframes_t>(piece));
            if (put > 0) {
                samples += put * format_.channels;
                frames -= put;
                prepared -= put;
                written += put;
                written_ += put;
                queued_ += put;
                recoveries = 0;
            } else if (put != 0 && put != -EAGAIN &&
                       (++recoveries > maxRecoveries || snd_pcm_recover(pcm_, static_cast<int>(put), 1) < 0)) {
                return Result::Failed;
            }
        }
        return Result::Done;
    }

    // The device plays on, on silence, until it has taken every frame of the
    // sound and then until its own latency says the last one was heard: a
    // stream that its server started late loses nothing, and what is
    // dropped at the end is silence. Waiting on the queue's delay alone is
    // not enough: a server's plugin counts it down from its clock whether
    // the server plays or not.
    Result drain(PlayControl& control) override {
        const int64_t target = written_;
        if (target == 0)
            return Result::Done;
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED && snd_pcm_start(pcm_) < 0)
            return Result::Failed;
        silence_.assign(static_cast<size_t>(periodFrames_ * format_.channels), 0);
        const auto padUntil = [&](auto&& done, Clock::time_point deadline) {
            for (;;) {
                if (const std::optional<Result> asked = request(control))
                    return *asked;
                const std::optional<bool> reached = done();
                if (!reached)
                    return Result::Failed;
                if (*reached || Clock::now() >= deadline)
                    return Result::Done;
                const int64_t room = waitForRoom(control, periodFrames_);
                if (room < 0)
                    return Result::Failed;
                if (room > 0 && !pad(std::min(room, periodFrames_)))
                    return Result::Failed;
            }
        };
        // What the device took: what was handed over less what it still queues.
        Result result = padUntil(
            [&]() -> std::optional<bool> {
                const int64_t queued = queuedOrError();
                if (queued < 0)
                    return std::nullopt;
                return written_ - queued >= target;
            },
            Clock::time_point::max());
        if (result != Result::Done)
            return result;
        // What was heard: what was handed over less the device's delay.
        result = padUntil(
            [&]() -> std::optional<bool> {
                snd_pcm_sframes_t delay = 0;
                return snd_pcm_delay(pcm_, &delay) < 0 || written_ - delay >= target;
            },
            Clock::now() + latencyLimit);
        return result;
    }

    Result end() override {
        snd_pcm_drop(pcm_);
        return Result::Done;
    }

    // What the last look at the device found: each look costs a sound
    // server's plugin a few calls into its library.
    int64_t queuedFrames() override { return queued_; }

    // A device that can pause keeps its queue: a hardware device stops at
    // once; a sound server's plugin only marks the stream paused, and its
    // server plays the short queue out, then runs dry until the stream goes
    // on. A device that cannot pause drops its queue.
    int64_t hold() override {
        const int64_t queued = std::max<int64_t>(queuedOrError(), 0);
        if (snd_pcm_pause(pcm_, 1) >= 0)
            return 0;
        snd_pcm_drop(pcm_);
        return queued;
    }

    bool release() override {
        lastProgress_ = Clock::now();
        fds_.clear();
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_PAUSED && snd_pcm_pause(pcm_, 0) >= 0)
            return true;
        return snd_pcm_prepare(pcm_) >= 0;
    }

private:
    static std::optional<Result> request(const PlayControl& control) {
        switch (control.pending()) {
        case PlayControl::Request::Stop:
            return Result::Stopped;
        case PlayControl::Request::Pause:
            return Result::Paused;
        case PlayControl::Request::Play:
            break;
        }
        return std::nullopt;
    }

    // Frames queued on the device; -1 when it fails. An underrun is recovered from.
    int64_t queuedOrError() {
        snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
        for (int recoveries = 0; avail < 0; ++recoveries) {
            if (recoveries >= maxRecoveries || snd_pcm_recover(pcm_, static_cast<int>(avail), 1) < 0)
                return -1;
            avail = snd_pcm_avail_update(pcm_);
        }
        queued_ = std::clamp<int64_t>(bufferFrames_ - avail, 0, bufferFrames_);
        return queued_;
    }

    bool pad(int64_t frames) {
        const snd_pcm_sframes_t put = snd_pcm_writei(pcm_, silence_.data(), static_cast<snd_pcm_uframes_t>(frames));
        if (put > 0) {
            written_ += put;
            queued_ += put;
        }
        return put >= 0 || put == -EAGAIN || snd_pcm_recover(pcm_, static_cast<int>(put), 1) >= 0;
    }

    // Sleeps until the device has room for `wanted` frames or a period,
    // whichever is less, or a request comes: the room, 0 for a request, -1
    // when the device failed or took nothing for too long.
    int64_t waitForRoom(PlayControl& control, int64_t wanted) {
        if (fds_.empty()) {
            const int count = snd_pcm_poll_descriptors_count(pcm_);
            if (count <= 0)
                return -1;
            fds_.resize(static_cast<size_t>(count) + 1);
            if (snd_pcm_poll_descriptors(pcm_, fds_.data() + 1, static_cast<unsigned>(count)) != count) {
                fds_.clear();
                return -1;
            }
        }
        std::vector<pollfd>& fds = fds_;
        fds[0] = {control.wakeFd(), POLLIN, 0};
        pollfd* const device = fds.data() + 1;
        const auto count = static_cast<unsigned>(fds.size() - 1);
        int idle = 0;
        for (;;) {
            const int64_t queued = queuedOrError();
            if (queued < 0)
                return -1;
            const int64_t room = bufferFrames_ - queued;
            const auto now = Clock::now();
            // The device took frames since the last look: it plays.
            if (written_ - queued > consumed_) {
                consumed_ = written_ - queued;
                lastProgress_ = now;
            }
            if (room >= std::min(wanted, periodFrames_))
                return room;
            const auto left = std::chrono::duration_cast<milliseconds>(lastProgress_ + stallLimit - now);
            if (left.count() <= 0)
                return -1;
            const int ready = poll(fds.data(), fds.size(), static_cast<int>(std::min<int64_t>(left.count(), 250)));
            if (ready < 0 && errno != EINTR)
                return -1;
            if (fds[0].revents & POLLIN) {
                control.clearWake();
                return 0;
            }
            if (ready <= 0)
                continue;
            unsigned short events = 0;
            if (snd_pcm_poll_descriptors_revents(pcm_, device, count, &events) < 0)
                return -1;
            if (events & POLLNVAL)
                return -1;
            // A descriptor that stays ready without room or error would make
            // this loop spin: nap a little between such wake-ups.
            if (!(events & (POLLOUT | POLLERR)) && ++idle > maxIdleWakeups)
                std::this_thread::sleep_for(milliseconds(2));
        }
    }

    snd_pcm_t* pcm_;
    StreamFormat format_;
    int64_t bufferFrames_;
    int64_t periodFrames_;
    int64_t written_ = 0;  // frames handed over in this run, silence included
    int64_t queued_ = 0;   // frames queued at the last look
    int64_t consumed_ = 0; // frames the device had taken at the last look
    Clock::time_point lastProgress_ = Clock::now();
    std::vector<int16_t> silence_;
    std::vector<pollfd> fds_; // the control's, then the device's
};

enum class Setup { Done, Unsuitable, Failed };

// Sets the device up for `format`: `Unsuitable` when the device cannot take
// the format itself (sample format, channels, or the exact rate: another
// rate would play at the wrong pitch).
Setup configure(snd_pcm_t* pcm, StreamFormat format, snd_pcm_uframes_t* bufferFrames,
                snd_pcm_uframes_t* periodFrames) {
    snd_pcm_hw_params_t* raw = nullptr;
    if (snd_pcm_hw_params_malloc(&raw) < 0)
        return Setup::Failed;
    const HwParams params(raw, &snd_pcm_hw_params_free);
    if (snd_pcm_hw_params_any(pcm, raw) < 0)
        return Setup::Failed;
    unsigned rate = static_cast<unsigned>(format.sampleRate);
    if (snd_pcm_hw_params_set_rate_resample(pcm, raw, 1) < 0 ||
        snd_pcm_hw_params_set_access(pcm, raw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, raw, SND_PCM_FORMAT_S16) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, raw, static_cast<unsigned>(format.channels)) < 0 ||
        snd_pcm_hw_params_set_rate_near(pcm, raw, &rate, nullptr) < 0 ||
        rate != static_cast<unsigned>(format.sampleRate))
        return Setup::Unsuitable;
    *bufferFrames = std::max<snd_pcm_uframes_t>(rate * queueMs / 1000, 2);
    *periodFrames = std::max<snd_pcm_uframes_t>(rate * periodMs / 1000, 1);
    if (snd_pcm_hw_params_set_buffer_size_near(pcm, raw, bufferFrames) < 0 ||
        snd_pcm_hw_params_set_period_size_near(pcm, raw, periodFrames, nullptr) < 0 ||
        snd_pcm_hw_params(pcm, raw) < 0 || snd_pcm_hw_params_get_buffer_size(raw, bufferFrames) < 0 ||
        snd_pcm_hw_params_get_period_size(raw, periodFrames, nullptr) < 0)
        return Setup::Failed;
    return Setup::Done;
}

std::unique_ptr<SoundOutput> openDevice(const std::string& device, StreamFormat format, Setup* setup) {
    snd_pcm_t* pcm = nullptr;
    *setup = Setup::Failed;
    if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return nullptr;
    snd_pcm_uframes_t bufferFrames = 0;
    snd_pcm_uframes_t periodFrames = 0;
    *setup = configure(pcm, format, &bufferFrames, &periodFrames);
    if (*setup != Setup::Done) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return std::make_unique<AlsaOutput>(pcm, format, bufferFrames, periodFrames);
}

// A device opened by a thread of its own, for a caller that waits a while.
struct PendingOpen {
    std::mutex mutex;
    bool abandoned = false;
    std::unique_ptr<SoundOutput> output;
};

} // namespace

std::unique_ptr<SoundOutput> openAlsaOutput(const std::string& device, StreamFormat format) {
    Setup setup = Setup::Failed;
    std::unique_ptr<SoundOutput> output = openDevice(device, format, &setup);
    // A device that cannot take the format itself (a "hw:" device without
    // the sound's rate) gets it through ALSA's converter.
    if (!output && setup == Setup::Unsuitable && device.rfind("plug", 0) != 0 &&
        device.find_first_of("\"'\\") == std::string::npos)
        output = openDevice("plug:\"" + device + "\"", format, &setup);
    return output;
}

std::unique_ptr<SoundOutput> openAlsaOutputWithin(const std::string& device, StreamFormat format,
                                                  milliseconds patience) {
    auto pending = std::make_shared<PendingOpen>();
    const bool ended = runWithin(
        [pending, device, format] {
            std::unique_ptr<SoundOutput> output = openAlsaOutput(device, format);
            std::unique_lock lock(pending->mutex);
            if (pending->abandoned) {
                lock.unlock();
                output.reset(); // nobody waits for it any more
                return;
            }
            pending->output = std::move(output);
        },
        patience);
    std::unique_lock lock(pending->mutex);
    if (!ended) {
        pending->abandoned = true;
        // Opened just as the caller gave up: closed, as it would be later.
        std::unique_ptr<SoundOutput> late = std::move(pending->output);
        lock.unlock();
        dispose(std::move(late));
        return nullptr;
    }
    return std::move(pending->output);
}

} // namespace decoder
