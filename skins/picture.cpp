// SPDX-License-Identifier: GPL-2.0-or-later
#include "skins/picture.h"

#include "skins/metafile.h"
#include "skins/skinfolder.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QtEndian>
#include <algorithm>

namespace skins {
namespace {

enum class Format { Bmp, Ico, Png, Wmf, Emf };

struct Known {
    const char* extension; // lower case, as Qt's readers name the format
    Format format;
    qint64 maxBytes;
};
constexpr Known kKnown[] = {
    {"bmp", Format::Bmp, kMaxPictureFileBytes}, {"ico", Format::Ico, kMaxPictureFileBytes},
    {"png", Format::Png, kMaxPictureFileBytes}, {"wmf", Format::Wmf, kMaxMetafileBytes},
    {"emf", Format::Emf, kMaxMetafileBytes},
};

const Known& knownFormat(const QString& path) {
    const QString extension = PictureExtension(path);
    for (const Known& known : kKnown) {
        if (extension.compare(QLatin1String(known.extension), Qt::CaseInsensitive) == 0)
            return known;
    }
    throw Error(QStringLiteral("Unknown picture file extension (.%1)").arg(extension));
}

QByteArray readPictureFile(const QString& path, qint64 maxBytes) {
    // Only a regular file is read: a folder has nothing to read and a FIFO or
    // a device could block or never end.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        throw OpenError(path, QStringLiteral("Not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw OpenError(path, file.errorString());
    QByteArray data = file.read(maxBytes + 1);
    if (data.size() > maxBytes)
        throw Error(
            QStringLiteral("Picture file \"%1\" is too large (more than %2 bytes)").arg(path).arg(maxBytes));
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Cannot read file \"%1\". %2").arg(path, file.errorString()));
    return data;
}

void checkSize(QSize size, const QString& path) {
    if (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide)
        throw Error(QStringLiteral("Picture \"%1\" is too large (%2 x %3 pixels)")
                        .arg(path)
                        .arg(size.width())
                        .arg(size.height()));
}

// Qt's BMP and ICO readers return what they could read of a cut file; the
// lengths that their headers declare tell that it was cut.
void checkDeclaredLength(const QByteArray& data, Format format, const QString& path) {
    const auto u16 = [&data](qsizetype at) { return qFromLittleEndian<quint16>(data.constData() + at); };
    const auto u32 = [&data](qsizetype at) { return qFromLittleEndian<quint32>(data.constData() + at); };
    qint64 declared = 0;
    if (format == Format::Bmp && data.size() >= 6 && data.startsWith("BM")) {
        declared = u32(2); // the file size
    } else if (format == Format::Ico && data.size() >= 6 && u16(0) == 0 && u16(2) == 1) {
        constexpr qsizetype kEntry = 16;
        for (qsizetype i = 0, at = 6; i < u16(4) && at + kEntry <= data.size(); ++i, at += kEntry)
            declared = std::max<qint64>(declared, qint64(u32(at + 12)) + u32(at + 8)); // offset + length
    }
    if (declared > data.size())
        throw Error(QStringLiteral("Picture \"%1\" is truncated").arg(path));
}

// The reader of the one format the extension names: no guessing from the
// content, so no other image plugin is loaded, and a file that is not of its
// kind fails.
QImage readRaster(QByteArray data, const char* format, const QString& path) {
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    checkSize(reader.size(), path);
    QImage image = reader.read();
    if (image.isNull())
        throw Error(QStringLiteral("Cannot read picture \"%1\": %2").arg(path, reader.errorString()));
    checkSize(image.size(), path);
    return image;
}

} // namespace

QString PictureExtension(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > slash ? path.mid(dot + 1) : QString();
}

Error OpenError(const QString& path, const QString& reason) {
    return Error(QStringLiteral("Cannot open file \"%1\". %2").arg(path, reason));
}

QImage LoadPicture(const QString& path) {
    const Known& known = knownFormat(path);
    const QByteArray data = readPictureFile(path, known.maxBytes);
    switch (known.format) {
    case Format::Bmp:
    case Format::Ico:
    case Format::Png:
        checkDeclaredLength(data, known.format, path);
        return readRaster(data, known.extension, path);
    case Format::Wmf:
        return metafile::drawWmf(data, path);
    case Format::Emf:
        return metafile::drawEmf(data, path);
    }
    Q_UNREACHABLE();
}

QImage LoadSkinPicture(const QString& folder, const QString& name) {
    const QString path = folder + name;
    knownFormat(path);
    if (!FileInside(folder, name))
        throw OpenError(path, QStringLiteral("No such file in the skin folder"));
    return LoadPicture(path);
}

} // namespace skins
