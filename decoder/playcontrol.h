// SPDX-License-Identifier: GPL-2.0-or-later
// What the caller's thread asks of a playing thread: play on, pause or stop.
// The playing thread reads the request between buffers, sleeps on it while
// paused, and polls wakeFd() beside the sound device so that a request also
// ends a wait for the device at once.
#pragma once

#include <condition_variable>
#include <mutex>

namespace decoder {

class PlayControl {
public:
    enum class Request { Play, Pause, Stop };

    PlayControl(); // throws std::system_error when no wake-up descriptor can be had
    ~PlayControl();
    PlayControl(const PlayControl&) = delete;
    PlayControl& operator=(const PlayControl&) = delete;

    void request(Request request);
    // Wakes a thread that waits for the device, without a new request (a
    // new position or volume, which it reads on its own).
    void wake();
    Request pending() const;
    // Sleeps while the request is Pause; false when it is Stop.
    bool waitWhilePaused() const;

    // Readable from a request until clearWake().
    int wakeFd() const { return wakeFd_; }
    void clearWake() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Request request_ = Request::Play;
    int wakeFd_;
};

} // namespace decoder
