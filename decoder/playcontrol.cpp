// SPDX-License-Identifier: GPL-2.0-or-later
#include "decoder/playcontrol.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace decoder {

// Carries the caller's request to the playing thread in two ways: a condition variable for a
// paused thread and an eventfd for one polling beside its device. request() stores the value
// before it signals either, so a woken thread finds it.
PlayControl::PlayControl() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wakeFd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

PlayControl::~PlayControl() {
    close(wakeFd_);
}

void PlayControl::request(Request request) {
    {
        const std::lock_guard lock(mutex_);
        request_ = request;
    }
    changed_.notify_all();
    wake();
}

void PlayControl::wake() {
    const uint64_t one = 1;
    // The counter only saturates after 2^64 - 2 requests, so the write cannot fail here.
    [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
}

PlayControl::Request PlayControl::pending() const {
    const std::lock_guard lock(mutex_);
    return request_;
}

bool PlayControl::waitWhilePaused() const {
    std::unique_lock lock(mutex_);
    // Returns at once when nothing is paused; spurious wake-ups go back to sleep.
    changed_.wait(lock, [this] { return request_ != Request::Pause; });
    return request_ == Request::Play;
}

void PlayControl::clearWake() const {
    uint64_t count;
    // One read resets the counter, however many wake-ups it holds; with none pending, the
    // non-blocking descriptor returns immediately.
    [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &count, sizeof count);
}

} // namespace decoder
