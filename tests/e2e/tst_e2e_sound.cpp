// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end runs of the real program with the sample skin "Hibou", whose
// statuses have sounds, on a sound server of the test's own
// (tests/decoder/pulseserver.h): a PulseAudio daemon with a null sink,
// reached through ALSA's "default" as on a desktop, and a recorder of what
// reaches its sink. The sink takes the jingles' own format (22.05 kHz mono),
// so that what it records is what the program played, sample for sample.
#include "run.h"

#include "tests/decoder/pulseserver.h"
#include "tests/decoder/soundfixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

namespace {

constexpr pulsetest::SinkFormat jingleFormat{22050, 1};

// The program's environment: its sound reaches `server`, or the device
// `device` when given.
class SoundEnvironment {
public:
    explicit SoundEnvironment(const pulsetest::PulseServer& server, const QByteArray& device = QByteArray()) {
        for (const auto& [name, value] : server.environment())
            set(name.c_str(), QByteArray::fromStdString(value));
        set("PAKVISTA_AUDIO_DEVICE", device);
    }
    ~SoundEnvironment() {
        for (const auto& [name, value] : saved_)
            value.isNull() ? qunsetenv(name.constData()) : qputenv(name.constData(), value);
    }
    SoundEnvironment(const SoundEnvironment&) = delete;
    SoundEnvironment& operator=(const SoundEnvironment&) = delete;

private:
    void set(const char* name, const QByteArray& value) {
        saved_.append({name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()});
        value.isEmpty() ? qunsetenv(name) : qputenv(name, value);
    }

    QList<QPair<QByteArray, QByteArray>> saved_;
};

// The sounds the program played, in order, as its trace names them.
QList<TraceLine> soundsPlayed(const Run& run) {
    QList<TraceLine> sounds;
    for (const TraceLine& l : run.trace())
        if (l.kind == QLatin1String("sound"))
            sounds << l;
    return sounds;
}

// Waits for `count` output device failures in the trace.
bool waitForFailures(const Run& run, int count) {
    return QTest::qWaitFor(
        [&] {
            int failures = 0;
            for (const TraceLine& l : run.trace())
                failures += l.kind == QLatin1String("error") &&
                            l.fields.value(0).startsWith(QLatin1String("Output device failure"));
            return failures >= count;
        },
        30000);
}

int boxesShown(const Run& run) {
    int boxes = 0;
    for (const TraceLine& l : run.trace())
        boxes += l.kind == QLatin1String("box");
    return boxes;
}

int64_t framesOf(const Sound& sound) {
    return sound.frames();
}

// Closes the program with its close button, past any message box, and
// gives how long it took to end after the click; -1 when it did not end.
// A box that opens just before the click (the sound's failure, late on a
// loaded machine) takes the click for itself: it is dismissed and the
// button clicked again, timed from that click.
qint64 closeAndTime(Run& run) {
    const QString window = run.windowId();
    for (int attempt = 0; attempt < 3; ++attempt) {
        for (const QString& id : Run::visibleWindows(QStringLiteral("^Pakvista$")))
            if (id != window && !run.dismissBox(id))
                return -1;
        run.pointAtTheCloseButton();
        QElapsedTimer clock;
        clock.start();
        Run::clickHere();
        if (run.app.waitForFinished(15000))
            return clock.elapsed();
        if (Run::visibleWindows(QStringLiteral("^Pakvista$")).size() < 2)
            return -1; // no box took the click: the program did not end
    }
    return -1;
}

} // namespace

class TestEndToEndSound : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statusSoundsArriveWhole_data();
    void statusSoundsArriveWhole();
    void hungServerNeverHoldsTheWindow_data();
    void hungServerNeverHoldsTheWindow();
    void withoutADeviceTheBoxComesOnce();

private:
    // A run with Hibou applied, credentials and a parcel number stored, its
    // simulator started with `simulatorArguments` (the parcel's state).
    static void prepare(Run& run, const QStringList& simulatorArguments = {});
};

void TestEndToEndSound::prepare(Run& run, const QStringList& simulatorArguments) {
    run.installSampleSkins();
    run.storeCredentials();
    run.ini("CONFIGURATION", "KIALA", "KX0042195637");
    run.ini("CONFIGURATION", "PEAU", "Hibou");
    if (simulatorArguments.isEmpty())
        return;
    run.sim.terminate();
    run.sim.waitForFinished(3000);
    run.sim.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + simulatorArguments);
    run.sim.start();
    if (!run.sim.waitForReadyRead(10000))
        qFatal("simulator did not start");
    run.simUrl = QString::fromUtf8(run.sim.readLine()).trimmed().section(QLatin1Char(' '), -1);
    const std::string base = run.simUrl.toStdString();
    for (const char* key : {"ABONNEMENT", "ADSL", "SUIVI"})
        run.ini("ADRESSES", key, base);
    run.ini("ADRESSES", "SONDE", base + "/sonde");
}

void TestEndToEndSound::statusSoundsArriveWhole_data() {
    QTest::addColumn<QStringList>("simulator");
    QTest::addColumn<bool>("unreachable");
    QTest::addColumn<QString>("lastSound");
    QTest::newRow("a history that changed") << QStringList() << false << QStringLiteral("change.ogg");
    // The history changed, the parcel is at the relay point, the view button
    // is offered again: three statuses at once, each closing the sound before.
    QTest::newRow("a parcel at the relay point")
        << QStringList{QStringLiteral("--start"), QStringLiteral("relay")} << false << QStringLiteral("undon.ogg");
    QTest::newRow("no network") << QStringList() << true << QStringLiteral("noweb.ogg");
}

// Every status sound the program plays reaches the sink whole, sample for
// sample, but one that the next status closes before its end (as a new
// status does); the last one of the run always.
void TestEndToEndSound::statusSoundsArriveWhole() {
    QFETCH(QStringList, simulator);
    QFETCH(bool, unreachable);
    QFETCH(QString, lastSound);

    pulsetest::PulseServer server(jingleFormat);
    QVERIFY2(server.isRunning(), server.error().c_str());
    pulsetest::SinkRecorder recorder(server);
    QVERIFY(recorder.waitForFrames(jingleFormat.rate / 10, 15000));
    const SoundEnvironment environment(server);
    Run run;
    prepare(run, simulator);
    if (unreachable)
        run.ini("ADRESSES", "SONDE", closedPortAddress());
    run.start();
    QVERIFY(run.waitFor(QStringLiteral("sound"), lastSound, 20000));
    QTest::qWait(500); // nothing comes after it
    const QList<TraceLine> sounds = soundsPlayed(run);
    QVERIFY(!sounds.isEmpty());
    QVERIFY(sounds.constLast().fields.value(0).endsWith(lastSound));
    const TraceLine last = sounds.constLast();
    const Sound lastJingle = readSound(last.fields.value(0).toStdString());
    QVERIFY(lastJingle.frames() > 0);
    // Until the recording holds the last sound whole, well past its length.
    const std::vector<int16_t> lastSamples = lastJingle.samples;
    if (!QTest::qWaitFor([&] { return pulsetest::findFrames(recorder.samples(), lastSamples, 1) >= 0; },
                         15000 + static_cast<int>(framesOf(lastJingle) * 1000 / jingleFormat.rate))) {
        const std::vector<int16_t> all = recorder.samples();
        const int64_t first = pulsetest::firstLoudFrame(all, 1);
        const int64_t end = pulsetest::lastLoudFrame(all, 1);
        int64_t gapAt = -1;
        const int64_t gap = pulsetest::longestSilence(all, 1, first, end, 1, &gapAt);
        QFAIL(qPrintable(last.fields.value(0) +
                         QStringLiteral(" did not reach the sink whole: sound from %1 to %2 ms of the recording, "
                                        "the longest silence within %3 ms at %4 ms; the sound lasts %5 ms")
                             .arg(first * 1000 / jingleFormat.rate)
                             .arg(end * 1000 / jingleFormat.rate)
                             .arg(gap * 1000 / jingleFormat.rate)
                             .arg(gapAt * 1000 / jingleFormat.rate)
                             .arg(framesOf(lastJingle) * 1000 / jingleFormat.rate)));
    }
    const std::vector<int16_t> heard = recorder.samples();
    for (qsizetype i = 0; i + 1 < sounds.size(); ++i) {
        const Sound jingle = readSound(sounds[i].fields.value(0).toStdString());
        const qint64 lengthMs = framesOf(jingle) * 1000 / jingleFormat.rate;
        if (sounds[i + 1].ms - sounds[i].ms < lengthMs + 500)
            continue; // closed for the next status
        QVERIFY2(pulsetest::findFrames(heard, jingle.samples, 1) >= 0,
                 qPrintable(sounds[i].fields.value(0) + QStringLiteral(" did not reach the sink whole")));
    }
    for (const TraceLine& l : run.trace())
        QVERIFY2(l.kind != QLatin1String("error") && l.kind != QLatin1String("box"),
                 qPrintable(l.kind + QLatin1Char(' ') + l.fields.join(QLatin1Char(' '))));
    QCOMPARE(run.closeWithTheButton(), 0);
}

void TestEndToEndSound::hungServerNeverHoldsTheWindow_data() {
    QTest::addColumn<bool>("whilePlaying");
    QTest::newRow("hung before the status sound") << false;
    QTest::newRow("hung while the status sound plays") << true;
}

// The sound server stops (SIGSTOP): the window goes on, the status sound
// gives up with "Output device failure" (once), and the close button ends
// the program at once (the goal is 1 s; the test allows far more for a busy
// machine, against the 30 s a hung server's requests wait).
void TestEndToEndSound::hungServerNeverHoldsTheWindow() {
    QFETCH(bool, whilePlaying);

    pulsetest::PulseServer server(jingleFormat);
    QVERIFY2(server.isRunning(), server.error().c_str());
    pulsetest::SinkRecorder recorder(server);
    QVERIFY(recorder.waitForFrames(jingleFormat.rate / 10, 15000));
    const SoundEnvironment environment(server);
    Run run;
    if (whilePlaying) {
        // Relay point: the check's last status sound plays a while.
        prepare(run, {QStringLiteral("--start"), QStringLiteral("relay")});
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("sound"), QStringLiteral("undon.ogg"), 20000));
        QVERIFY(QTest::qWaitFor([&] { return pulsetest::firstLoudFrame(recorder.samples(), 1) >= 0; }, 15000));
        server.hang();
    } else {
        // The delayed start: its "wait" sound comes with the skin applied,
        // then the check's.
        prepare(run);
        server.hang();
        run.start({QStringLiteral("-start")});
        QVERIFY(waitForFailures(run, 2));
        QCOMPARE(boxesShown(run), 1);
    }
    const qint64 closeMs = closeAndTime(run);
    QVERIFY2(closeMs >= 0, "the program did not end");
    qInfo("the program ended %lld ms after the click on its close button", closeMs);
    QVERIFY2(closeMs < 5000, qPrintable(QString::number(closeMs)));
    QCOMPARE(run.app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.app.exitCode(), 0);
    server.resume();
}

// Without a sound device every status that has a sound fails: the first
// failure shows its box, the others go to the trace. The delayed start plays
// the "wait" sound with the skin applied, then the check plays its own.
void TestEndToEndSound::withoutADeviceTheBoxComesOnce() {
    pulsetest::PulseServer server(jingleFormat);
    QVERIFY2(server.isRunning(), server.error().c_str());
    const SoundEnvironment environment(server, "pakvista-no-such-device");
    Run run;
    prepare(run);
    run.start({QStringLiteral("-start")});
    QVERIFY(waitForFailures(run, 2));
    QTest::qWait(500);
    QCOMPARE(boxesShown(run), 1);
    QVERIFY(closeAndTime(run) >= 0);
    QCOMPARE(run.app.exitCode(), 0);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TestEndToEndSound test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_sound.moc"
