// SPDX-License-Identifier: GPL-2.0-or-later
// Files the tool rewrites survive a kill at any moment: a child writes them
// over and over, alternating between two contents, and is killed with
// SIGKILL at random moments; each time every file holds one of the two
// contents, whole.
#include "tests.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

namespace {

// Starts a writer process, kills it at a random moment and compares the files it was rewriting
// with two reference copies, kKills times for each row. The writer prints "ready" before the
// random delay begins, so its start-up time does not use up the delay. All rounds of a row share
// one folder, so each new writer starts from what the last kill left behind.
constexpr int kKills = 15;
constexpr int kLatestKillUs = 30000;

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

void TestCrashSafety::killedWriter_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("settings through WriteSetting") << QStringLiteral("settings") << QStringList{QStringLiteral("Pakvista.ini")};
    QTest::newRow("history snapshots of the tracker check")
        << QStringLiteral("snapshots") << QStringList{QStringLiteral("kialabis.htm"), QStringLiteral("kiala.htm")};
    QTest::newRow("autostart entry") << QStringLiteral("autostart") << QStringList{QStringLiteral("autostart/PakVista.desktop")};
}

void TestCrashSafety::killedWriter() {
    QFETCH(QString, mode);
    QFETCH(QStringList, files);
    QTemporaryDir dir;
    // Printed with a failure so the same delays can be drawn again, though the exact point of the
    // kill still depends on scheduling.
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    for (int kill = 0; kill < kKills; ++kill) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(PAKVISTA_CRASHWRITER), {mode, dir.path()});
        // Also ends when the writer exits early, so a broken helper fails at the next line instead
        // of after 30 seconds.
        QVERIFY(QTest::qWaitFor([&] { return child.canReadLine() || child.state() == QProcess::NotRunning; }, 30000));
        QCOMPARE(child.readLine(), QByteArray("ready\n"));
        // bounded() excludes its limit: the delay is 0 to 29999 microseconds.
        QThread::usleep(random.bounded(kLatestKillUs));
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        // The writer has to be gone before the files are read, or they could change between the
        // comparisons.
        QVERIFY(child.waitForFinished());
        for (const QString& name : files) {
            const QString path = dir.filePath(name);
            const QByteArray bytes = contentOf(path);
            QVERIFY2(bytes == contentOf(path + QStringLiteral(".a")) || bytes == contentOf(path + QStringLiteral(".b")),
                     qPrintable(QStringLiteral("%1 torn by kill %2 (seed %3): %4 bytes")
                                    .arg(name)
                                    .arg(kill)
                                    .arg(seed)
                                    .arg(bytes.size())));
        }
    }
}
