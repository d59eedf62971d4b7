// SPDX-License-Identifier: GPL-2.0-or-later
// The installed program: cmake --install into a temporary prefix whose program
// folder is then marked read-only, as a package manager leaves it for its
// users, and a run of bin/pakvista under an X server against the simulator.
// The program must keep its settings and snapshots in the XDG config folder,
// leave the prefix as it was, and start at logon through its launcher.
#include "tests/e2e/run.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QTest>
#include <filesystem>

namespace {

// Every entry under folder with its size: what a run must leave unchanged.
QStringList listing(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        out << it.filePath().mid(folder.size()) + QLatin1Char(' ') + QString::number(it.fileInfo().size());
    }
    out.sort();
    return out;
}

constexpr QFile::Permissions kWrite = QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther;

} // namespace

class TestInstall : public QObject {
    Q_OBJECT
    QTemporaryDir prefix_;

    QString installed(const char* path) const { return prefix_.filePath(QLatin1String(path)); }

    // The logon entry's command line, empty when there is none.
    static QString logonEntry(const Run& run) {
        QFile f(run.dir.filePath(QStringLiteral("config/autostart/PakVista.desktop")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("Exec="))
                return QString::fromUtf8(line.mid(5));
        return QStringLiteral("(no Exec line)");
    }

    // Switches the start at logon with the first entry of the right-click
    // menu, which says how the program starts now, and waits until the logon
    // entry says on or off.
    static bool switchStartAtLogon(const Run& run, bool on) {
        if (!run.chooseFromMenu({on ? QStringLiteral("PakVista est lancé manuellement")
                                    : QStringLiteral("PakVista est lancé au démarrage")}))
            return false;
        return QTest::qWaitFor([&] { return logonEntry(run).isEmpty() != on; }, kPatienceMs);
    }

private Q_SLOTS:
    void initTestCase() {
        QProcess install;
        install.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        install.start(QStringLiteral(PAKVISTA_CMAKE),
                      {QStringLiteral("--install"), QStringLiteral(PAKVISTA_BUILD_DIR), QStringLiteral("--prefix"),
                       prefix_.path()});
        QVERIFY(install.waitForFinished(300000));
        QCOMPARE(install.exitCode(), 0);
        const QString folder = installed("lib/pakvista");
        QVERIFY(QFile::setPermissions(folder, QFile::permissions(folder) & ~kWrite));
    }

    void cleanupTestCase() {
        const QString folder = installed("lib/pakvista");
        QFile::setPermissions(folder, QFile::permissions(folder) | QFile::WriteOwner);
    }

    // The launcher is a relative link, so that the prefix can move, and it
    // answers --help and --version without any display.
    void launcherAnswersWithoutDisplay_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("--version") << QStringLiteral("--version") << QStringLiteral("PakVista " PAKVISTA_VERSION);
        QTest::newRow("--help") << QStringLiteral("--help") << QStringLiteral("Usage: pakvista [-start]");
    }

    void launcherAnswersWithoutDisplay() {
        QFETCH(QString, option);
        QFETCH(QString, firstLine);
        QCOMPARE(QString::fromStdString(std::filesystem::read_symlink(installed("bin/pakvista").toStdString())),
                 QStringLiteral("../lib/pakvista/PakVista"));
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        program.setProcessEnvironment(env);
        program.start(installed("bin/pakvista"), {option});
        QVERIFY(program.waitForFinished(kPatienceMs));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(program.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0), firstLine);
        QCOMPARE(program.readAllStandardError(), QByteArray());
    }

    // The manual page tells what a user meets: the menu's entries as the
    // program names them, the keys, the environment a user may set, the
    // exit status without a display.
    void manualTellsWhatAUserMeets_data() {
        QTest::addColumn<QString>("text");
        for (const char* text : {"PakVista est lancé manuellement", "PakVista est lancé au démarrage",
                                 "Vérifier maintenant", "Vérifier toutes les heures", "Changer la \"peau\" de PakVista",
                                 "Grenouille", "Menu key", "Shift+F10", "Return", "AT-SPI", "PAKVISTA_TRACE",
                                 "PAKVISTA_AUDIO_DEVICE", "WAYLAND_DISPLAY", "exit status 1"})
            QTest::newRow(text) << QString::fromUtf8(text);
    }

    void manualTellsWhatAUserMeets() {
        QFETCH(QString, text);
        QProcess man;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("1000")); // no line breaks, no hyphens
        man.setProcessEnvironment(env);
        man.start(QStringLiteral("man"), {QStringLiteral("-E"), QStringLiteral("UTF-8"), QStringLiteral("-l"),
                                          installed("share/man/man1/pakvista.1.gz")});
        QVERIFY(man.waitForFinished(kPatienceMs));
        QCOMPARE(man.exitCode(), 0);
        const QString page = QString::fromUtf8(man.readAllStandardOutput()).simplified();
        QVERIFY2(page.contains(text), qPrintable(text));
    }

    void runKeepsItsFilesInTheConfigFolder() {
        const QStringList before = listing(prefix_.path());
        const QString launcher = installed("bin/pakvista");
        Run run(launcher);
        run.storeCredentials();
        run.ini("CONFIGURATION", "KIALA", "KX0042195637");
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("CHANGE\tBonne nouvelle :")));
        QVERIFY(run.bytes("kialabis.htm").contains("Colis pris en charge"));
        QCOMPARE(run.bytes("kiala.htm"), QByteArray("<html><body></body></html>"));

        // On, off and on again: the entry names the launcher, whose path
        // stays when the package is upgraded.
        const QString command = QLatin1Char('"') + launcher + QStringLiteral("\" -start");
        QVERIFY(switchStartAtLogon(run, true));
        QCOMPARE(logonEntry(run), command);
        QVERIFY(switchStartAtLogon(run, false));
        QVERIFY(switchStartAtLogon(run, true));
        QCOMPARE(logonEntry(run), command);

        QCOMPARE(run.closeWithTheButton(), 0);
        QVERIFY(run.bytes("Pakvista.ini").contains("POSTOP="));
        QCOMPARE(listing(prefix_.path()), before);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TestInstall test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_install.moc"
