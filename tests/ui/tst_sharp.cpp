// SPDX-License-Identifier: GPL-2.0-or-later
// The window on a screen of two device pixels to a pixel (CTest runs this
// program with QT_SCALE_FACTOR=2): a skin's metafile picture, the built-in
// art and the window's outline, as the window shows them, against the same
// drawn at twice their size directly: the metafile by the player at a ratio
// of 2, the art as the build tool drew its SVG source at twice its size, the
// outline from that drawing's key colour.
//
// A picture is sharp when it keeps at least kSharpEnergy of the direct
// drawing's edge energy (the squared differences between neighbouring device
// pixels) and lies within kSameAs of it (the mean absolute difference, 0 to
// 255, over the four premultiplied channels of every device pixel), where
// the same picture drawn at 1 and enlarged smoothly, as a window that knew
// nothing of the ratio would show it, keeps at most kSoftEnergy. The outline
// is compared pixel for pixel: the device pixels where it differs from the
// direct one, against those where the outline of the window's own pixels,
// enlarged, does.
#include "tests/testmain.h"

#include "engine/board.h"
#include "metafile/metafile.h"
#include "platform/profile.h"
#include "settings/settings.h"
#include "skins/confined.h"
#include "skins/picture.h"
#include "tests/ui/plainwindow.h"
#include "ui/Unit1.h"

#include <QBitmap>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTransform>
#include <cmath>

namespace {

constexpr double kSameAs = 0.1;      // mean absolute difference, at most
constexpr double kSharpEnergy = 0.9; // share of the direct drawing's edge energy, at least
constexpr double kSoftEnergy = 0.75; // what the enlarged picture keeps, at most

using Window = PlainWindow;

// The picture a label shows, as it draws it, in device pixels.
QImage shown(QLabel* label) {
    const qreal ratio = label->devicePixelRatioF();
    QImage canvas((QSizeF(label->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    label->render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren);
    const QPixmap pixmap = label->pixmap();
    const QRect place = QStyle::alignedRect(label->layoutDirection(), label->alignment(),
                                            pixmap.deviceIndependentSize().toSize(), label->contentsRect());
    return canvas.copy(QRectF(QRectF(place).topLeft() * ratio, QSizeF(place.size()) * ratio).toRect());
}

// The edge energy of a picture: the sum of the squared differences between
// neighbouring device pixels, across and down, over the premultiplied
// channels. Enlarging a picture smoothly spreads its edges and loses most of
// it.
double edgeEnergy(const QImage& picture) {
    const QImage p = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const auto step = [](QRgb a, QRgb b) {
        const auto sq = [](int d) { return double(d) * d; };
        return sq(qRed(a) - qRed(b)) + sq(qGreen(a) - qGreen(b)) + sq(qBlue(a) - qBlue(b)) + sq(qAlpha(a) - qAlpha(b));
    };
    double energy = 0;
    for (int y = 0; y + 1 < p.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(p.constScanLine(y));
        const auto* next = reinterpret_cast<const QRgb*>(p.constScanLine(y + 1));
        for (int x = 0; x + 1 < p.width(); ++x)
            energy += step(line[x], line[x + 1]) + step(line[x], next[x]);
    }
    return energy;
}

// Mean absolute difference over the premultiplied channels; the pictures
// must have the same size.
double difference(const QImage& a, const QImage& b) {
    const QImage pa = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage pb = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    double sum = 0;
    for (int y = 0; y < pa.height(); ++y) {
        const auto* la = reinterpret_cast<const QRgb*>(pa.constScanLine(y));
        const auto* lb = reinterpret_cast<const QRgb*>(pb.constScanLine(y));
        for (int x = 0; x < pa.width(); ++x)
            sum += std::abs(qRed(la[x]) - qRed(lb[x])) + std::abs(qGreen(la[x]) - qGreen(lb[x]))
                   + std::abs(qBlue(la[x]) - qBlue(lb[x])) + std::abs(qAlpha(la[x]) - qAlpha(lb[x]));
    }
    return sum / (4.0 * pa.width() * pa.height());
}

// The picture drawn at 1, enlarged smoothly to the size of `direct`.
QImage enlarged(const QImage& atOne, const QImage& direct) {
    return atOne.convertToFormat(QImage::Format_ARGB32_Premultiplied)
        .scaled(direct.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Checks that `window` is sharp against `direct` (see above), `atOne` soft.
void checkSharp(const char* what, const QImage& window, const QImage& direct, const QImage& atOne) {
    QCOMPARE(window.size(), direct.size());
    const double same = difference(window, direct);
    const double energy = edgeEnergy(window) / edgeEnergy(direct);
    const double softEnergy = edgeEnergy(enlarged(atOne, direct)) / edgeEnergy(direct);
    qInfo("%s: difference %.3f, edge energy %.3f; enlarged from 1: difference %.3f, edge energy %.3f", what, same,
          energy, difference(enlarged(atOne, direct), direct), softEnergy);
    QVERIFY2(same <= kSameAs, qPrintable(QString::number(same)));
    QVERIFY2(energy >= kSharpEnergy, qPrintable(QString::number(energy)));
    QVERIFY2(softEnergy <= kSoftEnergy, qPrintable(QString::number(softEnergy)));
}

QImage art(const char* name) {
    return QImage(QStringLiteral(":/art/%1.png").arg(QLatin1String(name)));
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The device pixels that are not the key colour.
QRegion opaquePixels(const QImage& picture) {
    QImage mask = picture.convertToFormat(QImage::Format_RGB32).createMaskFromColor(skins::kKeyColour, Qt::MaskOutColor);
    mask.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    return QRegion(QBitmap::fromImage(mask));
}

qint64 area(const QRegion& region) {
    qint64 pixels = 0;
    for (const QRect& r : region)
        pixels += qint64(r.width()) * r.height();
    return pixels;
}

} // namespace

class TestSharp : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private Q_SLOTS:
    void initTestCase() {
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
        settings::SetProgramFolder(dir_.path());
        QVERIFY(QFile::link(QStringLiteral(PAKVISTA_PICTURE_HELPER),
                            dir_.filePath(QLatin1String(skins::kPictureHelperName))));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("cache"))));
        for (const char* key : {"ABONNEMENT", "ADSL", "SUIVI", "SONDE"})
            profile::writeString(settings::SettingsFile(), "ADRESSES", key, "http://127.0.0.1:9");
        const QString from = QStringLiteral(PAKVISTA_SAMPLE_SKINS "/Simple/");
        const QString to = dir_.filePath(QStringLiteral("peaux/Simple/"));
        QVERIFY(QDir().mkpath(to));
        for (const QString& file : QDir(from).entryList(QDir::Files))
            QVERIFY(QFile::copy(from + file, to + file));
    }

    // A skin's metafile as the picture helper drew it for the window, first
    // and from the cache.
    void metafilePicture_data() {
        QTest::addColumn<bool>("cached");
        QTest::newRow("drawn by the helper") << false;
        QTest::newRow("from the cache") << true;
    }

    void metafilePicture() {
        QFETCH(bool, cached);
        const QDir cache(dir_.filePath(QStringLiteral("cache/PakVista")));
        QCOMPARE(cache.isEmpty(), !cached); // the first row fills it, the second reads it
        settings::WriteSetting(settings::key::Peau, "Simple");
        Window w;
        w.form.watch().Guarded([&] { skins::UpdatePeau(w.form, w.form.watch().values(), w.dialogs); });
        QVERIFY(w.dialogs.boxes.empty());
        QVERIFY(!cache.isEmpty());
        w.form.setStatusPicture(engine::StatusKey::NOLIEN);
        const QString path = dir_.filePath(QStringLiteral("peaux/Simple/statut.emf"));
        const QImage direct = metafile::drawEmf(bytesOf(path), path, 2.0);
        checkSharp("metafile", shown(w.form.Image1), direct, metafile::drawEmf(bytesOf(path), path));
    }

    // The built-in art: the status picture and the background.
    void builtInArt_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("status picture") << QStringLiteral("WAIT");
        QTest::newRow("background") << QStringLiteral("FOND");
    }

    void builtInArt() {
        QFETCH(QString, name);
        settings::WriteSetting(settings::key::Peau, "");
        Window w;
        // The status picture of the board at start comes as the window shows.
        w.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        const QByteArray file = name.toLatin1();
        const QImage direct = art(QByteArray(file + "@2x").constData());
        checkSharp(file.constData(), shown(name == u"FOND" ? w.form.Image13 : w.form.Image1), direct,
                   art(file.constData()));
    }

    // The outline of the built-in skin in device pixels, against the key
    // colour of the background drawn at twice its size; no pixel it keeps
    // along its edge is of the key colour or near it (no dark rim).
    void outline() {
        settings::WriteSetting(settings::key::Peau, "");
        Window w;
        QVERIFY(w.form.FormCreate({}));
        const QRegion device = w.form.windowShape(2.0);
        const QRegion direct = opaquePixels(art("FOND@2x"));
        const QRegion stairs = QTransform::fromScale(2, 2).map(w.form.windowShape());
        const qint64 off = area(device.xored(direct));
        const qint64 stairsOff = area(stairs.xored(direct));
        qInfo("outline: %lld device pixels off the direct one, %lld for the enlarged one", off, stairsOff);
        QVERIFY2(off <= stairsOff / 20, qPrintable(QString::number(off)));
        QVERIFY(stairsOff > 100);

        QImage drawn(w.form.size() * 2, QImage::Format_RGB32);
        drawn.setDevicePixelRatio(2);
        drawn.fill(skins::kKeyColour);
        w.form.render(&drawn, QPoint(), QRegion(w.form.rect()),
                      QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);
        // The rim: the pixels kept within 2 device pixels of the outline.
        const QRegion rim = device.subtracted(device & device.translated(2, 0) & device.translated(-2, 0)
                                              & device.translated(0, 2) & device.translated(0, -2));
        int nearKey = 0;
        for (const QRect& r : rim)
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QRgb p = drawn.pixel(x, y);
                    nearKey += std::abs(qRed(p) - 48) <= 8 && std::abs(qGreen(p) - 48) <= 8
                               && std::abs(qBlue(p) - 48) <= 8;
                }
        QCOMPARE(nearKey, 0);
    }
};

PAKVISTA_TEST_MAIN(TestSharp)
#include "tst_sharp.moc"
