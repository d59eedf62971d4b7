// SPDX-License-Identifier: GPL-2.0-or-later
#include "metafile/device.h"

#include "platform/ansi.h"
#include "metafile/metafile.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QLinearGradient>
#include <QPainterPathStroker>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace metafile {

// Two hundred thousand records, and drawing work worth a dozen fills of the
// largest picture (thousands of the pictures a skin has): far beyond what a
// drawing program writes, small enough that a hostile file is stopped within
// about a second.
const Budget kPictureBudget{200'000, 200'000'000};

namespace {

constexpr int kMaxSavedStates = 4096;
constexpr qint64 kMaxObjects = 65536;
// What a picture may hold at a time: the elements of its path and of its
// clip (a path of a million elements takes some 24 MB), and the pixels of
// its pattern brushes.
constexpr qint64 kMaxPathElements = 1'000'000;
constexpr qint64 kMaxPatternPixels = qint64(16) << 20;
// Shapes whose pixels lie this far out are not drawn: no real picture puts
// them there, and the rasterizer's fixed-point numbers would not hold them.
constexpr double kFarAway = 1 << 20;

// GDI constants, as the records give them.
constexpr int kTransparent = 1, kOpaque = 2;
constexpr int kAlternate = 1;
constexpr int kPsDash = 1, kPsDot = 2, kPsDashDot = 3, kPsDashDotDot = 4, kPsNull = 5, kPsUserStyle = 7,
              kPsAlternate = 8;
constexpr quint32 kTaUpdateCp = 1, kTaRight = 2, kTaCenter = 6, kTaBottom = 8, kTaBaseline = 24;
constexpr quint32 kEtoOpaque = 2, kEtoClipped = 4, kEtoGlyphIndex = 0x10;
constexpr int kAdClockwise = 2;
constexpr int kRgnAnd = 1, kRgnOr = 2, kRgnXor = 3, kRgnDiff = 4, kRgnCopy = 5;
constexpr quint32 kSrcPaint = 0x00EE0086, kSrcAnd = 0x008800C6, kSrcInvert = 0x00660046,
                  kNotSrcCopy = 0x00330008, kPatCopy = 0x00F00021, kPatInvert = 0x005A0049,
                  kDstInvert = 0x00550009, kBlackness = 0x00000042, kWhiteness = 0x00FF0062;

bool finite(double v) {
    return std::isfinite(v);
}
bool finite(const QTransform& t) {
    return finite(t.m11()) && finite(t.m12()) && finite(t.m21()) && finite(t.m22()) && finite(t.dx()) &&
           finite(t.dy());
}
bool usable(const QTransform& t) {
    return finite(t) && std::abs(t.m11() * t.m22() - t.m12() * t.m21()) > 1e-12;
}
double scaleOf(const QTransform& t) {
    return std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21()));
}
bool ropUsesSource(quint32 rop) {
    return (((rop >> 2) ^ rop) & 0x00330000) != 0;
}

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

struct Device::State {
    MapMode mapMode = MapMode::Text;
    QPointF winOrg{0, 0};
    QPointF vpOrg{0, 0};
    QSizeF winExt{1, 1};
    QSizeF vpExt{1, 1};
    QTransform world;
    Pen pen;
    Brush brush;
    Font font;
    std::shared_ptr<const Palette> palette;
    QColor textColor = Qt::black;
    QColor bkColor = Qt::white;
    int bkMode = kOpaque;
    int polyFillMode = kAlternate;
    int rop2 = 13;
    int stretchMode = 1;
    quint32 textAlign = 0;
    int arcDirection = 1;
    double miterLimit = 10;
    int charExtra = 0;
    QPointF current;
    QPointF brushOrg;
    std::optional<QPainterPath> clip; // picture pixels
};

struct Device::Impl {
    QPainter& painter;
    QSize size;
    QString path;
    QTransform deviceToPicture;
    double pixelsPerMmX = 96 / 25.4;
    double pixelsPerMmY = 96 / 25.4;
    State st;
    std::vector<State> saved;
    std::vector<Object> objects;
    qint64 records = 0;
    qint64 work = 0;
    qint64 heldPatternPixels = 0;
    bool inPath = false;
    QPainterPath figure;   // the path being defined, picture pixels
    bool pathReady = false; // ended, waiting to be used
    qint64 clipVersion = 0;
    qint64 painterClipVersion = -1;
    struct Pending {
        Blit blit;
        QRectF picture;
    };
    std::optional<Pending> pendingMask;

    Impl(QPainter& p, QSize s, QString file) : painter(p), size(s), path(std::move(file)) {}

    QRectF pictureRect() const { return QRectF(QPointF(0, 0), QSizeF(size)); }

    // ---- Transforms ----
    QTransform page() const {
        double sx = 1, sy = 1;
        QPointF winOrg = st.winOrg, vpOrg = st.vpOrg;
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
            sx = st.vpExt.width() / st.winExt.width();
            sy = st.vpExt.height() / st.winExt.height();
            if (st.mapMode == MapMode::Isotropic) {
                const double s = std::min(std::abs(sx), std::abs(sy));
                sx = std::copysign(s, sx);
                sy = std::copysign(s, sy);
            }
            break;
        }
        return QTransform(sx, 0, 0, sy, vpOrg.x() - winOrg.x() * sx, vpOrg.y() - winOrg.y() * sy);
    }
    QTransform pageToPicture() const { return page() * deviceToPicture; }
    QTransform full() const { return st.world * pageToPicture(); }

    // ---- Budget ----
    void spend(qint64 amount) {
        work += std::max<qint64>(amount, 1);
        if (work > kPictureBudget.work)
            tooLong();
    }
    [[noreturn]] void tooLong() const {
        throw Error(QStringLiteral("Picture \"%1\" takes too long to draw: it was stopped").arg(path));
    }
    // What a fill or stroke of `bounds` (picture pixels) costs.
    void spendArea(const QRectF& bounds, qint64 elements) {
        const QRectF visible = bounds.adjusted(-2, -2, 2, 2).intersected(pictureRect());
        spend(qint64(visible.width() * visible.height()) + elements * 8);
    }
    static bool reasonable(const QRectF& r) {
        return finite(r.left()) && finite(r.right()) && finite(r.top()) && finite(r.bottom()) &&
               std::abs(r.left()) < kFarAway && std::abs(r.right()) < kFarAway && std::abs(r.top()) < kFarAway &&
               std::abs(r.bottom()) < kFarAway;
    }

    // ---- Painter set-up ----
    void applyClip() {
        if (painterClipVersion == clipVersion)
            return;
        painter.setTransform(QTransform());
        if (st.clip)
            painter.setClipPath(*st.clip);
        else
            painter.setClipping(false);
        painterClipVersion = clipVersion;
    }
    void setClip(std::optional<QPainterPath> clip) {
        if (clip && clip->elementCount() > kMaxPathElements)
            tooLong();
        st.clip = std::move(clip);
        ++clipVersion;
    }
    // After the path being defined grew.
    void pathGrew() {
        if (figure.elementCount() > kMaxPathElements)
            tooLong();
    }
    static qint64 patternPixels(const Object& object) {
        const auto* brush = std::get_if<Brush>(&object);
        return brush != nullptr ? qint64(brush->pattern.width()) * brush->pattern.height() : 0;
    }
    // Takes `object` into `slot`, within the pixels that patterns may hold.
    void store(Object& slot, Object object) {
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
    // The composition of the ROP2 mode; false when nothing is to be drawn.
    bool applyRop2(QColor& color) {
        QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
        switch (st.rop2) {
        case 1: color = Qt::black; break;
        case 4: color = QColor(255 - color.red(), 255 - color.green(), 255 - color.blue()); break;
        case 6: color = Qt::white; mode = QPainter::CompositionMode_Difference; break;
        case 7: mode = QPainter::CompositionMode_Difference; break;
        case 9: mode = QPainter::CompositionMode_Multiply; break;
        case 11: return false;
        case 15: mode = QPainter::CompositionMode_Screen; break;
        case 16: color = Qt::white; break;
        default: break;
        }
        painter.setCompositionMode(mode);
        return true;
    }

    QPen qpen(const QTransform& t) {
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

    QBrush qbrush(const Brush& b) const {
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

    // Fills a shape given in picture pixels with `brush`.
    void fillPicture(const QPainterPath& shape, const Brush& brush) {
        if (brush.kind == Brush::Kind::Null)
            return;
        QColor color = brush.color;
        if (!applyRop2(color))
            return;
        Brush b = brush;
        b.color = color;
        painter.setTransform(QTransform());
        if (b.kind == Brush::Kind::Hatched && st.bkMode == kOpaque)
            painter.fillPath(shape, st.bkColor);
        painter.fillPath(shape, qbrush(b));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    // Strokes a shape given in logical units with the selected pen.
    void strokeLogical(const QPainterPath& shape, const QTransform& t) {
        QPen pen = qpen(t);
        if (pen.style() == Qt::CustomDashLine) {
            // Every dash is a shape of its own: count them, and draw a line
            // that would have too many of them solid.
            double pattern = 0;
            for (qreal d : pen.dashPattern())
                pattern += d;
            const double unit = pen.isCosmetic() ? 1.0 : pen.widthF() * scaleOf(t);
            const double dashes = t.map(shape).length() / std::max(pattern * unit, 1e-6);
            constexpr double kMaxDashes = 100'000;
            spend(qint64(std::min(dashes, kMaxDashes)) * 16);
            if (!(dashes <= kMaxDashes))
                pen.setStyle(Qt::SolidLine);
        }
        if (pen.style() != Qt::NoPen) {
            painter.setTransform(t);
            if (pen.style() != Qt::SolidLine && st.bkMode == kOpaque && pen.isCosmetic()) {
                QPen gaps = pen;
                gaps.setStyle(Qt::SolidLine);
                gaps.setColor(st.bkColor);
                painter.strokePath(shape, gaps);
            }
            painter.strokePath(shape, pen);
        }
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    // Draws a shape in logical units: filled (when it is closed and asked),
    // then outlined; inside a path bracket it joins the path instead.
    void draw(QPainterPath shape, bool fill, bool stroke) {
        const QTransform t = full();
        if (!usable(t))
            return;
        if (inPath) {
            figure.addPath(t.map(shape));
            spend(shape.elementCount());
            pathGrew();
            return;
        }
        flushPending();
        shape.setFillRule(st.polyFillMode == kAlternate ? Qt::OddEvenFill : Qt::WindingFill);
        const QPainterPath mapped = t.map(shape);
        const double penReach = st.pen.style == kPsNull ? 0 : std::max(1.0, st.pen.width * scaleOf(t));
        const QRectF bounds = mapped.controlPointRect().adjusted(-penReach, -penReach, penReach, penReach);
        spendArea(bounds, shape.elementCount());
        if (!reasonable(bounds))
            return;
        applyClip();
        if (fill)
            fillPicture(mapped, st.brush);
        if (stroke)
            strokeLogical(shape, t);
    }

    // Adds line segments from the current position, inside or outside a path.
    void drawFromCurrent(QPainterPath shape) { draw(std::move(shape), false, true); }

    void flushPending() {
        if (!pendingMask)
            return;
        const Pending pending = std::move(*pendingMask);
        pendingMask.reset();
        drawBlit(pending.blit, QPainter::CompositionMode_Screen);
    }

    void drawImage(const QRectF& dest, const QImage& image, const QRectF& source, QPainter::CompositionMode mode,
                   double opacity = 1.0) {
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
    void smoothing(bool on) {
        constexpr int kHalftone = 4;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, on && st.stretchMode == kHalftone);
    }

    void drawBlit(const Blit& b, QPainter::CompositionMode mode) { drawImage(b.dest, b.image, b.source, mode); }

    // The ended path, in picture pixels, taken for one use.
    std::optional<QPainterPath> takePath() {
        if (!pathReady)
            return std::nullopt;
        pathReady = false;
        QPainterPath picture = std::exchange(figure, QPainterPath());
        picture.setFillRule(st.polyFillMode == kAlternate ? Qt::OddEvenFill : Qt::WindingFill);
        return picture;
    }

    // ---- Arcs ----
    // The angle, in degrees counter-clockwise as QPainterPath counts them,
    // of the point of the ellipse in `box` on the ray from its centre to `p`.
    static double angleOf(const QRectF& box, QPointF p) {
        const QPointF c = box.center();
        const double rx = std::max(box.width() / 2, 1e-9), ry = std::max(box.height() / 2, 1e-9);
        return std::atan2(-(p.y() - c.y()) / ry, (p.x() - c.x()) / rx) * 180 / std::numbers::pi;
    }
    // The sweep from `start` to `end` in the direction that the arc direction
    // gives on the screen.
    double sweep(const QRectF& box, QPointF start, QPointF end, double& startAngle) const {
        startAngle = angleOf(box, start);
        double s = angleOf(box, end) - startAngle;
        const QTransform t = full();
        // Counter-clockwise on the screen is counter-clockwise in logical
        // units only when the mapping keeps the orientation.
        const bool flipped = (t.m11() * t.m22() - t.m12() * t.m21()) < 0;
        const bool counterClockwise = (st.arcDirection != kAdClockwise) != flipped;
        if (counterClockwise) {
            while (s <= 0) s += 360;
            while (s > 360) s -= 360;
        } else {
            while (s >= 0) s -= 360;
            while (s < -360) s += 360;
        }
        return s;
    }
    QPainterPath arcPath(const QRectF& box, QPointF start, QPointF end) const {
        const QRectF b = box.normalized();
        double a = 0;
        const double s = sweep(b, start, end, a);
        QPainterPath p;
        p.arcMoveTo(b, a);
        p.arcTo(b, a, s);
        return p;
    }

    // ---- Text ----
    QFont qfont(double pixelSize) const {
        const Font& f = st.font;
        QFont font;
        if (!f.face.isEmpty())
            font.setFamilies({f.face});
        else
            font.setFamilies({QStringLiteral("sans-serif")});
        font.setPointSizeF(pixelSize * 72.0 / 96.0);
        font.setWeight(QFont::Weight(std::clamp(f.weight <= 0 ? 400 : f.weight, 1, 1000)));
        font.setItalic(f.italic);
        font.setUnderline(f.underline);
        font.setStrikeOut(f.strikeOut);
        font.setKerning(false);
        font.setHintingPreference(QFont::PreferNoHinting);
        font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferOutline | QFont::PreferAntialias));
        return font;
    }
};

// ---- Device ----------------------------------------------------------------

Device::Device(QPainter& painter, QSize size, QString path)
    : d_(std::make_unique<Impl>(painter, size, std::move(path))) {
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
}

Device::~Device() = default;

qint64 Device::maxBitmapPixels() {
    return qint64(kMaxSide) * kMaxSide;
}

void Device::setDeviceToPicture(const QTransform& transform, double pixelsPerMmX, double pixelsPerMmY) {
    d_->deviceToPicture = transform;
    d_->pixelsPerMmX = pixelsPerMmX;
    d_->pixelsPerMmY = pixelsPerMmY;
}

void Device::setPlaceableFrame(const QRectF& frame) {
    State& st = d_->st;
    st.mapMode = MapMode::Anisotropic;
    st.winOrg = frame.topLeft();
    st.winExt = frame.size();
    st.vpOrg = QPointF(0, 0);
    st.vpExt = QSizeF(d_->size);
}

void Device::countRecord() {
    if (++d_->records > kPictureBudget.records)
        d_->tooLong();
}

void Device::spend(qint64 work) {
    d_->spend(work);
}

void Device::tooLong() const {
    d_->tooLong();
}

void Device::finish() {
    d_->flushPending();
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

// ---- State -----------------------------------------------------------------

void Device::saveDC() {
    if (d_->saved.size() < kMaxSavedStates)
        d_->saved.push_back(d_->st);
}

void Device::restoreDC(int which) {
    auto& saved = d_->saved;
    qint64 keep; // states left on the stack; the next one is restored
    if (which < 0) {
        if (-qint64(which) > qint64(saved.size()))
            return;
        keep = qint64(saved.size()) + which;
    } else if (which > 0 && which <= qint64(saved.size())) {
        keep = which - 1;
    } else {
        return;
    }
    d_->st = saved[keep];
    saved.resize(keep);
    ++d_->clipVersion;
}

void Device::setMapMode(int mode) {
    if (mode < 1 || mode > 8)
        return;
    State& st = d_->st;
    const auto next = static_cast<MapMode>(mode);
    if (next == MapMode::Isotropic && st.mapMode != MapMode::Isotropic && st.mapMode != MapMode::Anisotropic) {
        // As in MM_LOMETRIC, until the extents are set.
        st.winExt = QSizeF(10 / d_->pixelsPerMmX, 10 / d_->pixelsPerMmY) * 100;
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
    d_->st.textAlign = align;
}
void Device::setArcDirection(int direction) {
    if (direction == 1 || direction == 2)
        d_->st.arcDirection = direction;
}
void Device::setMiterLimit(double limit) {
    if (finite(limit) && limit >= 1)
        d_->st.miterLimit = limit;
}
void Device::setTextCharExtra(int extra) {
    d_->st.charExtra = extra;
}
void Device::setBrushOrg(QPointF org) {
    d_->st.brushOrg = org;
}
QColor Device::textColor() const {
    return d_->st.textColor;
}
QColor Device::bkColor() const {
    return d_->st.bkColor;
}

// ---- Drawing ---------------------------------------------------------------

void Device::moveTo(QPointF p) {
    d_->st.current = p;
    if (d_->inPath) {
        const QTransform t = d_->full();
        d_->figure.moveTo(t.map(p));
        d_->pathGrew();
    }
}

void Device::lineTo(QPointF p) {
    QPainterPath shape(d_->st.current);
    shape.lineTo(p);
    d_->st.current = p;
    if (d_->inPath) {
        const QTransform t = d_->full();
        if (d_->figure.elementCount() == 0)
            d_->figure.moveTo(t.map(shape.elementAt(0)));
        d_->figure.lineTo(t.map(p));
        d_->pathGrew();
        return;
    }
    d_->drawFromCurrent(shape);
}

void Device::polyline(const QPolygonF& points) {
    if (points.size() < 2)
        return;
    QPainterPath shape;
    shape.addPolygon(points);
    d_->draw(shape, false, true);
}

void Device::polylineTo(const QPolygonF& points) {
    if (points.isEmpty())
        return;
    if (d_->inPath) {
        for (const QPointF& p : points)
            lineTo(p);
        return;
    }
    QPainterPath shape(d_->st.current);
    for (const QPointF& p : points)
        shape.lineTo(p);
    d_->st.current = points.back();
    d_->draw(shape, false, true);
}

void Device::polygon(const QPolygonF& points) {
    if (points.size() < 2)
        return;
    QPainterPath shape;
    shape.addPolygon(points);
    shape.closeSubpath();
    d_->draw(shape, true, true);
}

void Device::polyPolygon(const std::vector<QPolygonF>& polygons) {
    QPainterPath shape;
    for (const QPolygonF& polygon : polygons) {
        if (polygon.size() < 2)
            continue;
        shape.addPolygon(polygon);
        shape.closeSubpath();
    }
    if (!shape.isEmpty())
        d_->draw(shape, true, true);
}

void Device::polyPolyline(const std::vector<QPolygonF>& polylines) {
    QPainterPath shape;
    for (const QPolygonF& line : polylines) {
        if (line.size() >= 2)
            shape.addPolygon(line);
    }
    if (!shape.isEmpty())
        d_->draw(shape, false, true);
}

void Device::polyBezier(const QPolygonF& points) {
    if (points.size() < 4)
        return;
    QPainterPath shape(points[0]);
    for (qsizetype i = 1; i + 2 < points.size(); i += 3)
        shape.cubicTo(points[i], points[i + 1], points[i + 2]);
    d_->draw(shape, false, true);
}

void Device::polyBezierTo(const QPolygonF& points) {
    if (points.size() < 3)
        return;
    const QTransform t = d_->full();
    if (d_->inPath) {
        if (d_->figure.elementCount() == 0)
            d_->figure.moveTo(t.map(d_->st.current));
        for (qsizetype i = 0; i + 2 < points.size(); i += 3)
            d_->figure.cubicTo(t.map(points[i]), t.map(points[i + 1]), t.map(points[i + 2]));
        d_->st.current = points[(points.size() / 3) * 3 - 1];
        d_->spend(points.size());
        d_->pathGrew();
        return;
    }
    QPainterPath shape(d_->st.current);
    for (qsizetype i = 0; i + 2 < points.size(); i += 3)
        shape.cubicTo(points[i], points[i + 1], points[i + 2]);
    d_->st.current = points[(points.size() / 3) * 3 - 1];
    d_->draw(shape, false, true);
}

void Device::polyDraw(const QPolygonF& points, const QByteArray& types) {
    constexpr int kClose = 1, kLineTo = 2, kBezierTo = 4, kMoveTo = 6;
    const qsizetype n = std::min<qsizetype>(points.size(), types.size());
    QPainterPath shape(d_->st.current);
    for (qsizetype i = 0; i < n; ++i) {
        const int type = static_cast<quint8>(types[i]);
        switch (type & ~kClose) {
        case kMoveTo: shape.moveTo(points[i]); break;
        case kLineTo: shape.lineTo(points[i]); break;
        case kBezierTo:
            if (i + 2 < n) {
                shape.cubicTo(points[i], points[i + 1], points[i + 2]);
                i += 2;
            }
            break;
        default: break;
        }
        if (type & kClose)
            shape.closeSubpath();
    }
    if (n > 0)
        d_->st.current = points[n - 1];
    d_->draw(shape, false, true);
}

void Device::rectangle(const QRectF& box) {
    QPainterPath shape;
    shape.addRect(box.normalized());
    d_->draw(shape, true, true);
}

void Device::roundRect(const QRectF& box, QSizeF corner) {
    QPainterPath shape;
    shape.addRoundedRect(box.normalized(), std::abs(corner.width()) / 2, std::abs(corner.height()) / 2);
    d_->draw(shape, true, true);
}

void Device::ellipse(const QRectF& box) {
    QPainterPath shape;
    shape.addEllipse(box.normalized());
    d_->draw(shape, true, true);
}

void Device::arc(const QRectF& box, QPointF start, QPointF end) {
    d_->draw(d_->arcPath(box, start, end), false, true);
}

void Device::arcTo(const QRectF& box, QPointF start, QPointF end) {
    const QPainterPath arc = d_->arcPath(box, start, end);
    QPainterPath shape(d_->st.current);
    // An empty box has no arc: the line goes to its centre.
    shape.lineTo(arc.isEmpty() ? box.center() : QPointF(arc.elementAt(0)));
    shape.connectPath(arc);
    d_->st.current = shape.currentPosition();
    d_->draw(shape, false, true);
}

void Device::chord(const QRectF& box, QPointF start, QPointF end) {
    QPainterPath shape = d_->arcPath(box, start, end);
    shape.closeSubpath();
    d_->draw(shape, true, true);
}

void Device::pie(const QRectF& box, QPointF start, QPointF end) {
    const QRectF b = box.normalized();
    double a = 0;
    const double s = d_->sweep(b, start, end, a);
    QPainterPath shape(b.center());
    shape.arcTo(b, a, s);
    shape.closeSubpath();
    d_->draw(shape, true, true);
}

void Device::angleArc(QPointF center, double radius, double startDegrees, double sweepDegrees) {
    if (!finite(radius) || !finite(startDegrees) || !finite(sweepDegrees))
        return;
    const QRectF box(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
    QPainterPath arc;
    arc.arcMoveTo(box, startDegrees);
    arc.arcTo(box, startDegrees, std::clamp(sweepDegrees, -3600.0, 3600.0));
    QPainterPath shape(d_->st.current);
    // A radius of nothing has no arc: the line goes to the centre.
    shape.lineTo(arc.isEmpty() ? center : QPointF(arc.elementAt(0)));
    shape.connectPath(arc);
    d_->st.current = shape.currentPosition();
    d_->draw(shape, false, true);
}

void Device::setPixel(QPointF p, QColor color) {
    const QTransform t = d_->full();
    if (!usable(t))
        return;
    d_->flushPending();
    const QPointF at = t.map(p);
    d_->spend(1);
    if (!d_->pictureRect().contains(at))
        return;
    d_->applyClip();
    d_->painter.setTransform(QTransform());
    d_->painter.fillRect(QRectF(std::floor(at.x()), std::floor(at.y()), 1, 1), color);
}

// ---- Paths -----------------------------------------------------------------

void Device::beginPath() {
    d_->inPath = true;
    d_->pathReady = false;
    d_->figure = QPainterPath();
}

void Device::endPath() {
    if (d_->inPath) {
        d_->inPath = false;
        d_->pathReady = true;
    }
}

void Device::abortPath() {
    d_->inPath = false;
    d_->pathReady = false;
    d_->figure = QPainterPath();
}

void Device::closeFigure() {
    if (d_->inPath)
        d_->figure.closeSubpath();
}

void Device::fillPath() {
    const auto shape = d_->takePath();
    if (!shape)
        return;
    d_->flushPending();
    const QRectF bounds = shape->controlPointRect();
    d_->spendArea(bounds, shape->elementCount());
    if (!Impl::reasonable(bounds))
        return;
    d_->applyClip();
    d_->fillPicture(*shape, d_->st.brush);
}

void Device::strokePath() {
    const auto shape = d_->takePath();
    if (!shape)
        return;
    d_->flushPending();
    const QTransform t = d_->full();
    if (!usable(t))
        return;
    const QRectF bounds = shape->controlPointRect();
    d_->spendArea(bounds.adjusted(-8, -8, 8, 8), shape->elementCount());
    if (!Impl::reasonable(bounds))
        return;
    d_->applyClip();
    d_->strokeLogical(t.inverted().map(*shape), t);
}

void Device::strokeAndFillPath() {
    const auto shape = d_->takePath();
    if (!shape)
        return;
    d_->flushPending();
    const QTransform t = d_->full();
    if (!usable(t))
        return;
    const QRectF bounds = shape->controlPointRect();
    d_->spendArea(bounds.adjusted(-8, -8, 8, 8), shape->elementCount());
    if (!Impl::reasonable(bounds))
        return;
    d_->applyClip();
    d_->fillPicture(*shape, d_->st.brush);
    d_->strokeLogical(t.inverted().map(*shape), t);
}

void Device::flattenPath() {
    // Curves stay curves: the painter draws them as finely as the picture needs.
}

void Device::widenPath() {
    if (!d_->pathReady)
        return;
    const QTransform t = d_->full();
    if (!usable(t))
        return;
    const QPen pen = d_->qpen(t);
    d_->painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (pen.style() == Qt::NoPen)
        return;
    QPainterPathStroker stroker(pen);
    const double scale = scaleOf(t);
    stroker.setWidth(pen.isCosmetic() ? 1.0 : pen.widthF() * scale);
    d_->spend(d_->figure.elementCount() * 64);
    d_->figure = stroker.createStroke(d_->figure);
    d_->pathGrew();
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

// ---- Text ------------------------------------------------------------------

QString Device::decodeAnsi(const QByteArray& bytes) const {
    const char* codec = nullptr;
    switch (d_->st.font.charSet) {
    case 0: case 1: case 2: case 255: break; // ANSI, default, symbol, OEM: Windows-1252
    case 77: codec = "macintosh"; break;
    case 128: codec = "Shift_JIS"; break;
    case 129: codec = "windows-949"; break;
    case 134: codec = "GBK"; break;
    case 136: codec = "Big5"; break;
    case 161: codec = "windows-1253"; break;
    case 162: codec = "windows-1254"; break;
    case 163: codec = "windows-1258"; break;
    case 177: codec = "windows-1255"; break;
    case 178: codec = "windows-1256"; break;
    case 186: codec = "windows-1257"; break;
    case 204: codec = "windows-1251"; break;
    case 222: codec = "windows-874"; break;
    case 238: codec = "windows-1250"; break;
    default: break;
    }
    if (codec != nullptr) {
        QStringDecoder decoder(codec);
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    return ansi::toUnicode(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

void Device::text(QPointF reference, const QString& text, const std::vector<double>& advances, quint32 options,
                  const std::optional<QRectF>& box, const std::vector<double>& verticalAdvances) {
    Impl& d = *d_;
    State& st = d.st;
    const QTransform t = d.full();
    if (!usable(t))
        return;
    d.flushPending();
    const bool updateCp = (st.textAlign & kTaUpdateCp) != 0;
    if (updateCp)
        reference = st.current;

    // The glyphs' own frame: x along the baseline, y down, in pixels of the
    // font's size. It follows the world transform (mirrored into the
    // screen's orientation when the mapping mode turns the y axis up, so that
    // text stays upright), the escapement and the mapping's scale.
    const QTransform p = d.pageToPicture();
    const double fx = p.m11() < 0 ? -1 : 1, fy = p.m22() < 0 ? -1 : 1;
    const QTransform& w = st.world;
    const QTransform worldOnScreen(w.m11(), w.m12() * fx * fy, w.m21() * fx * fy, w.m22(), 0, 0);
    const QTransform glyphs = QTransform().rotate(-double(st.font.escapement) / 10.0) * worldOnScreen *
                              QTransform::fromScale(std::abs(p.m11()), std::abs(p.m22()));
    const double k = scaleOf(glyphs);
    if (!(k > 1e-9) || !finite(k))
        return;
    QTransform frame(glyphs.m11() / k, glyphs.m12() / k, glyphs.m21() / k, glyphs.m22() / k, 0, 0);

    double emLogical = std::abs(double(st.font.height));
    double pixels = emLogical * k;
    if (st.font.height == 0)
        pixels = 13; // the default font's size on the screen
    double fontPixels = std::max(pixels, 0.1);
    QFont font = d.qfont(fontPixels);
    if (st.font.height > 0) {
        // A positive height is the cell's: ascent and descent together.
        const QFontMetricsF probe(font, d.painter.device());
        const double cell = probe.ascent() + probe.descent();
        if (cell > 0) {
            fontPixels = std::max(pixels * pixels / cell, 0.1);
            font = d.qfont(fontPixels);
        }
    }
    const QFontMetricsF metrics(font, d.painter.device());
    if (st.font.width != 0 && metrics.averageCharWidth() > 0) {
        const double stretch = std::abs(double(st.font.width)) * k / metrics.averageCharWidth();
        if (finite(stretch) && stretch > 0.01 && stretch < 100)
            frame = QTransform::fromScale(stretch, 1) * frame;
    }
    if (pixels > 4.0 * kMaxSide)
        return;

    // Where each character starts along the baseline, in the frame's pixels.
    QList<QString> pieces;
    std::vector<double> starts, rises;
    double pen = 0, rise = 0;
    // With ETO_GLYPH_INDEX the units are the font's glyph numbers, drawn
    // through the font file itself.
    const bool glyphIndices = (options & kEtoGlyphIndex) != 0;
    QRawFont raw = glyphIndices ? QRawFont::fromFont(font) : QRawFont();
    if (glyphIndices && !raw.isValid())
        return;
    if (glyphIndices)
        raw.setPixelSize(fontPixels);
    const auto naturalAdvance = [&](qsizetype u) {
        if (!glyphIndices)
            return metrics.horizontalAdvance(text[u]);
        const QList<QPointF> advance = raw.advancesForGlyphIndexes(QList<quint32>{text[u].unicode()});
        return advance.isEmpty() ? 0.0 : advance.front().x();
    };
    const bool spaced = !advances.empty() || st.charExtra != 0 || glyphIndices;
    if (spaced) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const qsizetype units =
                (!glyphIndices && text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
            pieces.append(text.mid(i, units));
            starts.push_back(pen);
            rises.push_back(rise);
            double advance = 0;
            for (qsizetype u = i; u < i + units; ++u) {
                advance += u < qsizetype(advances.size()) ? advances[u] * k : naturalAdvance(u);
                if (u < qsizetype(verticalAdvances.size()))
                    rise += verticalAdvances[u] * k;
            }
            pen += advance + st.charExtra * k;
            i += units - 1;
        }
    } else {
        pieces.append(text);
        starts.push_back(0);
        rises.push_back(0);
        pen = metrics.horizontalAdvance(text);
    }
    const double total = pen;
    d.spend(qint64(text.size()) * qint64(std::min(pixels, 4096.0) * std::min(pixels, 4096.0) + 16));

    double x0 = 0;
    switch (st.textAlign & kTaCenter) {
    case kTaRight: x0 = -total; break;
    case kTaCenter: x0 = -total / 2; break;
    default: break;
    }
    double y0 = 0;
    switch (st.textAlign & kTaBaseline) {
    case kTaBaseline: break;
    case kTaBottom: y0 = -metrics.descent(); break;
    default: y0 = metrics.ascent(); break; // TA_TOP
    }

    const QPointF origin = t.map(reference);
    const QTransform place(frame.m11(), frame.m12(), frame.m21(), frame.m22(), origin.x(), origin.y());
    if (!finite(place) || std::abs(origin.x()) > kFarAway || std::abs(origin.y()) > kFarAway)
        return;

    if (updateCp) {
        double move = 0;
        if ((st.textAlign & kTaCenter) == 0)
            move = total;
        else if ((st.textAlign & kTaCenter) == kTaRight)
            move = -total;
        st.current = t.inverted().map(place.map(QPointF(move, 0)));
    }

    if (d.inPath) {
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            QPainterPath outline;
            const QPointF at(x0 + starts[i], y0 - rises[i]);
            if (glyphIndices)
                outline = raw.pathForGlyph(pieces[i].front().unicode()).translated(at);
            else
                outline.addText(at, font, pieces[i]);
            d.figure.addPath(place.map(outline));
            d.spend(outline.elementCount());
            d.pathGrew();
        }
        return;
    }

    d.applyClip();
    bool clipped = false;
    if (box && (options & (kEtoOpaque | kEtoClipped))) {
        QPainterPath rect;
        rect.addPolygon(t.map(QPolygonF(box->normalized())));
        rect.closeSubpath();
        if ((options & kEtoOpaque) && !box->normalized().isEmpty()) {
            d.painter.setTransform(QTransform());
            d.painter.fillPath(rect, st.bkColor);
        }
        if (options & kEtoClipped) {
            d.painter.save();
            d.painter.setTransform(QTransform());
            d.painter.setClipPath(rect, st.clip ? Qt::IntersectClip : Qt::ReplaceClip);
            clipped = true;
        }
    }
    d.painter.setTransform(place);
    if (st.bkMode == kOpaque) {
        const QRectF cell(x0, y0 - metrics.ascent(), total, metrics.ascent() + metrics.descent());
        d.painter.fillRect(cell, st.bkColor);
    }
    QColor color = st.textColor;
    if (d.applyRop2(color)) {
        d.painter.setFont(font);
        d.painter.setPen(color);
        // Each glyph starts on a whole pixel of the picture, as GDI puts it.
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const QPointF at = place.map(QPointF(x0 + starts[i], y0 - rises[i]));
            d.painter.setTransform(QTransform(frame.m11(), frame.m12(), frame.m21(), frame.m22(), std::round(at.x()),
                                              std::round(at.y())));
            if (glyphIndices) {
                QGlyphRun glyph;
                glyph.setRawFont(raw);
                glyph.setGlyphIndexes({pieces[i].front().unicode()});
                glyph.setPositions({QPointF(0, 0)});
                d.painter.drawGlyphRun(QPointF(0, 0), glyph);
            } else {
                d.painter.drawText(QPointF(0, 0), pieces[i]);
            }
        }
    }
    d.painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (clipped) {
        d.painter.restore();
        d.painterClipVersion = -1;
    }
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
