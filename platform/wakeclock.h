// SPDX-License-Identifier: GPL-2.0-or-later
// A clock that keeps counting while the machine is suspended, with one alarm
// on it.
//
// Qt's timers run on the monotonic clock, which stops while the machine
// sleeps: an hour's timer started before a night's sleep would end well into
// the morning. An alarm on this clock is due at a point of the suspended-time
// inclusive clock instead, so an alarm that fell due during a sleep goes off
// as soon as the machine is awake again.
//
// Clock is the interface the watch uses; BootClock is the system's; tests
// drive one of their own.
#pragma once

#include <QObject>
#include <QTimer>
#include <QtGlobal>

class QSocketNotifier;

namespace wakeclock {

class Clock : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Milliseconds since an arbitrary origin, suspended time included.
    virtual qint64 now() const = 0;
    // Milliseconds the machine spent suspended since that same origin.
    virtual qint64 asleep() const = 0;
    // Sets the one alarm to go off at now() == at, or at once when that is
    // past; replaces an alarm already set.
    virtual void arm(qint64 at) = 0;
    virtual void disarm() = 0;

Q_SIGNALS:
    // The alarm went off (once per arm()).
    void alarm();
};

// CLOCK_BOOTTIME, and a timerfd on it for the alarm (no wake-up of a
// sleeping machine: the alarm waits for the machine to wake).
class BootClock final : public Clock {
    Q_OBJECT
public:
    explicit BootClock(QObject* parent = nullptr);
    ~BootClock() override;

    qint64 now() const override;
    qint64 asleep() const override;
    void arm(qint64 at) override;
    void disarm() override;

private:
    void expired();
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer fallback_;
};

} // namespace wakeclock
