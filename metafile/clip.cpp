// SPDX-License-Identifier: GPL-2.0-or-later
// The clip, and the regions that records fill, frame, invert or select as
// the clip. As GDI keeps them, both are sets of whole pixels: rectangles,
// combined with QRegion's operations, whose work grows with the rectangles
// (Qt's path operations, which grow with the square of the edges that
// cross, are not used). A clip path or a region that a rotation turns is
// rasterized into the pixels whose centres it covers.
#include "metafile/context.h"

#include <algorithm>
#include <cmath>

namespace metafile {

namespace {

// Coordinates beyond this are held to it: no picture reaches them, and the
// arithmetic of QRect stays within int.
constexpr qint64 kFarPixels = qint64(1) << 26;

int held(qint64 v) {
    return int(std::clamp(v, -kFarPixels, kFarPixels));
}
int held(double v) {
    return finite(v) ? int(std::clamp(v, double(-kFarPixels), double(kFarPixels))) : 0;
}

// What one rectangle of a region costs in a region operation: measured
// with Qt 6.4, about half a microsecond.
constexpr qint64 kRectWork = 100;

// Bands of rows, and the most rectangles in one band.
struct Shape {
    qint64 bands = 0, widest = 0;
};
Shape shapeOf(const QRegion& region) {
    Shape shape;
    int top = 0;
    qint64 inBand = 0;
    for (const QRect& r : region) {
        if (shape.bands == 0 || r.top() != top) {
            ++shape.bands;
            top = r.top();
            inBand = 0;
        }
        shape.widest = std::max(shape.widest, ++inBand);
    }
    return shape;
}

// The band of rows [top, bottom) of the runs `runs`, as rectangles.
void addBand(std::vector<QRect>& rects, const std::vector<std::pair<int, int>>& runs, int top, int bottom) {
    for (const auto& [left, right] : runs)
        rects.emplace_back(left, top, right - left, bottom - top);
}

} // namespace

Clip::Clip(QRegion region, std::shared_ptr<qint64> live) : region_(std::move(region)), live_(std::move(live)) {
    *live_ += region_.rectCount();
    for (const QRect& r : region_)
        spans_ += r.height();
}

Clip::~Clip() {
    *live_ -= region_.rectCount();
}

QRect Device::rectOf(qint64 left, qint64 top, qint64 right, qint64 bottom) {
    const int l = held(std::min(left, right)), r = held(std::max(left, right));
    const int t = held(std::min(top, bottom)), b = held(std::max(top, bottom));
    return QRect(QPoint(l, t), QPoint(r - 1, b - 1));
}

QRegion Device::Impl::combine(const QRegion& a, const QRegion& b, int mode) {
    // The result has no more bands than both together, and no band more
    // rectangles than two bands of theirs: crossing rectangles can make the
    // product of the two, refused before it is made.
    const Shape sa = shapeOf(a), sb = shapeOf(b);
    if ((sa.bands + sb.bands) * (sa.widest + sb.widest) > kMaxClipRects)
        tooLong();
    spend((qint64(a.rectCount()) + b.rectCount()) * kRectWork + 16);
    QRegion result;
    switch (mode) {
    case kRgnAnd: result = a.intersected(b); break;
    case kRgnOr: result = a.united(b); break;
    case kRgnXor: result = a.xored(b); break;
    case kRgnDiff: result = a.subtracted(b); break;
    default: result = b; break;
    }
    spend(qint64(result.rectCount()) * kRectWork);
    return result;
}

QRegion Device::Impl::unite(const QRect* rects, size_t count) {
    // Halves first, so that each union is of two regions of about the
    // same size.
    if (count == 0)
        return {};
    if (count == 1)
        return QRegion(rects[0]);
    const size_t half = count / 2;
    return combine(unite(rects, half), unite(rects + half, count - half), kRgnOr);
}

QRegion Device::region(const std::vector<QRect>& rects) {
    if (qint64(rects.size()) > kMaxRegionRects)
        d_->tooLong();
    std::vector<QRect> kept;
    kept.reserve(rects.size());
    for (const QRect& r : rects)
        if (!r.isEmpty())
            kept.push_back(r);
    return d_->unite(kept.data(), kept.size());
}

// ---- The clip --------------------------------------------------------------

std::optional<QRegion> Device::Impl::clipRegion() const {
    if (!st.clip)
        return std::nullopt;
    return st.clipOffset.isNull() ? st.clip->region() : st.clip->region().translated(st.clipOffset);
}

void Device::Impl::setClip(std::optional<QRegion> region) {
    st.clipOffset = QPoint();
    if (!region) {
        st.clip.reset();
        return;
    }
    if (*liveClipRects + region->rectCount() > kMaxClipRects)
        tooLong();
    st.clip = std::make_shared<const Clip>(std::move(*region), liveClipRects);
}

void Device::Impl::applyClip() {
    if (painterClipSet && painterClip == st.clip && painterClipOffset == st.clipOffset)
        return;
    painter.setTransform(QTransform());
    if (st.clip) {
        // Qt keeps one rectangle as it is; more, it turns into a span for
        // each row of each of them, each taking some 10 to 50 ns (more on
        // a larger picture, whose spans leave the processor's caches).
        spend((st.clip->region().rectCount() > 1 ? st.clip->spans() * 40 : 0) + 16);
        painter.setClipRegion(*clipRegion());
    } else {
        painter.setClipping(false);
    }
    painterClip = st.clip;
    painterClipOffset = st.clipOffset;
    painterClipSet = true;
}

QRegion Device::Impl::mapRegion(const QRegion& region, const QTransform& t) {
    spend(qint64(region.rectCount()) * kRectWork / 4 + 16);
    if (t.type() <= QTransform::TxTranslate && t.dx() == std::round(t.dx()) && t.dy() == std::round(t.dy()))
        return region.translated(held(t.dx()), held(t.dy()));
    if (t.m12() != 0 || t.m21() != 0) {
        // Turned: the rectangles become parallelograms, rasterized.
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        for (const QRect& r : region)
            path.addPolygon(t.map(QPolygonF(QRectF(r))));
        return rasterRegion(path);
    }
    // Each edge to the nearest pixel edge, as GDI maps rectangles.
    std::vector<QRect> mapped;
    mapped.reserve(region.rectCount());
    for (const QRect& r : region) {
        const QRectF m = t.mapRect(QRectF(r));
        const int left = held(std::round(m.left())), right = held(std::round(m.right()));
        const int top = held(std::round(m.top())), bottom = held(std::round(m.bottom()));
        if (left < right && top < bottom)
            mapped.emplace_back(QPoint(left, top), QPoint(right - 1, bottom - 1));
    }
    return unite(mapped.data(), mapped.size());
}

QRegion Device::Impl::rasterRegion(const QPainterPath& path) {
    const QRect bounds = path.controlPointRect().toAlignedRect().intersected(QRect(QPoint(0, 0), size));
    if (bounds.isEmpty())
        return {};
    spend(rasterWork(path, Raster::Aliased) + qint64(bounds.width()) * bounds.height() / 4);
    // The path filled without antialiasing, then read back as runs of rows.
    QImage mask(bounds.size(), QImage::Format_Alpha8);
    if (mask.isNull())
        tooLong();
    mask.fill(0);
    {
        QPainter fill(&mask);
        fill.translate(-bounds.topLeft());
        fill.fillPath(path, Qt::black);
    }
    std::vector<QRect> rects;
    std::vector<std::pair<int, int>> runs, previous;
    int bandTop = 0;
    for (int y = 0; y < mask.height(); ++y) {
        runs.clear();
        const uchar* line = mask.constScanLine(y);
        for (int x = 0; x < mask.width();) {
            while (x < mask.width() && line[x] < 128)
                ++x;
            const int start = x;
            while (x < mask.width() && line[x] >= 128)
                ++x;
            if (x > start)
                runs.emplace_back(bounds.left() + start, bounds.left() + x);
        }
        if (runs != previous) {
            addBand(rects, previous, bounds.top() + bandTop, bounds.top() + y);
            previous.swap(runs);
            bandTop = y;
        }
    }
    addBand(rects, previous, bounds.top() + bandTop, bounds.bottom() + 1);
    // Bands of rows, each of runs sorted and apart: the form QRegion keeps.
    QRegion region;
    if (!rects.empty())
        region.setRects(rects.data(), int(rects.size()));
    return region;
}

void Device::Impl::fillPictureRegion(const QRegion& region, const Brush& brush) {
    if (brush.kind == Brush::Kind::Null || region.isEmpty())
        return;
    QColor color = brush.color;
    if (!applyRop2(color))
        return;
    const QRect visible = region.boundingRect().intersected(QRect(QPoint(0, 0), size));
    const bool background = brush.kind == Brush::Kind::Hatched && st.bkMode == kOpaque;
    spend((qint64(visible.width()) * visible.height() + qint64(region.rectCount()) * kRectWork) *
          (background ? 2 : 1));
    Brush b = brush;
    b.color = color;
    const QBrush fill = qbrush(b);
    painter.setTransform(QTransform());
    for (const QRect& r : region) {
        if (!r.intersects(visible))
            continue;
        if (background)
            painter.fillRect(r, st.bkColor);
        painter.fillRect(r, fill);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// ---- Records ---------------------------------------------------------------

void Device::selectClipPath(int mode) {
    const auto shape = d_->takePath();
    if (!shape)
        return;
    const QRegion path = d_->rasterRegion(*shape);
    const QRegion current = d_->clipRegion().value_or(QRegion(QRect(QPoint(0, 0), d_->size)));
    d_->setClip(d_->combine(current, path, mode));
}

// The clip combined with a rectangle of logical units, whose sides GDI takes
// at whole units.
void Device::combineClipWithRect(const QRectF& box, int mode) {
    const QTransform t = d_->full();
    if (!usable(t))
        return;
    const QRegion rect = d_->mapRegion(QRegion(rectOf(std::floor(box.left()), std::floor(box.top()),
                                                      std::floor(box.right()), std::floor(box.bottom()))),
                                       t);
    const QRegion current = d_->clipRegion().value_or(QRegion(QRect(QPoint(0, 0), d_->size)));
    d_->setClip(d_->combine(current, rect, mode));
}

void Device::intersectClipRect(const QRectF& box) { combineClipWithRect(box, kRgnAnd); }

void Device::excludeClipRect(const QRectF& box) { combineClipWithRect(box, kRgnDiff); }

void Device::offsetClip(QPointF by) {
    if (!d_->st.clip)
        return;
    const QTransform t = d_->full();
    const QPointF delta = t.map(by) - t.map(QPointF(0, 0));
    if (!finite(delta.x()) || !finite(delta.y()))
        return;
    // The clip moves without a copy: saved states keep sharing it.
    const QPoint offset = d_->st.clipOffset + QPoint(held(std::round(delta.x())), held(std::round(delta.y())));
    d_->st.clipOffset = QPoint(held(qint64(offset.x())), held(qint64(offset.y())));
}

void Device::selectClipRegion(const std::optional<QRegion>& region, int mode, bool logical) {
    if (!region) {
        if (mode == kRgnCopy)
            d_->setClip(std::nullopt);
        return;
    }
    const QTransform t = logical ? d_->full() : d_->deviceToPicture;
    if (!usable(t))
        return;
    const QRegion mapped = d_->mapRegion(*region, t);
    if (mode == kRgnCopy) {
        d_->setClip(mapped);
        return;
    }
    const QRegion current = d_->clipRegion().value_or(QRegion(QRect(QPoint(0, 0), d_->size)));
    d_->setClip(d_->combine(current, mapped, mode));
}

void Device::fillRegion(const QRegion& region, const Brush& brush) {
    const QTransform t = d_->full();
    if (!usable(t))
        return;
    d_->flushPending();
    const QRegion mapped = d_->mapRegion(region, t);
    d_->applyClip();
    d_->fillPictureRegion(mapped, brush);
}

void Device::frameRegion(const QRegion& region, const Brush& brush, QSize size) {
    // As GDI frames a region: what of it does not stay inside when it is
    // moved by the frame's width left and right and by its height up and
    // down.
    const int width = std::clamp(std::abs(size.width()), 1, 1 << 20);
    const int height = std::clamp(std::abs(size.height()), 1, 1 << 20);
    QRegion inside = d_->combine(region, region.translated(-width, 0), kRgnAnd);
    inside = d_->combine(inside, region.translated(width, 0), kRgnAnd);
    inside = d_->combine(inside, region.translated(0, -height), kRgnAnd);
    inside = d_->combine(inside, region.translated(0, height), kRgnAnd);
    fillRegion(d_->combine(region, inside, kRgnDiff), brush);
}

void Device::invertRegion(const QRegion& region) {
    Brush white;
    white.color = Qt::white;
    const int rop = d_->st.rop2;
    d_->st.rop2 = 7; // XOR with white
    fillRegion(region, white);
    d_->st.rop2 = rop;
}

void Device::paintRegion(const QRegion& region) {
    fillRegion(region, d_->st.brush);
}

} // namespace metafile
