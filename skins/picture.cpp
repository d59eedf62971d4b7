// SPDX-License-Identifier: GPL-2.0-or-later
#include "skins/picture.h"

#include "skins/drawing.h"
#include "skins/picturecache.h"
#include "skins/skinfile.h"
#include "skins/skinfolder.h"

#include <QFileInfo>
#include <algorithm>
#include <limits>
#include <tuple>

namespace skins {
namespace {

using protocol::Format;

// A row of the table FormatOf searches: the extension alone picks the format and the byte cap that
// ReadSkinFile is given, and the file's content is not consulted.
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
// A raster file read up to its cap must still fit in the data part of one request.
static_assert(kMaxPictureFileBytes <= protocol::kMaxDataBytes);

// What a pixel that is not key but comes out as the key colour becomes.
constexpr QRgb kKeyNudged = 0xFF313131;

// Widened before multiplying: 70000 x 70000 is 4,900,000,000, which a 32-bit int cannot hold.
qint64 area(QSize size) {
    return qint64(size.width()) * size.height();
}

// A request for the whole picture at its own size: a metafile drawn at the
// screen's ratio, any other picture decoded as it is (a ratio of 1).
protocol::Request requestFor(const QString& path, Format format, const QByteArray& data, quint32 ratio,
                             qint64 pixelsLeft, qint64 workLeft) {
    protocol::Request request;
    request.format = format;
    request.ratio = protocol::IsMetafile(format) ? ratio : protocol::kRatioOne;
    request.pixelsLeft = pixelsLeft;
    request.workLeft = workLeft;
    request.name = path;
    request.data = data;
    return request;
}

} // namespace

// The extension without its dot, in the case it was written. A dot counts only after the last
// slash, so "dir.d/file" gives an empty string. With neither a dot nor a slash both positions are
// -1, which also gives an empty string.
QString PictureExtension(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > slash ? path.mid(dot + 1) : QString();
}

// Needs only the name, so callers can refuse an unknown extension before they touch the file. A
// name without an extension matches no row and throws as well.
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

// The bottom-left pixel names the transparent colour, and each pixel with the same red, green and
// blue becomes 0, wherever it lies in the picture. Alpha is masked out of the comparison, so a
// difference in alpha alone does not keep a pixel opaque.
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

// Resamples a picture for a screen's pixel ratio while keeping its logical size. Key-colour pixels
// are scaled separately as a mask, because smoothing them together with the drawing would tint its
// edges and blur the exact value that marks them. A picture already at the ratio comes back as it
// is.
QImage ForScreen(const QImage& picture, qreal ratio) {
    if (picture.isNull() || ratio <= 0 || qFuzzyCompare(picture.devicePixelRatio(), ratio))
        return picture;
    const QSize logical = picture.deviceIndependentSize().toSize();
    // A 25 x 25 picture at ratio 1.5 becomes 38 x 38 device pixels, 37.5 being rounded. A size
    // that rounds to nothing leaves the picture unscaled.
    const QSize device = (QSizeF(logical) * ratio).toSize();
    if (device.isEmpty())
        return picture;
    // The key-colour pixels leave the picture for a mask of their own.
    QImage source = picture.convertToFormat(QImage::Format_ARGB32);
    QImage keys(source.size(), QImage::Format_Grayscale8);
    keys.fill(0);
    bool keyed = false;
    for (int y = 0; y < source.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(source.scanLine(y));
        uchar* key = keys.scanLine(y);
        for (int x = 0; x < source.width(); ++x)
            if (line[x] == kKeyColour) {
                // Cleared to transparent, so the smooth scaling below takes no colour from it; the
                // mask remembers where it was.
                line[x] = 0;
                key[x] = 255;
                keyed = true;
            }
    }
    // Scaled premultiplied, so that see-through pixels lend no colour.
    QImage scaled = source.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32);
    // Where more than half of a device pixel was key, it is key; elsewhere
    // what is not key covers the whole pixel. No blend may come out exactly
    // as the key colour: it would be a hole.
    const QImage keyScaled =
        keyed ? keys.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : QImage();
    for (int y = 0; y < scaled.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(scaled.scanLine(y));
        const uchar* key = keyed ? keyScaled.constScanLine(y) : nullptr;
        for (int x = 0; x < scaled.width(); ++x) {
            // The share of this device pixel that was key, from 0 (none) to 255 (all).
            const int k = key ? key[x] : 0;
            if (k >= 128) {
                line[x] = kKeyColour;
                continue;
            }
            if (k > 0) {
                // The cleared key pixels lowered the alpha here, so it is divided by the share
                // that was not key. With k = 64 and alpha 191, (191 * 255 + 95) / 191 gives 255,
                // opaque again. The divisor is at least 128 since larger k was handled above, and
                // the cap at 255 absorbs the separate rounding of mask and picture.
                const int alpha = std::min(255, (qAlpha(line[x]) * 255 + (255 - k) / 2) / (255 - k));
                line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), alpha);
            }
            if (line[x] == kKeyColour)
                line[x] = kKeyNudged;
        }
    }
    if (!picture.hasAlphaChannel())
        scaled = scaled.convertToFormat(QImage::Format_RGB32);
    // Keeps the logical size: 150 device pixels at ratio 1.5 still lay out as 100.
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

// The ratio is held in the protocol's fixed point, in units of 1 / kRatioOne, and clamped between
// one half and kMaxRatio, so a request never carries a ratio outside that range.
SkinPictures::SkinPictures(const QString& folder, PictureSource source, SkinBudget budget, qreal ratio)
    : folder_(folder), source_(std::move(source)), budget_(budget),
      ratio_(quint32(std::clamp(qRound(ratio * protocol::kRatioOne), int(protocol::kRatioOne / 2),
                                int(protocol::kMaxRatio)))) {}

SkinPictures::~SkinPictures() = default;

// Turns an answer into its image or an exception. For an over-budget answer, check() normally
// throws with the totals; the last throw is reached when the size in the answer does not exceed
// the budget by the skin's own count.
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

// Returns the totals the skin would have with this picture, or throws; it stores nothing, so
// accepted() can call it just for its message. A total equal to the budget passes: with 900 of
// 1000 pixels used, 10 x 10 fits and 20 x 10 does not.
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
    // Only metafiles cost drawing work; other formats count by their pixels alone.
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

protocol::Request LonePictureRequest(const QString& path) {
    const PictureFormat known = FormatOf(path);
    protocol::Request request;
    request.format = known.format;
    request.name = path;
    request.data = ReadSkinFile(path, known.maxBytes, QStringLiteral("Picture file"));
    // No picture within the side cap covers more than this, so a lone picture is bound by the cap
    // and not by a skin's budget.
    request.pixelsLeft = qint64(kMaxPictureSide) * kMaxPictureSide;
    request.workLeft = std::numeric_limits<qint64>::max();
    return request;
}

QImage PictureOf(const protocol::Answer& answer) {
    if (answer.kind != protocol::Kind::Picture)
        throw Error(answer.message);
    return answer.image;
}

void SkinPictures::charge(const QImage& image, const protocol::Request& request) {
    // Pixels and drawing work count the picture's frame: its size at a pixel
    // ratio of 1.
    const QSize frame = image.deviceIndependentSize().toSize();
    // check() throws before the assignment, so a refused picture leaves both totals as they were.
    std::tie(pixels_, metafileWork_) = check(frame, frame, request);
}

// Resolves the name inside the skin folder, then takes the picture from this skin's loaded ones,
// the cache or the drawer, in that order. It is charged to the budget before it is kept anywhere.
SkinPictures::Picture SkinPictures::load(const QString& name) {
    const QString given = folder_ + name;
    const PictureFormat known = FormatOf(given);
    const std::optional<QString> found = FindInside(folder_, name);
    if (!found)
        throw OpenError(given, QStringLiteral("No such file in the skin folder"));
    const QString path = *found;
    const QString real = QFileInfo(path).canonicalFilePath();
    // Keyed by canonical path, so two names for one file share one picture, charged and counted
    // once. An empty path means it could not be resolved and must not match.
    if (const auto already = loaded_.constFind(real); !real.isEmpty() && already != loaded_.constEnd())
        return already.value();

    const QByteArray data = ReadSkinFile(path, known.maxBytes, QStringLiteral("Picture file"));
    // The drawer gets what is left of the budgets, so it can refuse from the headers before
    // decoding.
    const protocol::Request request = requestFor(path, known.format, data, ratio_,
                                                 std::max<qint64>(budget_.pixels - pixels_, 0),
                                                 std::max<qint64>(budget_.metafileWork - metafileWork_, 0));
    QByteArray key;
    std::optional<QImage> image;
    if (source_.cache) {
        key = source_.cache->keyOf(request);
        image = source_.cache->find(key);
    }
    const bool fromCache = image.has_value();
    if (!fromCache) {
        // Started at the first picture the cache lacks and reused after that; a skin served wholly
        // from the cache starts none.
        if (!drawer_)
            drawer_ = source_.startDrawer();
        image = accepted(drawer_->draw(request), request);
    }
    // Cached pictures are charged too, so a skin's budget does not depend on what the cache holds.
    // Charging comes before store() and insert(), so a picture over budget is kept in neither.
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
