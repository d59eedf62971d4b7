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
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>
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

// The device's queue and the piece it asks for at a time, as aplay asks for
// them. The playing thread sleeps until the device has room for a period, so
// it wakes eight times a second, and so do the threads of a sound server's
// client library, which wake with each piece the server asks for: few
// wake-ups, and on a busy machine three periods to spare. What the queue
// holds is taken back when the volume or the position changes (takeBack()),
// so that the change is heard at once, not after the queue.
constexpr int queueMs = 500;
constexpr int periodMs = 125;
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

// How a device gives back what it queues and has not played yet.
enum class TakeBack {
    // It plays from a ring buffer that it reads as it plays (a sound card, a
    // PipeWire stream): what it has not read yet is rewound, and the piece it
    // may be reading at that moment is left to it.
    Rewind,
    // It hands what it is given on at once (a PulseAudio stream): the queue
    // is dropped and the device starts again.
    Drop,
    // It plays nothing, at no pace of its own (ALSA's "null"): the thread
    // paces it with a timer at the period and counts what it "played".
    Paced,
};

class AlsaOutput final : public SoundOutput {
public:
    AlsaOutput(snd_pcm_t* pcm, StreamFormat format, snd_pcm_uframes_t bufferFrames, snd_pcm_uframes_t periodFrames,
               TakeBack takeBack, int timerFd)
        : pcm_(pcm), format_(format), bufferFrames_(static_cast<int64_t>(bufferFrames)),
          periodFrames_(static_cast<int64_t>(std::min(periodFrames, bufferFrames))), takeBack_(takeBack),
          rewindGuard_(std::max<int64_t>(format.sampleRate / 500, 32)), timerFd_(timerFd),
          history_(static_cast<size_t>(bufferFrames_ * format.channels)),
          scratch_(static_cast<size_t>(bufferFrames_ * format.channels)),
          again_(static_cast<size_t>(bufferFrames_ * format.channels)) {}
    ~AlsaOutput() override {
        snd_pcm_close(pcm_);
        if (timerFd_ >= 0)
            close(timerFd_);
    }
    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

    bool mayHang() const override { return true; }

    bool begin() override {
        written_ = 0;
        consumed_ = 0;
        queued_ = 0;
        pending_ = 0;
        historyEnd_ = 0;
        historyCount_ = 0;
        recoveries_ = 0;
        version_.reset();
        lastProgress_ = Clock::now();
        startPacing();
        // Set up with its parameters, the device is prepared already; a
        // sound server's plugin would make its stream anew.
        return snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED || snd_pcm_prepare(pcm_) >= 0;
    }

    Result write(int16_t* samples, int64_t frames, PlayControl& control, Feed& feed, int64_t& written) override {
        while (frames > 0) {
            if (const std::optional<Result> asked = request(control))
                return *asked;
            if (feed.superseded()) {
                // A new position: what is queued is not wanted any more.
                const int64_t taken = takeBack();
                pending_ = 0;
                return taken < 0 ? Result::Failed : Result::Superseded;
            }
            if (!follow(feed))
                return Result::Failed;
            const int64_t room = waitForRoom(control, pending_ > 0 ? pending_ : periodFrames_);
            if (room < 0)
                return Result::Failed;
            if (room == 0)
                continue;
            if (pending_ > 0) {
                if (handAgain(room, feed) < 0)
                    return Result::Failed;
                continue;
            }
            const int64_t put = hand(samples, std::min(room, frames), &feed);
            if (put < 0)
                return Result::Failed;
            samples += put * format_.channels;
            frames -= put;
            written += put;
        }
        return Result::Done;
    }

    // The device plays on, on silence, until it has taken every frame of the
    // sound and then until its own latency says the last one was heard: a
    // stream that its server started late loses nothing, and what is
    // dropped at the end is silence. Waiting on the queue's delay alone is
    // not enough: a server's plugin counts it down from its clock whether
    // the server plays or not.
    Result drain(PlayControl& control, Feed& feed) override {
        const int64_t target = written_ + pending_;
        if (target == 0)
            return Result::Done;
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED && snd_pcm_start(pcm_) < 0)
            return Result::Failed;
        const auto padUntil = [&](auto&& done, Clock::time_point deadline) {
            for (;;) {
                if (const std::optional<Result> asked = request(control))
                    return *asked;
                if (!follow(feed))
                    return Result::Failed;
                if (pending_ == 0) {
                    const std::optional<bool> reached = done();
                    if (!reached)
                        return Result::Failed;
                    if (*reached || Clock::now() >= deadline)
                        return Result::Done;
                }
                const int64_t room = waitForRoom(control, pending_ > 0 ? pending_ : periodFrames_);
                if (room < 0)
                    return Result::Failed;
                if (room > 0 && (pending_ > 0 ? handAgain(room, feed) : hand(nullptr, std::min(room, periodFrames_), nullptr)) < 0)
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
                if (takeBack_ == TakeBack::Paced)
                    delay = static_cast<snd_pcm_sframes_t>(pacedQueue());
                else if (snd_pcm_delay(pcm_, &delay) < 0)
                    return true;
                return written_ - delay >= target;
            },
            Clock::now() + latencyLimit);
        return result;
    }

    Result end() override {
        stopPacing();
        snd_pcm_drop(pcm_);
        return Result::Done;
    }

    // What the last look at the device found, and what waits to be handed
    // over again: each look costs a sound server's plugin a few calls into
    // its library.
    int64_t queuedFrames() override { return queued_ + pending_; }

    // A device that can pause keeps its queue: a sound card stops at once; a
    // sound server's plugin only marks the stream paused, and its server
    // plays what it holds already, then runs dry until the stream goes on.
    // Another drops its queue and hands those frames over again once it
    // plays on.
    int64_t hold() override {
        if (takeBack_ != TakeBack::Paced && snd_pcm_pause(pcm_, 1) >= 0)
            return 0;
        const int64_t queued = std::max<int64_t>(queuedOrError(), 0);
        stopPacing();
        if (takeBack_ != TakeBack::Paced)
            snd_pcm_drop(pcm_);
        const int64_t kept = std::min(queued, historyCount_);
        retract(kept);
        pending_ += kept;
        queued_ = 0;
        return queued - kept;
    }

    bool release() override {
        lastProgress_ = Clock::now();
        startPacing();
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

    // A new volume: what the device queues was prepared at the old one, and
    // is taken back to be handed over again.
    bool follow(const Feed& feed) {
        const uint64_t now = feed.version();
        if (!version_) {
            version_ = now;
            return true;
        }
        if (*version_ == now)
            return true;
        version_ = now;
        const int64_t taken = takeBack();
        if (taken < 0)
            return false;
        pending_ += taken;
        return true;
    }

    // Takes back what the device queues and has not played yet, as far as it
    // can: the frames taken back (the last ones handed over), -1 when the
    // device failed.
    int64_t takeBack() {
        if (takeBack_ == TakeBack::Paced) {
            const int64_t queued = std::min(pacedQueue(), historyCount_);
            retract(queued);
            return queued;
        }
        if (takeBack_ == TakeBack::Rewind && queuedOrError() >= 0) {
            const snd_pcm_sframes_t rewindable = snd_pcm_rewindable(pcm_);
            const int64_t wanted = std::min<int64_t>(rewindable - rewindGuard_, historyCount_);
            if (wanted <= 0)
                return 0;
            const snd_pcm_sframes_t rewound = snd_pcm_rewind(pcm_, static_cast<snd_pcm_uframes_t>(wanted));
            if (rewound >= 0) {
                retract(rewound);
                return rewound;
            }
        }
        const int64_t queued = queuedOrError();
        if (queued < 0)
            return -1;
        const int64_t dropped = std::min(queued, historyCount_);
        if (dropped == 0)
            return 0;
        snd_pcm_drop(pcm_);
        if (snd_pcm_prepare(pcm_) < 0)
            return -1;
        retract(dropped);
        queued_ = 0;
        return dropped;
    }

    // Forgets the last `frames` handed over: the device no longer has them.
    void retract(int64_t frames) {
        written_ -= frames;
        queued_ = std::max<int64_t>(queued_ - frames, 0);
        historyEnd_ -= frames;
        historyCount_ -= frames;
    }

    // Hands `frames` frames of `original` (silence when null) to the device,
    // prepared by `feed` when there is one, and keeps them as they were, to
    // hand over again: the frames the device took, -1 when it failed.
    int64_t hand(const int16_t* original, int64_t frames, Feed* feed) {
        const size_t samples = static_cast<size_t>(frames * format_.channels);
        if (original)
            std::copy_n(original, samples, scratch_.begin());
        else
            std::fill_n(scratch_.begin(), samples, int16_t{0});
        if (feed)
            feed->prepare(scratch_.data(), frames);
        const snd_pcm_sframes_t put = snd_pcm_writei(pcm_, scratch_.data(), static_cast<snd_pcm_uframes_t>(frames));
        if (put > 0) {
            keep(original, put);
            written_ += put;
            queued_ += put;
            recoveries_ = 0;
            return put;
        }
        if (put == 0 || put == -EAGAIN)
            return 0;
        if (++recoveries_ > maxRecoveries || snd_pcm_recover(pcm_, static_cast<int>(put), 1) < 0)
            return -1;
        return 0;
    }

    // Hands over again, as far as `room` allows, the frames taken back.
    int64_t handAgain(int64_t room, Feed& feed) {
        const int64_t frames = std::min(room, pending_);
        for (int64_t frame = 0; frame < frames; ++frame) {
            const int64_t slot = (historyEnd_ + frame) % bufferFrames_;
            std::copy_n(history_.begin() + slot * format_.channels, format_.channels,
                        again_.begin() + frame * format_.channels);
        }
        const int64_t put = hand(again_.data(), frames, &feed);
        if (put > 0)
            pending_ -= put;
        return put;
    }

    // Appends `frames` frames (silence when null) to the ring of what was
    // handed over last.
    void keep(const int16_t* samples, int64_t frames) {
        for (int64_t frame = 0; frame < frames; ++frame) {
            const auto slot = history_.begin() + (historyEnd_ + frame) % bufferFrames_ * format_.channels;
            if (samples)
                std::copy_n(samples + frame * format_.channels, format_.channels, slot);
            else
                std::fill_n(slot, format_.channels, int16_t{0});
        }
        historyEnd_ += frames;
        historyCount_ = std::min(historyCount_ + frames, bufferFrames_);
    }

    // Frames queued on the device; -1 when it fails. An underrun is recovered from.
    int64_t queuedOrError() {
        if (takeBack_ == TakeBack::Paced) {
            queued_ = pacedQueue();
            return queued_;
        }
        snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
        for (int recoveries = 0; avail < 0; ++recoveries) {
            if (recoveries >= maxRecoveries || snd_pcm_recover(pcm_, static_cast<int>(avail), 1) < 0)
                return -1;
            avail = snd_pcm_avail_update(pcm_);
        }
        queued_ = std::clamp<int64_t>(bufferFrames_ - avail, 0, bufferFrames_);
        return queued_;
    }

    // What a paced device still "plays": it takes frames at the sound's
    // rate from the moment it had played `pacedBase_` on.
    int64_t pacedQueue() {
        const auto now = Clock::now();
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - pacedSince_).count();
        const int64_t played = pacedBase_ + elapsed * format_.sampleRate / 1000000;
        if (played >= written_) {
            // Ran dry: it plays on from what comes next.
            pacedBase_ = written_;
            pacedSince_ = now;
            return 0;
        }
        return written_ - played;
    }

    void startPacing() {
        if (timerFd_ < 0)
            return;
        pacedBase_ = written_;
        pacedSince_ = Clock::now();
        const auto period = std::chrono::nanoseconds(periodFrames_ * 1000000000 / format_.sampleRate);
        itimerspec every{};
        every.it_interval.tv_sec = static_cast<time_t>(period.count() / 1000000000);
        every.it_interval.tv_nsec = static_cast<long>(period.count() % 1000000000);
        every.it_value = every.it_interval;
        timerfd_settime(timerFd_, 0, &every, nullptr);
    }

    void stopPacing() {
        if (timerFd_ < 0)
            return;
        const itimerspec never{};
        timerfd_settime(timerFd_, 0, &never, nullptr);
    }

    // Sleeps until the device has room for `wanted` frames or a period,
    // whichever is less, or a request comes: the room, 0 for a request, -1
    // when the device failed or took nothing for too long. It polls as ALSA
    // asks: the descriptors set up anew before each wait (a plugin readies
    // them there for the next one), what poll() returned translated by the
    // device. A device paced by the thread is waited for on its timer.
    int64_t waitForRoom(PlayControl& control, int64_t wanted) {
        const int64_t enough = std::max<int64_t>(std::min(wanted, periodFrames_), 1);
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
            consumed_ = std::min(consumed_, written_ - queued);
            if (room >= enough)
                return room;
            const auto left = std::chrono::duration_cast<milliseconds>(lastProgress_ + stallLimit - now);
            if (left.count() <= 0)
                return -1;
            const int count = timerFd_ >= 0 ? 1 : snd_pcm_poll_descriptors_count(pcm_);
            if (count <= 0)
                return -1;
            fds_.resize(static_cast<size_t>(count) + 1);
            fds_[0] = {control.wakeFd(), POLLIN, 0};
            pollfd* const device = fds_.data() + 1;
            if (timerFd_ >= 0)
                device[0] = {timerFd_, POLLIN, 0};
            else if (snd_pcm_poll_descriptors(pcm_, device, static_cast<unsigned>(count)) != count)
                return -1;
            const int ready = poll(fds_.data(), fds_.size(), static_cast<int>(std::min<int64_t>(left.count(), 250)));
            if (ready < 0 && errno != EINTR)
                return -1;
            if (fds_[0].revents & POLLIN) {
                control.clearWake();
                return 0;
            }
            if (ready <= 0)
                continue;
            if (timerFd_ >= 0) {
                uint64_t ticks = 0;
                [[maybe_unused]] const ssize_t read = ::read(timerFd_, &ticks, sizeof ticks);
                continue;
            }
            if (std::any_of(device, device + count, [](const pollfd& fd) { return fd.revents & POLLNVAL; }))
                return -1;
            unsigned short events = 0;
            if (snd_pcm_poll_descriptors_revents(pcm_, device, static_cast<unsigned>(count), &events) < 0)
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
    TakeBack takeBack_;
    int64_t rewindGuard_; // frames a rewind leaves to a device that may be reading them
    int timerFd_;         // the pace of a paced device, else -1
    int64_t written_ = 0;  // frames handed over in this run, silence included
    int64_t queued_ = 0;   // frames queued at the last look
    int64_t consumed_ = 0; // frames the device had taken at the last look
    int64_t pending_ = 0;  // frames taken back, to hand over again before any other
    int recoveries_ = 0;   // errors in a row, each recovered from
    std::optional<uint64_t> version_; // of the feed that prepared what is queued
    Clock::time_point lastProgress_ = Clock::now();
    int64_t pacedBase_ = 0;
    Clock::time_point pacedSince_ = Clock::now();
    // The last frames handed over, as they were before the feed prepared
    // them: a ring of the queue's length, historyCount_ frames up to frame
    // historyEnd_ (counted from the run's start).
    std::vector<int16_t> history_;
    int64_t historyEnd_ = 0;
    int64_t historyCount_ = 0;
    std::vector<int16_t> scratch_; // what goes to the device
    std::vector<int16_t> again_;   // what is handed over again
    std::vector<pollfd> fds_;      // the control's, then the device's (or the timer)
};

enum class Setup { Done, Unsuitable, Failed };

// Sets the device up for `format`: `Unsuitable` when the device cannot take
// the format itself (sample format, channels, or the exact rate: another
// rate would play at the wrong pitch).
Setup configure(snd_pcm_t* pcm, StreamFormat format, snd_pcm_uframes_t* bufferFrames,
                snd_pcm_uframes_t* periodFrames, TakeBack* takeBack) {
    snd_pcm_hw_params_t* raw = nullptr;
    if (snd_pcm_hw_params_malloc(&raw) < 0)
        return Setup::Failed;
    const HwParams params(raw, &snd_pcm_hw_params_free);
    if (snd_pcm_hw_params_any(pcm, raw) < 0)
        return Setup::Failed;
    unsigned rate = static_cast<unsigned>(format.sampleRate);
    // A device that offers its buffer to be written in place plays from it
    // as it reads it.
    if (snd_pcm_type(pcm) == SND_PCM_TYPE_NULL)
        *takeBack = TakeBack::Paced;
    else if (snd_pcm_hw_params_test_access(pcm, raw, SND_PCM_ACCESS_MMAP_INTERLEAVED) == 0)
        *takeBack = TakeBack::Rewind;
    else
        *takeBack = TakeBack::Drop;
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
    TakeBack takeBack = TakeBack::Drop;
    *setup = configure(pcm, format, &bufferFrames, &periodFrames, &takeBack);
    const int timerFd = *setup == Setup::Done && takeBack == TakeBack::Paced
                            ? timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)
                            : -1;
    if (*setup != Setup::Done || (takeBack == TakeBack::Paced && timerFd < 0)) {
        if (*setup == Setup::Done)
            *setup = Setup::Failed;
        snd_pcm_close(pcm);
        return nullptr;
    }
    return std::make_unique<AlsaOutput>(pcm, format, bufferFrames, periodFrames, takeBack, timerFd);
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
