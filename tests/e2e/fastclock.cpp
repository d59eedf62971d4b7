// SPDX-License-Identifier: GPL-2.0-or-later
// The program's clock for the end-to-end tests: the system's, running
// 60000 / PAKVISTA_FAST_MINUTE_MS times faster (25 ms a minute by default,
// so an hourly check comes every 1.5 s). Linked into a build of the program
// made for the tests alone, in place of app/programclock.cpp; the program
// users get has no such clock.
#include "app/programclock.h"

#include <QCoreApplication>

namespace {

class FastClock final : public wakeclock::Clock {
public:
    FastClock(qint64 scale, QObject* parent) : Clock(parent), scale_(scale) {
        connect(&real_, &Clock::alarm, this, &Clock::alarm);
    }
    qint64 now() const override { return real_.now() * scale_; }
    qint64 asleep() const override { return real_.asleep() * scale_; }
    void arm(qint64 at) override { real_.arm((at + scale_ - 1) / scale_); }
    void disarm() override { real_.disarm(); }

private:
    wakeclock::BootClock real_;
    qint64 scale_;
};

} // namespace

wakeclock::Clock* programClock() {
    bool ok = false;
    const qint64 minuteMs = qEnvironmentVariable("PAKVISTA_FAST_MINUTE_MS").toLongLong(&ok);
    return new FastClock(60000 / (ok && minuteMs > 0 && minuteMs <= 60000 ? minuteMs : 25), QCoreApplication::instance());
}
