// SPDX-License-Identifier: GPL-2.0-or-later
// Checking again while the window stays open.
//
// With INTERVALLE set (settings/interval.h), the whole check sequence runs
// again that long after the previous one ended, from a clean sequence state
// (Watch::StartQuietSequence): two probes, then the tracker or the console
// check, with the progress bar but without the "searching" status and its
// sound. The credential prompt and the delayed start are not repeated. Such
// a check is quiet unless something changed:
// - its verdict, the last status it shows, is compared with the status on the
//   board: the same one changes nothing and plays nothing;
// - a different one is shown, with every status the check went through, each
//   with its sound as usual, and goes to the desktop as a notification;
// - a network failure (the probe found no network, or the check's first
//   request failed) is shown only once it repeated on two checks in a row;
//   a single one leaves the board as it is;
// - an error that would open the error box goes to the trace instead.
// "Vérifier maintenant" runs the same check at once, except while a sequence
// runs; the user being at the window, its failures show at once, its errors
// in the error box, and it sends no notification.
//
// The next check is due on a clock that counts suspended time: a check that
// fell due while the machine slept runs once, kWakeGraceMs after it woke,
// when the network is usually back.
#pragma once

#include "engine/watch.h"
#include "platform/notifications.h"
#include "platform/wakeclock.h"
#include "settings/settings.h"

#include <QObject>
#include <vector>

namespace engine {

class Periodic : public QObject, private Watch::Quiet {
    Q_OBJECT
public:
    // INTERVALLE is read from and written to `store`.
    Periodic(Watch& watch, wakeclock::Clock& clock, notifications::Notifier& notifier,
             settings::Store& store = settings::File(), QObject* parent = nullptr);
    ~Periodic() override;

    // INTERVALLE as honoured, read now: 0 (off) or 5 to 1440 minutes. An
    // unreadable file reads as 0.
    int intervalMinutes() const;
    // The menu entry "Vérifier toutes les heures": writes 60 (on) or 0 (off)
    // and schedules the next check accordingly. Throws profile::WriteError
    // when the file cannot be written.
    void setHourly(bool on);

    // "Vérifier maintenant": whether a check can start now (a sequence ended
    // in this run, none runs), and starting it. checkNow() returns false when
    // it started nothing.
    bool canCheckNow() const;
    bool checkNow();

    // The length of an interval of that many minutes, in ms; 0 for 0. The
    // tests of the program shorten every interval through the environment
    // variable PAKVISTA_TEST_INTERVAL_MS.
    static qint64 intervalMs(int minutes);

    // When the next check is due on the clock; -1 when none is scheduled.
    qint64 due() const { return due_; }
    // Network failures in a row, up to the last check.
    int failuresInARow() const { return failures_; }

    // After a sleep the check waits this long for the network to come back.
    static constexpr qint64 kWakeGraceMs = 30000;
    // An alarm this late, with a sleep since it was set, fell due in the
    // sleep.
    static constexpr qint64 kLateMs = 2000;

private:
    enum class Kind { None, Timed, Manual };

    void sequenceEnded();
    void schedule();
    void alarm();
    bool start(Kind kind);
    void judge();

    // Watch::Quiet
    void status(const StatusRow& row) override;
    bool error(const QString& message) override;
    void superseded() override;

    Watch& watch_;
    wakeclock::Clock& clock_;
    notifications::Notifier& notifier_;
    settings::Store& store_;
    Kind running_ = Kind::None;
    std::vector<const StatusRow*> rows_; // what the running check would show
    qint64 lastEnd_ = -1;                // when the last sequence ended; -1 before any
    qint64 due_ = -1;
    qint64 asleepAtArm_ = 0;
    bool afterWake_ = false;
    int failures_ = 0;
};

// A status that says the network could not be reached.
bool IsNetworkFailure(const StatusRow& row);

} // namespace engine
