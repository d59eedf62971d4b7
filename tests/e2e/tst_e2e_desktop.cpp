// SPDX-License-Identifier: GPL-2.0-or-later
// The real program on a desktop: an X server of 1920 x 1080 with a window
// manager (openbox), driven from the keyboard with xdotool; read through
// AT-SPI on a private accessibility bus as a screen reader reads it; with a
// window position saved on a larger screen; and without any display.
#include "run.h"

#include "../notifyservice.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QScopeGuard>
#include <QStandardPaths>

namespace {

// The window manager, started by the test on the test's X server.
class WindowManager {
public:
    WindowManager() {
        const QString ready = dir_.filePath(QStringLiteral("ready"));
        process_.start(QStringLiteral("openbox"),
                       {QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("touch ") + ready});
        running_ = process_.waitForStarted() && QTest::qWaitFor([&] { return QFile::exists(ready); }, kPatienceMs);
    }
    ~WindowManager() {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
    }
    bool running() const { return running_; }

private:
    QTemporaryDir dir_;
    QProcess process_;
    bool running_ = false;
};

// The AT-SPI bus launcher on a private session bus: it starts the
// accessibility bus and its registry, as a desktop session does.
class AccessibilityBus {
public:
    explicit AccessibilityBus(const QString& sessionBus) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus);
        launcher_.setProcessEnvironment(env);
        launcher_.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
        if (!launcher_.waitForStarted())
            return;
        session_ = QDBusConnection::connectToBus(sessionBus, QStringLiteral("desktop-session"));
        // The launcher owns org.a11y.Bus once it is ready.
        // (When it never is, the bus stays unconnected and the test says so.)
        [[maybe_unused]] const bool up = QTest::qWaitFor([&] { return !address().isEmpty(); }, kPatienceMs);
        const QString a11y = address();
        if (a11y.isEmpty())
            return;
        // A screen reader says it is there; toolkits then register.
        QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Set"));
        set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
        session_.call(set);
        bus = QDBusConnection::connectToBus(a11y, QStringLiteral("desktop-a11y"));
    }
    ~AccessibilityBus() {
        QDBusConnection::disconnectFromBus(QStringLiteral("desktop-a11y"));
        QDBusConnection::disconnectFromBus(QStringLiteral("desktop-session"));
        // The launcher ends the bus and the registry it started.
        launcher_.terminate();
        if (!launcher_.waitForFinished(5000))
            launcher_.kill();
    }

    QDBusConnection bus{QString()};

private:
    QString address() const {
        const QDBusMessage reply = session_.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
            QStringLiteral("GetAddress")));
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString() : QString();
    }
    QProcess launcher_;
    QDBusConnection session_{QString()};
};

// One accessible object as an AT-SPI client sees it.
struct Accessible {
    QString service, path;
    bool valid() const { return !service.isEmpty(); }
};

// A small AT-SPI client: what a screen reader asks of each object.
class Reader {
public:
    explicit Reader(QDBusConnection bus) : bus_(std::move(bus)) {}

    QList<Accessible> children(const Accessible& a) const {
        QList<Accessible> out;
        const QDBusMessage reply = call(a, "org.a11y.atspi.Accessible", "GetChildren");
        if (reply.type() != QDBusMessage::ReplyMessage)
            return out;
        const QDBusArgument arg = reply.arguments().value(0).value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            QString service;
            QDBusObjectPath path;
            arg.beginStructure();
            arg >> service >> path;
            arg.endStructure();
            out << Accessible{service, path.path()};
        }
        arg.endArray();
        return out;
    }
    QString name(const Accessible& a) const { return property(a, "org.a11y.atspi.Accessible", "Name").toString(); }
    QString role(const Accessible& a) const {
        return call(a, "org.a11y.atspi.Accessible", "GetRoleName").arguments().value(0).toString();
    }
    bool showing(const Accessible& a) const {
        const QDBusMessage reply = call(a, "org.a11y.atspi.Accessible", "GetState");
        const QDBusArgument arg = reply.arguments().value(0).value<QDBusArgument>();
        QList<uint> states;
        arg >> states;
        constexpr int kShowing = 25; // ATSPI_STATE_SHOWING
        return !states.isEmpty() && (states[0] & (1u << kShowing)) != 0;
    }
    QStringList actions(const Accessible& a) const {
        QStringList out;
        const int n = property(a, "org.a11y.atspi.Action", "NActions").toInt();
        for (int i = 0; i < n; ++i)
            out << call(a, "org.a11y.atspi.Action", "GetName", {i}).arguments().value(0).toString();
        return out;
    }
    bool doAction(const Accessible& a, int index) const {
        return call(a, "org.a11y.atspi.Action", "DoAction", {index}).arguments().value(0).toBool();
    }
    QVariant value(const Accessible& a, const char* which) const { return property(a, "org.a11y.atspi.Value", which); }

    // Every object under a, a first.
    QList<Accessible> tree(const Accessible& a) const {
        QList<Accessible> out{a};
        for (const Accessible& c : children(a))
            out += tree(c);
        return out;
    }

    // The registered application named name, waiting for it to register.
    Accessible application(const QString& appName) const {
        const Accessible root{QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")};
        Accessible found;
        [[maybe_unused]] const bool registered = QTest::qWaitFor(
            [&] {
                for (const Accessible& app : children(root))
                    if (name(app) == appName)
                        found = app;
                return found.valid();
            },
            kPatienceMs);
        return found;
    }

private:
    QDBusMessage call(const Accessible& a, const char* interface, const char* method, const QVariantList& args = {}) const {
        QDBusMessage m = QDBusMessage::createMethodCall(a.service, a.path, QLatin1String(interface), QLatin1String(method));
        m.setArguments(args);
        return bus_.call(m, QDBus::Block, 10000);
    }
    QVariant property(const Accessible& a, const char* interface, const char* name) const {
        QDBusMessage m = QDBusMessage::createMethodCall(a.service, a.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("Get"));
        m << QLatin1String(interface) << QLatin1String(name);
        return bus_.call(m, QDBus::Block, 10000).arguments().value(0).value<QDBusVariant>().variant();
    }
    QDBusConnection bus_;
};

// Sends keys to whatever has the keyboard focus, as a user types.
void keys(const QStringList& names) { Run::xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")} + names); }

// Waits until the program's window has the keyboard focus.
bool waitForFocus(const Run& run) {
    const QString id = run.windowId();
    return !id.isEmpty() && QTest::qWaitFor(
                                [&] {
                                    QProcess p;
                                    p.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
                                    p.waitForFinished(kPatienceMs);
                                    return QString::fromUtf8(p.readAllStandardOutput()).trimmed() == id;
                                },
                                kPatienceMs);
}

} // namespace

class TestDesktop : public QObject {
    Q_OBJECT
    std::optional<WindowManager> wm_;

private Q_SLOTS:
    void initTestCase() {
        wm_.emplace();
        QVERIFY2(wm_->running(), "openbox did not start");
    }
    void cleanupTestCase() { wm_.reset(); }

    // The credential prompt typed and sent from the keyboard alone.
    void returnSubmitsThePrompt() {
        Run run;
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Aucune information...")));
        QVERIFY(run.waitForFocus(QStringLiteral("Form1"), QStringLiteral("Edit2"))); // the login field
        Run::xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("abcdefg12")});
        keys({QStringLiteral("Tab")});
        QVERIFY(run.waitForFocus(QStringLiteral("Form1"), QStringLiteral("Edit3"))); // the password field
        Run::xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("s3cret")});
        keys({QStringLiteral("Return")});
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Recherche en cours...")));
        QVERIFY(run.waitFor(QStringLiteral("check"), QStringLiteral("end")));
        QVERIFY(run.bytes("Pakvista.ini").contains("LOGIN=abcdefg12"));
        QCOMPARE(run.closeWithTheButton(), 0);
    }

    // The menu from the keyboard, at the window; an entry chosen with the
    // arrows and Return.
    void menuFromTheKeyboard_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("Menu key") << QStringLiteral("Menu");
        QTest::newRow("Shift+F10") << QStringLiteral("shift+F10");
    }

    void menuFromTheKeyboard() {
        QFETCH(QString, key);
        Run run;
        run.storeCredentials();
        run.ini("CONFIGURATION", "KIALA", "KX0042195637");
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("check"), QStringLiteral("end")));
        QVERIFY(waitForFocus(run));
        const qsizetype before = run.trace().size();
        keys({key});
        QVERIFY(run.waitForLine(before, [](const TraceLine& l) {
            return l.kind == QLatin1String("menu") && l.fields.value(0) == QLatin1String("shown");
        }));
        QVERIFY(Run::waitForMenus(1));
        // The menu opens over the window, not at the pointer.
        const QRect window = run.geometry();
        QProcess p;
        p.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), Run::menus().value(0)});
        p.waitForFinished(kPatienceMs);
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(QString::fromUtf8(p.readAll()));
        QVERIFY(m.hasMatch());
        QVERIFY(window.contains(QPoint(m.captured(1).toInt(), m.captured(2).toInt())));
        // From the first entry, Up wraps to the skin entry, then reaches
        // "Vérifier toutes les heures".
        const auto active = [](const QString& entry) {
            return [entry](const TraceLine& l) {
                return l.kind == QLatin1String("menu") && l.fields.value(0) == QLatin1String("active") &&
                       l.fields.value(2) == entry;
            };
        };
        qsizetype at = run.trace().size();
        keys({QStringLiteral("Up")});
        QVERIFY(run.waitForLine(at, active(QStringLiteral("Changer la \"peau\" de PakVista"))));
        at = run.trace().size();
        keys({QStringLiteral("Up")});
        QVERIFY(run.waitForLine(at, active(QStringLiteral("Vérifier toutes les heures"))));
        keys({QStringLiteral("Return")});
        QVERIFY(QTest::qWaitFor([&] { return run.bytes("Pakvista.ini").contains("INTERVALLE=60"); }, kPatienceMs));
        QVERIFY(Run::waitForMenus(0));
        QCOMPARE(run.closeWithTheButton(), 0);
    }

    // Saved at 1742,974 on a screen of 3840 x 2160; this one is 1920 x 1080:
    // the whole window shows, in the bottom right corner.
    void positionFromALargerScreen() {
        Run run;
        run.ini("CONFIGURATION", "POSTOP", "974");
        run.ini("CONFIGURATION", "POSLEFT", "1742");
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Aucune information...")));
        QVERIFY(waitForFocus(run)); // the saved position is applied at the first activation
        const QRect expected(1920 - 355, 1080 - 210, 355, 210);
        QRect shown;
        QVERIFY2(QTest::qWaitFor([&] { return (shown = run.geometry()) == expected; }, kPatienceMs),
                 qPrintable(QStringLiteral("at %1,%2").arg(shown.x()).arg(shown.y())));
        QCOMPARE(run.closeWithTheButton(), 0);
        // Saved where it was shown.
        QVERIFY(run.bytes("Pakvista.ini").contains("POSTOP=870"));
        QVERIFY(run.bytes("Pakvista.ini").contains("POSLEFT=1565"));
    }

    // What a screen reader reads of the window, through AT-SPI: every
    // control it shows has a name and a role, the fields are named by their
    // labels, and the close picture is a button whose action closes the
    // program.
    void readByAScreenReader() {
        PrivateBus session;
        QVERIFY2(!session.address.isEmpty(), "dbus-daemon did not start");
        AccessibilityBus a11y(session.address);
        QVERIFY2(a11y.bus.isConnected(), "the accessibility bus did not start");
        qputenv("DBUS_SESSION_BUS_ADDRESS", session.address.toUtf8());
        const auto unset = qScopeGuard([] { qunsetenv("DBUS_SESSION_BUS_ADDRESS"); });
        Run run;
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Aucune information...")));

        const Reader reader(a11y.bus);
        const Accessible app = reader.application(QStringLiteral("PakVista"));
        QVERIFY2(app.valid(), "the program did not register on the accessibility bus");
        Accessible frame;
        for (const Accessible& w : reader.children(app))
            if (reader.role(w) == QLatin1String("frame") && reader.name(w) == QLatin1String("Pakvista"))
                frame = w;
        QVERIFY2(frame.valid(), "no frame named Pakvista");

        QMap<QString, Accessible> shown; // "role: name"
        Accessible progress;
        for (const Accessible& a : reader.tree(frame)) {
            const QString role = reader.role(a), name = reader.name(a);
            if (role == QLatin1String("progress bar"))
                progress = a;
            if (!reader.showing(a))
                continue;
            QVERIFY2(!name.isEmpty(), qPrintable(QStringLiteral("an unnamed ") + role));
            QVERIFY2(role != QLatin1String("filler") && role != QLatin1String("unknown"), qPrintable(name));
            shown.insert(role + QStringLiteral(": ") + name, a);
        }
        const QStringList expected = {
            QStringLiteral("label: Aucune information..."),
            QStringLiteral("label: Merci d'indiquer l'identifiant et le mot de passe fournis par le fournisseur \"Free\" :"),
            QStringLiteral("label: Login :"),
            QStringLiteral("text: Login :"),
            QStringLiteral("text: Pass :"),
            QStringLiteral("push button: OK"),
            QStringLiteral("push button: Fermer"),
            QStringLiteral("link: PakVista, par l'équipe PakVista"),
        };
        for (const QString& e : expected)
            QVERIFY2(shown.contains(e), qPrintable(e + QStringLiteral(" not in ") + shown.keys().join(QStringLiteral(" | "))));
        // The progress bar, hidden while the prompt shows, tells its range.
        QVERIFY(progress.valid());
        QCOMPARE(reader.name(progress), QStringLiteral("Vérification en cours"));
        QCOMPARE(reader.value(progress, "MaximumValue").toDouble(), 100.0);
        // Pressing the close button through its action ends the program.
        const Accessible close = shown.value(QStringLiteral("push button: Fermer"));
        QVERIFY(reader.actions(close).contains(QStringLiteral("Press")));
        reader.doAction(close, 0);
        QVERIFY(run.app.waitForFinished(kPatienceMs));
        QCOMPARE(run.app.exitCode(), 0);
    }

    // Without a display: the program's own message and exit code 1, not
    // Qt's abort.
    void withoutADisplay_data() {
        QTest::addColumn<QString>("display"); // empty: not set
        QTest::newRow("DISPLAY and WAYLAND_DISPLAY not set") << QString();
        QTest::newRow("a DISPLAY where no server listens") << QStringLiteral(":4711");
    }

    void withoutADisplay() {
        QFETCH(QString, display);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
            env.remove(QLatin1String(name));
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(PAKVISTA_BINARY), QStringList());
        QVERIFY(p.waitForFinished(kPatienceMs));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(err.contains(QStringLiteral("PakVista: no graphical display found (DISPLAY and WAYLAND_DISPLAY are "
                                             "not set or cannot be opened)\n")),
                 qPrintable(err));
        QVERIFY2(!err.contains(QStringLiteral("Reinstalling")), qPrintable(err));
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TestDesktop test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_desktop.moc"
