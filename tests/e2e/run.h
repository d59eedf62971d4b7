// SPDX-License-Identifier: GPL-2.0-or-later
// One run of the real program under an X server against the simulator
// program, for the end-to-end tests: its settings are written before it
// starts, its trace and the files it leaves are read, and the pointer and
// keyboard are driven with xdotool.
//
// Every wait here waits for something the program reports (a trace line, a
// window the X server shows, a file) and gives up only after kPatienceMs:
// the tests run on a busy two-core machine, where a start can take seconds.
#pragma once

#include "platform/profile.h"
#include "settings/Unit2.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <string>

// How long a test waits for an event before it fails: long enough for a
// loaded machine, short enough that a broken run still ends.
constexpr int kPatienceMs = 60000;

// An address on 127.0.0.1 where nothing listens.
inline std::string closedPortAddress() {
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost))
        qFatal("cannot listen");
    const quint16 port = s.serverPort();
    s.close();
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

struct TraceLine {
    qint64 ms;
    QString kind;
    QStringList fields;
};

class Run {
public:
    QTemporaryDir dir;
    QProcess sim;
    QProcess app;
    QString simUrl;

    // Without installedProgram: a copy of the built program in dir, which is
    // its program folder and holds its files. With it: that program, its
    // files in $XDG_CONFIG_HOME/PakVista with XDG_CONFIG_HOME = dir/config.
    explicit Run(const QString& installedProgram = {})
        : program_(installedProgram.isEmpty() ? dir.filePath(QStringLiteral("PakVista")) : installedProgram),
          files_(installedProgram.isEmpty() ? dir.path() : dir.filePath(QStringLiteral("config/PakVista"))) {
        if (installedProgram.isEmpty()) {
            QFile::copy(QStringLiteral(PAKVISTA_BINARY), program_);
            QFile::copy(QStringLiteral(PAKVISTA_DECODER), dir.filePath(QStringLiteral("PakVista.dll")));
            QFile::copy(QStringLiteral(PAKVISTA_PICTURE_HELPER), dir.filePath(QStringLiteral("pakvista-picture-helper")));
        }
        else
            QDir().mkpath(files_);
        sim.setProgram(QStringLiteral(PAKVISTA_SIM_BINARY));
        sim.setArguments({QStringLiteral("--port"), QStringLiteral("0")});
        sim.start();
        if (!sim.waitForReadyRead(kPatienceMs))
            qFatal("simulator did not start");
        const QString line = QString::fromUtf8(sim.readLine()).trimmed();
        simUrl = line.section(QLatin1Char(' '), -1);
        const std::string base = simUrl.toStdString();
        for (const char* key : {"ABONNEMENT", "ADSL", "SUIVI"})
            ini("ADRESSES", key, base);
        ini("ADRESSES", "SONDE", base + "/sonde");
    }
    ~Run() {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
        sim.terminate();
        if (!sim.waitForFinished(3000))
            sim.kill();
    }

    // A file in the folder that holds the program's files.
    QString path(const char* name) const { return files_ + QLatin1Char('/') + QLatin1String(name); }
    void ini(const char* section, const char* key, const std::string& value) const {
        profile::writeString(path("Pakvista.ini"), section, key, value);
    }
    void storeCredentials() const {
        dialogs::RecordingDialogs d;
        std::string stored;
        settings::ScramblePassword("abcdefg12", "s3cret", stored, d);
        ini("CONFIGURATION", "LOGIN", "abcdefg12");
        ini("CONFIGURATION", "PASS", stored);
    }

    void start(const QStringList& arguments = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("PAKVISTA_TRACE"), tracePath());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        // A runtime folder of the run's own: the program is alone in its
        // session however many runs a test has going.
        const QString runtime = dir.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        app.setProcessEnvironment(env);
        app.setProgram(program_);
        app.setArguments(arguments);
        app.setWorkingDirectory(dir.path());
        app.start();
        if (!app.waitForStarted())
            qFatal("program did not start");
    }

    QList<TraceLine> trace() const {
        QList<TraceLine> out;
        QFile f(tracePath());
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& raw : f.readAll().split('\n')) {
            if (raw.isEmpty())
                continue;
            QStringList parts = QString::fromUtf8(raw).split(QLatin1Char('\t'));
            TraceLine line{parts.takeFirst().toLongLong(), parts.takeFirst(), parts};
            out << line;
        }
        return out;
    }
    // The first trace line of a kind whose fields contain text, waiting for it.
    std::optional<TraceLine> waitFor(const QString& kind, const QString& text, int timeoutMs = kPatienceMs) const {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            for (const TraceLine& l : trace())
                if (l.kind == kind && l.fields.join(QLatin1Char('\t')).contains(text))
                    return l;
            QTest::qWait(50);
        }
        return std::nullopt;
    }

    // The program's window, found by its title, waiting for it to show;
    // empty when it does not. Message boxes bear the same title but come
    // after it.
    QString windowId() const {
        QString id;
        const bool shown = QTest::qWaitFor([&] {
            id = visibleWindows(QStringLiteral("^Pakvista$")).value(0);
            return !id.isEmpty();
        }, kPatienceMs);
        return shown ? id : QString();
    }
    QSize windowSize() const { return geometry().size(); }
    // The sample skins beside the program.
    void installSampleSkins() const {
        const QString from = QStringLiteral(PAKVISTA_SKINS);
        for (const QString& skin : QDir(from).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QDir().mkpath(dir.filePath(QStringLiteral("peaux/") + skin));
            for (const QString& file : QDir(from + QLatin1Char('/') + skin).entryList(QDir::Files))
                QFile::copy(from + QLatin1Char('/') + skin + QLatin1Char('/') + file,
                            dir.filePath(QStringLiteral("peaux/") + skin + QLatin1Char('/') + file));
        }
    }
    QPoint windowPosition() const { return geometry().topLeft(); }
    // The window's place and size as the X server has them; (-1, -1) and no
    // size when it cannot tell.
    QRect geometry() const {
        QProcess p;
        p.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), windowId()});
        p.waitForFinished();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+).*\\n.*Geometry: (\\d+)x(\\d+)"))
                .match(QString::fromUtf8(p.readAll()));
        return m.hasMatch() ? QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                                    m.captured(4).toInt())
                            : QRect(-1, -1, 0, 0);
    }
    // The visible windows whose title matches name, ignoring case (any
    // window without one).
    static QStringList visibleWindows(const QString& name = QStringLiteral(".*")) {
        QProcess p;
        p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), name});
        p.waitForFinished();
        return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    static void xdotool(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(kPatienceMs);
    }
    // The open menus: the right-click menu and the skin menu under it. Their
    // windows have the program's class and no WM_NAME, which is what the
    // title search reads (their _NET_WM_NAME is "PakVista").
    static QStringList menus() {
        QProcess p;
        p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--class"), QStringLiteral("^PakVista$")});
        p.waitForFinished(kPatienceMs);
        QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QStringList named = visibleWindows(QStringLiteral(".+"));
        out.removeIf([&](const QString& id) { return named.contains(id); });
        return out;
    }
    // Waits until count menus are open.
    static bool waitForMenus(qsizetype count) {
        return QTest::qWaitFor([&] { return menus().size() == count; }, kPatienceMs);
    }
    enum Button { Left = 1, Right = 3 };
    // A click at a point of the window's client area. One xdotool run moves
    // the pointer then clicks, so the X server takes them in that order.
    void click(int x, int y, Button button = Left) const {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), windowId(), QString::number(x),
                 QString::number(y), QStringLiteral("click"), QString::number(button)});
    }
    // Opens the right-click menu from the background, at its bottom left,
    // once any menu opened before has closed (a menu still on the screen
    // would pass for the new one), and waits until it shows: the keys sent
    // next go to it.
    bool openMenu() const {
        const bool closed = waitForMenus(0);
        click(20, 195, Right);
        return waitForMenus(1) && closed;
    }
    // The centre of the close button: it lies 33 pixels from the right edge
    // whatever the skin.
    QPoint closeButton() const { return {windowSize().width() - 33 + 9, 14 + 9}; }
    // Moves the pointer onto the close button and gives the window a moment,
    // so that a click timed afterwards (clickHere) is the click alone.
    void pointAtTheCloseButton() const {
        const QPoint at = closeButton();
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), windowId(), QString::number(at.x()),
                 QString::number(at.y())});
        QTest::qWait(100);
    }
    static void clickHere() { xdotool({QStringLiteral("click"), QString::number(Left)}); }
    // Ends the program with its close button, as a user does. -1 when the
    // program does not end, -2 when it crashes.
    int closeWithTheButton() {
        const QPoint at = closeButton();
        click(at.x(), at.y());
        if (!app.waitForFinished(kPatienceMs))
            return -1;
        if (app.exitStatus() != QProcess::NormalExit) {
            // What the program said as it crashed (a sanitizer's report).
            qWarning("%s", app.readAllStandardError().constData());
            return -2;
        }
        return app.exitCode();
    }
    QByteArray bytes(const char* name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QString tracePath() const { return dir.filePath(QStringLiteral("trace.log")); }

    QString program_;
    QString files_;
};
