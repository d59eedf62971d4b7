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
#include <functional>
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
    // Waits for a trace line that `match` accepts, from the trace's line
    // `from` on; its place in the trace, or nothing when none comes.
    std::optional<qsizetype> waitForLine(qsizetype from, const std::function<bool(const TraceLine&)>& match,
                                         int timeoutMs = kPatienceMs) const {
        std::optional<qsizetype> found;
        [[maybe_unused]] const bool seen = QTest::qWaitFor([&] {
            const QList<TraceLine> lines = trace();
            for (qsizetype i = from; i < lines.size() && !found; ++i)
                if (match(lines[i]))
                    found = i;
            return found.has_value();
        }, timeoutMs);
        return found;
    }

    // Where the program's keyboard goes, as the trace last said: the window
    // and the widget in it, named by their object names or else their
    // classes ("Form1", "Edit2"; "QMessageBox", "QPushButton"), or "-" when
    // none of its windows has it; empty before the program said anything.
    QStringList focus() const {
        QStringList last;
        for (const TraceLine& l : trace())
            if (l.kind == QLatin1String("focus"))
                last = l.fields;
        return last;
    }
    // Waits until the keyboard goes to that widget of that window.
    bool waitForFocus(const QString& window, const QString& widget) const {
        return QTest::qWaitFor([&] { return focus() == QStringList{window, widget}; }, kPatienceMs);
    }
    // Gives the window with this X id the keyboard, as a desktop does when
    // it is clicked (there is no window manager here), and waits until the
    // program says that the keys go to that widget of it: what is typed next
    // goes there.
    bool focusWindow(const QString& id, const QString& window, const QString& widget) const {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
        return waitForFocus(window, widget);
    }
    // Waits for a message box to have the keyboard, then answers it with
    // Return (its default button) and waits until it is gone.
    bool dismissBox(const QString& id) const {
        if (!focusWindow(id, QStringLiteral("QMessageBox"), QStringLiteral("QPushButton")))
            return false;
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        return QTest::qWaitFor([&] { return !visibleWindows(QStringLiteral("^Pakvista$")).contains(id); },
                               kPatienceMs);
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
    // The open menus as the X server shows them: the right-click menu and the
    // skin menu under it. Their windows have the program's class and no
    // WM_NAME, which is what the title search reads (their _NET_WM_NAME is
    // "PakVista"); so would any other untitled window of the program, such
    // as a tool tip. What the program says (menuOpen) tells menus apart.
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
    // Whether the program says that one of its menus is open.
    bool menuOpen() const {
        QStringList open;
        for (const TraceLine& l : trace())
            if (isMenuLine(l, "shown"))
                open << l.fields.value(1);
            else if (isMenuLine(l, "hidden"))
                open.removeAll(l.fields.value(1));
        return !open.isEmpty();
    }
    bool waitForMenusClosed() const { return QTest::qWaitFor([&] { return !menuOpen(); }, kPatienceMs); }

    // Opens the right-click menu from the background, at its bottom left,
    // once any menu opened before has closed, and waits until the program
    // says it opened it: the keys sent next go to it.
    bool openMenu() const { return showMenu().has_value(); }

    // Opens the right-click menu and chooses an entry with the keyboard, as
    // a user does. `entries` names it by its text: in the right-click menu,
    // then in each submenu that the entry before it opens. Each key waits for
    // what the key before it did, as the program's trace tells: the menu
    // shown, then the entry active in it. So no key comes before the menu
    // takes it, and Return or Right acts on the entry meant, whatever the
    // menu had active when it opened. Returns once the menus closed on the
    // last entry; false (with a warning) when a menu did not answer or has
    // no such entry.
    bool chooseFromMenu(const QStringList& entries) const {
        const std::optional<qsizetype> shown = showMenu();
        if (!shown)
            return false;
        QString menu = QString::fromLatin1(kRightClickMenu);
        qsizetype from = *shown;
        for (qsizetype level = 0; level < entries.size(); ++level) {
            const QString& wanted = entries[level];
            // Down from entry to entry (the menu goes round) to the one wanted.
            for (int presses = 0; activeEntry(menu, from) != wanted; ++presses) {
                if (presses > kMenuEntriesAtMost) {
                    qWarning("no entry \"%s\" in the menu %s", qPrintable(wanted), qPrintable(menu));
                    return false;
                }
                if (!pressUntilAnswered(QStringLiteral("Down"),
                                        [&](const TraceLine& l) { return isMenuLine(l, "active", menu); })) {
                    qWarning("the menu %s did not answer the Down key", qPrintable(menu));
                    return false;
                }
            }
            const qsizetype before = trace().size();
            if (level + 1 < entries.size()) {
                // The submenu opens, its first entry active.
                xdotool({QStringLiteral("key"), QStringLiteral("Right")});
                const std::optional<qsizetype> opened = waitForLine(before, [&](const TraceLine& l) {
                    return isMenuLine(l, "shown") && l.fields.value(1) != menu;
                });
                if (!opened) {
                    qWarning("\"%s\" opened no submenu", qPrintable(wanted));
                    return false;
                }
                from = *opened;
                menu = trace().value(from).fields.value(1);
            } else {
                xdotool({QStringLiteral("key"), QStringLiteral("Return")});
                const std::optional<qsizetype> closed =
                    waitForLine(before, [&](const TraceLine& l) { return isMenuLine(l, "hidden", menu); });
                if (!closed || activeEntry(menu, from, *closed) != wanted) {
                    qWarning("Return did not choose \"%s\" in the menu %s", qPrintable(wanted), qPrintable(menu));
                    return false;
                }
            }
        }
        return waitForMenusClosed();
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

    // The right-click menu's name in the trace, and a bound on the entries
    // of a menu (separators are passed over).
    static constexpr const char* kRightClickMenu = "PopupMenu2";
    static constexpr int kMenuEntriesAtMost = 32;

    static bool isMenuLine(const TraceLine& l, const char* what, const QString& menu = {}) {
        return l.kind == QLatin1String("menu") && l.fields.value(0) == QLatin1String(what) &&
               (menu.isEmpty() || l.fields.value(1) == menu);
    }
    // The entry of a menu that the trace last said was active, between its
    // lines `from` and `to`; empty when none is.
    QString activeEntry(const QString& menu, qsizetype from, qsizetype to = -1) const {
        const QList<TraceLine> lines = trace();
        QString entry;
        for (qsizetype i = from; i < (to < 0 ? lines.size() : to); ++i)
            if (isMenuLine(lines[i], "active", menu))
                entry = lines[i].fields.value(2);
            else if (isMenuLine(lines[i], "hidden", menu) || isMenuLine(lines[i], "shown", menu))
                entry.clear();
        return entry;
    }
    // Opens the right-click menu (see openMenu); the place of the trace line
    // that says it opened.
    // Presses a key until the trace shows what it does. The program says a
    // menu is shown just before the menu takes the keyboard, so the first
    // key may still reach the window, where an arrow does nothing: it is
    // pressed again. A menu that took it moves on one entry more, which the
    // caller's walk round the menu allows for.
    bool pressUntilAnswered(const QString& key, const std::function<bool(const TraceLine&)>& answer) const {
        QElapsedTimer waited;
        waited.start();
        do {
            const qsizetype before = trace().size();
            xdotool({QStringLiteral("key"), key});
            if (waitForLine(before, answer, 3000))
                return true;
        } while (waited.elapsed() < kPatienceMs);
        return false;
    }

    std::optional<qsizetype> showMenu() const {
        const bool closed = waitForMenusClosed();
        const qsizetype before = trace().size();
        click(20, 195, Right);
        const std::optional<qsizetype> shown = waitForLine(
            before, [](const TraceLine& l) { return isMenuLine(l, "shown", QString::fromLatin1(kRightClickMenu)); });
        return closed ? shown : std::nullopt;
    }

    QString program_;
    QString files_;
};
