// SPDX-License-Identifier: GPL-2.0-or-later
#include "fixtures.h"

#include "settings/settings.h"
#include "skins/confined.h"
#include "skins/samples/metafiles.h"
#include "skins/skinfolder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace fixtures {
namespace {

using metafiles::Shape;

// Builds the inputs of the skin tests in memory; only the program folder and whole skins are put
// on disk. Drawings go through the metafile writer, and a record it has no shape for is spliced
// into a one-rectangle WMF by wmfWithRecord, which then corrects the header. The PNG with a
// claimed size is a real one patched in place, its checksum computed again. kPictures and
// completeSkinIni() describe the same skin, so they must change together: writeCompleteSkin writes
// the table's pictures in order and numbers their colours as it goes.
const std::vector<Shape>& sampleShapes() {
    static const std::vector<Shape> shapes = {
        {Shape::Kind::Rectangle, {255, 0, 0}, QRect(10, 10, 40, 30), {}},
        {Shape::Kind::Ellipse, {0, 160, 0}, QRect(60, 10, 40, 40), {}},
        {Shape::Kind::Polygon, {0, 0, 255}, {}, {QPoint(10, 75), QPoint(40, 45), QPoint(70, 75)}},
        {Shape::Kind::Pie, {200, 100, 0}, QRect(110, 20, 40, 40), {QPoint(150, 40), QPoint(130, 20)}},
    };
    return shapes;
}

// The format is given apart from the file name because a suffix such as ".PNG" is part of what is
// tested. An invalid size, as QSize's default is, stands for the background's.
struct SkinPicture {
    const char* file;
    QSize size;
    const char* format;
};

// In the order of completeSkinIni(); FOND's size is given by the test.
const SkinPicture kPictures[] = {
    {"wait.png", {196, 196}, "png"},
    {"close.bmp", {18, 18}, "bmp"},
    {"closeover.ico", {18, 18}, "ico"},
    {"closeclic.PNG", {18, 18}, "png"},
    {"nolien.png", {196, 196}, "png"},
    {"nochange.png", {196, 196}, "png"},
    {"change.png", {195, 196}, "png"},
    {"okcolis.png", {196, 195}, "png"},
    {"undon.png", {196, 196}, "png"},
    {"noweb.png", {196, 196}, "png"},
    {"oklien.png", {196, 196}, "png"},
    {"badpass.png", {196, 196}, "png"},
    {"fond.bmp", {}, "bmp"},
};

// The CRC-32 of PNG chunks: all ones at the start, low bit first, inverted at the end. The mask 0u
// - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is applied
// without a branch.
quint32 crc32(const char* data, qsizetype length) {
    quint32 crc = 0xFFFFFFFF;
    for (qsizetype i = 0; i < length; ++i) {
        crc ^= static_cast<quint8>(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

// The writer draws shapes only: a WMF of `size` with `record` (whole, words
// in little-endian order) in the place of a one-pixel rectangle's record.
QByteArray wmfWithRecord(QSize size, const QByteArray& record) {
    QByteArray wmf = metafiles::writeWmf(size, {{Shape::Kind::Rectangle, {0, 0, 0}, QRect(0, 0, 1, 1), {}}});
    // Seven words: the length 7, the function 0x041B, then bottom 1, right 1, top 0, left 0. The
    // search needs the writer's exact bytes, and the length is passed because the literal holds
    // zeros.
    const QByteArray rectangle("\x07\0\0\0\x1B\x04\x01\0\x01\0\0\0\0\0", 14);
    wmf.replace(wmf.indexOf(rectangle), rectangle.size(), record);
    // The header's file size and largest record, in words.
    constexpr qsizetype kPlaceable = 22;
    // The placeable header's 22 bytes are not counted in the file size.
    qToLittleEndian<quint32>(quint32((wmf.size() - kPlaceable) / 2), wmf.data() + kPlaceable + 6);
    // `record` must be at least as long as the writer's other records, as its length is entered as
    // the largest.
    qToLittleEndian<quint32>(quint32(record.size() / 2), wmf.data() + kPlaceable + 12);
    return wmf;
}

// Keeps the low 16 bits of each value, so a 32-bit field takes two entries, low half first: {40,
// 0} is 40.
void appendWords(QByteArray& bytes, std::initializer_list<int> words) {
    for (int w : words) {
        bytes.append(char(w & 0xFF));
        bytes.append(char((w >> 8) & 0xFF));
    }
}

} // namespace

QByteArray pngClaiming(QSize size) {
    // Signature (8), then the IHDR chunk: length (4), type (4), width, height...
    QByteArray png = solidPicture({4, 4}, Qt::red, "png");
    // The pixel data stays that of a 4 x 4 picture; only the header claims more.
    qToBigEndian<quint32>(quint32(size.width()), png.data() + 16);
    qToBigEndian<quint32>(quint32(size.height()), png.data() + 20);
    constexpr qsizetype kIhdrType = 12, kIhdrCrc = 29;
    // The checksum covers the type and the 13 bytes of content, 29 - 12 = 17 bytes. With the old
    // one a decoder could refuse the file for its checksum and never look at the size.
    qToBigEndian<quint32>(crc32(png.constData() + kIhdrType, kIhdrCrc - kIhdrType), png.data() + kIhdrCrc);
    return png;
}

QString pictureHelper() { return QStringLiteral(PAKVISTA_PICTURE_HELPER); }

void useProgramFolder(const QString& folder) {
    settings::SetProgramFolder(folder);
    // QFile::link does not replace an existing name, so a second call for the same folder keeps
    // the first link.
    QFile::link(pictureHelper(), folder + QLatin1Char('/') + QLatin1String(skins::kPictureHelperName));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(folder + QStringLiteral("/cache")));
}

// Makes missing parent folders and replaces a file already there.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray solidPicture(QSize size, QColor color, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format must be named, as a buffer has no file suffix to tell it from.
    image.save(&buffer, format);
    return bytes;
}

QByteArray sampleWmf() {
    return metafiles::writeWmf(kSampleSize, sampleShapes());
}
// Nine words: 4 bytes of size, 2 of function, 2 of length, 6 of text, 2 each of y and x. The é is
// the single byte E9, so the text is even and needs no padding.
QByteArray textWmf() {
    // TEXTOUT: size in words, function, length, the text padded to a word, y, x.
    return wmfWithRecord({100, 40}, QByteArray("\x09\0\0\0\x21\x05\x06\0Caf\xE9 !\x05\0\x0A\0", 18));
}

QByteArray bitmapWmf(int sourceY, int sourceHeight) {
    // STRETCHDIB: size in words, function, raster operation (SRCCOPY), colour
    // use, source height, width, y, x, destination height, width, y, x; then
    // the bitmap: a BITMAPINFOHEADER and two 24-bit rows, bottom row first,
    // each padded to 4 bytes.
    QByteArray dib;
    // Width 2, height 2, 1 plane, 24 bits, no compression, 16 bytes of pixels: two rows of 6
    // bytes, each padded to 8. The positive height is what makes the bottom row come first.
    appendWords(dib, {40, 0, 2, 0, 2, 0, 1, 24, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    dib.append(QByteArray("\xFF\0\0\xFF\0\0\0\0", 8)); // blue, blue (BGR)
    dib.append(QByteArray("\0\0\xFF\0\0\xFF\0\0", 8)); // red, red
    QByteArray record;
    // With the 56 bytes of bitmap this is 14 + 28 = 42 words.
    const int words = 3 + 2 + 1 + 8 + int(dib.size()) / 2;
    appendWords(record, {words, 0, 0x0F43, 0x0020, 0x00CC, 0, sourceHeight, 2, sourceY, 0, 40, 40, 10, 10});
    return wmfWithRecord({60, 60}, record + dib);
}

QByteArray sampleEmf() {
    return metafiles::writeEmf(kSampleSize, sampleShapes());
}

QByteArray completeSkinIni() {
    return "[INTERFACE]\r\n"
           "WAIT=wait.png\r\nCLOSE=close.bmp\r\nCLOSEOVER=closeover.ico\r\nCLOSECLIC=closeclic.PNG\r\n"
           "NOLIEN=nolien.png\r\nNOCHANGE=nochange.png\r\nCHANGE=change.png\r\nOKCOLIS=okcolis.png\r\n"
           "UNDON=undon.png\r\nNOWEB=noweb.png\r\nOKLIEN=oklien.png\r\nBADPASS=badpass.png\r\n"
           "FOND=fond.bmp\r\n"
           "PROGRESSOMB=97, 155, 151\r\nPROGRESSCLAR=10 20 30\r\n"
           "[SONS]\r\n"
           "NOWEB=noweb.ogg\r\nBADPASS=badpass.ogg\r\nWAIT=wait.ogg\r\nOKLIEN=oklien.ogg\r\nNOLIEN=nolien."
           "ogg\r\n"
           "CHANGE=change.ogg\r\nNOCHANGE=nochange.ogg\r\nOKCOLIS=okcolis.ogg\r\nUNDON=undon.ogg\r\n";
}

QString writeCompleteSkin(const QString& name, QSize background) {
    const QString folder = skins::SkinsFolder() + name + QLatin1Char('/');
    int red = 1;
    for (const SkinPicture& p : kPictures) {
        // Only FOND's entry has an invalid size, so only it takes `background`.
        const QSize size = p.size.isValid() ? p.size : background;
        writeFile(folder + QLatin1String(p.file), solidPicture(size, QColor(red++, 0, 0), p.format));
    }
    writeFile(folder + QStringLiteral("peau.ini"), completeSkinIni());
    return folder;
}

} // namespace fixtures
