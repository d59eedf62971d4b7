// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end runs of the real program, in a temporary program folder, under
// an X server, against the simulator program. The program's trace and the
// files it leaves are what is checked; the pointer and keyboard are driven
// with xdotool. Timings carry a tolerance fit for a loaded machine.
#include "run.h"

#include <QCoreApplication>
#include <QImage>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// A server that accepts connections and never answers.
class StalledServer : public QTcpServer {
public:
    StalledServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection())
                held_.push_back(s);
        });
        if (!listen(QHostAddress::LocalHost))
            qFatal("cannot listen");
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(serverPort()); }

private:
    std::vector<QTcpSocket*> held_;
};

std::string closedPortAddress() {
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost))
        qFatal("cannot listen");
    const quint16 port = s.serverPort();
    s.close();
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void typicalRun() {
        Run run;
        run.storeCredentials();
        run.ini("CONFIGURATION", "KIALA", "KX0042195637");
        run.start();
        const auto search = run.waitFor(QStringLiteral("http"), QStringLiteral("/tnt/order\t"), 15000);
        QVERIFY(search);
        QVERIFY2(search->ms >= 2500 && search->ms < 7000, qPrintable(QString::number(search->ms)));
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("CHANGE\tBonne nouvelle :"), 10000));
        QVERIFY(run.bytes("kialabis.htm").startsWith("<html><body>"));
        QVERIFY(run.bytes("kialabis.htm").contains("Colis pris en charge"));
        QCOMPARE(run.bytes("kiala.htm"), QByteArray("<html><body></body></html>"));
        QCOMPARE(run.closeWithTheButton(), 0);
        // Two probes ran, a second apart, before the check.
        QList<qint64> probes;
        for (const TraceLine& l : run.trace())
            if (l.kind == QLatin1String("http") && l.fields.value(1).endsWith(QLatin1String("/sonde")))
                probes << l.ms;
        QCOMPARE(probes.size(), 2);
        QVERIFY(probes[0] < search->ms && probes[1] < search->ms);
        QVERIFY(!run.app.readAllStandardError().contains("QThread"));
        QVERIFY(!run.bytes("Pakvista.ini").isEmpty());
        QVERIFY(run.bytes("Pakvista.ini").contains("POSTOP="));
    }

    void credentialPrompt() {
        Run run;
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("-\tAucune information..."), 10000));
        // No window manager here: give the window the keyboard as a desktop
        // would, then type into the login field, which has the focus.
        Run::xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), run.windowId()});
        QTest::qWait(300);
        Run::xdotool({QStringLiteral("type"), QStringLiteral("abcdefg12")});
        Run::xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
        Run::xdotool({QStringLiteral("type"), QStringLiteral("s3cret")});
        run.click(48 + 37, 168 + 12); // "OK"
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("-\tRecherche en cours..."), 5000));
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("NOCHANGE\tColis en pr"), 15000));
        // The logout comes after the parcel number was stored.
        QVERIFY(run.waitFor(QStringLiteral("http"), QStringLiteral("/login/logout.pl\t200"), 10000));
        QVERIFY(run.bytes("Pakvista.ini").contains("LOGIN=abcdefg12"));
        QVERIFY(run.bytes("Pakvista.ini").contains("KIALA=KX0042195637"));
        QVERIFY(!run.bytes("Pakvista.ini").contains("s3cret"));
        QCOMPARE(run.closeWithTheButton(), 0);
    }

    void unreachableProbe() {
        Run run;
        run.storeCredentials();
        run.ini("ADRESSES", "SONDE", closedPortAddress());
        run.start();
        const auto shown = run.waitFor(QStringLiteral("status"), QStringLiteral("NOWEB\tConnexion impossible !"), 10000);
        QVERIFY(shown);
        QVERIFY2(shown->ms >= 800 && shown->ms < 3500, qPrintable(QString::number(shown->ms)));
        QTest::qWait(3500);
        for (const TraceLine& l : run.trace())
            QVERIFY(!(l.kind == QLatin1String("http") && l.fields.value(1).contains(QLatin1String("/login"))));
        QCOMPARE(run.closeWithTheButton(), 0);
    }

    void delayedStart() {
        Run run;
        run.storeCredentials();
        run.ini("CONFIGURATION", "KIALA", "KX0042195637");
        run.start({QStringLiteral("-start")});
        const auto first = run.waitFor(QStringLiteral("status"), QStringLiteral("Initialisation..."), 15000);
        QVERIFY(first);
        QVERIFY2(first->ms >= 6500 && first->ms < 10000, qPrintable(QString::number(first->ms)));
        for (const TraceLine& l : run.trace())
            QVERIFY(l.ms >= first->ms || l.kind != QLatin1String("status"));
        const auto second = run.waitFor(QStringLiteral("status"), QStringLiteral("Recherche en cours..."), 10000);
        QVERIFY(second);
        QVERIFY2(second->ms - first->ms >= 4500 && second->ms - first->ms < 7500,
                 qPrintable(QString::number(second->ms - first->ms)));
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Bonne nouvelle :"), 10000));
        QCOMPARE(run.closeWithTheButton(), 0);
    }

    void dragByThePictureThenClose() {
        Run run;
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Aucune information..."), 10000));
        const QPoint before = run.windowPosition();
        const QString id = run.windowId();
        Run::xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("250"),
                      QStringLiteral("100")});
        QTest::qWait(100);
        Run::xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        for (int i = 0; i < 5; ++i) {
            Run::xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("-20"),
                          QStringLiteral("12")});
            QTest::qWait(50);
        }
        Run::xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        QTest::qWait(200);
        const QPoint after = run.windowPosition();
        QCOMPARE(after - before, QPoint(-100, 60));
        // Pressing on the background does not move it.
        Run::xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("20"),
                      QStringLiteral("195")});
        Run::xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        Run::xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("30"),
                      QStringLiteral("30")});
        Run::xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        QTest::qWait(200);
        QCOMPARE(run.windowPosition(), after);
        QCOMPARE(run.closeWithTheButton(), 0);
        const QByteArray ini = run.bytes("Pakvista.ini");
        QVERIFY2(ini.contains("POSTOP=" + QByteArray::number(after.y()) + "\r\n"), ini.constData());
        QVERIFY2(ini.contains("POSLEFT=" + QByteArray::number(after.x()) + "\r\n"), ini.constData());
    }

    void closeWhileWaiting_data() {
        QTest::addColumn<bool>("stallTheCheck");
        QTest::addColumn<int>("closeAtMs");
        QTest::newRow("while a probe waits") << false << 1600;
        QTest::newRow("while the check waits") << true << 3800;
    }

    void closeWhileWaiting() {
        QFETCH(bool, stallTheCheck);
        QFETCH(int, closeAtMs);
        StalledServer stalled;
        Run run;
        run.storeCredentials();
        run.ini("CONFIGURATION", "KIALA", "KX0042195637");
        run.ini("ADRESSES", "SONDE", stalled.address() + "/");
        if (stallTheCheck)
            run.ini("ADRESSES", "SUIVI", stalled.address());
        run.start();
        QTest::qWait(closeAtMs);
        QCOMPARE(run.closeWithTheButton(), 0);
        const QByteArray err = run.app.readAllStandardError();
        QVERIFY2(!err.contains("QThread") && !err.contains("Destroyed"), err.constData());
        QVERIFY(run.bytes("Pakvista.ini").contains("POSTOP="));
        // The cancelled request ends the check silently: no status (such as
        // "Connexion impossible !"), no sound, no box.
        for (const TraceLine& l : run.trace())
            QVERIFY2(!QStringList({QStringLiteral("box"), QStringLiteral("error"), QStringLiteral("status"),
                                   QStringLiteral("sound")})
                          .contains(l.kind),
                     qPrintable(l.kind + QLatin1Char(' ') + l.fields.join(QLatin1Char(' '))));
    }

    void closeAtAnAwkwardMoment_data() {
        QTest::addColumn<QString>("moment");
        QTest::newRow("the skin notice is open") << QStringLiteral("notice");
        QTest::newRow("the delayed start waits for its second stage") << QStringLiteral("delayed");
        QTest::newRow("a status sound plays") << QStringLiteral("sound");
    }

    void closeAtAnAwkwardMoment() {
        QFETCH(QString, moment);
        Run run;
        run.installSampleSkins();
        if (moment == QLatin1String("notice")) {
            QDir(run.dir.filePath(QStringLiteral("peaux"))).removeRecursively(); // no skins: the notice
            run.start();
            QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Aucune information..."), 10000));
            // Out of the way of the notice, which opens in the middle of the screen.
            Run::xdotool({QStringLiteral("windowmove"), run.windowId(), QStringLiteral("0"), QStringLiteral("0")});
            QTest::qWait(300);
            run.openMenu();
            for (const char* key : {"Up", "Return"})
                Run::xdotool({QStringLiteral("key"), QLatin1String(key)});
            QVERIFY(run.waitFor(QStringLiteral("box"), QStringLiteral("Fonctionnalité indisponible"), 5000));
        } else if (moment == QLatin1String("delayed")) {
            run.storeCredentials();
            run.ini("CONFIGURATION", "KIALA", "KX0042195637");
            run.start({QStringLiteral("-start")});
            QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Initialisation..."), 15000));
        } else {
            run.storeCredentials();
            run.ini("CONFIGURATION", "KIALA", "KX0042195637");
            run.ini("CONFIGURATION", "PEAU", "Hibou");
            run.start();
            // The skin comes back once the start-up is over: the check's status
            // plays its sound.
            QVERIFY(run.waitFor(QStringLiteral("sound"), QStringLiteral("change.ogg"), 10000));
        }
        const qsizetype shown = run.trace().size();
        QCOMPARE(run.closeWithTheButton(), 0);
        const QByteArray err = run.app.readAllStandardError();
        QVERIFY2(!err.contains("QThread") && !err.contains("QObject") && !err.contains("Destroyed"), err.constData());
        // Nothing after the close but the requests it cancelled.
        for (const TraceLine& l : run.trace().mid(shown))
            QVERIFY2(l.kind == QLatin1String("http"), qPrintable(l.kind + QLatin1Char(' ') + l.fields.join(QLatin1Char(' '))));
    }

    void boxDismissedWhenStartedAtLogon() {
        // Started at logon the window is a tool window; closing a message box
        // must not end the program.
        Run run;
        run.storeCredentials();
        run.ini("CONFIGURATION", "KIALA", "KX0042195637");
        run.ini("CONFIGURATION", "POSTOP", "abc");
        run.start({QStringLiteral("-start")});
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Initialisation..."), 15000));
        const QString window = run.windowId();
        // The first activation reads the position: the bad one is an error.
        Run::xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        QVERIFY(run.waitFor(QStringLiteral("error"), QStringLiteral("abc"), 5000));
        QString box;
        QVERIFY(QTest::qWaitFor([&] {
            const QStringList ids = Run::visibleWindows(QStringLiteral("^Pakvista$"));
            for (const QString& id : ids)
                if (id != window)
                    box = id;
            return !box.isEmpty();
        }, 5000));
        Run::xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), box});
        Run::xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QVERIFY(QTest::qWaitFor([&] { return !Run::visibleWindows(QStringLiteral("^Pakvista$")).contains(box); }, 5000));
        QVERIFY2(!run.app.waitForFinished(1500), "the program ended with the box");
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Recherche en cours..."), 10000));
        QCOMPARE(run.closeWithTheButton(), 0);
    }

    void chooseASkinFromTheMenu() {
        Run run;
        run.installSampleSkins();
        const QString shots = run.dir.filePath(QStringLiteral("shots"));
        qputenv("PAKVISTA_SCREENSHOTS", QFile::encodeName(shots));
        const auto unset = qScopeGuard([] { qunsetenv("PAKVISTA_SCREENSHOTS"); });
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Aucune information..."), 10000));
        QCOMPARE(run.windowSize(), QSize(355, 210));
        // Right-click menu, its last entry opens the skin menu: "Grenouille",
        // "Hibou", "Simple".
        run.openMenu();
        for (const char* key : {"Up", "Right", "Down", "Down", "Return"}) {
            Run::xdotool({QStringLiteral("key"), QLatin1String(key)});
            QTest::qWait(200);
        }
        // "Simple" has a 300 x 200 background: the window becomes 300 wide.
        QVERIFY(QTest::qWaitFor([&] { return run.windowSize() == QSize(300, 210); }, 5000));
        QVERIFY(run.bytes("Pakvista.ini").contains("PEAU=Simple\r\n"));
        QCOMPARE(run.closeWithTheButton(), 0);

        // The next start shows it again: its size, and its own pictures in
        // what the window shows.
        run.start();
        QVERIFY(QTest::qWaitFor([&] { return run.windowSize() == QSize(300, 210); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return QDir(shots).entryList(QDir::Files).size() == 2; }, 5000));
        const QStringList files = QDir(shots).entryList(QDir::Files, QDir::Name);
        const QImage frog(shots + QLatin1Char('/') + files[0]), simple(shots + QLatin1Char('/') + files[1]);
        QCOMPARE(simple.size(), QSize(300, 210));
        QVERIFY(frog.copy(152, 8, 148, 196) != simple.copy(152, 8, 148, 196));
        QVERIFY(run.trace().size() > 0);
        for (const TraceLine& l : run.trace())
            QVERIFY2(l.kind != QLatin1String("error"), qPrintable(l.fields.join(QLatin1Char(' '))));
        QCOMPARE(run.closeWithTheButton(), 0);
    }

    void rightClickOnAButtonOpensNoMenu() {
        Run run;
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Aucune information..."), 10000));
        const qsizetype before = Run::visibleWindows().size();
        run.click(48 + 37, 168 + 12, Run::Right); // "OK"
        QTest::qWait(500);
        QCOMPARE(Run::visibleWindows().size(), before);
        run.openMenu(); // from the background it opens
        QCOMPARE(Run::visibleWindows().size(), before + 1);
        Run::xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        QCOMPARE(run.closeWithTheButton(), 0);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TestEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e.moc"
