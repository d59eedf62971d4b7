// SPDX-License-Identifier: GPL-2.0-or-later
#include "metafile/metafile.h"

#include "metafile/device.h"
#include "metafile/records.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace metafile {
namespace {

// A transparent picture to draw a metafile on, at 96 dots per inch so that
// fonts get the pixel sizes the device asks for.
QImage transparentImage(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        throw Error(QStringLiteral("Not enough memory for a picture of %1 x %2 pixels")
                        .arg(size.width())
                        .arg(size.height()));
    image.fill(Qt::transparent);
    constexpr int kDotsPerMeter = 3780; // 96 dots per inch
    image.setDotsPerMeterX(kDotsPerMeter);
    image.setDotsPerMeterY(kDotsPerMeter);
    return image;
}

// The ratio of device pixels to pixels a picture of `size` is drawn at.
double ratioFor(QSize size, double asked) {
    double ratio = std::isfinite(asked) ? std::clamp(asked, 0.25, 8.0) : 1.0;
    const int side = std::max(size.width(), size.height());
    if (side * ratio > kMaxSide)
        ratio = double(kMaxSide) / side;
    return ratio;
}

template <typename Header, typename Play>
QImage draw(Header header, const QByteArray& data, const QString& path, Play play, double devicePixelRatio) {
    const double ratio = ratioFor(header.pixels, devicePixelRatio);
    header.pixels = QSize(std::max(1, int(std::lround(header.pixels.width() * ratio))),
                          std::max(1, int(std::lround(header.pixels.height() * ratio))));
    QImage image = transparentImage(header.pixels);
    QPainter painter(&image);
    Device device(painter, header.pixels, path, ratio);
    play(data, header, device, path);
    painter.end();
    image.setDevicePixelRatio(ratio);
    return image;
}

} // namespace

QSize wmfSize(const QByteArray& data, const QString& path) {
    return readWmfHeader(data, path).pixels;
}

QSize emfSize(const QByteArray& data, const QString& path) {
    return readEmfHeader(data, path).pixels;
}

QImage drawWmf(const QByteArray& data, const QString& path, double devicePixelRatio) {
    const WmfHeader header = readWmfHeader(data, path);
    // A WMF that carries the EMF it was made from is drawn from that EMF,
    // over the WMF's own frame.
    if (const auto emf = embeddedEmf(data, header)) {
        std::optional<EmfHeader> inner;
        try {
            inner = readEmfHeader(*emf, path);
        } catch (const Error&) {
        }
        if (inner) {
            inner->pixels = header.pixels;
            return draw(*inner, *emf, path, playEmf, devicePixelRatio);
        }
    }
    return draw(header, data, path, playWmf, devicePixelRatio);
}

QImage drawEmf(const QByteArray& data, const QString& path, double devicePixelRatio) {
    return draw(readEmfHeader(data, path), data, path, playEmf, devicePixelRatio);
}

} // namespace metafile
