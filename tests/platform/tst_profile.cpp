// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests.h"

#include "platform/profile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>
#include <sys/stat.h>

namespace {

// Checks, byte for byte, how settings are read from and written to INI files. Each case gets its
// own temporary folder: writeFile puts the exact starting bytes there, a call to
// profile::readString or profile::writeString follows, and readFile fetches the resulting bytes
// for comparison. The read and write tables spell out the format's rules on names, blanks, quotes,
// line breaks and duplicates, and the write test also reads each value back. The remaining tests
// cover length limits, file permissions, and writes that have to be refused or that cannot
// succeed. A fixture that cannot be written ends the whole run through qFatal, since no later
// result would mean anything.
QString writeFile(const QTemporaryDir& dir, const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("test.ini"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write fixture");
    return path;
}

// The marker text keeps a file that cannot be opened apart from one that is empty.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Passing the size keeps NUL bytes inside the string; built from the pointer alone, "a\0b" would
// arrive as "a" and the row on refusing NUL would test nothing.
std::string str(const QByteArray& b) { return std::string(b.constData(), static_cast<size_t>(b.size())); }

} // namespace

void TestProfile::read_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");
    // The fallback that read() passes, less its trailing blanks. Rows expecting it state that the
    // key must not be found.
    const QByteArray def = "<default>";
    QTest::newRow("plain key") << QByteArray("[S]\r\nK=value\r\n") << QByteArray("S") << QByteArray("K") << QByteArray("value");
    QTest::newRow("names match without case") << QByteArray("[Config]\r\nLogin=Bob\r\n") << QByteArray("CONFIG") << QByteArray("login") << QByteArray("Bob");
    // Spaces and tabs go at both ends of section, key and value, while the blank inside "value x"
    // stays.
    QTest::newRow("blanks around names and equals") << QByteArray("[ S\t]\r\n \tK  =\t value x \t\r\n") << QByteArray("S") << QByteArray("K") << QByteArray("value x");
    // Blanks are trimmed before the quotes come off, so the two on each side of x, inside the
    // quotes, survive.
    QTest::newRow("double quotes removed") << QByteArray("[S]\r\nK=  \"  x  \"  \r\n") << QByteArray("S") << QByteArray("K") << QByteArray("  x  ");
    QTest::newRow("single quotes removed") << QByteArray("[S]\r\nK='x'\r\n") << QByteArray("S") << QByteArray("K") << QByteArray("x");
    QTest::newRow("mismatched quotes kept") << QByteArray("[S]\r\nK=\"x'\r\n") << QByteArray("S") << QByteArray("K") << QByteArray("\"x'");
    QTest::newRow("only one quote pair removed") << QByteArray("[S]\r\nK=\"\"x\"\"\r\n") << QByteArray("S") << QByteArray("K") << QByteArray("\"x\"");
    // One character is both first and last here, so removing a pair has to require at least two
    // characters.
    QTest::newRow("lone quote kept") << QByteArray("[S]\r\nK=\"\r\n") << QByteArray("S") << QByteArray("K") << QByteArray("\"");
    QTest::newRow("comment line skipped") << QByteArray("[S]\r\n ;K=1\r\nK=2\r\n") << QByteArray("S") << QByteArray("K") << QByteArray("2");
    QTest::newRow("semicolon inside a value is data") << QByteArray("[S]\r\nK=a ; b\r\n") << QByteArray("S") << QByteArray("K") << QByteArray("a ; b");
    QTest::newRow("keys before any section are not keys") << QByteArray("K=x\r\n[S]\r\nA=1\r\n") << QByteArray("S") << QByteArray("K") << def;
    // The bare K is passed over and the search goes on to K=2; it does not end in the default.
    QTest::newRow("line without equals is not a key") << QByteArray("[S]\r\nK\r\nK=2\r\n") << QByteArray("S") << QByteArray("K") << QByteArray("2");
    QTest::newRow("empty value is not the default") << QByteArray("[S]\r\nK=\r\n") << QByteArray("S") << QByteArray("K") << QByteArray("");
    QTest::newRow("first duplicate key wins") << QByteArray("[S]\r\nK=1\r\nK=2\r\n") << QByteArray("S") << QByteArray("K") << QByteArray("1");
    // The search ends where the first [S] ends, at [T]. K=2 in the later copy is therefore out of
    // reach, and write_data has a matching row.
    QTest::newRow("second copy of a section is not searched") << QByteArray("[S]\r\nA=1\r\n[T]\r\n[S]\r\nK=2\r\n") << QByteArray("S") << QByteArray("K") << def;
    QTest::newRow("key of another section") << QByteArray("[T]\r\nK=1\r\n[S]\r\nA=2\r\n") << QByteArray("S") << QByteArray("K") << def;
    QTest::newRow("lone LF line breaks") << QByteArray("[S]\nA=1\nK=lf\n") << QByteArray("S") << QByteArray("K") << QByteArray("lf");
    QTest::newRow("lone CR line breaks") << QByteArray("[S]\rA=1\rK=cr\r") << QByteArray("S") << QByteArray("K") << QByteArray("cr");
    QTest::newRow("last line without a break") << QByteArray("[S]\r\nK=end") << QByteArray("S") << QByteArray("K") << QByteArray("end");
    // Any run of CR and LF separates lines, whatever the order, and the empty lines between them
    // are ignored.
    QTest::newRow("blank lines and LF CR pairs") << QByteArray("\r\n\r\n[S]\n\r\n\rK=v\n\r") << QByteArray("S") << QByteArray("K") << QByteArray("v");
    QTest::newRow("default loses trailing spaces") << QByteArray("[S]\r\n") << QByteArray("S") << QByteArray("K") << QByteArray("<default>");
    // The length 14 is needed: 5 bytes for the header line, 2 for K=, 5 for the value with its
    // NUL, 2 for the break. Without it the fixture itself would end at the NUL and the reader
    // would not be tested.
    QTest::newRow("value stops at a NUL byte") << QByteArray("[S]\r\nK=ab\0cd\r\n", 14) << QByteArray("S") << QByteArray("K") << QByteArray("ab");
    // If the mark were not skipped, the first line would not begin with a bracket and the section
    // would be missed.
    QTest::newRow("UTF-8 byte-order mark skipped") << QByteArray("\xEF\xBB\xBF[S]\r\nK=v\r\n") << QByteArray("S") << QByteArray("K") << QByteArray("v");
    // These are single Latin-1 bytes and not valid UTF-8, so any decoding on the way would change
    // them.
    QTest::newRow("accented value bytes kept") << QByteArray("[S]\r\nK=\xe9t\xe9\r\n") << QByteArray("S") << QByteArray("K") << QByteArray("\xe9t\xe9");
}

void TestProfile::read() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const QString path = writeFile(dir, file);
    // The three trailing blanks are there to be lost: each row that falls back to the default also
    // checks that they are trimmed.
    const std::string got = profile::readString(path, str(section), str(key), "<default>   ");
    QCOMPARE(QByteArray::fromStdString(got), expected);
}

void TestProfile::longValueIsCut() {
    QTemporaryDir dir;
    const QString path = writeFile(dir, "[S]\r\nK=" + QByteArray(3000, 'v') + "\r\n");
    QCOMPARE(profile::readString(path, "S", "K", "").size(), size_t(2047));
    // The limit counts one place that the value cannot use: 10 gives 9 characters. The default
    // limit above lets 2047 of the 3000 through.
    QCOMPARE(profile::readString(path, "S", "K", "", 10), std::string(9, 'v'));
    const QString missing = dir.filePath(QStringLiteral("none.ini"));
    // A missing file is no error but yields the fallback, which is cut to the same length as a
    // stored value.
    QCOMPARE(profile::readString(missing, "S", "K", std::string(3000, 'd')).size(), size_t(2047));
}

void TestProfile::write_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("new file") << false << QByteArray() << QByteArray("S") << QByteArray("K") << QByteArray("v")
                              << QByteArray("[S]\r\nK=v\r\n");
    QTest::newRow("empty file") << true << QByteArray() << QByteArray("S") << QByteArray("K") << QByteArray("v")
                                << QByteArray("[S]\r\nK=v\r\n");
    // The new line goes straight after A=1 and before the blank line, so the gap between the
    // sections stays where it was.
    QTest::newRow("new key after last entry of its section")
        << true << QByteArray("[S]\r\nA=1\r\n\r\n[T]\r\nB=2\r\n") << QByteArray("S") << QByteArray("K") << QByteArray("v")
        << QByteArray("[S]\r\nA=1\r\nK=v\r\n\r\n[T]\r\nB=2\r\n");
    QTest::newRow("new key in an empty section")
        << true << QByteArray("[S]\r\n[T]\r\n") << QByteArray("S") << QByteArray("K") << QByteArray("v")
        << QByteArray("[S]\r\nK=v\r\n[T]\r\n");
    // The whole line is replaced: the name takes the caller's spelling, the blanks and the "; c"
    // go, and the line ends in CR LF even though its neighbours keep their lone LF.
    QTest::newRow("overwrite stays on its line, other bytes kept")
        << true << QByteArray("[S]\nA=1\n KEY = old ; c\nB=2\n") << QByteArray("S") << QByteArray("key") << QByteArray("new")
        << QByteArray("[S]\nA=1\nkey=new\r\nB=2\n");
    QTest::newRow("byte-order mark kept in front")
        << true << QByteArray("\xEF\xBB\xBF[S]\r\nK=old\r\n") << QByteArray("S") << QByteArray("K") << QByteArray("new")
        << QByteArray("\xEF\xBB\xBF[S]\r\nK=new\r\n");
    // The first duplicate is the one the reader returns, so changing the second would have no
    // effect on a later read.
    QTest::newRow("overwrite the first of duplicate keys")
        << true << QByteArray("[S]\r\nK=1\r\nK=2\r\n") << QByteArray("S") << QByteArray("K") << QByteArray("3")
        << QByteArray("[S]\r\nK=3\r\nK=2\r\n");
    QTest::newRow("new section at the end, no blank line")
        << true << QByteArray("; head\r\n[S]\r\nA=1\r\n") << QByteArray("T") << QByteArray("K") << QByteArray("v")
        << QByteArray("; head\r\n[S]\r\nA=1\r\n[T]\r\nK=v\r\n");
    // A=1 has to be ended first; otherwise the new entry would run into its value as A=1K=v.
    QTest::newRow("last line without a break gets one")
        << true << QByteArray("[S]\r\nA=1") << QByteArray("S") << QByteArray("K") << QByteArray("v")
        << QByteArray("[S]\r\nA=1\r\nK=v\r\n");
    QTest::newRow("empty value writes key=")
        << true << QByteArray("[S]\r\nK=x\r\n") << QByteArray("S") << QByteArray("K") << QByteArray("")
        << QByteArray("[S]\r\nK=\r\n");
    // " S " finds [s], whose header keeps its spelling, and the key loses its tab and blank. The
    // value is written with its blanks, though the reader will trim them.
    QTest::newRow("names trimmed, value as given")
        << true << QByteArray("[s]\r\n") << QByteArray(" S ") << QByteArray("\tK ") << QByteArray(" v ")
        << QByteArray("[s]\r\nK= v \r\n");
    // K exists in the second copy only, yet it is added to the first, the one copy the reader
    // searches.
    QTest::newRow("only the first copy of a section is written")
        << true << QByteArray("[S]\r\nA=1\r\n[S]\r\nK=1\r\n") << QByteArray("S") << QByteArray("K") << QByteArray("2")
        << QByteArray("[S]\r\nA=1\r\nK=2\r\n[S]\r\nK=1\r\n");
}

void TestProfile::write() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = exists ? writeFile(dir, before) : dir.filePath(QStringLiteral("new.ini"));
    profile::writeString(path, str(section), str(key), str(value));
    QCOMPARE(readFile(path), after);
    // Reading back trims the value, hence trimmed(): " v " is stored with its blanks and comes
    // back as "v".
    QCOMPARE(QByteArray::fromStdString(profile::readString(path, str(section), str(key), "?")), value.trimmed());
}

void TestProfile::newFileIsPrivate() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.ini"));
    profile::writeString(path, "S", "K", "secret");
    const auto mode = [&] {
        struct stat st {};
        // The mask drops the file type and keeps the permission bits. A failed stat gives 0, which
        // matches neither expected mode.
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    };
    QCOMPARE(mode(), 0600u);
    // An existing file keeps the permissions its owner gave it.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // Expects 0640, read and write for the owner plus read for the group. A write that swapped in
    // a fresh file without copying the mode would give 0600 again.
    profile::writeString(path, "S", "K", "again");
    QCOMPARE(mode(), 0640u);
}

void TestProfile::writeRefusesWhatCannotStayOneLine_data() {
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    // Written as is, this would become three lines, and reading K back would give just "a".
    QTest::newRow("CR LF in the value") << QByteArray("S") << QByteArray("K") << QByteArray("a\r\n[S]\r\nK=b");
    QTest::newRow("lone LF in the value") << QByteArray("S") << QByteArray("K") << QByteArray("a\nb");
    QTest::newRow("NUL in the value") << QByteArray("S") << QByteArray("K") << QByteArray("a\0b", 3);
    QTest::newRow("equals in the key") << QByteArray("S") << QByteArray("K=1") << QByteArray("v");
    QTest::newRow("bracket in the section") << QByteArray("S]x") << QByteArray("K") << QByteArray("v");
    // Names are trimmed before use, so a single blank counts as an empty key.
    QTest::newRow("empty key") << QByteArray("S") << QByteArray(" ") << QByteArray("v");
}

void TestProfile::writeRefusesWhatCannotStayOneLine() {
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QTemporaryDir dir;
    const QString path = writeFile(dir, "[S]\r\nK=old\r\n");
    QVERIFY_THROWS_EXCEPTION(profile::WriteError, profile::writeString(path, str(section), str(key), str(value)));
    // A refusal must come before the file is touched: the old bytes are all still there.
    QCOMPARE(readFile(path), QByteArray("[S]\r\nK=old\r\n"));
}

void TestProfile::writableFileInAFolderThatIsNot() {
    QTemporaryDir dir;
    const QString file = writeFile(dir, "[S]\r\nK=old\r\n");
    // Without write permission on the folder no entry can be created or renamed in it, so writing
    // a temporary file and moving it into place cannot work. The existing file has to be written
    // directly.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    // The temporary folder cannot delete its contents without this permission. Declared after dir,
    // the guard runs before dir's destructor, and also when the test leaves early through QSKIP or
    // a failed check.
    const auto restore = qScopeGuard([&] { QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
    QFile probe(dir.filePath(QStringLiteral("probe")));
    // Root may create files whatever the permission bits say, so a probe that opens means the
    // folder is not really closed to this user.
    if (probe.open(QIODevice::WriteOnly))
        QSKIP("these rights write in any folder (root): nothing to show here");
    try {
        profile::writeString(file, "S", "K", "new");
    } catch (const profile::WriteError& e) {
        // Caught here so that a failure reports the error's own message.
        QFAIL(e.what());
    }
    QCOMPARE(readFile(file), QByteArray("[S]\r\nK=new\r\n"));
}

void TestProfile::unwritablePlaceRaises() {
    QTemporaryDir dir;
    // A settings path whose folder is a plain file, and one that is a folder.
    const QString notAFolder = writeFile(dir, "x");
    QVERIFY_THROWS_EXCEPTION(profile::WriteError,
                             profile::writeString(notAFolder + QStringLiteral("/Pakvista.ini"), "S", "K", "v"));
    QVERIFY_THROWS_EXCEPTION(profile::WriteError, profile::writeString(dir.path(), "S", "K", "v"));
    // The plain file standing where a folder was needed must come through the failed write
    // unchanged.
    QCOMPARE(readFile(notAFolder), QByteArray("x"));
}
