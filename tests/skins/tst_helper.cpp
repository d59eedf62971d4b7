// SPDX-License-Identifier: GPL-2.0-or-later
// The picture helper: the real one is confined as it must be (its limits,
// its filter, its descriptors); a helper that cannot start, crashes, goes
// over a limit or answers what the protocol does not allow gives an error
// naming the picture and is reaped; what the sandbox must refuse is refused
// and leaves no trace; and the cache of what it drew: hit, miss, entries that
// cannot be trusted, its cap.
#include "tst_helper.h"

#include "fixtures.h"
#include "metafile/metafile.h"
#include "platform/profile.h"
#include "platform/sandbox.h"
#include "skins/confined.h"
#include "skins/picturecache.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using fixtures::errorOf;
using fixtures::writeFile;
using skins::protocol::Kind;
using skins::protocol::Request;

namespace {

// Each test starts from init(), with a fresh program folder and so an empty cache. The tests of
// the helper and the sandbox drive a HelperDrawer directly: they build a Request, call draw() and
// compare its answer, or the error that errorOf catches, with what is expected. The program behind
// it is the real helper, a shell script or the misbehaving helper. Most cache tests go one level
// up, through SkinPictures, with a CountingSource to show whether a helper was started; the others
// use PictureCache itself. A test with a _data function runs once for each of its rows.
QString misbehavingHelper() { return QStringLiteral(PAKVISTA_MISBEHAVING_HELPER); }

// Limits for a helper that is expected to end by itself, whatever the load.
skins::HelperLimits patient(std::chrono::milliseconds wall = std::chrono::seconds(120)) {
    skins::HelperLimits limits;
    // A busy machine stretches the wall-clock time far more than the processor time, so the first
    // limit is wide and the second can stay tight.
    limits.cpuSeconds = 10;
    limits.wall = wall;
    return limits;
}

// Gives the whole budget of a skin, so that only a test that lowers it can run into it. Size and
// ratio keep the request's defaults.
Request request(const QString& name, const QByteArray& data, skins::protocol::Format format) {
    Request r;
    r.format = format;
    r.name = name;
    r.data = data;
    r.pixelsLeft = skins::kMaxSkinPixels;
    r.workLeft = skins::kMaxSkinMetafileWork;
    return r;
}

Request misbehaviour(const QByteArray& what) {
    Request r = request(u"/skins/hostile.png"_s, "MISBEHAVE " + what, skins::protocol::Format::Png);
    // Room for the 2 x 2 pictures that some answers carry (4 pixels), but not for the 4096 x 4096
    // one. It also makes a refusal of a 1 x 1 picture a false one.
    r.pixelsLeft = 1000;
    return r;
}

// A file that cannot be opened reads as empty, so callers see a failed comparison and no error of
// its own.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Also reads the files of /proc, whose size is given as 0: readAll goes on to the end whatever the
// size says.
QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Whether the process has gone, reaped: no zombie left behind.
bool gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

bool sameImage(const QImage& a, const QImage& b) {
    // The formats are made equal first because QImage's == tells apart equal pixels held in
    // different formats, and a picture read from a PNG may come in another one than a picture just
    // drawn.
    return a.size() == b.size() && a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

// The limits line of /proc/<pid>/limits for a resource: soft and hard.
QStringList limitOf(const QString& limits, const QString& name) {
    // The name is escaped and the next two columns are captured: "Max cpu time   10   11
    // seconds" gives {"10", "11"}. Without a match the list is empty, which fails the caller's
    // comparison.
    const QRegularExpression line(QRegularExpression::escape(name) + u"\\s+(\\S+)\\s+(\\S+)"_s);
    const QRegularExpressionMatch m = line.match(limits);
    return m.hasMatch() ? QStringList{m.captured(1), m.captured(2)} : QStringList();
}

// Rewrites the PNG header's width and height, with its checksum.
QByteArray withHeaderSize(QByteArray png, QSize size) {
    // Works on a copy, at the same offsets as fixtures::pngClaiming, but for a PNG that already
    // exists, such as a cache entry. The checksum over bytes 12 to 28 is made valid again, so that
    // the false size is what the reader has to notice.
    qToBigEndian<quint32>(quint32(size.width()), png.data() + 16);
    qToBigEndian<quint32>(quint32(size.height()), png.data() + 20);
    quint32 crc = 0xFFFFFFFF;
    for (qsizetype i = 12; i < 29; ++i) {
        crc ^= quint8(png.at(i));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    qToBigEndian<quint32>(~crc, png.data() + 29);
    return png;
}

// A source of skin pictures that counts the helpers it starts.
struct CountingSource {
    skins::PictureSource confined = skins::ConfinedPictures();
    int started = 0;
    // The lambda holds `this`, so the CountingSource must stay in place and outlive the
    // SkinPictures made from it. Sources taken from one object share its cache and its count.
    skins::PictureSource source() {
        return {[this] {
                    ++started;
                    return confined.startDrawer();
                },
                confined.cache};
    }
};

} // namespace

// Qt Test calls this before each test function and each row of its table. Replacing the pointer
// deletes the previous folder with the files in it, so nothing cached carries over.
void TestHelper::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    fixtures::useProgramFolder(dir_->path());
}

QString TestHelper::file(const QString& name) const { return dir_->filePath(name); }

// ---- The real helper ------------------------------------------------------------

void TestHelper::helperIsConfined() {
    // A descriptor of the program's, open without close-on-exec: a careless
    // start would hand it on.
    const QString secret = file(u"secret.txt"_s);
    QVERIFY(writeFile(secret, "secret"));
    const int leaked = ::open(QFile::encodeName(secret).constData(), O_RDONLY);
    QVERIFY(leaked >= 0);
    // QVERIFY and QCOMPARE return from the function when they fail; the guard closes the
    // descriptor on those paths too.
    const auto closeLeaked = qScopeGuard([leaked] { ::close(leaked); });

    const skins::HelperLimits limits = skins::DefaultHelperLimits();
    skins::HelperDrawer helper(fixtures::pictureHelper(), limits);
    helper.start();
    const QString proc = QStringLiteral("/proc/%1/").arg(helper.pid());
    // It greets once confined: the filter and no-new-privileges are on.
    const QString status = readText(proc + u"status"_s);
    QVERIFY2(status.contains(u"NoNewPrivs:\t1"_s), qPrintable(status));
    // Mode 2 is a seccomp filter; 1 would be strict mode and 0 none.
    QVERIFY2(status.contains(u"Seccomp:\t2"_s), qPrintable(status));
    const QString processLimits = readText(proc + u"limits"_s);
    // Where the address space limit does not hold, the process must show none at all, so
    // "unlimited" is expected for both columns.
    const QString space = sandbox::AddressSpaceLimitHolds() ? QString::number(limits.addressSpaceBytes) : u"unlimited"_s;
    QCOMPARE(limitOf(processLimits, u"Max address space"_s), QStringList({space, space}));
    // The hard limit is one second above the soft one: at the soft limit the kernel sends SIGXCPU,
    // which can be told from the SIGKILL that comes at the hard one.
    QCOMPARE(limitOf(processLimits, u"Max cpu time"_s),
             QStringList({QString::number(limits.cpuSeconds), QString::number(limits.cpuSeconds + 1)}));
    QCOMPARE(limitOf(processLimits, u"Max core file size"_s), QStringList({u"0"_s, u"0"_s}));
    QCOMPARE(limitOf(processLimits, u"Max file size"_s), QStringList({u"0"_s, u"0"_s}));

    // Its descriptors: its channel, and what it opened itself (no file).
    const QDir descriptors(proc + u"fd"_s);
    // QDir::System is needed: the entries for sockets and pipes are links whose targets are no
    // paths, and QDir leaves out such broken links without it.
    const QStringList fds = descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // An empty list would let the loop below pass without checking anything. Root can always look,
    // so for root the test goes on and fails at the check for descriptor 2.
    if (fds.isEmpty() && ::geteuid() != 0)
        QSKIP("the descriptors of a process that cannot be traced are root's to see");
    for (const QString& fd : fds) {
        // symLinkTarget gives an absolute path, with the folder before the kernel's
        // "socket:[...]", hence contains() and not a comparison.
        const QString target = QFile::symLinkTarget(descriptors.filePath(fd));
        if (fd == u"0" || fd == u"1")
            QVERIFY2(target.contains(u"socket:["_s), qPrintable(target));
        else if (fd == u"2")
            QVERIFY2(target.contains(u"pipe:["_s), qPrintable(target));
        else
            QVERIFY2(target.contains(u"anon_inode:"_s), qPrintable(fd + u" -> "_s + target));
    }
    // The loop checks only the descriptors it finds, so one that is missing needs a check of its
    // own.
    QVERIFY(fds.contains(u"2"_s));

    // And it draws.
    const QByteArray png = fixtures::solidPicture({7, 5}, Qt::blue, "png");
    // The same process that was inspected now draws, which shows that the confinement leaves it
    // enough to work with. Sides of 7 and 5 would betray a swapped width and height.
    const skins::protocol::Answer answer = helper.draw(request(u"a.png"_s, png, skins::protocol::Format::Png));
    QCOMPARE(answer.kind, Kind::Picture);
    QCOMPARE(answer.image.size(), QSize(7, 5));
    QCOMPARE(answer.image.pixelColor(3, 2), QColor(Qt::blue));
}

void TestHelper::helperThatCannotStartFails_data() {
    QTest::addColumn<QByteArray>("script"); // the helper program's text; empty: none
    QTest::addColumn<bool>("executable");
    QTest::addColumn<int>("wallMs");
    QTest::addColumn<QString>("error"); // after "Cannot draw picture "<name>": "; %1 is the helper
    // With no script the file is never made, so `executable` has no effect in this row.
    QTest::newRow("missing") << QByteArray() << true << 120000
                             << u"the picture helper \"%1\" cannot be started: No such file or directory"_s;
    QTest::newRow("not executable") << QByteArray("#!/bin/sh\n") << false << 120000
                                    << u"the picture helper \"%1\" cannot be started: Permission denied"_s;
    // The eight bytes are as many as the real greeting has, so what fails is their content. With
    // exec, sleep takes over the shell's process, and ending that one process ends it all.
    QTest::newRow("greets wrongly") << QByteArray("#!/bin/sh\nprintf 'HELLO!!!'\nexec sleep 600\n") << true << 120000
                                    << u"the picture helper gave a malformed answer: it did not greet"_s;
    QTest::newRow("ends at once") << QByteArray("#!/bin/sh\nexit 3\n") << true << 120000
                                  << u"the picture helper ended without answering (exit code 3)"_s;
    // The only row with a short wall-clock limit, as it is the one that must run into it: 500 ms
    // appear as 0.5 s in the message.
    QTest::newRow("never greets") << QByteArray("#!/bin/sh\nexec sleep 600\n") << true << 500
                                  << u"the picture helper took more than 0.5 s for the skin's pictures"_s;
    // The request, of 4 MiB, is still being sent when it goes: writing to it
    // fails, and raises no SIGPIPE that would end this process.
    QTest::newRow("greets and ends while the request is sent")
        << QByteArray("#!/bin/sh\nprintf 'PVPH\\001\\000\\000\\000'\nexit 0\n") << true << 120000
        << u"the picture helper ended without answering (exit code 0)"_s;
}

void TestHelper::helperThatCannotStartFails() {
    QFETCH(QByteArray, script);
    QFETCH(bool, executable);
    QFETCH(int, wallMs);
    QFETCH(QString, error);
    const QString program = file(u"helper"_s);
    if (!script.isEmpty()) {
        QVERIFY(writeFile(program, script));
        // Without ExeOwner the file exists but cannot be run, which must give another error than a
        // missing one.
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner |
                                                   (executable ? QFile::ExeOwner : QFile::Permissions())));
    }
    skins::HelperDrawer helper(program, patient(std::chrono::milliseconds(wallMs)));
    // The data need not be a picture, since no helper here gets as far as drawing. Its 4 MiB are
    // there so that sending takes longer than the helper lives.
    const Request asked = request(u"/skins/a.png"_s, QByteArray(4 << 20, 'x'), skins::protocol::Format::Png);
    // arg() returns a text without %1 as it is, so rows that do not name the program go through
    // the same call; Qt only prints a warning for them.
    QCOMPARE(errorOf([&] { helper.draw(asked); }),
             u"Cannot draw picture \"/skins/a.png\": "_s + error.arg(program));
    // There is no process to look for when the program could not be started at all.
    if (helper.pid() > 0)
        QVERIFY(gone(helper.pid()));
}

void TestHelper::helperThatMisbehavesFails_data() {
    QTest::addColumn<QByteArray>("what");
    QTest::addColumn<int>("wallMs");
    QTest::addColumn<int>("cpuSeconds");
    QTest::addColumn<QString>("error"); // after "Cannot draw picture "<name>": the picture helper "
    const QString malformed = u"gave a malformed answer: "_s;
    // The parenthesis is left open because the test compares only the beginning of the message;
    // what follows the signal number is not fixed here.
    QTest::newRow("crashes") << QByteArray("crash") << 120000 << 10 << u"crashed (signal 6"_s;
    QTest::newRow("ends without answering") << QByteArray("exit") << 120000 << 10
                                            << u"ended without answering (exit code 0)"_s;
    // Sleeping costs no processor time, so the limit of 10 s is out of reach and the wall clock's
    // 1 s decides.
    QTest::newRow("never answers") << QByteArray("sleep") << 1000 << 10
                                   << u"took more than 1 s for the skin's pictures"_s;
    QTest::newRow("writes on its error output without end")
        << QByteArray("stderr") << 1000 << 10 << u"took more than 1 s for the skin's pictures"_s;
    // The reverse of the sleeping rows: 1 s of processor time is used up long before the 120 s of
    // the wall clock.
    QTest::newRow("spins") << QByteArray("spin") << 120000 << 1
                           << u"went over its limit of 1 s of processor time"_s;
    QTest::newRow("answers words") << QByteArray("garbage") << 120000 << 10 << malformed + u"it did not answer"_s;
    QTest::newRow("writes without end") << QByteArray("flood") << 120000 << 10 << malformed + u"it did not answer"_s;
    // 4096 x 4096 is 16777216 pixels against the 1000 that misbehaviour() leaves. The error must
    // come from the header, since the bytes after it never end.
    QTest::newRow("picture of 4096 x 4096 then bytes without end")
        << QByteArray("huge") << 120000 << 10 << malformed + u"a picture over what is left of the skin's budget"_s;
    QTest::newRow("another version") << QByteArray("version") << 120000 << 10
                                     << malformed + u"it answered in another version"_s;
    // An answer that breaks off gets the same error as none: the exit code is 0 in both cases, so
    // it cannot tell them apart.
    QTest::newRow("answer cut") << QByteArray("cut") << 120000 << 10 << u"ended without answering (exit code 0)"_s;
    QTest::newRow("length not the picture's")
        << QByteArray("length") << 120000 << 10 << malformed + u"a picture whose length is not its size"_s;
    QTest::newRow("message not naming the picture")
        << QByteArray("unnamed") << 120000 << 10 << malformed + u"its message does not name the picture"_s;
    QTest::newRow("message not UTF-8") << QByteArray("utf8") << 120000 << 10
                                       << malformed + u"its message is not UTF-8"_s;
    QTest::newRow("refusal the budget does not bear out")
        << QByteArray("unborne") << 120000 << 10 << malformed + u"a refusal that the skin's budget does not bear out"_s;
    QTest::newRow("pixel ratio not asked for")
        << QByteArray("ratio") << 120000 << 10 << malformed + u"a picture at a pixel ratio not asked for"_s;
}

void TestHelper::helperThatMisbehavesFails() {
    QFETCH(QByteArray, what);
    QFETCH(int, wallMs);
    QFETCH(int, cpuSeconds);
    QFETCH(QString, error);
    skins::HelperLimits limits = patient(std::chrono::milliseconds(wallMs));
    // Replaces the 10 s that patient() sets; only the spinning row asks for another value.
    limits.cpuSeconds = cpuSeconds;
    skins::HelperDrawer helper(misbehavingHelper(), limits);
    const Request asked = misbehaviour(what);
    const QString message = errorOf([&] { helper.draw(asked); });
    const QString expected = u"Cannot draw picture \"/skins/hostile.png\": the picture helper "_s + error;
    // Compares the beginning only, as some rows give just the part of the message that is certain.
    QVERIFY2(message.startsWith(expected), qPrintable(message));
    // By the time draw() has thrown, the process must be ended and waited for; a zombie would
    // still answer kill(pid, 0) and fail this.
    QVERIFY(gone(helper.pid()));
    // The session is over: no second request reaches a helper.
    QVERIFY(!errorOf([&] { helper.draw(misbehaviour("exit")); }).isEmpty());
}

// ---- The sandbox ------------------------------------------------------------------

void TestHelper::sandboxRefuses_data() {
    QTest::addColumn<QByteArray>("what");
    QTest::addColumn<QString>("outcome"); // the helper's message after "<name>: ", or the error
    // The two error texts are part of what is tested: the refusals of sockets and files read
    // "Permission denied" (EACCES), those of processes and signals "Operation not permitted"
    // (EPERM).
    QTest::newRow("opening a socket") << QByteArray("socket") << u"socket refused (Permission denied)"_s;
    QTest::newRow("writing a file") << QByteArray("write") << u"write refused (Permission denied)"_s;
    QTest::newRow("removing a file") << QByteArray("remove") << u"remove refused (Permission denied)"_s;
    QTest::newRow("starting a program") << QByteArray("spawn") << u"spawn refused (Operation not permitted)"_s;
    QTest::newRow("forking") << QByteArray("fork") << u"fork refused (Operation not permitted)"_s;
    // The one attempt that ends the helper: the sandbox stops the process, so draw() throws and
    // there is no message to read.
    QTest::newRow("becoming another program")
        << QByteArray("exec")
        << u"Cannot draw picture \"/skins/hostile.png\": the picture helper was stopped by its sandbox (a system "
           "call it may not make)"_s;
    QTest::newRow("killing the program") << QByteArray("killparent") << u"kill refused (Operation not permitted)"_s;
}

void TestHelper::sandboxRefuses() {
    QFETCH(QByteArray, what);
    QFETCH(QString, outcome);
    QTcpServer server;
    // Listening on the loopback address with a port the system picks makes the connection possible
    // but for the sandbox; with nobody listening a refusal would prove nothing.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // Exists beforehand, so that removing it could succeed.
    const QString victim = file(u"victim.txt"_s);
    QVERIFY(writeFile(victim, "still here"));
    // Must not exist yet: the attempts to write, spawn, fork and exec would each create it.
    const QString marker = file(u"marker.txt"_s);
    QByteArray argument;
    if (what == "socket")
        argument = QByteArray::number(server.serverPort());
    else if (what == "remove")
        argument = QFile::encodeName(victim);
    else
        argument = QFile::encodeName(marker);

    skins::HelperDrawer helper(misbehavingHelper(), patient());
    QString told;
    // `told` is set only when draw() returns, so of the two strings one is always left empty by
    // the helper's fate: an error or a message.
    const QString error = errorOf([&] { told = helper.draw(misbehaviour(what + ' ' + argument)).message; });
    if (outcome.startsWith(u"Cannot draw"_s))
        QCOMPARE(error, outcome);
    else
        QCOMPARE(told, u"/skins/hostile.png: "_s + outcome);
    // Nothing happened: no connection came, no file was made or removed,
    // and this process is still here to tell.
    QVERIFY(!server.hasPendingConnections());
    // hasPendingConnections() knows only what the event loop has accepted, and none has run here.
    // Waiting for 0 ms asks the system itself, without delaying the test.
    QVERIFY(!server.waitForNewConnection(0));
    QVERIFY(!QFile::exists(marker));
    QCOMPARE(readText(victim), u"still here"_s);
}

void TestHelper::memoryIsLimited_data() {
    QTest::addColumn<QByteArray>("what");
    QTest::newRow("one block of 512 MiB") << QByteArray("bigblock");
    QTest::newRow("blocks of 4 MiB up to 1 GiB") << QByteArray("memory");
}

void TestHelper::memoryIsLimited() {
    QFETCH(QByteArray, what);
    // Only the row of small blocks is skipped; the single large block is tested in either case.
    if (what == "memory" && !sandbox::AddressSpaceLimitHolds())
        QSKIP("under AddressSanitizer the sanitizer's resident-memory limit, checked now and then, stands in");
    skins::HelperDrawer helper(misbehavingHelper(), patient());
    // Running out of memory is no error of the session here: the helper sees malloc fail and
    // answers with the amount it got.
    const QString told = helper.draw(misbehaviour(what)).message;
    const QRegularExpressionMatch taken = QRegularExpression(u"^/skins/hostile.png: (\\d+) MiB taken$"_s).match(told);
    QVERIFY2(taken.hasMatch(), qPrintable(told));
    // The single block reports 0 or 512, so it passes only when refused. The small blocks must
    // stop before the 64th, as 64 * 4 is 256.
    QVERIFY2(taken.captured(1).toInt() < 256, qPrintable(told));
}

// ---- The cache --------------------------------------------------------------------

void TestHelper::skinPicturesComeFromTheCacheOnceDrawn() {
    // The sample skin of metafiles, as built.
    const QString skin = QStringLiteral(PAKVISTA_SAMPLE_SKINS "/Simple/");
    const QStringList names = {u"attente.wmf"_s, u"fermer.wmf"_s, u"statut.emf"_s, u"fond.bmp"_s};
    CountingSource counting;
    std::vector<QImage> drawn;
    {
        // The scope ends the first SkinPictures before the cache is looked at and the skin loaded
        // again.
        skins::SkinPictures pictures(skin, counting.source());
        for (const QString& name : names)
            drawn.push_back(pictures.load(name).image);
        QCOMPARE(pictures.drawn(), 4);
        QCOMPARE(pictures.cached(), 0);
    }
    // One helper serves the four pictures; it is not started anew for each.
    QCOMPARE(counting.started, 1);
    const QDir cache(skins::PictureCache::DefaultFolder());
    QCOMPARE(cache.entryList(QDir::Files).size(), 4);
    // The list of all files equals the list of PNG files, so no temporary or other file is left
    // beside the entries.
    QCOMPARE(cache.entryList(QDir::Files), cache.entryList({u"*.png"_s}, QDir::Files));
    // The mask keeps only the read permissions of group and others, and neither may be set: the
    // cache is private to its user.
    QCOMPARE(QFileInfo(cache.path()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    // The second time: PNG files only, no helper; the same pictures, which
    // are the ones this process draws itself too.
    skins::SkinPictures again(skin, counting.source());
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QImage picture = again.load(names.at(i)).image;
        QVERIFY2(sameImage(picture, drawn.at(size_t(i))), qPrintable(names.at(i)));
        // LoadPicture draws in this process, so neither the trip through the helper nor the one
        // through the cache may change a pixel.
        QVERIFY2(sameImage(picture, skins::LoadPicture(skin + names.at(i))), qPrintable(names.at(i)));
    }
    QCOMPARE(again.drawn(), 0);
    QCOMPARE(again.cached(), 4);
    // Still 1 after the second load: a helper is started only when a picture is missing from the
    // cache.
    QCOMPARE(counting.started, 1);
}

void TestHelper::metafilesAreDrawnAtTheScreensRatio_data() {
    QTest::addColumn<double>("ratio");
    QTest::newRow("1.25") << 1.25;
    QTest::newRow("1.5") << 1.5;
    QTest::newRow("2") << 2.0;
}

void TestHelper::metafilesAreDrawnAtTheScreensRatio() {
    // The helper draws the metafiles at the ratio asked for, as the player
    // draws them in this process; the bitmap comes as it is, once for every
    // screen. The cache keeps each ratio's drawings apart.
    QFETCH(double, ratio);
    const QString skin = QStringLiteral(PAKVISTA_SAMPLE_SKINS "/Simple/");
    const QStringList metafiles = {u"attente.wmf"_s, u"fermer.wmf"_s, u"statut.emf"_s};
    CountingSource counting;
    skins::SkinPictures pictures(skin, counting.source(), {}, ratio);
    for (const QString& name : metafiles) {
        const QImage picture = pictures.load(name).image;
        QCOMPARE(picture.devicePixelRatio(), ratio);
        const QByteArray data = bytesOf(skin + name);
        // The reference is drawn by the metafile code directly, at the same ratio, so the
        // comparison covers the pixels at that scale and not just the size.
        const QImage direct = name.endsWith(u".wmf"_s) ? metafile::drawWmf(data, skin + name, ratio)
                                                       : metafile::drawEmf(data, skin + name, ratio);
        QVERIFY2(sameImage(picture, direct), qPrintable(name));
        // Divided by the ratio, the size must be what it is at 1: the screen's scale adds pixels
        // but does not change the layout.
        QCOMPARE(picture.deviceIndependentSize().toSize(), skins::LoadPicture(skin + name).size());
    }
    const QImage bitmap = pictures.load(u"fond.bmp"_s).image;
    QCOMPARE(bitmap.devicePixelRatio(), 1.0);
    QVERIFY(sameImage(bitmap, skins::LoadPicture(skin + u"fond.bmp"_s)));
    // The budget counts pixels at a ratio of 1, whatever the screen.
    skins::SkinPictures atOne(skin, counting.source());
    for (const QString& name : metafiles + QStringList{u"fond.bmp"_s})
        atOne.load(name);
    // Without this a skin could fit its budget on one screen and go over it on another.
    QCOMPARE(atOne.pixels(), pictures.pixels());
    // The three metafiles are drawn again because the ratio is part of their key; the bitmap,
    // drawn alike for each ratio, is found in the cache.
    QCOMPARE(atOne.drawn(), 3);
    QCOMPARE(atOne.cached(), 1);
}

void TestHelper::cacheKeyFollowsWhatThePictureDependsOn_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("sameKey");
    QTest::newRow("nothing") << u"nothing"_s << true;
    // Neither the name nor the budget changes the drawing, so the same picture in another skin, or
    // later in a skin, shares one entry.
    QTest::newRow("the picture's name") << u"name"_s << true;
    QTest::newRow("the skin's budget left") << u"budget"_s << true;
    QTest::newRow("one byte of the picture") << u"byte"_s << false;
    QTest::newRow("the format") << u"format"_s << false;
    // The size asked for counts as such: the test asks for 160 x 80, which is the drawing's own
    // size, and still expects another key.
    QTest::newRow("the size it is drawn for") << u"size"_s << false;
    QTest::newRow("the pixel ratio") << u"ratio"_s << false;
    QTest::newRow("the helper that draws it") << u"drawer"_s << false;
}

void TestHelper::cacheKeyFollowsWhatThePictureDependsOn() {
    QFETCH(QString, change);
    QFETCH(bool, sameKey);
    const skins::PictureCache cache(file(u"cache"_s), "helper 1");
    const Request base = request(u"/a/b.wmf"_s, fixtures::sampleWmf(), skins::protocol::Format::Wmf);
    // For "nothing" and "drawer" the request stays as it is; the helper's change is made in the
    // second cache below.
    Request other = base;
    if (change == u"name")
        other.name = u"/c/d.wmf"_s;
    else if (change == u"budget")
        other.pixelsLeft = 1;
    else if (change == u"byte")
        other.data[other.data.size() / 2] = char(other.data.at(other.data.size() / 2) ^ 1);
    else if (change == u"format")
        other.format = skins::protocol::Format::Emf;
    else if (change == u"size")
        other.size = QSize(160, 80);
    else if (change == u"ratio")
        other.ratio = 2 * skins::protocol::kRatioOne;
    const skins::PictureCache otherHelper(file(u"cache"_s), change == u"drawer" ? "helper 2" : "helper 1");
    // The keys come from two cache objects on purpose, so equal ones also show that a key does not
    // depend on the object.
    QCOMPARE(cache.keyOf(base) == otherHelper.keyOf(other), sameKey);
}

void TestHelper::untrustedCacheEntryIsDrawnAgain_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("healed"); // a good entry takes its place
    QTest::newRow("cut in half") << u"cut"_s << true;
    QTest::newRow("a byte of its pixels changed") << u"pixels"_s << true;
    QTest::newRow("a header of another size") << u"size"_s << true;
    QTest::newRow("a header over the loader's caps") << u"caps"_s << true;
    QTest::newRow("the entry of another picture") << u"other"_s << true;
    QTest::newRow("its record of its key gone") << u"record"_s << true;
    QTest::newRow("empty") << u"empty"_s << true;
    QTest::newRow("a FIFO") << u"fifo"_s << true;
    QTest::newRow("a link to a device") << u"device"_s << true;
    // The one row that cannot heal: a file cannot take the place of a folder, so the picture is
    // drawn each time.
    QTest::newRow("a folder") << u"folder"_s << false;
}

void TestHelper::untrustedCacheEntryIsDrawnAgain() {
    QFETCH(QString, damage);
    QFETCH(bool, healed);
    const QString skin = file(u"skin/"_s);
    QVERIFY(writeFile(skin + u"a.wmf"_s, fixtures::sampleWmf()));
    // Has the 160 x 80 of a.wmf's drawing, so that when its entry is put in the other's place the
    // size cannot give it away.
    QVERIFY(writeFile(skin + u"b.png"_s, fixtures::solidPicture({160, 80}, Qt::green, "png")));
    CountingSource counting;
    QImage first;
    {
        skins::SkinPictures pictures(skin, counting.source());
        first = pictures.load(u"a.wmf"_s).image;
        pictures.load(u"b.png"_s);
    }
    // The request is built anew to find the entry's path. That works because the name is not part
    // of the key: "a" here, the full path when it was stored.
    const QString entry = counting.confined.cache->entryPath(
        counting.confined.cache->keyOf(request(u"a"_s, fixtures::sampleWmf(), skins::protocol::Format::Wmf)));
    const QString otherEntry = counting.confined.cache->entryPath(counting.confined.cache->keyOf(
        request(u"b"_s, fixtures::solidPicture({160, 80}, Qt::green, "png"), skins::protocol::Format::Png)));
    QFile kept(entry);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QByteArray png = kept.readAll();
    kept.close();
    // The name must be free for what follows: QFile::copy and QFile::link do not overwrite, and
    // mkfifo fails on an existing file.
    QVERIFY(QFile::remove(entry));
    if (damage == u"cut") {
        QVERIFY(writeFile(entry, png.left(png.size() / 2)));
    } else if (damage == u"pixels") {
        // The last 12 bytes are the IEND chunk and the 4 before them a checksum, so the 20th from
        // the end lies in the content of the chunk before IEND. Its checksum is left as it was and
        // no longer fits.
        png[png.size() - 20] = char(png.at(png.size() - 20) ^ 0x55);
        QVERIFY(writeFile(entry, png));
    } else if (damage == u"size") {
        // Turning 160 x 80 into 80 x 160 keeps the number of pixels, so a check of the count alone
        // would let it pass.
        QVERIFY(writeFile(entry, withHeaderSize(png, {80, 160})));
    } else if (damage == u"caps") {
        QVERIFY(writeFile(entry, withHeaderSize(png, {5000, 5000})));
    } else if (damage == u"other") {
        QVERIFY(QFile::copy(otherEntry, entry));
    } else if (damage == u"record") {
        // A sound PNG of the right size that only lacks the record of its key, filled red so that
        // using it would show in the comparison.
        QImage plain(first.size(), QImage::Format_ARGB32);
        plain.fill(Qt::red);
        QVERIFY(plain.save(entry, "png"));
    } else if (damage == u"empty") {
        QVERIFY(writeFile(entry, QByteArray()));
    } else if (damage == u"fifo") {
        // Opening a FIFO for reading blocks while nobody writes to it, so a cache that did this
        // would hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(entry).constData(), 0600), 0);
    } else if (damage == u"device") {
        // Reading /dev/zero never comes to an end, so a cache that read it all would not return.
        QVERIFY(QFile::link(u"/dev/zero"_s, entry));
    } else {
        QVERIFY(QDir().mkpath(entry));
    }
    {
        skins::SkinPictures pictures(skin, counting.source());
        QVERIFY(sameImage(pictures.load(u"a.wmf"_s).image, first));
        // Exactly one drawing: the damaged entry counts as a miss, neither as a hit nor as an
        // error for the caller.
        QCOMPARE(pictures.drawn(), 1);
        // The other picture's entry is sound.
        pictures.load(u"b.png"_s);
        QCOMPARE(pictures.cached(), 1);
    }
    // One start in each of the two sessions; the second needed a helper for a.wmf alone.
    QCOMPARE(counting.started, 2);
    skins::SkinPictures third(skin, counting.source());
    QVERIFY(sameImage(third.load(u"a.wmf"_s).image, first));
    // A healed entry now answers from the cache. Where a folder blocks the name, the picture is
    // right all the same but drawn once more.
    QCOMPARE(third.cached(), healed ? 1 : 0);
}

void TestHelper::cacheKeepsToItsCap() {
    const QString folder = file(u"cache"_s);
    // Follows the cache's own naming, the key and ".png", and must change with it.
    const auto entry = [&](const QByteArray& key) { return folder + u"/"_s + QLatin1String(key) + u".png"_s; };
    const auto entrySize = [&](const QByteArray& key) { return QFileInfo(entry(key)).size(); };
    // Sets an entry's modification time back, as entries stored within moments of each other could
    // not be told apart by age. ReadWrite opens the file without truncating it.
    const auto age = [&](const QByteArray& key, int seconds) {
        const QDateTime then = QDateTime::currentDateTime().addSecs(-seconds);
        QFile f(entry(key));
        return f.open(QIODevice::ReadWrite) && f.setFileTime(then, QFileDevice::FileModificationTime);
    };
    QImage picture(64, 64, QImage::Format_RGB32);
    // Sixty-four times one letter: "aaa..." for 0, "bbb..." for 1. The cache is given these
    // directly, without a request.
    const auto keyOf = [](int i) { return QByteArray(64, char('a' + i)); };
    // One entry's size, to set the cap at two and a half entries.
    {
        const skins::PictureCache probe(folder, "helper");
        picture.fill(QColor(0, 0, 9));
        probe.store(keyOf(9), picture);
        QVERIFY(entrySize(keyOf(9)) > 0);
    }
    // Assumes that pictures of one colour and size take about the same space whatever the colour.
    // Two entries then fit and a third does not, with half an entry to spare on either side.
    const qint64 cap = entrySize(keyOf(9)) * 5 / 2;
    // Left in the folder, the probe's entry would count against the cap.
    QVERIFY(QFile::remove(entry(keyOf(9))));
    const skins::PictureCache cache(folder, "helper", cap);
    for (int i = 0; i < 2; ++i) {
        picture.fill(QColor(0, 0, i));
        cache.store(keyOf(i), picture);
        // Ages of 300 s for entry 0 and 200 s for entry 1.
        QVERIFY(age(keyOf(i), 300 - 100 * i)); // 0 the oldest
    }
    // Over the cap: the oldest goes.
    picture.fill(QColor(0, 0, 2));
    // Three entries against room for two and a half: removing one is enough, so 1 and 2 stay.
    cache.store(keyOf(2), picture);
    QVERIFY(!cache.find(keyOf(0)));
    // Entry 2 is now 100 s old and entry 1 still 200 s, so by the time of storing alone entry 1
    // would be the next to go.
    QVERIFY(age(keyOf(2), 100));
    // Used now, the entry of 1 outlives the newer entry of 2.
    QVERIFY(cache.find(keyOf(1)));
    picture.fill(QColor(0, 0, 3));
    // Over the cap again. The find() just before has renewed entry 1, which leaves entry 2 as the
    // oldest.
    cache.store(keyOf(3), picture);
    QVERIFY(!cache.find(keyOf(2)));
    // The blue component is the entry's number, so this shows that the key still leads to its own
    // picture.
    QCOMPARE(cache.find(keyOf(1))->pixelColor(0, 0), QColor(0, 0, 1));
    QCOMPARE(cache.find(keyOf(3))->pixelColor(0, 0), QColor(0, 0, 3));
    // Nothing but entries: no file left half-written.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
}
