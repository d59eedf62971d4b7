// SPDX-License-Identifier: GPL-2.0-or-later
// The check sequence: the timer chain, the connectivity probes, the
// credential prompt and the delayed start.
#include "engine/UnitFred.h"
#include "engine/watch.h"
#include "platform/ansi.h"
#include "platform/trace.h"
#include "settings/Unit2.h"
#include "settings/endpoints.h"
#include "settings/settings.h"

#include <QDeadlineTimer>
#include <algorithm>

namespace engine {

// Runs a check sequence as a chain of repeating timers. Starting one starts Timer1, whose two
// ticks launch a probe thread each; the first tick also arms Timer2, whose tick runs the tracker
// or the console check unless a probe has reported failure. With these intervals the probes leave
// 1 s and 2 s after the start and the check follows at 3 s. Sequence numbers tell late probe
// reports from current ones, and a Quiet receiver, while set, gets the statuses and is offered the
// errors first. Timer2Timer() signals the end once sequenceIdle() holds.
Watch::Watch(Board& board, http::Client& client, dialogs::Dialogs& dialogs, shell::Shell& shell, QObject* parent)
    : QObject(parent), board_(board), http_(client), dialogs_(dialogs), shell_(shell) {
    const std::pair<QTimer*, int> timers[] = {{&Timer1, 1000}, {&Timer2, 2000}, {&Timer3, 125},
                                              {&Timer4, 5000}, {&Timer5, 7000}};
    for (auto [timer, interval] : timers)
        timer->setInterval(interval);
    connect(&Timer1, &QTimer::timeout, this, &Watch::Timer1Timer);
    connect(&Timer2, &QTimer::timeout, this, &Watch::Timer2Timer);
    connect(&Timer3, &QTimer::timeout, this, &Watch::Timer3Timer);
    connect(&Timer4, &QTimer::timeout, this, &Watch::Timer4Timer);
    connect(&Timer5, &QTimer::timeout, this, &Watch::Timer5Timer);
}

Watch::~Watch() { shutDown(); }

// Returns how many probes were still running at the deadline. The flag goes up first: from then on
// probeFailed() and the end of Timer2Timer() do nothing. A second call, such as the destructor's,
// finds probes_ empty and returns 0.
std::size_t Watch::shutDown(int joinMs) {
    shutDown_ = true;
    for (QTimer* t : {&Timer1, &Timer2, &Timer3, &Timer4, &Timer5})
        t->stop();
    http_.shutDown();
    for (TFred* probe : probes_)
        probe->cancel();
    // One deadline for all probes, each already cancelled: with joinMs at 2000, two stuck probes
    // hold the exit for 2 s, not 4.
    const QDeadlineTimer deadline(joinMs);
    std::size_t running = 0;
    for (TFred* probe : probes_) {
        probe->wait(deadline);
        if (probe->isFinished()) {
            delete probe;
        } else {
            // Stuck in the system (a name lookup cannot be interrupted): it
            // ends with the process rather than blocking the exit, or frees
            // itself should it end first.
            probe->disconnect(this);
            connect(probe, &QThread::finished, probe, &QObject::deleteLater);
            ++running;
        }
    }
    probes_.clear();
    return running;
}

// False only for a delayed start. Missing credentials come before "-start", which counts only as
// the first argument.
bool Watch::Start(const QStringList& arguments) {
    const std::string login = settings::ReadLogin();
    std::string password;
    settings::UnscramblePassword(login, settings::ReadSetting(settings::key::Pass), password, dialogs_);
    board_.setCredentials(ansi::toUnicode(login), ansi::toUnicode(password));
    if (login.empty() || password.empty()) {
        AskCredentials();
        return true;
    }
    if (!arguments.isEmpty() && arguments.front() == QLatin1String("-start")) {
        StartDelayed();
        return false;
    }
    StartCheckSequence();
    return true;
}

void Watch::StartCheckSequence() {
    beginSequence();
    Timer1.start();
    board_.setProgressVisible(true);
    Timer3.start();
    PlayStatusSound(SoundPath(StatusKey::WAIT));
}

void Watch::AskCredentials() { ShowStatus(rows::NoCredentials); }

void Watch::StartDelayed() {
    Timer5.start();
}

void Watch::SubmitCredentials() {
    Guarded([this] {
        // A failure left from an earlier sequence would make Timer2Timer() skip the check.
        values_.connectivity.clear();
        const QString login = board_.login(), password = board_.password();
        if (login.isEmpty() || password.isEmpty()) {
            dialogs_.beep(dialogs::Beep::Plain);
            dialogs_.information(QStringLiteral("\r\nIdentifiant (Login) et mot de passe (Pass) requis !"));
            return;
        }
        for (const QString& field : {login, password}) {
            const qsizetype bad = ansi::firstUnencodable(field);
            if (bad >= 0) {
                dialogs_.beep(dialogs::Beep::Plain);
                dialogs_.information(QStringLiteral("Le caractère « %1 » ne peut pas être utilisé dans "
                                                    "l'identifiant ou le mot de passe.")
                                         .arg(field.mid(bad, field.at(bad).isHighSurrogate() ? 2 : 1)));
                return;
            }
        }
        const std::string loginBytes = ansi::encode(login);
        std::string stored;
        settings::ScramblePassword(loginBytes, ansi::encode(password), stored, dialogs_);
        settings::WriteLogin(loginBytes);
        settings::WriteSetting(settings::key::Pass, stored);
        loginRefused_ = false;
        // A check that waits on the network now works for credentials the
        // user has just replaced: it ends, and this sequence checks with the
        // new ones.
        if (checkRunning_)
            http_.cancelRequests();
        // Must come before ShowStatus(): while quiet_ is set, the status would go to the quiet
        // check instead of the board.
        beginSequence();
        ShowStatus(rows::Searching);
        board_.repaintNow();
        Timer1.start();
        board_.setProgressPosition(0);
        board_.setProgressVisible(true);
        Timer3.start();
        PlayStatusSound(SoundPath(StatusKey::WAIT));
    });
}

void Watch::beginSequence() {
    ++sequence_;
    // Two probes, then one check, in every sequence.
    probeTicks_ = 0;
    if (quiet_) {
        // quiet_ is cleared before the call, so whatever superseded() does already finds the
        // sequence an ordinary one.
        Quiet* quiet = quiet_;
        quiet_ = nullptr;
        quiet->superseded();
    }
}

// Keeps a pointer to `quiet` without owning it: the object must live until the sequence ends or is
// superseded.
void Watch::StartQuietSequence(Quiet& quiet) {
    ++sequence_;
    quietSequence_ = sequence_;
    quiet_ = &quiet;
    probeTicks_ = 0;
    values_.connectivity = kConnectivityUnknown;
    board_.setProgressPosition(0);
    board_.setProgressVisible(true);
    Timer1.start();
    Timer3.start();
}

// Timer3 is left out because it only moves the progress bar. Timer4 and Timer5 count, so a delayed
// start still waiting is not idle.
bool Watch::sequenceIdle() const {
    return !Timer1.isActive() && !Timer2.isActive() && !Timer4.isActive() && !Timer5.isActive() && !checkRunning_;
}

void Watch::Timer1Timer() {
    SequenceGuarded([this] {
        startProbe();
        // Relies on the count being zeroed for every sequence: left at 2 it would go to 3, miss
        // the test, and Timer1 would go on launching probes.
        if (++probeTicks_ == 2)
            Timer1.stop();
        if (!Timer2.isActive())
            Timer2.start();
    });
}

void Watch::Timer2Timer() {
    SequenceGuarded([this] {
        Timer2.stop();
        if (checkRunning_ || values_.connectivity == kConnectivityFailed) {
            trace::event("check", {QStringLiteral("skipped"),
                                   checkRunning_ ? QStringLiteral("running") : QStringLiteral("offline")});
            return;
        }
        const std::string number = settings::ReadSetting(settings::key::Kiala);
        values_.parcelNumber = number;
        checkRunning_ = true;
        // Resets the mark when an exception leaves the check too, and before sequenceIdle() is
        // asked below; otherwise no sequence would end again.
        struct Clear {
            bool& mark;
            ~Clear() { mark = false; }
        } clear{checkRunning_};
        if (!number.empty())
            VerifKiala();
        else
            VerifFree();
        // Not reached when closing cancelled the check or an error ended it.
        trace::event("check", {QStringLiteral("end")});
    });
    // A tick inside a check's wait finds the check still running; the tick
    // that ran it ends the sequence once no timer goes on with it.
    if (!shutDown_ && sequenceIdle()) {
        // Cleared before the signal, so a quiet sequence started by a receiver of the signal keeps
        // its own pointer.
        quiet_ = nullptr;
        Q_EMIT sequenceEnded();
    }
}

// From 0, twenty ticks of 125 ms bring the bar to 100 after 2.5 s and the next one hides it,
// whatever the check is doing.
void Watch::Timer3Timer() {
    SequenceGuarded([this] {
        const int position = board_.progressPosition();
        if (position < 100) {
            board_.setProgressPosition(position + 5);
        } else {
            board_.setProgressVisible(false);
            Timer3.stop();
        }
    });
}

void Watch::Timer4Timer() {
    Guarded([this] {
        beginSequence();
        Timer1.start();
        // Timer5 repeats every 7 s and would put the waiting status back over the running
        // sequence.
        Timer5.stop();
        ShowStatus(rows::SearchingAfterDelay);
        board_.setProgressVisible(true);
        Timer3.start();
        // Also stops Timer4, which would otherwise start a new sequence every 5 s.
        PlayStatusSound(SoundPath(StatusKey::WAIT));
    });
}

void Watch::Timer5Timer() {
    Guarded([this] {
        ShowStatus(rows::WaitingForSystem);
        board_.showWindow();
        Timer4.start();
    });
}

void Watch::startProbe() {
    const std::string address = settings::ReadEndpoints().probe;
    http::Limits limits = settings::ReadNetworkLimits();
    auto* probe = new TFred(address, limits, this, [this, sequence = sequence_] { probeFailed(sequence); });
    connect(probe, &QThread::finished, this, [this, probe] {
        // shutDown() empties the list and disposes of the probes itself; a finished signal
        // delivered after that must find nothing here, or the probe would be deleted twice.
        const auto it = std::find(probes_.begin(), probes_.end(), probe);
        if (it != probes_.end()) {
            probes_.erase(it);
            probe->deleteLater();
        }
    });
    probes_.push_back(probe);
    probe->start();
}

// `sequence` is the number current when the probe started. If quiet sequence 4 has ended, its late
// report is dropped; an ordinary sequence 4 may still report until a fifth begins.
void Watch::probeFailed(int sequence) {
    if (shutDown_)
        return; // reported just before the program began to close
    // The latest sequence has the last word: the reports of the sequences
    // before it are dropped, and a quiet sequence's own once it ended.
    if (sequence < sequence_ || (quietSequence_ > 0 && sequence == quietSequence_ && !quiet_))
        return;
    SequenceGuarded([this] {
        NoConnexion();
        values_.connectivity = kConnectivityFailed;
    });
}

} // namespace engine
