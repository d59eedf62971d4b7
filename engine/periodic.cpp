// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/periodic.h"

#include "platform/trace.h"
#include "settings/interval.h"

#include <algorithm>
#include <utility>

namespace engine {

bool IsNetworkFailure(const StatusRow& row) { return &row == &rows::ConnectionFailed || &row == &rows::NoConnection; }

Periodic::Periodic(Watch& watch, wakeclock::Clock& clock, notifications::Notifier& notifier,
                   settings::Store& store, QObject* parent)
    : QObject(parent), watch_(watch), clock_(clock), notifier_(notifier), store_(store) {
    connect(&watch_, &Watch::sequenceEnded, this, &Periodic::sequenceEnded);
    connect(&clock_, &wakeclock::Clock::alarm, this, &Periodic::alarm);
}

Periodic::~Periodic() { clock_.disarm(); }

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

qint64 Periodic::intervalMs(int minutes) {
    if (minutes <= 0)
        return 0;
    bool ok = false;
    const qint64 shortened = qEnvironmentVariable("PAKVISTA_TEST_INTERVAL_MS").toLongLong(&ok);
    return ok && shortened > 0 ? shortened : qint64(minutes) * 60 * 1000;
}

bool Periodic::canCheckNow() const {
    return lastEnd_ >= 0 && running_ == Kind::None && watch_.sequenceIdle() && !watch_.isShutDown();
}

bool Periodic::checkNow() { return canCheckNow() && start(Kind::Manual); }

void Periodic::sequenceEnded() {
    lastEnd_ = clock_.now();
    if (running_ != Kind::None)
        judge();
    schedule();
}

void Periodic::schedule() {
    clock_.disarm();
    due_ = -1;
    afterWake_ = false;
    // Nothing to repeat before a first sequence ended (the credential prompt,
    // the delayed start, a start-up that failed).
    const qint64 interval = intervalMs(intervalMinutes());
    if (lastEnd_ < 0 || interval <= 0 || watch_.isShutDown())
        return;
    // Switched on long after the last check: the next one runs at once.
    due_ = std::max(lastEnd_ + interval, clock_.now());
    asleepAtArm_ = clock_.asleep();
    clock_.arm(due_);
}

void Periodic::alarm() {
    if (due_ < 0)
        return;
    const qint64 now = clock_.now();
    if (now < due_) {
        clock_.arm(due_);
        return;
    }
    if (!afterWake_ && clock_.asleep() > asleepAtArm_ && now - due_ > kLateMs) {
        // Fell due while the machine slept: once, a little after the wake.
        afterWake_ = true;
        due_ = now + kWakeGraceMs;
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
    clock_.disarm();
    due_ = -1;
    rows_.clear();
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
    if (running_ == Kind::Manual)
        return false;
    trace::event("error", {message});
    return true;
}

void Periodic::superseded() {
    running_ = Kind::None;
    rows_.clear();
}

void Periodic::judge() {
    const Kind kind = std::exchange(running_, Kind::None);
    const std::vector<const StatusRow*> rows = std::exchange(rows_, {});
    const StatusRow* verdict = rows.empty() ? nullptr : rows.back();
    // A check that ended with an error before it showed anything failed too.
    const bool failed = !verdict || IsNetworkFailure(*verdict);
    failures_ = failed ? failures_ + 1 : 0;
    const QString title = verdict ? QString::fromUtf8(verdict->title) : QStringLiteral("-");
    if (!verdict || (failed && failures_ < 2 && kind == Kind::Timed)) {
        trace::event("watch", {QStringLiteral("failed"), title});
        return;
    }
    if (verdict == watch_.shownRow()) {
        trace::event("watch", {QStringLiteral("same"), title});
        return;
    }
    trace::event("watch", {QStringLiteral("shown"), title});
    const auto show = [&] {
        for (const StatusRow* row : rows)
            watch_.ShowStatus(*row);
    };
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
    notifier_.notify(title, QString::fromUtf8(verdict->message));
}

} // namespace engine
