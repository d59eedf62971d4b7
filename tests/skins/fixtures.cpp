#include "fixtures.h"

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

const std::vector<Shape>& sampleShapes() {
    static const std::vector<Shape> shapes = {
        {Shape::Kind::Rectangle, {255, 0, 0}, QRect(10, 10, 40, 30), {}},
        {Shape::Kind::Ellipse, {0, 160, 0}, QRect(60, 10, 40, 40), {}},
        {Shape::Kind::Polygon, {0, 0, 255}, {}, {QPoint(10, 75), QPoint(40, 45), QPoint(70, 75)}},
        {Shape::Kind::Pie, {200, 100, 0}, QRect(110, 20, 40, 40), {QPoint(150, 40), QPoint(130, 20)}},
    };
    return shapes;
}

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

quint32 crc32(const char* data, qsizetype length) {
    quint32 crc = 0xFFFFFFFF;
    for (qsizetype i = 0; i < length; ++i) {
        crc ^= static_cast<quint8>(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

} // namespace

QByteArray pngClaiming(QSize size) {
    // Signature (8), then the IHDR chunk: length (4), type (4), width, height...
    QByteArray png = solidPicture({4, 4}, Qt::red, "png");
    qToBigEndian<quint32>(quint32(size.width()), png.data() + 16);
    qToBigEndian<quint32>(quint32(size.height()), png.data() + 20);
    constexpr qsizetype kIhdrType = 12, kIhdrCrc = 29;
    qToBigEndian<quint32>(crc32(png.constData() + kIhdrType, kIhdrCrc - kIhdrType), png.data() + kIhdrCrc);
    return png;
}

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
    image.save(&buffer, format);
    return bytes;
}

QByteArray sampleWmf() {
    return metafiles::writeWmf(kSampleSize, sampleShapes());
}
QByteArray textWmf() {
    // The writer draws shapes only: write one rectangle, then put a TEXTOUT
    // record (size in words, function, length, text padded to a word,
    // y, x) in the place of its record.
    QByteArray wmf =
        metafiles::writeWmf({100, 40}, {{Shape::Kind::Rectangle, {0, 0, 0}, QRect(0, 0, 1, 1), {}}});
    const QByteArray rectangle("\x07\0\0\0\x1B\x04\x01\0\x01\0\0\0\0\0", 14);
    const QByteArray text("\x09\0\0\0\x21\x05\x06\0Caf\xE9 !\x05\0\x0A\0", 18);
    wmf.replace(wmf.indexOf(rectangle), rectangle.size(), text);
    // The header's file size and largest record, in words.
    constexpr qsizetype kPlaceable = 22;
    qToLittleEndian<quint32>(quint32((wmf.size() - kPlaceable) / 2), wmf.data() + kPlaceable + 6);
    qToLittleEndian<quint32>(9, wmf.data() + kPlaceable + 12);
    return wmf;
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
        const QSize size = p.size.isValid() ? p.size : background;
        writeFile(folder + QLatin1String(p.file), solidPicture(size, QColor(red++, 0, 0), p.format));
    }
    writeFile(folder + QStringLiteral("peau.ini"), completeSkinIni());
    return folder;
}

} // namespace fixtures
