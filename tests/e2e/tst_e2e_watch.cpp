// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end runs of the program that keeps checking while its window stays
// open: the parcel moves on the simulator between checks, the sites fail as
// real ones do, and the desktop's notification service is a recording one on
// a private session bus, which the tests stop, restart and hang.
// The program runs here as built for the tests with a fast clock
// (fastclock.cpp): an hour between checks lasts 60 x PAKVISTA_FAST_MINUTE_MS
// ms. One test runs the program as users get it.
#include "run.h"
#include "sim/simulator.h"
#include "tests/notifyservice.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <optional>

namespace {

const QString kChanged = QStringLiteral("Bonne nouvelle :");
const QString kRelay = QStringLiteral("Colis signalé !");
const QString kCollected = QStringLiteral("Tiens, encore là ?");
const QString kUnchanged = QStringLiteral("Aucun changement :");

// Sets environment variables for the program's runs, and unsets them after.
class ProgramEnvironment {
public:
    // Checks every hourMs ms for INTERVALLE=60.
    ProgramEnvironment(const QString& bus, int hourMs) {
        set("DBUS_SESSION_BUS_ADDRESS", bus.toUtf8());
        set("PAKVISTA_FAST_MINUTE_MS", QByteArray::number(std::max(1, hourMs / 60)));
    }
    ~ProgramEnvironment() {
        for (qsizetype i = 0; i < set_.size(); ++i) {
            if (!old_[i])
                qunsetenv(set_[i].constData());
            else
                qputenv(set_[i].constData(), *old_[i]);
        }
    }

private:
public:
    void set(const char* name, const QByteArray& value) {
        if (!set_.contains(name))
            old_ << (qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
        qputenv(name, value);
        if (!set_.contains(name))
            set_ << name;
    }

private:
    QList<QByteArray> set_;
    QList<std::optional<QByteArray>> old_;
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

// The program started on `site`, checking every hour, the probe page at
// `probe`, with the history the site shows being the one the user saw: true
// once it says nothing changed.
bool startOnAnUnchangedParcel(Run& run, sim::Simulator& site, ProbePage& probe) {
    prepare(run, "60");
    for (const char* key : {"ABONNEMENT", "ADSL", "SUIVI"})
        run.ini("ADRESSES", key, site.baseUrl().toStdString());
    run.ini("ADRESSES", "SONDE", probe.address());
    QFile reference(run.path("kiala.htm"));
    if (!reference.open(QIODevice::WriteOnly))
        return false;
    reference.write("<html><body>" + site.history() + "</body></html>");
    reference.close();
    run.start();
    return run.waitFor(QStringLiteral("status"), QStringLiteral("NOCHANGE\t") + kUnchanged, 20000).has_value();
}

} // namespace

class TestWatchEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // CTest runs this program twice side by side, each run with its part of
    // the functions (PAKVISTA_TEST_PART 1 or 2; the functions not named
    // below are part 1's); without the variable every function runs.
    void init() {
        const QByteArray part = qgetenv("PAKVISTA_TEST_PART");
        if (part.isEmpty())
            return;
        static const char* const second[] = {"aRefusedPassword", "failuresThatLast", "theButtonsKeepWatching",
                                             "oneProgramPerSession", "theProgramHasNoTestClock"};
        const bool inSecond = std::any_of(std::begin(second), std::end(second), [](const char* name) {
            return qstrcmp(name, QTest::currentTestFunction()) == 0;
        });
        if (inSecond != (part == "2"))
            QSKIP("run in the other part");
    }

    void aChangeShowsOnTheBoardAndOnTheDesktop() {
        Desktop desktop(1500);
        QVERIFY2(desktop.ready(), "the private session bus or its notification service did not start");
        // The simulator program moves the parcel one step at each check: in
        // transit (1 then 2 lines), at the relay point, collected.
        Run run;
        prepare(run, "60");
        run.start();
        // Check 2 finds one more history line, the verdict the board already
        // shows ("Bonne nouvelle :"): a new movement all the same; check 3
        // finds the parcel at the relay point.
        QVERIFY(waitForLines(run, QStringLiteral("watch"), QStringLiteral("shown"), 2, 90000));
        QCOMPARE(lines(run, QStringLiteral("watch"))[0].fields, (QStringList{QStringLiteral("shown"), kChanged}));
        QCOMPARE(lines(run, QStringLiteral("watch"))[1].fields, (QStringList{QStringLiteral("shown"), kRelay}));
        QVERIFY(QTest::qWaitFor([&] { return desktop.service.calls.size() == 2; }, 10000));
        QVERIFY(run.bytes("Pakvista.ini").contains("CHANGEMENT=oui"));

        const QList<QStringList> checks = byCheck(run);
        QVERIFY(checks.size() >= 3);
        QCOMPARE(checks[0], (QStringList{QStringLiteral("status CHANGE ") + kChanged, QStringLiteral("sound change.ogg")}));
        QCOMPARE(checks[1], checks[0]);
        QCOMPARE(checks[2], (QStringList{QStringLiteral("status CHANGE ") + kChanged, QStringLiteral("sound change.ogg"),
                                         QStringLiteral("status OKCOLIS ") + kRelay, QStringLiteral("sound okcolis.ogg")}));
        // Each check started from a clean sequence: two probes before each
        // order search, no "searching" status, no WAIT sound but the one of
        // the start, in the stored skin.
        QVERIFY(lines(run, QStringLiteral("http"), QStringLiteral("/sonde")).size() >= 6);
        QVERIFY(lines(run, QStringLiteral("status"), QStringLiteral("Recherche")).isEmpty());
        QCOMPARE(lines(run, QStringLiteral("sound"), QStringLiteral("wait.ogg")).size(), 1);
        // A busy machine is not a sleeping one: no check was put off for a
        // wake-up (on this clock, a millisecond late is seconds late).
        QVERIFY(lines(run, QStringLiteral("schedule"), QStringLiteral("after a sleep")).isEmpty());

        // Written for the desktop: the title without its colon, one sentence
        // of what happened, nothing about buttons.
        const NotificationService::Call moved = desktop.service.calls[0];
        QCOMPARE(moved.summary, QStringLiteral("Bonne nouvelle"));
        QCOMPARE(moved.body, QStringLiteral("Nouvelle étape du colis : 13/12/2026 00:55 Colis en cours d'acheminement."));
        const NotificationService::Call relay = desktop.service.calls[1];
        QCOMPARE(relay.summary, kRelay);
        QCOMPARE(relay.body,
                 QStringLiteral("Votre colis est arrivé au point relais : 13/12/2026 17:36 Colis livré au Point Relais Kiala."));
        QCOMPARE(relay.appName, QStringLiteral("PakVista"));
        QCOMPARE(relay.appIcon, QStringLiteral("org.example.pakvista"));
        QCOMPARE(relay.image, QSize(48, 48));
        QCOMPARE(relay.actions.value(0), QStringLiteral("default"));
        QCOMPARE(relay.replacesId, moved.id);

        // Another window over it (a second program, at the centre of the
        // screen too, in a session of its own); a click on the notification
        // brings ours to the front.
        const QString window = run.windowId();
        const QPoint inside = run.windowPosition() + QPoint(100, 50);
        QCOMPARE(windowAt(inside), window);
        Run other;
        other.start();
        QVERIFY(other.waitFor(QStringLiteral("status"), QStringLiteral("Aucune information..."), 20000));
        QVERIFY(QTest::qWaitFor([&] { return !windowAt(inside).isEmpty() && windowAt(inside) != window; }, 10000));
        desktop.service.invoke(relay.id, QStringLiteral("default"));
        QVERIFY(QTest::qWaitFor([&] { return windowAt(inside) == window; }, 10000));

        // The notification service restarts: it numbers afresh, and the
        // program forgets the numbers of the one before. Check 4: collected,
        // told as such, in a notification that replaces none.
        desktop.service.unregister();
        NotificationService restarted;
        QVERIFY(restarted.registerOn(desktop.bus.address));
        QVERIFY(waitForLines(run, QStringLiteral("watch"), QStringLiteral("shown"), 3, 60000));
        QVERIFY(QTest::qWaitFor([&] { return restarted.calls.size() == 1; }, 10000));
        QCOMPARE(restarted.calls[0].summary, kCollected);
        QCOMPARE(restarted.calls[0].body, QStringLiteral("Le site de Kiala indique que votre colis a été retiré."));
        QCOMPARE(restarted.calls[0].replacesId, 0u);
        for (const NotificationService::Call& call : desktop.service.calls + restarted.calls) {
            QVERIFY2(!call.summary.endsWith(QLatin1Char(':')), qPrintable(call.summary));
            QVERIFY2(!call.body.contains(QStringLiteral("bouton")) && !call.body.contains(QStringLiteral(" don")),
                     qPrintable(call.body));
        }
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
        QVERIFY(startOnAnUnchangedParcel(run, site, probe));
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
        QVERIFY(waitForLines(run, QStringLiteral("watch"), QStringLiteral("shown"), 2, 90000));
        QVERIFY(run.waitFor(QStringLiteral("sound"), QStringLiteral("okcolis.ogg")));
        // Told to the desktop after the board, whether anyone listens or not.
        QVERIFY(run.waitFor(QStringLiteral("notify"), kRelay));
        QCOMPARE(lines(run, QStringLiteral("notify")).size(), 2);
        // The next check still comes, and the program closes as usual.
        QVERIFY(waitForLines(run, QStringLiteral("watch"), QStringLiteral("shown"), 3, 60000));
        QVERIFY(lines(run, QStringLiteral("box")).isEmpty());
        QVERIFY(lines(run, QStringLiteral("error")).isEmpty());
        QCOMPARE(run.closeWithTheButton(), 0);
    }

    // A hung session bus (its daemon stopped) holds nothing of the program:
    // the checks go on, the menu opens, the close button closes.
    void aHungBusHoldsNothing() {
        Desktop desktop(1500);
        QVERIFY2(desktop.ready(), "the private session bus or its notification service did not start");
        Run run;
        prepare(run, "60");
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("CHANGE\t") + kChanged, 20000));
        // Stopped before the program's first notification: it would connect
        // to the bus then.
        desktop.bus.stop();
        QVERIFY(waitForLines(run, QStringLiteral("notify"), QString(), 2, 90000));
        QVERIFY(waitForLines(run, QStringLiteral("watch"), QString(), 3, 60000));
        QVERIFY(run.openMenu());
        Run::xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        QVERIFY(Run::waitForMenus(0));
        QCOMPARE(run.closeWithTheButton(), 0);
        QVERIFY(desktop.service.calls.isEmpty());
        desktop.bus.resume();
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
        // "Vérifier maintenant": a check at once; the parcel moved on, which
        // the board tells, but the user being at the window, not the desktop.
        QVERIFY(run.chooseFromMenu({now}));
        QVERIFY(waitForLines(run, QStringLiteral("watch"), QString(), 1, 20000));
        QCOMPARE(lines(run, QStringLiteral("watch")).back().fields, (QStringList{QStringLiteral("shown"), kChanged}));
        // "Vérifier toutes les heures": stored, and the checks come by
        // themselves, the next one with the parcel at the relay point.
        QVERIFY(run.chooseFromMenu({hourly}));
        QVERIFY(QTest::qWaitFor([&] { return run.bytes("Pakvista.ini").contains("INTERVALLE=60\r\n"); }, 5000));
        QVERIFY(waitForLines(run, QStringLiteral("watch"), QString(), 2, 60000));
        QCOMPARE(lines(run, QStringLiteral("watch")).back().fields, (QStringList{QStringLiteral("shown"), kRelay}));
        QVERIFY(QTest::qWaitFor([&] { return desktop.service.summaries() == QStringList{kRelay}; }, 10000));
        // Off again: the next check is not scheduled.
        QVERIFY(run.chooseFromMenu({hourly}));
        QVERIFY(QTest::qWaitFor([&] { return run.bytes("Pakvista.ini").contains("INTERVALLE=0\r\n"); }, 5000));
        QVERIFY(run.waitFor(QStringLiteral("schedule"), QStringLiteral("off")));
        const qsizetype searches = lines(run, QStringLiteral("http"), QStringLiteral("/tnt/order\t")).size();
        // Written by hand while the program runs: 5 minutes, honoured at once
        // (five have long gone by), and then every five minutes.
        run.ini("CONFIGURATION", "INTERVALLE", "5");
        QVERIFY(waitForLines(run, QStringLiteral("http"), QStringLiteral("/tnt/order\t"), searches + 2, 60000));
        QVERIFY(run.waitFor(QStringLiteral("schedule"), QString::number(5 * 60 * 1000)));
        // And 0 by hand: off once more.
        run.ini("CONFIGURATION", "INTERVALLE", "0");
        QVERIFY(waitForLines(run, QStringLiteral("schedule"), QStringLiteral("off"), 2, 60000));
        QVERIFY(lines(run, QStringLiteral("box")).isEmpty());
        QCOMPARE(run.closeWithTheButton(), 0);
    }

    // Failures that last: three checks in a row that fail, whatever the
    // failure (the site answers HTTP 500, a page without its markers, no
    // network), show it with the time of the last good check, and one
    // notification says so; the first good check puts the verdict back.
    void failuresThatLast() {
        Desktop desktop(1500);
        QVERIFY2(desktop.ready(), "the private session bus or its notification service did not start");
        sim::Simulator site;
        site.setParcelNumber("KX0042195637");
        ProbePage probe;
        Run run;
        QVERIFY(startOnAnUnchangedParcel(run, site, probe));
        const auto failing = [&](int kind) {
            site.setFault(sim::Route::OrderSearch, kind == 0 || kind == 3 ? sim::Fault::ServerError : sim::Fault::None);
            site.setFault(sim::Route::Details, kind == 1 ? sim::Fault::Blank : sim::Fault::None);
            if (kind == 2)
                probe.down();
            else
                probe.up();
        };
        for (int kind = 0; kind < 4; ++kind) {
            failing(kind);
            QVERIFY(waitForLines(run, QStringLiteral("watch"), QStringLiteral("failed"), kind + 1, 60000));
        }
        const QString interrupted = QStringLiteral("Suivi interrompu :");
        QCOMPARE(lines(run, QStringLiteral("status"), interrupted).size(), 1);
        QCOMPARE(lines(run, QStringLiteral("sound"), QStringLiteral("noweb.ogg")).size(), 1);
        QVERIFY(QTest::qWaitFor([&] { return desktop.service.calls.size() == 1; }, 10000));
        QCOMPARE(desktop.service.calls[0].summary, QStringLiteral("Suivi interrompu"));
        QVERIFY2(desktop.service.calls[0].body.startsWith(
                     QStringLiteral("Les trois dernières vérifications ont échoué. Dernière vérification réussie : ")),
                 qPrintable(desktop.service.calls[0].body));
        // It shows after the third failure in a row, not before.
        const QList<TraceLine> trace = run.trace();
        int failed = 0;
        for (const TraceLine& l : trace) {
            if (l.kind == QLatin1String("watch") && l.fields.value(0) == QLatin1String("failed"))
                ++failed;
            if (l.kind == QLatin1String("status") && l.fields.value(1) == interrupted)
                QCOMPARE(failed, 3);
        }
        // The site comes back: the verdict is back, quietly.
        failing(-1);
        QVERIFY(waitForLines(run, QStringLiteral("watch"), QStringLiteral("same"), 1, 60000));
        QCOMPARE(lines(run, QStringLiteral("status")).last().fields, (QStringList{QStringLiteral("NOCHANGE"), kUnchanged}));
        QCOMPARE(lines(run, QStringLiteral("sound"), QStringLiteral("nochange.ogg")).size(), 1);
        QCOMPARE(desktop.service.calls.size(), 1);
        QVERIFY(lines(run, QStringLiteral("box")).isEmpty());
        QCOMPARE(run.closeWithTheButton(), 0);
    }

    // The console refuses the password: the prompt, and no login by itself
    // after; the user's check that goes through takes the prompt away; the
    // user's "OK" takes over a check that waits on the console and runs one
    // check with the new password.
    void aRefusedPassword() {
        Desktop desktop(1500);
        QVERIFY2(desktop.ready(), "the private session bus or its notification service did not start");
        sim::Simulator site;
        site.setParcelNumber(""); // no parcel yet: every check is a console check
        site.setCredentials("abcdefg12", "other");
        Run run;
        prepare(run, "60");
        run.ini("CONFIGURATION", "KIALA", "");
        for (const char* key : {"ABONNEMENT", "ADSL", "SUIVI"})
            run.ini("ADRESSES", key, site.baseUrl().toStdString());
        run.ini("ADRESSES", "SONDE", site.baseUrl().toStdString() + "/sonde");
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("BADPASS\tErreur d'identification !"), 20000));
        QVERIFY(run.waitFor(QStringLiteral("prompt"), QStringLiteral("shown")));
        // Hours go by: no check logs in with the refused password.
        QVERIFY(waitForLines(run, QStringLiteral("watch"), QStringLiteral("skipped"), 3, 60000));
        const auto logins = [&] {
            std::vector<sim::Request> out;
            for (const sim::Request& r : site.requests())
                if (r.path == "/login/login.pl")
                    out.push_back(r);
            return out;
        };
        QCOMPARE(logins().size(), size_t(1));
        QCOMPARE(lines(run, QStringLiteral("http"), QStringLiteral("/sonde")).size(), 2);

        // The console's hiccup passes: "Vérifier maintenant" goes through with
        // the same password, and the prompt leaves.
        site.setCredentials("abcdefg12", "s3cret");
        QVERIFY(run.chooseFromMenu({QStringLiteral("Vérifier maintenant")}));
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("OKLIEN\tAucun changement :")));
        QVERIFY(run.waitFor(QStringLiteral("prompt"), QStringLiteral("hidden")));
        QCOMPARE(logins().size(), size_t(2));
        QVERIFY(desktop.service.calls.isEmpty()); // asked for at the window

        // Later the password changes at the provider: a check is refused,
        // told on the board and the desktop.
        site.setCredentials("abcdefg12", "n3w");
        QVERIFY(waitForLines(run, QStringLiteral("prompt"), QStringLiteral("shown"), 2, 60000));
        QVERIFY(QTest::qWaitFor([&] { return desktop.service.calls.size() == 1; }, 10000));
        QCOMPARE(desktop.service.calls[0].summary, QStringLiteral("Erreur d'identification !"));
        // The user asks for a check, which waits on a slow console; meanwhile
        // the user types the new password and presses "OK".
        site.setFault(sim::Route::Login, sim::Fault::Stall);
        const size_t before = logins().size();
        QVERIFY(run.chooseFromMenu({QStringLiteral("Vérifier maintenant")}));
        QVERIFY(QTest::qWaitFor([&] { return logins().size() == before + 1; }, kPatienceMs));
        site.setFault(sim::Route::Login, sim::Fault::None);
        Run::xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), run.windowId()});
        run.click(72 + 44, 120 + 10); // the password field
        QVERIFY(run.waitForFocus(QStringLiteral("Form1"), QStringLiteral("Edit3")));
        Run::xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
        Run::xdotool({QStringLiteral("type"), QStringLiteral("n3w")});
        run.click(48 + 37, 168 + 12); // "OK"
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("-\tRecherche en cours...")));
        QVERIFY(waitForLines(run, QStringLiteral("status"), QStringLiteral("OKLIEN\tAucun changement :"), 2, kPatienceMs));
        const std::vector<sim::Request> all = logins();
        QCOMPARE(all.size(), before + 2);
        QCOMPARE(all[before].status, 0); // the old password's answer never came
        QCOMPARE(all[before + 1].status, 200);
        QVERIFY(lines(run, QStringLiteral("box")).isEmpty());
        QVERIFY(lines(run, QStringLiteral("error")).isEmpty());
        // "OK" ran one check: two probes, one login; the next probes are
        // those of the next hourly check.
        QVERIFY(waitForLines(run, QStringLiteral("watch"), QStringLiteral("same"), 1, kPatienceMs));
        const QList<TraceLine> trace = run.trace();
        qsizetype ok = 0;
        while (ok < trace.size() && !(trace[ok].kind == QLatin1String("status")
                                      && trace[ok].fields.value(1) == QLatin1String("Recherche en cours...")))
            ++ok;
        int probes = 0, checks = 0;
        for (qsizetype i = ok; i < trace.size(); ++i) {
            if (trace[i].kind == QLatin1String("http") && trace[i].fields.value(1).endsWith(QLatin1String("/sonde")))
                ++probes;
            if (trace[i].kind == QLatin1String("watch"))
                break;
            if (trace[i].kind == QLatin1String("check") && trace[i].fields.value(0) == QLatin1String("end"))
                ++checks;
        }
        QCOMPARE(checks, 2);  // the one of "OK", the hourly one
        QCOMPARE(probes, 4);  // two each
        QCOMPARE(run.closeWithTheButton(), 0);
    }

    // While the checks go on, the view and donation buttons open their page
    // and leave the program running; without a browser a box says so.
    void theButtonsKeepWatching_data() {
        QTest::addColumn<bool>("donation"); // else the view button
        QTest::addColumn<bool>("browser");
        QTest::newRow("the view button") << false << true;
        QTest::newRow("the donation button") << true << true;
        QTest::newRow("the view button, no browser") << false << false;
    }

    void theButtonsKeepWatching() {
        QFETCH(bool, donation);
        QFETCH(bool, browser);
        Desktop desktop(1500);
        QVERIFY2(desktop.ready(), "the private session bus or its notification service did not start");
        // A browser of the test's own that notes what it was asked to open,
        // or none at all.
        QTemporaryDir bin;
        const QString opened = bin.filePath(QStringLiteral("opened"));
        if (browser) {
            QFile script(bin.filePath(QStringLiteral("xdg-open")));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.toUtf8() + "'\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        desktop.env->set("PATH", bin.path().toUtf8() + ":/usr/bin:/bin");
        sim::Simulator site;
        site.setParcelNumber("KX0042195637");
        site.setParcel(donation ? sim::Parcel::Collected : sim::Parcel::InTransit);
        Run run;
        prepare(run, "60");
        for (const char* key : {"ABONNEMENT", "ADSL", "SUIVI"})
            run.ini("ADRESSES", key, site.baseUrl().toStdString());
        run.ini("ADRESSES", "SONDE", site.baseUrl().toStdString() + "/sonde");
        run.ini("ADRESSES", "SITE", "https://pakvista.example.org/");
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("status"), donation ? kCollected : kChanged, 20000));
        QVERIFY(run.waitFor(QStringLiteral("check"), QStringLiteral("end")));
        if (donation)
            run.click(32 + 68, 165 + 12);
        else
            run.click(37 + 56, 165 + 12);
        const QString page = donation ? QStringLiteral("https://pakvista.example.org/donation.htm")
                                      : site.baseUrl() + QStringLiteral("/tnt/orderdetails?guid=");
        QVERIFY(run.waitFor(QStringLiteral("open"), page));
        if (browser) {
            QVERIFY(QTest::qWaitFor([&] {
                QFile f(opened);
                return f.open(QIODevice::ReadOnly) && f.readAll().startsWith(page.toUtf8());
            }, kPatienceMs));
            if (!donation) {
                QVERIFY(QTest::qWaitFor([&] { return run.bytes("Pakvista.ini").contains("CHANGEMENT=non"); }, kPatienceMs));
                QCOMPARE(run.bytes("kiala.htm"), run.bytes("kialabis.htm"));
            }
        } else {
            QVERIFY(run.waitFor(QStringLiteral("box"), QStringLiteral("Aucun navigateur n'a pu être ouvert")));
            QVERIFY(run.bytes("Pakvista.ini").contains("CHANGEMENT=oui"));
        }
        // Still watching: the next checks come.
        QVERIFY(waitForLines(run, QStringLiteral("watch"), QString(), 2, kPatienceMs));
        QCOMPARE(run.app.state(), QProcess::Running);
        if (browser)
            QCOMPARE(run.closeWithTheButton(), 0);
    }

    // One program per session: a second start raises the running window and
    // ends; a start at logon ends without a word.
    void oneProgramPerSession() {
        Desktop desktop(60 * 60 * 1000);
        QVERIFY2(desktop.ready(), "the private session bus or its notification service did not start");
        Run run;
        prepare(run, "60");
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("CHANGE\t") + kChanged, 20000));
        const QString window = run.windowId();
        const QPoint inside = run.windowPosition() + QPoint(100, 50);
        // Another program, in a session of its own, over it.
        Run other;
        other.start();
        QVERIFY(other.waitFor(QStringLiteral("status"), QStringLiteral("Aucune information..."), 20000));
        QVERIFY(QTest::qWaitFor([&] { return !windowAt(inside).isEmpty() && windowAt(inside) != window; }, 10000));
        const auto second = [&](const QStringList& arguments) {
            QProcess p;
            p.setProcessEnvironment(run.app.processEnvironment());
            p.setWorkingDirectory(run.dir.path());
            p.start(run.dir.filePath(QStringLiteral("PakVista")), arguments);
            return p.waitForFinished(kPatienceMs) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        };
        QCOMPARE(second({}), 0);
        QVERIFY(QTest::qWaitFor([&] { return windowAt(inside) == window; }, kPatienceMs));
        QCOMPARE(second({QStringLiteral("-start")}), 0);
        QCOMPARE(Run::visibleWindows(QStringLiteral("^Pakvista$")).size(), 2); // ours and the other's
        QCOMPARE(lines(run, QStringLiteral("status")).size(), 1);              // one program's statuses
        QCOMPARE(run.app.state(), QProcess::Running);
        QCOMPARE(run.closeWithTheButton(), 0);
    }

    // The program as users get it knows nothing of the tests' clocks.
    void theProgramHasNoTestClock() {
        QFile program(QStringLiteral(PAKVISTA_PROGRAM));
        QVERIFY(program.open(QIODevice::ReadOnly));
        const QByteArray bytes = program.readAll();
        QVERIFY(!bytes.contains("PAKVISTA_FAST_MINUTE_MS"));
        QVERIFY(!bytes.contains("PAKVISTA_TEST_INTERVAL_MS"));
        ProgramEnvironment env(QStringLiteral("unix:path=/nonexistent/bus"), 1500);
        env.set("PAKVISTA_TEST_INTERVAL_MS", "1000");
        Run run;
        QVERIFY(QFile::remove(run.dir.filePath(QStringLiteral("PakVista"))));
        QVERIFY(QFile::copy(QStringLiteral(PAKVISTA_PROGRAM), run.dir.filePath(QStringLiteral("PakVista"))));
        prepare(run, "60");
        run.start();
        // The next check is an hour away, whatever the environment says.
        QVERIFY(run.waitFor(QStringLiteral("schedule"), QString(), 20000));
        // (What is left of the hour when the program schedules it: a slow
        // start, under the sanitizers, can take a millisecond or more of it.)
        const QStringList scheduled = lines(run, QStringLiteral("schedule")).front().fields;
        QCOMPARE(scheduled.size(), 1);
        const qint64 delay = scheduled.front().toLongLong();
        QVERIFY2(delay > 3'590'000 && delay <= 3'600'000, qPrintable(scheduled.front()));
        QCOMPARE(run.closeWithTheButton(), 0);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TestWatchEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_watch.moc"
