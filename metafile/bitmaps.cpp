// SPDX-License-Identifier: GPL-2.0-or-later
// Bitmaps drawn in the raster operation of their record, masks, alpha
// blending, see-through colours, parallelograms and gradient fills.
#include "metafile/context.h"

#include <QLinearGradient>
#include <algorithm>

namespace metafile {

void Device::Impl::flushPending() {
    if (!pendingMask)
        return;
    const Pending pending = std::move(*pendingMask);
    pendingMask.reset();
    drawBlit(pending.blit, QPainter::CompositionMode_Screen);
}

void Device::Impl::drawImage(const QRectF& dest, const QImage& image, const QRectF& source,
                             QPainter::CompositionMode mode, double opacity) {
    const QTransform t = full();
    if (!usable(t) || image.isNull())
        return;
    QRectF target = dest;
    QImage picture = image;
    // A negative width or height mirrors the bitmap.
    const bool mirrorX = (target.width() < 0) != (source.width() < 0);
    const bool mirrorY = (target.height() < 0) != (source.height() < 0);
    target = target.normalized();
    QRectF from = source.normalized();
    if (mirrorX || mirrorY) {
        const QRect area = from.toAlignedRect().intersected(picture.rect());
        if (area.isEmpty())
            return;
        picture = picture.copy(area).mirrored(mirrorX, mirrorY);
        from = QRectF(QPointF(0, 0), QSizeF(area.size()));
    }
    const QRectF bounds = t.mapRect(target);
    spendArea(bounds, 4);
    spend(qint64(from.width()) * qint64(from.height()));
    if (!reasonable(bounds) || target.isEmpty())
        return;
    applyClip();
    painter.setTransform(t);
    painter.setCompositionMode(mode);
    painter.setOpacity(opacity);
    smoothing(true);
    painter.drawImage(target, picture, from);
    smoothing(false);
    painter.setOpacity(1.0);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// A stretched bitmap is averaged in the HALFTONE stretch mode; the others
// keep or drop whole pixels, as GDI does.

void Device::Impl::smoothing(bool on) {
    constexpr int kHalftone = 4;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, on && st.stretchMode == kHalftone);
}

// ---- Bitmaps and fills -----------------------------------------------------

namespace {

// The part `source` of the image, with the part `maskSource` of the mask,
// stretched over it, as its alpha: opaque where the mask is light, or where
// it is dark when `darkShows`.
QImage masked(const QImage& image, const QRectF& source, const QImage& mask, const QRectF& maskSource,
              bool darkShows) {
    const QRect area = source.normalized().toAlignedRect().intersected(image.rect());
    if (area.isEmpty())
        return {};
    QImage out = image.copy(area).convertToFormat(QImage::Format_ARGB32);
    const QRect maskArea = maskSource.normalized().toAlignedRect();
    if (maskArea.isEmpty() || !mask.rect().intersects(maskArea))
        return out; // no mask where it should be: the picture as it is
    const QImage m = mask.copy(maskArea).scaled(out.size()).convertToFormat(QImage::Format_ARGB32);
    if (m.size() != out.size())
        return out;
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        const auto* alphaLine = reinterpret_cast<const QRgb*>(m.constScanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const int gray = qGray(alphaLine[x]);
            line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), darkShows ? 255 - gray : gray);
        }
    }
    return out;
}

} // namespace

void Device::blit(Blit b) {
    Impl& d = *d_;
    if (b.image.isNull()) {
        // Without its bitmap (none given, or one that could not be read) an
        // operation on the source draws nothing.
        if (!ropUsesSource(b.rop))
            patBlt(b.dest, b.rop);
        return;
    }
    const QTransform t = d.full();
    if (!usable(t))
        return;
    const QRectF picture = t.mapRect(b.dest.normalized());
    // A bitmap drawn with OR and then with AND on the same place (or the
    // other way round) is one picture with a mask: the first bitmap's dark
    // pixels are where the second one shows.
    if (b.rop == kSrcPaint || b.rop == kSrcAnd) {
        if (d.pendingMask) {
            const auto& first = d.pendingMask->blit;
            const QRectF& at = d.pendingMask->picture;
            const bool same = std::abs(at.left() - picture.left()) < 0.5 && std::abs(at.top() - picture.top()) < 0.5 &&
                              std::abs(at.width() - picture.width()) < 0.5 &&
                              std::abs(at.height() - picture.height()) < 0.5;
            if (same && first.rop != b.rop) {
                // The first one is the mask: drawn with OR it is light
                // where the picture shows (the second is white elsewhere),
                // drawn with AND it is dark there (the second is black
                // elsewhere).
                const QImage combined =
                    masked(b.image, b.source, first.image, first.source, first.rop == kSrcAnd);
                d.pendingMask.reset();
                d.drawImage(b.dest, combined, QRectF(QPointF(0, 0), QSizeF(combined.size())),
                            QPainter::CompositionMode_SourceOver);
                return;
            }
            d.flushPending();
        }
        d.pendingMask = Impl::Pending{std::move(b), picture};
        return;
    }
    d.flushPending();
    switch (b.rop) {
    case kSrcInvert:
        d.drawBlit(b, QPainter::CompositionMode_Difference);
        break;
    case kNotSrcCopy:
        b.image.invertPixels();
        d.drawBlit(b, QPainter::CompositionMode_SourceOver);
        break;
    default:
        if (!ropUsesSource(b.rop)) {
            patBlt(b.dest, b.rop);
            break;
        }
        d.drawBlit(b, QPainter::CompositionMode_SourceOver);
        break;
    }
}

void Device::patBlt(const QRectF& dest, quint32 rop) {
    Impl& d = *d_;
    QPainterPath shape;
    shape.addRect(dest.normalized());
    const QTransform t = d.full();
    if (!usable(t))
        return;
    d.flushPending();
    const QPainterPath mapped = t.map(shape);
    d.spendArea(mapped.controlPointRect(), 4);
    if (!Impl::reasonable(mapped.controlPointRect()))
        return;
    d.applyClip();
    d.painter.setTransform(QTransform());
    switch (rop) {
    case kBlackness: d.painter.fillPath(mapped, Qt::black); break;
    case kWhiteness: d.painter.fillPath(mapped, Qt::white); break;
    case kDstInvert:
        d.painter.setCompositionMode(QPainter::CompositionMode_Difference);
        d.painter.fillPath(mapped, Qt::white);
        break;
    case kPatInvert:
        d.painter.setCompositionMode(QPainter::CompositionMode_Difference);
        d.painter.fillPath(mapped, d.qbrush(d.st.brush));
        break;
    case kPatCopy:
    default:
        if (rop == 0x00AA0029) // the destination itself: nothing changes
            break;
        d.fillPicture(mapped, d.st.brush);
        break;
    }
    d.painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void Device::alphaBlend(const QRectF& dest, QImage image, QRectF source, int constantAlpha, bool sourceAlpha) {
    if (image.isNull())
        return;
    d_->flushPending();
    if (!sourceAlpha)
        image = image.convertToFormat(QImage::Format_RGB32);
    d_->drawImage(dest, image, source, QPainter::CompositionMode_SourceOver, std::clamp(constantAlpha, 0, 255) / 255.0);
}

void Device::transparentBlt(const QRectF& dest, QImage image, QRectF source, QRgb transparent) {
    if (image.isNull())
        return;
    d_->flushPending();
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = transparent & 0x00ffffffu;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] & 0x00ffffffu) == key)
                line[x] = 0;
    }
    d_->drawImage(dest, image, source, QPainter::CompositionMode_SourceOver);
}

void Device::maskBlt(const QRectF& dest, QImage image, QRectF source, const QImage& mask, QPointF maskAt,
                     quint32 rop4) {
    d_->flushPending();
    if (image.isNull()) {
        patBlt(dest, rop4 & 0x00ffffff);
        return;
    }
    if (mask.isNull()) {
        blit({dest, std::move(image), source, rop4 & 0x00ffffff});
        return;
    }
    // Where the mask is 1 the foreground operation applies, elsewhere the
    // background one; the common case keeps the destination where it is 0.
    const QImage combined = masked(image, source, mask, QRectF(maskAt, source.size()), false);
    d_->drawImage(dest, combined, QRectF(QPointF(0, 0), QSizeF(combined.size())), QPainter::CompositionMode_SourceOver);
}

void Device::plgBlt(const QPolygonF& corners, QImage image, QRectF source, const QImage& mask, QPointF maskAt) {
    Impl& d = *d_;
    if (image.isNull() || corners.size() < 3 || source.isEmpty())
        return;
    d.flushPending();
    QImage picture = mask.isNull() ? image.copy(source.toAlignedRect())
                                   : masked(image, source, mask, QRectF(maskAt, source.size()), false);
    if (picture.isNull())
        return;
    // The affine map that takes the source rectangle to the parallelogram.
    const QPointF a = corners[0], b = corners[1], c = corners[2];
    const double w = picture.width(), h = picture.height();
    const QTransform shape((b.x() - a.x()) / w, (b.y() - a.y()) / w, (c.x() - a.x()) / h, (c.y() - a.y()) / h, a.x(),
                           a.y());
    const QTransform t = shape * d.full();
    if (!usable(t))
        return;
    const QRectF bounds = t.mapRect(QRectF(0, 0, w, h));
    d.spendArea(bounds, 4);
    d.spend(qint64(w * h));
    if (!Impl::reasonable(bounds))
        return;
    d.applyClip();
    d.painter.setTransform(t);
    d.smoothing(true);
    d.painter.drawImage(QPointF(0, 0), picture);
    d.smoothing(false);
}

void Device::gradientRect(const Vertex& topLeft, const Vertex& bottomRight, bool vertical) {
    Impl& d = *d_;
    const QTransform t = d.full();
    if (!usable(t))
        return;
    d.flushPending();
    const QRectF box = QRectF(topLeft.point, bottomRight.point);
    QLinearGradient gradient(box.topLeft(), vertical ? QPointF(box.left(), box.bottom()) : box.topRight());
    gradient.setColorAt(0, topLeft.color);
    gradient.setColorAt(1, bottomRight.color);
    QPainterPath shape;
    shape.addRect(box.normalized());
    const QRectF bounds = t.map(shape).controlPointRect();
    d.spendArea(bounds, 4);
    if (!Impl::reasonable(bounds))
        return;
    d.applyClip();
    d.painter.setTransform(t);
    d.painter.fillPath(shape, gradient);
}

void Device::gradientTriangle(const Vertex& a, const Vertex& b, const Vertex& c) {
    Impl& d = *d_;
    const QTransform t = d.full();
    if (!usable(t))
        return;
    d.flushPending();
    const QPointF pa = t.map(a.point), pb = t.map(b.point), pc = t.map(c.point);
    QPolygonF triangle({pa, pb, pc});
    const QRect area = triangle.boundingRect().toAlignedRect().intersected(QRect(QPoint(0, 0), d.size));
    d.spend(qint64(area.width()) * area.height() * 4 + 16);
    const double det = (pb.y() - pc.y()) * (pa.x() - pc.x()) + (pc.x() - pb.x()) * (pa.y() - pc.y());
    if (area.isEmpty() || std::abs(det) < 1e-9 || !Impl::reasonable(triangle.boundingRect()))
        return;
    // Each pixel takes the colours of the corners weighed by where it lies.
    QImage shade(area.size(), QImage::Format_ARGB32);
    for (int y = 0; y < area.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(shade.scanLine(y));
        const double py = area.top() + y + 0.5;
        for (int x = 0; x < area.width(); ++x) {
            const double px = area.left() + x + 0.5;
            double wa = ((pb.y() - pc.y()) * (px - pc.x()) + (pc.x() - pb.x()) * (py - pc.y())) / det;
            double wb = ((pc.y() - pa.y()) * (px - pc.x()) + (pa.x() - pc.x()) * (py - pc.y())) / det;
            wa = std::clamp(wa, 0.0, 1.0);
            wb = std::clamp(wb, 0.0, 1.0 - wa);
            const double wc = 1.0 - wa - wb;
            const auto mix = [&](int ca, int cb, int cc) {
                return std::clamp(int(std::lround(ca * wa + cb * wb + cc * wc)), 0, 255);
            };
            line[x] = qRgb(mix(a.color.red(), b.color.red(), c.color.red()),
                           mix(a.color.green(), b.color.green(), c.color.green()),
                           mix(a.color.blue(), b.color.blue(), c.color.blue()));
        }
    }
    QPainterPath shape;
    shape.addPolygon(triangle);
    shape.closeSubpath();
    QBrush brush(shade);
    brush.setTransform(QTransform::fromTranslate(area.left(), area.top()));
    d.applyClip();
    d.painter.setTransform(QTransform());
    d.painter.fillPath(shape, brush);
}

} // namespace metafile
