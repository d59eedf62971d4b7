// SPDX-License-Identifier: GPL-2.0-or-later
#include "skins/picture.h"

#include "metafile/bytes.h"
#include "metafile/metafile.h"
#include "skins/skinfile.h"
#include "skins/skinfolder.h"

#include <QBuffer>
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

bool isMetafile(Format format) {
    return format == Format::Wmf || format == Format::Emf;
}

const Known& knownFormat(const QString& path) {
    const QString extension = PictureExtension(path);
    for (const Known& known : kKnown) {
        if (extension.compare(QLatin1String(known.extension), Qt::CaseInsensitive) == 0)
            return known;
    }
    throw Error(QStringLiteral("Unknown picture file extension (.%1)").arg(extension));
}

Error tooLarge(const QString& path, qint64 width, qint64 height) {
    return Error(QStringLiteral("Picture \"%1\" is too large (%2 x %3 pixels)").arg(path).arg(width).arg(height));
}

void checkSize(QSize size, const QString& path) {
    if (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide)
        throw tooLarge(path, size.width(), size.height());
}

// A call of the metafile player, its errors turned into the loader's.
template <typename Call>
auto player(Call call) {
    try {
        return call();
    } catch (const metafile::Error& e) {
        throw Error(QString::fromUtf8(e.what()));
    }
}

Error unreadable(const QString& path, const QString& reason) {
    return Error(QStringLiteral("Cannot read picture \"%1\": %2").arg(path, reason));
}

// Little-endian fields of a file's bytes, 0 beyond its end.
metafile::Bytes fields(const QByteArray& data) { return {data.constData(), data.size()}; }

// Qt's BMP and ICO readers return what they could read of a cut file; the
// lengths that their headers declare tell that it was cut.
void checkDeclaredLength(const QByteArray& data, Format format, const QString& path) {
    const metafile::Bytes f = fields(data);
    qint64 declared = 0;
    if (format == Format::Bmp && data.size() >= 6 && data.startsWith("BM")) {
        declared = f.u32(2); // the file size
    } else if (format == Format::Ico && data.size() >= 6 && f.u16(0) == 0 && f.u16(2) == 1) {
        constexpr qsizetype kEntry = 16;
        for (qsizetype i = 0, at = 6; i < f.u16(4) && at + kEntry <= data.size(); ++i, at += kEntry)
            declared = std::max<qint64>(declared, qint64(f.u32(at + 12)) + f.u32(at + 8)); // offset + length
    }
    if (declared > data.size())
        throw Error(QStringLiteral("Picture \"%1\" is truncated").arg(path));
}

// The size of the picture of each entry of an icon, from the entry and the
// header of its image (a PNG file, or a bitmap twice the icon's height with
// its mask), as Qt's reader takes it; the size of the first entry, which the
// reader decodes. Every entry is checked, so that no entry of any size is
// decoded whole before it is refused.
QSize iconSize(const QByteArray& data, const QString& path) {
    const metafile::Bytes f = fields(data);
    constexpr qint64 kDirectory = 6, kEntry = 16;
    if (!f.holds(0, kDirectory) || f.u16(0) != 0 || (f.u16(2) != 1 && f.u16(2) != 2))
        throw unreadable(path, QStringLiteral("it is not an icon"));
    const int count = f.u16(4);
    if (count == 0 || !f.holds(kDirectory, count * kEntry))
        throw unreadable(path, QStringLiteral("its icon directory is wrong"));
    static const QByteArray kPngSignature("\x89PNG\r\n\x1A\n", 8);
    QSize first;
    for (int i = 0; i < count; ++i) {
        const qint64 entry = kDirectory + i * kEntry;
        const int entryWidth = quint8(data.at(entry)), entryHeight = quint8(data.at(entry + 1));
        const qint64 offset = f.u32(entry + 12);
        qint64 width = 0, height = 0;
        if (f.holds(offset, 24) && data.mid(offset, 8) == kPngSignature) {
            // The IHDR chunk comes first: its width and height, big-endian.
            width = qFromBigEndian<quint32>(data.constData() + offset + 16);
            height = qFromBigEndian<quint32>(data.constData() + offset + 20);
        } else if (f.holds(offset, 12)) {
            width = entryWidth != 0 ? entryWidth : f.i32(offset + 4);
            height = entryHeight != 0 ? entryHeight : f.i32(offset + 8) / 2;
        } else {
            throw unreadable(path, QStringLiteral("an icon entry lies outside the file"));
        }
        if (width <= 0 || height <= 0)
            throw unreadable(path, QStringLiteral("an icon entry is empty"));
        if (width > kMaxPictureSide || height > kMaxPictureSide)
            throw tooLarge(path, width, height);
        if (i == 0)
            first = QSize(int(width), int(height));
    }
    return first;
}

// The reader of the one format the extension names: no guessing from the
// content, so no other image plugin is loaded, and a file that is not of its
// kind fails.
struct Reader {
    QByteArray data;
    QBuffer buffer{&data};
    QImageReader reader;
    Reader(const QByteArray& bytes, const char* format) : data(bytes) {
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        reader.setFormat(format);
        reader.setAutoDetectImageFormat(false);
    }
};

// A picture file read and the size its headers give, not yet decoded.
struct Checked {
    const Known* known;
    QByteArray data;
    QSize size;
};

Checked readChecked(const QString& path) {
    const Known& known = knownFormat(path);
    Checked checked{&known, ReadSkinFile(path, known.maxBytes, QStringLiteral("Picture file")), {}};
    switch (known.format) {
    case Format::Bmp:
    case Format::Png: {
        checkDeclaredLength(checked.data, known.format, path);
        Reader r(checked.data, known.extension);
        checked.size = r.reader.size();
        if (!checked.size.isValid()) {
            // No header the reader takes: reading fails at once and says why.
            r.reader.read();
            throw unreadable(path, r.reader.errorString());
        }
        break;
    }
    case Format::Ico:
        checkDeclaredLength(checked.data, known.format, path);
        checked.size = iconSize(checked.data, path);
        break;
    case Format::Wmf:
        checked.size = player([&] { return metafile::wmfSize(checked.data, path); });
        break;
    case Format::Emf:
        checked.size = player([&] { return metafile::emfSize(checked.data, path); });
        break;
    }
    checkSize(checked.size, path);
    return checked;
}

QImage decode(const Checked& checked, const QString& path) {
    QImage image;
    switch (checked.known->format) {
    case Format::Bmp:
    case Format::Ico:
    case Format::Png: {
        Reader r(checked.data, checked.known->extension);
        image = r.reader.read();
        if (image.isNull())
            throw unreadable(path, r.reader.errorString());
        break;
    }
    case Format::Wmf:
        image = player([&] { return metafile::drawWmf(checked.data, path); });
        break;
    case Format::Emf:
        image = player([&] { return metafile::drawEmf(checked.data, path); });
        break;
    }
    checkSize(image.size(), path);
    return image;
}

qint64 area(QSize size) {
    return qint64(size.width()) * size.height();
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
    return decode(readChecked(path), path);
}

QImage WithTransparentColor(const QImage& bitmap) {
    if (bitmap.isNull())
        return bitmap;
    QImage image = bitmap.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = image.pixel(0, image.height() - 1) & RGB_MASK;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] & RGB_MASK) == key)
                line[x] = 0;
    }
    return image;
}

SkinPictures::Picture SkinPictures::load(const QString& name) {
    const QString given = folder_ + name;
    knownFormat(given);
    const std::optional<QString> found = FindInside(folder_, name);
    if (!found)
        throw OpenError(given, QStringLiteral("No such file in the skin folder"));
    const QString path = *found;
    const QString real = QFileInfo(path).canonicalFilePath();
    if (const auto already = loaded_.constFind(real); !real.isEmpty() && already != loaded_.constEnd())
        return already.value();

    const Checked checked = readChecked(path);
    const qint64 pixels = pixels_ + area(checked.size);
    if (pixels > budget_.pixels)
        throw Error(QStringLiteral("The pictures of the skin are too large: with \"%1\" (%2 x %3 pixels) they "
                                   "would cover %4 pixels, more than %5")
                        .arg(path)
                        .arg(checked.size.width())
                        .arg(checked.size.height())
                        .arg(pixels)
                        .arg(budget_.pixels));
    const qint64 work = isMetafile(checked.known->format) ? MetafileWork(checked.data.size(), checked.size) : 0;
    const qint64 metafileWork = metafileWork_ + work;
    if (metafileWork > budget_.metafileWork)
        throw Error(QStringLiteral("The metafiles of the skin would take too long to draw: with \"%1\" (%2 bytes "
                                   "over %3 x %4 pixels) their drawing work would reach %5, more than %6")
                        .arg(path)
                        .arg(checked.data.size())
                        .arg(checked.size.width())
                        .arg(checked.size.height())
                        .arg(metafileWork)
                        .arg(budget_.metafileWork));
    pixels_ = pixels;
    metafileWork_ = metafileWork;
    Picture picture{decode(checked, path), checked.known->format == Format::Bmp};
    loaded_.insert(real, picture);
    return picture;
}

} // namespace skins
