// SPDX-License-Identifier: GPL-2.0-or-later
#include "skins/picture.h"

#include "skins/drawing.h"
#include "skins/picturecache.h"
#include "skins/skinfile.h"
#include "skins/skinfolder.h"

#include <QFileInfo>
#include <tuple>

namespace skins {
namespace {

using protocol::Format;

struct Known {
    const char* extension; // lower case
    Format format;
    qint64 maxBytes;
};
constexpr Known kKnown[] = {
    {"bmp", Format::Bmp, kMaxPictureFileBytes}, {"ico", Format::Ico, kMaxPictureFileBytes},
    {"png", Format::Png, kMaxPictureFileBytes}, {"wmf", Format::Wmf, kMaxMetafileBytes},
    {"emf", Format::Emf, kMaxMetafileBytes},
};
static_assert(kMaxPictureFileBytes <= protocol::kMaxDataBytes);

qint64 area(QSize size) {
    return qint64(size.width()) * size.height();
}

// A request for the whole picture at its own size and a pixel ratio of 1.
protocol::Request requestFor(const QString& path, Format format, const QByteArray& data, qint64 pixelsLeft,
                             qint64 workLeft) {
    protocol::Request request;
    request.format = format;
    request.pixelsLeft = pixelsLeft;
    request.workLeft = workLeft;
    request.name = path;
    request.data = data;
    return request;
}

} // namespace

QString PictureExtension(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > slash ? path.mid(dot + 1) : QString();
}

PictureFormat FormatOf(const QString& path) {
    const QString extension = PictureExtension(path);
    for (const Known& known : kKnown) {
        if (extension.compare(QLatin1String(known.extension), Qt::CaseInsensitive) == 0)
            return {known.format, known.maxBytes};
    }
    throw Error(QStringLiteral("Unknown picture file extension (.%1)").arg(extension));
}

Error OpenError(const QString& path, const QString& reason) {
    return Error(QStringLiteral("Cannot open file \"%1\". %2").arg(path, reason));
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

SkinPictures::SkinPictures(const QString& folder, PictureSource source, SkinBudget budget)
    : folder_(folder), source_(std::move(source)), budget_(budget) {}

SkinPictures::~SkinPictures() = default;

QImage SkinPictures::accepted(const protocol::Answer& answer, const protocol::Request& request) const {
    switch (answer.kind) {
    case protocol::Kind::Picture:
        return answer.image;
    case protocol::Kind::Failed:
        throw Error(answer.message);
    case protocol::Kind::OverPixels:
    case protocol::Kind::OverWork:
        break;
    }
    // Refused from the size its headers give, before it was drawn: the
    // skin's own count says why.
    check(answer.size, answer.size, request);
    throw Error(QStringLiteral("Picture \"%1\" was refused for a budget the skin keeps").arg(request.name));
}

std::pair<qint64, qint64> SkinPictures::check(QSize size, QSize frame, const protocol::Request& request) const {
    const QString& path = request.name;
    const qint64 pixels = pixels_ + area(size);
    if (pixels > budget_.pixels)
        throw Error(QStringLiteral("The pictures of the skin are too large: with \"%1\" (%2 x %3 pixels) they "
                                   "would cover %4 pixels, more than %5")
                        .arg(path)
                        .arg(size.width())
                        .arg(size.height())
                        .arg(pixels)
                        .arg(budget_.pixels));
    const qint64 work = protocol::IsMetafile(request.format) ? MetafileWork(request.data.size(), frame) : 0;
    const qint64 metafileWork = metafileWork_ + work;
    if (metafileWork > budget_.metafileWork)
        throw Error(QStringLiteral("The metafiles of the skin would take too long to draw: with \"%1\" (%2 bytes "
                                   "over %3 x %4 pixels) their drawing work would reach %5, more than %6")
                        .arg(path)
                        .arg(request.data.size())
                        .arg(frame.width())
                        .arg(frame.height())
                        .arg(metafileWork)
                        .arg(budget_.metafileWork));
    return {pixels, metafileWork};
}

void SkinPictures::charge(const QImage& image, const protocol::Request& request) {
    // Drawing work counts the picture's frame: its size at a pixel ratio of 1.
    std::tie(pixels_, metafileWork_) = check(image.size(), image.deviceIndependentSize().toSize(), request);
}

SkinPictures::Picture SkinPictures::load(const QString& name) {
    const QString given = folder_ + name;
    const PictureFormat known = FormatOf(given);
    const std::optional<QString> found = FindInside(folder_, name);
    if (!found)
        throw OpenError(given, QStringLiteral("No such file in the skin folder"));
    const QString path = *found;
    const QString real = QFileInfo(path).canonicalFilePath();
    if (const auto already = loaded_.constFind(real); !real.isEmpty() && already != loaded_.constEnd())
        return already.value();

    const QByteArray data = ReadSkinFile(path, known.maxBytes, QStringLiteral("Picture file"));
    const protocol::Request request = requestFor(path, known.format, data, std::max<qint64>(budget_.pixels - pixels_, 0),
                                                 std::max<qint64>(budget_.metafileWork - metafileWork_, 0));
    QByteArray key;
    std::optional<QImage> image;
    if (source_.cache) {
        key = source_.cache->keyOf(request);
        image = source_.cache->find(key);
    }
    const bool fromCache = image.has_value();
    if (!fromCache) {
        if (!drawer_)
            drawer_ = source_.startDrawer();
        image = accepted(drawer_->draw(request), request);
    }
    charge(*image, request);
    if (fromCache) {
        ++cached_;
    } else {
        ++drawn_;
        if (source_.cache)
            source_.cache->store(key, *image);
    }
    Picture picture{*image, known.format == Format::Bmp};
    loaded_.insert(real, picture);
    return picture;
}

} // namespace skins
