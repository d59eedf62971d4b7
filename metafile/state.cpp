// SPDX-License-Identifier: GPL-2.0-or-later
// The device's state: the mapping of logical units onto the picture (mapping
// mode, window and viewport, world transform), the saved states, and the
// modes and colours that records set.
#include "metafile/context.h"

#include <algorithm>

namespace metafile {

// ---- Mapping ---------------------------------------------------------------

QTransform Device::Impl::page() const {
    double sx = 1, sy = 1;
    QPointF winOrg = st.winOrg, vpOrg = st.vpOrg;
    // Logical units per millimetre become pixels per unit: at 4 pixels per mm, LoMetric's 10 units
    // give 0.4. The minus is there because y runs up in these modes.
    const auto fixed = [&](double unitsPerMm) {
        sx = pixelsPerMmX / unitsPerMm;
        sy = -pixelsPerMmY / unitsPerMm;
    };
    switch (st.mapMode) {
    case MapMode::Text: break;
    case MapMode::LoMetric: fixed(10); break;
    case MapMode::HiMetric: fixed(100); break;
    case MapMode::LoEnglish: fixed(100 / 25.4); break;
    case MapMode::HiEnglish: fixed(1000 / 25.4); break;
    case MapMode::Twips: fixed(1440 / 25.4); break;
    case MapMode::Isotropic:
    case MapMode::Anisotropic:
        // The extent setters refuse zero, which keeps this division defined. Signs carry through,
        // so a negative extent mirrors its axis.
        sx = st.vpExt.width() / st.winExt.width();
        sy = st.vpExt.height() / st.winExt.height();
        if (st.mapMode == MapMode::Isotropic) {
            // Both axes take the smaller scale but keep their own direction: 2 and -3 become 2 and
            // -2.
            const double s = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(s, sx);
            sy = std::copysign(s, sy);
        }
        break;
    }
    // Puts the window origin on the viewport origin: with scale 0.5, window origin 100 and
    // viewport origin 10, the shift is -40 and x = 100 lands on 10.
    return QTransform(sx, 0, 0, sy, vpOrg.x() - winOrg.x() * sx, vpOrg.y() - winOrg.y() * sy);
}

// ---- State -----------------------------------------------------------------

void Device::saveDC() {
    if (d_->saved.size() < kMaxSavedStates)
        d_->saved.push_back(d_->st);
}

// A negative number counts back from the newest state, a positive one from the oldest, starting at
// 1. With three saved, -1 restores the third and leaves two; 1 restores the first and leaves none.
// Zero or a number out of range changes nothing.
void Device::restoreDC(int which) {
    auto& saved = d_->saved;
    qint64 keep; // states left on the stack; the next one is restored
    if (which < 0) {
        // Widened before negating, as the lowest int has no positive counterpart.
        if (-qint64(which) > qint64(saved.size()))
            return;
        keep = qint64(saved.size()) + which;
    } else if (which > 0 && which <= qint64(saved.size())) {
        keep = which - 1;
    } else {
        return;
    }
    // Copied out before the resize, which destroys this state and those saved after it.
    d_->st = saved[keep];
    saved.resize(keep);
}

void Device::setMapMode(int mode) {
    if (mode < 1 || mode > 8)
        return;
    State& st = d_->st;
    const auto next = static_cast<MapMode>(mode);
    if (next == MapMode::Isotropic && st.mapMode != MapMode::Isotropic && st.mapMode != MapMode::Anisotropic) {
        // As in MM_LOMETRIC, until the extents are set.
        st.winExt = QSizeF(10 / d_->pixelsPerMmX, 10 / d_->pixelsPerMmY) * 100;
        // 100 over 1000 / pixelsPerMmX is pixelsPerMmX / 10, the scale fixed(10) gives; the
        // negative height turns y up.
        st.vpExt = QSizeF(100, -100);
    }
    st.mapMode = next;
}

void Device::setWindowOrg(QPointF org) {
    d_->st.winOrg = org;
}
void Device::setViewportOrg(QPointF org) {
    d_->st.vpOrg = org;
}
void Device::offsetWindowOrg(QPointF by) {
    d_->st.winOrg += by;
}
void Device::offsetViewportOrg(QPointF by) {
    d_->st.vpOrg += by;
}

void Device::setWindowExt(QSizeF ext) {
    State& st = d_->st;
    // Extents set in other modes are dropped, so the mapping mode has to come first.
    if (st.mapMode != MapMode::Isotropic && st.mapMode != MapMode::Anisotropic)
        return;
    if (ext.width() == 0 || ext.height() == 0 || !finite(ext.width()) || !finite(ext.height()))
        return;
    st.winExt = ext;
}

void Device::setViewportExt(QSizeF ext) {
    State& st = d_->st;
    if (st.mapMode != MapMode::Isotropic && st.mapMode != MapMode::Anisotropic)
        return;
    if (ext.width() == 0 || ext.height() == 0 || !finite(ext.width()) || !finite(ext.height()))
        return;
    st.vpExt = ext;
}

void Device::scaleWindowExt(double xNum, double xDenom, double yNum, double yDenom) {
    if (xDenom == 0 || yDenom == 0)
        return;
    const QSizeF e = d_->st.winExt;
    // Going through the setter applies its mode and zero checks to the result too: 200 scaled by
    // 3/2 gives 300, while a zero numerator leaves the extent alone.
    setWindowExt(QSizeF(e.width() * xNum / xDenom, e.height() * yNum / yDenom));
}

void Device::scaleViewportExt(double xNum, double xDenom, double yNum, double yDenom) {
    if (xDenom == 0 || yDenom == 0)
        return;
    const QSizeF e = d_->st.vpExt;
    setViewportExt(QSizeF(e.width() * xNum / xDenom, e.height() * yNum / yDenom));
}

void Device::setWorldTransform(const QTransform& world) {
    if (usable(world))
        d_->st.world = world;
}

void Device::modifyWorldTransform(const QTransform& by, int mode) {
    State& st = d_->st;
    QTransform next;
    switch (mode) {
    case 1: next = QTransform(); break;           // MWT_IDENTITY
    // Qt applies the left factor first. With a world that doubles and `by` moving 10 right, x = 1
    // gives 22 here and 12 in the case below.
    case 2: next = by * st.world; break;          // MWT_LEFTMULTIPLY
    case 3: next = st.world * by; break;          // MWT_RIGHTMULTIPLY
    case 4: next = by; break;                     // MWT_SET
    default: return;
    }
    if (usable(next))
        st.world = next;
}

void Device::setBkMode(int mode) {
    if (mode == kTransparent || mode == kOpaque)
        d_->st.bkMode = mode;
}
void Device::setBkColor(QColor color) {
    d_->st.bkColor = color;
}
void Device::setTextColor(QColor color) {
    d_->st.textColor = color;
}
void Device::setPolyFillMode(int mode) {
    if (mode == 1 || mode == 2)
        d_->st.polyFillMode = mode;
}
void Device::setRop2(int rop) {
    if (rop >= 1 && rop <= 16)
        d_->st.rop2 = rop;
}
void Device::setStretchMode(int mode) {
    d_->st.stretchMode = mode;
}
void Device::setTextAlign(quint32 align) {
    // Kept whole as bit flags; text() masks out the horizontal, vertical and current-position
    // parts.
    d_->st.textAlign = align;
}
void Device::setArcDirection(int direction) {
    if (direction == 1 || direction == 2)
        d_->st.arcDirection = direction;
}
void Device::setMiterLimit(double limit) {
    // qpen() halves this for Qt, which measures from the join in pen widths: 10 becomes 5.
    if (finite(limit) && limit >= 1)
        d_->st.miterLimit = limit;
}
void Device::setTextCharExtra(int extra) {
    // In logical units. Any value but zero makes text() place characters one by one.
    d_->st.charExtra = extra;
}
void Device::setBrushOrg(QPointF org) {
    // In picture pixels: qbrush() multiplies by the ratio, so 3 shifts a pattern by 6 device
    // pixels at ratio 2.
    d_->st.brushOrg = org;
}
QColor Device::textColor() const {
    return d_->st.textColor;
}
QColor Device::bkColor() const {
    return d_->st.bkColor;
}

} // namespace metafile
