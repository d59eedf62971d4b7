// SPDX-License-Identifier: GPL-2.0-or-later
// Checking again while the window stays open.
//
// With INTERVALLE set (settings/interval.h), the whole check sequence runs
// again that long after the previous one ended, from a clean sequence state
// (Watch::StartQuietSequence): two probes, then the tracker or the console
// check, with the progress bar but without the "searching" status and its
// sound. The credential prompt and the delayed start are not repeated. Such
// a check is judged against what the user was last told, before the board
// shows any of it:
// - news (a history that moved on since the one the board's verdict came
//   from, or another verdict, "Aucun changement" aside) is shown with every
//   status the check went through, each with its sound as usual, and goes to
//   the desktop as a notification (its newest history line for a history
//   that moved); a history that moved writes CHANGEMENT as at start-up;
// - the same verdict from the same history changes nothing and plays
//   nothing; a verdict that differs only because the user acknowledged the
//   history ("Aucun changement" after "Bonne nouvelle") is put on the board
//   without a sound;
// - a failure (no network, a site that answers with an error or with pages
//   that lack their markers, any other error) leaves the board as it is; the
//   third in a row shows "Suivi interrompu" with the time of the last good
//   check, and one notification says so; the next good check puts the
//   verdict back;
// - after the console refused the login, no check logs in by itself until
//   the user submits credentials;
// - an error goes to the trace instead of the error box.
// A good check also takes the credential prompt off the board.
// "Vérifier maintenant" runs the same check at once, except while a sequence
// runs; the user being at the window, its failures show at once, its errors
// in the error box, and it sends no notification.
//
// The next check is due on a clock that counts suspended time: a check that
// fell due while the machine slept runs once, kWakeGraceMs after it woke,
// when the network is usually back. INTERVALLE is read again whenever the
// settings file changes and each time a check falls due.
#pragma once

#include "engine/watch.h"
#include "platform/notifications.h"
#include "platform/wakeclock.h"
#include "settings/settings.h"

#include <QObject>
#include <memory>
#include <vector>

class QFileSystemWatcher;

namespace engine {

class Periodic : public QObject, private Watch::Quiet {
    Q_OBJECT
public:
    // INTERVALLE is read from and written to `store`; when that is the
    // settings file, changes made to it by hand are followed.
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
    // INTERVALLE may have changed: the next check is scheduled by its value.
    void settingsChanged();

    // "Vérifier maintenant": whether a check can start now (a sequence ended
    // in this run, none runs), and starting it. checkNow() returns false when
    // it started nothing.
    bool canCheckNow() const;
    bool checkNow();

    // The length of an interval of that many minutes on the clock, in ms; 0
    // for 0.
    static qint64 intervalMs(int minutes);

    // When the next check is due on the clock; -1 when none is scheduled.
    qint64 due() const { return due_; }
    // Failed checks in a row, up to the last check.
    int failuresInARow() const { return failures_; }

    // After a sleep the check waits this long for the network to come back.
    static constexpr qint64 kWakeGraceMs = 30000;
    // An alarm that comes this late, with at least kSleptMs of suspended
    // time since it was set, fell due in a sleep. Both lie far above what a
    // busy machine makes of an alarm's timing.
    static constexpr qint64 kLateMs = 2000;
    static constexpr qint64 kSleptMs = 5000;
    // Failed checks in a row that the board and the desktop are told of.
    static constexpr int kFailuresTold = 3;

private:
    enum class Kind { None, Timed, Manual };

    void sequenceEnded();
    void schedule();
    void alarm();
    bool start(Kind kind);
    void judge();
    void failed(Kind kind, const std::vector<const StatusRow*>& rows);
    QString lastGoodCheck() const;

    // Watch::Quiet
    void status(const StatusRow& row) override;
    bool error(const QString& message) override;
    void superseded() override;

    Watch& watch_;
    wakeclock::Clock& clock_;
    notifications::Notifier& notifier_;
    settings::Store& store_;
    std::unique_ptr<QFileSystemWatcher> fileWatcher_;
    Kind running_ = Kind::None;
    std::vector<const StatusRow*> rows_; // what the running check would show
    bool errored_ = false;               // an error left the running check
    qint64 lastEnd_ = -1;                // when the last sequence ended; -1 before any
    qint64 due_ = -1;
    int interval_ = 0;                   // the minutes due_ was set by
    qint64 asleepAtArm_ = 0;
    bool afterWake_ = false;
    int failures_ = 0;
    qint64 lastGood_ = -1;               // when the last good check ended; -1 before any
    bool failingShown_ = false;          // "Suivi interrompu" is on the board
    bool failingTold_ = false;           // and went to the desktop
    const StatusRow* verdict_ = nullptr; // the last verdict the user was shown
};

// A status that says the network could not be reached.
bool IsNetworkFailure(const StatusRow& row);

} // namespace engine
