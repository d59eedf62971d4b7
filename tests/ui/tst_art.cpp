// SPDX-License-Identifier: GPL-2.0-or-later
// The built-in pictures of the "Grenouille" skin: sizes, transparency, the
// key colour outside the background's corners, the cursor's two colours.
#include "tests/testmain.h"

#include "ui/art/art.h"

#include <QImage>
#include <cmath>
#include <QTest>

namespace {

// Checks the PNG pictures under :/art/ pixel by pixel, after initTestCase has called art::init.
// One table-driven test covers the size and alpha channel of each listed picture; the others look
// at the background's keyed corners, the status pictures against their @2x drawings, the cursor's
// colours and hot spot, and the magenta in the menu bitmaps. Pictures are converted to a fixed
// pixel format where exact colours or blended values are compared.
constexpr QRgb kKey = 0x303030;
// Neither colour has an alpha byte, while RGB32 pixels read back with 0xff there, so pixels are
// masked with 0xffffff before a comparison.
constexpr QRgb kMagenta = 0xff00ff;

QImage load(const char* name) {
    return QImage(QStringLiteral(":/art/") + QLatin1String(name) + QStringLiteral(".png"));
}

// Finds the point nearest to the pixel's centre in the rectangle inset by r, and tells whether it
// lies further than r away. With r = 21, pixel (5, 5) has its centre 15.5 from that point on both
// axes: 480.5 > 441, outside. Pixel (6, 6) gives 420.5, inside. Along a straight edge only one
// axis counts, at most 20.5, so the pixel is inside.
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
        // The window's pictures, also drawn at twice their size.
        const auto window = [](const char* name, QSize size, bool alpha) {
            QTest::newRow(name) << QString::fromLatin1(name) << size << alpha;
            // The doubled picture gets a row of its own: FOND at 355 x 210 also asks for FOND@2x
            // at 710 x 420.
            const QString doubled = QString::fromLatin1(name) + QStringLiteral("@2x");
            QTest::newRow(qPrintable(doubled)) << doubled << size * 2 << alpha;
        };
        window("FOND", QSize(355, 210), false);
        for (const char* status :
             {"WAIT", "NOWEB", "BADPASS", "NOLIEN", "OKLIEN", "NOCHANGE", "CHANGE", "OKCOLIS", "UNDON"})
            window(status, QSize(196, 196), true);
        for (const char* button : {"CLOSE", "CLOSEOVER", "CLOSECLIC"})
            window(button, QSize(18, 18), true);
        for (int size : {16, 22, 24, 32, 44, 48, 64, 96, 128, 256}) {
            const QString name = QStringLiteral("icon%1").arg(size);
            QTest::newRow(qPrintable(name)) << name << QSize(size, size) << true;
        }
        QTest::newRow("CURSOR") << QStringLiteral("CURSOR") << QSize(32, 32) << true;
        window("MONITORON", QSize(16, 16), false);
        window("MONITOROFF", QSize(16, 16), false);
    }

    void everyPictureLoadsWithItsSize() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(bool, alpha);
        const QImage image(QStringLiteral(":/art/%1.png").arg(name));
        QVERIFY2(!image.isNull(), qPrintable(name));
        // size() counts the image's own pixels whatever its device pixel ratio, so the @2x rows
        // compare with the full doubled size.
        QCOMPARE(image.size(), size);
        QCOMPARE(image.hasAlphaChannel(), alpha);
    }

    void backgroundIsKeyedOutsideTheRoundedCornersOnly_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("scale");
        QTest::newRow("FOND") << QStringLiteral("FOND") << 1;
        QTest::newRow("FOND@2x") << QStringLiteral("FOND@2x") << 2;
    }

    void backgroundIsKeyedOutsideTheRoundedCornersOnly() {
        QFETCH(QString, name);
        QFETCH(int, scale);
        const QImage fond = load(qPrintable(name)).convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < fond.height(); ++y) {
            for (int x = 0; x < fond.width(); ++x) {
                const bool key = (fond.pixel(x, y) & 0xffffff) == kKey;
                // Works both ways: a corner pixel without the key colour fails, and so does a
                // key-coloured pixel anywhere else. The radius grows with the picture, 21 at scale
                // 1 and 42 at scale 2.
                QCOMPARE(key, outsideCorner(x, y, fond.width(), fond.height(), 21.0 * scale));
            }
        }
        // A picture that failed to load has no rows for the loops above to check; these two reads
        // fail for it. The second also ties the far corner to the expected size.
        QCOMPARE(fond.pixel(0, 0) & 0xffffff, kKey);
        QCOMPARE(fond.pixel(355 * scale - 1, 210 * scale - 1) & 0xffffff, kKey);
    }

    void statusPicturesHaveATransparentBackground() {
        for (const char* status :
             {"WAIT", "NOWEB", "BADPASS", "NOLIEN", "OKLIEN", "NOCHANGE", "CHANGE", "OKCOLIS", "UNDON"}) {
            // Drawn at twice its size, the same picture: its pixels, averaged
            // two by two, are the picture's within a small margin.
            const QImage doubled = load(qPrintable(QString::fromLatin1(status) + QStringLiteral("@2x")))
                                       .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                       .scaled(196, 196, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // Premultiplied, a fully transparent pixel is all zeros, so colour hidden under it can
            // neither bleed into the smooth scaling nor count as a difference.
            const QImage single = load(status).convertToFormat(QImage::Format_ARGB32_Premultiplied);
            double off = 0;
            for (int y = 0; y < 196; ++y)
                for (int x = 0; x < 196; ++x)
                    off += std::abs(qAlpha(doubled.pixel(x, y)) - qAlpha(single.pixel(x, y)))
                           + std::abs(qGray(doubled.pixel(x, y)) - qGray(single.pixel(x, y)));
            // The limit is on the alpha and grey differences added together, averaged per pixel:
            // over 38416 pixels the sum must stay below 153664.
            QVERIFY2(off / (196 * 196) < 4, status);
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
                // Exact values, so a half-transparent edge pixel fails, as does a transparent one
                // that still carries a colour.
                QVERIFY(p == 0x00000000 || p == 0xff000000 || p == 0xffffffff);
            }
        }
        QCOMPARE(cursor.pixel(art::kCursorHotSpot), 0xff000000);
        // Nothing above the fingertip's row, nothing left of it on that row.
        for (int y = 0; y < art::kCursorHotSpot.y(); ++y)
            for (int x = 0; x < cursor.width(); ++x)
                QCOMPARE(qAlpha(cursor.pixel(x, y)), 0);
        // Together with the loop above, this makes the hot spot the first visible pixel in reading
        // order.
        for (int x = 0; x < art::kCursorHotSpot.x(); ++x)
            QCOMPARE(qAlpha(cursor.pixel(x, art::kCursorHotSpot.y())), 0);
    }

    void menuBitmapsUsePureMagentaAndNoPinkFringe() {
        for (const char* name : {"MONITORON", "MONITOROFF", "MONITORON@2x", "MONITOROFF@2x"}) {
            const QImage image = load(name).convertToFormat(QImage::Format_RGB32);
            int magenta = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb p = image.pixel(x, y) & 0xffffff;
                    if (p == kMagenta) {
                        // Pure magenta would itself pass the pinkish test below, so it is counted
                        // and skipped first.
                        ++magenta;
                        continue;
                    }
                    // Catches magenta slightly blended with a neighbour: nine parts to one of
                    // white gives about (255, 26, 255). An even blend with white has green near
                    // 128 and is let through.
                    const bool pinkish = qRed(p) >= 192 && qBlue(p) >= 192 && qGreen(p) <= 64;
                    QVERIFY2(!pinkish, name);
                }
            }
            // Without this, a bitmap with no magenta at all, or one that did not load, would pass.
            QVERIFY2(magenta > 0, name);
        }
    }
};

// Expands to main, which creates the QApplication before the test object and returns nonzero when
// a test fails. The .moc include is needed because the Q_OBJECT class is defined in a .cpp file.
PAKVISTA_TEST_MAIN(TestArt)

#include "tst_art.moc"
