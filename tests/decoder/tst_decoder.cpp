// SPDX-License-Identifier: GPL-2.0-or-later
// The decoder module loaded as the sound player loads it, playing sound files
// that the test makes: decoded to a WAV file, to the output callbacks and to
// ALSA's null device, with limits, volume, pausing, stopping, input through
// callbacks, damaged files and calls in the wrong state.
#include "decodermodule.h"
#include "soundfixtures.h"
#include "tests.h"

#include <QTest>

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <numbers>
#include <thread>

namespace {

// The 1.5 s tone is 44100 * 3 / 2 = 66150 frames, which the module should report as 1500 ms. The
// frame numbers expected by the limit, position and jump tests are worked out from this rate.
constexpr int toneRate = 44100;
constexpr int64_t toneFrames = toneRate * 3 / 2;
// Time that only a hung stream takes; never a measure of speed.
constexpr int hangGuardMs = 30000;

// What the output callbacks received.
struct Collector {
    // Guards the plain fields, which the module's playing thread writes. The tests read the sound
    // and the events without taking it, so they do so only once the stream has stopped or been
    // closed.
    std::mutex mutex;
    Sound sound;
    QStringList events; // "init", "buffers", "done"; consecutive buffers count once
    int largestBuffer = 0;
    int bits = 0;
    // Stays true once any callback has run on the thread that built the collector.
    bool onCallerThread = false;
    // The initialiser runs in the constructor, so this is the test's own thread.
    std::thread::id caller = std::this_thread::get_id();
    // Atomic because the pause and stop tests read it while the playing thread may still be adding
    // to it.
    std::atomic<int> buffers = 0;
    std::atomic<int> delayMs = 0; // per buffer, to take about as long as a device would

    // Takes `size` in bytes, while the samples are 16-bit, so size / 2 of them are appended: 16384
    // bytes are 8192 samples, or 4096 stereo frames. Channels and rate are taken from the latest
    // buffer, and the largest size is kept for the check on the buffer limit.
    static ESResult output(void* data, int32_t bits, int32_t channels, int32_t rate, int32_t size,
                           void* user) {
        auto& self = *static_cast<Collector*>(user);
        {
            const std::lock_guard lock(self.mutex);
            self.note(QStringLiteral("buffers"));
            self.bits = bits;
            self.sound.channels = channels;
            self.sound.sampleRate = rate;
            self.largestBuffer = std::max(self.largestBuffer, size);
            const auto* samples = static_cast<const int16_t*>(data);
            self.sound.samples.insert(self.sound.samples.end(), samples, samples + size / 2);
        }
        // Counted after the samples are stored, so a count of n means that n buffers are already
        // in `sound`.
        ++self.buffers;
        // The sleep is outside the locked block, so the mutex is not held while the pretended
        // device is busy.
        std::this_thread::sleep_for(std::chrono::milliseconds(self.delayMs));
        return 1;
    }

    // One callback serves both ends of the stream: a nonzero `init` is noted as the start and zero
    // as the end.
    static ESResult action(ESBool init, void* user) {
        auto& self = *static_cast<Collector*>(user);
        const std::lock_guard lock(self.mutex);
        self.note(init ? QStringLiteral("init") : QStringLiteral("done"));
        return 1;
    }

    // The caller must hold the mutex. Only a change of event is appended, so init, buffers,
    // buffers, buffers, done is kept as three entries and a test can compare the whole list
    // however many buffers there were.
    void note(const QString& event) {
        onCallerThread = onCallerThread || std::this_thread::get_id() == caller;
        if (events.isEmpty() || events.last() != event)
            events.append(event);
    }

    // Makes the collector ready for another run on the same instance. It keeps the delay, the bit
    // depth, the largest buffer and the thread flag, which go on covering all the runs together.
    void clear() {
        const std::lock_guard lock(mutex);
        sound = {};
        events.clear();
        buffers = 0;
    }
};

// The player's input callbacks over a file.
struct FileInput {
    // Handed to the module by open() and expected back in each later callback, which shows that
    // the module passes the user data through unchanged.
    static constexpr int32_t token = 4242;

    QFile file;
    // What open() tells the module about seeking. False makes the module treat the input as one
    // that can be read forward only, though seek() itself does not look at it.
    bool canSetPos = true;
    bool opens = true;
    int delayMs = 0; // per read, to take about as long as playing would
    // Lets a test tell that the input was closed, and that it was closed once rather than twice.
    int closes = 0;
    bool tokenKept = true;

    explicit FileInput(const QString& path) : file(path) {}

    // Finds the object behind the callback's user pointer and checks the token on the way. One
    // wrong token leaves `tokenKept` false for good, so a test needs to look only once, at the
    // end.
    static FileInput& of(void* user, int32_t userData) {
        auto& self = *static_cast<FileInput*>(user);
        self.tokenKept = self.tokenKept && userData == token;
        return self;
    }

    // Does not go through of(), because the token is only given out here. Both results are written
    // before the file is tried, so they are set even when opening fails and the callback returns
    // 0.
    static ESResult open(void* user, int32_t* userData, ESResult* canSetPos) {
        auto& self = *static_cast<FileInput*>(user);
        *userData = token;
        *canSetPos = self.canSetPos;
        return self.opens && self.file.open(QIODevice::ReadOnly);
    }

    static ESResult close(void* user, int32_t userData) {
        FileInput& self = of(user, userData);
        self.file.close();
        ++self.closes;
        return 1;
    }

    static ESResult getSize(void* user, int32_t userData, int32_t* size) {
        *size = static_cast<int32_t>(of(user, userData).file.size());
        return 1;
    }

    // `newPos` goes in as an offset and comes out as the absolute position reached. Mode 0 counts
    // from the start, 1 from the current position, anything else from the end: in a file of 1000
    // bytes, -128 with mode 2 gives 872. A target before the start fails, returns 0 and leaves
    // `newPos` as it was.
    static ESResult seek(void* user, int32_t userData, int32_t* newPos, int32_t seekMode) {
        QFile& file = of(user, userData).file;
        const qint64 base = seekMode == 0 ? 0 : seekMode == 1 ? file.pos() : file.size();
        if (!file.seek(base + *newPos))
            return 0;
        *newPos = static_cast<int32_t>(file.pos());
        return 1;
    }

    // The end of the file counts as success with 0 bytes read. Only a read error, where QFile
    // gives -1, returns 0, so the module can tell a finished input from a broken one.
    static ESResult read(void* user, int32_t userData, void* buffer, int32_t bytesToRead,
                         int32_t* bytesRead) {
        FileInput& self = of(user, userData);
        std::this_thread::sleep_for(std::chrono::milliseconds(self.delayMs));
        const qint64 got = self.file.read(static_cast<char*>(buffer), bytesToRead);
        *bytesRead = static_cast<int32_t>(got);
        return got >= 0;
    }
};

// One decoder instance, freed with the test. Whatever its callbacks use is
// declared before it, since its playing thread may run until it is freed.
class Instance {
public:
    // Keeps a reference to the module, which must outlive the instance; in these tests it is a
    // member of the test class while instances are local variables.
    explicit Instance(const DecoderModule& module) : es(module), h(module.ESInitModule()) {}
    // Also runs after a test has freed the handle itself, as one row of stopsWhilePlaying does, so
    // freeing a handle that is already gone has to be harmless.
    ~Instance() { es.ESDeInitModule(h); }
    // A copy would free the same handle a second time.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // All three calls are needed: the mode alone does not turn the callbacks on, and without
    // ESUseOutCB the module refuses ESPlay with code 9, as refusesCallsInTheWrongState checks. The
    // collector must outlive the playing thread.
    void collectInto(Collector& collector) const {
        es.ESSetOutputMode(h, ES_OUTPUT_CALLBACK);
        es.ESSetOutCB(h, &Collector::output, &Collector::action, &collector);
        es.ESUseOutCB(h, 1);
    }

    // With this mode the sound comes from the callbacks, so a test may call ESOpen without setting
    // an input name.
    void readThrough(FileInput& input) const {
        es.ESSetInputMode(h, ES_INPUT_CALLBACK);
        es.ESSetInCB(h, &FileInput::open, &FileInput::close, &FileInput::getSize, &FileInput::seek,
                     &FileInput::read, &input);
    }

    // Sets the name even when input callbacks are in use. The encoded name is a temporary that is
    // gone before ESOpen runs.
    bool open(const QString& path) const {
        es.ESSetInputName(h, QFile::encodeName(path).constData());
        return es.ESOpen(h);
    }

    // Stops at the first step that fails, so the error code and the mode afterwards belong to that
    // step.
    bool start(const QString& path) const { return open(path) && es.ESInitStream(h) && es.ESPlay(h); }

    // Polls the mode instead of waiting for a signal, and returns false after the 30 s guard. It
    // waits for the stopped mode alone, so an instance that was closed or freed would run into the
    // guard.
    bool waitUntilStopped() const {
        return QTest::qWaitFor([this] { return mode() == ES_MODE_STOPPED; }, hangGuardMs);
    }

    int mode() const { return es.ESGetPlayerMode(h); }
    int error() const { return es.ESLastError(h); }
    // Starts from -1, which is no valid position, so a refused call that writes nothing cannot
    // pass for a position of 0.
    int32_t position() const {
        int32_t ms = -1;
        es.ESGetPos(h, &ms);
        return ms;
    }

    const DecoderModule& es;
    const ESHandle h;
};

// How well a lossy decoding matches its source, at the lag (the codec's
// leading delay) where they match best.
struct Likeness {
    int64_t lag = 0;
    // Starts at the lowest possible value, so the first lag tried normally replaces it. If nothing
    // overlaps, it stays at -1 and fails the check in compareDecoded.
    double correlation = -1;  // the worse channel's
    double relativeError = 1; // RMS of the difference over RMS of the source, worse channel
};

// The samples are interleaved: frame 10 of the right channel in stereo is at 10 * 2 + 1 = 21.
// Nothing is checked here, so the caller must keep the frame and the channel in range.
double sampleAt(const Sound& sound, int64_t frame, int channel) {
    return sound.samples[static_cast<size_t>(frame * sound.channels + channel)];
}

// Shifts the decoded sound back by 0 to 4095 frames and scores each shift by its worse channel, so
// one good channel cannot hide a bad one. Both sounds must have the same number of channels, which
// compareDecoded checks first.
Likeness likeness(const Sound& source, const Sound& decoded) {
    Likeness best;
    // Keeps the lag below the decoded length, so at least one frame overlaps. An empty sound gives
    // a limit of 0 and the loop never runs.
    const int64_t overlapLimit = std::min(source.frames(), decoded.frames());
    for (int64_t lag = 0; lag < 4096 && lag < overlapLimit; ++lag) {
        // Source frame f is compared with decoded frame f + lag, so the overlap must end before
        // the decoded sound does. With 66150 source frames, 67000 decoded and a lag of 1105, that
        // is min(66150, 65895) = 65895 frames.
        const int64_t frames = std::min(source.frames(), decoded.frames() - lag);
        double worstCorrelation = 1;
        double worstError = 0;
        for (int channel = 0; channel < source.channels; ++channel) {
            double sd = 0, ss = 0, dd = 0, diff = 0;
            // Looking at every third frame is enough to place tones of 440 and 660 Hz and cuts the
            // work to a third, which matters with up to 4096 lags.
            for (int64_t frame = 0; frame < frames; frame += 3) {
                const double s = sampleAt(source, frame, channel);
                const double d = sampleAt(decoded, frame + lag, channel);
                sd += s * d;
                ss += s * s;
                dd += d * d;
                diff += (s - d) * (s - d);
            }
            // The correlation ignores loudness, so a decoding at half the level still scores 1;
            // the relative error catches it with 0.5. Swapped channels pair 440 Hz with 660 Hz and
            // drop the correlation to near 0. The 1e-9 keeps silence from dividing by zero.
            worstCorrelation = std::min(worstCorrelation, sd / std::sqrt(ss * dd + 1e-9));
            worstError = std::max(worstError, std::sqrt(diff / (ss + 1e-9)));
        }
        // The strict comparison keeps the smallest lag among equals, and the error stored is the
        // one at that lag, not the smallest error found.
        if (worstCorrelation > best.correlation)
            best = {lag, worstCorrelation, worstError};
    }
    return best;
}

QString firstDifference(const Sound& actual, const Sound& expected) {
    // This form of std::mismatch stops at the end of the shorter range. If 3 samples match the
    // first 3 of 5, the reported index is 3, the shorter length. The index counts interleaved
    // samples, so in stereo 7 is the right channel of frame 3.
    const auto [a, e] = std::mismatch(actual.samples.begin(), actual.samples.end(), expected.samples.begin(),
                                      expected.samples.end());
    return QStringLiteral("%1 samples against %2; first difference at sample %3")
        .arg(actual.samples.size())
        .arg(expected.samples.size())
        .arg(a - actual.samples.begin());
}

// Exact for lossless formats; for lossy ones the tone must come through with
// the right channels and length, whatever the codec's delay.
void compareDecoded(const Sound& decoded, const Sound& source, bool exact) {
    // A failed check here returns from this function alone, so it is called as the last step of a
    // test. Rate and channels come first because likeness() indexes both sounds by the source's
    // channels.
    QCOMPARE(decoded.sampleRate, source.sampleRate);
    QCOMPARE(decoded.channels, source.channels);
    if (exact) {
        QVERIFY2(decoded.samples == source.samples, qPrintable(firstDifference(decoded, source)));
        return;
    }
    const Likeness match = likeness(source, decoded);
    const QString report = QStringLiteral("lag %1, correlation %2, error %3, %4 frames against %5")
                               .arg(match.lag)
                               .arg(match.correlation)
                               .arg(match.relativeError)
                               .arg(decoded.frames())
                               .arg(source.frames());
    QVERIFY2(match.correlation > 0.98, qPrintable(report));
    QVERIFY2(match.relativeError < 0.2, qPrintable(report));
    // Takes the leading delay off before comparing lengths: 67255 decoded frames at a lag of 1105
    // match a source of 66150 exactly. What remains may differ by up to 4095 frames, about 93 ms
    // at 44100 Hz, for the padding a codec leaves at the end.
    QVERIFY2(std::abs(decoded.frames() - match.lag - source.frames()) < 4096, qPrintable(report));
}

// The stretch of `sound` from frame `start` to frame `end`.
Sound excerpt(const Sound& sound, int64_t start, int64_t end) {
    // Needs 0 <= start <= end <= frames, with the end frame left out. Equal limits give no samples
    // but keep the rate and channels, which serves the rows where nothing is to be played.
    Sound part{sound.sampleRate, sound.channels, {}};
    part.samples.assign(sound.samples.begin() + start * sound.channels,
                        sound.samples.begin() + end * sound.channels);
    return part;
}

// File means a WAV file in decodes() but the null device in the tests that interrupt playing.
enum class Output { File, Callbacks };
// In the order in which reach() passes through them; each state includes the steps of those before
// it.
enum class State { Closed, Open, Ready, Playing };
using Call = std::function<ESResult(const DecoderModule&, ESHandle)>;
using TextQuery = std::function<ESResult(char*, int32_t*)>;

} // namespace

// These let the types be used as columns of test data. The macro must stand at global scope, hence
// after the anonymous namespace is closed.
Q_DECLARE_METATYPE(Output)
Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(TextQuery)

class DecoderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest runs this once before the other slots, and each slot ending in _data before the test
    // it names. The data functions can therefore use the loaded module and the tone files.
    void initTestCase();
    void exportsExactlyTheEntryPoints();
    void answersTextQueries_data();
    void answersTextQueries();
    void decodes_data();
    void decodes();
    void readsThroughInputCallbacks_data();
    void readsThroughInputCallbacks();
    void playsOnTheNullDevice_data();
    void playsOnTheNullDevice();
    void refusesAMissingDevice_data();
    void refusesAMissingDevice();
    void refusesBadInput_data();
    void refusesBadInput();
    void endsDamagedSoundCleanly_data();
    void endsDamagedSoundCleanly();
    void stopsWhilePlaying_data();
    void stopsWhilePlaying();
    void pausesAndResumes_data();
    void pausesAndResumes();
    void playsTheSpanBetweenLimits_data();
    void playsTheSpanBetweenLimits();
    void playsAgainFromTheStartOrTheSetPosition();
    void jumpsToTheSetPositionWhilePlaying();
    void scalesEachChannelByItsVolume_data();
    void scalesEachChannelByItsVolume();
    void refusesCallsInTheWrongState_data();
    void refusesCallsInTheWrongState();
    void refusesUnknownHandles();
    void takesThePlayersCallSequence();
    void playsEverySampleFormatAtItsLevel_data();
    void playsEverySampleFormatAtItsLevel();
    void playsAVbrMp3ToItsRealEnd_data();
    void playsAVbrMp3ToItsRealEnd();

private:
    // Only builds a path in the temporary directory; the file need not exist, which the rows for a
    // missing file count on.
    QString fixture(const QString& name) const { return dir_.filePath(name); }
    // Gives the full path, or an empty string when the file could not be written.
    QString makeFile(const QString& name, const QByteArray& bytes) const;
    void reach(State state, const Instance& instance, Collector& collector) const;
    // Plays the tone for a while yet: on the null device (File) read through
    // input callbacks, or on output callbacks, either taking 2 ms a buffer.
    void startPlaying(Output output, const Instance& instance, Collector& collector, FileInput& input) const;

    // Loaded when the test object is built, so a failure shows only when initTestCase asks for it.
    DecoderModule module_{PAKVISTA_DECODER_PATH};
    QTemporaryDir dir_;
};

// Makes the tone files that most later tests read. If a check fails here, QTest skips the rest of
// the tests, so none of them runs without the module or its files.
void DecoderTest::initTestCase() {
    QVERIFY2(module_.isLoaded(), module_.error().c_str());
    QVERIFY(dir_.isValid());
    const struct {
        const char* name;
        int format;
        int rate;
    } tones[] = {
        {"tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, toneRate},
        {"tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, toneRate},
        {"tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, toneRate},
        {"tone.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000},
        {"tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, toneRate},
    };
    // Each file lasts 1.5 s: 66150 frames at 44100 Hz, or 72000 at 48000 Hz. The Opus file has its
    // own rate because Opus has no 44100 Hz mode.
    for (const auto& t : tones)
        QVERIFY2(
            writeTone(fixture(QString::fromLatin1(t.name)).toStdString(), t.format, t.rate, t.rate * 3 / 2),
            t.name);
}

QString DecoderTest::makeFile(const QString& name, const QByteArray& bytes) const {
    QFile file(fixture(name));
    // A short write counts as a failure too. The bytes are flushed when `file` is destroyed on
    // return, so the caller finds the file complete.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

// Lists the symbols the shared library defines for the dynamic linker and compares them with the
// names the loader looks up. A missing entry point fails the test, and so does an extra symbol
// that leaks out of the library.
void DecoderTest::exportsExactlyTheEntryPoints() {
    QProcess nm;
    nm.start(QStringLiteral("nm"),
             {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral("--format=just-symbols"),
              QStringLiteral(PAKVISTA_DECODER_PATH)});
    // Also false when nm cannot be started, so the test needs it on the path.
    QVERIFY(nm.waitForFinished());
    QStringList exported = QString::fromLatin1(nm.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QStringList expected;
    for (const std::string_view name : DecoderModule::entryNames)
        expected.append(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    // nm and the loader list the names in different orders; sorting leaves only real differences.
    exported.sort();
    expected.sort();
    QCOMPARE(exported, expected);
    QCOMPARE(module_.ESGetVersion(), 0x0100);
}

// The queries are taken from the module's entry points when the rows are made, so the module must
// be loaded by then.
void DecoderTest::answersTextQueries_data() {
    QTest::addColumn<TextQuery>("query");
    QTest::addColumn<QStringList>("parts");
    QTest::newRow("about") << TextQuery(module_.ESGetAbout) << QStringList{QStringLiteral("PakVista")};
    QTest::newRow("name") << TextQuery(module_.ESGetName) << QStringList{QStringLiteral("PakVista")};
    QTest::newRow("extensions") << TextQuery(module_.ESGetExts)
                                << QStringList{QStringLiteral("mp3"), QStringLiteral("ogg"),
                                               QStringLiteral("wav")};
}

void DecoderTest::answersTextQueries() {
    QFETCH(TextQuery, query);
    QFETCH(QStringList, parts);

    // A null buffer asks for the length alone, counted without the terminating zero. The -1 shows
    // whether the call wrote anything.
    int32_t length = -1;
    QVERIFY(query(nullptr, &length));
    QVERIFY(length > 0);

    // Filled with 'x' so that a missing terminator shows: the text read back would then run on
    // into the filler and come out longer than `length`.
    QByteArray buffer(length + 1, 'x');
    // On the way in this is the room in the buffer, terminator included; on the way out it is the
    // characters written without it. For a text of 8 characters, 9 goes in and 8 comes back.
    int32_t size = length + 1;
    QVERIFY(query(buffer.data(), &size));
    QCOMPARE(size, length);
    const QString text = QString::fromLatin1(buffer.constData());
    QCOMPARE(text.size(), length);
    for (const QString& part : parts)
        QVERIFY2(text.contains(part), qPrintable(text));

    // One byte short: the text cut to fit, and false.
    buffer.fill('x');
    // For a text of 8 characters, room for 8 bytes holds 7 and the terminator, so 7 must come back
    // together with the refusal.
    size = length;
    QVERIFY(!query(buffer.data(), &size));
    QCOMPARE(size, length - 1);
    QCOMPARE(QString::fromLatin1(buffer.constData()), text.left(length - 1));
}

// Crosses the five files with the two outputs, ten rows in all. Opus is expected as the Ogg major
// format because that is its container; the codec sits in the subtype, which the test masks off.
void DecoderTest::decodes_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("majorFormat");
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<Output>("output");
    const struct {
        const char* name;
        const char* file;
        int major;
        int rate;
        bool exact;
    } formats[] = {
        {"wav", "tone.wav", SF_FORMAT_WAV, toneRate, true},
        {"flac", "tone.flac", SF_FORMAT_FLAC, toneRate, true},
        {"ogg vorbis", "tone.ogg", SF_FORMAT_OGG, toneRate, false},
        {"opus", "tone.opus", SF_FORMAT_OGG, 48000, false},
        {"mp3", "tone.mp3", SF_FORMAT_MPEG, toneRate, false},
    };
    for (const auto& f : formats) {
        for (const Output output : {Output::File, Output::Callbacks}) {
            const QByteArray row =
                QByteArray(f.name) + (output == Output::File ? " to a wav file" : " to the callbacks");
            QTest::newRow(row.constData())
                << QString::fromLatin1(f.file) << f.major << f.rate << f.exact << output;
        }
    }
}

// Walks one sound through closed, open, ready, playing, stopped and closed, checking the mode and
// the reported facts at each stage before it looks at the samples.
void DecoderTest::decodes() {
    QFETCH(QString, file);
    QFETCH(int, majorFormat);
    QFETCH(int, sampleRate);
    QFETCH(bool, exact);
    QFETCH(Output, output);

    Collector collector;
    const Instance instance(module_);
    const QString wav = fixture(QStringLiteral("decoded.wav"));
    if (output == Output::Callbacks) {
        instance.collectInto(collector);
    } else {
        QVERIFY(module_.ESSetOutputMode(instance.h, ES_OUTPUT_FILE));
        QVERIFY(module_.ESSetOutputName(instance.h, QFile::encodeName(wav).constData()));
    }
    QVERIFY(instance.open(fixture(file)));
    QCOMPARE(instance.mode(), ES_MODE_OPEN);

    int32_t rate = 0, channels = 0, bits = 0, frames = 0, format = 0, size = 0;
    QVERIFY(module_.ESGetInfo1(instance.h, &rate, &channels, &bits));
    QCOMPARE(rate, sampleRate);
    QCOMPARE(channels, 2);
    QCOMPARE(bits, 16);
    QVERIFY(module_.ESGetInfo2(instance.h, &frames, &format));
    // The mask drops the subtype and keeps the container, so FLAC with 16-bit samples is compared
    // as plain FLAC.
    QCOMPARE(format & SF_FORMAT_TYPEMASK, majorFormat);
    QVERIFY(module_.ESGetSize(instance.h, &size));
    // The size is in milliseconds and is already known before the stream is set up. The lossless
    // files must give exactly 1500; the lossy ones may be 100 ms off because of codec delay and
    // padding.
    QVERIFY2(std::abs(size - 1500) <= (exact ? 0 : 100), qPrintable(QString::number(size)));

    QVERIFY(module_.ESInitStream(instance.h));
    QCOMPARE(instance.mode(), ES_MODE_READY);
    QVERIFY(module_.ESPlay(instance.h));
    QVERIFY(instance.waitUntilStopped());
    QCOMPARE(instance.error(), ES_ERR_NONE);
    // Only lossless sound must end exactly at its reported size.
    if (exact)
        QCOMPARE(instance.position(), size);
    // Closing comes before the output is looked at, so the WAV file is read back only when the
    // module has finished with it.
    QVERIFY(module_.ESClose(instance.h));
    QCOMPARE(instance.mode(), ES_MODE_CLOSED);

    if (output == Output::Callbacks) {
        // Because repeated buffers are folded into one entry, this exact list proves one start, at
        // least one buffer, one end, and nothing after the end.
        QCOMPARE(collector.events,
                 (QStringList{QStringLiteral("init"), QStringLiteral("buffers"), QStringLiteral("done")}));
        QCOMPARE(collector.bits, 16);
        QVERIFY(!collector.onCallerThread);
        // In bytes: 4096 stereo frames of 16-bit samples.
        QVERIFY(collector.largestBuffer <= 16384);
    }
    const Sound decoded = output == Output::File ? readSound(wav.toStdString()) : collector.sound;
    compareDecoded(decoded, tone(sampleRate, sampleRate * 3 / 2), exact);
}

void DecoderTest::readsThroughInputCallbacks_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<bool>("canSetPos");
    QTest::addColumn<int>("code"); // at the end of playing
    QTest::newRow("wav") << QStringLiteral("tone.wav") << true << true << 0;
    QTest::newRow("flac") << QStringLiteral("tone.flac") << true << true << 0;
    QTest::newRow("ogg vorbis") << QStringLiteral("tone.ogg") << false << true << 0;
    QTest::newRow("mp3") << QStringLiteral("tone.mp3") << false << true << 0;
    QTest::newRow("mp3 read forward only") << QStringLiteral("tone.mp3") << false << false << 0;
    QTest::newRow("flac read forward only") << QStringLiteral("tone.flac") << true << false << 0;
    QTest::newRow("ogg vorbis read forward only") << QStringLiteral("tone.ogg") << false << false << 0;
    // libsndfile looks for chunks past a WAV file's data, then cannot come back.
    QTest::newRow("wav read forward only") << QStringLiteral("tone.wav") << true << false << 5;
}

void DecoderTest::readsThroughInputCallbacks() {
    QFETCH(QString, file);
    QFETCH(bool, exact);
    QFETCH(bool, canSetPos);
    QFETCH(int, code);

    // The input stands before the instance because the module may call it until the instance is
    // freed.
    FileInput input(fixture(file));
    input.canSetPos = canSetPos;
    Collector collector;
    const Instance instance(module_);
    instance.readThrough(input);
    instance.collectInto(collector);
    QVERIFY(module_.ESOpen(instance.h));
    // Starts nonzero, so a forward-only row fails if the module reports success without writing an
    // answer.
    ESResult seekable = 2;
    QVERIFY(module_.ESCanSetPos(instance.h, &seekable));
    QCOMPARE(seekable != 0, canSetPos);
    QVERIFY(module_.ESInitStream(instance.h));
    QVERIFY(module_.ESPlay(instance.h));
    QVERIFY(instance.waitUntilStopped());
    QCOMPARE(instance.error(), code);
    // Reaching the end of the sound must not close the input; ESClose does that, and exactly once.
    QCOMPARE(input.closes, 0);
    QVERIFY(module_.ESClose(instance.h));
    QCOMPARE(input.closes, 1);
    QVERIFY(input.tokenKept);
    // The row that ends with an input error has no promised set of samples, so only its code and
    // the handling of its input are checked.
    if (code == ES_ERR_NONE)
        compareDecoded(collector.sound, tone(toneRate, toneFrames), exact);
}

// The device can be named through the module under either device mode, or left empty and taken
// from the environment.
void DecoderTest::playsOnTheNullDevice_data() {
    QTest::addColumn<int>("outputMode");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QByteArray>("environment");
    QTest::newRow("device named, mode 0") << int(ES_OUTPUT_DEVICE) << QByteArray("null") << QByteArray();
    QTest::newRow("device named, mode 2") << int(ES_OUTPUT_DEVICE2) << QByteArray("null") << QByteArray();
    QTest::newRow("device from the environment")
        << int(ES_OUTPUT_DEVICE) << QByteArray() << QByteArray("null");
}

void DecoderTest::playsOnTheNullDevice() {
    QFETCH(int, outputMode);
    QFETCH(QByteArray, device);
    QFETCH(QByteArray, environment);

    const Instance instance(module_);
    QVERIFY(module_.ESSetOutputMode(instance.h, outputMode));
    QVERIFY(module_.ESSetOutputDev(instance.h, device.constData()));
    QVERIFY(instance.open(fixture(QStringLiteral("tone.ogg"))));
    // Set only around ESInitStream, the call that picks the device, and removed before its result
    // is checked. A failed check returns from the test at once and would otherwise leave the
    // variable set for later tests.
    qputenv("PAKVISTA_AUDIO_DEVICE", environment);
    const bool ready = module_.ESInitStream(instance.h);
    qunsetenv("PAKVISTA_AUDIO_DEVICE");
    QVERIFY(ready);
    QVERIFY(module_.ESPlay(instance.h));
    QVERIFY(instance.waitUntilStopped());
    QCOMPARE(instance.error(), ES_ERR_NONE);
    int32_t size = 0;
    QVERIFY(module_.ESGetSize(instance.h, &size));
    // The position follows what was really decoded and the size is what was announced at opening;
    // for this lossy file they may differ by less than 100 ms.
    QVERIFY2(std::abs(instance.position() - size) < 100, qPrintable(QString::number(instance.position())));
}

void DecoderTest::refusesAMissingDevice_data() {
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<int>("card");
    QTest::addColumn<QByteArray>("environment");
    QTest::newRow("device named") << QByteArray("pakvista-no-such-device") << 0 << QByteArray();
    QTest::newRow("card number") << QByteArray() << 99 << QByteArray();
    QTest::newRow("device from the environment")
        << QByteArray() << 0 << QByteArray("pakvista-no-such-device");
}

// The file opens normally, because the device is not needed until ESInitStream. That call must
// then fail and leave the instance open, so that playing is still refused but closing works.
void DecoderTest::refusesAMissingDevice() {
    QFETCH(QByteArray, device);
    QFETCH(int, card);
    QFETCH(QByteArray, environment);

    const Instance instance(module_);
    QVERIFY(module_.ESSetOutputDev(instance.h, device.constData()));
    QVERIFY(module_.ESSetDevNum(instance.h, card));
    QVERIFY(instance.open(fixture(QStringLiteral("tone.wav"))));
    qputenv("PAKVISTA_AUDIO_DEVICE", environment);
    const bool ready = module_.ESInitStream(instance.h);
    qunsetenv("PAKVISTA_AUDIO_DEVICE");
    QVERIFY(!ready);
    QCOMPARE(instance.error(), ES_ERR_OUTPUT);
    QCOMPARE(instance.mode(), ES_MODE_OPEN);
    QVERIFY(!module_.ESPlay(instance.h));
    QVERIFY(module_.ESClose(instance.h));
}

void DecoderTest::refusesBadInput_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("throughCallbacks");
    // The first `bytes` bytes of a tone file, or nothing when it cannot be read.
    const auto head = [this](const char* name, qsizetype bytes) {
        QFile file(fixture(QString::fromLatin1(name)));
        return file.open(QIODevice::ReadOnly) ? file.read(bytes) : QByteArray();
    };
    QByteArray garbage(4096, '\0');
    // A fixed formula, so the bytes are the same in each run: they begin 13, 151, 38 and stay
    // below 251.
    for (qsizetype i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919 + 13) % 251);

    QTest::newRow("missing file") << fixture(QStringLiteral("absent.wav")) << false;
    QTest::newRow("empty file") << makeFile(QStringLiteral("empty.wav"), {}) << false;
    QTest::newRow("garbage") << makeFile(QStringLiteral("garbage.ogg"), garbage) << false;
    // A plain WAV header takes 44 bytes, so 30 end inside it. The 20 bytes of the FLAC file
    // likewise end inside its first metadata block.
    QTest::newRow("wav cut in its header")
        << makeFile(QStringLiteral("head.wav"), head("tone.wav", 30)) << false;
    QTest::newRow("flac cut in its header")
        << makeFile(QStringLiteral("head.flac"), head("tone.flac", 20)) << false;
    QTest::newRow("ogg cut in its headers")
        << makeFile(QStringLiteral("head.ogg"), head("tone.ogg", 200)) << false;
    // Uses the file that the garbage row above has made, so this row must stay after it.
    QTest::newRow("garbage through the callbacks") << fixture(QStringLiteral("garbage.ogg")) << true;
    // The file does not exist, so FileInput::open returns 0 and the module sees a callback that
    // refuses.
    QTest::newRow("input callbacks that cannot open") << fixture(QStringLiteral("absent.wav")) << true;
}

void DecoderTest::refusesBadInput() {
    QFETCH(QString, path);
    QFETCH(bool, throughCallbacks);

    FileInput input(path);
    const Instance instance(module_);
    if (throughCallbacks)
        instance.readThrough(input);
    QVERIFY(!instance.open(path));
    QCOMPARE(instance.error(), ES_ERR_INPUT);
    QCOMPARE(instance.mode(), ES_MODE_CLOSED);
    // In the callback row with garbage the input did open before the module rejected its contents,
    // so the module must have closed it again.
    QCOMPARE(input.file.isOpen(), false);
}

// Damage past the headers: either the open refuses with code 5, or the sound
// plays what can be decoded and ends, with code 5 when the decoder gave up.
void DecoderTest::endsDamagedSoundCleanly_data() {
    QTest::addColumn<QString>("path");
    // Keeps the first `keep` part of the file, then overwrites `scramble` bytes from one third in,
    // past the headers: in 9000 bytes, 2000 of them cover 3000 to 4999. The stretch must fit in
    // the last two thirds, so a scramble of 2000 needs a file of roughly 3000 bytes or more.
    const auto damaged = [this](const char* from, const char* to, double keep, qsizetype scramble) {
        QFile file(fixture(QString::fromLatin1(from)));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        QByteArray bytes = file.readAll();
        bytes.truncate(static_cast<qsizetype>(static_cast<double>(bytes.size()) * keep));
        for (qsizetype i = 0; i < scramble; ++i)
            bytes[bytes.size() / 3 + i] = static_cast<char>(i * 37);
        return makeFile(QString::fromLatin1(to), bytes);
    };
    QTest::newRow("wav cut in its data") << damaged("tone.wav", "cut.wav", 0.5, 0);
    QTest::newRow("flac cut in its data") << damaged("tone.flac", "cut.flac", 0.5, 0);
    QTest::newRow("ogg vorbis cut in its data") << damaged("tone.ogg", "cut.ogg", 0.5, 0);
    QTest::newRow("mp3 cut in its data") << damaged("tone.mp3", "cut.mp3", 0.5, 0);
    QTest::newRow("flac with scrambled frames") << damaged("tone.flac", "scrambled.flac", 1, 2000);
    QTest::newRow("ogg vorbis with scrambled pages") << damaged("tone.ogg", "scrambled.ogg", 1, 2000);
    QTest::newRow("mp3 with scrambled frames") << damaged("tone.mp3", "scrambled.mp3", 1, 2000);
}

void DecoderTest::endsDamagedSoundCleanly() {
    QFETCH(QString, path);

    Collector collector;
    const Instance instance(module_);
    instance.collectInto(collector);
    if (!instance.open(path)) {
        QCOMPARE(instance.error(), ES_ERR_INPUT);
        return;
    }
    QVERIFY(module_.ESInitStream(instance.h));
    QVERIFY(module_.ESPlay(instance.h));
    QVERIFY(instance.waitUntilStopped());
    QVERIFY2(instance.error() == ES_ERR_NONE || instance.error() == ES_ERR_INPUT,
             qPrintable(QString::number(instance.error())));
    // The closing callback must come even when the decoder gave up halfway, or the player would
    // never learn that the sound is over.
    QCOMPARE(collector.events.last(), QStringLiteral("done"));
    // Only an upper limit: damage may lose any amount of sound, but it must not make the module
    // play on past the length of the tone and some codec padding.
    QVERIFY(collector.sound.frames() <= toneFrames + 4096);
    QVERIFY(module_.ESClose(instance.h));
}

void DecoderTest::stopsWhilePlaying_data() {
    QTest::addColumn<Output>("output"); // File stands for the null device
    QTest::addColumn<Call>("stop");
    QTest::addColumn<int>("modeAfter");
    const Call stop = [](const DecoderModule& m, ESHandle h) { return m.ESStop(h); };
    const Call close = [](const DecoderModule& m, ESHandle h) { return m.ESClose(h); };
    // Wrapped to report success so that it fits the same column as the other two calls. Afterwards
    // the handle is unknown, and the module reports the closed mode for such a handle.
    const Call deinit = [](const DecoderModule& m, ESHandle h) {
        m.ESDeInitModule(h);
        return ESResult{1};
    };
    for (const Output output : {Output::File, Output::Callbacks}) {
        const QByteArray where = output == Output::File ? " on the null device" : " on the callbacks";
        QTest::newRow(("ESStop" + where).constData()) << output << stop << int(ES_MODE_STOPPED);
        QTest::newRow(("ESClose" + where).constData()) << output << close << int(ES_MODE_CLOSED);
        QTest::newRow(("ESDeInitModule" + where).constData()) << output << deinit << int(ES_MODE_CLOSED);
    }
}

// Leaves the instance playing with most of the sound still to come. Its checks return from this
// helper alone, so the caller must look at QTest::currentTestFailed() before going on.
void DecoderTest::startPlaying(Output output, const Instance& instance, Collector& collector,
                               FileInput& input) const {
    QVERIFY(module_.ESSetBuffers(instance.h, 8, 1024));
    if (output == Output::Callbacks) {
        // The callbacks are slowed on the output side. The input object then only supplies the
        // file name, and the module reads the file itself.
        collector.delayMs = 2;
        instance.collectInto(collector);
    } else {
        // The null device takes sound as fast as it comes, so here the reading is slowed instead;
        // otherwise the tone could be over before the test acts.
        input.delayMs = 2;
        instance.readThrough(input);
        QVERIFY(module_.ESSetOutputDev(instance.h, "null"));
    }
    QVERIFY(instance.start(input.file.fileName()));
    // Waits until the position has passed 100 ms of 1500, so the module is known to be under way,
    // then makes sure the end has not been reached.
    QVERIFY(QTest::qWaitFor([&] { return instance.position() > 100; }, hangGuardMs));
    QCOMPARE(instance.mode(), ES_MODE_PLAYING);
}

void DecoderTest::stopsWhilePlaying() {
    QFETCH(Output, output);
    QFETCH(Call, stop);
    QFETCH(int, modeAfter);

    Collector collector;
    FileInput input(fixture(QStringLiteral("tone.wav")));
    const Instance instance(module_);
    startPlaying(output, instance, collector, input);
    if (QTest::currentTestFailed())
        return;

    QVERIFY(stop(module_, instance.h));
    QCOMPARE(instance.mode(), modeAfter);
    // The playing thread is gone: nothing more reaches the output.
    const int buffers = collector.buffers;
    // 50 ms is 25 times the delay per buffer, long enough for a thread that was still running to
    // deliver more.
    QTest::qWait(50);
    QCOMPARE(collector.buffers.load(), buffers);
    if (output == Output::Callbacks)
        QCOMPARE(collector.events.last(), QStringLiteral("done"));
    // The position can be asked for only while the sound is still open, so the rows that close or
    // free the instance leave this out. Being short of the size proves that the sound was cut off,
    // not played out.
    if (modeAfter == ES_MODE_STOPPED) {
        int32_t size = 0;
        QVERIFY(module_.ESGetSize(instance.h, &size));
        QVERIFY(instance.position() < size);
    }
}

void DecoderTest::pausesAndResumes_data() {
    QTest::addColumn<Output>("output"); // File stands for the null device
    QTest::newRow("on the null device") << Output::File;
    QTest::newRow("on the callbacks") << Output::Callbacks;
}

void DecoderTest::pausesAndResumes() {
    QFETCH(Output, output);

    Collector collector;
    FileInput input(fixture(QStringLiteral("tone.wav")));
    const Instance instance(module_);
    // Asked before anything is open: the answer does not depend on a sound.
    ESResult canPause = 0;
    QVERIFY(module_.ESCanPause(instance.h, &canPause));
    QVERIFY(canPause);
    startPlaying(output, instance, collector, input);
    if (QTest::currentTestFailed())
        return;

    QVERIFY(module_.ESPause(instance.h));
    QCOMPARE(instance.mode(), ES_MODE_PAUSED);
    // A buffer already on its way may still arrive; then nothing more.
    const int atPause = collector.buffers;
    QTest::qWait(100);
    const int held = collector.buffers;
    const int32_t position = instance.position();
    // At most one buffer may slip through after ESPause. The second wait then starts from a
    // settled count, and neither the count nor the position may move.
    QVERIFY(held <= atPause + 1);
    QTest::qWait(100);
    QCOMPARE(collector.buffers.load(), held);
    QCOMPARE(instance.position(), position);
    QCOMPARE(instance.mode(), ES_MODE_PAUSED);

    QVERIFY(module_.ESResume(instance.h));
    QCOMPARE(instance.mode(), ES_MODE_PLAYING);
    QVERIFY(instance.waitUntilStopped());
    QCOMPARE(instance.error(), ES_ERR_NONE);
    int32_t size = 0;
    QVERIFY(module_.ESGetSize(instance.h, &size));
    QCOMPARE(instance.position(), size);
    // Comparing the whole tone shows that no buffer was lost or repeated where the sound was
    // paused.
    if (output == Output::Callbacks)
        compareDecoded(collector.sound, tone(toneRate, toneFrames), true);
}

// Milliseconds become frames at 44100 Hz: 250 gives 11025 and 750 gives 33075, with the end frame
// left out. An end of 0 means no end limit. The last two rows ask for an empty span, which is
// played as nothing and is not an error.
void DecoderTest::playsTheSpanBetweenLimits_data() {
    QTest::addColumn<int>("startMs");
    QTest::addColumn<int>("endMs");
    QTest::addColumn<qint64>("firstFrame");
    QTest::addColumn<qint64>("endFrame");
    QTest::newRow("start and end") << 250 << 750 << qint64{11025} << qint64{33075};
    QTest::newRow("start only") << 1000 << 0 << qint64{44100} << qint64{toneFrames};
    QTest::newRow("end only") << 0 << 500 << qint64{0} << qint64{22050};
    QTest::newRow("end past the sound") << 0 << 9000 << qint64{0} << qint64{toneFrames};
    QTest::newRow("negative limits count as none") << -100 << -5 << qint64{0} << qint64{toneFrames};
    QTest::newRow("start past the sound") << 5000 << 0 << qint64{0} << qint64{0};
    QTest::newRow("end before start") << 800 << 400 << qint64{0} << qint64{0};
}

void DecoderTest::playsTheSpanBetweenLimits() {
    QFETCH(int, startMs);
    QFETCH(int, endMs);
    QFETCH(qint64, firstFrame);
    QFETCH(qint64, endFrame);

    Collector collector;
    const Instance instance(module_);
    instance.collectInto(collector);
    QVERIFY(instance.open(fixture(QStringLiteral("tone.wav"))));
    QVERIFY(module_.ESInitStream(instance.h));
    // The limits are set after the stream is ready and take effect with the next ESPlay.
    QVERIFY(module_.ESSetLimits(instance.h, startMs, endMs));
    QVERIFY(module_.ESPlay(instance.h));
    QVERIFY(instance.waitUntilStopped());
    QCOMPARE(instance.error(), ES_ERR_NONE);
    const Sound expected = excerpt(tone(toneRate, toneFrames), firstFrame, endFrame);
    QVERIFY2(collector.sound.samples == expected.samples,
             qPrintable(firstDifference(collector.sound, expected)));
    // Checks only the first and last events, because an empty span has no buffers between them.
    QCOMPARE(collector.events.first(), QStringLiteral("init"));
    QCOMPARE(collector.events.last(), QStringLiteral("done"));
}

void DecoderTest::playsAgainFromTheStartOrTheSetPosition() {
    Collector collector;
    const Instance instance(module_);
    instance.collectInto(collector);
    QVERIFY(instance.open(fixture(QStringLiteral("tone.wav"))));
    QVERIFY(module_.ESInitStream(instance.h));
    QVERIFY(module_.ESSetLimits(instance.h, 500, 0));
    const Sound source = tone(toneRate, toneFrames);

    // The second run starts from the stopped state without opening again, and must go back to the
    // start limit of 500 ms, frame 22050, instead of staying at the end.
    for (int run = 0; run < 2; ++run) {
        collector.clear();
        QVERIFY(module_.ESPlay(instance.h));
        QVERIFY(instance.waitUntilStopped());
        QVERIFY(collector.sound.samples == excerpt(source, 22050, toneFrames).samples);
    }

    // A position set while stopped is reported at once and wins over the start limit for the next
    // run: 1000 ms is frame 44100.
    QVERIFY(module_.ESSetPos(instance.h, 1000));
    QCOMPARE(instance.position(), 1000);
    collector.clear();
    QVERIFY(module_.ESPlay(instance.h));
    QVERIFY(instance.waitUntilStopped());
    QVERIFY(collector.sound.samples == excerpt(source, 44100, toneFrames).samples);
}

void DecoderTest::jumpsToTheSetPositionWhilePlaying() {
    Collector collector;
    FileInput input(fixture(QStringLiteral("tone.wav")));
    const Instance instance(module_);
    startPlaying(Output::Callbacks, instance, collector, input);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(module_.ESSetPos(instance.h, 1000));
    QVERIFY(instance.waitUntilStopped());

    // The start of the sound up to the jump, then the sound from 1 s on.
    const Sound source = tone(toneRate, toneFrames);
    const Sound& played = collector.sound;
    // The moment of the jump is unknown, so it is worked out from the total. After the jump 66150
    // - 44100 = 22050 frames remain, so 30000 played frames mean that 7950 came before it.
    const int64_t beforeJump = played.frames() - (toneFrames - 44100);
    // If the jump were ignored, all 66150 frames would be played and this would be exactly 44100,
    // which fails the upper bound.
    QVERIFY2(beforeJump > 0 && beforeJump < 44100, qPrintable(QString::number(beforeJump)));
    Sound expected = excerpt(source, 0, beforeJump);
    const Sound rest = excerpt(source, 44100, toneFrames);
    expected.samples.insert(expected.samples.end(), rest.samples.begin(), rest.samples.end());
    QVERIFY2(played.samples == expected.samples, qPrintable(firstDifference(played, expected)));
}

// ESSetVolume and ESGetVolume use opposite orders for the two channels. The full, half and silent
// rows read the same either way round; the one-sided rows show which half belongs to which
// channel.
void DecoderTest::scalesEachChannelByItsVolume_data() {
    QTest::addColumn<uint>("set");      // left in the high half
    QTest::addColumn<uint>("reported"); // left in the low half
    QTest::addColumn<double>("leftScale");
    QTest::addColumn<double>("rightScale");
    QTest::newRow("full") << 0xFFFFFFFFu << 0xFFFFFFFFu << 1.0 << 1.0;
    QTest::newRow("half") << 0x80008000u << 0x80008000u << 0.5 << 0.5;
    QTest::newRow("left only") << 0xFFFF0000u << 0x0000FFFFu << 1.0 << 0.0;
    QTest::newRow("right only") << 0x0000FFFFu << 0xFFFF0000u << 0.0 << 1.0;
    QTest::newRow("silent") << 0u << 0u << 0.0 << 0.0;
}

void DecoderTest::scalesEachChannelByItsVolume() {
    QFETCH(uint, set);
    QFETCH(uint, reported);
    QFETCH(double, leftScale);
    QFETCH(double, rightScale);

    Collector collector;
    const Instance instance(module_);
    instance.collectInto(collector);
    ESResult can = 0;
    QVERIFY(module_.ESCanSetVolume(instance.h, &can));
    QVERIFY(can);
    // Set before any sound is open, so the volume must last through opening and setting up the
    // stream.
    module_.ESSetVolume(instance.h, set);
    uint32_t volume = 0;
    QVERIFY(module_.ESGetVolume(instance.h, &volume));
    QCOMPARE(volume, reported);

    QVERIFY(instance.start(fixture(QStringLiteral("tone.wav"))));
    QVERIFY(instance.waitUntilStopped());
    const Sound source = tone(toneRate, toneFrames);
    // The loop below indexes both sounds by the source's length, so the lengths must agree first.
    QCOMPARE(collector.sound.samples.size(), source.samples.size());
    for (size_t i = 0; i < source.samples.size(); ++i) {
        const double expected = source.samples[i] * (i % 2 == 0 ? leftScale : rightScale);
        // A difference of 1 allows for rounding: a sample of 101 at half volume is 50.5 and may
        // come out as 50 or 51.
        if (std::abs(collector.sound.samples[i] - expected) > 1)
            QFAIL(qPrintable(QStringLiteral("sample %1: %2, expected %3")
                                 .arg(i)
                                 .arg(collector.sound.samples[i])
                                 .arg(expected)));
    }
}

// Takes a fresh instance as far as `state` and stops there. Output callbacks are set up in every
// state, so the rows that expect code 9 have to take them away again. The caller must check for a
// failure afterwards.
void DecoderTest::reach(State state, const Instance& instance, Collector& collector) const {
    instance.collectInto(collector);
    // Slows the sound so that the rows for the playing state are still playing when the mode is
    // compared after the refused call.
    collector.delayMs = 5;
    QVERIFY(module_.ESSetBuffers(instance.h, 8, 1024));
    if (state == State::Closed)
        return;
    QVERIFY(instance.open(fixture(QStringLiteral("tone.wav"))));
    if (state == State::Open)
        return;
    QVERIFY(module_.ESInitStream(instance.h));
    if (state == State::Ready)
        return;
    QVERIFY(module_.ESPlay(instance.h));
}

// Code 2 goes with calls that do not fit the current state, 1 with values or functions the module
// does not support, and 9 with callbacks that are needed but missing or switched off.
void DecoderTest::refusesCallsInTheWrongState_data() {
    QTest::addColumn<State>("state");
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("code");
    // The module's entry points are function pointers held as members, so this takes a pointer to
    // such a member and calls whatever the given module has in it.
    const auto entry = [](ESResult (*DecoderModule::*e)(ESHandle)) {
        return Call([e](const DecoderModule& m, ESHandle h) { return (m.*e)(h); });
    };
    const Call getPosition = [](const DecoderModule& m, ESHandle h) {
        int32_t ms = 0;
        return m.ESGetPos(h, &ms);
    };
    const Call getSize = [](const DecoderModule& m, ESHandle h) {
        int32_t ms = 0;
        return m.ESGetSize(h, &ms);
    };
    QTest::newRow("init stream while closed") << State::Closed << entry(&DecoderModule::ESInitStream) << 2;
    QTest::newRow("play while closed") << State::Closed << entry(&DecoderModule::ESPlay) << 2;
    QTest::newRow("close while closed") << State::Closed << entry(&DecoderModule::ESClose) << 2;
    QTest::newRow("position while closed") << State::Closed << getPosition << 2;
    QTest::newRow("size while closed") << State::Closed << getSize << 2;
    QTest::newRow("open while open") << State::Open << entry(&DecoderModule::ESOpen) << 2;
    QTest::newRow("play before init stream") << State::Open << entry(&DecoderModule::ESPlay) << 2;
    QTest::newRow("pause while ready") << State::Ready << entry(&DecoderModule::ESPause) << 2;
    QTest::newRow("stop while ready") << State::Ready << entry(&DecoderModule::ESStop) << 2;
    QTest::newRow("init stream twice") << State::Ready << entry(&DecoderModule::ESInitStream) << 2;
    QTest::newRow("play while playing") << State::Playing << entry(&DecoderModule::ESPlay) << 2;
    QTest::newRow("resume while playing") << State::Playing << entry(&DecoderModule::ESResume) << 2;
    QTest::newRow("unknown input mode")
        << State::Closed << Call([](const DecoderModule& m, ESHandle h) { return m.ESSetInputMode(h, 2); })
        << 1;
    QTest::newRow("unknown output mode")
        << State::Closed << Call([](const DecoderModule& m, ESHandle h) { return m.ESSetOutputMode(h, 4); })
        << 1;
    QTest::newRow("equaliser") << State::Ready
                               << Call([](const DecoderModule& m, ESHandle h) { return m.ESUseEQ(h, 1); })
                               << 1;
    QTest::newRow("equaliser band") << State::Ready << Call([](const DecoderModule& m, ESHandle h) {
        return m.ESEQ(h, 0, 0);
    }) << 1;
    QTest::newRow("output callbacks not in use")
        << State::Ready << Call([](const DecoderModule& m, ESHandle h) {
               m.ESUseOutCB(h, 0);
               return m.ESPlay(h);
           })
        << 9;
    QTest::newRow("output callback missing") << State::Ready << Call([](const DecoderModule& m, ESHandle h) {
        m.ESSetOutCB(h, nullptr, &Collector::action, nullptr);
        return m.ESPlay(h);
    }) << 9;
    QTest::newRow("input callbacks missing") << State::Closed << Call([](const DecoderModule& m, ESHandle h) {
        m.ESSetInputMode(h, ES_INPUT_CALLBACK);
        return m.ESOpen(h);
    }) << 9;
}

void DecoderTest::refusesCallsInTheWrongState() {
    QFETCH(State, state);
    QFETCH(Call, call);
    QFETCH(int, code);

    Collector collector;
    const Instance instance(module_);
    reach(state, instance, collector);
    if (QTest::currentTestFailed())
        return;
    const int modeBefore = instance.mode();
    QVERIFY(!call(module_, instance.h));
    QCOMPARE(instance.error(), code);
    // A refused call must change nothing but the error code.
    QCOMPARE(instance.mode(), modeBefore);
    // The code stays until the next refusal.
    QVERIFY(module_.ESSetLimits(instance.h, 0, 0));
    QCOMPARE(instance.error(), code);
}

void DecoderTest::refusesUnknownHandles() {
    const ESHandle gone = module_.ESInitModule();
    QVERIFY(gone != 0);
    // Made while the first handle is still alive, so the two must differ.
    const Instance other(module_);
    QVERIFY(other.h != gone);
    module_.ESDeInitModule(gone);

    // Zero and a freed handle must be treated alike: calls fail, the error is the one for handles,
    // and the mode reads as closed.
    for (const ESHandle handle : {ESHandle{0}, gone}) {
        QVERIFY(!module_.ESOpen(handle));
        QVERIFY(!module_.ESSetInputName(handle, ""));
        module_.ESSetVolume(handle, 0);
        QCOMPARE(module_.ESLastError(handle), int(ES_ERR_HANDLE));
        QCOMPARE(module_.ESGetPlayerMode(handle), int(ES_MODE_CLOSED));
    }
    // The other instance is untouched.
    QCOMPARE(other.error(), ES_ERR_NONE);
    // Full volume on both channels is what a new instance starts with, so this also shows that
    // setting the volume to 0 through the dead handles did not reach this one.
    uint32_t volume = 0;
    QVERIFY(module_.ESGetVolume(other.h, &volume));
    QCOMPARE(volume, 0xFFFFFFFFu);
}

// The calls the sound player makes for each status sound, with its stored
// settings (file input, device output, no limits, device number 0), for two
// sounds in quick succession: the second closes the first while it plays.
void DecoderTest::takesThePlayersCallSequence() {
    const Instance instance(module_);
    const ESHandle h = instance.h;
    module_.ESSetVolume(h, 0xFFFF8000); // left full, right half
    qputenv("PAKVISTA_AUDIO_DEVICE", "null");
    // Kept until the end because both sounds need the device. A guard is used because any failed
    // check leaves the function early.
    const auto restore = qScopeGuard([] { qunsetenv("PAKVISTA_AUDIO_DEVICE"); });
    for (const char* name : {"tone.ogg", "tone.flac"}) {
        const QByteArray file = QFile::encodeName(fixture(QString::fromLatin1(name)));
        // The first round finds the instance closed and skips this. The second finds the first
        // sound still open, playing or just ended, and has to close it because ESOpen is refused
        // while a sound is open.
        if ((module_.ESGetPlayerMode(h) & 0xFF) != 0)
            QVERIFY(module_.ESClose(h));
        QVERIFY(module_.ESSetInputName(h, file.constData()));
        QVERIFY(module_.ESSetInputMode(h, ES_INPUT_FILE));
        QVERIFY(module_.ESSetInputName(h, file.constData()));
        QVERIFY(module_.ESSetOutputMode(h, ES_OUTPUT_DEVICE));
        QVERIFY(module_.ESSetOutputName(h, ""));
        QVERIFY(module_.ESSetPriority(h, 0));
        QVERIFY(module_.ESOpen(h));
        QVERIFY(module_.ESSetDevNum(h, 0));
        QVERIFY(module_.ESInitStream(h));
        QVERIFY(module_.ESSetLimits(h, 0, 0));
        QVERIFY(module_.ESSetLimits(h, 0, 0));
        module_.ESSetWindow(h, 0);
        // Switching the output callbacks off must not stop ESPlay here, since the output is a
        // device; the same call in callback mode makes playing fail with code 9.
        module_.ESUseOutCB(h, 0);
        QVERIFY(module_.ESPlay(h));
        ESResult can = 0;
        QVERIFY(module_.ESCanSetVolume(h, &can));
        QVERIFY(can);
        uint32_t volume = 0;
        QVERIFY(module_.ESGetVolume(h, &volume));
        QCOMPARE(volume, 0x8000FFFFu);
        // Swaps the halves because reading and setting use opposite orders: 0x8000FFFF read
        // becomes 0xFFFF8000 to set. If the swap were wrong, the next round would read the
        // channels exchanged.
        module_.ESSetVolume(h, volume << 16 | volume >> 16);
    }
    QVERIFY(instance.waitUntilStopped());
    QCOMPARE(instance.error(), ES_ERR_NONE);
    uint32_t volume = 0;
    QVERIFY(module_.ESGetVolume(h, &volume));
    QCOMPARE(volume, 0x8000FFFFu);
}

void DecoderTest::playsEverySampleFormatAtItsLevel_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("sampleRate");
    const int wav = SF_FORMAT_WAV;
    QTest::newRow("8-bit WAV") << (wav | SF_FORMAT_PCM_U8) << 2 << 44100;
    QTest::newRow("8-bit signed AIFF") << (SF_FORMAT_AIFF | SF_FORMAT_PCM_S8) << 2 << 44100;
    QTest::newRow("16-bit WAV") << (wav | SF_FORMAT_PCM_16) << 2 << 44100;
    QTest::newRow("24-bit WAV") << (wav | SF_FORMAT_PCM_24) << 2 << 48000;
    QTest::newRow("32-bit integer WAV") << (wav | SF_FORMAT_PCM_32) << 2 << 48000;
    QTest::newRow("32-bit float WAV") << (wav | SF_FORMAT_FLOAT) << 2 << 44100;
    QTest::newRow("64-bit double WAV") << (wav | SF_FORMAT_DOUBLE) << 2 << 44100;
    QTest::newRow("float CAF") << (SF_FORMAT_CAF | SF_FORMAT_FLOAT) << 2 << 48000;
    QTest::newRow("double AIFF") << (SF_FORMAT_AIFF | SF_FORMAT_DOUBLE) << 2 << 48000;
    QTest::newRow("24-bit FLAC") << (SF_FORMAT_FLAC | SF_FORMAT_PCM_24) << 2 << 96000;
    QTest::newRow("mono") << (wav | SF_FORMAT_FLOAT) << 1 << 22050;
    QTest::newRow("three channels") << (wav | SF_FORMAT_PCM_16) << 3 << 44100;
    QTest::newRow("six channels, float") << (wav | SF_FORMAT_FLOAT) << 6 << 48000;
    QTest::newRow("eight channels") << (wav | SF_FORMAT_PCM_24) << 8 << 48000;
    QTest::newRow("8 kHz") << (wav | SF_FORMAT_PCM_16) << 1 << 8000;
    QTest::newRow("192 kHz, float") << (wav | SF_FORMAT_FLOAT) << 2 << 192000;
}

// A sine at half of full scale on each channel (a pitch of its own per
// channel) comes out of the module at half of full scale, whatever the
// sample format, channels and rate of the file.
void DecoderTest::playsEverySampleFormatAtItsLevel() {
    QFETCH(int, format);
    QFETCH(int, channels);
    QFETCH(int, sampleRate);

    // A quarter of a second. The pitches 300, 410, 520 Hz and so on then cover 75, 102.5, 130
    // periods, whole or half ones, so the RMS of the stretch is that of an endless sine.
    const int64_t frames = sampleRate / 4;
    std::vector<double> source(static_cast<size_t>(frames * channels));
    for (int64_t frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < channels; ++channel)
            source[static_cast<size_t>(frame * channels + channel)] =
                0.5 * std::sin(2 * std::numbers::pi * (300.0 + 110.0 * channel) * static_cast<double>(frame) / sampleRate);
    // Rows with the same format share a name, and opening for writing replaces the earlier file.
    const QString path = fixture(QStringLiteral("level.") + QString::number(format, 16));
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    QVERIFY2(file, sf_strerror(nullptr));
    // libsndfile takes doubles from -1 to 1 as full scale and converts them to the file's own
    // sample format, so one source serves all the rows.
    QCOMPARE(sf_writef_double(file, source.data(), frames), frames);
    QCOMPARE(sf_close(file), 0);

    Collector collector;
    const Instance instance(module_);
    instance.collectInto(collector);
    QVERIFY(instance.start(path));
    QVERIFY(instance.waitUntilStopped());
    QCOMPARE(instance.error(), ES_ERR_NONE);
    // Channels and rate must reach the callbacks as they are in the file, neither mixed down nor
    // resampled.
    QCOMPARE(collector.sound.channels, channels);
    QCOMPARE(collector.sound.sampleRate, sampleRate);
    QCOMPARE(collector.sound.frames(), frames);
    // The RMS of a sine is its peak divided by the square root of 2, so half of full scale gives
    // 0.5 / 1.4142 * 32768, about 11585. The 2 % allowed below is about 232.
    const double expected = 0.5 / std::sqrt(2.0) * 32768;
    for (int channel = 0; channel < channels; ++channel) {
        double sum = 0;
        for (int64_t frame = 0; frame < frames; ++frame)
            sum += std::pow(sampleAt(collector.sound, frame, channel), 2);
        const double rms = std::sqrt(sum / static_cast<double>(frames));
        QVERIFY2(std::abs(rms - expected) < expected * 0.02,
                 qPrintable(QStringLiteral("channel %1: RMS %2, expected %3").arg(channel).arg(rms).arg(expected)));
    }
}

void DecoderTest::playsAVbrMp3ToItsRealEnd_data() {
    QTest::addColumn<bool>("throughCallbacks");
    QTest::newRow("from the file") << false;
    QTest::newRow("through the input callbacks") << true;
}

// A VBR MP3 without the Xing frame that gives its length, its first second
// at a high bitrate (noise), the other three at a low one (a quiet tone): a
// length estimated from its first frame is 0.75 s. It plays its 4 s.
void DecoderTest::playsAVbrMp3ToItsRealEnd() {
    QFETCH(bool, throughCallbacks);

    const QString path = fixture(QStringLiteral("vbr-without-xing.mp3"));
    // The second row uses the file that the first has made.
    if (!QFile::exists(path)) {
        const QString withXing = fixture(QStringLiteral("vbr.mp3"));
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
        SNDFILE* file = sf_open(QFile::encodeName(withXing).constData(), SFM_WRITE, &info);
        QVERIFY(file);
        int mode = SF_BITRATE_MODE_VARIABLE;
        // The mode has to be chosen before the first samples are written, when the encoder is set
        // up.
        sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
        std::vector<float> samples(44100 * 4 * 2);
        uint32_t noise = 1;
        for (size_t frame = 0; frame < samples.size() / 2; ++frame) {
            const double t = static_cast<double>(frame) / 44100;
            // A simple generator that relies on unsigned wrap-around, so the noise is the same in
            // each run. Bits 16 to 30 give 0 to 32767, scaled to -0.5 up to just under 0.5: the
            // first value is 16838, which becomes about 0.014.
            noise = noise * 1103515245 + 12345;
            const float value = t < 1 ? static_cast<float>((noise >> 16) & 0x7FFF) / 32768.0f - 0.5f
                                      : static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t));
            samples[2 * frame] = value;
            samples[2 * frame + 1] = t < 1 ? -value : value;
        }
        QCOMPARE(sf_writef_float(file, samples.data(), 44100 * 4), sf_count_t{44100 * 4});
        QCOMPARE(sf_close(file), 0);
        // The encoder wrote the Xing frame first: that frame goes.
        QFile encoded(withXing);
        QVERIFY(encoded.open(QIODevice::ReadOnly));
        const QByteArray bytes = encoded.readAll();
        // The file must begin with a frame header, whose first byte is 0xFF. With a tag in front,
        // the third byte would not hold the bitrate and the cut below would be wrong.
        QVERIFY(bytes.size() > 4 && static_cast<uint8_t>(bytes[0]) == 0xFF && bytes.mid(0, 2048).contains("Xing"));
        static constexpr int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
        const auto header = static_cast<uint8_t>(bytes[2]);
        // The length of an MPEG-1 Layer III frame at 44100 Hz, from the bitrate index in the high
        // four bits and the padding bit. Index 9 means 128 kbit/s: 144 * 128 * 1000 / 44100 is
        // 417, or 418 with padding.
        const int frameBytes = 144 * kbps[header >> 4] * 1000 / 44100 + ((header >> 1) & 1);
        QVERIFY(!makeFile(QStringLiteral("vbr-without-xing.mp3"), bytes.mid(frameBytes)).isEmpty());
    }

    FileInput input(path);
    Collector collector;
    const Instance instance(module_);
    if (throughCallbacks)
        instance.readThrough(input);
    instance.collectInto(collector);
    QVERIFY(instance.open(path));
    int32_t size = 0;
    QVERIFY(module_.ESGetSize(instance.h, &size));
    // Asked before playing, so the module must know the real length once the file is open; an
    // estimate from the first frame would give about 750 here.
    QVERIFY2(std::abs(size - 4000) < 100, qPrintable(QString::number(size)));
    QVERIFY(module_.ESInitStream(instance.h));
    QVERIFY(module_.ESPlay(instance.h));
    QVERIFY(instance.waitUntilStopped());
    QCOMPARE(instance.error(), ES_ERR_NONE);
    // Within 4410 frames, or 100 ms, of the 176400 written.
    QVERIFY2(std::abs(collector.sound.frames() - 44100 * 4) < 4410,
             qPrintable(QStringLiteral("%1 s").arg(static_cast<double>(collector.sound.frames()) / 44100)));
    // The quiet tone is there up to the end.
    const Sound& played = collector.sound;
    double tail = 0;
    // Looks at the stretch from 0.5 s to 0.1 s before the end, leaving out the last 100 ms, where
    // codec padding may lie. The length check above keeps the first index positive.
    for (int64_t frame = played.frames() - 22050; frame < played.frames() - 4410; ++frame)
        tail = std::max(tail, std::abs(sampleAt(played, frame, 0)));
    // The tone peaks at 0.3 * 32768, about 9830, so 6000 leaves room for coding loss but not for
    // silence.
    QVERIFY2(tail > 6000, qPrintable(QString::number(tail)));
}

// Building the test object loads the module and makes the temporary directory, and both go when it
// returns. Whatever nonzero value qExec gives for failures becomes 1.
int runDecoderTest(int argc, char** argv) {
    DecoderTest test;
    return QTest::qExec(&test, argc, argv) != 0 ? 1 : 0;
}

#include "tst_decoder.moc"
