// SPDX-License-Identifier: GPL-2.0-or-later
// The decoder module on a sound server of the test's own (pulseserver.h),
// with a null sink that takes sound at the pace of the clock, reached through
// ALSA's "default" as on a desktop: a PulseAudio daemon, then PipeWire
// through pipewire-alsa and through pipewire-pulse. A recorder of the sink's
// monitor tells what reached the server and when. Stopping the daemons
// (SIGSTOP) is a hung server, killing them (SIGKILL) a vanished one.
//
// Everything runs on PulseAudio. On PipeWire run what depends on the server:
// through pipewire-alsa (the route of Debian 12's desktops) every frame, many
// channels, controls, hung and vanished; through pipewire-pulse, which the
// module reaches through the same plugin as PulseAudio, controls (a stream
// that starts again there takes its server tens of milliseconds), hung and
// vanished.
//
// Times here are limits on waits for an event, set far above what the
// module needs (the benchmarks measure it) and far below what a fault takes.
#include "decodermodule.h"
#include "pulseserver.h"
#include "soundfixtures.h"
#include "tests.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

using pulsetest::Clock;

namespace {

constexpr int rate = 44100; // the sink's: what it records is what was played, sample for sample
// Far more than any step takes, far less than the 30 s a sound server's
// requests wait before they fail.
constexpr int hangLimitMs = 10000;

int64_t ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int threadCount() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Writes `samples` (interleaved) as a 16-bit WAV file.
bool writeWav(const QString& path, int sampleRate, int channels, const std::vector<int16_t>& samples) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const auto frames = static_cast<sf_count_t>(samples.size()) / channels;
    const bool written = sf_writef_short(file, samples.data(), frames) == frames;
    return sf_close(file) == 0 && written;
}

// `leadMs` of silence, then `toneMs` of the stereo test tone, then `tailMs` of silence.
std::vector<int16_t> toneWithin(int leadMs, int toneMs, int tailMs) {
    std::vector<int16_t> samples(static_cast<size_t>(int64_t{rate} * leadMs / 1000 * 2), 0);
    const Sound t = tone(rate, int64_t{rate} * toneMs / 1000);
    samples.insert(samples.end(), t.samples.begin(), t.samples.end());
    samples.resize(samples.size() + static_cast<size_t>(int64_t{rate} * tailMs / 1000 * 2), 0);
    return samples;
}

// One decoder instance of a module on the paced server.
class Instance {
public:
    explicit Instance(const DecoderModule& module) : es(module), h(module.ESInitModule()) {
        es.ESSetOutputDev(h, "default");
    }
    ~Instance() {
        if (h)
            es.ESDeInitModule(h);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool open(const QString& path) const {
        es.ESSetInputName(h, QFile::encodeName(path).constData());
        return es.ESOpen(h);
    }
    bool start(const QString& path) const { return open(path) && es.ESInitStream(h) && es.ESPlay(h); }
    int mode() const { return es.ESGetPlayerMode(h); }
    int error() const { return es.ESLastError(h); }
    int32_t position() const {
        int32_t at = -1;
        es.ESGetPos(h, &at);
        return at;
    }
    bool waitUntilStopped(int limitMs) const {
        return QTest::qWaitFor([this] { return mode() == ES_MODE_STOPPED; }, limitMs);
    }
    // Ends the instance now (the destructor then does nothing).
    void deinit() {
        es.ESDeInitModule(h);
        h = 0;
    }

    const DecoderModule& es;
    ESHandle h;
};

// Other programs keeping every core busy, one more than there are cores:
// processes of their own sessions (so each is a scheduling group of its own,
// as another program on the desktop is), ended with the object or the test.
class BusyMachine {
public:
    BusyMachine() {
        const unsigned count = std::max(2u, std::thread::hardware_concurrency()) + 1;
        for (unsigned i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                setsid();
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                std::atomic<unsigned long> spin = 0;
                for (;;)
                    spin.fetch_add(1, std::memory_order_relaxed);
            }
            if (pid > 0)
                children_.push_back(pid);
        }
    }
    ~BusyMachine() {
        for (const pid_t pid : children_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

private:
    std::vector<pid_t> children_;
};

// Runs `call` on a thread of its own; true when it returned within `limitMs`.
// A call that does not return is left running: the test fails and ends.
bool returnsWithin(int limitMs, std::function<void()> call) {
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(call));
    std::future<void> done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    return QTest::qWaitFor([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                           limitMs);
}

enum class Hazard { None, LateStart, SmallBuffers, BusyMachine };
enum class Call { Stop, Close, DeInit, PlayAfterStop, Pause, InitStream };
enum class Control { Volume, Pause, Position };

} // namespace

Q_DECLARE_METATYPE(Hazard)
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(Control)

class PacedServerTest : public QObject {
    Q_OBJECT
public:
    explicit PacedServerTest(pulsetest::PulseServer& server) : server_(server) {}

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void playsEveryFrame_data();
    void playsEveryFrame();
    void playsManyChannels_data();
    void playsManyChannels();
    void controlsAreHeardSoon_data();
    void controlsAreHeardSoon();
    void hungServerNeverHoldsTheCaller_data();
    void hungServerNeverHoldsTheCaller();
    void vanishedServerEndsTheSoundWithoutSpinning();
    void staysLoadedWhileItsThreadRuns();
    void resamplesForADeviceWithoutTheRate_data();
    void resamplesForADeviceWithoutTheRate();

private:
    QString fixture(const QString& name) const { return dir_.filePath(name); }
    // Waits until nothing of this process plays on the server any more and
    // the module's threads are gone: what a device held is freed.
    void verifyEverythingFreed();

    pulsetest::PulseServer& server_;
    DecoderModule module_{PAKVISTA_DECODER_PATH};
    QTemporaryDir dir_;
    std::unique_ptr<pulsetest::SinkRecorder> recorder_;
    int baseThreads_ = 0;
};

void PacedServerTest::initTestCase() {
    QVERIFY2(server_.isRunning(), server_.error().c_str());
    QVERIFY2(module_.isLoaded(), module_.error().c_str());
    QVERIFY(dir_.isValid());
    QVERIFY(writeWav(fixture(QStringLiteral("two-seconds.wav")), rate, 2, toneWithin(0, 2000, 0)));
    QVERIFY(writeWav(fixture(QStringLiteral("five-seconds.wav")), rate, 2, toneWithin(0, 5000, 0)));
    QVERIFY(writeWav(fixture(QStringLiteral("tenth.wav")), rate, 2, toneWithin(0, 100, 0)));
    QVERIFY(writeWav(fixture(QStringLiteral("late.wav")), rate, 2, toneWithin(20, 300, 0)));
    // Loud for 3 s, then silent: a jump to 3.5 s is heard as silence.
    QVERIFY(writeWav(fixture(QStringLiteral("loud-then-silent.wav")), rate, 2, toneWithin(0, 3000, 2000)));
    // The first run of a sound loads ALSA and its plugin: not what is tested.
    const Instance warmUp(module_);
    QVERIFY(warmUp.start(fixture(QStringLiteral("tenth.wav"))));
    QVERIFY(warmUp.waitUntilStopped(hangLimitMs));
}

void PacedServerTest::init() {
    if (!server_.isRunning())
        QVERIFY2(server_.start(), server_.error().c_str());
    recorder_ = std::make_unique<pulsetest::SinkRecorder>(server_);
    QVERIFY(recorder_->waitForFrames(rate / 10, hangLimitMs));
    baseThreads_ = threadCount();
}

void PacedServerTest::cleanup() {
    server_.resume();
    recorder_.reset();
}

void PacedServerTest::verifyEverythingFreed() {
    QVERIFY2(QTest::qWaitFor([this] { return server_.streams() == 0; }, hangLimitMs),
             qPrintable(QString::number(server_.streams())));
    QVERIFY2(QTest::qWaitFor([this] { return threadCount() <= baseThreads_; }, hangLimitMs),
             qPrintable(QStringLiteral("%1 threads, %2 before").arg(threadCount()).arg(baseThreads_)));
}

void PacedServerTest::playsEveryFrame_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<Hazard>("hazard");
    QTest::newRow("a 2 s sound") << QStringLiteral("two-seconds.wav") << Hazard::None;
    QTest::newRow("a 0.1 s sound") << QStringLiteral("tenth.wav") << Hazard::None;
    // A sink that sleeps wakes up a while after the stream asks it to play
    // (PulseAudio's null sink, suspended by pactl; PipeWire's wakes with the
    // graph, and pipewire-pulse's suspend stops its monitor too).
    if (!server_.isPipeWire())
        QTest::newRow("a short sound whose stream the server starts late")
            << QStringLiteral("late.wav") << Hazard::LateStart;
    QTest::newRow("buffers of 2 x 512 bytes") << QStringLiteral("two-seconds.wav") << Hazard::SmallBuffers;
    QTest::newRow("a machine busy on every core") << QStringLiteral("two-seconds.wav") << Hazard::BusyMachine;
}

// Every frame reaches the sink, in order, unchanged, with nothing missing
// and nothing between (no underrun), and the sound ends without an error.
void PacedServerTest::playsEveryFrame() {
    QFETCH(QString, file);
    QFETCH(Hazard, hazard);

    const Sound source = readSound(fixture(file).toStdString());
    const Instance instance(module_);
    if (hazard == Hazard::SmallBuffers)
        QVERIFY(module_.ESSetBuffers(instance.h, 2, 512));
    std::optional<BusyMachine> busy;
    if (hazard == Hazard::BusyMachine)
        busy.emplace();
    const int64_t before = recorder_->frames();
    QVERIFY(instance.open(fixture(file)));
    QVERIFY(module_.ESInitStream(instance.h));
    if (hazard == Hazard::LateStart)
        QVERIFY(server_.tool("pactl", {"suspend-sink", pulsetest::PulseServer::sinkName, "1"}));
    QVERIFY(module_.ESPlay(instance.h));
    if (hazard == Hazard::LateStart) {
        QTest::qWait(600);
        QVERIFY(server_.tool("pactl", {"suspend-sink", pulsetest::PulseServer::sinkName, "0"}));
    }
    QVERIFY(instance.waitUntilStopped(hangLimitMs + static_cast<int>(source.frames() * 1000 / rate)));
    QCOMPARE(instance.error(), ES_ERR_NONE);
    QVERIFY(recorder_->waitPast(Clock::now(), 200, hangLimitMs));

    const std::vector<int16_t> heard = recorder_->samples(before);
    // On PipeWire a cycle that a busy machine made miss its time is silence
    // put in by the server, and what a late client gave for it may be
    // skipped (hearWhole()); not a frame the module lost.
    const pulsetest::Hearing hearing = pulsetest::hearWhole(heard, source.samples, 2, server_.isPipeWire(),
                                                            server_.isPipeWire() ? pulsetest::skippableOnPipeWire : 0);
    if (hearing.lost > 0)
        qInfo("%lld frames of it skipped, %lld gaps", static_cast<long long>(hearing.lost),
              static_cast<long long>(hearing.gaps));
    if (!hearing.whole) {
        // The silence after what was heard in order, if any.
        int64_t silence = 0;
        while (hearing.next >= 0 && (hearing.next + silence + 1) * 2 <= static_cast<int64_t>(heard.size()) &&
               heard[static_cast<size_t>((hearing.next + silence) * 2)] == 0 &&
               heard[static_cast<size_t>((hearing.next + silence) * 2 + 1)] == 0)
            ++silence;
        const int64_t first = pulsetest::firstLoudFrame(heard, 2);
        const int64_t last = pulsetest::lastLoudFrame(heard, 2);
        int64_t gapAt = -1;
        const int64_t gap = pulsetest::longestSilence(heard, 2, first, last, 1, &gapAt);
        QFAIL(qPrintable(QStringLiteral("the sound did not reach the sink whole: %1 ms of sound between "
                                        "%2 and %3 ms, the longest silence within %4 ms, %5 ms in, against %6 ms; "
                                        "%7 frames of it heard in order, %8 skipped, then %9 frames of silence")
                             .arg((last - first) * 1000 / rate)
                             .arg(first * 1000 / rate)
                             .arg(last * 1000 / rate)
                             .arg(gap * 1000 / rate)
                             .arg((gapAt - first) * 1000 / rate)
                             .arg(source.frames() * 1000 / rate)
                             .arg(hearing.kept)
                             .arg(hearing.lost)
                             .arg(silence)));
    }
}

void PacedServerTest::playsManyChannels_data() {
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("asleepMs"); // the sink, from ESPlay on
    QTest::newRow("four times over") << 4 << 0;
    if (!server_.isPipeWire())
        QTest::newRow("on a sink that wakes up 3 s after the call") << 1 << 3000;
}

// Six channels, which the server mixes down to the sink's two, each run to
// its end with its whole length, also when the server takes its time to
// start the stream.
void PacedServerTest::playsManyChannels() {
    QFETCH(int, runs);
    QFETCH(int, asleepMs);

    std::vector<int16_t> samples;
    const int64_t frames = rate; // 1 s
    for (int64_t frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < 6; ++channel)
            samples.push_back(toneSample(frame, channel % 2, rate));
    const QString path = fixture(QStringLiteral("six-channels.wav"));
    QVERIFY(writeWav(path, rate, 6, samples));
    for (int run = 0; run < runs; ++run) {
        const int64_t before = recorder_->frames();
        const Instance instance(module_);
        QVERIFY(instance.open(path));
        QVERIFY(module_.ESInitStream(instance.h));
        if (asleepMs > 0)
            QVERIFY(server_.tool("pactl", {"suspend-sink", pulsetest::PulseServer::sinkName, "1"}));
        QVERIFY(module_.ESPlay(instance.h));
        if (asleepMs > 0) {
            QTest::qWait(asleepMs);
            QVERIFY(server_.tool("pactl", {"suspend-sink", pulsetest::PulseServer::sinkName, "0"}));
        }
        QVERIFY(instance.waitUntilStopped(hangLimitMs + 1000));
        QCOMPARE(instance.error(), ES_ERR_NONE);
        QVERIFY(recorder_->waitPast(Clock::now(), 200, hangLimitMs));
        std::vector<int16_t> heard = recorder_->samples(before);
        if (server_.isPipeWire()) // cycles a busy machine made PipeWire's graph miss
            heard = pulsetest::withoutGaps(heard, 2, rate / 1000);
        const int64_t first = pulsetest::firstLoudFrame(heard, 2);
        const int64_t last = pulsetest::lastLoudFrame(heard, 2);
        QVERIFY2(first >= 0, "nothing reached the sink");
        QVERIFY2(std::abs(last - first - frames) < rate / 50,
                 qPrintable(QStringLiteral("%1 ms of sound").arg((last - first) * 1000 / rate)));
        QVERIFY2(pulsetest::longestSilence(heard, 2, first, last, 2) < rate / 200, "a gap in the sound");
    }
}

void PacedServerTest::controlsAreHeardSoon_data() {
    QTest::addColumn<Control>("control");
    QTest::newRow("volume to silence") << Control::Volume;
    QTest::newRow("pause") << Control::Pause;
    QTest::newRow("a new position in silence") << Control::Position;
}

// A control changes what is heard within the device's queue: the sound is
// silent well within 0.3 s of the call (the goal is 0.1 s, which the
// benchmark measures; the module once queued 0.75 s).
void PacedServerTest::controlsAreHeardSoon() {
    QFETCH(Control, control);

    const Instance instance(module_);
    const int64_t before = recorder_->frames();
    QVERIFY(instance.start(fixture(QStringLiteral("loud-then-silent.wav"))));
    QVERIFY(QTest::qWaitFor([&] { return instance.position() >= 1200; }, hangLimitMs));
    const auto called = Clock::now();
    switch (control) {
    case Control::Volume:
        module_.ESSetVolume(instance.h, 0);
        break;
    case Control::Pause:
        QVERIFY(module_.ESPause(instance.h));
        break;
    case Control::Position:
        QVERIFY(module_.ESSetPos(instance.h, 3500));
        break;
    }
    QVERIFY(recorder_->waitPast(called, 1000, hangLimitMs));
    const int64_t from = recorder_->frameAt(called);
    const std::vector<int16_t> heard = recorder_->samples(from);
    const std::vector<int16_t> window(heard.begin(), heard.begin() + std::min<size_t>(heard.size(), rate * 2));
    // Loud in the 50 ms before the call (when the call is heard at once, the
    // moment it was made may lie a few milliseconds after the last sound).
    const int64_t loudBefore = pulsetest::firstLoudFrame(recorder_->samples(from - rate / 20), 2);
    QVERIFY2(loudBefore >= 0 && loudBefore < rate / 20, "the sound was not playing at the call");
    const int64_t lastLoud = pulsetest::lastLoudFrame(window, 2);
    QVERIFY2(lastLoud < rate * 3 / 10, qPrintable(QStringLiteral("heard %1 ms after the call").arg(lastLoud * 1000 / rate)));
    qInfo("heard %lld ms after the call", static_cast<long long>(lastLoud * 1000 / rate));
    if (control != Control::Pause) {
        QVERIFY(module_.ESStop(instance.h));
        return;
    }
    // Resumed, the sound goes on where it paused: the sink got the whole
    // tone, in two parts.
    QVERIFY(module_.ESResume(instance.h));
    QVERIFY(instance.waitUntilStopped(hangLimitMs + 5000));
    QCOMPARE(instance.error(), ES_ERR_NONE);
    QVERIFY(recorder_->waitPast(Clock::now(), 200, hangLimitMs));
    const std::vector<int16_t> whole = recorder_->samples(before);
    const int64_t first = pulsetest::firstLoudFrame(whole, 2);
    const int64_t gapStart = first + pulsetest::firstSilentRun(whole, 2, first, rate / 10);
    const int64_t resumed = pulsetest::firstLoudFrame(whole, 2, gapStart, 1);
    QVERIFY(first >= 0 && resumed > gapStart);
    // From the silence before the sound, without the silence of the pause
    // but for `silentFrames`. (The tone is exactly silent on both channels
    // every 50 ms: such a frame just before or after the pause cannot be
    // told from the pause.)
    const auto joinedWith = [&](size_t silentFrames) {
        std::vector<int16_t> joined(whole.begin(), whole.begin() + gapStart * 2);
        joined.insert(joined.end(), silentFrames * 2, 0);
        joined.insert(joined.end(), whole.begin() + resumed * 2, whole.end());
        return server_.isPipeWire() ? pulsetest::withoutGaps(joined, 2, rate / 1000) : joined;
    };
    const std::vector<int16_t> joined = joinedWith(0);
    const std::vector<int16_t> source = toneWithin(0, 3000, 0);
    if (pulsetest::findFrames(joined, source, 2) >= 0 || pulsetest::findFrames(joinedWith(1), source, 2) >= 0)
        return;
    // Where what was heard leaves the tone, and how long it lasts: frames
    // lost or doubled at the pause, or elsewhere.
    const std::vector<int16_t> opening(source.begin(), source.begin() + rate / 50 * 2);
    const int64_t at = pulsetest::findFrames(joined, opening, 2);
    int64_t same = -1;
    if (at >= 0) {
        const auto heardTone = joined.begin() + at * 2;
        const auto length = std::min<ptrdiff_t>(joined.end() - heardTone, ptrdiff_t(source.size()));
        same = (std::mismatch(source.begin(), source.begin() + length, heardTone).first - source.begin()) / 2;
    }
    const int64_t heardFrames = pulsetest::lastLoudFrame(joined, 2) - pulsetest::firstLoudFrame(joined, 2) + 1;
    const int64_t toneFrames = pulsetest::lastLoudFrame(source, 2) - pulsetest::firstLoudFrame(source, 2) + 1;
    const QString what = QStringLiteral("paused %1 ms in, resumed after %2 ms; the tone whole for its first %3 "
                                        "frames, %4 frames heard of %5")
                             .arg((gapStart - first) * 1000 / rate)
                             .arg((resumed - gapStart) * 1000 / rate)
                             .arg(same)
                             .arg(heardFrames)
                             .arg(toneFrames);
    // Through PipeWire, on either route, the graph may skip a cycle or a few
    // of what a late client gave (hearWhole()), and frames near the pause
    // have been seen to differ. There the sound must go on whole within
    // 50 ms, not join frame for frame: a period of the module's (125 ms)
    // handed over twice or lost still shows.
    if (server_.isPipeWire() && std::abs(heardFrames - toneFrames) < rate / 20) {
        qInfo("%s", qPrintable(what));
        return;
    }
    QFAIL(qPrintable(what));
}

void PacedServerTest::hungServerNeverHoldsTheCaller_data() {
    QTest::addColumn<Call>("call");
    QTest::newRow("ESStop") << Call::Stop;
    QTest::newRow("ESClose") << Call::Close;
    QTest::newRow("ESDeInitModule") << Call::DeInit;
    QTest::newRow("ESPause, ESResume") << Call::Pause;
    QTest::newRow("ESStop, then ESPlay again") << Call::PlayAfterStop;
    QTest::newRow("ESInitStream") << Call::InitStream;
}

// With the server stopped (SIGSTOP) the calls return at once: a device kept
// waiting keeps only the module's own threads waiting. ESInitStream gives up
// with code 6. Once the server goes on, what the device held is freed.
void PacedServerTest::hungServerNeverHoldsTheCaller() {
    QFETCH(Call, call);

    Instance instance(module_);
    const QString five = fixture(QStringLiteral("five-seconds.wav"));
    if (call == Call::InitStream) {
        QVERIFY(instance.open(five));
        server_.hang();
        bool ready = true;
        QVERIFY2(returnsWithin(hangLimitMs, [&] { ready = module_.ESInitStream(instance.h); }),
                 "ESInitStream waits on the hung server");
        // pipewire-alsa opens a device without waiting for its server's
        // answers; the pulse plugin waits for them, and the module gives up.
        if (!ready) {
            QCOMPARE(instance.error(), ES_ERR_OUTPUT);
            QCOMPARE(instance.mode(), ES_MODE_OPEN);
        }
        server_.resume();
        QVERIFY(ready || module_.ESInitStream(instance.h));
        QVERIFY(module_.ESClose(instance.h));
        verifyEverythingFreed();
        return;
    }

    const int64_t before = recorder_->frames();
    QVERIFY(instance.start(five));
    QVERIFY(QTest::qWaitFor([&] { return pulsetest::firstLoudFrame(recorder_->samples(before), 2) >= 0; },
                            hangLimitMs));
    server_.hang();
    QTest::qWait(100);
    const bool returned = returnsWithin(hangLimitMs, [&] {
        switch (call) {
        case Call::Stop:
            module_.ESStop(instance.h);
            break;
        case Call::Close:
            module_.ESClose(instance.h);
            break;
        case Call::DeInit:
            instance.deinit();
            break;
        case Call::Pause:
            module_.ESPause(instance.h);
            module_.ESResume(instance.h);
            module_.ESSetVolume(instance.h, 0x80008000);
            module_.ESSetPos(instance.h, 1000);
            break;
        case Call::PlayAfterStop:
            module_.ESStop(instance.h);
            module_.ESPlay(instance.h);
            break;
        case Call::InitStream:
            break;
        }
    });
    QVERIFY2(returned, "the call waits on the hung server");
    if (call == Call::Stop)
        QCOMPARE(instance.mode(), ES_MODE_STOPPED);
    if (call == Call::Close)
        QCOMPARE(instance.mode(), ES_MODE_CLOSED);

    const int64_t resumedAt = recorder_->frames();
    server_.resume();
    if (call == Call::PlayAfterStop) {
        // The new run opens the device again once the server answers.
        QVERIFY(QTest::qWaitFor(
            [&] { return pulsetest::firstLoudFrame(recorder_->samples(resumedAt), 2) >= 0; }, hangLimitMs));
        QCOMPARE(instance.mode(), ES_MODE_PLAYING);
    }
    if (instance.h)
        instance.deinit();
    verifyEverythingFreed();
}

// The server killed while a sound plays: the sound ends with code 6 at once,
// and the playing thread does not spin meanwhile.
void PacedServerTest::vanishedServerEndsTheSoundWithoutSpinning() {
    const Instance instance(module_);
    const int64_t before = recorder_->frames();
    QVERIFY(instance.start(fixture(QStringLiteral("five-seconds.wav"))));
    QVERIFY(QTest::qWaitFor([&] { return pulsetest::firstLoudFrame(recorder_->samples(before), 2) >= 0; },
                            hangLimitMs));
    const double cpuBefore = cpuSeconds();
    const auto killed = Clock::now();
    server_.vanish();
    QVERIFY(instance.waitUntilStopped(hangLimitMs));
    const auto stopped = Clock::now();
    QCOMPARE(instance.error(), ES_ERR_OUTPUT);
    // As long again for a thread that would spin on.
    QTest::qWait(static_cast<int>(std::max<int64_t>(ms(stopped - killed), 100)));
    const double cpu = cpuSeconds() - cpuBefore;
    qInfo("ended %lld ms after the kill, %.0f ms of CPU", static_cast<long long>(ms(stopped - killed)), cpu * 1000);
    QVERIFY2(cpu < 0.3, qPrintable(QStringLiteral("%1 s of CPU").arg(cpu)));
    QVERIFY(module_.ESClose(instance.h));
    recorder_.reset();
    QVERIFY2(server_.start(), server_.error().c_str());
}

// A module whose playing thread a hung server holds is freed by its caller
// (ESDeInitModule, then dlclose): it stays in memory (for the rest of the
// process), and the thread ends cleanly once the server goes on.
void PacedServerTest::staysLoadedWhileItsThreadRuns() {
    const QString copy = fixture(QStringLiteral("second/PakVista.dll"));
    QVERIFY(QDir().mkpath(fixture(QStringLiteral("second"))));
    QFile::remove(copy);
    QVERIFY(QFile::copy(QStringLiteral(PAKVISTA_DECODER_PATH), copy));
    const QByteArray path = QFile::encodeName(copy);
    {
        const DecoderModule second(path.constData());
        QVERIFY2(second.isLoaded(), second.error().c_str());
        Instance instance(second);
        const int64_t before = recorder_->frames();
        QVERIFY(instance.start(fixture(QStringLiteral("five-seconds.wav"))));
        QVERIFY(QTest::qWaitFor([&] { return pulsetest::firstLoudFrame(recorder_->samples(before), 2) >= 0; },
                                hangLimitMs));
        server_.hang();
        QTest::qWait(100);
        QVERIFY2(returnsWithin(hangLimitMs, [&] { instance.deinit(); }), "ESDeInitModule waits on the hung server");
    } // dlclose
    QVERIFY2(dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD), "the module left memory under its own thread");
    server_.resume();
    verifyEverythingFreed();
}

void PacedServerTest::resamplesForADeviceWithoutTheRate_data() {
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QByteArray>("environment");
    QTest::newRow("named by ESSetOutputDev") << QByteArray("fixedrate") << QByteArray();
    QTest::newRow("named by PAKVISTA_AUDIO_DEVICE") << QByteArray() << QByteArray("fixedrate");
}

// A device with only 48 kHz ("fixedrate", fixedrateplugin.cpp) and a 44.1 kHz
// sound: the device gets the sound resampled to its rate by ALSA's converter
// (its 440 Hz stay 440 Hz, its second lasts 48000 frames), never the sound's
// own frames, which it would play 9 % too high.
void PacedServerTest::resamplesForADeviceWithoutTheRate() {
    QFETCH(QByteArray, device);
    QFETCH(QByteArray, environment);

    const QString played = QString::fromStdString(server_.folder()) + QStringLiteral("/fixedrate.raw");
    QFile::remove(played);
    QVERIFY(writeWav(fixture(QStringLiteral("second.wav")), rate, 2, toneWithin(0, 1000, 0)));
    const Instance instance(module_);
    QVERIFY(module_.ESSetOutputDev(instance.h, device.constData()));
    QVERIFY(instance.open(fixture(QStringLiteral("second.wav"))));
    const QByteArray saved = qgetenv("PAKVISTA_AUDIO_DEVICE");
    qputenv("PAKVISTA_AUDIO_DEVICE", environment);
    const bool ready = module_.ESInitStream(instance.h);
    qputenv("PAKVISTA_AUDIO_DEVICE", saved);
    QVERIFY(ready);
    QVERIFY(module_.ESPlay(instance.h));
    QVERIFY(instance.waitUntilStopped(hangLimitMs));
    QCOMPARE(instance.error(), ES_ERR_NONE);

    QFile file(played);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    std::vector<int16_t> samples(static_cast<size_t>(bytes.size()) / 2);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    const int64_t first = pulsetest::firstLoudFrame(samples, 2, 0, 200);
    const int64_t last = pulsetest::lastLoudFrame(samples, 2, 200);
    QVERIFY(first >= 0);
    QVERIFY2(std::abs(last - first - 48000) < 480, qPrintable(QStringLiteral("%1 frames").arg(last - first)));
    // Rising zero crossings of the left channel over half a second.
    int crossings = 0;
    for (int64_t frame = first + 12000; frame < first + 36000; ++frame)
        crossings += samples[static_cast<size_t>(frame * 2)] <= 0 && samples[static_cast<size_t>(frame * 2 + 2)] > 0;
    QVERIFY2(std::abs(crossings - 220) <= 4, qPrintable(QStringLiteral("%1 Hz").arg(crossings * 2)));
}

// One class per route, so that the output names the route.
class OnPulseAudio : public PacedServerTest {
    Q_OBJECT
public:
    using PacedServerTest::PacedServerTest;
};

class OnPipeWireAlsa : public PacedServerTest {
    Q_OBJECT
public:
    using PacedServerTest::PacedServerTest;
};

class OnPipeWirePulse : public PacedServerTest {
    Q_OBJECT
public:
    using PacedServerTest::PacedServerTest;
};

int runPacedServerTest(int argc, char** argv, pulsetest::PulseServer& server) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Without a choice on the command line, what each route is for.
    const auto chosen = [&](QStringList functions) { return argc > 1 ? arguments : arguments + functions; };
    switch (server.route()) {
    case pulsetest::Route::PulseAudio: {
        OnPulseAudio test(server);
        return QTest::qExec(&test, arguments) != 0 ? 1 : 0;
    }
    case pulsetest::Route::PipeWireAlsa: {
        OnPipeWireAlsa test(server);
        return QTest::qExec(&test, chosen({QStringLiteral("playsEveryFrame"), QStringLiteral("playsManyChannels"),
                                            QStringLiteral("controlsAreHeardSoon"),
                                            QStringLiteral("hungServerNeverHoldsTheCaller"),
                                            QStringLiteral("vanishedServerEndsTheSoundWithoutSpinning")})) != 0
                   ? 1
                   : 0;
    }
    case pulsetest::Route::PipeWirePulse: {
        OnPipeWirePulse test(server);
        return QTest::qExec(&test, chosen({QStringLiteral("controlsAreHeardSoon"),
                                            QStringLiteral("hungServerNeverHoldsTheCaller"),
                                            QStringLiteral("vanishedServerEndsTheSoundWithoutSpinning")})) != 0
                   ? 1
                   : 0;
    }
    }
    return 1;
}

#include "tst_pacedserver.moc"
