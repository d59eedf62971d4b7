// SPDX-License-Identifier: GPL-2.0-or-later
// The clip, and the regions that records fill, frame, invert or select as
// the clip.
#include "metafile/context.h"

#include <QPainterPathStroker>
#include <algorithm>

namespace metafile {

void Device::Impl::applyClip() {
    if (painterClipVersion == clipVersion)
        return;
    painter.setTransform(QTransform());
    if (st.clip)
        painter.setClipPath(*st.clip);
    else
        painter.setClipping(false);
    painterClipVersion = clipVersion;
}

void Device::Impl::setClip(std::optional<QPainterPath> clip) {
    if (clip && clip->elementCount() > kMaxPathElements)
        tooLong();
    st.clip = std::move(clip);
    ++clipVersion;
}

namespace {

QPainterPath combine(const QPainterPath& a, const QPainterPath& b, int mode) {
    switch (mode) {
    case kRgnAnd: return a.intersected(b);
    case kRgnOr: return a.united(b);
    case kRgnXor: return a.subtracted(b).united(b.subtracted(a));
    case kRgnDiff: return a.subtracted(b);
    default: return b;
    }
}

} // namespace

void Device::selectClipPath(int mode) {
    const auto shape = d_->takePath();
    if (!shape)
        return;
    QPainterPath current;
    current.addRect(d_->pictureRect());
    if (d_->st.clip)
        current = *d_->st.clip;
    d_->spend((qint64(current.elementCount()) + 1) * (shape->elementCount() + 1) * 16);
    d_->setClip(mode == kRgnCopy ? *shape : combine(current, *shape, mode));
}

// ---- Clip and regions ------------------------------------------------------

void Device::intersectClipRect(const QRectF& box) {
    const QTransform t = d_->full();
    if (!usable(t))
        return;
    QPainterPath rect;
    rect.addPolygon(t.map(QPolygonF(box.normalized())));
    rect.closeSubpath();
    if (!d_->st.clip) {
        d_->setClip(rect);
        return;
    }
    d_->spend((qint64(d_->st.clip->elementCount()) + 4) * 64);
    d_->setClip(d_->st.clip->intersected(rect));
}

void Device::excludeClipRect(const QRectF& box) {
    const QTransform t = d_->full();
    if (!usable(t))
        return;
    QPainterPath rect;
    rect.addPolygon(t.map(QPolygonF(box.normalized())));
    rect.closeSubpath();
    QPainterPath current;
    current.addRect(d_->pictureRect());
    if (d_->st.clip)
        current = *d_->st.clip;
    d_->spend((qint64(current.elementCount()) + 4) * 64);
    d_->setClip(current.subtracted(rect));
}

void Device::offsetClip(QPointF by) {
    if (!d_->st.clip)
        return;
    const QTransform t = d_->full();
    const QPointF delta = t.map(by) - t.map(QPointF(0, 0));
    if (!finite(delta.x()) || !finite(delta.y()))
        return;
    d_->setClip(d_->st.clip->translated(delta));
}

void Device::selectClipRegion(const std::optional<QPainterPath>& region, int mode, bool logical) {
    if (!region) {
        if (mode == kRgnCopy)
            d_->setClip(std::nullopt);
        return;
    }
    const QTransform t = logical ? d_->full() : d_->deviceToPicture;
    if (!usable(t))
        return;
    const QPainterPath mapped = t.map(*region);
    QPainterPath current;
    current.addRect(d_->pictureRect());
    if (d_->st.clip)
        current = *d_->st.clip;
    d_->spend((qint64(current.elementCount()) + 1) * (mapped.elementCount() + 1) * 16);
    d_->setClip(mode == kRgnCopy ? mapped : combine(current, mapped, mode));
}

void Device::fillRegion(const QPainterPath& region, const Brush& brush) {
    const QTransform t = d_->full();
    if (!usable(t))
        return;
    d_->flushPending();
    const QPainterPath mapped = t.map(region);
    d_->spendArea(mapped.controlPointRect(), region.elementCount());
    if (!Impl::reasonable(mapped.controlPointRect()))
        return;
    d_->applyClip();
    d_->fillPicture(mapped, brush);
}

void Device::frameRegion(const QPainterPath& region, const Brush& brush, QSizeF size) {
    const QTransform t = d_->full();
    if (!usable(t))
        return;
    // The frame is the region less the region shrunk by the frame's size.
    const QPainterPath mapped = t.map(region);
    const double width = std::max(1.0, std::abs(size.width()) * std::abs(t.m11()));
    QPainterPathStroker stroker;
    stroker.setWidth(2 * width);
    d_->spend(region.elementCount() * 64);
    const QPainterPath frame = mapped.intersected(stroker.createStroke(mapped));
    d_->spendArea(mapped.controlPointRect(), region.elementCount());
    if (!Impl::reasonable(mapped.controlPointRect()))
        return;
    d_->flushPending();
    d_->applyClip();
    d_->fillPicture(frame, brush);
}

void Device::invertRegion(const QPainterPath& region) {
    Brush white;
    white.color = Qt::white;
    const int rop = d_->st.rop2;
    d_->st.rop2 = 7; // XOR with white
    fillRegion(region, white);
    d_->st.rop2 = rop;
}

void Device::paintRegion(const QPainterPath& region) {
    fillRegion(region, d_->st.brush);
}

} // namespace metafile
