// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests.h"

#include "platform/library.h"
#include "platform/trace.h"
#include "recmodule.h"
#include "sound/ElSounds.h"
#include "sound/statussound.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

// The test's own handle on a recording module, for its control functions.
class Recorder {
public:
    // The reset on construction gives a test an empty log and default settings whatever ran before
    // it. It also means that building another Recorder on the same loaded module wipes what an
    // earlier one configured.
    explicit Recorder(const char* path = RECMODULE) : module_(path) { configure("reset"); }

    // The module answers 0 to a command it does not know. Stopping the whole run there keeps a
    // misspelt command from leaving a test to pass against a module that was never configured.
    void configure(const QByteArray& command) {
        if (!function<RecConfigureFn>("RecConfigure")(command.constData()))
            qFatal("Unknown recorder command %s", command.constData());
    }
    QByteArrayList log() const {
        // The text is copied into a QByteArray at once because the module's pointer holds only
        // until the next call. Splitting an empty log gives one empty entry and a final line break
        // gives another; removing them lets an empty log compare equal to an empty list.
        QByteArrayList lines = QByteArray(function<RecGetLogFn>("RecGetLog")()).split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }
    // Reads before it clears, so the caller gets the lines since the last clearing and the next
    // check starts from nothing. Unlike "reset", "clearlog" leaves refusals and other settings in
    // force.
    QByteArrayList take() {
        const QByteArrayList lines = log();
        configure("clearlog");
        return lines;
    }
    // The callback itself runs on a thread of the module, but the tests read the log straight
    // after this returns, so they count on the result line being there by then.
    void invoke(const QByteArray& callback, int flag = 0) {
        function<RecInvokeFn>("RecInvoke")(callback.constData(), flag);
    }
    void observe(void (*observer)(const char*)) { function<RecSetObserverFn>("RecSetObserver")(observer); }

private:
    template <typename F>
    F function(const char* name) const {
        // Looked up again at each use; a missing symbol ends the run here instead of becoming a
        // call through a null pointer.
        const auto f = module_.function<F>(name);
        if (!f)
            qFatal("The recording module lacks %s", name);
        return f;
    }

    // This is a reference to the module separate from the player's. The unloading tests put a
    // Recorder in an inner scope so that this one is gone before they destroy the manager.
    library::Library module_;
};

// A manager with one player that loads the recording module.
struct Fixture {
    // Only the path is set here. Tests that need values, handlers or refusals in place before the
    // instance exists can set them between this and initialize().
    explicit Fixture(const char* module = RECMODULE) : rec(module) { player.SetPathToDLL(module); }
    void initialize() {
        // Initialize logs ESInitModule, ESSetOutCB and ESSetInCB. Clearing them here lets the
        // tests list only the calls they cause themselves, while settings made beforehand stay.
        player.Initialize();
        rec.configure("clearlog");
    }

    // Declared first and so destroyed last: the recorder keeps its hold on the module until the
    // manager and its player are gone.
    Recorder rec;
    TElPlayerMan manager;
    // Bound to the player inside manager, so it has to be declared after manager. setterRule adds
    // a second player and goes on using this reference, which requires Add to leave existing
    // players where they are.
    TElPlayer& player = manager.GetPlayers().Add();
};

// A logged call on the recording module's instance. A null args means none;
// an empty one stands for an empty text.
QByteArray h(const char* entry, const QByteArray& args = QByteArray()) {
    QByteArray line = entry + QByteArray("(") + QByteArray::number(kRecHandle);
    // Tests for null, not for empty: h("ESOpen") gives "ESOpen(4660)", while h("ESSetOutputName",
    // "") gives "ESSetOutputName(4660,)" with the comma that an empty text leaves in the log.
    if (!args.isNull())
        line += ',' + args;
    return line + ')';
}

// Turns a raised player error into a value that can be compared, and a normal return into nullopt.
// Other exception types pass through, so they fail the test instead of being taken for a player
// error.
template <typename Action>
std::optional<TElSException> raised(Action action) {
    try {
        action();
    } catch (const TElSException& e) {
        return e;
    }
    return std::nullopt;
}

// Uses -1 for "nothing was raised" because 0 is a code that can be raised: setterRule expects an
// exception with code 0.
int codeOf(const std::optional<TElSException>& e) { return e ? e->ErrorCode : -1; }
QByteArray messageOf(const std::optional<TElSException>& e) { return e ? QByteArray(e->what()) : QByteArray(); }

struct Operation {
    const char* name;
    void (*run)(TElPlayer&);
};

// withoutInstance runs each entry and expects code 11, so an operation belongs here only if it
// needs an instance. refusalRule_data picks entries by name through operationIndex, so their order
// is free.
const Operation kOperations[] = {
    {"PlayerMode", [](TElPlayer& p) { p.PlayerMode(); }},
    {"Open", [](TElPlayer& p) { p.Open(); }},
    {"InitStream", [](TElPlayer& p) { p.InitStream(); }},
    {"Play", [](TElPlayer& p) { p.Play(); }},
    {"Close", [](TElPlayer& p) { p.Close(); }},
    {"CanSetVolume",
     [](TElPlayer& p) {
         // CanSetVolume delivers its answer through this variable. The value is dropped because
         // the table is only used to see whether the call raises.
         bool can = false;
         p.CanSetVolume(can);
     }},
    {"GetVolume", [](TElPlayer& p) { p.GetVolume(); }},
    {"HasEqualizer", [](TElPlayer& p) { p.HasEqualizer(); }},
};

// Runs while a data table is being built, so a misspelt name ends the run there. qFatal does not
// return, which is why no value follows it.
int operationIndex(const char* name) {
    for (int i = 0; i < int(std::size(kOperations)); ++i)
        if (std::strcmp(kOperations[i].name, name) == 0)
            return i;
    qFatal("No operation %s", name);
}

// The ten properties under the setter rule: each write sets a value other
// than the start value.
struct Property {
    const char* name;
    void (*write)(TElPlayer&);
    QByteArray (*read)(const TElPlayer&);
    const char* entry; // the entry the write calls
    const char* args;  // its arguments after the handle
};

// Two entries take a pair of values, and writing one property sends the other as stored. StartPos
// 5 goes out as "5,0" with the untouched EndPos, BuffersCount 4 as "4,16384" and BufferSize 4096
// as "8,4096". A changed start value of either buffer property therefore has to be changed here as
// well.
const Property kProperties[] = {
    {"InputMode", [](TElPlayer& p) { p.SetInputMode(TElSInputMode::imCallback); },
     [](const TElPlayer& p) { return QByteArray::number(static_cast<int>(p.GetInputMode())); }, "ESSetInputMode",
     "1"},
    {"InputName", [](TElPlayer& p) { p.SetInputName("a.wav"); },
     [](const TElPlayer& p) { return QByteArray::fromStdString(p.GetInputName()); }, "ESSetInputName", "a.wav"},
    {"OutputMode", [](TElPlayer& p) { p.SetOutputMode(TElSOutputMode::omFile); },
     [](const TElPlayer& p) { return QByteArray::number(static_cast<int>(p.GetOutputMode())); },
     "ESSetOutputMode", "1"},
    {"OutputName", [](TElPlayer& p) { p.SetOutputName("out.wav"); },
     [](const TElPlayer& p) { return QByteArray::fromStdString(p.GetOutputName()); }, "ESSetOutputName",
     "out.wav"},
    {"StartPos", [](TElPlayer& p) { p.SetStartPos(5); },
     [](const TElPlayer& p) { return QByteArray::number(p.GetStartPos()); }, "ESSetLimits", "5,0"},
    {"EndPos", [](TElPlayer& p) { p.SetEndPos(9); },
     [](const TElPlayer& p) { return QByteArray::number(p.GetEndPos()); }, "ESSetLimits", "0,9"},
    {"Priority", [](TElPlayer& p) { p.SetPriority(2); },
     [](const TElPlayer& p) { return QByteArray::number(p.GetPriority()); }, "ESSetPriority", "2"},
    {"BuffersCount", [](TElPlayer& p) { p.SetBuffersCount(4); },
     [](const TElPlayer& p) { return QByteArray::number(p.GetBuffersCount()); }, "ESSetBuffers", "4,16384"},
    {"BufferSize", [](TElPlayer& p) { p.SetBufferSize(4096); },
     [](const TElPlayer& p) { return QByteArray::number(p.GetBufferSize()); }, "ESSetBuffers", "8,4096"},
    {"OutputDevNum", [](TElPlayer& p) { p.SetOutputDevNum(1); },
     [](const TElPlayer& p) { return QByteArray::number(p.GetOutputDevNum()); }, "ESSetDevNum", "1"},
};

struct Query {
    const char* name;
    std::string (*read)(const TElPlayer&);
};

// textQueries_data refers to these by position, from 0 for About to 3 for Version; reordering them
// would make its rows run the wrong query.
const Query kQueries[] = {
    {"About", [](const TElPlayer& p) { return p.GetAbout(); }},
    {"ModuleName", [](const TElPlayer& p) { return p.GetModuleName(); }},
    {"Extensions", [](const TElPlayer& p) { return p.GetExtensions(); }},
    {"Version", [](const TElPlayer& p) { return std::to_string(p.GetVersion()); }},
};

// Records what the event handlers receive, and on which thread.
struct EventLog {
    QByteArrayList events;
    std::vector<std::thread::id> threads;
    // A wrong sender replaces the event text, so the comparison of events in the test fails
    // without a separate check. The thread is noted beside it because the callbacks have to arrive
    // on the module's thread.
    void add(TElPlayer& sender, const TElPlayer& expected, const QByteArray& event) {
        events << (&sender == &expected ? event : "wrong sender");
        threads.push_back(std::this_thread::get_id());
    }
};

template <typename... Values>
QByteArray eventLine(const char* name, Values... values) {
    // Expands to one number per argument: ("OnInputSeek", 77, 1000, 2, 0) becomes
    // "OnInputSeek(77,1000,2,0)". Callers cast bool to int so that it prints as 0 or 1.
    QByteArrayList parts{QByteArray::number(values)...};
    return name + ('(' + parts.join(',') + ')');
}

// Handlers that record their arguments with the start value of Success last,
// invert Success and give every other var parameter a new value.
void assignRecordingHandlers(TElPlayer& player, EventLog& log) {
    player.SetOnOutputInit([&](TElPlayer& s, bool& ok) {
        log.add(s, player, eventLine("OnOutputInit", int(ok)));
        // Inverting shows that the module gets back what the handler wrote and not a fixed answer:
        // Success starts true here, so the module must see 0, and starts false for OnInputOpen, so
        // there it must see 1.
        ok = !ok;
    });
    player.SetOnOutputDone([&](TElPlayer& s, bool& ok) {
        log.add(s, player, eventLine("OnOutputDone", int(ok)));
        ok = !ok;
    });
    player.SetOnOutput([&](TElPlayer& s, void* data, int32_t bits, int32_t channels, int32_t rate, int32_t size,
                           bool& ok) {
        // The name is left empty because the text in data takes its place: with "PCM" in the
        // buffer the event reads "PCM(16,2,44100,4096,1)". That checks the pointer together with
        // the numbers, and needs the module to end the text with a zero byte.
        log.add(s, player,
                static_cast<const char*>(data) + eventLine("", bits, channels, rate, size, int(ok)));
        ok = !ok;
    });
    player.SetOnInputOpen([&](TElPlayer& s, int32_t& userData, bool& canSetPos, bool& ok) {
        log.add(s, player, eventLine("OnInputOpen", userData, int(canSetPos), int(ok)));
        // The later input callbacks must hand this number back, which is why their expected events
        // begin with 77.
        userData = 77;
        canSetPos = true;
        ok = !ok;
    });
    player.SetOnInputClose([&](TElPlayer& s, int32_t userData, bool& ok) {
        log.add(s, player, eventLine("OnInputClose", userData, int(ok)));
        ok = !ok;
    });
    player.SetOnInputGetSize([&](TElPlayer& s, int32_t userData, int32_t& size, bool& ok) {
        log.add(s, player, eventLine("OnInputGetSize", userData, size, int(ok)));
        size = 12345;
        ok = !ok;
    });
    player.SetOnInputSeek([&](TElPlayer& s, int32_t userData, int32_t& newPos, int32_t seekMode, bool& ok) {
        log.add(s, player, eventLine("OnInputSeek", userData, newPos, seekMode, int(ok)));
        newPos = 1500;
        ok = !ok;
    });
    player.SetOnInputRead(
        [&](TElPlayer& s, int32_t userData, void* buffer, int32_t bytesToRead, int32_t& bytesRead, bool& ok) {
            log.add(s, player, eventLine("OnInputRead", userData, bytesToRead, bytesRead, int(ok)));
            // Three bytes without a terminator, well within the 16 that the module asks for. The
            // module can tell where the data ends only from bytesRead, so "buffer=abc" in its log
            // depends on both writes.
            std::memcpy(buffer, "abc", 3);
            bytesRead = 3;
            ok = !ok;
        });
}

// Handlers that throw before they touch anything.
void assignThrowingHandlers(TElPlayer& player) {
    const auto fail = [] { throw std::runtime_error("handler failed"); };
    // Captures by copy because fail is a local that no longer exists when the callbacks come in.
    player.SetOnOutputInit([=](TElPlayer&, bool&) { fail(); });
    player.SetOnOutputDone([=](TElPlayer&, bool&) { fail(); });
    player.SetOnOutput([=](TElPlayer&, void*, int32_t, int32_t, int32_t, int32_t, bool&) { fail(); });
    player.SetOnInputOpen([=](TElPlayer&, int32_t&, bool&, bool&) { fail(); });
    player.SetOnInputClose([=](TElPlayer&, int32_t, bool&) { fail(); });
    player.SetOnInputGetSize([=](TElPlayer&, int32_t, int32_t&, bool&) { fail(); });
    player.SetOnInputSeek([=](TElPlayer&, int32_t, int32_t&, int32_t, bool&) { fail(); });
    player.SetOnInputRead([=](TElPlayer&, int32_t, void*, int32_t, int32_t&, bool&) { fail(); });
}

// Global because the observer is a plain function pointer and can carry no context. Tests clear it
// just before the step they want to watch.
QByteArrayList observed;
void observe(const char* line) { observed << line; }

} // namespace

void TestElSounds::withoutInstance_data() {
    QTest::addColumn<int>("operation");
    for (int i = 0; i < int(std::size(kOperations)); ++i)
        QTest::newRow(kOperations[i].name) << i;
}

void TestElSounds::withoutInstance() {
    QFETCH(int, operation);
    // The fixture's path is valid but initialize() is not called, so the error can only come from
    // the missing instance.
    Fixture f;
    const auto e = raised([&] { kOperations[operation].run(f.player); });
    QCOMPARE(codeOf(e), 11);
    QCOMPARE(messageOf(e), "Module not initialized");
    // An empty log shows that code 11 is the player's own answer: neither the operation nor
    // ESLastError was sent to the module.
    QCOMPARE(f.rec.log(), QByteArrayList());
}

void TestElSounds::initializeFailures_data() {
    QTest::addColumn<QByteArray>("module");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("refuseInit");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArrayList>("log");

    QTest::newRow("missing file") << QByteArray(RECMODULE) << QByteArray("/nonexistent/PakVista.dll") << false
                                  << 10 << QByteArrayList();
    QTest::newRow("empty path") << QByteArray(RECMODULE) << QByteArray() << false << 10 << QByteArrayList();
    // The recorder opens this same module, so a call to ESInitModule would show in the log. Its
    // absence shows that a missing entry is noticed before the first call is made.
    QTest::newRow("module lacks ESEQ, ESInitModule never called")
        << QByteArray(RECMODULE_NOEQ) << QByteArray(RECMODULE_NOEQ) << false << 10 << QByteArrayList();
    // The log holds no ESLastError, so code 11 does not come from the module, which was told to
    // report 0.
    QTest::newRow("ESInitModule answers 0") << QByteArray(RECMODULE) << QByteArray(RECMODULE) << true << 11
                                            << QByteArrayList{"ESInitModule()"};
}

void TestElSounds::initializeFailures() {
    QFETCH(QByteArray, module);
    QFETCH(QByteArray, path);
    QFETCH(bool, refuseInit);
    QFETCH(int, code);
    QFETCH(QByteArrayList, log);

    Fixture f(module.constData());
    // Only the player gets the failing path. The recorder stays on the module the fixture loaded,
    // so there is a log to read even when the player loads nothing.
    f.player.SetPathToDLL(path.toStdString());
    if (refuseInit)
        f.rec.configure("refuse ESInitModule 0");
    const auto e = raised([&] { f.player.Initialize(); });
    QCOMPARE(codeOf(e), code);
    QCOMPARE(messageOf(e), ErrorMessages[static_cast<std::size_t>(code)]);
    QVERIFY(!f.player.GetInitialized());
    // A failed Initialize must leave the player as if it had never been called: the next operation
    // raises 11 and adds nothing to the log compared below.
    QCOMPARE(codeOf(raised([&] { f.player.PlayerMode(); })), 11);
    QCOMPARE(f.rec.log(), log);
}

void TestElSounds::initializeBindsAndRegistersCallbacksOnly() {
    Fixture f;
    // Values set before Initialize stay with the player until their moment.
    f.player.SetInputName("early.wav");
    f.player.SetBuffersCount(3);
    f.player.SetBufferSize(1024);
    f.player.SetUseEqualizer(true);
    f.player.Initialize();
    QVERIFY(f.player.GetInitialized());
    // None of the four values set above appears: Initialize sends no properties, only the two
    // callback registrations. The getters below show that it does not reset them either.
    QCOMPARE(f.rec.take(), (QByteArrayList{"ESInitModule()", h("ESSetOutCB"), h("ESSetInCB")}));
    QCOMPARE(f.player.GetInputName(), std::string("early.wav"));
    QCOMPARE(f.player.GetBufferSize(), 1024);
}

void TestElSounds::statusSoundCallSequence_data() {
    QTest::addColumn<int>("playerMode");
    QTest::addColumn<bool>("canSetVolume");
    QTest::newRow("stream open, volume settable") << 3 << true;
    QTest::newRow("no stream, volume settable") << 0 << true;
    // 256 is 0x100. Only the low byte of the answer counts, so this row expects the same calls as
    // mode 0.
    QTest::newRow("mode 256 has low byte 0: no stream") << 256 << true;
    QTest::newRow("stream open, fixed volume") << 3 << false;
}

void TestElSounds::statusSoundCallSequence() {
    QFETCH(int, playerMode);
    QFETCH(bool, canSetVolume);
    Fixture f;
    f.initialize();
    f.rec.configure("mode " + QByteArray::number(playerMode));
    // The two halves differ, so a missing or doubled exchange shows in the ESSetVolume argument.
    f.rec.configure("volume 1111AAAA");
    f.rec.configure("cansetvolume " + QByteArray::number(canSetVolume));

    QTemporaryDir dir;
    // The space and the accented letter make a wrong conversion of the name visible in the log. No
    // file is created, since the module only records the name.
    const QString path = dir.filePath(QStringLiteral("attente é.ogg"));
    StatusSoundPlayer(f.manager).play(path);

    // The file name reaches the module as the file system spells it.
    const QByteArray file = QFile::encodeName(path);
    // Mode 3 has a non-zero low byte and needs ESClose before the new file is set; 0 and 256 both
    // give 0 under the mask and go straight to the name.
    QByteArrayList expected{h("ESGetPlayerMode")};
    if (playerMode & 0xFF)
        expected << h("ESClose");
    // ESSetInputName comes twice for a reason: the setter sends the name at once, and Open then
    // sends its stored modes, names and priority again before ESOpen. The 0 after ESUseOutCB
    // follows from the missing output handlers, and the window handle is read from the player
    // because it has no fixed value.
    expected << h("ESSetInputName", file) << h("ESSetInputMode", "0") << h("ESSetInputName", file)
             << h("ESSetOutputMode", "0") << h("ESSetOutputName", "") << h("ESSetPriority", "0") << h("ESOpen")
             << h("ESSetDevNum", "0") << h("ESInitStream") << h("ESSetLimits", "0,0") << h("ESSetLimits", "0,0")
             << h("ESSetWindow", QByteArray::number(f.player.GetWindowHandle())) << h("ESUseOutCB", "0")
             << h("ESPlay") << h("ESCanSetVolume");
    // With a fixed volume the sequence ends at ESCanSetVolume. Otherwise the volume 1111AAAA is
    // read and goes back as AAAA1111.
    if (canSetVolume)
        expected << h("ESGetVolume") << h("ESSetVolume", "0xAAAA1111"); // halves exchanged
    QCOMPARE(f.rec.log(), expected);
}

void TestElSounds::setterRule_data() {
    QTest::addColumn<int>("property");
    for (int i = 0; i < int(std::size(kProperties)); ++i)
        QTest::newRow(kProperties[i].name) << i;
}

void TestElSounds::setterRule() {
    QFETCH(int, property);
    const Property& p = kProperties[property];
    Fixture f;
    // A second player that never gets an instance. It supplies the start value and the written
    // value as references for the checks on the initialized player.
    TElPlayer& bare = f.manager.GetPlayers().Add();
    const QByteArray start = p.read(bare);

    // Without an instance the value is only stored.
    p.write(bare);
    const QByteArray written = p.read(bare);
    // If the write left the start value in place, the check for a kept old value after the refusal
    // would pass without showing anything.
    QVERIFY(written != start);

    // Refused, even with the code 0: raised, and the old value kept.
    f.initialize();
    f.rec.configure(QByteArray("refuse ") + p.entry + " 0");
    // Setters are stricter than operations: here a refusal with code 0 raises "No error", whereas
    // Open in refusalRule returns normally on the same code.
    const auto e = raised([&] { p.write(f.player); });
    QCOMPARE(codeOf(e), 0);
    QCOMPARE(messageOf(e), "No error");
    // Reads the code stored at the refusal. The log compared below holds a single ESLastError, so
    // this getter must not ask the module again.
    QCOMPARE(f.player.GetLastError(), 0);
    QCOMPARE(p.read(f.player), start);
    QCOMPARE(f.rec.log(), (QByteArrayList{h(p.entry, p.args), h("ESLastError")}));

    // Accepted: sent, then stored.
    f.rec.configure("reset");
    // The reset has removed the refusal as well as the log, so the same write is now accepted and
    // no ESLastError may follow it.
    p.write(f.player);
    QCOMPARE(p.read(f.player), written);
    QCOMPARE(f.rec.log(), QByteArrayList{h(p.entry, p.args)});
    // The instance belongs to one player, not to the manager: initializing its neighbour leaves
    // this one without.
    QCOMPARE(bare.GetInitialized(), false);
}

void TestElSounds::refusalRule_data() {
    QTest::addColumn<int>("operation");
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<int>("lastError");
    QTest::addColumn<QByteArray>("message"); // empty: returns normally

    QTest::newRow("Open refused with code 0") << operationIndex("Open") << QByteArray("ESOpen") << 0 << QByteArray();
    // The sign must be judged on the whole number. The low byte of -3 is 253, so cutting it down
    // first would turn this quiet return into an error.
    QTest::newRow("InitStream refused with a negative code")
        << operationIndex("InitStream") << QByteArray("ESInitStream") << -3 << QByteArray();
    QTest::newRow("Close refused with code 0") << operationIndex("Close") << QByteArray("ESClose") << 0
                                               << QByteArray();
    QTest::newRow("Play refused with code 5")
        << operationIndex("Play") << QByteArray("ESPlay") << 5 << QByteArray("Input stream failure");
    // The query follows ESPlay, so Play can raise after the module has already accepted the call
    // to start.
    QTest::newRow("Play: volume query refused with code 6")
        << operationIndex("Play") << QByteArray("ESCanSetVolume") << 6 << QByteArray("Output device failure");
    // 300 is 0x12C and its low byte 0x2C is 44. The exception carries 44, while GetLastError still
    // gives 300.
    QTest::newRow("Open refused with code 300: its low byte, outside the table")
        << operationIndex("Open") << QByteArray("ESOpen") << 300 << QByteArray("Unknown decoder error (code 44)");
}

void TestElSounds::refusalRule() {
    QFETCH(int, operation);
    QFETCH(QByteArray, entry);
    QFETCH(int, lastError);
    QFETCH(QByteArray, message);
    Fixture f;
    f.initialize();
    f.rec.configure("refuse " + entry + ' ' + QByteArray::number(lastError));

    const auto e = raised([&] { kOperations[operation].run(f.player); });
    QCOMPARE(messageOf(e), message);
    // An empty message in the row means that no exception is expected, hence -1. Otherwise the
    // code is cut to its low byte, unlike the full number compared on the next line.
    QCOMPARE(codeOf(e), message.isEmpty() ? -1 : lastError & 0xFF);
    QCOMPARE(f.player.GetLastError(), lastError);
    // The operation ends at the refusal.
    QCOMPARE(f.rec.log().mid(f.rec.log().size() - 2), (QByteArrayList{h(entry), h("ESLastError")}));
}

void TestElSounds::refusedPriorityDoesNotStopOpen() {
    Fixture f;
    f.initialize();
    // SetPriority on its own would raise here, as setterRule shows. Inside Open the refusal only
    // costs an extra ESLastError, and ESOpen still follows.
    f.rec.configure("refuse ESSetPriority 3");
    f.player.Open();
    QCOMPARE(f.rec.log(), (QByteArrayList{h("ESSetInputMode", "0"), h("ESSetInputName", ""),
                                          h("ESSetOutputMode", "0"), h("ESSetOutputName", ""),
                                          h("ESSetPriority", "0"), h("ESLastError"), h("ESOpen")}));
}

void TestElSounds::refusedVolumeRead_data() {
    QTest::addColumn<int>("outputMode");
    QTest::addColumn<bool>("raises");
    QTest::newRow("sound card output raises") << int(TElSOutputMode::omMMSystem) << true;
    QTest::newRow("file output keeps the last halves") << int(TElSOutputMode::omFile) << false;
}

void TestElSounds::refusedVolumeRead() {
    QFETCH(int, outputMode);
    QFETCH(bool, raises);
    Fixture f;
    // Set before the instance exists, so the mode is stored without a call to the module.
    f.player.SetOutputMode(static_cast<TElSOutputMode>(outputMode));
    f.initialize();
    f.rec.configure("volume 1111AAAA");
    // This accepted read matters for the file output row: it returns the low half, 0xAAAA, and
    // leaves both halves stored for Play to use once later reads are refused.
    QCOMPARE(int(f.player.GetVolume()), 0xAAAA);
    f.rec.configure("refuse ESGetVolume 6");

    int volume = -1;
    const auto e = raised([&] { volume = f.player.GetVolume(); });
    QCOMPARE(codeOf(e), raises ? 6 : -1);
    if (!raises) {
        // The refused read returns 0 but must not overwrite the stored halves. Play shows this:
        // its own read is refused too, and it still sends 0xAAAA1111. No ESLastError stands
        // between the two calls, so in this mode the code is not even asked for.
        QCOMPARE(volume, 0);
        f.rec.configure("clearlog");
        f.player.Play();
        QCOMPARE(f.rec.log().mid(f.rec.log().size() - 2),
                 (QByteArrayList{h("ESGetVolume"), h("ESSetVolume", "0xAAAA1111")}));
    }
}

void TestElSounds::outputCallbacksNeedAllThreeEvents_data() {
    QTest::addColumn<bool>("init");
    QTest::addColumn<bool>("done");
    QTest::addColumn<bool>("output");
    QTest::addColumn<QByteArray>("use");
    // The module's output callbacks are switched on only as a set. Each of the next three rows
    // leaves out a different handler, so a check that forgets one of them fails in its own row.
    QTest::newRow("all three") << true << true << true << QByteArray("1");
    QTest::newRow("without OnOutputInit") << false << true << true << QByteArray("0");
    QTest::newRow("without OnOutputDone") << true << false << true << QByteArray("0");
    QTest::newRow("without OnOutput") << true << true << false << QByteArray("0");
    QTest::newRow("none") << false << false << false << QByteArray("0");
}

void TestElSounds::outputCallbacksNeedAllThreeEvents() {
    QFETCH(bool, init);
    QFETCH(bool, done);
    QFETCH(bool, output);
    QFETCH(QByteArray, use);
    Fixture f;
    // OnOutputInit and OnOutputDone take the same parameters, so one empty handler serves both.
    const auto action = [](TElPlayer&, bool&) {};
    if (init)
        f.player.SetOnOutputInit(action);
    if (done)
        f.player.SetOnOutputDone(action);
    if (output)
        f.player.SetOnOutput([](TElPlayer&, void*, int32_t, int32_t, int32_t, int32_t, bool&) {});
    f.initialize();
    f.player.Play();
    QVERIFY(f.rec.log().contains(h("ESUseOutCB", use)));
}

// The numbers in the expected texts are those of recmodule.h, such as 16, 2, 44100 and 4096 for
// the output format, written out here; a change there has to be repeated in these rows.
void TestElSounds::callbacks_data() {
    QTest::addColumn<QByteArray>("callback");
    QTest::addColumn<int>("flag");
    QTest::addColumn<QByteArray>("event");   // what the handler got; empty without handlers
    QTest::addColumn<QByteArray>("outcome"); // what the module got back

    // With handlers: the start value of Success is the last argument the
    // handler sees; it inverts it and sets the other var parameters.
    QTest::newRow("OutputProc") << QByteArray("OutputProc") << 0 << QByteArray("PCM(16,2,44100,4096,1)")
                                << QByteArray("OutputProc->0");
    QTest::newRow("OutputActionProc, Init true") << QByteArray("OutputActionProc") << 1
                                                 << QByteArray("OnOutputInit(1)")
                                                 << QByteArray("OutputActionProc->0");
    QTest::newRow("OutputActionProc, Init false") << QByteArray("OutputActionProc") << 0
                                                  << QByteArray("OnOutputDone(1)")
                                                  << QByteArray("OutputActionProc->0");
    // The flag is judged by its low byte: 256 is non-zero as a whole but counts as false, so
    // OnOutputDone runs and not OnOutputInit.
    QTest::newRow("OutputActionProc, Init 256: low byte 0")
        << QByteArray("OutputActionProc") << 256 << QByteArray("OnOutputDone(1)")
        << QByteArray("OutputActionProc->0");
    QTest::newRow("InputOpenProc") << QByteArray("InputOpenProc") << 0 << QByteArray("OnInputOpen(0,0,0)")
                                   << QByteArray("InputOpenProc->1 userData=77 canSetPos=1");
    QTest::newRow("InputCloseProc") << QByteArray("InputCloseProc") << 0 << QByteArray("OnInputClose(77,1)")
                                    << QByteArray("InputCloseProc->0");
    // The size reaches the handler as -1. In the refusal rows below it must come back as -1, which
    // shows that a refusing callback leaves it alone.
    QTest::newRow("InputGetSizeProc") << QByteArray("InputGetSizeProc") << 0
                                      << QByteArray("OnInputGetSize(77,-1,0)")
                                      << QByteArray("InputGetSizeProc->1 size=12345");
    QTest::newRow("InputSeekProc") << QByteArray("InputSeekProc") << 0 << QByteArray("OnInputSeek(77,1000,2,0)")
                                   << QByteArray("InputSeekProc->1 newPos=1500");
    QTest::newRow("InputReadProc") << QByteArray("InputReadProc") << 0 << QByteArray("OnInputRead(77,16,0,0)")
                                   << QByteArray("InputReadProc->1 bytesRead=3 buffer=abc");

    // Without handlers, and with handlers that throw (the exception stays on
    // the player's side), every callback answers False and changes nothing.
    struct Refusal {
        const char* name;
        const char* callback;
        int flag;
        const char* outcome;
    };
    const Refusal refusals[] = {
        {"OutputProc", "OutputProc", 0, "OutputProc->0"},
        {"OutputActionProc Init", "OutputActionProc", 1, "OutputActionProc->0"},
        {"OutputActionProc Done", "OutputActionProc", 0, "OutputActionProc->0"},
        {"InputOpenProc", "InputOpenProc", 0, "InputOpenProc->0 userData=0 canSetPos=0"},
        {"InputCloseProc", "InputCloseProc", 0, "InputCloseProc->0"},
        {"InputGetSizeProc", "InputGetSizeProc", 0, "InputGetSizeProc->0 size=-1"},
        {"InputSeekProc", "InputSeekProc", 0, "InputSeekProc->0 newPos=1000"},
        {"InputReadProc", "InputReadProc", 0, "InputReadProc->0 bytesRead=0 buffer="},
    };
    // The event column doubles as a switch for callbacks(): empty means no handlers, "threw" means
    // the throwing ones. The eight refusals are taken once for each, giving 16 rows with the same
    // expected outcomes.
    for (const auto& [how, event] : {std::pair{"no handler", ""}, std::pair{"handler throws", "threw"}})
        for (const Refusal& r : refusals)
            QTest::addRow("%s, %s", r.name, how)
                << QByteArray(r.callback) << r.flag << QByteArray(event) << QByteArray(r.outcome);
}

void TestElSounds::callbacks() {
    QFETCH(QByteArray, callback);
    QFETCH(int, flag);
    QFETCH(QByteArray, event);
    QFETCH(QByteArray, outcome);
    Fixture f;
    EventLog log;
    const bool throwing = event == "threw";
    if (throwing)
        assignThrowingHandlers(f.player);
    else if (!event.isEmpty())
        assignRecordingHandlers(f.player, log);
    f.initialize();
    // The input callbacks get back the UserData that the open handler set.
    if (callback.startsWith("Input") && callback != "InputOpenProc")
        f.rec.invoke("InputOpenProc");
    // Drops the OnInputOpen event of the preparation. The handlers hold a reference to this
    // object, so it is emptied in place and they go on writing to it.
    log = {};
    f.rec.configure("clearlog");

    f.rec.invoke(callback, flag);
    QCOMPARE(f.rec.log(), QByteArrayList{outcome});
    // Handlers that throw record nothing, so "threw" rows expect no events, just like the rows
    // without handlers. Their evidence is the outcome alone.
    QCOMPARE(log.events, event.isEmpty() || throwing ? QByteArrayList() : QByteArrayList{event});
    for (const std::thread::id thread : log.threads)
        QVERIFY(thread != std::this_thread::get_id()); // raised on the module's thread
}

void TestElSounds::textQueries_data() {
    QTest::addColumn<int>("query");
    QTest::addColumn<bool>("initialised");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("log");

    const auto row = [](const char* name, int query, bool initialised, bool refused, const char* text,
                        const QByteArrayList& log) {
        QTest::newRow(name) << query << initialised << refused << QByteArray(text) << log;
    };
    // Without an instance the queries do not raise as the operations do. They return a substitute,
    // here a text in brackets, an empty text for Extensions and -1 for Version, and call nothing.
    row("About without instance", 0, false, false, "(Module not initialized)", {});
    row("ModuleName without instance", 1, false, false, "(Module not initialized)", {});
    row("Extensions without instance", 2, false, false, "", {});
    row("Version without instance", 3, false, false, "-1", {});
    // Each text takes two calls: one with a null buffer to learn the length, one with room for the
    // text and its terminator. "Recording decoder module" has 24 characters, so the second call
    // passes 25; "recmodule" has 9 and passes 10.
    row("About", 0, true, false, "Recording decoder module", {"ESGetAbout(null,0)", "ESGetAbout(buffer,25)"});
    row("ModuleName", 1, true, false, "recmodule", {"ESGetName(null,0)", "ESGetName(buffer,10)"});
    row("Extensions", 2, true, false, "wav;ogg", {"ESGetExts(null,0)", "ESGetExts(buffer,8)"});
    row("Version", 3, true, false, "256", {"ESGetVersion()"});
    // A refused text query never asks for the error code.
    row("About refused", 0, true, true, "Unknown module ... ", {"ESGetAbout(null,0)", "ESGetAbout(buffer,25)"});
    row("ModuleName refused", 1, true, true, "Unknown module", {"ESGetName(null,0)", "ESGetName(buffer,10)"});
    row("Extensions refused", 2, true, true, "", {"ESGetExts(null,0)", "ESGetExts(buffer,8)"});
}

void TestElSounds::textQueries() {
    QFETCH(int, query);
    QFETCH(bool, initialised);
    QFETCH(bool, refused);
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, log);
    Fixture f;
    f.player.SetModuleName("written by hand"); // stored only, never read back
    if (initialised)
        f.initialize();
    // All three text entries are refused whichever query the row runs. The log comparison still
    // shows only the entry that was asked.
    if (refused)
        for (const char* entry : {"ESGetAbout", "ESGetName", "ESGetExts"})
            f.rec.configure("refuse " + QByteArray(entry) + " 4");
    QCOMPARE(QByteArray::fromStdString(kQueries[query].read(f.player)), text);
    QCOMPARE(f.rec.log(), log);
}

void TestElSounds::initializedProperty() {
    Fixture f;
    f.player.SetInitialized(true);
    QCOMPARE(f.rec.take(), (QByteArrayList{"ESInitModule()", h("ESSetOutCB"), h("ESSetInCB")}));
    // Writing the value the property already has must do nothing; the empty log shows that no
    // second instance is started. The same holds for false below.
    f.player.SetInitialized(true);
    QCOMPARE(f.rec.take(), QByteArrayList());
    f.player.SetInitialized(false);
    QVERIFY(!f.player.GetInitialized());
    QCOMPARE(f.rec.take(), QByteArrayList{h("ESDeInitModule")});
    f.player.SetInitialized(false);
    QCOMPARE(f.rec.take(), QByteArrayList());
}

void TestElSounds::useEqualizer_data() {
    QTest::addColumn<bool>("initialised");
    QTest::addColumn<bool>("hasEQ");
    // The number serves twice: as the code for the "refuse" command and as the result expected
    // from codeOf, where -1 stands for no exception.
    QTest::addColumn<int>("refusal"); // -1: accepted
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QByteArrayList>("log");

    QTest::newRow("without instance: stored") << false << false << -1 << true << QByteArrayList();
    // A module without an equaliser is not an error: the write returns normally, but the property
    // stays false and ESUseEQ is not called.
    QTest::newRow("no equaliser: nothing happens") << true << false << -1 << false << QByteArrayList{h("ESHasEQ")};
    QTest::newRow("equaliser accepts") << true << true << -1 << true
                                       << QByteArrayList{h("ESHasEQ"), h("ESUseEQ", "1")};
    QTest::newRow("equaliser refuses") << true << true << 1 << false
                                       << QByteArrayList{h("ESHasEQ"), h("ESUseEQ", "1"), h("ESLastError")};
}

void TestElSounds::useEqualizer() {
    QFETCH(bool, initialised);
    QFETCH(bool, hasEQ);
    QFETCH(int, refusal);
    QFETCH(bool, stored);
    QFETCH(QByteArrayList, log);
    Fixture f;
    if (initialised)
        f.initialize();
    f.rec.configure("haseq " + QByteArray::number(hasEQ));
    if (refusal >= 0)
        f.rec.configure("refuse ESUseEQ " + QByteArray::number(refusal));

    QCOMPARE(codeOf(raised([&] { f.player.SetUseEqualizer(true); })), refusal);
    QCOMPARE(f.player.GetUseEqualizer(), stored);
    QCOMPARE(f.rec.log(), log);
}

void TestElSounds::destructionEndsInstanceThenUnloads() {
    auto manager = std::make_unique<TElPlayerMan>();
    TElPlayer& player = manager->GetPlayers().Add();
    player.SetPathToDLL(RECMODULE);
    {
        Recorder rec;
        rec.observe(&observe);
        player.Initialize();
    } // the player now holds the only reference to the module
    // Forgets the lines of Initialize, so that the list compared below holds only what the
    // destruction causes.
    observed.clear();
    manager.reset();
    // The order is the point: ESDeInitModule is code inside the module and has to run before the
    // module leaves memory.
    QCOMPARE(observed, (QByteArrayList{h("ESDeInitModule"), "unloaded"}));
}

// Like LoadLibrary, Initialize only adds a reference: a second one, with
// another module, leaves the first module loaded (its instance, which may
// still play on threads of its own, lives in it).
void TestElSounds::secondInitializeKeepsTheFirstModule() {
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("other"))));
    const QString other = dir.filePath(QStringLiteral("other/PakVista.dll"));
    // A copy under another path, because loading the same file again would only add a reference to
    // the module already in memory.
    QVERIFY(QFile::copy(QStringLiteral(RECMODULE), other));
    // The first module stays loaded after this test, and with it the observer. Taking it off keeps
    // later tests from adding lines to observed; the guard does so even when a check returns
    // early.
    const auto forget = qScopeGuard([] { Recorder().observe(nullptr); });
    auto manager = std::make_unique<TElPlayerMan>();
    TElPlayer& player = manager->GetPlayers().Add();
    player.SetPathToDLL(RECMODULE);
    {
        Recorder rec;
        rec.observe(&observe);
        player.Initialize();
    } // the player now holds the only reference to the first module
    observed.clear();
    player.SetPathToDLL(QFile::encodeName(other).toStdString());
    player.Initialize();
    QVERIFY(player.GetInitialized());
    QCOMPARE(player.GetModuleName(), std::string("recmodule"));
    manager.reset(); // the second module goes
    // The observer was set on the first module only, so "unloaded" in this list would mean that
    // the first module had gone, not the second.
    QVERIFY2(!observed.contains("unloaded"), observed.join(' ').constData());
}

// Without a sound device every status that has a sound fails with code 6:
// the first failure reaches the caller (the error box), the later ones only
// the trace. Other failures reach the caller each time.
void TestElSounds::statusSoundShowsAnOutputFailureOnce() {
    QTemporaryDir dir;
    const QString tracePath = dir.filePath(QStringLiteral("trace.log"));
    // The variable is followed by trace::reopen() both here and in the guard, so that the trace
    // changes over when the setting does.
    qputenv("PAKVISTA_TRACE", QFile::encodeName(tracePath));
    trace::reopen();
    // Declared after dir and so run before it: the trace has left the file by the time the
    // directory is removed. It also runs when a failed check returns early.
    const auto untrace = qScopeGuard([] {
        qunsetenv("PAKVISTA_TRACE");
        trace::reopen();
    });
    Fixture f;
    f.initialize();
    StatusSoundPlayer sounds(f.manager);
    const QString path = dir.filePath(QStringLiteral("nochange.ogg"));
    // Reduces one attempt to a number: the code that reached the caller, or -1 when the failure
    // was kept from it.
    const auto play = [&] { return codeOf(raised([&] { sounds.play(path); })); };

    f.rec.configure("refuse ESInitStream 6");
    QCOMPARE(play(), 6);
    QCOMPARE(play(), -1);
    QCOMPARE(play(), -1);
    QFile trace(tracePath);
    QVERIFY(trace.open(QIODevice::ReadOnly));
    const QByteArrayList lines = trace.readAll().split('\n');
    QCOMPARE(lines.count(QByteArray()), 1); // the last line's end
    // Three attempts failed but only two left a line, since the first went to the caller. Two
    // lines that each end in a line break split into three parts, the last one empty.
    QCOMPARE(lines.size(), 3);
    for (int i = 0; i < 2; ++i)
        QVERIFY2(lines[i].endsWith("\terror\tOutput device failure"), lines[i].constData());

    // ESOpen comes before ESInitStream in the sequence, so play() now meets code 5 first. It is
    // raised both times, which shows that the silence after the first failure applies to code 6
    // and not to this one.
    f.rec.configure("refuse ESOpen 5");
    QCOMPARE(play(), 5);
    QCOMPARE(play(), 5);
}

void TestElSounds::collectionCopiesStoredValues() {
    TElPlayerMan source;
    TElPlayer& original = source.GetPlayers().Add();
    original.SetInputName("a.ogg");
    original.SetPriority(1);
    original.SetBufferSize(4096);
    original.SetOnOutput([](TElPlayer&, void*, int32_t, int32_t, int32_t, int32_t, bool&) {});

    TElPlayerMan target;
    // Two players stand here and the source has one, so the count of 1 below shows that the old
    // contents are replaced and not added to.
    target.GetPlayers().Add();
    target.GetPlayers().Add();
    target.SetPlayers(source.GetPlayers());
    QCOMPARE(target.GetPlayers().Count(), 1);
    // Emptying the collection before copying would lose the player here, because source and target
    // are the same object.
    target.SetPlayers(target.GetPlayers()); // its own collection: nothing happens
    QCOMPARE(target.GetPlayers().Count(), 1);
    const TElPlayer& copy = target.GetPlayers().GetItems(0);
    QCOMPARE(copy.GetInputName(), std::string("a.ogg"));
    QCOMPARE(copy.GetPriority(), 1);
    QCOMPARE(copy.GetBufferSize(), 4096);
    // Not set on the original, so the copy shows the start value of 8 next to the copied buffer
    // size.
    QCOMPARE(copy.GetBuffersCount(), 8);
    QVERIFY(bool(copy.GetOnOutput()));
    // Only stored values are copied. The copy has a message window of its own and belongs to the
    // target manager, as the next check shows.
    QVERIFY(copy.GetWindowHandle() != original.GetWindowHandle());
    QCOMPARE(&copy.Collection().GetOwner(), &target);

    TElPlayer& other = source.GetPlayers().Add();
    other.SetInputName("b.ogg");
    target.GetPlayers().SetItems(0, other);
    QCOMPARE(target.GetPlayers().GetItems(0).GetInputName(), std::string("b.ogg"));
    // The collection holds one player, so index 1 is the first one past the end and must raise
    // instead of reaching beyond it.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, target.GetPlayers().GetItems(1));
}

void TestElSounds::windowAnswersSessionEndQuery() {
    TElPlayerMan manager;
    TElPlayer& player = manager.GetPlayers().Add();
    // Windows takes a zero answer to this query as a refusal to end the session, so the player's
    // window has to return 1. The window procedure is called directly here and needs no instance.
    QCOMPARE(player.WndProc(msgwindow::kQueryEndSession, 0, 0), msgwindow::Result(1));
    // The messages are handled with non-zero parameters and still give 0, so the answer of 1 is
    // confined to the query among the messages tried here.
    for (const unsigned message : {0x0010u /* close */, 0x0016u /* session ends */, 0x0400u /* user */})
        QCOMPARE(player.WndProc(message, 1, 2), msgwindow::Result(0));
}
