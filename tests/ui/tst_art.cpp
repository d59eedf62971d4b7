// SPDX-License-Identifier: GPL-2.0-or-later
// The built-in pictures of the "Grenouille" skin: sizes, transparency, the
// key colour outside the background's corners, the cursor's two colours.
#include "tests/testmain.h"

#include "ui/art/art.h"

#include <QImage>
#include <QTest>

namespace {

constexpr QRgb kKey = 0x303030;
constexpr QRgb kMagenta = 0xff00ff;

QImage load(const char* name) {
    return QImage(QStringLiteral(":/art/") + QLatin1String(name) + QStringLiteral(".png"));
}

bool outsideCorner(int x, int y, int w, int h, double r) {
    const double px = x + 0.5;
    const double py = y + 0.5;
    const double cx = px < r ? r : (px > w - r ? w - r : px);
    const double cy = py < r ? r : (py > h - r ? h - r : py);
    return (px - cx) * (px - cx) + (py - cy) * (py - cy) > r * r;
}

} // namespace

class TestArt : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { art::init(); }

    void everyPictureLoadsWithItsSize_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("alpha");
        QTest::newRow("FOND") << QStringLiteral("FOND") << QSize(355, 210) << false;
        for (const char* status :
             {"WAIT", "NOWEB", "BADPASS", "NOLIEN", "OKLIEN", "NOCHANGE", "CHANGE", "OKCOLIS", "UNDON"})
            QTest::newRow(status) << QString::fromLatin1(status) << QSize(196, 196) << true;
        for (const char* button : {"CLOSE", "CLOSEOVER", "CLOSECLIC"})
            QTest::newRow(button) << QString::fromLatin1(button) << QSize(18, 18) << true;
        QTest::newRow("icon16") << QStringLiteral("icon16") << QSize(16, 16) << true;
        QTest::newRow("icon32") << QStringLiteral("icon32") << QSize(32, 32) << true;
        QTest::newRow("icon48") << QStringLiteral("icon48") << QSize(48, 48) << true;
        QTest::newRow("CURSOR") << QStringLiteral("CURSOR") << QSize(32, 32) << true;
        QTest::newRow("MONITORON") << QStringLiteral("MONITORON") << QSize(16, 16) << false;
        QTest::newRow("MONITOROFF") << QStringLiteral("MONITOROFF") << QSize(16, 16) << false;
    }

    void everyPictureLoadsWithItsSize() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(bool, alpha);
        const QImage image(QStringLiteral(":/art/%1.png").arg(name));
        QVERIFY2(!image.isNull(), qPrintable(name));
        QCOMPARE(image.size(), size);
        QCOMPARE(image.hasAlphaChannel(), alpha);
    }

    void backgroundIsKeyedOutsideTheRoundedCornersOnly() {
        const QImage fond = load("FOND").convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < fond.height(); ++y) {
            for (int x = 0; x < fond.width(); ++x) {
                const bool key = (fond.pixel(x, y) & 0xffffff) == kKey;
                QCOMPARE(key, outsideCorner(x, y, fond.width(), fond.height(), 21.0));
            }
        }
        QCOMPARE(fond.pixel(0, 0) & 0xffffff, kKey);
        QCOMPARE(fond.pixel(354, 209) & 0xffffff, kKey);
    }

    void statusPicturesHaveATransparentBackground() {
        for (const char* status :
             {"WAIT", "NOWEB", "BADPASS", "NOLIEN", "OKLIEN", "NOCHANGE", "CHANGE", "OKCOLIS", "UNDON"}) {
            const QImage image = load(status);
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            QCOMPARE(qAlpha(image.pixel(195, 0)), 0);
            QVERIFY2(qAlpha(image.pixel(98, 150)) == 255, status); // the frog's belly
        }
    }

    void cursorIsBlackWhiteAndTransparentWithTheTipOnTheHotSpot() {
        const QImage cursor = load("CURSOR").convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < cursor.height(); ++y) {
            for (int x = 0; x < cursor.width(); ++x) {
                const QRgb p = cursor.pixel(x, y);
                QVERIFY(p == 0x00000000 || p == 0xff000000 || p == 0xffffffff);
            }
        }
        QCOMPARE(cursor.pixel(art::kCursorHotSpot), 0xff000000);
        // Nothing above the fingertip's row, nothing left of it on that row.
        for (int y = 0; y < art::kCursorHotSpot.y(); ++y)
            for (int x = 0; x < cursor.width(); ++x)
                QCOMPARE(qAlpha(cursor.pixel(x, y)), 0);
        for (int x = 0; x < art::kCursorHotSpot.x(); ++x)
            QCOMPARE(qAlpha(cursor.pixel(x, art::kCursorHotSpot.y())), 0);
    }

    void menuBitmapsUsePureMagentaAndNoPinkFringe() {
        for (const char* name : {"MONITORON", "MONITOROFF"}) {
            const QImage image = load(name).convertToFormat(QImage::Format_RGB32);
            int magenta = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb p = image.pixel(x, y) & 0xffffff;
                    if (p == kMagenta) {
                        ++magenta;
                        continue;
                    }
                    const bool pinkish = qRed(p) >= 192 && qBlue(p) >= 192 && qGreen(p) <= 64;
                    QVERIFY2(!pinkish, name);
                }
            }
            QVERIFY2(magenta > 0, name);
        }
    }
};

PAKVISTA_TEST_MAIN(TestArt)

#include "tst_art.moc"
