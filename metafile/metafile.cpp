// SPDX-License-Identifier: GPL-2.0-or-later
#include "metafile/metafile.h"

#include "metafile/device.h"
#include "metafile/records.h"

#include <QPainter>

namespace metafile {
namespace {

// A transparent picture to draw a metafile on, at 96 dots per inch so that
// fonts get the pixel sizes the records ask for.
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

template <typename Header, typename Play>
QImage draw(const Header& header, const QByteArray& data, const QString& path, Play play) {
    QImage image = transparentImage(header.pixels);
    QPainter painter(&image);
    Device device(painter, header.pixels, path);
    play(data, header, device, path);
    painter.end();
    return image;
}

} // namespace

QSize wmfSize(const QByteArray& data, const QString& path) {
    return readWmfHeader(data, path).pixels;
}

QSize emfSize(const QByteArray& data, const QString& path) {
    return readEmfHeader(data, path).pixels;
}

QImage drawWmf(const QByteArray& data, const QString& path) {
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
            return draw(*inner, *emf, path, playEmf);
        }
    }
    return draw(header, data, path, playWmf);
}

QImage drawEmf(const QByteArray& data, const QString& path) {
    return draw(readEmfHeader(data, path), data, path, playEmf);
}

} // namespace metafile
