// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/testmain.h"

#include "platform/profile.h"
#include "settings/Unit2.h"
#include "settings/interval.h"
#include "settings/settings.h"

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <map>
#include <unistd.h>

using settings::ReadSetting;
using settings::WriteSetting;

namespace {

// Checks how settings are stored and read: where the files go, how the ini text is laid out, how
// the password is shifted, and what unfit values read as. The tests call free functions of the
// settings namespace, whose shared state is the folder given to SetProgramFolder; init() points it
// at a folder without a settings file before each test, so rows don't see each other's values.
// Functions ending in _data fill the rows for the test of the same name. Round trips go through
// the real file, and a RecordingDialogs collects boxes and beeps for checking.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QString kWriteError = QStringLiteral("Ooops ! Une erreur d'enregistrement des paramètres est survenue !\r\n"
                                           "Merci de contacter le concepteur du logiciel.");
// Leaves out the owner's bits: for a folder closed to group and others, nothing may be left after
// this mask.
constexpr QFile::Permissions kOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                       | QFile::WriteOther | QFile::ExeOther;

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QString& value)
        : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
        qputenv(name, QFile::encodeName(value));
    }
    // qgetenv gives an empty array both for an unset variable and for an empty one, so had_
    // decides between restoring the value and removing the variable.
    ~ScopedEnv() { had_ ? qputenv(name_, old_) : qunsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // The pointer is kept, not the text, so the name must outlive the object; the callers pass
    // literals.
    const char* name_;
    QByteArray old_;
    bool had_;
};

const QString kReadError = QStringLiteral("Ooops ! Une erreur de lecture des paramètres est survenue !\r\n"
                                          "Merci de contacter le concepteur du logiciel.");

} // namespace

class TestSettings : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private Q_SLOTS:
    // Qt Test runs this before every test function and data row. Besides removing the file it must
    // set the program folder again, because dataFolder() leaves it pointing at a temporary folder
    // that is gone by then.
    void init() {
        QFile::remove(dir_.filePath(QStringLiteral("Pakvista.ini")));
        settings::SetProgramFolder(dir_.path());
    }

    void programFolderEndsWithSeparator() {
        QVERIFY(settings::ProgramFolder().endsWith(QLatin1Char('/')));
        QCOMPARE(settings::SettingsFile(), dir_.filePath(QStringLiteral("Pakvista.ini")));
    }

    // Which folder receives the files the tool writes, for each kind of
    // program folder.
    void dataFolder_data() {
        QTest::addColumn<QString>("kind");
        // True when the files go into the program folder itself, false when they go to the user's
        // configuration folder.
        QTest::addColumn<bool>("beside");
        QTest::newRow("writable folder of the user") << QStringLiteral("writable") << true;
        // Holds for root too, who could write there whatever the mode bits say: the mark decides,
        // not whether a write would succeed.
        QTest::newRow("folder marked read-only") << QStringLiteral("read-only") << false;
        QTest::newRow("writable folder of another user") << QStringLiteral("foreign") << false;
    }

    void dataFolder() {
        QFETCH(QString, kind);
        QFETCH(bool, beside);
        QTemporaryDir program, home;
        const ScopedEnv config("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")));
        const ScopedEnv data("XDG_DATA_HOME", home.filePath(QStringLiteral("data")));
        const QString folder = program.path() + QLatin1Char('/');
        const QFile::Permissions open = QFile::permissions(program.path());
        if (kind == QLatin1String("read-only")) {
            // Qt reports the owner's write bit as both WriteOwner and WriteUser, and either one
            // would set it again, so both are cleared.
            QVERIFY(QFile::setPermissions(program.path(), open & ~(QFile::WriteOwner | QFile::WriteUser)));
        } else if (kind == QLatin1String("foreign")) {
            if (::geteuid() != 0)
                QSKIP("giving a folder to another user needs root");
            QVERIFY(::chown(QFile::encodeName(program.path()).constData(), 65534, 65534) == 0);
        }
        // Called once the folder has its final mode and owner, since these decide where
        // DataFolder() points.
        settings::SetProgramFolder(program.path());
        WriteSetting(settings::key::Login, "alice");
        // Restored before the first check, because a failing QCOMPARE leaves the function at once
        // and the folder must be writable for its contents to be removed.
        QFile::setPermissions(program.path(), open);

        const QString xdg = home.filePath(QStringLiteral("config/PakVista/"));
        QCOMPARE(settings::ProgramFolder(), folder);
        QCOMPARE(settings::DataFolder(), beside ? folder : xdg);
        QCOMPARE(settings::SettingsFile(), settings::DataFolder() + QStringLiteral("Pakvista.ini"));
        QCOMPARE(ReadSetting(settings::key::Login), std::string("alice"));
        QCOMPARE(QFile::exists(folder + QStringLiteral("Pakvista.ini")), beside);
        // The program folder's skins come first in either case; a second folder is added when the
        // data lives elsewhere.
        QStringList skins{folder + QStringLiteral("peaux/")};
        if (!beside) {
            skins << home.filePath(QStringLiteral("data/PakVista/peaux/"));
            // The settings file in this folder holds the password, so group and others get no
            // rights to it, not even to list it.
            QCOMPARE(QFile::permissions(xdg) & kOthers, QFile::Permissions());
        }
        QCOMPARE(settings::SkinFolders(), skins);
    }

    // The logon entry names the launcher of an installed copy, which keeps
    // its path across upgrades, and the executable otherwise.
    void launcherPath_data() {
        QTest::addColumn<QString>("link"); // what bin/pakvista points to; empty: no link
        QTest::addColumn<bool>("viaLauncher");
        QTest::newRow("installed copy") << QStringLiteral("../lib/pakvista/PakVista") << true;
        QTest::newRow("no launcher (build tree, portable copy)") << QString() << false;
        // The link exists and resolves, but to a different executable, so finding a link is not
        // enough to choose the launcher.
        QTest::newRow("launcher of another copy") << QStringLiteral("../other/PakVista") << false;
    }

    void launcherPath() {
        QFETCH(QString, link);
        QFETCH(bool, viaLauncher);
        QTemporaryDir prefix;
        const QDir root(prefix.path());
        QVERIFY(root.mkpath(QStringLiteral("lib/pakvista")) && root.mkpath(QStringLiteral("bin"))
                && root.mkpath(QStringLiteral("other")));
        const QString executable = root.filePath(QStringLiteral("lib/pakvista/PakVista"));
        for (const QString& path : {executable, root.filePath(QStringLiteral("other/PakVista"))}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QString launcher = root.filePath(QStringLiteral("bin/pakvista"));
        // The target is stored as given and resolved from bin/, so ../lib/pakvista/PakVista leads
        // to the executable and ../other/PakVista to the second file. Both were created above,
        // empty, so that the links resolve.
        if (!link.isEmpty())
            QVERIFY(QFile::link(link, launcher));
        QCOMPARE(settings::LauncherPath(executable), viaLauncher ? launcher : executable);
    }

    void missingFileReadsEmptyAndFirstWriteCreatesIt() {
        QCOMPARE(ReadSetting(settings::key::Login), std::string());
        WriteSetting(settings::key::Login, "alice");
        WriteSetting(settings::key::Pass, "x");
        WriteSetting(settings::key::Kiala, "123");
        WriteSetting(settings::key::Changement, "oui");
        WriteSetting(settings::key::PosTop, "10");
        WriteSetting(settings::key::PosLeft, "20");
        // The second write to KIALA replaces 123 where it stands: the line stays between PASS and
        // CHANGEMENT and is not repeated at the end.
        WriteSetting(settings::key::Kiala, "456");
        WriteSetting(settings::key::Peau, "");
        QCOMPARE(fileBytes(settings::SettingsFile()),
                 QByteArray("[CONFIGURATION]\r\nLOGIN=alice\r\nPASS=x\r\nKIALA=456\r\nCHANGEMENT=oui\r\n"
                            "POSTOP=10\r\nPOSLEFT=20\r\nPEAU=\r\n"));
        QCOMPARE(ReadSetting(settings::Key{"configuration", "kiala", ""}), std::string("456")); // names ignore case
        QCOMPARE(ReadSetting(settings::key::Peau), std::string());
        QCOMPARE(QFile::permissions(settings::SettingsFile()) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
    }

    void writeFailureRaises() {
        QDir(dir_.path()).mkdir(QStringLiteral("Pakvista.ini")); // a folder where the file should be
        QVERIFY_THROWS_EXCEPTION(profile::WriteError, WriteSetting(settings::key::Login, "x"));
        // init() uses QFile::remove, which does not remove folders, so one left here would make
        // the writes of later tests fail.
        QDir(dir_.path()).rmdir(QStringLiteral("Pakvista.ini"));
    }

    // The shift is the number spelled by a 7 followed by the login's 8th and 9th characters, as
    // far as they exist: abcdefg12 gives 712, abcdefg4 gives 74, ab gives 7. A character there
    // that is not a digit, or an empty login, gives no shift.
    void shift_data() {
        QTest::addColumn<QByteArray>("login");
        QTest::addColumn<int>("shift"); // -1: no shift
        QTest::newRow("nine characters, two digits") << QByteArray("abcdefg12") << 712;
        QTest::newRow("eight characters, digit") << QByteArray("abcdefg4") << 74;
        QTest::newRow("eight characters, letter") << QByteArray("abcdefgh") << -1;
        QTest::newRow("ninth character a letter") << QByteArray("abcdefg1x") << -1;
        QTest::newRow("seven characters") << QByteArray("abcdefg") << 7;
        QTest::newRow("longer login uses 8th and 9th") << QByteArray("abcdefg99zzz") << 799;
        QTest::newRow("short login") << QByteArray("ab") << 7;
        QTest::newRow("empty login") << QByteArray() << -1;
        QTest::newRow("sign is not a digit") << QByteArray("abcdefg-1") << -1;
    }

    void shift() {
        QFETCH(QByteArray, login);
        QFETCH(int, shift);
        const std::optional<int> got = settings::PasswordShift(login.toStdString());
        // -1 can stand for no shift because a real one starts with a 7 and is positive.
        QCOMPARE(got.value_or(-1), shift);
    }

    // Each byte is moved up by the shift, modulo 256. A result that the file would not give back
    // unchanged, because of a blank in front, a line feed or a pair of outer quotes, is stored in
    // quotes as a blank followed by two hex digits per byte.
    void scramble_data() {
        QTest::addColumn<QByteArray>("login");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("stored");
        // 712 % 256 = 200: 'a' (97) -> 297 % 256 = 41 ')'.
        QTest::newRow("shift 712") << QByteArray("abcdefg12") << QByteArray("ab") << QByteArray(")*");
        QTest::newRow("shift 7") << QByteArray("abcdefg") << QByteArray("abc") << QByteArray("hij");
        // 768 is 3 * 256, so every byte stays as it is.
        QTest::newRow("shift 768 is a whole turn") << QByteArray("abcdefg68") << QByteArray("secret") << QByteArray("secret");
        // 251 + 7 = 258 becomes 2, and 255 + 7 = 262 becomes 6.
        QTest::newRow("wraps past 255") << QByteArray("abcdefg") << QByteArray("\xfb\xff") << QByteArray("\x02\x06");
        // 25 + 7 = 32 is a blank, which the file would drop at the start; 120 + 7 = 127 is hex 7F.
        QTest::newRow("leading blank stored as hex") << QByteArray("abcdefg") << QByteArray("\x19x") << QByteArray("\" 207F\"");
        // 'a' becomes 104, hex 68; 3 + 7 = 10 is the line feed, hex 0A, which would end the line.
        QTest::newRow("line feed stored as hex") << QByteArray("abcdefg") << QByteArray("a\x03") << QByteArray("\" 680A\"");
        // 27 + 7 = 34 is a quote, hex 22, here at both ends, where reading would strip the pair;
        // 122 + 7 = 129 is hex 81.
        QTest::newRow("outer quotes stored as hex") << QByteArray("abcdefg") << QByteArray("\x1bz\x1b") << QByteArray("\" 228122\"");
        QTest::newRow("inner quote stored plainly") << QByteArray("abcdefg") << QByteArray("a\x1b") << QByteArray("h\"");
        QTest::newRow("empty password") << QByteArray("abcdefg") << QByteArray() << QByteArray();
    }

    void scramble() {
        QFETCH(QByteArray, login);
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, stored);
        dialogs::RecordingDialogs d;
        std::string out;
        settings::ScramblePassword(login.toStdString(), password.toStdString(), out, d);
        QCOMPARE(QByteArray::fromStdString(out), stored);
        QVERIFY(d.boxes.empty());
        // What is written reads back as the same password.
        WriteSetting(settings::key::Pass, out);
        std::string back;
        // Read back through the file and not from out, because the hex form exists for what the
        // file does to blanks and quotes.
        settings::UnscramblePassword(login.toStdString(), ReadSetting(settings::key::Pass), back, d);
        QCOMPARE(QByteArray::fromStdString(back), password);
        QVERIFY(d.boxes.empty());
    }

    void everyByteRoundTrips_data() {
        QTest::addColumn<QByteArray>("login");
        // The shifts are 7, 712, 799, 768 and 70, which modulo 256 move a byte by 7, 200, 31, 0
        // and 70.
        for (const char* login : {"abcdefg", "abcdefg12", "abcdefg99", "abcdefg68", "abcdefg0"})
            QTest::newRow(login) << QByteArray(login);
    }

    void everyByteRoundTrips() {
        QFETCH(QByteArray, login);
        std::string password;
        for (int b = 1; b < 256; ++b)
            password += static_cast<char>(b);
        // Each byte alone too: then every one of them sits at both ends.
        std::vector<std::string> passwords = {password};
        for (int b = 1; b < 256; ++b)
            passwords.emplace_back(1, static_cast<char>(b));
        dialogs::RecordingDialogs d;
        for (const std::string& p : passwords) {
            std::string stored, back;
            settings::ScramblePassword(login.toStdString(), p, stored, d);
            WriteSetting(settings::key::Pass, stored);
            settings::UnscramblePassword(login.toStdString(), ReadSetting(settings::key::Pass), back, d);
            if (back != p)
                QFAIL(qPrintable(QStringLiteral("byte %1 lost").arg(static_cast<unsigned char>(p[0]))));
        }
        QVERIFY(d.boxes.empty());
    }

    void plainPassFromAnEarlierFileStaysReadable() {
        QFile f(settings::SettingsFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Written raw. The value has an inner quote but no leading blank, so it is taken as plain
        // shifted text and not as the hex form.
        f.write("[CONFIGURATION]\r\nLOGIN=abcdefg\r\nPASS=hij\"k\r\n");
        f.close();
        dialogs::RecordingDialogs d;
        std::string back;
        settings::UnscramblePassword(ReadSetting(settings::key::Login), ReadSetting(settings::key::Pass), back, d);
        // Each byte moves down by 7: h, i, j, the quote (34) and k become a, b, c, 27 and d. The
        // literal is split because the escape would otherwise take in the d, which is a hex digit.
        QCOMPARE(back, std::string("abc\x1b" "d"));
    }

    void failures_data() {
        QTest::addColumn<bool>("scramble");
        QTest::addColumn<QByteArray>("login");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("scramble, 8th character not a digit") << true << QByteArray("abcdefgh") << QByteArray("pw") << kWriteError;
        QTest::newRow("scramble, empty login") << true << QByteArray() << QByteArray("pw") << kWriteError;
        // A text that is not empty needs a login; an empty one passes without, as
        // emptyStoredPasswordSaysNothing() shows.
        QTest::newRow("unscramble, no login") << false << QByteArray() << QByteArray("pw") << kReadError;
        // The leading blank marks the hex form, and G is not a hex digit.
        QTest::newRow("unscramble, broken hex form") << false << QByteArray("abcdefg") << QByteArray(" 4G") << kReadError;
    }

    void failures() {
        QFETCH(bool, scramble);
        QFETCH(QByteArray, login);
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        dialogs::RecordingDialogs d;
        // A sentinel: on failure the caller's string must keep what it held.
        std::string out = "untouched";
        if (scramble)
            settings::ScramblePassword(login.toStdString(), text.toStdString(), out, d);
        else
            settings::UnscramblePassword(login.toStdString(), text.toStdString(), out, d);
        QCOMPARE(out, std::string("untouched"));
        QCOMPARE(d.beeps.size(), size_t(1));
        QCOMPARE(d.boxes.size(), size_t(1));
        QCOMPARE(d.boxes[0].title, QStringLiteral("Warning"));
        QCOMPARE(d.boxes[0].text, message);
    }

    void emptyStoredPasswordSaysNothing() {
        dialogs::RecordingDialogs d;
        std::string out;
        settings::UnscramblePassword("", "", out, d); // even without a login
        QVERIFY(out.empty());
        QVERIFY(d.boxes.empty() && d.beeps.empty());
    }

    // The README's settings table names every key of the code's table, in
    // its section, with its default, and no other key.
    void readmeSaysWhatTheKeyTableSays() {
        QFile readme(QStringLiteral(PAKVISTA_README));
        QVERIFY(readme.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromUtf8(readme.readAll());
        const qsizetype from = text.indexOf(QStringLiteral("\n## Settings\n"));
        QVERIFY(from >= 0);
        // Searching from + 1 keeps this from finding the Settings heading itself; the next heading
        // of the same level ends the part that is read.
        const qsizetype to = text.indexOf(QStringLiteral("\n## "), from + 1);
        const QStringList lines = text.mid(from, to - from).split(QLatin1Char('\n'));
        const auto unquoted = [](QString cell) { return cell.trimmed().remove(QLatin1Char('`')); };
        std::map<QString, QString> defaults; // "SECTION/NAME" -> the README's default
        QString section;
        for (const QString& line : lines) {
            // A row of four columns starts and ends with a bar, so the split gives six cells with
            // the first and last empty: 1 is the section, 2 the keys, 4 the default.
            const QStringList cells = line.split(QLatin1Char('|'));
            if (!line.startsWith(QLatin1Char('|')) || cells.size() != 6 || cells[1].contains(QLatin1String("---"))
                || cells[1].trimmed() == QLatin1String("Section"))
                continue;
            // An empty section cell means that the row belongs to the section named above it.
            if (!cells[1].trimmed().isEmpty())
                section = unquoted(cells[1]);
            // One cell may name several keys in backquotes; each of them gets the row's default.
            static const QRegularExpression name(QStringLiteral("`([A-Z]+)`"));
            for (auto m = name.globalMatch(cells[2]); m.hasNext();)
                defaults[section + QLatin1Char('/') + m.next().captured(1)] = unquoted(cells[4]);
        }
        for (const settings::Key* key : settings::kKeys) {
            const QString slot = QString::fromLatin1(key->section.data(), key->section.size()) + QLatin1Char('/')
                                 + QString::fromLatin1(key->name.data(), key->name.size());
            const auto found = defaults.find(slot);
            QVERIFY2(found != defaults.end(), qPrintable(QStringLiteral("the README lacks ") + slot));
            // A key with a default must show exactly that in the README. Without one, the cell may
            // be empty or hold words, recognised by having no colon, as an address would, and no
            // digit in front.
            if (!key->fallback.empty())
                QCOMPARE(found->second, QString::fromLatin1(key->fallback.data(), key->fallback.size()));
            else // no value: empty, or words that say what happens
                QVERIFY2(found->second.isEmpty()
                             || (!found->second.contains(QLatin1Char(':')) && !found->second.front().isDigit()),
                         qPrintable(slot + QStringLiteral(": ") + found->second));
            // Found keys are taken out, so whatever remains after the loop is named in the README
            // alone.
            defaults.erase(found);
        }
        if (!defaults.empty())
            QFAIL(qPrintable(QStringLiteral("the README names a key the code does not: ") + defaults.begin()->first));
    }

    // Each kind of key and what a value that does not fit reads as.
    void keyRules_data() {
        QTest::addColumn<QByteArray>("stored"); // null: missing
        QTest::addColumn<int>("which");         // index in settings::kKeys
        QTest::addColumn<QByteArray>("reads");
        // kKeys holds pointers, so a key is found by its address and not by its name. One that is
        // not listed would give an index past the end.
        const auto at = [](const settings::Key& key) {
            return int(std::find(settings::kKeys.begin(), settings::kKeys.end(), &key) - settings::kKeys.begin());
        };
        QTest::newRow("text as stored") << QByteArray(" KX1 ") << at(settings::key::Kiala) << QByteArray("KX1");
        QTest::newRow("text missing") << QByteArray() << at(settings::key::Kiala) << QByteArray("");
        QTest::newRow("number in range") << QByteArray("700") << at(settings::key::Delai) << QByteArray("700");
        // 499 and 600001 are not moved to the nearest limit; the key's default of 20000 is read
        // instead.
        QTest::newRow("number below its range") << QByteArray("499") << at(settings::key::Delai) << QByteArray("20000");
        QTest::newRow("number above its range") << QByteArray("600001") << at(settings::key::Delai) << QByteArray("20000");
        // 700 would be in range, but the sign makes the text unfit as a number.
        QTest::newRow("number with a sign") << QByteArray("+700") << at(settings::key::Delai) << QByteArray("20000");
        QTest::newRow("number missing") << QByteArray() << at(settings::key::TailleMax) << QByteArray("8388608");
        // Both trailing slashes go; the next row has a key whose final slash is part of the
        // address.
        QTest::newRow("base address loses its slashes")
            << QByteArray("http://127.0.0.1:8081//") << at(settings::key::Suivi) << QByteArray("http://127.0.0.1:8081");
        QTest::newRow("whole address keeps its slash")
            << QByteArray("http://127.0.0.1:8081/sonde/") << at(settings::key::Sonde)
            << QByteArray("http://127.0.0.1:8081/sonde/");
        QTest::newRow("address of another scheme")
            << QByteArray("ftp://example.org/") << at(settings::key::Suivi) << QByteArray("http://www.kiala.fr");
        QTest::newRow("address without a host")
            << QByteArray("http://") << at(settings::key::Abonnement) << QByteArray("https://subscribe.free.fr");
    }

    void keyRules() {
        QFETCH(QByteArray, stored);
        QFETCH(int, which);
        QFETCH(QByteArray, reads);
        const settings::Key& key = *settings::kKeys[std::size_t(which)];
        // A null array means that the key is absent, which isNull() tells from a value that is
        // present but empty.
        if (!stored.isNull())
            WriteSetting(key, stored.toStdString());
        QCOMPARE(QByteArray::fromStdString(ReadSetting(key)), reads);
        // MemoryStore must apply the same rules as the file. The blanks are trimmed by hand so
        // that both start from the same text.
        settings::MemoryStore memory;
        if (!stored.isNull())
            memory.write(key, stored.trimmed().toStdString());
        QCOMPARE(QByteArray::fromStdString(memory.read(key)), reads);
    }

    // 0 minutes means no interval. Plain decimal numbers from 5 to 1440 are taken; the rest, even
    // one step outside such as 4 or 1441, reads as 0 and is not moved to the nearest limit.
    void interval_data() {
        QTest::addColumn<QByteArray>("line"); // as written in the file
        QTest::addColumn<int>("minutes");
        QTest::newRow("missing") << QByteArray() << 0;
        QTest::newRow("empty") << QByteArray("INTERVALLE=") << 0;
        QTest::newRow("off") << QByteArray("INTERVALLE=0") << 0;
        QTest::newRow("hourly") << QByteArray("INTERVALLE=60") << 60;
        QTest::newRow("shortest") << QByteArray("INTERVALLE=5") << 5;
        QTest::newRow("a day") << QByteArray("INTERVALLE=1440") << 1440;
        QTest::newRow("blanks and quotes around it, as the file allows") << QByteArray("INTERVALLE = \"30\" ") << 30;
        // Read as decimal: 060 is 60, not the octal 48.
        QTest::newRow("leading zero") << QByteArray("INTERVALLE=060") << 60;
        QTest::newRow("too short") << QByteArray("INTERVALLE=4") << 0;
        QTest::newRow("longer than a day") << QByteArray("INTERVALLE=1441") << 0;
        QTest::newRow("negative") << QByteArray("INTERVALLE=-60") << 0;
        QTest::newRow("with a sign") << QByteArray("INTERVALLE=+60") << 0;
        QTest::newRow("with a unit") << QByteArray("INTERVALLE=60min") << 0;
        QTest::newRow("hexadecimal") << QByteArray("INTERVALLE=0x3C") << 0;
        // More than 64 bits can hold, so the overflow must end as 0 and not wrap into the range.
        QTest::newRow("past the integers") << QByteArray("INTERVALLE=99999999999999999999") << 0;
    }

    void interval() {
        QFETCH(QByteArray, line);
        QFETCH(int, minutes);
        QFile f(settings::SettingsFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Written raw, to get spellings that WriteInterval() would not produce. For the missing
        // key, line is empty and leaves a blank line.
        f.write("[CONFIGURATION]\r\nKIALA=KX1\r\n" + line + "\r\n");
        f.close();
        QCOMPARE(settings::ReadInterval(), minutes);
        // Whatever the line held, this must replace it: the last check wants a plain INTERVALLE=60
        // even where the row had blanks and quotes.
        settings::WriteInterval(settings::kIntervalHourly);
        QCOMPARE(settings::ReadInterval(), 60);
        QVERIFY(fileBytes(settings::SettingsFile()).contains("INTERVALLE=60\r\n"));
    }
};

PAKVISTA_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
