// SPDX-License-Identifier: GPL-2.0-or-later
// The real decoder module under the window's player and its status sounds,
// on a sound server of the test's own (tests/decoder/pulseserver.h) with a
// null sink, reached through ALSA's "default": a PulseAudio daemon, and
// PipeWire through pipewire-alsa as Debian 12's desktops route it.
#include "tests.h"

#include "sound/ElSounds.h"
#include "sound/statussound.h"
#include "tests/decoder/pulseserver.h"
#include "tests/decoder/soundfixtures.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr int rate = 44100;
constexpr int limitMs = 15000;

// Ends the test program with a message when a step does not come back: a
// deadlock would otherwise hold it until the test runner kills it.
class Watchdog {
public:
    explicit Watchdog(const char* step, int seconds)
        : thread_([this, step, seconds] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return disarmed_; }))
                  qFatal("%s did not come back within %d s: a deadlock", step, seconds);
          }) {}
    ~Watchdog() {
        {
            const std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool disarmed_ = false;
    std::thread thread_;
};

} // namespace

Q_DECLARE_METATYPE(pulsetest::Route)

// A second Initialize, with another module file, while the first module's
// instance plays a sound: nothing waits (the first module stays loaded, its
// playing thread in it), the first sound plays on to its end, and the new
// instance plays too.
void TestPacedPlayer::secondInitializeWhileASoundPlays_data() {
    QTest::addColumn<pulsetest::Route>("route");
    QTest::newRow(pulsetest::routeName(pulsetest::Route::PulseAudio)) << pulsetest::Route::PulseAudio;
#if !defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers the module is too slow for the PipeWire graph's
    // real-time cycles to keep a sound whole (the decoder's paced tests say
    // the same); the module's code is the same on every route.
    QTest::newRow(pulsetest::routeName(pulsetest::Route::PipeWireAlsa)) << pulsetest::Route::PipeWireAlsa;
#endif
}

void TestPacedPlayer::secondInitializeWhileASoundPlays() {
    QFETCH(pulsetest::Route, route);
    pulsetest::PulseServer server({}, {}, route);
    QVERIFY2(server.isRunning(), server.error().c_str());
    server.useInThisProcess();
    const QByteArray device = qgetenv("PAKVISTA_AUDIO_DEVICE");
    qputenv("PAKVISTA_AUDIO_DEVICE", "default");
    const auto restore = qScopeGuard([&] { qputenv("PAKVISTA_AUDIO_DEVICE", device); });
    pulsetest::SinkRecorder recorder(server);
    QVERIFY(recorder.waitForFrames(rate / 10, limitMs));

    QTemporaryDir dir;
    const QString sound = dir.filePath(QStringLiteral("two-seconds.wav"));
    QVERIFY(writeTone(sound.toStdString(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, rate * 2));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("other"))));
    const QString other = dir.filePath(QStringLiteral("other/PakVista.dll"));
    QVERIFY(QFile::copy(QStringLiteral(PAKVISTA_DECODER_PATH), other));

    TElPlayerMan manager;
    TElPlayer& player = manager.GetPlayers().Add();
    StatusSoundPlayer sounds(manager);
    player.SetPathToDLL(PAKVISTA_DECODER_PATH);
    player.Initialize();
    const int64_t before = recorder.frames();
    sounds.play(sound);
    QVERIFY(QTest::qWaitFor([&] { return pulsetest::firstLoudFrame(recorder.samples(before), 2) >= 0; }, limitMs));

    player.SetPathToDLL(QFile::encodeName(other).toStdString());
    {
        const Watchdog watchdog("The second Initialize", 60);
        player.Initialize();
    }
    QVERIFY(player.GetInitialized());
    // The first sound, whole, then the same sound from the second module
    // (on PipeWire, but for cycles its graph missed or skipped).
    const Sound source = readSound(sound.toStdString());
    pulsetest::Hearing hearing;
    const auto heardWhole = [&](int64_t from) {
        const bool pipewire = route != pulsetest::Route::PulseAudio;
        hearing = pulsetest::hearWhole(recorder.samples(from), source.samples, 2, pipewire,
                                       pipewire ? pulsetest::skippableOnPipeWire : 0);
        return hearing.whole;
    };
    const auto what = [&] {
        return QStringLiteral("%1 frames of %2 heard in order, %3 skipped")
            .arg(hearing.kept)
            .arg(source.frames())
            .arg(hearing.lost);
    };
    QVERIFY2(QTest::qWaitFor([&] { return heardWhole(before); }, limitMs), qPrintable(what()));
    const int64_t second = recorder.frames();
    sounds.play(sound);
    QVERIFY2(QTest::qWaitFor([&] { return heardWhole(second); }, limitMs), qPrintable(what()));
    const Watchdog watchdog("Deinitialize", 60);
    player.Deinitialize();
}
