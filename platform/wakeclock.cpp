// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/wakeclock.h"

#include <QSocketNotifier>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace wakeclock {
namespace {

qint64 milliseconds(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace

BootClock::BootClock(QObject* parent) : Clock(parent) {
    fallback_.setSingleShot(true);
    connect(&fallback_, &QTimer::timeout, this, &Clock::alarm);
    fd_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ >= 0) {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &BootClock::expired);
    }
}

BootClock::~BootClock() {
    delete notifier_;
    if (fd_ >= 0)
        ::close(fd_);
}

qint64 BootClock::now() const { return milliseconds(CLOCK_BOOTTIME); }

qint64 BootClock::asleep() const {
    // Both clocks count from boot; only the boot-time one goes on in suspend.
    // Read back to back and subtracted whole, the difference is exact to a
    // few microseconds, whatever the machine is busy with.
    timespec boot{}, monotonic{};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    const std::int64_t ns = (static_cast<std::int64_t>(boot.tv_sec) - monotonic.tv_sec) * 1000000000
                            + (boot.tv_nsec - monotonic.tv_nsec);
    return static_cast<qint64>(std::max<std::int64_t>(0, ns) / 1000000);
}

void BootClock::arm(qint64 at) {
    if (fd_ < 0) {
        // No timerfd (out of file descriptors): a monotonic timer, which may
        // end late after a sleep, but ends.
        fallback_.start(std::chrono::milliseconds(std::max<qint64>(0, at - now())));
        return;
    }
    // An absolute time of zero would disarm: a past deadline becomes 1 ns.
    itimerspec deadline{};
    if (at > 0) {
        deadline.it_value.tv_sec = static_cast<time_t>(at / 1000);
        deadline.it_value.tv_nsec = static_cast<long>(at % 1000) * 1000000;
    } else {
        deadline.it_value.tv_nsec = 1;
    }
    ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &deadline, nullptr);
}

void BootClock::disarm() {
    fallback_.stop();
    if (fd_ < 0)
        return;
    const itimerspec off{};
    ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &off, nullptr);
}

void BootClock::expired() {
    std::uint64_t expirations = 0;
    if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations)
        return; // disarmed or re-armed since it became readable
    Q_EMIT alarm();
}

} // namespace wakeclock
