// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end runs of the real program, in a temporary program folder, under
// an X server, against the simulator program. The program's trace and the
// files it leaves are what is checked; the pointer and keyboard are driven
// with xdotool. Each wait is for something the program reports, with a
// limit fit for a loaded machine; timings are checked only where a delay must
// have passed, which no load can shorten.
#include "run.h"

#include <QCoreApplication>
#include <QImage>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// The right-click menu's last entry: the skin menu, or the notice without skins.
const QString kSkinEntry = QStringLiteral("Changer la \"peau\" de PakVista");

// A server that accepts connections and never answers; it keeps what each
// one asked for.
class StalledServer : public QTcpServer {
public:
    StalledServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                held_.push_back({s, {}});
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    for (auto& [socket, asked] : held_)
                        if (socket == s)
                            asked += s->readAll();
                });
            }
        });
        if (!listen(QHostAddress::LocalHost))
            qFatal("cannot listen");
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(serverPort()); }
    // Waits for a request whose first line starts with line.
    bool waitForRequest(const QByteArray& line) const {
        return QTest::qWaitFor([&] {
            return std::any_of(held_.begin(), held_.end(), [&](const auto& h) { return h.second.startsWith(line); });
        }, kPatienceMs);
    }

private:
    std::vector<std::pair<QTcpSocket*, QByteArray>> held_;
};

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void typicalRun() {
        Run run;
        run.storeCredentials();
        run.ini("CONFIGURATION", "KIALA", "KX0042195637");
        run.start();
        const auto search = run.waitFor(QStringLiteral("http"), QStringLiteral("/tnt/order\t"));
        QVERIFY(search);
        QVERIFY2(search->ms >= 2500, qPrintable(QString::number(search->ms)));
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("CHANGE\tBonne nouvelle :")));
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
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("-\tAucune information...")));
        // No window manager here: give the window the keyboard as a desktop
        // would, then type into the login field once it has the focus, and
        // into the password field once Tab brought the focus there.
        QVERIFY(run.focusWindow(run.windowId(), QStringLiteral("Form1"), QStringLiteral("Edit2")));
        Run::xdotool({QStringLiteral("type"), QStringLiteral("abcdefg12")});
        Run::xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
        QVERIFY(run.waitForFocus(QStringLiteral("Form1"), QStringLiteral("Edit3")));
        Run::xdotool({QStringLiteral("type"), QStringLiteral("s3cret")});
        run.click(48 + 37, 168 + 12); // "OK"
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("-\tRecherche en cours...")));
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("NOCHANGE\tColis en pr")));
        // The logout comes after the parcel number was stored.
        QVERIFY(run.waitFor(QStringLiteral("http"), QStringLiteral("/login/logout.pl\t200")));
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
        const auto shown = run.waitFor(QStringLiteral("status"), QStringLiteral("NOWEB\tConnexion impossible !"));
        QVERIFY(shown);
        QVERIFY2(shown->ms >= 800, qPrintable(QString::number(shown->ms)));
        // The check's turn comes and goes without a request.
        QVERIFY(run.waitFor(QStringLiteral("check"), QStringLiteral("skipped\toffline")));
        for (const TraceLine& l : run.trace())
            QVERIFY(!(l.kind == QLatin1String("http") && l.fields.value(1).contains(QLatin1String("/login"))));
        QCOMPARE(run.closeWithTheButton(), 0);
    }

    void delayedStart() {
        Run run;
        run.storeCredentials();
        run.ini("CONFIGURATION", "KIALA", "KX0042195637");
        run.start({QStringLiteral("-start")});
        const auto first = run.waitFor(QStringLiteral("status"), QStringLiteral("Initialisation..."));
        QVERIFY(first);
        QVERIFY2(first->ms >= 6500, qPrintable(QString::number(first->ms)));
        for (const TraceLine& l : run.trace())
            QVERIFY(l.ms >= first->ms || l.kind != QLatin1String("status"));
        const auto second = run.waitFor(QStringLiteral("status"), QStringLiteral("Recherche en cours..."));
        QVERIFY(second);
        QVERIFY2(second->ms - first->ms >= 4500, qPrintable(QString::number(second->ms - first->ms)));
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Bonne nouvelle :")));
        QCOMPARE(run.closeWithTheButton(), 0);
    }

    void dragByThePictureThenClose() {
        Run run;
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Aucune information...")));
        const QPoint start = run.windowPosition();
        const QString id = run.windowId();
        Run::xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("250"),
                      QStringLiteral("100"), QStringLiteral("mousedown"), QStringLiteral("1")});
        // The program reads where the pointer is when it takes the press, and
        // nothing tells when that is: nudge the pointer until the window
        // follows, then the drag is under way.
        QElapsedTimer clock;
        clock.start();
        QPoint before = start;
        while (before == start && clock.elapsed() < kPatienceMs) {
            Run::xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("-1"),
                          QStringLiteral("0")});
            if (QTest::qWaitFor([&] { return run.windowPosition() != start; }, 500))
                before = run.windowPosition();
        }
        QVERIFY2(before != start, "the window does not follow the pointer");
        QStringList moves;
        for (int i = 0; i < 5; ++i)
            moves << QStringLiteral("mousemove_relative") << QStringLiteral("--") << QStringLiteral("-20")
                  << QStringLiteral("12");
        Run::xdotool(moves << QStringLiteral("mouseup") << QStringLiteral("1"));
        const QPoint after = before + QPoint(-100, 60);
        QVERIFY2(QTest::qWaitFor([&] { return run.windowPosition() == after; }, kPatienceMs),
                 qPrintable(QStringLiteral("at %1,%2").arg(run.windowPosition().x()).arg(run.windowPosition().y())));
        // Pressing on the background does not move it: the close that
        // follows is taken after this drag, and saves where the window is.
        Run::xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("20"),
                      QStringLiteral("195"), QStringLiteral("mousedown"), QStringLiteral("1"),
                      QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("30"),
                      QStringLiteral("30"), QStringLiteral("mouseup"), QStringLiteral("1")});
        QCOMPARE(run.closeWithTheButton(), 0);
        const QByteArray ini = run.bytes("Pakvista.ini");
        QVERIFY2(ini.contains("POSTOP=" + QByteArray::number(after.y()) + "\r\n"), ini.constData());
        QVERIFY2(ini.contains("POSLEFT=" + QByteArray::number(after.x()) + "\r\n"), ini.constData());
    }

    void closeWhileWaiting_data() {
        QTest::addColumn<bool>("stallTheCheck");
        QTest::addColumn<QByteArray>("closeWhenAsked");
        QTest::newRow("while a probe waits") << false << QByteArray("GET / ");
        QTest::newRow("while the check waits") << true << QByteArray("GET /tnt/order?");
    }

    void closeWhileWaiting() {
        QFETCH(bool, stallTheCheck);
        QFETCH(QByteArray, closeWhenAsked);
        StalledServer stalled;
        Run run;
        run.storeCredentials();
        run.ini("CONFIGURATION", "KIALA", "KX0042195637");
        run.ini("ADRESSES", "SONDE", stalled.address() + "/");
        if (stallTheCheck)
            run.ini("ADRESSES", "SUIVI", stalled.address());
        run.start();
        QVERIFY(stalled.waitForRequest(closeWhenAsked));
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
            QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Aucune information...")));
            // Out of the way of the notice, which opens in the middle of the screen.
            Run::xdotool({QStringLiteral("windowmove"), run.windowId(), QStringLiteral("0"), QStringLiteral("0")});
            QVERIFY(QTest::qWaitFor([&] { return run.windowPosition() == QPoint(0, 0); }, kPatienceMs));
            QVERIFY(run.chooseFromMenu({kSkinEntry}));
            QVERIFY(run.waitFor(QStringLiteral("box"), QStringLiteral("Fonctionnalité indisponible")));
        } else if (moment == QLatin1String("delayed")) {
            run.storeCredentials();
            run.ini("CONFIGURATION", "KIALA", "KX0042195637");
            run.start({QStringLiteral("-start")});
            QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Initialisation...")));
        } else {
            run.storeCredentials();
            run.ini("CONFIGURATION", "KIALA", "KX0042195637");
            run.ini("CONFIGURATION", "PEAU", "Hibou");
            run.start();
            // The skin comes back once the start-up is over: the check's status
            // plays its sound, and the check ends while it plays.
            QVERIFY(run.waitFor(QStringLiteral("sound"), QStringLiteral("change.ogg")));
            QVERIFY(run.waitFor(QStringLiteral("check"), QStringLiteral("end")));
            // After the check, the program looks for the next one (none here,
            // with watching off) before the close.
            QVERIFY(run.waitFor(QStringLiteral("schedule"), QStringLiteral("off")));
        }
        const qsizetype shown = run.trace().size();
        QCOMPARE(run.closeWithTheButton(), 0);
        const QByteArray err = run.app.readAllStandardError();
        QVERIFY2(!err.contains("QThread") && !err.contains("QObject") && !err.contains("Destroyed"), err.constData());
        // Nothing after the close but the requests it cancelled (and the
        // keyboard leaving the closing window).
        for (const TraceLine& l : run.trace().mid(shown))
            QVERIFY2(l.kind == QLatin1String("http") || l.kind == QLatin1String("focus"),
                     qPrintable(l.kind + QLatin1Char(' ') + l.fields.join(QLatin1Char(' '))));
    }

    void boxDismissedWhenStartedAtLogon() {
        // Started at logon the window is a tool window; closing a message box
        // must not end the program.
        Run run;
        run.storeCredentials();
        run.ini("CONFIGURATION", "KIALA", "KX0042195637");
        run.ini("CONFIGURATION", "POSTOP", "abc");
        run.start({QStringLiteral("-start")});
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Initialisation...")));
        const QString window = run.windowId();
        // The first activation reads the position: the bad one is an error.
        Run::xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        QVERIFY(run.waitFor(QStringLiteral("error"), QStringLiteral("abc")));
        QString box;
        QVERIFY(QTest::qWaitFor([&] {
            const QStringList ids = Run::visibleWindows(QStringLiteral("^Pakvista$"));
            for (const QString& id : ids)
                if (id != window)
                    box = id;
            return !box.isEmpty();
        }, kPatienceMs));
        QVERIFY(run.dismissBox(box));
        // The program goes on after the box: its delayed check runs, and its
        // window still answers the close button.
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Recherche en cours...")));
        QVERIFY(run.waitFor(QStringLiteral("check"), QStringLiteral("end")));
        QVERIFY2(run.app.state() == QProcess::Running, "the program ended with the box");
        QCOMPARE(run.closeWithTheButton(), 0);
    }

    void chooseASkinFromTheMenu() {
        Run run;
        run.installSampleSkins();
        const QString shots = run.dir.filePath(QStringLiteral("shots"));
        qputenv("PAKVISTA_SCREENSHOTS", QFile::encodeName(shots));
        const auto unset = qScopeGuard([] { qunsetenv("PAKVISTA_SCREENSHOTS"); });
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Aucune information...")));
        QCOMPARE(run.windowSize(), QSize(355, 210));
        // Right-click menu, its last entry opens the skin menu: "Grenouille",
        // "Hibou", "Simple".
        QVERIFY(run.chooseFromMenu({kSkinEntry, QStringLiteral("Simple")}));
        // "Simple" has a 300 x 200 background: the window becomes 300 wide.
        QVERIFY(QTest::qWaitFor([&] { return run.windowSize() == QSize(300, 210); }, kPatienceMs));
        QVERIFY(QTest::qWaitFor([&] { return run.bytes("Pakvista.ini").contains("PEAU=Simple\r\n"); }, kPatienceMs));
        QCOMPARE(run.closeWithTheButton(), 0);
        run.app.readAllStandardOutput(); // the first start's screenshot

        // The next start shows it again: its size, and its own pictures in
        // what the window shows. The program prints each screenshot's path
        // once the file is written.
        run.start();
        QVERIFY(QTest::qWaitFor([&] { return run.windowSize() == QSize(300, 210); }, kPatienceMs));
        QVERIFY(QTest::qWaitFor([&] { return run.app.canReadLine(); }, kPatienceMs));
        QVERIFY(run.app.readLine().startsWith("screenshot: "));
        QCOMPARE(QDir(shots).entryList(QDir::Files).size(), 2);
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
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Aucune information...")));
        run.click(48 + 37, 168 + 12, Run::Right); // "OK"
        // From the background the menu opens. The program takes the clicks
        // in the order they came: once it says that menu opened, it has
        // taken the click on OK, and a menu opened by that one would have
        // come first.
        QVERIFY(run.openMenu());
        QStringList menuLines;
        for (const TraceLine& l : run.trace())
            if (l.kind == QLatin1String("menu"))
                menuLines << l.fields.join(QLatin1Char(' '));
        QCOMPARE(menuLines, QStringList{QStringLiteral("shown PopupMenu2")});
        Run::xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        QVERIFY(run.waitForMenusClosed());
        QCOMPARE(run.closeWithTheButton(), 0);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TestEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e.moc"
