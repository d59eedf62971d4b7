// SPDX-License-Identifier: GPL-2.0-or-later
// The objects that records create and select: the table they live in, the
// stock objects, and pens and brushes turned into Qt's.
#include "metafile/context.h"

#include <algorithm>

namespace metafile {

namespace {

// A stock object: the high bit set and one of the GDI stock indices.
Object stockObject(quint32 index) {
    switch (index & 0x7fffffff) {
    case 0: return Brush{Brush::Kind::Solid, QColor(255, 255, 255), 0, {}, false};
    case 1: return Brush{Brush::Kind::Solid, QColor(192, 192, 192), 0, {}, false};
    case 2: return Brush{Brush::Kind::Solid, QColor(128, 128, 128), 0, {}, false};
    case 3: return Brush{Brush::Kind::Solid, QColor(64, 64, 64), 0, {}, false};
    case 4: return Brush{Brush::Kind::Solid, QColor(0, 0, 0), 0, {}, false};
    case 5: return Brush{Brush::Kind::Null, QColor(0, 0, 0), 0, {}, false};
    case 6: { Pen p; p.color = Qt::white; return p; }
    case 7: return Pen{};
    case 8: { Pen p; p.style = kPsNull; return p; }
    case 10: case 11: case 16: { Font f; f.height = -13; f.face = QStringLiteral("monospace"); return f; }
    case 12: case 13: case 14: case 17: { Font f; f.height = -13; f.face = QStringLiteral("sans-serif"); return f; }
    case 15: return Palette{};
    case 18: return Brush{Brush::Kind::Solid, QColor(255, 255, 255), 0, {}, false};
    case 19: return Pen{};
    default: return std::monostate{};
    }
}

} // namespace

qint64 Device::Impl::patternPixels(const Object& object) {
    const auto* brush = std::get_if<Brush>(&object);
    return brush != nullptr ? qint64(brush->pattern.width()) * brush->pattern.height() : 0;
}

void Device::Impl::store(Object& slot, Object object) {
    heldPatternPixels -= patternPixels(slot);
    if (auto* brush = std::get_if<Brush>(&object); brush && !brush->pattern.isNull()) {
        if (heldPatternPixels + patternPixels(object) > kMaxPatternPixels) {
            brush->pattern = QImage(); // drawn in its colour instead
            brush->kind = Brush::Kind::Solid;
        }
    }
    heldPatternPixels += patternPixels(object);
    slot = std::move(object);
}

QPen Device::Impl::qpen(const QTransform& t) {
    const Pen& p = st.pen;
    if (p.style == kPsNull)
        return Qt::NoPen;
    QColor color = p.color;
    if (!applyRop2(color))
        return Qt::NoPen;
    const double scale = scaleOf(t);
    const bool cosmetic = p.width <= 0 || (!p.geometric && p.width * scale <= 1.0);
    QPen pen(color);
    pen.setCosmetic(cosmetic);
    pen.setWidthF(cosmetic ? 1.0 : p.width);
    static constexpr Qt::PenCapStyle kCaps[] = {Qt::RoundCap, Qt::SquareCap, Qt::FlatCap};
    static constexpr Qt::PenJoinStyle kJoins[] = {Qt::RoundJoin, Qt::BevelJoin, Qt::MiterJoin};
    pen.setCapStyle(p.endCap >= 0 && p.endCap < 3 ? kCaps[p.endCap] : Qt::RoundCap);
    pen.setJoinStyle(p.join >= 0 && p.join < 3 ? kJoins[p.join] : Qt::RoundJoin);
    pen.setMiterLimit(std::clamp(st.miterLimit / 2, 0.5, 50.0));
    QList<qreal> dashes;
    // Dashes of a one-pixel pen are device pixels; those of a wider one
    // are multiples of its width.
    switch (p.style) {
    case kPsDash: dashes = cosmetic ? QList<qreal>{18, 6} : QList<qreal>{3, 1}; break;
    case kPsDot: dashes = cosmetic ? QList<qreal>{3, 3} : QList<qreal>{1, 1}; break;
    case kPsDashDot: dashes = cosmetic ? QList<qreal>{9, 6, 3, 6} : QList<qreal>{3, 1, 1, 1}; break;
    case kPsDashDotDot:
        dashes = cosmetic ? QList<qreal>{9, 3, 3, 3, 3, 3} : QList<qreal>{3, 1, 1, 1, 1, 1};
        break;
    case kPsAlternate: dashes = {1, 1}; break;
    case kPsUserStyle: {
        const double unit = cosmetic ? 1.0 / std::max(scale, 1e-9) : p.width;
        for (double d : p.dashes)
            dashes.append(std::clamp(d / unit, 0.0, 1e4));
        if (dashes.size() % 2 == 1)
            dashes.append(dashes); // an odd pattern repeats with on and off swapped
        double total = 0;
        for (qreal d : dashes)
            total += d;
        if (total <= 1e-3)
            dashes.clear();
        break;
    }
    default: break;
    }
    if (!dashes.isEmpty()) {
        // Round and square caps make a dash longer; keep zero-length dots visible.
        for (qreal& d : dashes)
            d = std::max<qreal>(d, 1e-3);
        pen.setDashPattern(dashes);
    }
    return pen;
}

QBrush Device::Impl::qbrush(const Brush& b) const {
    switch (b.kind) {
    case Brush::Kind::Null: return Qt::NoBrush;
    case Brush::Kind::Solid: return QBrush(b.color);
    case Brush::Kind::Hatched: {
        static constexpr Qt::BrushStyle kHatches[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                                      Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
        return QBrush(b.color, b.hatch >= 0 && b.hatch < 6 ? kHatches[b.hatch] : Qt::SolidPattern);
    }
    case Brush::Kind::Pattern: {
        if (b.pattern.isNull())
            return QBrush(b.color);
        QImage image = b.pattern;
        if (b.monochrome) {
            image = image.convertToFormat(QImage::Format_ARGB32);
            const QRgb fg = st.textColor.rgb(), bg = st.bkColor.rgb();
            for (int y = 0; y < image.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    line[x] = qGray(line[x]) < 128 ? fg : bg;
            }
        }
        QBrush brush(image);
        brush.setTransform(QTransform::fromTranslate(st.brushOrg.x(), st.brushOrg.y()));
        return brush;
    }
    }
    return Qt::NoBrush;
}

// ---- Objects ---------------------------------------------------------------

void Device::setObjectTableSize(qint64 size) {
    d_->objects.assign(std::clamp<qint64>(size, 0, kMaxObjects), std::monostate{});
}

void Device::createObject(quint32 index, Object object) {
    if (index >= kMaxObjects)
        return;
    if (index >= d_->objects.size())
        d_->objects.resize(index + 1);
    d_->store(d_->objects[index], std::move(object));
}

void Device::createObjectAnywhere(Object object) {
    auto& objects = d_->objects;
    for (auto& slot : objects) {
        if (std::holds_alternative<std::monostate>(slot)) {
            d_->store(slot, std::move(object));
            return;
        }
    }
    if (objects.size() < kMaxObjects) {
        objects.emplace_back();
        d_->store(objects.back(), std::move(object));
    }
}

const Object* Device::object(quint32 index) const {
    if (index < d_->objects.size())
        return &d_->objects[index];
    return nullptr;
}

void Device::selectObject(quint32 index) {
    Object stock;
    const Object* chosen = nullptr;
    if (index & 0x80000000u) {
        stock = stockObject(index);
        chosen = &stock;
    } else {
        chosen = object(index);
    }
    if (chosen == nullptr)
        return;
    State& st = d_->st;
    if (const auto* pen = std::get_if<Pen>(chosen)) {
        st.pen = *pen;
    } else if (const auto* brush = std::get_if<Brush>(chosen)) {
        st.brush = *brush;
    } else if (const auto* font = std::get_if<Font>(chosen)) {
        st.font = *font;
    } else if (const auto* palette = std::get_if<Palette>(chosen)) {
        st.palette = std::make_shared<const Palette>(*palette);
    } else if (const auto* region = std::get_if<Region>(chosen)) {
        selectClipRegion(region->path, kRgnCopy, true);
    }
}

void Device::selectPalette(quint32 index) {
    selectObject(index);
}

void Device::deleteObject(quint32 index) {
    if (index < d_->objects.size())
        d_->store(d_->objects[index], std::monostate{});
}

const Palette* Device::selectedPalette() const {
    return d_->st.palette.get();
}

} // namespace metafile
