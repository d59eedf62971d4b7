// SPDX-License-Identifier: GPL-2.0-or-later
// Bitmaps drawn in the raster operation of their record, masks, alpha
// blending, see-through colours, parallelograms and gradient fills.
#include "metafile/context.h"
#include "metafile/metafile.h"

#include <QLinearGradient>
#include <algorithm>

namespace metafile {

void Device::Impl::flushPending() {
    if (!pendingMask)
        return;
    const Pending pending = std::move(*pendingMask);
    pendingMask.reset();
    drawBlit(pending.blit, QPainter::CompositionMode_Screen, Edges::Hard);
}

namespace {

// The map of the pixels of `source` onto `dest`, a negative width or height
// of either mirroring the bitmap.
QTransform sourceToDest(const QRectF& dest, const QRectF& source) {
    const bool mirrorX = (dest.width() < 0) != (source.width() < 0);
    const bool mirrorY = (dest.height() < 0) != (source.height() < 0);
    const QRectF d = dest.normalized(), s = source.normalized();
    if (!(s.width() > 0) || !(s.height() > 0))
        return QTransform(0, 0, 0, 0, 0, 0);
    const double sx = d.width() / s.width(), sy = d.height() / s.height();
    return QTransform::fromTranslate(-s.left(), -s.top()) *
           QTransform(mirrorX ? -sx : sx, 0, 0, mirrorY ? -sy : sy, mirrorX ? d.right() : d.left(),
                      mirrorY ? d.bottom() : d.top());
}

} // namespace

Device::Reach Device::Impl::reachOf(const QTransform& toPicture, const QRectF& source, QSize bitmap) const {
    Reach reach;
    if (!usable(toPicture))
        return reach;
    QRectF visible = pictureRect();
    if (const auto clip = clipRegion())
        visible &= QRectF(clip->boundingRect());
    // (Cut to the bitmap before it is made whole pixels: a record's corner
    // and size can add up past the range of int.)
    const QRect within =
        source.normalized().intersected(QRectF(QPointF(0, 0), QSizeF(bitmap))).toAlignedRect().intersected(
            QRect(QPoint(0, 0), bitmap));
    if (visible.isEmpty() || within.isEmpty())
        return reach;
    // What maps into the visible part, and a pixel around for smoothing.
    const QRectF back = toPicture.inverted().mapRect(visible);
    if (!reasonable(back.intersected(QRectF(within))))
        return reach;
    reach.area = back.intersected(QRectF(within)).toAlignedRect().adjusted(-2, -2, 2, 2).intersected(within);
    // A bitmap shrunk to less than half its size keeps two of its pixels
    // for each pixel of the picture, in the direction it shrinks least.
    const double across = std::hypot(toPicture.m11(), toPicture.m12());
    const double down = std::hypot(toPicture.m21(), toPicture.m22());
    const double density = std::max(across, down);
    if (density > 0 && density < 0.5)
        reach.step = int(std::min(0.5 / density, double(kMaxSide)));
    return reach;
}

namespace {

// A bitmap decoded while another one is held back (the first of a bitmap
// and its mask) keeps the two within 16 Mi pixels (64 MiB): past that, it
// keeps one pixel in two, or more.
Device::Reach withinHeld(Device::Reach reach, qint64 held) {
    constexpr qint64 kMaxHeldPixels = qint64(16) << 20;
    const auto pixels = [&] {
        return qint64((reach.area.width() + reach.step - 1) / reach.step) *
               ((reach.area.height() + reach.step - 1) / reach.step);
    };
    while (!reach.area.isEmpty() && held + pixels() > kMaxHeldPixels && reach.step < kMaxSide)
        reach.step *= 2;
    return reach;
}

} // namespace

qint64 Device::Impl::heldPixels() const {
    return pendingMask ? qint64(pendingMask->blit.image.width()) * pendingMask->blit.image.height() : 0;
}

Device::Reach Device::reach(const QRectF& dest, const QRectF& source, QSize size) const {
    return withinHeld(d_->reachOf(sourceToDest(dest, source) * d_->full(), source, size), d_->heldPixels());
}

Device::Reach Device::reach(const QPolygonF& corners, const QRectF& source, QSize size) const {
    if (corners.size() < 3 || !(std::abs(source.width()) > 0) || !(std::abs(source.height()) > 0))
        return {};
    return withinHeld(d_->reachOf(parallelogram(corners, source) * d_->full(), source, size), d_->heldPixels());
}

QRectF Device::Reach::within(const QRectF& source) const {
    return QRectF((source.left() - area.left()) / step, (source.top() - area.top()) / step, source.width() / step,
                  source.height() / step);
}

QTransform Device::parallelogram(const QPolygonF& corners, const QRectF& source) {
    // The source's top-left corner to the first corner, its top-right one to
    // the second and its bottom-left one to the third.
    const QPointF a = corners[0], b = corners[1], c = corners[2];
    const double w = source.width(), h = source.height();
    return QTransform::fromTranslate(-source.left(), -source.top()) *
           QTransform((b.x() - a.x()) / w, (b.y() - a.y()) / w, (c.x() - a.x()) / h, (c.y() - a.y()) / h, a.x(),
                      a.y());
}

void Device::Impl::drawImage(const QRectF& dest, const QImage& image, const QRectF& source,
                             QPainter::CompositionMode mode, Edges edges, double opacity) {
    const QTransform t = full();
    if (!usable(t) || image.isNull())
        return;
    const QRectF target = dest.normalized();
    const QRectF bounds = t.mapRect(target);
    spendArea(bounds, 4);
    if (!reasonable(bounds) || target.isEmpty())
        return;
    // Only the part of the bitmap that can be seen is copied (mirrored,
    // when a negative width or height asks for it).
    const Reach reach = reachOf(sourceToDest(dest, source) * t, source, image.size());
    if (reach.area.isEmpty())
        return;
    spend(qint64(reach.area.width()) * reach.area.height());
    const bool mirrorX = (dest.width() < 0) != (source.width() < 0);
    const bool mirrorY = (dest.height() < 0) != (source.height() < 0);
    QImage part = reach.area == image.rect() ? image : image.copy(reach.area);
    QRectF from = source.normalized().translated(-reach.area.topLeft());
    if (mirrorX || mirrorY) {
        part = part.mirrored(mirrorX, mirrorY);
        if (mirrorX)
            from.moveLeft(part.width() - from.right());
        if (mirrorY)
            from.moveTop(part.height() - from.bottom());
    }
    applyClip();
    painter.setTransform(t);
    painter.setCompositionMode(mode);
    painter.setOpacity(opacity);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, edges == Edges::Smooth);
    painter.drawImage(target, part, from);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setOpacity(1.0);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// ---- Bitmaps and fills -----------------------------------------------------

namespace {

// `image` with the part `maskSource` of the mask stretched over its part
// `source` as its alpha: opaque where the mask is light, or where it is
// dark when `darkShows`; where the mask has no pixels, the image as it is.
QImage masked(QImage image, const QRectF& source, const QImage& mask, const QRectF& maskSource, bool darkShows) {
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QRectF from = source.normalized(), on = maskSource.normalized();
    if (image.isNull() || mask.isNull() || on.isEmpty() || from.isEmpty())
        return image;
    const double sx = on.width() / from.width(), sy = on.height() / from.height();
    // The pixel of the mask at `v`, -1 outside it (or far beyond int).
    const auto pixelOf = [](double v, int size) {
        return v >= 0 && v < size ? int(v) : -1;
    };
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const int my = pixelOf(std::floor(on.top() + (y + 0.5 - from.top()) * sy), mask.height());
        if (my < 0)
            continue;
        for (int x = 0; x < image.width(); ++x) {
            const int mx = pixelOf(std::floor(on.left() + (x + 0.5 - from.left()) * sx), mask.width());
            if (mx < 0)
                continue;
            const int gray = qGray(mask.pixel(mx, my));
            line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), darkShows ? 255 - gray : gray);
        }
    }
    return image;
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
                d.spend(qint64(b.image.width()) * b.image.height() * 4);
                const QImage combined =
                    masked(std::move(b.image), b.source, first.image, first.source, first.rop == kSrcAnd);
                d.pendingMask.reset();
                // A picture with see-through parts: smooth, as the producers
                // draw it (LibreOffice writes its pictures with alpha so).
                d.drawImage(b.dest, combined, b.source, QPainter::CompositionMode_SourceOver, Impl::Edges::Smooth);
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
        d.drawBlit(b, QPainter::CompositionMode_Difference, Impl::Edges::Hard);
        break;
    case kNotSrcCopy:
        b.image.invertPixels();
        d.drawBlit(b, QPainter::CompositionMode_SourceOver, Impl::Edges::Hard);
        break;
    default:
        if (!ropUsesSource(b.rop)) {
            patBlt(b.dest, b.rop);
            break;
        }
        // A copy (the other operations on the source are drawn as one).
        d.drawBlit(b, QPainter::CompositionMode_SourceOver,
                   b.rop == kSrcCopy ? Impl::Edges::Smooth : Impl::Edges::Hard);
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
    d_->drawImage(dest, image, source, QPainter::CompositionMode_SourceOver, Impl::Edges::Smooth,
                  std::clamp(constantAlpha, 0, 255) / 255.0);
}

void Device::transparentBlt(const QRectF& dest, QImage image, QRectF source, QRgb transparent) {
    if (image.isNull())
        return;
    d_->flushPending();
    d_->spend(qint64(image.width()) * image.height());
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = transparent & 0x00ffffffu;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] & 0x00ffffffu) == key)
                line[x] = 0;
    }
    d_->drawImage(dest, image, source, QPainter::CompositionMode_SourceOver, Impl::Edges::Hard);
}

void Device::maskBlt(const QRectF& dest, QImage image, QRectF source, const QImage& mask, const QRectF& maskSource,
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
    d_->spend(qint64(image.width()) * image.height() * 4);
    const QImage combined = masked(std::move(image), source, mask, maskSource, false);
    d_->drawImage(dest, combined, source, QPainter::CompositionMode_SourceOver, Impl::Edges::Hard);
}

void Device::plgBlt(const QPolygonF& corners, QImage image, QRectF source, const QImage& mask,
                    const QRectF& maskSource) {
    Impl& d = *d_;
    if (image.isNull() || corners.size() < 3 || source.isEmpty())
        return;
    d.flushPending();
    const QTransform t = parallelogram(corners, source) * d.full();
    if (!usable(t))
        return;
    const QRectF bounds = t.mapRect(source);
    d.spendArea(bounds, 4);
    if (!Impl::reasonable(bounds))
        return;
    // Only the part of the bitmap that can be seen is copied.
    const Reach reach = d.reachOf(t, source, image.size());
    if (reach.area.isEmpty())
        return;
    d.spend(qint64(reach.area.width()) * reach.area.height() * (mask.isNull() ? 1 : 4));
    QImage part = reach.area == image.rect() ? image : image.copy(reach.area);
    if (!mask.isNull())
        part = masked(std::move(part), source.translated(-reach.area.topLeft()), mask, maskSource, false);
    d.applyClip();
    d.painter.setTransform(QTransform::fromTranslate(reach.area.left(), reach.area.top()) * t);
    // Smooth, as a copy, unless a mask cuts it.
    d.painter.setRenderHint(QPainter::SmoothPixmapTransform, mask.isNull());
    d.painter.drawImage(QPointF(0, 0), part);
    d.painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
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
