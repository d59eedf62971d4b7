// SPDX-License-Identifier: GPL-2.0-or-later
// Checking again while the window stays open: when a check falls due (on a
// clock the tests drive, suspended time included), what a check that finds
// the same verdict, a new one or a network failure leaves on the board, in
// the sounds and on the desktop, and "Vérifier maintenant". The checks
// themselves are real: the simulator over 127.0.0.1, with the window's timers
// shortened.
#include "tests.h"

#include "engine/periodic.h"
#include "fixture.h"
#include "platform/trace.h"
#include "settings/Unit2.h"
#include "settings/interval.h"
#include "tests/notifyservice.h"

#include <unistd.h>

#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <optional>

using engine::Control;

namespace {

// A clock that moves only when told to; sleep() moves it as a suspended
// machine would (the alarm goes off at the wake).
class ManualClock : public wakeclock::Clock {
public:
    qint64 t = 50'000'000;
    qint64 slept = 0;
    std::optional<qint64> alarmAt;

    qint64 now() const override { return t; }
    qint64 asleep() const override { return slept; }
    void arm(qint64 at) override {
        alarmAt = at;
        // Like the system's: a time already past goes off once control is back
        // in the event loop.
        if (at <= t)
            QMetaObject::invokeMethod(this, [this] { fireIfDue(); }, Qt::QueuedConnection);
    }
    void disarm() override { alarmAt.reset(); }

    void advance(qint64 ms) {
        t += ms;
        fireIfDue();
    }
    void sleep(qint64 ms) {
        slept += ms;
        advance(ms);
    }

private:
    void fireIfDue() {
        if (alarmAt && *alarmAt <= t) {
            alarmAt.reset();
            Q_EMIT alarm();
        }
    }
};

constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kHour = 60 * kMinute;

struct PeriodicFixture : WatchFixture {
    ManualClock clock;
    notifications::RecordingNotifier notifier;
    engine::Periodic periodic{watch, clock, notifier};
    QSignalSpy ended{&watch, &engine::Watch::sequenceEnded};

    PeriodicFixture() {
        settings::WriteSetting(settings::key::Kiala, kNumber);
        // A whole sequence in about half a second; time enough for a probe
        // that finds no network to report before the check.
        watch.Timer1.setInterval(50);
        watch.Timer2.setInterval(500);
        watch.Timer3.setInterval(10);
    }

    // The reference the user acknowledged: the history the site shows now.
    void acknowledgeTheSiteAsItIs() const {
        writeBytes("kiala.htm", "<html><body>" + site.history() + "</body></html>");
    }
    // The sequence of the start-up, to its end.
    bool firstSequence() {
        watch.StartCheckSequence();
        return waitForEnd(1);
    }
    bool waitForEnd(qsizetype count) {
        return QTest::qWaitFor([&] { return ended.size() >= count; }, 20000) && ended.size() == count;
    }
    // Lets the clock run to the next check and waits for that check's end.
    bool nextCheck() {
        if (periodic.due() < 0)
            return false;
        const qsizetype before = ended.size();
        clock.advance(periodic.due() - clock.now());
        return watch.checkRunning() || !watch.sequenceIdle() ? waitForEnd(before + 1) : false;
    }
    void forget() {
        board.calls.clear();
        player.played.clear();
        notifier.shown.clear();
    }
    QStringList notified() const {
        QStringList out;
        for (const auto& n : notifier.shown)
            out << n.summary;
        return out;
    }
};

const QString kChanged = QStringLiteral("Bonne nouvelle :");
const QString kUnchanged = QStringLiteral("Aucun changement :");
const QString kRelay = QStringLiteral("Colis signalé !");
const QString kCollected = QStringLiteral("Tiens, encore là ?");
const QString kNoNetwork = QStringLiteral("Connexion impossible !");

// A trace file of its own for the test that reads it.
class TraceFile {
public:
    TraceFile() {
        file_.open();
        qputenv("PAKVISTA_TRACE", QFile::encodeName(file_.fileName()));
        trace::reopen();
    }
    ~TraceFile() {
        qunsetenv("PAKVISTA_TRACE");
        trace::reopen();
    }
    QStringList lines(const char* kind) {
        QStringList out;
        QFile f(file_.fileName());
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& line : f.readAll().split('\n')) {
                const QList<QByteArray> fields = line.split('\t');
                if (fields.size() > 2 && fields[1] == kind)
                    out << QString::fromUtf8(fields.mid(2).join('\t'));
            }
        return out;
    }

private:
    QTemporaryFile file_;
};

} // namespace

void TestPeriodic::whenTheNextCheckIsDue_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<qint64>("interval"); // -1: no check scheduled
    QTest::newRow("missing: once per start") << QByteArray() << qint64(-1);
    QTest::newRow("0: once per start") << QByteArray("0") << qint64(-1);
    QTest::newRow("hourly") << QByteArray("60") << kHour;
    QTest::newRow("shortest honoured") << QByteArray("5") << 5 * kMinute;
    QTest::newRow("a day") << QByteArray("1440") << 24 * kHour;
    QTest::newRow("too short: off") << QByteArray("4") << qint64(-1);
    QTest::newRow("longer than a day: off") << QByteArray("1441") << qint64(-1);
    QTest::newRow("not a number: off") << QByteArray("toutes les heures") << qint64(-1);
}

void TestPeriodic::whenTheNextCheckIsDue() {
    QFETCH(QByteArray, stored);
    QFETCH(qint64, interval);
    PeriodicFixture f;
    if (!stored.isNull())
        settings::WriteSetting(settings::key::Intervalle, stored.toStdString());
    QCOMPARE(f.periodic.due(), qint64(-1)); // nothing before a first check
    QVERIFY(f.firstSequence());
    const qint64 end = f.clock.now();
    QCOMPARE(f.periodic.due(), interval < 0 ? -1 : end + interval);
    if (interval < 0) {
        // Days go by: the check of the start stays the only one.
        f.clock.advance(72 * kHour);
        QTest::qWait(200);
        QCOMPARE(f.requestsTo("/tnt/order").size(), size_t(1));
        QVERIFY(f.watch.sequenceIdle());
        return;
    }
    f.clock.advance(interval - 1);
    QTest::qWait(100);
    QVERIFY(f.watch.sequenceIdle());
    f.clock.advance(1);
    QVERIFY(!f.watch.sequenceIdle());
    QVERIFY(f.waitForEnd(2));
    QCOMPARE(f.requestsTo("/tnt/order").size(), size_t(2));
    QCOMPARE(f.requestsTo("/sonde").size(), size_t(4)); // two probes per sequence
    // Counted again from the end of that check.
    QCOMPARE(f.periodic.due(), f.clock.now() + interval);
}

void TestPeriodic::verdicts_data() {
    QTest::addColumn<sim::Parcel>("before");
    QTest::addColumn<int>("stepsBefore");
    QTest::addColumn<bool>("acknowledged"); // the history before is the reference
    QTest::addColumn<sim::Parcel>("after");
    QTest::addColumn<int>("stepsAfter");
    QTest::addColumn<QStringList>("shown"); // titles the second check shows
    QTest::addColumn<QStringList>("sounds");
    QTest::addColumn<QString>("summary");   // of the notification, "" for none
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("verdict");   // what the board ends on
    QTest::addColumn<QByteArray>("changement");
    using P = sim::Parcel;
    const QStringList changedSounds{QStringLiteral("CHANGE.wav")};
    const QStringList relaySounds{QStringLiteral("CHANGE.wav"), QStringLiteral("OKCOLIS.wav")};
    // The history's lines are dated from 12/12/2026 08:14, 16 h 41 apart.
    QTest::newRow("unchanged, nothing moved: silent")
        << P::InTransit << 1 << true << P::InTransit << 1 << QStringList() << QStringList() << QString() << QString()
        << kUnchanged << QByteArray("non");
    QTest::newRow("changed, one more history line: told")
        << P::InTransit << 1 << false << P::InTransit << 2 << QStringList{kChanged} << changedSounds
        << QStringLiteral("Bonne nouvelle")
        << QStringLiteral("Nouvelle étape du colis : 13/12/2026 00:55 Colis en cours d'acheminement.") << kChanged
        << QByteArray("oui");
    QTest::newRow("unchanged becomes changed")
        << P::InTransit << 1 << true << P::InTransit << 2 << QStringList{kChanged} << changedSounds
        << QStringLiteral("Bonne nouvelle")
        << QStringLiteral("Nouvelle étape du colis : 13/12/2026 00:55 Colis en cours d'acheminement.") << kChanged
        << QByteArray("oui");
    QTest::newRow("changed reaches the relay point")
        << P::InTransit << 1 << false << P::AtRelay << 2 << QStringList{kChanged, kRelay} << relaySounds
        << kRelay
        << QStringLiteral("Votre colis est arrivé au point relais : 13/12/2026 17:36 Colis livré au Point Relais Kiala.")
        << kRelay << QByteArray("oui");
    QTest::newRow("relay point, one more history line: told again")
        << P::AtRelay << 2 << false << P::AtRelay << 3 << QStringList{kChanged, kRelay} << relaySounds << kRelay
        << QStringLiteral("Votre colis est arrivé au point relais : 14/12/2026 10:17 Colis livré au Point Relais Kiala.")
        << kRelay << QByteArray("oui");
    QTest::newRow("relay point, then collected")
        << P::AtRelay << 2 << false << P::Collected << 2 << QStringList{kChanged, kRelay, kCollected}
        << QStringList{QStringLiteral("CHANGE.wav"), QStringLiteral("OKCOLIS.wav"), QStringLiteral("UNDON.wav")}
        << kCollected << QStringLiteral("Le site de Kiala indique que votre colis a été retiré.") << kCollected
        << QByteArray("oui");
    QTest::newRow("collected stays collected: silent")
        << P::Collected << 2 << false << P::Collected << 2 << QStringList() << QStringList() << QString() << QString()
        << kCollected << QByteArray("non");
}

void TestPeriodic::verdicts() {
    QFETCH(sim::Parcel, before);
    QFETCH(int, stepsBefore);
    QFETCH(bool, acknowledged);
    QFETCH(sim::Parcel, after);
    QFETCH(int, stepsAfter);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, sounds);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    QFETCH(QString, verdict);
    QFETCH(QByteArray, changement);
    PeriodicFixture f;
    TraceFile trace;
    settings::WriteSetting(settings::key::Intervalle, "60");
    f.site.setParcel(before, stepsBefore);
    if (acknowledged)
        f.acknowledgeTheSiteAsItIs();
    QVERIFY(f.firstSequence());
    QVERIFY(f.player.played.contains(QStringLiteral("WAIT.wav")));
    const QString first = f.board.title;
    f.forget();
    settings::WriteSetting(settings::key::Changement, "non");

    f.site.setParcel(after, stepsAfter);
    QVERIFY(f.nextCheck());
    // The check showed its progress, and no "searching" status, no WAIT sound.
    QVERIFY(f.board.calls.contains(QStringLiteral("progress shown")));
    QVERIFY(!f.board.progressVisible);
    QCOMPARE(f.board.titles(), shown);
    QCOMPARE(f.player.played, sounds);
    QCOMPARE(f.notified(), summary.isEmpty() ? QStringList() : QStringList{summary});
    if (!summary.isEmpty()) {
        QCOMPARE(f.notifier.shown.front().body, body);
        QCOMPARE(trace.lines("notify"), QStringList{summary});
    }
    QCOMPARE(f.board.title, verdict);
    QCOMPARE(QByteArray::fromStdString(settings::ReadSetting(settings::key::Changement)), changement);
    QCOMPARE(trace.lines("watch"), QStringList{(shown.isEmpty() ? QStringLiteral("same\t") : QStringLiteral("shown\t")) + verdict});
    if (shown.isEmpty())
        QCOMPARE(first, verdict);
    QVERIFY(f.dialogs.boxes.empty());
    // The view button saves what the last check found, whatever the board shows.
    QCOMPARE(f.watch.values().currentSnapshot, ("<html><body>" + f.site.history() + "</body></html>").toStdString());
}

void TestPeriodic::newestHistoryLine_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("newest");
    QTest::newRow("a line added at the end")
        << QByteArray("<p>12/12 Pris en charge</p>\r\n") << QByteArray("<p>12/12 Pris en charge</p>\r\n<p>13/12 En route</p>")
        << QStringLiteral("13/12 En route");
    QTest::newRow("two added at the end: the last")
        << QByteArray("<p>a</p>") << QByteArray("<p>a</p><p>b</p><p>c</p>") << QStringLiteral("c");
    QTest::newRow("newest first: the first of the new ones")
        << QByteArray("<tr><td>12/12</td><td>a</td></tr>")
        << QByteArray("<tr><td>14/12</td><td>c</td></tr><tr><td>13/12</td><td>b</td></tr><tr><td>12/12</td><td>a</td></tr>")
        << QStringLiteral("14/12c");
    QTest::newRow("line breaks and entities")
        << QByteArray() << QByteArray("13/12 Arriv\xE9 &agrave; Lyon<br>14/12 Colis &quot;tri&eacute;&quot; &amp; parti")
        << QStringLiteral("14/12 Colis \"trié\" & parti");
    QTest::newRow("nothing new") << QByteArray("<p>a</p><p>b</p>") << QByteArray("<p>A</p>") << QString();
    QTest::newRow("tags alone make no line") << QByteArray() << QByteArray("<p><span></span></p>\r\n") << QString();
}

void TestPeriodic::newestHistoryLine() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QString, newest);
    QCOMPARE(engine::NewestHistoryLine(before.toStdString(), after.toStdString()), newest);
}

void TestPeriodic::failuresThatLast_data() {
    QTest::addColumn<QString>("failure");
    QTest::newRow("the probe finds no network") << QStringLiteral("probe");
    QTest::newRow("the tracking site refuses the connection") << QStringLiteral("tracker");
    QTest::newRow("the order search answers HTTP 500") << QStringLiteral("search 500");
    QTest::newRow("the details page answers HTTP 500") << QStringLiteral("details 500");
    QTest::newRow("an order search page without its markers") << QStringLiteral("search blank");
    QTest::newRow("a details page without its markers") << QStringLiteral("details blank");
}

void TestPeriodic::failuresThatLast() {
    QFETCH(QString, failure);
    PeriodicFixture f;
    settings::WriteSetting(settings::key::Intervalle, "60");
    f.acknowledgeTheSiteAsItIs();
    QVERIFY(f.firstSequence());
    QCOMPARE(f.board.title, kUnchanged);
    const QString ini = settings::SettingsFile();
    const std::string site = f.site.baseUrl().toStdString();
    const auto failing = [&](bool on) {
        profile::writeString(ini, "ADRESSES", "SONDE", on && failure == QLatin1String("probe") ? refusedAddress() + "/" : site + "/sonde");
        profile::writeString(ini, "ADRESSES", "SUIVI", on && failure == QLatin1String("tracker") ? refusedAddress() : site);
        const sim::Route route = failure.startsWith(QLatin1String("search")) ? sim::Route::OrderSearch : sim::Route::Details;
        const sim::Fault fault = failure.endsWith(QLatin1String("500")) ? sim::Fault::ServerError : sim::Fault::Blank;
        f.site.setFault(sim::Route::OrderSearch, sim::Fault::None);
        f.site.setFault(sim::Route::Details, sim::Fault::None);
        if (on && failure.contains(QLatin1Char(' ')))
            f.site.setFault(route, fault);
    };
    const QString kFailing = QStringLiteral("Suivi interrompu :");
    struct Step {
        bool fails;
        QStringList shown;
        QStringList sounds;
        QStringList notified;
        int inARow;
    };
    // Nothing shows until the third failure in a row; that one is shown and
    // told once; the first good check puts the verdict back, without a sound.
    const Step steps[] = {
        {true, {}, {}, {}, 1},
        {false, {}, {}, {}, 0},
        {true, {}, {}, {}, 1},
        {true, {}, {}, {}, 2},
        {true, {kFailing}, {QStringLiteral("NOWEB.wav")}, {QStringLiteral("Suivi interrompu")}, 3},
        {true, {}, {}, {}, 4},
        {false, {kUnchanged}, {}, {}, 0},
    };
    int n = 0;
    for (const Step& step : steps) {
        const QByteArray what = "check " + QByteArray::number(++n);
        failing(step.fails);
        f.forget();
        QVERIFY2(f.nextCheck(), what.constData());
        QVERIFY2(f.board.titles() == step.shown, what + ": " + f.board.titles().join(QLatin1Char('|')).toUtf8());
        QVERIFY2(f.player.played == step.sounds, what.constData());
        QVERIFY2(f.notified() == step.notified, what.constData());
        QVERIFY2(f.periodic.failuresInARow() == step.inARow, what.constData());
        QVERIFY2(f.dialogs.boxes.empty(), what.constData());
        if (!step.notified.isEmpty()) {
            // When the last good check was: the second one, three checks ago.
            QVERIFY2(f.board.message.contains(QStringLiteral("Dernière vérification réussie : ")), qPrintable(f.board.message));
            QVERIFY(f.notifier.shown.front().body.startsWith(
                QStringLiteral("Les trois dernières vérifications ont échoué. Dernière vérification réussie : ")));
        }
    }
    QCOMPARE(f.board.title, kUnchanged);
    // A probe that failed kept its check from running; one whose sequence
    // ended has no say on the next.
    QCOMPARE(f.watch.values().connectivity, QStringLiteral("si connexion ok cet edit change dpuis le thread"));
}

void TestPeriodic::errorsGoToTheTrace() {
    PeriodicFixture f;
    TraceFile trace;
    settings::WriteSetting(settings::key::Intervalle, "60");
    f.acknowledgeTheSiteAsItIs();
    QVERIFY(f.firstSequence());
    f.site.setFault(sim::Route::Details, sim::Fault::ServerError);
    f.forget();
    QVERIFY(f.nextCheck());
    QVERIFY(f.dialogs.boxes.empty());
    QCOMPARE(trace.lines("error").size(), 1);
    QVERIFY(trace.lines("error").front().contains(QLatin1String("500")));
    QVERIFY(f.board.titles().isEmpty() && f.notifier.shown.empty());
    QCOMPARE(f.board.title, kUnchanged);
    // Asked for by the user, the same error is shown in the box.
    QVERIFY(f.periodic.checkNow());
    QVERIFY(f.waitForEnd(3));
    QCOMPARE(f.errors().size(), 1);
}

void TestPeriodic::afterASleep() {
    PeriodicFixture f;
    settings::WriteSetting(settings::key::Intervalle, "60");
    QVERIFY(f.firstSequence());
    const qint64 due = f.periodic.due();
    // Ten minutes awake, then a night asleep: the check fell due in the
    // night. At the wake it waits a little for the network, then runs once.
    f.clock.advance(10 * kMinute);
    f.clock.sleep(9 * kHour);
    QVERIFY(f.watch.sequenceIdle());
    QCOMPARE(f.periodic.due(), f.clock.now() + engine::Periodic::kWakeGraceMs);
    QVERIFY(due < f.clock.now());
    f.clock.advance(engine::Periodic::kWakeGraceMs);
    QVERIFY(!f.watch.sequenceIdle());
    QVERIFY(f.waitForEnd(2));
    QCOMPARE(f.periodic.due(), f.clock.now() + kHour);
    QTest::qWait(100);
    QCOMPARE(f.requestsTo("/tnt/order").size(), size_t(2));

    // A short sleep that ends before the check is due changes nothing.
    f.clock.sleep(5 * kMinute);
    QVERIFY(f.watch.sequenceIdle());
    QCOMPARE(f.periodic.due(), f.clock.now() + 55 * kMinute);
    QVERIFY(f.nextCheck());
    QCOMPARE(f.requestsTo("/tnt/order").size(), size_t(3));
}

void TestPeriodic::checkNow() {
    PeriodicFixture f;
    // Before a first sequence (the credential prompt of the start): nothing.
    QVERIFY(!f.periodic.canCheckNow());
    QVERIFY(!f.periodic.checkNow());
    f.watch.StartCheckSequence();
    QVERIFY(!f.periodic.canCheckNow()); // while one runs
    QVERIFY(f.waitForEnd(1));
    QCOMPARE(f.periodic.due(), qint64(-1)); // INTERVALLE is off
    QVERIFY(f.periodic.canCheckNow());
    f.forget();
    // A failure asked for by the user shows at once, with no notification.
    profile::writeString(settings::SettingsFile(), "ADRESSES", "SUIVI", refusedAddress());
    QVERIFY(f.periodic.checkNow());
    QVERIFY(!f.periodic.checkNow()); // while it runs
    QVERIFY(f.waitForEnd(2));
    QCOMPARE(f.board.titles(), QStringList{kNoNetwork});
    QVERIFY(f.notifier.shown.empty());
    QVERIFY(f.dialogs.boxes.empty());
    QCOMPARE(f.periodic.due(), qint64(-1));
}

void TestPeriodic::switchingOnAndOff() {
    PeriodicFixture f;
    QVERIFY(f.firstSequence());
    QCOMPARE(f.periodic.intervalMinutes(), 0);
    f.clock.advance(20 * kMinute);
    f.periodic.setHourly(true);
    QCOMPARE(QByteArray::fromStdString(settings::ReadSetting(settings::key::Intervalle)), QByteArray("60"));
    QCOMPARE(f.periodic.intervalMinutes(), 60);
    QCOMPARE(f.periodic.due(), f.clock.now() + 40 * kMinute); // an hour after the check ended
    f.periodic.setHourly(false);
    QCOMPARE(QByteArray::fromStdString(settings::ReadSetting(settings::key::Intervalle)), QByteArray("0"));
    QCOMPARE(f.periodic.due(), qint64(-1));
    QVERIFY(!f.clock.alarmAt);
    // Switched on more than an hour after the last check: it runs at once.
    f.clock.advance(2 * kHour);
    f.periodic.setHourly(true);
    QVERIFY(QTest::qWaitFor([&] { return !f.watch.sequenceIdle(); }, 5000));
    QVERIFY(f.waitForEnd(2));
}

void TestPeriodic::aLateAlarmIsNotASleep_data() {
    QTest::addColumn<qint64>("late");   // how late the alarm goes off
    QTest::addColumn<qint64>("asleep"); // suspended time since it was set
    QTest::addColumn<bool>("waits");    // for the network after a wake
    QTest::newRow("a busy machine: 3 s late, no sleep") << qint64(3000) << qint64(0) << false;
    QTest::newRow("a busy machine: 3 s late, clocks a millisecond apart") << qint64(3000) << qint64(1) << false;
    QTest::newRow("a busy machine: 3 s late, clocks 2 s apart") << qint64(3000) << qint64(2000) << false;
    QTest::newRow("a sleep of a minute the alarm fell in") << qint64(40000) << qint64(60000) << true;
    QTest::newRow("a sleep that ended before the alarm") << qint64(1) << qint64(60000) << false;
}

void TestPeriodic::aLateAlarmIsNotASleep() {
    QFETCH(qint64, late);
    QFETCH(qint64, asleep);
    QFETCH(bool, waits);
    PeriodicFixture f;
    settings::WriteSetting(settings::key::Intervalle, "60");
    QVERIFY(f.firstSequence());
    f.clock.slept += asleep;
    f.clock.advance(f.periodic.due() - f.clock.now() + late);
    QCOMPARE(f.watch.sequenceIdle(), waits);
    if (waits)
        QCOMPARE(f.periodic.due(), f.clock.now() + engine::Periodic::kWakeGraceMs);
    else
        QVERIFY(f.waitForEnd(2));
}

void TestPeriodic::intervalEditedByHand() {
    PeriodicFixture f;
    const QString ini = settings::SettingsFile();
    profile::writeString(ini, "CONFIGURATION", "INTERVALLE", "60");
    QVERIFY(f.firstSequence());
    const qint64 end = f.clock.now();
    QCOMPARE(f.periodic.due(), end + kHour);
    // Set to 0 in the file while the program runs: no check any more.
    profile::writeString(ini, "CONFIGURATION", "INTERVALLE", "0");
    QVERIFY(QTest::qWaitFor([&] { return f.periodic.due() < 0; }, 20000));
    f.clock.advance(3 * kHour);
    QCOMPARE(f.requestsTo("/tnt/order").size(), size_t(1));
    QVERIFY(f.watch.sequenceIdle());
    // Back to 5: the checks resume, at once since five minutes have long
    // gone by, then every five minutes.
    profile::writeString(ini, "CONFIGURATION", "INTERVALLE", "5");
    QVERIFY(QTest::qWaitFor([&] { return f.ended.size() == 2; }, 20000));
    QCOMPARE(f.periodic.due(), f.clock.now() + 5 * kMinute);
    // Changed to 20 while a check is due: honoured when the alarm comes.
    profile::writeString(ini, "CONFIGURATION", "INTERVALLE", "20");
    QVERIFY(QTest::qWaitFor([&] { return f.periodic.due() == f.clock.now() + 20 * kMinute; }, 20000));
    QVERIFY(f.nextCheck());
    QCOMPARE(f.requestsTo("/tnt/order").size(), size_t(3));
}

void TestPeriodic::theButtonsWhileWatching_data() {
    QTest::addColumn<bool>("watching");  // INTERVALLE set
    QTest::addColumn<bool>("view");      // the view button, else the donation button
    QTest::addColumn<bool>("browser");   // a browser can be opened
    QTest::addColumn<bool>("closes");
    QTest::newRow("view, checks off: closes") << false << true << true << true;
    QTest::newRow("view, checks on: stays") << true << true << true << false;
    QTest::newRow("donation, checks off: closes") << false << false << true << true;
    QTest::newRow("donation, checks on: stays") << true << false << true << false;
    QTest::newRow("view, no browser: a box, nothing acknowledged") << false << true << false << false;
    QTest::newRow("donation, no browser: a box") << false << false << false << false;
    QTest::newRow("view, checks on, no browser") << true << true << false << false;
}

void TestPeriodic::theButtonsWhileWatching() {
    QFETCH(bool, watching);
    QFETCH(bool, view);
    QFETCH(bool, browser);
    QFETCH(bool, closes);
    PeriodicFixture f;
    settings::WriteSetting(settings::key::Intervalle, watching ? "60" : "0");
    QVERIFY(f.firstSequence());
    QCOMPARE(f.board.title, kChanged);
    const qint64 due = f.periodic.due();
    f.shell.fails = !browser;
    const QString donation = QStringLiteral("https://pakvista.example.org/donation.htm");
    if (view)
        f.watch.AcknowledgeHistory();
    else
        f.watch.Donate(donation);
    QCOMPARE(f.board.closed, closes);
    QCOMPARE(f.shell.opened.size(), size_t(browser ? 1 : 0));
    QCOMPARE(f.dialogs.boxes.size(), size_t(browser ? 0 : 1));
    if (!browser) {
        QCOMPARE(f.dialogs.boxes.front().icon, dialogs::Icon::Warning);
        QVERIFY(f.dialogs.boxes.front().text.startsWith(QStringLiteral("Aucun navigateur n'a pu être ouvert")));
        QVERIFY(f.dialogs.boxes.front().text.contains(view ? QStringLiteral("/tnt/orderdetails?guid=") : donation));
    }
    // Acknowledged only when the page could be shown.
    const bool acknowledged = view && browser;
    QCOMPARE(QByteArray::fromStdString(settings::ReadSetting(settings::key::Changement)),
             QByteArray(acknowledged ? "non" : "oui"));
    QCOMPARE(WatchFixture::bytes(f.file("kiala.htm")) == WatchFixture::bytes(f.file("kialabis.htm")), acknowledged);
    // The watch goes on as it was.
    QCOMPARE(f.periodic.due(), due);
    if (watching && acknowledged) {
        // The next check finds the acknowledged history: the board follows,
        // without a sound and without a notification.
        f.forget();
        QVERIFY(f.nextCheck());
        QCOMPARE(f.board.titles(), QStringList{kUnchanged});
        QVERIFY(f.player.played.isEmpty() && f.notifier.shown.empty());
    }
}

void TestPeriodic::thePromptLeavesOnceACheckGoesThrough() {
    PeriodicFixture f;
    settings::WriteSetting(settings::key::Kiala, "");
    f.site.setParcelNumber(""); // the console names no parcel: console checks go on
    f.site.setCredentials("abcdefg12", "right");
    f.board.setCredentials(QStringLiteral("abcdefg12"), QStringLiteral("wrong"));
    QVERIFY(f.firstSequence());
    QCOMPARE(f.board.title, QStringLiteral("Erreur d'identification !"));
    QVERIFY(f.board.visible[Control::CredentialPrompt]);
    // The console's hiccup is over: the same password goes through at the
    // user's "Vérifier maintenant", and the prompt leaves.
    f.site.setCredentials("abcdefg12", "wrong");
    QVERIFY(f.periodic.checkNow());
    QVERIFY(f.waitForEnd(2));
    QCOMPARE(f.board.title, QStringLiteral("Aucun changement :"));
    QVERIFY(!f.board.visible[Control::CredentialPrompt]);

    // "OK" runs one check: two probes, one login, then every timer of the
    // sequence is off.
    f.site.clearRequests();
    f.board.setCredentials(QStringLiteral("abcdefg12"), QStringLiteral("wrong"));
    f.watch.SubmitCredentials();
    QVERIFY(f.waitForEnd(3));
    QVERIFY(!f.watch.Timer1.isActive() && !f.watch.Timer2.isActive());
    QVERIFY(QTest::qWaitFor([&] { return f.watch.liveProbes() == 0; }, 20000));
    QCOMPARE(f.requestsTo("/sonde").size(), size_t(2));
    QCOMPARE(f.requestsTo("/login/login.pl").size(), size_t(1));
}

void TestPeriodic::theUsersOkTakesOverARunningCheck() {
    PeriodicFixture f;
    TraceFile trace;
    settings::WriteSetting(settings::key::Intervalle, "60");
    settings::WriteSetting(settings::key::Kiala, "");
    f.site.setParcelNumber("");
    f.board.setCredentials(QStringLiteral("abcdefg12"), QStringLiteral("s3cret"));
    QVERIFY(f.firstSequence());
    QCOMPARE(f.board.title, QStringLiteral("Aucun changement :"));
    // The password changed at the provider; the console is slow to answer
    // the next check's login. The user types the new password and presses
    // "OK" while that check waits.
    f.site.setCredentials("abcdefg12", "n3w");
    f.site.setFault(sim::Route::Login, sim::Fault::Stall);
    bool pressed = false;
    f.site.setObserver([&](const sim::Request& r) {
        if (r.path == "/login/login.pl" && !pressed) {
            pressed = true;
            QMetaObject::invokeMethod(&f.watch, [&] {
                f.site.setFault(sim::Route::Login, sim::Fault::None);
                f.board.setCredentials(QStringLiteral("abcdefg12"), QStringLiteral("n3w"));
                f.watch.SubmitCredentials();
            }, Qt::QueuedConnection);
        }
    });
    f.forget();
    f.site.clearRequests();
    f.clock.advance(f.periodic.due() - f.clock.now());
    QVERIFY(f.waitForEnd(2));
    f.site.setObserver({});
    // The old password's answer never came; the new one was used at once.
    const auto logins = f.requestsTo("/login/login.pl");
    QCOMPARE(logins.size(), size_t(2));
    QCOMPARE(logins[0].status, 0);
    QCOMPARE(logins[1].status, 200);
    const auto field = [](const sim::Request& r, const char* name) {
        for (const auto& [key, value] : r.fields)
            if (key == name)
                return value;
        return QByteArray();
    };
    QCOMPARE(field(logins[0], "pass"), QByteArray("s3cret"));
    QCOMPARE(field(logins[1], "pass"), QByteArray("n3w"));
    QCOMPARE(f.board.titles(), (QStringList{QStringLiteral("Recherche en cours..."), QStringLiteral("Aucun changement :")}));
    QVERIFY(f.dialogs.boxes.empty());
    QVERIFY(trace.lines("error").isEmpty());
    QVERIFY(f.notifier.shown.empty());
    QVERIFY(f.watch.sequenceIdle());
    // The next check is counted from the end of the user's sequence.
    QCOMPARE(f.periodic.due(), f.clock.now() + kHour);
}

void TestPeriodic::aRefusedLoginIsNotRetriedByItself() {
    PeriodicFixture f;
    TraceFile trace;
    settings::WriteSetting(settings::key::Intervalle, "60");
    settings::WriteSetting(settings::key::Kiala, "");
    f.site.setCredentials("abcdefg12", "right");
    f.board.setCredentials(QStringLiteral("abcdefg12"), QStringLiteral("wrong"));
    QVERIFY(f.firstSequence());
    QCOMPARE(f.board.title, QStringLiteral("Erreur d'identification !"));
    QVERIFY(f.watch.loginRefused());
    // A day of hourly checks: none logs in.
    for (int hour = 0; hour < 24; ++hour) {
        QVERIFY(f.periodic.due() >= 0);
        f.clock.advance(f.periodic.due() - f.clock.now());
        QVERIFY(f.watch.sequenceIdle());
    }
    QCOMPARE(f.requestsTo("/login/login.pl").size(), size_t(1));
    QCOMPARE(f.requestsTo("/sonde").size(), size_t(2));
    QCOMPARE(trace.lines("watch").size(), 24);
    QCOMPARE(trace.lines("watch").front(), QStringLiteral("skipped\tErreur d'identification !"));
    // The user asks for a check: it logs in, with what the prompt holds.
    QVERIFY(f.periodic.checkNow());
    QVERIFY(f.waitForEnd(2));
    QCOMPARE(f.requestsTo("/login/login.pl").size(), size_t(2));
    // New credentials: the checks log in again by themselves.
    f.board.setCredentials(QStringLiteral("abcdefg12"), QStringLiteral("right"));
    f.watch.SubmitCredentials();
    QVERIFY(f.waitForEnd(3));
    QVERIFY(!f.watch.loginRefused());
    QCOMPARE(f.requestsTo("/login/login.pl").size(), size_t(3));
}

namespace {

qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

} // namespace

// Days of hourly checks on the clock the tests drive, with the parcel
// moving, the console changing, a password refused, the network and the
// sites failing, and the desktop's notification service going away, coming
// back under another owner, and its bus hanging: the desktop gets exactly
// the notifications a user should get.
void TestPeriodic::severalDays() {
    PrivateBus bus;
    QVERIFY2(!bus.address.isEmpty(), "dbus-daemon did not start");
    auto service = std::make_unique<NotificationService>();
    QVERIFY(service->registerOn(bus.address));
    QList<NotificationService::Call> received;
    const auto collect = [&] {
        if (service)
            received += service->calls;
    };

    WatchFixture f;
    ManualClock clock;
    notifications::DesktopNotifier notifier(QStringLiteral("PakVista"), QStringLiteral("org.example.pakvista"), bus.address);
    engine::Periodic periodic{f.watch, clock, notifier};
    QSignalSpy ended{&f.watch, &engine::Watch::sequenceEnded};
    f.watch.Timer1.setInterval(20);
    f.watch.Timer2.setInterval(150);
    f.watch.Timer3.setInterval(10);
    TraceFile trace;
    settings::WriteSetting(settings::key::Intervalle, "60");
    settings::WriteSetting(settings::key::Kiala, "");
    f.site.setParcelNumber(""); // the console has no parcel number yet
    f.site.setParcel(sim::Parcel::InTransit, 1);
    f.board.setCredentials(QStringLiteral("abcdefg12"), QStringLiteral("s3cret"));
    const QString ini = settings::SettingsFile();
    const std::string base = f.site.baseUrl().toStdString();

    const auto waitForEnd = [&](qsizetype count) {
        return QTest::qWaitFor([&] { return ended.size() >= count; }, 20000) && ended.size() == count;
    };
    f.watch.StartCheckSequence();
    QVERIFY(waitForEnd(1));
    QCOMPARE(f.board.title, QStringLiteral("Aucun changement :"));

    qint64 rssAfterADay = 0;
    int checks = 1, skipped = 0;
    constexpr int kHours = 240; // ten days
    for (int hour = 1; hour <= kHours; ++hour) {
        // What happens in the world before this hour's check.
        switch (hour) {
        case 6: f.site.setOfferShown(false); break;                  // the offer is gone: told
        case 10: f.site.setCredentials("abcdefg12", "n3w"); break;   // refused: told, then no login
        case 16:                                                      // the user types it in
            f.board.setCredentials(QStringLiteral("abcdefg12"), QStringLiteral("n3w"));
            f.watch.SubmitCredentials();
            QVERIFY(waitForEnd(ended.size() + 1));
            ++checks;
            break;
        case 20: f.site.setParcelNumber(WatchFixture::kNumber); break; // the parcel is on its way: told
        case 31: f.site.setParcel(sim::Parcel::InTransit, 2); break;   // told
        case 35: profile::writeString(ini, "ADRESSES", "SONDE", refusedAddress() + "/"); break; // two hours offline
        case 37: profile::writeString(ini, "ADRESSES", "SONDE", base + "/sonde"); break;
        case 40: f.site.setFault(sim::Route::Details, sim::Fault::ServerError); break; // five: told once
        case 45: f.site.setFault(sim::Route::Details, sim::Fault::None); break;
        case 50: f.site.setFault(sim::Route::OrderSearch, sim::Fault::Blank); break;  // two: nothing
        case 52: f.site.setFault(sim::Route::OrderSearch, sim::Fault::None); break;
        case 55: collect(); service.reset(); break;                   // the service goes away
        case 56: f.site.setParcel(sim::Parcel::InTransit, 3); break;  // told to nobody
        case 60:
            service = std::make_unique<NotificationService>();        // back, under another owner
            QVERIFY(service->registerOn(bus.address));
            break;
        case 61: f.site.setParcel(sim::Parcel::InTransit, 4); break;  // told, replacing nothing
        case 70: bus.stop(); break;                                   // the bus hangs
        case 71: f.site.setParcel(sim::Parcel::InTransit, 5); break;  // told once it answers
        case 73: bus.resume(); break;
        case 80: f.site.setParcel(sim::Parcel::AtRelay, 5); break;    // told
        case 90: profile::writeString(ini, "ADRESSES", "SUIVI", refusedAddress()); break; // four: told once
        case 94: profile::writeString(ini, "ADRESSES", "SUIVI", base); break;
        case 100: f.site.setParcel(sim::Parcel::Collected, 5); break; // told
        case 150: f.site.setFault(sim::Route::Details, sim::Fault::ServerError); break; // one: nothing
        case 151: f.site.setFault(sim::Route::Details, sim::Fault::None); break;
        default: break;
        }
        QVERIFY(periodic.due() >= 0);
        const qsizetype before = ended.size();
        clock.advance(periodic.due() - clock.now());
        if (f.watch.sequenceIdle()) {
            ++skipped; // the refused password
            continue;
        }
        QVERIFY2(waitForEnd(before + 1), qPrintable(QStringLiteral("hour %1").arg(hour)));
        ++checks;
        if (hour == 24)
            rssAfterADay = residentBytes();
    }
    const qint64 rssAtTheEnd = residentBytes();
    QCOMPARE(f.board.title, kCollected);
    QVERIFY(f.dialogs.boxes.empty());

    const QStringList told{QStringLiteral("Bonne nouvelle"),            // the offer is gone
                           QStringLiteral("Erreur d'identification !"), // refused
                           QStringLiteral("Bonne nouvelle"),            // the parcel's first line
                           QStringLiteral("Bonne nouvelle"),            // its second
                           QStringLiteral("Suivi interrompu"),          // site errors
                           QStringLiteral("Bonne nouvelle"),            // the third, to nobody
                           QStringLiteral("Bonne nouvelle"),            // the fourth
                           QStringLiteral("Bonne nouvelle"),            // the fifth, past the hung bus
                           kRelay,
                           QStringLiteral("Suivi interrompu"),          // the site unreachable
                           kCollected};
    QCOMPARE(trace.lines("notify"), told);
    QStringList arrived = told;
    arrived.removeAt(5);
    QVERIFY(QTest::qWaitFor([&] { return received.size() + service->calls.size() >= arrived.size(); }, 30000));
    collect();
    QStringList summaries;
    for (const NotificationService::Call& call : received)
        summaries << call.summary;
    QCOMPARE(summaries, arrived);
    QCOMPARE(received[5].replacesId, 0u); // the first to the new service
    QCOMPARE(received[6].replacesId, received[5].id);
    QCOMPARE(f.requestsTo("/login/login.pl").size(), size_t(17)); // none while refused
    QCOMPARE(skipped, 5);

    QMap<QString, int> byKind;
    for (const QString& summary : told)
        ++byKind[summary];
    QStringList kinds;
    for (auto it = byKind.cbegin(); it != byKind.cend(); ++it)
        kinds << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
    qInfo("%d hours, %d checks (%d skipped while the password was refused); notifications: %s; "
          "resident memory after a day %.1f MiB, at the end %.1f MiB",
          kHours, checks, skipped, qPrintable(kinds.join(QStringLiteral(", "))), rssAfterADay / 1048576.0,
          rssAtTheEnd / 1048576.0);
}
