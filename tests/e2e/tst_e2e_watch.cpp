// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end runs of the real program that keeps checking while its window
// stays open: the parcel moves on the simulator between checks, and the
// desktop's notification service is a recording one on a private session bus.
// The program's checks come every few seconds here (PAKVISTA_TEST_INTERVAL_MS)
// instead of every hour.
#include "run.h"
#include "sim/simulator.h"
#include "tests/notifyservice.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <optional>

namespace {

const QString kChanged = QStringLiteral("Bonne nouvelle :");
const QString kRelay = QStringLiteral("Colis signalé !");
const QString kCollected = QStringLiteral("Tiens, encore là ?");
const QString kUnchanged = QStringLiteral("Aucun changement :");

// Sets environment variables for the program's runs, and unsets them after.
class ProgramEnvironment {
public:
    ProgramEnvironment(const QString& bus, int intervalMs) {
        set("DBUS_SESSION_BUS_ADDRESS", bus.toUtf8());
        set("PAKVISTA_TEST_INTERVAL_MS", QByteArray::number(intervalMs));
    }
    ~ProgramEnvironment() {
        for (const QByteArray& name : set_)
            qunsetenv(name.constData());
    }

private:
    void set(const char* name, const QByteArray& value) {
        qputenv(name, value);
        set_ << name;
    }
    QList<QByteArray> set_;
};

// A private session bus with the recording notification service on it, and
// the program's environment pointed at it, its checks intervalMs apart.
struct Desktop {
    explicit Desktop(int intervalMs) {
        if (!bus.address.isEmpty() && service.registerOn(bus.address))
            env.emplace(bus.address, intervalMs);
    }
    bool ready() const { return env.has_value(); }

    PrivateBus bus;
    NotificationService service;
    std::optional<ProgramEnvironment> env;
};

// The trace lines of a kind whose fields contain text.
QList<TraceLine> lines(const Run& run, const QString& kind, const QString& text = {}) {
    QList<TraceLine> out;
    for (const TraceLine& l : run.trace())
        if (l.kind == kind && l.fields.join(QLatin1Char('\t')).contains(text))
            out << l;
    return out;
}

// Waits until the trace holds count lines of a kind whose fields contain text.
bool waitForLines(const Run& run, const QString& kind, const QString& text, qsizetype count, int timeoutMs) {
    return QTest::qWaitFor([&] { return lines(run, kind, text).size() >= count; }, timeoutMs);
}

// The statuses and sounds of each check: the lines from one order search to
// the next.
QList<QStringList> byCheck(const Run& run) {
    QList<QStringList> checks;
    for (const TraceLine& l : run.trace()) {
        if (l.kind == QLatin1String("http") && l.fields.value(1).endsWith(QLatin1String("/tnt/order")))
            checks << QStringList();
        else if (!checks.isEmpty() && (l.kind == QLatin1String("status") || l.kind == QLatin1String("sound")))
            checks.back() << l.kind + QLatin1Char(' ') + l.fields.join(QLatin1Char(' ')).section(QLatin1Char('/'), -1);
    }
    return checks;
}

void prepare(Run& run, const char* interval) {
    run.installSampleSkins();
    run.storeCredentials();
    run.ini("CONFIGURATION", "KIALA", "KX0042195637");
    run.ini("CONFIGURATION", "PEAU", "Hibou"); // a sound for every status
    if (interval)
        run.ini("CONFIGURATION", "INTERVALLE", interval);
}

// The window on top at a point of the screen.
QString windowAt(QPoint point) {
    Run::xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())});
    QProcess p;
    p.start(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation"), QStringLiteral("--shell")});
    p.waitForFinished();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("WINDOW=(\\d+)")).match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.captured(1);
}

// A probe page that answers at once while it is up, and refuses the
// connection while it is down, on the same port.
class ProbePage : public QTcpServer {
public:
    ProbePage() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        up();
        port_ = serverPort();
    }
    void up() {
        if (!isListening() && !listen(QHostAddress::LocalHost, port_))
            qFatal("cannot listen: %s", qPrintable(errorString()));
    }
    void down() { close(); }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    quint16 port_ = 0;
};

} // namespace

class TestWatchEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aChangeShowsOnTheBoardAndOnTheDesktop() {
        Desktop desktop(1500);
        QVERIFY2(desktop.ready(), "the private session bus or its notification service did not start");
        // The simulator program moves the parcel one step at each check: in
        // transit (1 then 2 lines), at the relay point, collected.
        Run run;
        prepare(run, "60");
        run.start();
        // Check 2 finds the history changed again, as the board already says;
        // check 3 finds the parcel at the relay point.
        QVERIFY(waitForLines(run, QStringLiteral("watch"), QStringLiteral("shown"), 1, 90000));
        QCOMPARE(lines(run, QStringLiteral("watch")).front().fields, (QStringList{QStringLiteral("same"), kChanged}));
        QCOMPARE(lines(run, QStringLiteral("watch"), QStringLiteral("shown")).front().fields,
                 (QStringList{QStringLiteral("shown"), kRelay}));
        QVERIFY(QTest::qWaitFor([&] { return desktop.service.calls.size() == 1; }, 10000));

        const QList<QStringList> checks = byCheck(run);
        QVERIFY(checks.size() >= 3);
        QCOMPARE(checks[0], (QStringList{QStringLiteral("status CHANGE ") + kChanged, QStringLiteral("sound change.ogg")}));
        QCOMPARE(checks[1], QStringList()); // the same verdict: nothing shown, nothing played
        QCOMPARE(checks[2], (QStringList{QStringLiteral("status CHANGE ") + kChanged, QStringLiteral("sound change.ogg"),
                                         QStringLiteral("status OKCOLIS ") + kRelay, QStringLiteral("sound okcolis.ogg")}));
        // Each check started from a clean sequence: two probes before each
        // order search, no "searching" status, no WAIT sound but the one of
        // the start, in the stored skin.
        QVERIFY(lines(run, QStringLiteral("http"), QStringLiteral("/sonde")).size() >= 6);
        QVERIFY(lines(run, QStringLiteral("status"), QStringLiteral("Recherche")).isEmpty());
        QCOMPARE(lines(run, QStringLiteral("sound"), QStringLiteral("wait.ogg")).size(), 1);

        const NotificationService::Call relay = desktop.service.calls.front();
        QCOMPARE(relay.summary, kRelay);
        QVERIFY2(relay.body.startsWith(QStringLiteral("Le site de Kiala indique que votre colis est arrivé !")),
                 qPrintable(relay.body));
        QCOMPARE(relay.appName, QStringLiteral("PakVista"));
        QCOMPARE(relay.appIcon, QStringLiteral("org.example.pakvista"));
        QCOMPARE(relay.image, QSize(48, 48));
        QCOMPARE(relay.actions.value(0), QStringLiteral("default"));
        QCOMPARE(relay.replacesId, 0u);

        // Another window over it (a second program, at the centre of the
        // screen too); a click on the notification brings ours to the front.
        const QString window = run.windowId();
        const QPoint inside = run.windowPosition() + QPoint(100, 50);
        QCOMPARE(windowAt(inside), window);
        Run other;
        other.start();
        QVERIFY(other.waitFor(QStringLiteral("status"), QStringLiteral("Aucune information..."), 20000));
        QVERIFY(QTest::qWaitFor([&] { return !windowAt(inside).isEmpty() && windowAt(inside) != window; }, 10000));
        desktop.service.invoke(relay.id, QStringLiteral("default"));
        QVERIFY(QTest::qWaitFor([&] { return windowAt(inside) == window; }, 10000));

        // Check 4: collected; the notification replaces the one before.
        QVERIFY(waitForLines(run, QStringLiteral("watch"), QStringLiteral("shown"), 2, 60000));
        QVERIFY(QTest::qWaitFor([&] { return desktop.service.calls.size() == 2; }, 10000));
        QCOMPARE(desktop.service.calls[1].summary, kCollected);
        QCOMPARE(desktop.service.calls[1].replacesId, relay.id);
        QVERIFY(lines(run, QStringLiteral("status"), QStringLiteral("UNDON\t") + kCollected).size() == 1);
        QVERIFY(lines(run, QStringLiteral("box")).isEmpty());
        QVERIFY(lines(run, QStringLiteral("error")).isEmpty());
        QCOMPARE(run.closeWithTheButton(), 0);
    }

    void aNetworkFailureAtOneCheckStaysQuiet_data() {
        QTest::addColumn<bool>("probeFails"); // otherwise the tracking site fails
        QTest::newRow("the probe finds no network") << true;
        QTest::newRow("the tracking site cannot be reached") << false;
    }

    void aNetworkFailureAtOneCheckStaysQuiet() {
        QFETCH(bool, probeFails);
        Desktop desktop(1500);
        QVERIFY2(desktop.ready(), "the private session bus or its notification service did not start");
        // A simulator of the test's own, whose parcel stays where it is, and
        // a probe page the test can take down.
        sim::Simulator site;
        site.setParcelNumber("KX0042195637");
        ProbePage probe;
        Run run;
        prepare(run, "60");
        for (const char* key : {"ABONNEMENT", "ADSL", "SUIVI"})
            run.ini("ADRESSES", key, site.baseUrl().toStdString());
        run.ini("ADRESSES", "SONDE", probe.address());
        {
            // The history the site shows is the one the user saw.
            QFile reference(run.path("kiala.htm"));
            QVERIFY(reference.open(QIODevice::WriteOnly));
            reference.write("<html><body>" + site.history() + "</body></html>");
        }
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("NOCHANGE\t") + kUnchanged, 20000));
        if (probeFails)
            probe.down();
        else
            site.setFault(sim::Route::OrderSearch, sim::Fault::Close);
        QVERIFY(waitForLines(run, QStringLiteral("watch"), QString(), 1, 60000));
        probe.up();
        site.setFault(sim::Route::OrderSearch, sim::Fault::None);
        QVERIFY(waitForLines(run, QStringLiteral("watch"), QString(), 2, 60000));

        const QList<TraceLine> verdicts = lines(run, QStringLiteral("watch"));
        QCOMPARE(verdicts[0].fields, (QStringList{QStringLiteral("failed"), QStringLiteral("Connexion impossible !")}));
        QCOMPARE(verdicts[1].fields, (QStringList{QStringLiteral("same"), kUnchanged}));
        // The start sounds WAIT, its check shows and sounds; then nothing at all.
        QCOMPARE(lines(run, QStringLiteral("status")).size(), 1);
        QCOMPARE(lines(run, QStringLiteral("sound")).size(), 2);
        QCOMPARE(lines(run, QStringLiteral("sound"), QStringLiteral("wait.ogg")).size(), 1);
        QVERIFY(lines(run, QStringLiteral("box")).isEmpty());
        QVERIFY(lines(run, QStringLiteral("error")).isEmpty());
        QVERIFY(desktop.service.calls.isEmpty());
        // Two order searches answered, those of the checks that went through;
        // a failed probe kept its check from asking at all.
        qsizetype answered = 0, unanswered = 0;
        for (const sim::Request& r : site.requests())
            if (r.path == "/tnt/order")
                ++(r.status ? answered : unanswered);
        QCOMPARE(answered, 2);
        QCOMPARE(unanswered > 0, !probeFails);
        QCOMPARE(run.app.state(), QProcess::Running);
        QCOMPARE(run.closeWithTheButton(), 0);
    }

    void intervalZeroChecksOnce_data() {
        QTest::addColumn<QByteArray>("stored"); // null: no INTERVALLE
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("0") << QByteArray("0");
        QTest::newRow("too short") << QByteArray("4");
        QTest::newRow("not a number") << QByteArray("une heure");
    }

    void intervalZeroChecksOnce() {
        QFETCH(QByteArray, stored);
        Desktop desktop(300);
        QVERIFY2(desktop.ready(), "the private session bus or its notification service did not start");
        Run run;
        prepare(run, stored.isNull() ? nullptr : stored.constData());
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("CHANGE\t") + kChanged, 20000));
        // Many of the shortened intervals go by: nothing runs again.
        QTest::qWait(6000);
        QCOMPARE(lines(run, QStringLiteral("http"), QStringLiteral("/sonde")).size(), 2);
        QCOMPARE(lines(run, QStringLiteral("http"), QStringLiteral("/tnt/order\t")).size(), 1);
        QCOMPARE(lines(run, QStringLiteral("status")).size(), 1);
        QVERIFY(lines(run, QStringLiteral("watch")).isEmpty());
        QVERIFY(lines(run, QStringLiteral("notify")).isEmpty());
        QVERIFY(desktop.service.calls.isEmpty());
        QCOMPARE(run.closeWithTheButton(), 0);
        QCOMPARE(run.bytes("Pakvista.ini").contains("INTERVALLE="), !stored.isNull());
    }

    void withoutANotificationService_data() {
        QTest::addColumn<bool>("busRuns");
        QTest::newRow("no session bus") << false;
        QTest::newRow("a session bus without a notification service") << true;
    }

    void withoutANotificationService() {
        QFETCH(bool, busRuns);
        PrivateBus bus;
        QVERIFY2(!bus.address.isEmpty(), "dbus-daemon did not start");
        ProgramEnvironment env(busRuns ? bus.address : bus.nowhere(), 1500);
        Run run;
        prepare(run, "60");
        run.start();
        QVERIFY(waitForLines(run, QStringLiteral("watch"), QStringLiteral("shown"), 1, 90000));
        QVERIFY(run.waitFor(QStringLiteral("sound"), QStringLiteral("okcolis.ogg")));
        // Told to the desktop after the board, whether anyone listens or not.
        QVERIFY(run.waitFor(QStringLiteral("notify"), kRelay));
        QCOMPARE(lines(run, QStringLiteral("notify")).size(), 1);
        // The next check still comes, and the program closes as usual.
        QVERIFY(waitForLines(run, QStringLiteral("watch"), QStringLiteral("shown"), 2, 60000));
        QVERIFY(lines(run, QStringLiteral("box")).isEmpty());
        QVERIFY(lines(run, QStringLiteral("error")).isEmpty());
        QCOMPARE(run.closeWithTheButton(), 0);
    }

    void theMenuEntries() {
        Desktop desktop(1500);
        QVERIFY2(desktop.ready(), "the private session bus or its notification service did not start");
        Run run;
        prepare(run, nullptr);
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("CHANGE\t") + kChanged, 20000));
        // The menu: the start entry, then these two.
        const QString now = QStringLiteral("Vérifier maintenant");
        const QString hourly = QStringLiteral("Vérifier toutes les heures");
        // "Vérifier maintenant": a check at once; the parcel moved on but the
        // verdict is the same.
        QVERIFY(run.chooseFromMenu({now}));
        QVERIFY(waitForLines(run, QStringLiteral("watch"), QString(), 1, 20000));
        QCOMPARE(lines(run, QStringLiteral("watch")).back().fields, (QStringList{QStringLiteral("same"), kChanged}));
        // "Vérifier toutes les heures": stored, and the checks come by
        // themselves, the next one with the parcel at the relay point.
        QVERIFY(run.chooseFromMenu({hourly}));
        QVERIFY(QTest::qWaitFor([&] { return run.bytes("Pakvista.ini").contains("INTERVALLE=60\r\n"); }, 5000));
        QVERIFY(waitForLines(run, QStringLiteral("watch"), QString(), 2, 60000));
        QCOMPARE(lines(run, QStringLiteral("watch")).back().fields, (QStringList{QStringLiteral("shown"), kRelay}));
        QVERIFY(QTest::qWaitFor([&] { return desktop.service.summaries() == QStringList{kRelay}; }, 10000));
        // Off again: no check after the one that may have begun.
        QVERIFY(run.chooseFromMenu({hourly}));
        QVERIFY(QTest::qWaitFor([&] { return run.bytes("Pakvista.ini").contains("INTERVALLE=0\r\n"); }, 5000));
        QTest::qWait(4000);
        const qsizetype searches = lines(run, QStringLiteral("http"), QStringLiteral("/tnt/order\t")).size();
        QTest::qWait(5000);
        QCOMPARE(lines(run, QStringLiteral("http"), QStringLiteral("/tnt/order\t")).size(), searches);
        QVERIFY(lines(run, QStringLiteral("box")).isEmpty());
        QCOMPARE(run.closeWithTheButton(), 0);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TestWatchEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_watch.moc"
