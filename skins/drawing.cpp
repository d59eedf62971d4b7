// SPDX-License-Identifier: GPL-2.0-or-later
#include "skins/drawing.h"

#include "metafile/bytes.h"
#include "metafile/metafile.h"
#include "skins/picture.h"
#include "skins/skinfile.h"

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace skins {
namespace {

using protocol::Format;

const char* readerFormat(Format format) {
    switch (format) {
    case Format::Bmp:
        return "bmp";
    case Format::Ico:
        return "ico";
    case Format::Png:
        return "png";
    case Format::Wmf:
        return "wmf";
    case Format::Emf:
        return "emf";
    }
    return "";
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

// The reader of the one format the request names.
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

// The size the picture's headers give, checked against the caps; nothing
// decoded yet.
QSize headerSize(const protocol::Request& request) {
    const QString& path = request.name;
    QSize size;
    switch (request.format) {
    case Format::Bmp:
    case Format::Png: {
        checkDeclaredLength(request.data, request.format, path);
        Reader r(request.data, readerFormat(request.format));
        size = r.reader.size();
        if (!size.isValid()) {
            // No header the reader takes: reading fails at once and says why.
            r.reader.read();
            throw unreadable(path, r.reader.errorString());
        }
        break;
    }
    case Format::Ico:
        checkDeclaredLength(request.data, request.format, path);
        size = iconSize(request.data, path);
        break;
    case Format::Wmf:
        size = player([&] { return metafile::wmfSize(request.data, path); });
        break;
    case Format::Emf:
        size = player([&] { return metafile::emfSize(request.data, path); });
        break;
    }
    checkSize(size, path);
    return size;
}

// The ratio a metafile of `size` is drawn at: the one asked for, or 1 when
// a side would pass the loader's cap in device pixels (the program then
// scales it itself).
qreal drawingRatio(const protocol::Request& request, QSize size) {
    const qreal ratio = qreal(request.ratio) / protocol::kRatioOne;
    if (request.ratio == protocol::kRatioOne || !protocol::IsMetafile(request.format))
        return 1.0;
    const auto side = [ratio](int length) { return qint64(std::ceil(length * ratio)); };
    return side(size.width()) > kMaxPictureSide || side(size.height()) > kMaxPictureSide ? 1.0 : ratio;
}

QImage decode(const protocol::Request& request, QSize size) {
    const QString& path = request.name;
    const qreal ratio = drawingRatio(request, size);
    QImage image;
    switch (request.format) {
    case Format::Bmp:
    case Format::Ico:
    case Format::Png: {
        Reader r(request.data, readerFormat(request.format));
        image = r.reader.read();
        if (image.isNull())
            throw unreadable(path, r.reader.errorString());
        break;
    }
    case Format::Wmf:
        image = player([&] { return metafile::drawWmf(request.data, path, ratio); });
        break;
    case Format::Emf:
        image = player([&] { return metafile::drawEmf(request.data, path, ratio); });
        break;
    }
    checkSize(image.size(), path);
    return image;
}

protocol::Answer failed(const QString& message) {
    protocol::Answer answer;
    answer.kind = protocol::Kind::Failed;
    answer.message = message;
    return answer;
}

} // namespace

protocol::Answer DrawPicture(const protocol::Request& request) {
    try {
        if (!request.size.isEmpty())
            return failed(QStringLiteral("Picture \"%1\" is drawn at its own size only").arg(request.name));
        const QSize size = headerSize(request);
        protocol::Answer answer;
        answer.size = size;
        if (qint64(size.width()) * size.height() > request.pixelsLeft) {
            answer.kind = protocol::Kind::OverPixels;
            return answer;
        }
        if (protocol::IsMetafile(request.format) && MetafileWork(request.data.size(), size) > request.workLeft) {
            answer.kind = protocol::Kind::OverWork;
            return answer;
        }
        answer.kind = protocol::Kind::Picture;
        answer.image = decode(request, size);
        // Drawn bigger than its headers said: the skin's budget, which counts
        // pixels at a ratio of 1, decides.
        const QSize frame = answer.image.deviceIndependentSize().toSize();
        if (qint64(frame.width()) * frame.height() > request.pixelsLeft) {
            answer.kind = protocol::Kind::OverPixels;
            answer.size = frame;
            answer.image = QImage();
        }
        return answer;
    } catch (const Error& e) {
        return failed(QString::fromUtf8(e.what()));
    } catch (const std::bad_alloc&) {
        return failed(QStringLiteral("Picture \"%1\" needs more memory than a picture may take").arg(request.name));
    }
}

QImage LoadPicture(const QString& path) { return PictureOf(DrawPicture(LonePictureRequest(path))); }

namespace {

// In this process: DrawPicture.
class LocalDrawer : public Drawer {
  public:
    protocol::Answer draw(const protocol::Request& request) override { return DrawPicture(request); }
};

} // namespace

PictureSource LocalPictures() {
    return {[] { return std::make_unique<LocalDrawer>(); }, nullptr};
}

} // namespace skins
