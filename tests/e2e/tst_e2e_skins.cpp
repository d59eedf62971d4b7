// SPDX-License-Identifier: GPL-2.0-or-later
// The skins as the X server shows them: the real program under Xvfb, in the
// built-in skin and in each sample skin, through the statuses of a check.
// After each one, what the X server shows where the window lies is compared
// with the program's own picture of its window (PAKVISTA_SCREENSHOTS: the
// window as drawn, see-through pixels with a zero alpha): every key-colour
// pixel must show the root window's colour, and nothing else may. The root
// window has a colour no skin uses, so see-through pixels are recognised.
#include "run.h"

#include <QGuiApplication>
#include <QImage>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>

namespace {

constexpr QRgb kRoot = 0x12F09C;  // the root window's colour
constexpr QRgb kKey = 0x303030;   // RGB(48, 48, 48), the window's key colour
constexpr int kCorner = 22;       // the rounded outline's corners are left out of the colour check

// What is wrong with the window as the X server shows it, against the
// program's picture of it.
struct Verdict {
    int keyShown = 0;    // a key-colour pixel on the screen
    int notCut = 0;      // a see-through pixel that shows something else than the root
    int cut = 0;         // a pixel of the window that shows the root
    int cutNotKey = 0;   // a pixel of another colour than the key, see-through in the program's picture
    bool ok() const { return keyShown == 0 && notCut == 0 && cut == 0 && cutNotKey == 0; }
    QString text() const {
        return QStringLiteral("%1 key-colour pixels shown, %2 see-through pixels not cut, %3 pixels cut, "
                              "%4 pixels of another colour see-through")
            .arg(keyShown)
            .arg(notCut)
            .arg(cut)
            .arg(cutNotKey);
    }
};

Verdict judge(const QImage& screen, const QImage& expected) {
    Verdict v;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb shown = screen.pixel(x, y) & RGB_MASK;
            const QRgb drawn = expected.pixel(x, y);
            const bool seeThrough = qAlpha(drawn) == 0;
            const bool corner = (x < kCorner || x >= 356 - kCorner) && (y < kCorner || y >= 211 - kCorner);
            const bool beyond = x > 355 || y > 210;
            v.keyShown += shown == kKey ? 1 : 0;
            v.notCut += seeThrough && shown != kRoot ? 1 : 0;
            v.cut += !seeThrough && shown == kRoot ? 1 : 0;
            v.cutNotKey += seeThrough && !corner && !beyond && (drawn & RGB_MASK) != kKey ? 1 : 0;
        }
    return v;
}

QStringList shots(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("status-*.png")}, QDir::Files, QDir::Name);
}

} // namespace

class TestSkinsOnScreen : public QObject {
    Q_OBJECT

    // Waits until the X server shows the window as the program's latest
    // picture of it says; the verdict of the last comparison otherwise.
    static Verdict settle(const Run& run, const QString& folder) {
        Verdict v;
        v.cut = -1;
        // The verdict says what was wrong when the wait ran out.
        [[maybe_unused]] const bool settled = QTest::qWaitFor(
            [&] {
                const QStringList taken = shots(folder);
                const QRect window = run.geometry();
                if (taken.isEmpty() || window.width() <= 0)
                    return false;
                const QImage expected(folder + QLatin1Char('/') + taken.last());
                if (expected.size() != window.size())
                    return false;
                const QImage screen = QGuiApplication::primaryScreen()
                                          ->grabWindow(0, window.x(), window.y(), window.width(), window.height())
                                          .toImage()
                                          .convertToFormat(QImage::Format_RGB32);
                v = judge(screen, expected);
                return v.ok();
            },
            15000);
        return v;
    }

    // The sounds played since the trace had `from` lines.
    static QStringList sounds(const Run& run, qsizetype from) {
        QStringList played;
        for (const TraceLine& l : run.trace().mid(from))
            if (l.kind == QLatin1String("sound"))
                played << l.fields.value(0);
        return played;
    }

    static QStringList statuses(const Run& run) {
        QStringList shown;
        for (const TraceLine& l : run.trace())
            if (l.kind != QLatin1String("http"))
                shown << l.kind + QLatin1Char(' ') + l.fields.join(QLatin1Char(' '));
        return shown;
    }

    // Whether a status line holding text was traced since the trace had
    // `from` lines.
    static bool shownSince(const Run& run, qsizetype from, const QString& text) {
        for (const TraceLine& l : run.trace().mid(from))
            if (l.kind == QLatin1String("status") && l.fields.join(QLatin1Char('\t')).contains(text))
                return true;
        return false;
    }

    static qsizetype statusLines(const Run& run) {
        qsizetype n = 0;
        for (const TraceLine& l : run.trace())
            n += l.kind == QLatin1String("status") ? 1 : 0;
        return n;
    }

    // The pointer away from where the window appears: no hover, no tool tip.
    static void pointerAway() { Run::xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")}); }

private Q_SLOTS:
    void initTestCase() {
        QProcess root;
        root.start(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), QStringLiteral("#12F09C")});
        QVERIFY(root.waitForFinished(10000) && root.exitCode() == 0);
        const QImage corner = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 4, 4).toImage();
        QCOMPARE(corner.pixel(1, 1) & RGB_MASK, kRoot);
    }

    void seeThroughAfterEachStatus_data() {
        QTest::addColumn<QString>("skin");
        QTest::addColumn<QSize>("size");
        QTest::newRow("built-in skin") << QString() << QSize(355, 210);
        QTest::newRow("Hibou") << QStringLiteral("Hibou") << QSize(355, 210);
        QTest::newRow("Simple") << QStringLiteral("Simple") << QSize(300, 210);
    }

    void seeThroughAfterEachStatus() {
        QFETCH(QString, skin);
        QFETCH(QSize, size);
        Run run;
        run.installSampleSkins();
        if (!skin.isEmpty())
            run.ini("CONFIGURATION", "PEAU", skin.toStdString());
        const QString folder = run.dir.filePath(QStringLiteral("shots"));
        qputenv("PAKVISTA_SCREENSHOTS", QFile::encodeName(folder));
        const auto unset = qScopeGuard([] { qunsetenv("PAKVISTA_SCREENSHOTS"); });
        const QString skinFolder = run.dir.filePath(QStringLiteral("peaux/") + skin + QLatin1Char('/'));

        // The credential prompt: the first status, shown and heard in the skin.
        pointerAway();
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Aucune information..."), 15000));
        QVERIFY(QTest::qWaitFor([&] { return shots(folder).size() == 1; }, 10000));
        QCOMPARE(run.windowSize(), size);
        Verdict v = settle(run, folder);
        QVERIFY2(v.ok(), qPrintable(QStringLiteral("credential prompt: ") + v.text()));
        if (skin == QLatin1String("Hibou"))
            QCOMPARE(sounds(run, 0).value(0), skinFolder + QStringLiteral("badpass.ogg"));
        QCOMPARE(run.closeWithTheButton(), 0);

        // Four checks, one per start, each moving the parcel one step on (two
        // in transit, at the relay point, collected): the board as it
        // appears, then the last status of the check.
        run.storeCredentials();
        run.ini("CONFIGURATION", "KIALA", "KX0042195637");
        const char* const finals[] = {"CHANGE\tBonne nouvelle :", "CHANGE\tBonne nouvelle :",
                                      "OKCOLIS\tColis signal", "UNDON\tTiens, encore"};
        for (const char* final : finals) {
            const qsizetype traced = run.trace().size();
            const qsizetype shown = statusLines(run);
            const qsizetype taken = shots(folder).size();
            pointerAway();
            run.start();
            // The board as it first appears, before the check.
            QVERIFY(QTest::qWaitFor([&] { return shots(folder).size() > taken; }, 15000));
            v = settle(run, folder);
            QVERIFY2(v.ok(), qPrintable(QStringLiteral("%1, at start: ").arg(QLatin1String(final)) + v.text()));
            if (skin == QLatin1String("Hibou")) {
                // The first sound of the run is the skin's, not the built-in
                // skin's silence.
                QVERIFY(QTest::qWaitFor([&] { return !sounds(run, traced).isEmpty(); }, 10000));
                QCOMPARE(sounds(run, traced).value(0), skinFolder + QStringLiteral("wait.ogg"));
            }
            QVERIFY2(QTest::qWaitFor([&] { return shownSince(run, traced, QString::fromUtf8(final)); }, 20000),
                     qPrintable(statuses(run).join(QStringLiteral(" | "))));
            // One picture of the board at start, one per status.
            QVERIFY(QTest::qWaitFor(
                [&] { return shots(folder).size() == taken + 1 + (statusLines(run) - shown); }, 10000));
            v = settle(run, folder);
            QVERIFY2(v.ok(), qPrintable(QStringLiteral("%1: ").arg(QLatin1String(final)) + v.text()));
            QCOMPARE(run.closeWithTheButton(), 0);
        }
        for (const TraceLine& l : run.trace())
            QVERIFY2(l.kind != QLatin1String("error"), qPrintable(l.fields.join(QLatin1Char(' '))));
    }

    // A stored skin whose picture the helper cannot draw: the program says
    // so once, in a box before its window appears, starts in the built-in
    // skin and forgets the skin, so that the next start is a plain one.
    void brokenStoredSkinIsToldOnce() {
        Run run;
        run.installSampleSkins();
        QFile picture(run.dir.filePath(QStringLiteral("peaux/Simple/attente.wmf")));
        QVERIFY(picture.open(QIODevice::WriteOnly | QIODevice::Truncate) && picture.write("no metafile at all") > 0);
        picture.close();
        run.ini("CONFIGURATION", "PEAU", "Simple");
        pointerAway();
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("error"), QStringLiteral("attente.wmf")));
        QString box;
        QVERIFY(QTest::qWaitFor([&] {
            box = Run::visibleWindows(QStringLiteral("^Pakvista$")).value(0);
            return !box.isEmpty();
        }, kPatienceMs));
        QVERIFY(run.dismissBox(box));
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Aucune information...")));
        QCOMPARE(run.windowSize(), QSize(355, 210));
        QVERIFY(run.bytes("Pakvista.ini").contains("PEAU=\r\n"));
        QCOMPARE(run.closeWithTheButton(), 0);

        const qsizetype traced = run.trace().size();
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("status"), QStringLiteral("Aucune information...")));
        QCOMPARE(run.windowSize(), QSize(355, 210));
        QCOMPARE(run.closeWithTheButton(), 0);
        for (const TraceLine& l : run.trace().mid(traced))
            QVERIFY2(l.kind != QLatin1String("error"), qPrintable(l.fields.join(QLatin1Char(' '))));
    }
};

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    TestSkinsOnScreen test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_skins.moc"
