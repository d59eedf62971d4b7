// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/periodic.h"

#include "platform/trace.h"
#include "settings/interval.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <algorithm>
#include <utility>

namespace engine {

namespace {

bool shows(const std::vector<const StatusRow*>& rows, const StatusRow& row) {
    return std::find(rows.begin(), rows.end(), &row) != rows.end();
}

QString titleOf(const StatusRow* row) { return row ? QString::fromUtf8(row->title) : QStringLiteral("-"); }

} // namespace

bool IsNetworkFailure(const StatusRow& row) { return &row == &rows::ConnectionFailed || &row == &rows::NoConnection; }

Periodic::Periodic(Watch& watch, wakeclock::Clock& clock, notifications::Notifier& notifier,
                   settings::Store& store, QObject* parent)
    : QObject(parent), watch_(watch), clock_(clock), notifier_(notifier), store_(store) {
    connect(&watch_, &Watch::sequenceEnded, this, &Periodic::sequenceEnded);
    connect(&clock_, &wakeclock::Clock::alarm, this, &Periodic::alarm);
    watch_.setKeepsWatching([this] { return intervalMinutes() != settings::kIntervalOff; });
    interval_ = intervalMinutes();
    if (&store_ == &settings::File()) {
        // The file is replaced at each write (written beside, then renamed):
        // its folder tells of every new version.
        const QString file = settings::SettingsFile();
        fileWatcher_ = std::make_unique<QFileSystemWatcher>(QStringList{QFileInfo(file).absolutePath()});
        connect(fileWatcher_.get(), &QFileSystemWatcher::directoryChanged, this, &Periodic::settingsChanged);
    }
}

Periodic::~Periodic() {
    watch_.setKeepsWatching({});
    clock_.disarm();
}

int Periodic::intervalMinutes() const {
    try {
        return settings::ReadInterval(store_);
    } catch (const std::exception&) {
        return settings::kIntervalOff;
    }
}

void Periodic::setHourly(bool on) {
    settings::WriteInterval(on ? settings::kIntervalHourly : settings::kIntervalOff, store_);
    schedule();
}

void Periodic::settingsChanged() {
    if (intervalMinutes() != interval_)
        schedule();
}

qint64 Periodic::intervalMs(int minutes) { return minutes <= 0 ? 0 : qint64(minutes) * 60 * 1000; }

bool Periodic::canCheckNow() const {
    return lastEnd_ >= 0 && running_ == Kind::None && watch_.sequenceIdle() && !watch_.isShutDown();
}

bool Periodic::checkNow() { return canCheckNow() && start(Kind::Manual); }

void Periodic::sequenceEnded() {
    lastEnd_ = clock_.now();
    if (running_ != Kind::None) {
        judge();
    } else if (const StatusRow* shown = watch_.shownRow()) {
        // The user's own sequence (start-up, credentials): the board shows
        // what it found, as found.
        verdict_ = shown;
        failingShown_ = false;
        if (IsNetworkFailure(*shown)) {
            ++failures_;
        } else {
            failures_ = 0;
            lastGood_ = lastEnd_;
            failingTold_ = false;
        }
    }
    schedule();
}

void Periodic::schedule() {
    clock_.disarm();
    due_ = -1;
    afterWake_ = false;
    interval_ = intervalMinutes();
    // Nothing to repeat before a first sequence ended (the credential prompt,
    // the delayed start, a start-up that failed).
    const qint64 interval = intervalMs(interval_);
    if (lastEnd_ < 0 || interval <= 0 || watch_.isShutDown()) {
        if (lastEnd_ >= 0)
            trace::event("schedule", {QStringLiteral("off")});
        return;
    }
    // Switched on long after the last check: the next one runs at once.
    due_ = std::max(lastEnd_ + interval, clock_.now());
    asleepAtArm_ = clock_.asleep();
    trace::event("schedule", {QString::number(due_ - clock_.now())});
    clock_.arm(due_);
}

void Periodic::alarm() {
    if (due_ < 0)
        return;
    // INTERVALLE as the file holds it now (edited by hand since).
    if (intervalMinutes() != interval_) {
        schedule();
        return;
    }
    const qint64 now = clock_.now();
    if (now < due_) {
        clock_.arm(due_);
        return;
    }
    if (!afterWake_ && clock_.asleep() - asleepAtArm_ >= kSleptMs && now - due_ > kLateMs) {
        // Fell due while the machine slept: once, a little after the wake.
        afterWake_ = true;
        due_ = now + kWakeGraceMs;
        trace::event("schedule", {QString::number(kWakeGraceMs), QStringLiteral("after a sleep")});
        clock_.arm(due_);
        return;
    }
    due_ = -1;
    afterWake_ = false;
    // A sequence that runs now (the user's) schedules the next one as it ends.
    start(Kind::Timed);
}

bool Periodic::start(Kind kind) {
    if (running_ != Kind::None || !watch_.sequenceIdle() || watch_.isShutDown())
        return false;
    if (kind == Kind::Timed && watch_.loginRefused()) {
        std::string number;
        try {
            number = settings::ReadSetting(settings::key::Kiala);
        } catch (const std::exception&) {
        }
        if (number.empty()) {
            // The console check would log in with the password it refused.
            trace::event("watch", {QStringLiteral("skipped"), titleOf(&rows::LoginRefused)});
            lastEnd_ = clock_.now();
            schedule();
            return false;
        }
    }
    clock_.disarm();
    due_ = -1;
    rows_.clear();
    errored_ = false;
    running_ = kind;
    watch_.StartQuietSequence(*this);
    return true;
}

void Periodic::status(const StatusRow& row) {
    // The second probe that finds no network says it again: once is enough.
    if (rows_.empty() || rows_.back() != &row)
        rows_.push_back(&row);
}

bool Periodic::error(const QString& message) {
    errored_ = true;
    if (running_ == Kind::Manual)
        return false;
    trace::event("error", {message});
    return true;
}

void Periodic::superseded() {
    running_ = Kind::None;
    rows_.clear();
    errored_ = false;
}

void Periodic::judge() {
    const Kind kind = std::exchange(running_, Kind::None);
    const std::vector<const StatusRow*> rows = std::exchange(rows_, {});
    const bool errored = std::exchange(errored_, false);
    const StatusRow* verdict = rows.empty() ? nullptr : rows.back();
    if (errored || !verdict || IsNetworkFailure(*verdict)) {
        failed(kind, rows);
        return;
    }
    failures_ = 0;
    lastGood_ = clock_.now();
    failingShown_ = false;
    failingTold_ = false;

    const std::string before = watch_.shownSnapshot();
    const std::string& found = watch_.values().currentSnapshot;
    const bool tracked = shows(rows, rows::Unchanged) || shows(rows, rows::Changed);
    const bool moved = tracked && !EqualIgnoringAsciiCase(found, before);
    const bool news = moved || (verdict != verdict_ && verdict != &rows::Unchanged);
    const auto onBoard = [&](const std::function<void()>& show) {
        if (kind == Kind::Manual) {
            watch_.Guarded(show);
            return;
        }
        try {
            show();
        } catch (const std::exception& e) {
            // A status sound that fails: the board shows the status already.
            trace::event("error", {QString::fromUtf8(e.what())});
        }
    };
    if (!news && verdict == watch_.shownRow()) {
        trace::event("watch", {QStringLiteral("same"), titleOf(verdict)});
        return;
    }
    verdict_ = verdict;
    if (!news) {
        // What the board showed before a failure, or what the user's
        // acknowledgement made of it: back on the board, without a sound.
        trace::event("watch", {QStringLiteral("same"), titleOf(verdict)});
        onBoard([&] {
            if (verdict != &rows::LoginRefused)
                watch_.HideCredentialPrompt();
            watch_.ShowStatus(*verdict, {}, false);
        });
        return;
    }
    trace::event("watch", {QStringLiteral("shown"), titleOf(verdict)});
    onBoard([&] {
        if (verdict != &rows::LoginRefused)
            watch_.HideCredentialPrompt();
        for (const StatusRow* row : rows)
            watch_.ShowStatus(*row);
    });
    if (kind == Kind::Timed && verdict != &rows::Unchanged)
        notifier_.notify(NoticeSummary(*verdict), NoticeBody(*verdict, moved ? NewestHistoryLine(before, found) : QString()));
}

void Periodic::failed(Kind kind, const std::vector<const StatusRow*>& rows) {
    ++failures_;
    trace::event("watch", {QStringLiteral("failed"), titleOf(rows.empty() ? nullptr : rows.back())});
    if (kind == Kind::Manual) {
        // The user asked: what it found shows at once (its error went to the
        // error box already).
        watch_.Guarded([&] {
            for (const StatusRow* row : rows)
                watch_.ShowStatus(*row);
        });
        return;
    }
    if (failures_ < kFailuresTold || failingShown_)
        return;
    failingShown_ = true;
    const QString when = lastGoodCheck();
    try {
        watch_.ShowStatus(rows::ChecksFailing, when);
    } catch (const std::exception& e) {
        trace::event("error", {QString::fromUtf8(e.what())});
    }
    if (!failingTold_) {
        failingTold_ = true;
        notifier_.notify(NoticeSummary(rows::ChecksFailing), NoticeBody(rows::ChecksFailing, when));
    }
}

QString Periodic::lastGoodCheck() const {
    if (lastGood_ < 0)
        return QStringLiteral("Aucune vérification n'a réussi depuis le démarrage de PakVista.");
    // The clock counts from an arbitrary origin: the wall-clock time is now
    // less the time gone by since.
    const QDateTime at = QDateTime::currentDateTime().addMSecs(lastGood_ - clock_.now());
    const QDate today = QDate::currentDate();
    const QString day = at.date() == today                ? QStringLiteral("aujourd'hui")
                        : at.date() == today.addDays(-1) ? QStringLiteral("hier")
                                                          : QStringLiteral("le ") + at.toString(QStringLiteral("dd/MM"));
    return QStringLiteral("Dernière vérification réussie : %1 à %2.").arg(day, at.toString(QStringLiteral("HH:mm")));
}

} // namespace engine
