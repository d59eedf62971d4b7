// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests.h"

#include "platform/dialogs.h"
#include "platform/trace.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks the trace log: events become tab-separated lines in the file named by PAKVISTA_TRACE,
// message boxes are traced too, and nothing is traced without the variable. Each test changes the
// environment and then calls trace::reopen(). traceLines() reads the file while the trace is still
// open, so an event must have reached the disk when event() returns.
QStringList traceLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    lines.removeAll(QString());
    return lines;
}

// Must be declared after the QTemporaryDir: it is then destroyed first, and the trace lets go of
// the file before the folder is deleted.
struct TraceTo {
    explicit TraceTo(const QString& path) {
        qputenv("PAKVISTA_TRACE", path.toLocal8Bit());
        trace::reopen();
    }
    ~TraceTo() {
        qunsetenv("PAKVISTA_TRACE");
        trace::reopen();
    }
};

} // namespace

void TestTrace::linesAreTabSeparatedAndEscaped() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.log"));
    TraceTo to(path);
    trace::event("status", {QStringLiteral("NOWEB"), QStringLiteral("Connexion impossible !")});
    trace::event("box", {QStringLiteral("Warning"), QStringLiteral("a\r\nb\tc\\d")});
    const QStringList lines = traceLines(path);
    QCOMPARE(lines.size(), 2);
    const QStringList first = lines[0].split(QLatin1Char('\t'));
    QCOMPARE(first.size(), 4);
    bool ok = false;
    QVERIFY(first[0].toLongLong(&ok) >= 0 && ok);
    QCOMPARE(first.mid(1), QStringList({QStringLiteral("status"), QStringLiteral("NOWEB"),
                                        QStringLiteral("Connexion impossible !")}));
    // Skips the leading number, whose value is not fixed. CR, LF, tab and backslash come out as
    // two characters, so an argument can't break a line or add a field.
    QCOMPARE(lines[1].section(QLatin1Char('\t'), 1),
             QStringLiteral("box\tWarning\ta\\r\\nb\\tc\\\\d"));
}

void TestTrace::boxesAreTraced() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.log"));
    TraceTo to(path);
    dialogs::RecordingDialogs d;
    d.setApplicationTitle(dialogs::applicationTitle(QStringLiteral("PakVista.exe")));
    d.warning(QStringLiteral("w"));
    d.information(QStringLiteral("i"));
    d.error(QStringLiteral("e"));
    QCOMPARE(d.boxes.size(), size_t(3));
    QCOMPARE(d.boxes[0].title, QStringLiteral("Warning"));
    QCOMPARE(d.boxes[1].title, QStringLiteral("Information"));
    // An error box bears the application title, here Pakvista made from PakVista.exe; the other
    // two don't use it.
    QCOMPARE(d.boxes[2].title, QStringLiteral("Pakvista"));
    const QStringList lines = traceLines(path);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[2].section(QLatin1Char('\t'), 1), QStringLiteral("box\tPakvista\te"));
}

void TestTrace::nothingWithoutTheVariable() {
    qunsetenv("PAKVISTA_TRACE");
    trace::reopen();
    QVERIFY(!trace::enabled());
    trace::event("status", {QStringLiteral("x")}); // must not crash or write
}
