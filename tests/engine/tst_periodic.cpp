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

#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <optional>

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
    QTest::addColumn<QString>("notified");  // "" for none
    QTest::addColumn<QString>("verdict");   // what the board ends on
    using P = sim::Parcel;
    QTest::newRow("unchanged, nothing moved: silent")
        << P::InTransit << 1 << true << P::InTransit << 1 << QStringList() << QStringList() << QString() << kUnchanged;
    QTest::newRow("changed, history moved on but still changed: silent")
        << P::InTransit << 1 << false << P::InTransit << 2 << QStringList() << QStringList() << QString() << kChanged;
    QTest::newRow("unchanged becomes changed")
        << P::InTransit << 1 << true << P::InTransit << 2 << QStringList{kChanged}
        << QStringList{QStringLiteral("CHANGE.wav")} << kChanged << kChanged;
    QTest::newRow("changed reaches the relay point")
        << P::InTransit << 1 << false << P::AtRelay << 2 << QStringList{kChanged, kRelay}
        << QStringList{QStringLiteral("CHANGE.wav"), QStringLiteral("OKCOLIS.wav")} << kRelay << kRelay;
    QTest::newRow("relay point, then collected")
        << P::AtRelay << 2 << false << P::Collected << 2 << QStringList{kChanged, kRelay, kCollected}
        << QStringList{QStringLiteral("CHANGE.wav"), QStringLiteral("OKCOLIS.wav"), QStringLiteral("UNDON.wav")}
        << kCollected << kCollected;
    QTest::newRow("collected stays collected: silent")
        << P::Collected << 2 << false << P::Collected << 2 << QStringList() << QStringList() << QString() << kCollected;
}

void TestPeriodic::verdicts() {
    QFETCH(sim::Parcel, before);
    QFETCH(int, stepsBefore);
    QFETCH(bool, acknowledged);
    QFETCH(sim::Parcel, after);
    QFETCH(int, stepsAfter);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, sounds);
    QFETCH(QString, notified);
    QFETCH(QString, verdict);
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

    f.site.setParcel(after, stepsAfter);
    QVERIFY(f.nextCheck());
    // The check showed its progress, and no "searching" status, no WAIT sound.
    QVERIFY(f.board.calls.contains(QStringLiteral("progress shown")));
    QVERIFY(!f.board.progressVisible);
    QCOMPARE(f.board.titles(), shown);
    QCOMPARE(f.player.played, sounds);
    QCOMPARE(f.notified(), notified.isEmpty() ? QStringList() : QStringList{notified});
    if (!notified.isEmpty()) {
        QVERIFY(f.notifier.shown.front().body.startsWith(QString::fromUtf8(
            verdict == kChanged ? "l'historique du colis" : verdict == kRelay ? "Le site de Kiala indique que votre colis"
                                                                                : "Le site de Kiala indique que vous")));
        QCOMPARE(trace.lines("notify"), QStringList{notified});
    }
    QCOMPARE(f.board.title, verdict);
    QCOMPARE(trace.lines("watch"), QStringList{(shown.isEmpty() ? QStringLiteral("same\t") : QStringLiteral("shown\t")) + verdict});
    if (shown.isEmpty())
        QCOMPARE(first, verdict);
    QVERIFY(f.dialogs.boxes.empty());
    // The view button saves what the last check found, whatever the board shows.
    QCOMPARE(f.watch.values().currentSnapshot, ("<html><body>" + f.site.history() + "</body></html>").toStdString());
}

void TestPeriodic::networkFailures() {
    PeriodicFixture f;
    settings::WriteSetting(settings::key::Intervalle, "60");
    f.acknowledgeTheSiteAsItIs();
    QVERIFY(f.firstSequence());
    QCOMPARE(f.board.title, kUnchanged);
    const QString ini = settings::SettingsFile();
    const std::string site = f.site.baseUrl().toStdString();
    const auto network = [&](const char* failing) {
        profile::writeString(ini, "ADRESSES", "SONDE", failing == std::string("probe") ? refusedAddress() + "/" : site + "/sonde");
        profile::writeString(ini, "ADRESSES", "SUIVI", failing == std::string("tracker") ? refusedAddress() : site);
    };
    struct Step {
        const char* failing; // "probe", "tracker" or ""
        QStringList shown;
        int inARow;
    };
    // A failure shows once it happened on two checks in a row, then stays
    // quiet while it lasts; the first good check shows its verdict again.
    const Step steps[] = {
        {"probe", {}, 1},
        {"", {}, 0},
        {"tracker", {}, 1},
        {"", {}, 0},
        {"tracker", {}, 1},
        {"probe", {kNoNetwork}, 2},
        {"probe", {}, 3},
        {"tracker", {kNoNetwork}, 4}, // another failure status than the one shown
        {"", {kUnchanged}, 0},
    };
    for (const Step& step : steps) {
        const QByteArray what = QByteArray("after a check where ") + (*step.failing ? step.failing : "nothing") + " failed";
        network(step.failing);
        f.forget();
        QVERIFY2(f.nextCheck(), what.constData());
        QVERIFY2(f.board.titles() == step.shown, what.constData());
        QVERIFY2(f.notified() == step.shown, what.constData());
        QVERIFY2(f.periodic.failuresInARow() == step.inARow, what.constData());
        QVERIFY2(f.player.played.size() == step.shown.size(), what.constData());
        QVERIFY2(f.dialogs.boxes.empty(), what.constData());
    }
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

void TestPeriodic::theUsersSequenceTakesOver() {
    PeriodicFixture f;
    settings::WriteSetting(settings::key::Intervalle, "60");
    settings::WriteSetting(settings::key::Kiala, "");
    // The console refused the login: the prompt is up.
    f.site.setCredentials("abcdefg12", "right");
    f.board.setCredentials(QStringLiteral("abcdefg12"), QStringLiteral("wrong"));
    QVERIFY(f.firstSequence());
    QCOMPARE(f.board.title, QStringLiteral("Erreur d'identification !"));
    f.forget();
    // A check falls due and starts; the user submits the right password
    // before it got to its check: from then on the statuses show as usual.
    f.clock.advance(f.periodic.due() - f.clock.now());
    QVERIFY(!f.watch.sequenceIdle());
    f.board.setCredentials(QStringLiteral("abcdefg12"), QStringLiteral("right"));
    f.watch.SubmitCredentials();
    QVERIFY(QTest::qWaitFor([&] { return f.board.titles().contains(kChanged); }, 20000));
    QCOMPARE(f.board.titles().front(), QStringLiteral("Recherche en cours..."));
    QVERIFY(f.board.titles().contains(QStringLiteral("Colis en préparation")));
    QVERIFY(QTest::qWaitFor([&] { return f.watch.sequenceIdle(); }, 20000));
    QVERIFY(f.notifier.shown.empty());
    // The next check is counted from the end of the user's sequence.
    QCOMPARE(f.periodic.due(), f.clock.now() + kHour);
}
