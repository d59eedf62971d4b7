// SPDX-License-Identifier: GPL-2.0-or-later
// The metafile player: files as Inkscape and LibreOffice Draw write them,
// drawn as their producers draw them; mapping modes and transforms; bitmaps of
// every kind; the EMF a WMF carries; and hostile files, which reach nothing
// but their own picture and are stopped when they cost too much.
#include "tests/testmain.h"

#include "hostile.h"
#include "records.h"
#include "metafile/metafile.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

class TestMetafile : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    QString file(const QString& name) const;

  private Q_SLOTS:
    void init();
    void drawsAsItsProducer_data();
    void drawsAsItsProducer();
    void mapsLogicalUnits_data();
    void mapsLogicalUnits();
    void drawsDegenerateShapes();
    void drawsEveryDib_data();
    void drawsEveryDib();
    void leavesCompressedDibsOut_data();
    void leavesCompressedDibsOut();
    void drawsMaskedBitmaps_data();
    void drawsMaskedBitmaps();
    void drawsGlyphIndices();
    void drawsStretchedTextAsOutlines_data();
    void drawsStretchedTextAsOutlines();
    void drawsTheEmfThatAWmfCarries();
    void textReachesNothingButThePicture();
    void stopsWhatCostsTooMuch_data();
    void stopsWhatCostsTooMuch();
    void drawsEmfPlusFills_data();
    void drawsEmfPlusFills();
    void stretchesBitmapsSmoothly_data();
    void stretchesBitmapsSmoothly();
    void drawsAtTheScreensDensity();
    void holdsTheDensityWithinTheLargestPicture();
    void drawsOrRefusesHostileFiles_data();
    void drawsOrRefusesHostileFiles();
    void clipsAndFillsRegions_data();
    void clipsAndFillsRegions();
    void coloursMonochromePatterns();
    void numbersWmfObjects();
};

namespace {

// The message of the metafile::Error that `run` throws; empty when it throws none.
template <typename Run> QString errorOf(Run run) {
    try {
        run();
    } catch (const metafile::Error& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// The picture in `path`, drawn by the player as its extension says.
QImage drawFile(const QString& path, const QByteArray& data) {
    return path.endsWith(u".emf"_s) ? metafile::drawEmf(data, path) : metafile::drawWmf(data, path);
}

constexpr int kEmrRectangle = 43, kEmrSelectObject = 37, kEmrCreateBrush = 39, kEmrSetMapMode = 17,
              kEmrSetWindowExt = 9, kEmrSetWindowOrg = 10, kEmrSetViewportExt = 11, kEmrSetWorldTransform = 35,
              kEmrSaveDc = 33, kEmrRestoreDc = 34, kEmrStretchDibits = 81, kEmrExtTextOutW = 84,
              kEmrComment = 70, kEmrSetBkMode = 18;
constexpr quint32 kNullPen = 0x80000008;

// ---- Comparing pictures ------------------------------------------------------

QImage onWhite(const QImage& picture) {
    QImage out(picture.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, picture);
    return out;
}

int distance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The share of the pixels of `a` farther than `tolerance` from every pixel of
// `b` at most `reach` pixels away (both on white).
double unmatched(const QImage& a, const QImage& b, int reach, int tolerance) {
    qint64 missed = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb pixel = a.pixel(x, y);
            bool found = false;
            for (int dy = -reach; dy <= reach && !found; ++dy)
                for (int dx = -reach; dx <= reach && !found; ++dx)
                    found = b.valid(x + dx, y + dy) && distance(pixel, b.pixel(x + dx, y + dy)) <= tolerance;
            missed += found ? 0 : 1;
        }
    }
    return double(missed) / (qint64(a.width()) * a.height());
}

// ---- Records -------------------------------------------------------------------

// A solid brush of `rgb` in object 1, selected, and the null pen.
records::Emf& withBrush(records::Emf& emf, int r, int g, int b) {
    emf.record(kEmrCreateBrush, records::Bytes().u32(1).u32(0).rgb(r, g, b).u32(0));
    emf.record(kEmrSelectObject, records::Bytes().u32(1));
    emf.record(kEmrSelectObject, records::Bytes().u32(kNullPen));
    return emf;
}

records::Bytes rectl(int left, int top, int right, int bottom) {
    return records::Bytes().i32(left).i32(top).i32(right).i32(bottom);
}

// A 2 x 2 DIB, its top row red and its bottom row blue, as BITMAPINFO and bits.
struct Dib {
    QByteArray info;
    QByteArray bits;
};

Dib twoRows(int bitCount, int compression, bool topDown, bool core = false) {
    records::Bytes info, bits;
    const int red = 0, blue = 1; // palette indices
    if (core) {
        info.u32(12).u16(2).u16(2).u16(1).u16(bitCount);
    } else {
        info.u32(40).i32(2).i32(topDown ? -2 : 2).u16(1).u16(bitCount).u32(quint32(compression));
        info.u32(0).i32(3780).i32(3780).u32(bitCount <= 8 ? 2 : 0).u32(0);
    }
    if (bitCount <= 8) { // a two-colour table: red, blue (B, G, R[, 0])
        info.u8(0).u8(0).u8(255);
        if (!core)
            info.u8(0);
        info.u8(255).u8(0).u8(0);
        if (!core)
            info.u8(0);
    }
    if (compression == 3) { // bit fields: 5-6-5 or 8-8-8
        if (bitCount == 16)
            info.u32(0xF800).u32(0x07E0).u32(0x001F);
        else
            info.u32(0x00FF0000).u32(0x0000FF00).u32(0x000000FF);
    }
    // Rows in storage order: bottom-up unless top-down.
    const int rows[2] = {topDown ? red : blue, topDown ? blue : red};
    for (int row : rows) {
        const bool isRed = row == red;
        if (compression == 1) { // RLE8: a run of two pixels, end of line
            bits.u8(2).u8(row).u8(0).u8(0);
            continue;
        }
        if (compression == 2) { // RLE4
            bits.u8(2).u8(row * 0x11).u8(0).u8(0);
            continue;
        }
        switch (bitCount) {
        case 1: bits.u8(row ? 0xC0 : 0x00).u8(0).u8(0).u8(0); break;
        case 4: bits.u8(row * 0x11).u8(0).u8(0).u8(0); break;
        case 8: bits.u8(row).u8(row).u8(0).u8(0); break;
        case 16: {
            const int v = compression == 3 ? (isRed ? 0xF800 : 0x001F) : (isRed ? 0x7C00 : 0x001F);
            bits.u16(v).u16(v);
            break;
        }
        case 24:
            for (int i = 0; i < 2; ++i)
                isRed ? bits.u8(0).u8(0).u8(255) : bits.u8(255).u8(0).u8(0);
            bits.u8(0).u8(0);
            break;
        default:
            for (int i = 0; i < 2; ++i)
                bits.u32(isRed ? 0x00FF0000u : 0x000000FFu);
            break;
        }
    }
    if (compression == 1 || compression == 2)
        bits.u8(0).u8(1); // end of bitmap
    return {info.data, bits.data};
}

// A 2 x 2 monochrome DIB, black and white, its top row white when asked.
Dib blackAndWhite(bool topWhite) {
    records::Bytes info, bits;
    info.u32(40).i32(2).i32(2).u16(1).u16(1).u32(0).u32(0).i32(3780).i32(3780).u32(2).u32(0);
    info.u32(0x000000).u32(0xFFFFFF);
    bits.u8(topWhite ? 0x00 : 0xC0).u8(0).u8(0).u8(0); // bottom row first
    bits.u8(topWhite ? 0xC0 : 0x00).u8(0).u8(0).u8(0);
    return {info.data, bits.data};
}

// A STRETCHDIBITS record: the part `source` of `dib` over `dest`.
records::Bytes stretchDibits(const Dib& dib, QRect dest, QRect source, quint32 rop) {
    constexpr int kFixed = 80; // record bytes up to the bitmap
    records::Bytes body;
    body.raw(rectl(dest.left(), dest.top(), dest.right(), dest.bottom()).data);
    body.i32(dest.x()).i32(dest.y()).i32(source.x()).i32(source.y()).i32(source.width()).i32(source.height());
    body.u32(kFixed).u32(quint32(dib.info.size())).u32(quint32(kFixed + dib.info.size()));
    body.u32(quint32(dib.bits.size())).u32(0).u32(rop).i32(dest.width()).i32(dest.height());
    body.raw(dib.info).raw(dib.bits);
    return body;
}

// An EMF of 40 x 40 pixels that stretches `dib` over the whole picture.
QByteArray stretchedDib(const Dib& dib) {
    records::Emf emf(QSize(40, 40));
    emf.record(kEmrStretchDibits, stretchDibits(dib, QRect(0, 0, 40, 40), QRect(0, 0, 2, 2), 0x00CC0020));
    return emf.bytes();
}

// A bitmap drawn with AND over its mask drawn with OR, as LibreOffice
// writes its pictures with see-through parts: the mask light everywhere.
QByteArray stretchedPair() {
    records::Emf emf(QSize(40, 40));
    const Dib mask = blackAndWhite(true);
    Dib white = mask;
    white.bits = records::Bytes().u8(0xC0).u8(0).u8(0).u8(0).u8(0xC0).u8(0).u8(0).u8(0).data; // all light
    emf.record(kEmrStretchDibits, stretchDibits(white, QRect(0, 0, 40, 40), QRect(0, 0, 2, 2), 0x00EE0086));
    emf.record(kEmrStretchDibits, stretchDibits(twoRows(24, 0, false), QRect(0, 0, 40, 40), QRect(0, 0, 2, 2),
                                                0x008800C6));
    return emf.bytes();
}

} // namespace

void TestMetafile::init() {
    dir_ = std::make_unique<QTemporaryDir>();
}

QString TestMetafile::file(const QString& name) const {
    return dir_->filePath(name);
}

// ---- Files as their producers write them ---------------------------------------

void TestMetafile::drawsAsItsProducer_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<double>("samePlace"); // share of pixels that may differ at the same place
    const QDir corpus(QStringLiteral(PAKVISTA_METAFILE_CORPUS));
    for (const QString& producer : {u"inkscape"_s, u"libreoffice"_s}) {
        const QDir folder(corpus.filePath(producer));
        const QStringList files =
            folder.entryList({u"*.emf"_s, u"*.wmf"_s}, QDir::Files, QDir::Name);
        QVERIFY2(files.size() >= 12, qPrintable(folder.path()));
        for (const QString& name : files) {
            // Glyphs are drawn by three different rasterizers: their edges
            // and whole-pixel positions differ more than those of shapes.
            const double samePlace = name.startsWith(u"text") ? 0.06 : 0.02;
            QTest::addRow("%s %s", qPrintable(producer), qPrintable(name)) << folder.filePath(name) << samePlace;
        }
    }
}

void TestMetafile::drawsAsItsProducer() {
    QFETCH(QString, path);
    QFETCH(double, samePlace);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    const QImage drawn = drawFile(path, data);
    const QImage producer(path + u".png"_s);
    QVERIFY(!producer.isNull());
    QCOMPARE(drawn.size(), producer.size());
    const QSize header = path.endsWith(u".emf"_s) ? metafile::emfSize(data, path)
                                                   : metafile::wmfSize(data, path);
    QCOMPARE(header, drawn.size());

    // A pixel matches when a pixel of the other picture at most one pixel
    // away is within 64 of it in each of red, green and blue, both on white:
    // that absorbs anti-aliased edges and glyphs placed a fraction of a pixel
    // apart, not a shape missing, moved or of another colour.
    constexpr int kTolerance = 64;
    const QImage ours = onWhite(drawn), theirs = onWhite(producer);
    const double oursUnmatched = unmatched(ours, theirs, 1, kTolerance);
    const double theirsUnmatched = unmatched(theirs, ours, 1, kTolerance);
    const double here = unmatched(ours, theirs, 0, kTolerance);
    const QByteArray figures = QStringLiteral("%1 unmatched: %2 % of ours, %3 % of the producer's; %4 % differ in place")
                                   .arg(path)
                                   .arg(oursUnmatched * 100, 0, 'f', 2)
                                   .arg(theirsUnmatched * 100, 0, 'f', 2)
                                   .arg(here * 100, 0, 'f', 2)
                                   .toUtf8();
    qInfo("%s", figures.constData());
    QVERIFY2(oursUnmatched <= 0.01 && theirsUnmatched <= 0.01, figures.constData());
    QVERIFY2(here <= samePlace, figures.constData());

    // Drawn for a screen of twice the density, then shrunk back: the same
    // picture, within the same limits for shapes. Glyphs twice as large
    // round their advances to other whole pixels: the text of a whole line
    // may end a pixel off, so text has a little more room.
    const QImage sharp = path.endsWith(u".emf"_s) ? metafile::drawEmf(data, path, 2) : metafile::drawWmf(data, path, 2);
    QCOMPARE(sharp.devicePixelRatio(), 2.0);
    QCOMPARE(sharp.size(), drawn.size() * 2);
    QImage pixels = sharp;
    pixels.setDevicePixelRatio(1);
    const QImage shrunk = onWhite(pixels).scaled(drawn.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double sharpOurs = unmatched(shrunk, theirs, 1, kTolerance);
    const double sharpTheirs = unmatched(theirs, shrunk, 1, kTolerance);
    const double sharpHere = unmatched(shrunk, theirs, 0, kTolerance);
    const QByteArray sharpFigures = QStringLiteral("at 2: %1 % of ours, %2 % of the producer's; %3 % differ in place")
                                        .arg(sharpOurs * 100, 0, 'f', 2)
                                        .arg(sharpTheirs * 100, 0, 'f', 2)
                                        .arg(sharpHere * 100, 0, 'f', 2)
                                        .toUtf8();
    qInfo("%s", sharpFigures.constData());
    const bool text = samePlace > 0.02;
    QVERIFY2(sharpOurs <= (text ? 0.015 : 0.01) && sharpTheirs <= (text ? 0.015 : 0.01), sharpFigures.constData());
    QVERIFY2(sharpHere <= (text ? 0.08 : samePlace), sharpFigures.constData());
}

// ---- Mapping -----------------------------------------------------------------

void TestMetafile::mapsLogicalUnits_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QRect>("red"); // where the red rectangle lands, in pixels
    const auto emf = [](std::initializer_list<std::pair<int, records::Bytes>> set, records::Bytes rect) {
        records::Emf e(QSize(120, 120));
        for (const auto& [type, body] : set)
            e.record(quint32(type), body);
        withBrush(e, 255, 0, 0);
        e.record(kEmrRectangle, rect);
        return e.bytes();
    };
    using records::Bytes;
    QTest::newRow("device pixels") << emf({}, rectl(10, 20, 50, 60)) << QRect(10, 20, 40, 40);
    // The reference device has 96 pixels per inch: 3.78 per millimetre.
    QTest::newRow("tenths of a millimetre, y up")
        << emf({{kEmrSetMapMode, Bytes().u32(2)}}, rectl(0, 0, 254, -254)) << QRect(0, 0, 96, 96);
    QTest::newRow("hundredths of a millimetre, y up")
        << emf({{kEmrSetMapMode, Bytes().u32(3)}}, rectl(0, 0, 1270, -1270)) << QRect(0, 0, 48, 48);
    QTest::newRow("hundredths of an inch, y up")
        << emf({{kEmrSetMapMode, Bytes().u32(4)}}, rectl(0, 0, 50, -50)) << QRect(0, 0, 48, 48);
    QTest::newRow("twips, y up")
        << emf({{kEmrSetMapMode, Bytes().u32(6)}}, rectl(0, 0, 720, -720)) << QRect(0, 0, 48, 48);
    QTest::newRow("anisotropic window and viewport")
        << emf({{kEmrSetMapMode, Bytes().u32(8)},
                {kEmrSetWindowExt, Bytes().i32(100).i32(100)},
                {kEmrSetViewportExt, Bytes().i32(50).i32(100)}},
               rectl(0, 0, 100, 100))
        << QRect(0, 0, 50, 100);
    QTest::newRow("isotropic keeps units square")
        << emf({{kEmrSetMapMode, Bytes().u32(7)},
                {kEmrSetWindowExt, Bytes().i32(100).i32(100)},
                {kEmrSetViewportExt, Bytes().i32(50).i32(100)}},
               rectl(0, 0, 100, 100))
        << QRect(0, 0, 50, 50);
    QTest::newRow("window origin")
        << emf({{kEmrSetWindowOrg, Bytes().i32(-30).i32(-40)}}, rectl(0, 0, 20, 20)) << QRect(30, 40, 20, 20);
    QTest::newRow("world transform")
        << emf({{kEmrSetWorldTransform, Bytes().f32(2).f32(0).f32(0).f32(2).f32(10).f32(5)}}, rectl(0, 0, 20, 20))
        << QRect(10, 5, 40, 40);
    QTest::newRow("restored state")
        << emf({{kEmrSaveDc, Bytes()},
                {kEmrSetWorldTransform, Bytes().f32(4).f32(0).f32(0).f32(4).f32(0).f32(0)},
                {kEmrSetMapMode, Bytes().u32(2)},
                {kEmrRestoreDc, Bytes().i32(-1)}},
               rectl(10, 10, 30, 30))
        << QRect(10, 10, 20, 20);
    QTest::newRow("singular world transform ignored")
        << emf({{kEmrSetWorldTransform, Bytes().f32(0).f32(0).f32(0).f32(0).f32(0).f32(0)}}, rectl(10, 10, 30, 30))
        << QRect(10, 10, 20, 20);
}

void TestMetafile::mapsLogicalUnits() {
    QFETCH(QByteArray, data);
    QFETCH(QRect, red);
    const QImage picture = metafile::drawEmf(data, u"a.emf"_s);
    QCOMPARE(picture.size(), QSize(120, 120));
    // Inside, one pixel off the edges; outside, one pixel beyond them.
    const QRect inside = red.adjusted(1, 1, -2, -2);
    for (const QPoint p : {inside.topLeft(), inside.bottomRight(), inside.center()})
        QCOMPARE(picture.pixelColor(p), QColor(Qt::red));
    for (const QPoint p : {red.topLeft() - QPoint(2, 2), red.bottomRight() + QPoint(2, 2)})
        if (picture.valid(p))
            QCOMPARE(picture.pixelColor(p).alpha(), 0);
}

// Arcs of no size still draw their line from the current position, as
// GDI does, and shapes of no size draw nothing and harm nothing.
void TestMetafile::drawsDegenerateShapes() {
    constexpr int kEmrMoveTo = 27, kEmrAngleArc = 41, kEmrArcTo = 55, kEmrCreatePen = 38, kEmrEllipse = 42;
    records::Emf emf(QSize(60, 60));
    emf.record(kEmrCreatePen, records::Bytes().u32(2).u32(0).i32(3).i32(0).rgb(0, 0, 255));
    emf.record(kEmrSelectObject, records::Bytes().u32(2));
    emf.record(kEmrMoveTo, records::Bytes().i32(5).i32(5));
    emf.record(kEmrAngleArc, records::Bytes().i32(30).i32(30).u32(0).f32(0).f32(90));
    emf.record(kEmrArcTo, rectl(55, 30, 55, 30).i32(0).i32(0).i32(0).i32(0));
    emf.record(kEmrEllipse, rectl(40, 40, 40, 40));
    const QImage picture = metafile::drawEmf(emf.bytes(), u"a.emf"_s);
    QCOMPARE(picture.pixelColor(17, 17), QColor(Qt::blue)); // on the line to (30, 30)
    QCOMPARE(picture.pixelColor(45, 30), QColor(Qt::blue)); // on the line to (55, 30)
    QCOMPARE(picture.pixelColor(17, 45).alpha(), 0);
}

// ---- Bitmaps -----------------------------------------------------------------

void TestMetafile::drawsEveryDib_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("1 bit") << stretchedDib(twoRows(1, 0, false));
    QTest::newRow("4 bits") << stretchedDib(twoRows(4, 0, false));
    QTest::newRow("8 bits") << stretchedDib(twoRows(8, 0, false));
    QTest::newRow("16 bits, 5-5-5") << stretchedDib(twoRows(16, 0, false));
    QTest::newRow("16 bits, 5-6-5 bit fields") << stretchedDib(twoRows(16, 3, false));
    QTest::newRow("24 bits") << stretchedDib(twoRows(24, 0, false));
    QTest::newRow("32 bits") << stretchedDib(twoRows(32, 0, false));
    QTest::newRow("32 bits, bit fields") << stretchedDib(twoRows(32, 3, false));
    QTest::newRow("8 bits, run-length encoded") << stretchedDib(twoRows(8, 1, false));
    QTest::newRow("4 bits, run-length encoded") << stretchedDib(twoRows(4, 2, false));
    QTest::newRow("24 bits, top-down") << stretchedDib(twoRows(24, 0, true));
    QTest::newRow("core header, 24 bits") << stretchedDib(twoRows(24, 0, false, true));
}

void TestMetafile::drawsEveryDib() {
    QFETCH(QByteArray, data);
    const QImage picture = metafile::drawEmf(data, u"a.emf"_s);
    QCOMPARE(picture.size(), QSize(40, 40));
    QCOMPARE(picture.pixelColor(20, 5), QColor(Qt::red));
    QCOMPARE(picture.pixelColor(20, 34), QColor(Qt::blue));
}

// A DIB that holds a PNG or a JPEG stream would need another image reader:
// it is left out, and the rest of the picture is drawn.
void TestMetafile::leavesCompressedDibsOut_data() {
    QTest::addColumn<int>("compression");
    QTest::newRow("JPEG") << 4;
    QTest::newRow("PNG") << 5;
}

void TestMetafile::leavesCompressedDibsOut() {
    QFETCH(int, compression);
    Dib dib = twoRows(24, 0, false);
    qToLittleEndian<quint32>(quint32(compression), dib.info.data() + 16);
    dib.bits = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, '\0');
    const QImage picture = metafile::drawEmf(stretchedDib(dib), u"a.emf"_s);
    QCOMPARE(picture.size(), QSize(40, 40));
    QCOMPARE(picture.pixelColor(20, 20).alpha(), 0);
}

// ---- Text ----------------------------------------------------------------------

namespace {

// An EMF of 80 x 40 pixels writing `units` at (10, 30) in DejaVu Sans of 24
// pixels, on the baseline, each unit 16 pixels on from the last.
QByteArray textEmf(const QString& units, quint32 options) {
    constexpr int kEmrCreateFont = 82, kEmrSetTextAlign = 22;
    records::Emf emf(QSize(80, 40));
    emf.record(kEmrSetBkMode, records::Bytes().u32(1));
    emf.record(kEmrSetTextAlign, records::Bytes().u32(24));
    records::Bytes font;
    font.u32(1).i32(-24).i32(0).i32(0).i32(0).i32(400).u8(0).u8(0).u8(0).u8(1).u8(0).u8(0).u8(0).u8(0);
    const QString face = u"DejaVu Sans"_s;
    for (int i = 0; i < 32; ++i)
        font.u16(i < face.size() ? face[i].unicode() : 0);
    emf.record(kEmrCreateFont, font);
    emf.record(kEmrSelectObject, records::Bytes().u32(1));
    records::Bytes text;
    const int string = 60;
    const int advances = string + int(units.size() + 1) / 2 * 4;
    text.raw(rectl(0, 0, 79, 39).data).u32(1).f32(1).f32(1);
    text.i32(10).i32(30).u32(quint32(units.size())).u32(string).u32(options | 0x100).u32(quint32(advances));
    for (QChar c : units)
        text.u16(c.unicode());
    text.pad4();
    for (qsizetype i = 0; i < units.size(); ++i)
        text.i32(16);
    emf.record(kEmrExtTextOutW, text);
    return emf.bytes();
}

} // namespace

// Text given as the font's glyph numbers (as Windows programs often write
// it) draws the same glyphs as the characters.
void TestMetafile::drawsGlyphIndices() {
    const QString characters = u"Hé"_s;
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(24);
    const QList<quint32> glyphs = QRawFont::fromFont(font).glyphIndexesForString(characters);
    QCOMPARE(glyphs.size(), characters.size());
    QString indices;
    for (quint32 glyph : glyphs)
        indices.append(QChar(char16_t(glyph)));
    const QImage asCharacters = metafile::drawEmf(textEmf(characters, 0), u"a.emf"_s);
    const QImage asGlyphs = metafile::drawEmf(textEmf(indices, 0x10), u"a.emf"_s);
    QCOMPARE(asGlyphs.size(), asCharacters.size());
    int inked = 0;
    for (int y = 0; y < asCharacters.height(); ++y)
        for (int x = 0; x < asCharacters.width(); ++x)
            inked += qAlpha(asCharacters.pixel(x, y)) > 128 ? 1 : 0;
    QVERIFY(inked > 50);
    QVERIFY2(unmatched(onWhite(asGlyphs), onWhite(asCharacters), 0, 64) < 0.005, "glyphs differ from characters");
}

namespace {

// EXTTEXTOUTW of `text` at (x, y) on the baseline, with no advances.
records::Bytes textRecord(int x, int y, const QString& text) {
    constexpr int kString = 60; // the record's bytes before its string
    records::Bytes body;
    body.raw(rectl(0, 0, -1, -1).data).u32(1).f32(1).f32(1);
    body.i32(x).i32(y).u32(quint32(text.size())).u32(kString).u32(0x100).u32(0);
    for (QChar c : text)
        body.u16(c.unicode());
    return body;
}

// The pixels of `picture` that are more than half opaque, in `area`.
int inked(const QImage& picture, QRect area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += qAlpha(picture.pixel(x, y)) > 128 ? 1 : 0;
    return count;
}

} // namespace

// Text whose glyphs a mapping stretches far out of their shape is filled as
// outlines: the glyph rasterizer of the font engine crashed on glyphs
// stretched 30000 : 1. The smallest such files draw without harm; a stretch
// that still leaves the glyphs visible draws them where they belong.
void TestMetafile::drawsStretchedTextAsOutlines_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QRect>("ink"); // where the glyphs must leave ink; none to check when empty
    constexpr int kSetViewportExt = 0x020E, kTextOut = 0x0521;
    records::Wmf viewport(QSize(10, 10));
    viewport.record(kSetViewportExt, records::Bytes().i16(1).i16(30000));
    viewport.record(kTextOut, records::Bytes().i16(1).raw("A").u8(0).i16(5).i16(0));
    QTest::newRow("WMF viewport 30000 : 1") << viewport.bytes() << u"a.wmf"_s << QRect();

    records::Emf anisotropic(QSize(10, 10));
    anisotropic.record(kEmrSetMapMode, records::Bytes().u32(8));
    anisotropic.record(kEmrSetWindowExt, records::Bytes().i32(10).i32(10));
    anisotropic.record(kEmrSetViewportExt, records::Bytes().i32(30000).i32(1));
    anisotropic.record(kEmrExtTextOutW, textRecord(0, 5, u"A"_s));
    QTest::newRow("EMF anisotropic 30000 : 1") << anisotropic.bytes() << u"a.emf"_s << QRect();

    records::Emf world(QSize(10, 10));
    world.record(kEmrSetWorldTransform, records::Bytes().f32(300).f32(0).f32(0).f32(1.0f / 300).f32(0).f32(0));
    world.record(kEmrExtTextOutW, textRecord(0, 5, u"A"_s));
    QTest::newRow("world transform 300 : 1/300") << world.bytes() << u"a.emf"_s << QRect();

    // Glyphs 40 units high stretched 128 : 1, at (0, 38): about 10 pixels
    // high on the baseline at y = 38 / 4, hundreds of pixels wide.
    records::Emf visible(QSize(1000, 40));
    constexpr int kEmrCreateFont = 82;
    records::Bytes font;
    font.u32(1).i32(-40).i32(0).i32(0).i32(0).i32(400).u8(0).u8(0).u8(0).u8(1).u8(0).u8(0).u8(0).u8(0);
    for (int i = 0; i < 32; ++i)
        font.u16(i < 11 ? u"DejaVu Sans"_s[i].unicode() : 0);
    visible.record(kEmrCreateFont, font);
    visible.record(kEmrSelectObject, records::Bytes().u32(1));
    visible.record(kEmrSetBkMode, records::Bytes().u32(1));
    visible.record(kEmrSetMapMode, records::Bytes().u32(8));
    visible.record(kEmrSetWindowExt, records::Bytes().i32(10).i32(40));
    visible.record(kEmrSetViewportExt, records::Bytes().i32(320).i32(10));
    visible.record(0x16, records::Bytes().u32(24)); // SETTEXTALIGN: on the baseline
    visible.record(kEmrExtTextOutW, textRecord(0, 38, u"HH"_s));
    QTest::newRow("glyphs stretched 128 : 1, still visible") << visible.bytes() << u"a.emf"_s << QRect(0, 0, 1000, 10);
}

void TestMetafile::drawsStretchedTextAsOutlines() {
    QFETCH(QByteArray, data);
    QFETCH(QString, file);
    QFETCH(QRect, ink);
    const QImage picture = drawFile(file, data);
    QVERIFY(!picture.isNull());
    if (!ink.isEmpty()) {
        QVERIFY(inked(picture, ink) > 200);
        QCOMPARE(inked(picture, QRect(0, 12, picture.width(), picture.height() - 12)), 0);
    }
}

// A bitmap drawn with OR over a mask drawn with AND at the same place, or
// the other way round, is one picture with see-through parts, as
// LibreOffice writes them.
void TestMetafile::drawsMaskedBitmaps_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QColor>("top");
    QTest::addColumn<QColor>("bottom");
    constexpr quint32 kSrcPaint = 0x00EE0086, kSrcAnd = 0x008800C6;
    const QRect all(0, 0, 40, 40), bitmap(0, 0, 2, 2);
    const QColor none(0, 0, 0, 0);
    const auto pair = [&](const Dib& first, quint32 firstRop, const Dib& second, quint32 secondRop, QRect maskSource) {
        records::Emf emf(QSize(40, 40));
        emf.record(kEmrStretchDibits, stretchDibits(first, all, maskSource, firstRop));
        emf.record(kEmrStretchDibits, stretchDibits(second, all, bitmap, secondRop));
        return emf.bytes();
    };
    const Dib picture = twoRows(24, 0, false);
    QTest::newRow("light mask with OR, then the picture with AND")
        << pair(blackAndWhite(true), kSrcPaint, picture, kSrcAnd, bitmap) << QColor(Qt::red) << none;
    QTest::newRow("dark mask with AND, then the picture with OR")
        << pair(blackAndWhite(false), kSrcAnd, picture, kSrcPaint, bitmap) << QColor(Qt::red) << none;
    QTest::newRow("mask of no pixels: the picture as it is")
        << pair(blackAndWhite(true), kSrcPaint, picture, kSrcAnd, QRect(0, 0, 0, 0)) << QColor(Qt::red)
        << QColor(Qt::blue);
    QTest::newRow("mask taken from outside its bitmap: the picture as it is")
        << pair(blackAndWhite(true), kSrcPaint, picture, kSrcAnd, QRect(50, 50, 2, 2)) << QColor(Qt::red)
        << QColor(Qt::blue);
}

void TestMetafile::drawsMaskedBitmaps() {
    QFETCH(QByteArray, data);
    QFETCH(QColor, top);
    QFETCH(QColor, bottom);
    const QImage picture = metafile::drawEmf(data, u"a.emf"_s);
    QCOMPARE(picture.pixelColor(20, 5), top);
    QCOMPARE(picture.pixelColor(20, 34), bottom);
}

// ---- The EMF a WMF carries ------------------------------------------------------

void TestMetafile::drawsTheEmfThatAWmfCarries() {
    // The WMF's own records draw red; the EMF it carries draws green.
    records::Emf emf(QSize(40, 40));
    withBrush(emf, 0, 160, 0).record(kEmrRectangle, rectl(0, 0, 40, 40));
    const QByteArray inner = emf.bytes();
    records::Wmf wmf(QSize(40, 40));
    records::Bytes comment;
    comment.u16(0x000F).u16(34 + int(inner.size()));
    comment.u32(0x43464D57).u32(1).u32(0x00010000).u16(0).u32(0).u32(1);
    comment.u32(quint32(inner.size())).u32(0).u32(quint32(inner.size())).raw(inner);
    wmf.record(0x0626, comment);
    wmf.record(0x02FC, records::Bytes().u16(0).rgb(255, 0, 0).u16(0)); // a red brush
    wmf.record(0x012D, records::Bytes().u16(0));
    wmf.record(0x041B, records::Bytes().i16(40).i16(40).i16(0).i16(0));
    const QByteArray carrying = wmf.bytes();
    QCOMPARE(metafile::drawWmf(carrying, u"a.wmf"_s).pixelColor(20, 20), QColor(0, 160, 0));

    // Without the comment, the WMF's records are drawn.
    records::Wmf plain(QSize(40, 40));
    plain.record(0x02FC, records::Bytes().u16(0).rgb(255, 0, 0).u16(0));
    plain.record(0x012D, records::Bytes().u16(0));
    plain.record(0x041B, records::Bytes().i16(40).i16(40).i16(0).i16(0));
    QCOMPARE(metafile::drawWmf(plain.bytes(), u"a.wmf"_s).pixelColor(20, 20), QColor(Qt::red));
}

// ---- Hostile files -----------------------------------------------------------------

// Text that once escaped into an SVG document and named files to read is
// drawn as text: no file is opened, not even a FIFO that would block.
void TestMetafile::textReachesNothingButThePicture() {
    const QString fifo = file(u"pipe.png"_s);
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString markup = u"]]></text><image xlink:href=\""_s + fifo + u"\" width=\"4000\"/><text><![CDATA["_s;
    records::Emf emf(QSize(60, 30));
    emf.record(kEmrSetBkMode, records::Bytes().u32(1));
    records::Bytes text;
    const int string = 60;                                       // after the fixed fields
    const int advances = string + int(markup.size() + 1) / 2 * 4; // after the string
    text.raw(rectl(0, 0, 59, 29).data).u32(1).f32(1).f32(1);     // bounds, graphics mode, scales
    text.i32(2).i32(20).u32(quint32(markup.size())).u32(string); // reference, count, string
    text.u32(0x100).u32(quint32(advances));                      // no rectangle; advances
    for (QChar c : markup)
        text.u16(c.unicode());
    text.pad4();
    for (qsizetype i = 0; i < markup.size(); ++i)
        text.i32(4);
    emf.record(kEmrExtTextOutW, text);
    // An EMF+ comment and an unknown record are skipped.
    emf.record(kEmrComment, records::Bytes().u32(8).raw("EMF+\x01\x40\x01\x00"));
    emf.record(250, records::Bytes().u32(1));
    const QImage picture = metafile::drawEmf(emf.bytes(), file(u"a.emf"_s));
    QCOMPARE(picture.size(), QSize(60, 30));
    int inked = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            inked += qAlpha(picture.pixel(x, y)) > 128 ? 1 : 0;
    QVERIFY(inked > 20);
    // Nobody opened the FIFO for reading: opening it to write without
    // waiting finds no reader.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    QCOMPARE(writer, -1);
    QCOMPARE(errno, ENXIO);
}

void TestMetafile::stopsWhatCostsTooMuch_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error"); // %1 is the file's path

    // More records than a picture may have, each of them cheap.
    records::Wmf records(QSize(10, 10));
    for (int i = 0; i < 250'000; ++i)
        records.record(0x0102, records::Bytes().u16(1)); // SETBKMODE
    QTest::newRow("too many records") << records.bytes() << u"many.wmf"_s
                                      << u"Picture \"%1\" takes too long to draw: it was stopped"_s;

    // Few records, each filling the largest picture.
    records::Emf fills(QSize(4096, 4096));
    withBrush(fills, 10, 20, 30);
    for (int i = 0; i < 200; ++i)
        fills.record(kEmrRectangle, rectl(0, 0, 4096, 4096));
    QTest::newRow("too much drawing") << fills.bytes() << u"fills.emf"_s
                                      << u"Picture \"%1\" takes too long to draw: it was stopped"_s;

    // A bitmap that claims far more pixels than the loader allows, and than
    // its record holds, is left out; the rest is drawn.
    Dib huge = twoRows(24, 0, false);
    qToLittleEndian<qint32>(60000, huge.info.data() + 4);
    qToLittleEndian<qint32>(60000, huge.info.data() + 8);
    QTest::newRow("bitmap claiming 60000 x 60000") << stretchedDib(huge) << u"huge.emf"_s << QString();
}

void TestMetafile::stopsWhatCostsTooMuch() {
    QFETCH(QByteArray, data);
    QFETCH(QString, file);
    QFETCH(QString, error);
    const QString message = errorOf([&] { drawFile(file, data); });
    QCOMPARE(message, QString(error).replace(u"%1"_s, file));
}

// ---- EMF+ fills -----------------------------------------------------------------

namespace {

// An EMF comment of EMF+ records, each a type, flags and data.
records::Bytes emfPlus(std::initializer_list<std::tuple<int, int, records::Bytes>> plus) {
    records::Bytes records;
    records.u32(0x2B464D45); // "EMF+"
    for (const auto& [type, flags, data] : plus)
        records.u16(type).u16(flags).u32(quint32(12 + data.data.size())).u32(quint32(data.data.size())).raw(data.data);
    return records::Bytes().u32(quint32(records.data.size())).raw(records.data);
}

} // namespace

// A fill with opacity as LibreOffice writes it: an EMF+ fill in a comment,
// then the same shape opaque in EMF records for readers without EMF+,
// until a GetDC record. The EMF+ fill is drawn, those EMF records are not;
// EMF+ records the player does not draw leave their EMF records drawn.
void TestMetafile::drawsEmfPlusFills_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QColor>("left");  // at (10, 20)
    QTest::addColumn<QColor>("right"); // at (30, 20)
    constexpr int kHeader = 0x4001, kGetDc = 0x4004, kFillRects = 0x400A, kFillPolygon = 0x400C, kFillPath = 0x4014,
                  kSetWorldTransform = 0x402A;
    using records::Bytes;
    // The left half in half-transparent blue, by EMF+, and opaque red in
    // the EMF records that stand in for it; then the right half green.
    const auto file = [&](const Bytes& fill) {
        records::Emf emf(QSize(40, 40));
        emf.record(kEmrComment, emfPlus({{kHeader, 1, Bytes().u32(0xDBC01002).u32(1).u32(96).u32(96)}, {kGetDc, 0, {}}}));
        emf.record(kEmrComment, emfPlus({std::make_tuple(fill.data.isEmpty() ? kFillPath : kFillPolygon, 0xC000, fill)}));
        withBrush(emf, 255, 0, 0).record(kEmrRectangle, rectl(0, 0, 20, 40));
        emf.record(kEmrComment, emfPlus({{kGetDc, 0, {}}}));
        emf.record(kEmrCreateBrush, records::Bytes().u32(3).u32(0).rgb(0, 128, 0).u32(0));
        emf.record(kEmrSelectObject, records::Bytes().u32(3));
        emf.record(kEmrRectangle, rectl(20, 0, 40, 40));
        return emf.bytes();
    };
    const Bytes polygon = Bytes().u32(0x800000FF).u32(4).i16(0).i16(0).i16(20).i16(0).i16(20).i16(40).i16(0).i16(40);
    const QColor halfBlue = QColor(0, 0, 255, 128), green(0, 128, 0);
    QTest::newRow("polygon") << file(polygon) << halfBlue << green;
    QTest::newRow("EMF+ record not drawn: its EMF records are") << file(Bytes()) << QColor(Qt::red) << green;

    records::Emf rects(QSize(40, 40));
    rects.record(kEmrComment, emfPlus({{kHeader, 1, Bytes().u32(0xDBC01002).u32(1).u32(96).u32(96)},
                                       {kFillRects, 0xC000, Bytes().u32(0x800000FF).u32(1).i16(0).i16(0).i16(20).i16(40)},
                                       {kGetDc, 0, {}}}));
    withBrush(rects, 0, 128, 0).record(kEmrRectangle, rectl(20, 0, 40, 40));
    QTest::newRow("rectangles") << rects.bytes() << halfBlue << green;

    // A world transform of EMF+ places fills otherwise: the EMF records draw them.
    records::Emf moved(QSize(40, 40));
    moved.record(kEmrComment, emfPlus({{kHeader, 1, Bytes().u32(0xDBC01002).u32(1).u32(96).u32(96)},
                                       {kSetWorldTransform, 0, Bytes().f32(2).f32(0).f32(0).f32(2).f32(0).f32(0)},
                                       {kGetDc, 0, {}}}));
    moved.record(kEmrComment, emfPlus({{kFillPolygon, 0xC000, polygon}}));
    withBrush(moved, 255, 0, 0).record(kEmrRectangle, rectl(0, 0, 20, 40));
    QTest::newRow("after an EMF+ transform") << moved.bytes() << QColor(Qt::red) << QColor(0, 0, 0, 0);
}

void TestMetafile::drawsEmfPlusFills() {
    QFETCH(QByteArray, data);
    QFETCH(QColor, left);
    QFETCH(QColor, right);
    const QImage picture = metafile::drawEmf(data, u"a.emf"_s);
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2 && std::abs(a.alpha() - b.alpha()) <= 2;
    };
    QVERIFY2(near(picture.pixelColor(10, 20), left), qPrintable(picture.pixelColor(10, 20).name(QColor::HexArgb)));
    QVERIFY2(near(picture.pixelColor(30, 20), right), qPrintable(picture.pixelColor(30, 20).name(QColor::HexArgb)));
}

// A bitmap the metafile stretches is smoothed, as the producers draw it;
// one drawn with a raster operation other than a copy, with a mask or a
// see-through colour keeps whole pixels.
void TestMetafile::stretchesBitmapsSmoothly_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("smooth");
    constexpr quint32 kSrcCopy = 0x00CC0020, kNotSrcCopy = 0x00330008, kSrcInvert = 0x00660046;
    const QRect all(0, 0, 40, 40), bitmap(0, 0, 2, 2);
    const auto one = [&](quint32 rop) {
        records::Emf emf(QSize(40, 40));
        emf.record(kEmrStretchDibits, stretchDibits(twoRows(24, 0, false), all, bitmap, rop));
        return emf.bytes();
    };
    QTest::newRow("copy") << one(kSrcCopy) << true;
    QTest::newRow("inverted copy") << one(kNotSrcCopy) << false;
    QTest::newRow("XOR") << one(kSrcInvert) << false;
    QTest::newRow("bitmap over its mask") << stretchedPair() << true;
}

void TestMetafile::stretchesBitmapsSmoothly() {
    QFETCH(QByteArray, data);
    QFETCH(bool, smooth);
    // Rows 19 and 20 meet where the top row of the bitmap meets its bottom row.
    const QImage picture = metafile::drawEmf(data, u"a.emf"_s);
    const QColor above = picture.pixelColor(20, 19), below = picture.pixelColor(20, 20);
    const auto pure = [](QColor c) {
        const int channels[] = {c.red(), c.green(), c.blue()};
        return std::all_of(std::begin(channels), std::end(channels), [](int v) { return v == 0 || v == 255; });
    };
    QVERIFY2(pure(above) != smooth && pure(below) != smooth,
             qPrintable(above.name(QColor::HexArgb) + u' ' + below.name(QColor::HexArgb)));
}

// ---- Screens of any density ---------------------------------------------------

// For a screen of two device pixels to a pixel, the picture has twice the
// pixels and carries the ratio; what lies between two pixels of the
// picture lands on whole device pixels, as a picture drawn at that
// resolution (not enlarged afterwards) has it; glyphs are twice as large.
void TestMetafile::drawsAtTheScreensDensity() {
    records::Emf emf(QSize(40, 20));
    withBrush(emf, 255, 0, 0);
    // Half units: the rectangle covers x from 10.5 to 11.5.
    emf.record(kEmrSetWorldTransform, records::Bytes().f32(0.5f).f32(0).f32(0).f32(0.5f).f32(0).f32(0));
    emf.record(kEmrRectangle, rectl(21, 0, 23, 40));
    const QByteArray data = emf.bytes();
    const QImage plain = metafile::drawEmf(data, u"a.emf"_s);
    QCOMPARE(plain.devicePixelRatio(), 1.0);
    QCOMPARE(plain.size(), QSize(40, 20));
    QVERIFY(plain.pixelColor(10, 10).alpha() > 64 && plain.pixelColor(10, 10).alpha() < 192);

    const QImage sharp = metafile::drawEmf(data, u"a.emf"_s, 2);
    QCOMPARE(sharp.devicePixelRatio(), 2.0);
    QCOMPARE(sharp.size(), QSize(80, 40));
    QCOMPARE(sharp.deviceIndependentSize(), QSizeF(40, 20));
    for (const int x : {21, 22})
        QCOMPARE(sharp.pixelColor(x, 20), QColor(Qt::red));
    for (const int x : {20, 23})
        QCOMPARE(sharp.pixelColor(x, 20).alpha(), 0);

    // Text: the same glyphs, twice as large.
    const auto inkBox = [](const QImage& picture) {
        QRect box;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (qAlpha(picture.pixel(x, y)) > 128)
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    const QByteArray text = textEmf(u"H"_s, 0);
    const QRect one = inkBox(metafile::drawEmf(text, u"a.emf"_s));
    const QRect two = inkBox(metafile::drawEmf(text, u"a.emf"_s, 2));
    QVERIFY(!one.isEmpty());
    QVERIFY2(std::abs(two.height() - 2 * one.height()) <= 2 && std::abs(two.width() - 2 * one.width()) <= 2,
             qPrintable(u"%1x%2 at 1, %3x%4 at 2"_s.arg(one.width()).arg(one.height()).arg(two.width()).arg(two.height())));
    QVERIFY(std::abs(two.top() - 2 * one.top()) <= 2 && std::abs(two.left() - 2 * one.left()) <= 2);
}

// No side of the picture passes the largest the player draws, in device
// pixels: a large picture is drawn at as high a ratio as that leaves.
void TestMetafile::holdsTheDensityWithinTheLargestPicture() {
    records::Emf emf(QSize(3000, 10));
    withBrush(emf, 255, 0, 0).record(kEmrRectangle, rectl(0, 0, 3000, 10));
    const QImage picture = metafile::drawEmf(emf.bytes(), u"a.emf"_s, 2);
    QCOMPARE(picture.width(), metafile::kMaxSide);
    QCOMPARE(picture.devicePixelRatio(), metafile::kMaxSide / 3000.0);
    QCOMPARE(picture.deviceIndependentSize().toSize(), QSize(3000, 10));
    QCOMPARE(picture.pixelColor(4000, 5), QColor(Qt::red));
}

// One small file for each place where a player's work can outgrow what the
// file costs to write (tests/metafile/hostile.h): each is drawn, or refused
// as too costly, within the picture's budget (bench/picture times them).
void TestMetafile::drawsOrRefusesHostileFiles_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("drawn");
    for (const hostile::Picture& picture : hostile::pictures())
        QTest::newRow(qPrintable(picture.name)) << picture.data << picture.file << picture.drawn;
}

void TestMetafile::drawsOrRefusesHostileFiles() {
    QFETCH(QByteArray, data);
    QFETCH(QString, file);
    QFETCH(bool, drawn);
    QImage picture;
    const QString error = errorOf([&] { picture = drawFile(file, data); });
    if (!drawn) {
        QCOMPARE(error, u"Picture \"%1\" takes too long to draw: it was stopped"_s.arg(file));
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QSize header = file.endsWith(u".emf"_s) ? metafile::emfSize(data, file) : metafile::wmfSize(data, file);
    QCOMPARE(picture.size(), header);
}

// ---- Clips and regions ----------------------------------------------------------

namespace {

constexpr int kEmrOffsetClipRgn = 26, kEmrExcludeClipRect = 29, kEmrIntersectClipRect = 30, kEmrFillRgn = 71,
              kEmrFrameRgn = 72, kEmrExtSelectClipRgn = 75, kEmrBeginPath = 59, kEmrEndPath = 60,
              kEmrSelectClipPath = 67, kEmrPolygon16 = 86;

// RGNDATA of `rects`.
records::Bytes regionData(std::initializer_list<QRect> rects) {
    records::Bytes data;
    data.u32(32).u32(1).u32(quint32(rects.size())).u32(quint32(rects.size() * 16)).raw(rectl(0, 0, 40, 40).data);
    for (const QRect& r : rects)
        data.raw(rectl(r.left(), r.top(), r.right() + 1, r.bottom() + 1).data);
    return data;
}

records::Bytes selectClip(std::initializer_list<QRect> rects, int mode) {
    const records::Bytes data = regionData(rects);
    return records::Bytes().u32(quint32(data.data.size())).u32(quint32(mode)).raw(data.data);
}

} // namespace

// Clip rectangles, clip regions and their modes, saved states and moved
// clips, a clip path; regions filled and framed: the pixels each leaves red.
void TestMetafile::clipsAndFillsRegions_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QList<QPoint>>("red");
    QTest::addColumn<QList<QPoint>>("clear");
    using records::Bytes;
    // A red brush, then `set`, then (unless it draws itself) the whole
    // picture filled.
    const auto emf = [](std::initializer_list<std::pair<int, Bytes>> set, bool fill = true) {
        records::Emf e(QSize(40, 40));
        withBrush(e, 255, 0, 0);
        for (const auto& [type, body] : set)
            e.record(quint32(type), body);
        if (fill)
            e.record(kEmrRectangle, rectl(-1, -1, 41, 41));
        return e.bytes();
    };
    constexpr int kAnd = 1, kXor = 3, kCopy = 5;
    QTest::newRow("clip rectangle")
        << emf({{kEmrIntersectClipRect, rectl(10, 10, 20, 20)}}) << QList<QPoint>{{10, 10}, {19, 19}}
        << QList<QPoint>{{9, 10}, {20, 19}, {30, 30}};
    QTest::newRow("rectangle left out")
        << emf({{kEmrExcludeClipRect, rectl(10, 10, 20, 20)}}) << QList<QPoint>{{9, 10}, {20, 19}, {30, 30}}
        << QList<QPoint>{{10, 10}, {19, 19}};
    QTest::newRow("clip of a saved state gone once it is restored")
        << emf({{kEmrSaveDc, Bytes()}, {kEmrIntersectClipRect, rectl(10, 10, 20, 20)}, {kEmrRestoreDc, Bytes().i32(-1)}})
        << QList<QPoint>{{5, 5}, {30, 30}} << QList<QPoint>{};
    QTest::newRow("clip kept by a saved state, moved, then restored")
        << emf({{kEmrIntersectClipRect, rectl(0, 0, 10, 10)},
                {kEmrSaveDc, Bytes()},
                {kEmrOffsetClipRgn, Bytes().i32(20).i32(20)},
                {kEmrRectangle, rectl(-1, -1, 41, 41)},
                {kEmrRestoreDc, Bytes().i32(-1)}})
        << QList<QPoint>{{5, 5}, {25, 25}} << QList<QPoint>{{15, 15}, {35, 5}};
    QTest::newRow("clip regions combined with XOR")
        << emf({{kEmrExtSelectClipRgn, selectClip({QRect(0, 0, 20, 40)}, kCopy)},
                {kEmrExtSelectClipRgn, selectClip({QRect(10, 0, 20, 40)}, kXor)}})
        << QList<QPoint>{{5, 5}, {25, 5}} << QList<QPoint>{{15, 5}, {35, 5}};
    QTest::newRow("overlapping rectangles of one region, with AND")
        << emf({{kEmrExtSelectClipRgn, selectClip({QRect(0, 0, 20, 20), QRect(10, 10, 20, 20)}, kAnd)}})
        << QList<QPoint>{{5, 5}, {25, 25}, {15, 15}} << QList<QPoint>{{25, 5}, {5, 25}, {35, 35}};
    Bytes triangle;
    triangle.raw(rectl(0, 0, 40, 40).data).u32(3).i16(0).i16(0).i16(40).i16(0).i16(0).i16(40);
    QTest::newRow("clip path")
        << emf({{kEmrBeginPath, Bytes()}, {kEmrPolygon16, triangle}, {kEmrEndPath, Bytes()},
                {kEmrSelectClipPath, Bytes().u32(kCopy)}})
        << QList<QPoint>{{5, 5}, {30, 5}} << QList<QPoint>{{35, 35}, {25, 30}};
    const Bytes square = regionData({QRect(10, 10, 20, 20)});
    QTest::newRow("region filled")
        << emf({{kEmrFillRgn, Bytes().raw(rectl(10, 10, 30, 30).data).u32(quint32(square.data.size())).u32(1)
                                  .raw(square.data)}},
               false)
        << QList<QPoint>{{10, 10}, {29, 29}, {20, 20}} << QList<QPoint>{{9, 9}, {30, 30}};
    QTest::newRow("region framed 3 pixels wide, 2 high")
        << emf({{kEmrFrameRgn, Bytes().raw(rectl(10, 10, 30, 30).data).u32(quint32(square.data.size())).u32(1)
                                   .i32(3).i32(2).raw(square.data)}},
               false)
        << QList<QPoint>{{10, 10}, {12, 20}, {27, 20}, {20, 11}, {20, 28}}
        << QList<QPoint>{{13, 20}, {26, 20}, {20, 12}, {20, 27}, {9, 9}};
}

void TestMetafile::clipsAndFillsRegions() {
    QFETCH(QByteArray, data);
    QFETCH(QList<QPoint>, red);
    QFETCH(QList<QPoint>, clear);
    const QImage picture = metafile::drawEmf(data, u"a.emf"_s);
    for (const QPoint p : red)
        QVERIFY2(picture.pixelColor(p) == QColor(Qt::red), qPrintable(u"(%1, %2)"_s.arg(p.x()).arg(p.y())));
    for (const QPoint p : clear)
        QVERIFY2(picture.pixelColor(p).alpha() == 0, qPrintable(u"(%1, %2)"_s.arg(p.x()).arg(p.y())));
}

namespace {

constexpr int kMetaSetBkColor = 0x0201, kMetaSetTextColor = 0x0209, kMetaSelectObject = 0x012D,
              kMetaDeleteObject = 0x01F0, kMetaCreateBrush = 0x02FC, kMetaCreatePatternBrush = 0x01F9,
              kMetaPatBlt = 0x061D;

records::Bytes patBlt(QRect r) {
    return records::Bytes().u32(0x00F00021).i16(r.height()).i16(r.width()).i16(r.top()).i16(r.left());
}

} // namespace

// A monochrome pattern brush takes the text colour for its dark pixels and
// the background colour for its light ones, as they are when it fills: a
// pattern coloured once for a fill is coloured again when they change.
void TestMetafile::coloursMonochromePatterns() {
    records::Wmf wmf(QSize(40, 8));
    records::Bytes brush;
    brush.i16(0).i16(8).i16(8).i16(2).u8(1).u8(1).raw(QByteArray(22, '\0'));
    for (int row = 0; row < 8; ++row)
        brush.u8(0x0F).u8(0); // the four left pixels dark, the four right ones light
    wmf.record(kMetaCreatePatternBrush, brush);
    wmf.record(kMetaSelectObject, records::Bytes().u16(0));
    wmf.record(kMetaSetTextColor, records::Bytes().rgb(255, 0, 0));
    wmf.record(kMetaSetBkColor, records::Bytes().rgb(0, 0, 255));
    wmf.record(kMetaPatBlt, patBlt(QRect(0, 0, 16, 8)));
    wmf.record(kMetaSetTextColor, records::Bytes().rgb(0, 128, 0));
    wmf.record(kMetaPatBlt, patBlt(QRect(16, 0, 16, 8)));
    wmf.record(kMetaSetBkColor, records::Bytes().rgb(255, 255, 0));
    wmf.record(kMetaPatBlt, patBlt(QRect(32, 0, 8, 8)));
    const QImage picture = metafile::drawWmf(wmf.bytes(), u"a.wmf"_s);
    QCOMPARE(picture.pixelColor(1, 3), QColor(255, 0, 0));
    QCOMPARE(picture.pixelColor(5, 3), QColor(0, 0, 255));
    QCOMPARE(picture.pixelColor(17, 3), QColor(0, 128, 0));
    QCOMPARE(picture.pixelColor(21, 3), QColor(0, 0, 255));
    QCOMPARE(picture.pixelColor(33, 3), QColor(0, 128, 0));
    QCOMPARE(picture.pixelColor(37, 3), QColor(255, 255, 0));
}

// A WMF object takes the lowest free slot of the table, as GDI numbers
// them: the one an object deleted left.
void TestMetafile::numbersWmfObjects() {
    records::Wmf wmf(QSize(40, 10));
    const auto solid = [](int r, int g, int b) { return records::Bytes().u16(0).rgb(r, g, b).u16(0); };
    wmf.record(kMetaCreateBrush, solid(255, 0, 0)); // slot 0
    wmf.record(kMetaCreateBrush, solid(0, 128, 0)); // slot 1
    wmf.record(kMetaDeleteObject, records::Bytes().u16(0));
    wmf.record(kMetaCreateBrush, solid(0, 0, 255)); // slot 0 again
    wmf.record(kMetaCreateBrush, solid(255, 255, 0)); // slot 2
    wmf.record(kMetaSelectObject, records::Bytes().u16(0));
    wmf.record(kMetaPatBlt, patBlt(QRect(0, 0, 10, 10)));
    wmf.record(kMetaSelectObject, records::Bytes().u16(1));
    wmf.record(kMetaPatBlt, patBlt(QRect(10, 0, 10, 10)));
    wmf.record(kMetaSelectObject, records::Bytes().u16(2));
    wmf.record(kMetaPatBlt, patBlt(QRect(20, 0, 10, 10)));
    const QImage picture = metafile::drawWmf(wmf.bytes(), u"a.wmf"_s);
    QCOMPARE(picture.pixelColor(5, 5), QColor(0, 0, 255));
    QCOMPARE(picture.pixelColor(15, 5), QColor(0, 128, 0));
    QCOMPARE(picture.pixelColor(25, 5), QColor(255, 255, 0));
}

PAKVISTA_TEST_MAIN(TestMetafile)
#include "tst_metafile.moc"
