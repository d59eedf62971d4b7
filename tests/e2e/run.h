// SPDX-License-Identifier: GPL-2.0-or-later
// One run of the real program under an X server against the simulator
// program, for the end-to-end tests: its settings are written before it
// starts, its trace and the files it leaves are read, and the pointer and
// keyboard are driven with xdotool.
#pragma once

#include "platform/profile.h"
#include "settings/Unit2.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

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
        }
        else
            QDir().mkpath(files_);
        sim.setProgram(QStringLiteral(PAKVISTA_SIM_BINARY));
        sim.setArguments({QStringLiteral("--port"), QStringLiteral("0")});
        sim.start();
        if (!sim.waitForReadyRead(10000))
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
    std::optional<TraceLine> waitFor(const QString& kind, const QString& text, int timeoutMs) const {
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

    // The program's window, found by its title.
    QString windowId() const {
        for (int i = 0; i < 100; ++i) {
            QProcess p;
            p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                QStringLiteral("--name"), QStringLiteral("^Pakvista$")});
            p.waitForFinished();
            const QString id = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')).value(0);
            if (!id.isEmpty())
                return id;
            QTest::qWait(100);
        }
        return {};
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
    // The visible windows whose title matches name (any window without one).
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
        p.waitForFinished();
    }
    enum Button { Left = 1, Right = 3 };
    // A click at a point of the window's client area.
    void click(int x, int y, Button button = Left) const {
        const QString id = windowId();
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QString::number(x), QString::number(y)});
        QTest::qWait(100);
        xdotool({QStringLiteral("click"), QString::number(button)});
    }
    // Opens the right-click menu from the background, at its bottom left.
    void openMenu() const {
        click(20, 195, Right);
        QTest::qWait(400);
    }
    // Ends the program with its close button, as a user does; the button
    // lies 33 pixels from the right edge whatever the skin.
    int closeWithTheButton() {
        click(windowSize().width() - 33 + 9, 14 + 9);
        if (!app.waitForFinished(8000))
            return -1;
        return app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -2;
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
