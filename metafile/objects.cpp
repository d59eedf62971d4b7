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
    case 0: return Brush{Brush::Kind::Solid, QColor(255, 255, 255), 0, {}};
    case 1: return Brush{Brush::Kind::Solid, QColor(192, 192, 192), 0, {}};
    case 2: return Brush{Brush::Kind::Solid, QColor(128, 128, 128), 0, {}};
    case 3: return Brush{Brush::Kind::Solid, QColor(64, 64, 64), 0, {}};
    case 4: return Brush{Brush::Kind::Solid, QColor(0, 0, 0), 0, {}};
    case 5: return Brush{Brush::Kind::Null, QColor(0, 0, 0), 0, {}};
    case 6: { Pen p; p.color = Qt::white; return p; }
    case 7: return Pen{};
    case 8: { Pen p; p.style = kPsNull; return p; }
    case 10: case 11: case 16: { Font f; f.height = -13; f.face = QStringLiteral("monospace"); return f; }
    case 12: case 13: case 14: case 17: { Font f; f.height = -13; f.face = QStringLiteral("sans-serif"); return f; }
    case 15: return Palette{};
    case 18: return Brush{Brush::Kind::Solid, QColor(255, 255, 255), 0, {}};
    case 19: return Pen{};
    default: return std::monostate{};
    }
}

} // namespace

void Device::Impl::store(quint32 index, Object object) {
    if (auto* brush = std::get_if<Brush>(&object); brush && brush->pattern) {
        // A pattern that would take the patterns held past their limit is
        // drawn in its colour instead.
        if (*livePatternPixels + brush->pattern->pixels() > kMaxPatternPixels) {
            brush->pattern.reset();
            brush->kind = Brush::Kind::Solid;
        } else {
            brush->pattern->countIn(livePatternPixels);
        }
    }
    const bool empty = std::holds_alternative<std::monostate>(object);
    objects[index] = std::move(object);
    if (empty)
        freeObjects.insert(index);
    else
        freeObjects.erase(index);
}

// ---- Patterns ----------------------------------------------------------------

Pattern::Pattern(const QImage& image, bool monochrome) : monochrome_(monochrome) {
    if (!monochrome) {
        image_ = image.convertToFormat(QImage::Format_ARGB32);
        return;
    }
    // Dark pixels take the text colour, light ones the background colour:
    // kept as indices, so that colouring the pattern is a copy of its bytes.
    image_ = QImage(image.size(), QImage::Format_Indexed8);
    if (image_.isNull())
        return;
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image_.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        uchar* out = image_.scanLine(y);
        for (int x = 0; x < image_.width(); ++x)
            out[x] = qGray(in[x]) < 128 ? 0 : 1;
    }
    image_.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
}

Pattern::~Pattern() {
    if (live_)
        *live_ -= pixels();
}

void Pattern::countIn(std::shared_ptr<qint64> live) const {
    if (live_)
        return;
    live_ = std::move(live);
    *live_ += pixels();
}

QPen Device::Impl::qpen(const QTransform& t) {
    const Pen& p = st.pen;
    if (p.style == kPsNull)
        return Qt::NoPen;
    QColor color = p.color;
    if (!applyRop2(color))
        return Qt::NoPen;
    const double scale = scaleOf(t);
    // A pen of one pixel of the picture or less draws one pixel wide: as
    // many device pixels as the ratio gives.
    const bool cosmetic = p.width <= 0 || (!p.geometric && p.width * scale <= ratio);
    QPen pen(color);
    pen.setCosmetic(cosmetic);
    pen.setWidthF(cosmetic ? ratio : p.width);
    static constexpr Qt::PenCapStyle kCaps[] = {Qt::RoundCap, Qt::SquareCap, Qt::FlatCap};
    static constexpr Qt::PenJoinStyle kJoins[] = {Qt::RoundJoin, Qt::BevelJoin, Qt::MiterJoin};
    pen.setCapStyle(p.endCap >= 0 && p.endCap < 3 ? kCaps[p.endCap] : Qt::RoundCap);
    pen.setJoinStyle(p.join >= 0 && p.join < 3 ? kJoins[p.join] : Qt::RoundJoin);
    pen.setMiterLimit(std::clamp(st.miterLimit / 2, 0.5, 50.0));
    QList<qreal> dashes;
    // Dashes of a one-pixel pen are pixels of the picture; those of a wider
    // one are multiples of its width (Qt counts both in pen widths).
    switch (p.style) {
    case kPsDash: dashes = cosmetic ? QList<qreal>{18, 6} : QList<qreal>{3, 1}; break;
    case kPsDot: dashes = cosmetic ? QList<qreal>{3, 3} : QList<qreal>{1, 1}; break;
    case kPsDashDot: dashes = cosmetic ? QList<qreal>{9, 6, 3, 6} : QList<qreal>{3, 1, 1, 1}; break;
    case kPsDashDotDot:
        dashes = cosmetic ? QList<qreal>{9, 3, 3, 3, 3, 3} : QList<qreal>{3, 1, 1, 1, 1, 1};
        break;
    case kPsAlternate: dashes = {1, 1}; break;
    case kPsUserStyle: {
        const double unit = cosmetic ? ratio / std::max(scale, 1e-9) : p.width;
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

QBrush Device::Impl::qbrush(const Brush& b) {
    switch (b.kind) {
    case Brush::Kind::Null: return Qt::NoBrush;
    case Brush::Kind::Solid: return QBrush(b.color);
    case Brush::Kind::Hatched: {
        static constexpr Qt::BrushStyle kHatches[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                                      Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
        // Hatches and patterns are pixels of the picture: ratio device pixels each.
        QBrush hatched(b.color, b.hatch >= 0 && b.hatch < 6 ? kHatches[b.hatch] : Qt::SolidPattern);
        hatched.setTransform(QTransform::fromScale(ratio, ratio));
        return hatched;
    }
    case Brush::Kind::Pattern: {
        if (!b.pattern || b.pattern->image().isNull())
            return QBrush(b.color);
        QImage image = b.pattern->image();
        if (b.pattern->monochrome()) {
            // Coloured once for a pair of colours: a pattern that fills many
            // shapes in the same colours is not coloured again for each.
            const QRgb text = st.textColor.rgb(), background = st.bkColor.rgb();
            if (coloured.pattern != b.pattern || coloured.text != text || coloured.background != background) {
                spend(b.pattern->pixels() / 8); // a copy of a byte a pixel
                coloured.image = image;
                coloured.image.setColorTable({text, background});
                coloured.pattern = b.pattern;
                coloured.text = text;
                coloured.background = background;
            }
            image = coloured.image;
        }
        QBrush brush(image);
        brush.setTransform(QTransform(ratio, 0, 0, ratio, st.brushOrg.x() * ratio, st.brushOrg.y() * ratio));
        return brush;
    }
    }
    return Qt::NoBrush;
}

// ---- Objects ---------------------------------------------------------------

void Device::setObjectTableSize(qint64 size) {
    const auto count = quint32(std::clamp<qint64>(size, 0, kMaxObjects));
    d_->objects.assign(count, std::monostate{});
    d_->freeObjects.clear();
    for (quint32 i = 0; i < count; ++i)
        d_->freeObjects.insert(d_->freeObjects.end(), i);
}

void Device::createObject(quint32 index, Object object) {
    if (index >= kMaxObjects)
        return;
    for (auto i = quint32(d_->objects.size()); i <= index; ++i) {
        d_->objects.emplace_back();
        d_->freeObjects.insert(d_->freeObjects.end(), i);
    }
    d_->store(index, std::move(object));
}

void Device::createObjectAnywhere(Object object) {
    // The lowest empty slot, as GDI numbers the objects of a WMF; the table
    // grows by one when it has none.
    auto& objects = d_->objects;
    if (d_->freeObjects.empty()) {
        if (objects.size() >= kMaxObjects)
            return;
        objects.emplace_back();
        d_->freeObjects.insert(quint32(objects.size() - 1));
    }
    d_->store(*d_->freeObjects.begin(), std::move(object));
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
        selectClipRegion(region->area, kRgnCopy, true);
    }
}

void Device::selectPalette(quint32 index) {
    selectObject(index);
}

void Device::deleteObject(quint32 index) {
    if (index < d_->objects.size())
        d_->store(index, std::monostate{});
}

const Palette* Device::selectedPalette() const {
    return d_->st.palette.get();
}

} // namespace metafile
