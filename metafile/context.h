// SPDX-License-Identifier: GPL-2.0-or-later
// The inside of the device context (device.h): the state that records set
// and save, and the helpers that the device's parts share. Each part lives
// in a file of its own: the set-up and the budget (device.cpp), the mapping
// and the saved states (state.cpp), the objects (objects.cpp), shapes and
// paths (drawing.cpp), the clip and regions (clip.cpp), text (text.cpp) and
// bitmaps (bitmaps.cpp). Internal to the metafile player.
#pragma once

#include "metafile/device.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTransform>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace metafile {

inline constexpr int kMaxSavedStates = 4096;
inline constexpr qint64 kMaxObjects = 65536;
// What a picture may hold at a time, its saved states included: the
// elements of its path (a path of a million elements takes some 24 MB), the
// rectangles of its distinct clips (16 bytes each) and the pixels of its
// pattern brushes (4 bytes each, 1 for a monochrome one).
inline constexpr qint64 kMaxPathElements = 1'000'000;
inline constexpr qint64 kMaxClipRects = qint64(1) << 21;
inline constexpr qint64 kMaxPatternPixels = qint64(4) << 20;
// The rectangles of one region that a record gives.
inline constexpr qint64 kMaxRegionRects = qint64(1) << 18;
// Shapes whose pixels lie this far out are not drawn: no real picture puts
// them there, and the rasterizer's fixed-point numbers would not hold them.
inline constexpr double kFarAway = 1 << 20;

// GDI constants, as the records give them.
inline constexpr int kTransparent = 1, kOpaque = 2;
inline constexpr int kAlternate = 1;
inline constexpr int kPsDash = 1, kPsDot = 2, kPsDashDot = 3, kPsDashDotDot = 4, kPsNull = 5, kPsUserStyle = 7,
                     kPsAlternate = 8;
inline constexpr quint32 kTaUpdateCp = 1, kTaRight = 2, kTaCenter = 6, kTaBottom = 8, kTaBaseline = 24;
inline constexpr quint32 kEtoOpaque = 2, kEtoClipped = 4, kEtoGlyphIndex = 0x10;
inline constexpr int kAdClockwise = 2;
inline constexpr int kRgnAnd = 1, kRgnOr = 2, kRgnXor = 3, kRgnDiff = 4, kRgnCopy = 5;
inline constexpr quint32 kSrcCopy = 0x00CC0020, kSrcPaint = 0x00EE0086, kSrcAnd = 0x008800C6,
                         kSrcInvert = 0x00660046, kNotSrcCopy = 0x00330008, kPatCopy = 0x00F00021,
                         kPatInvert = 0x005A0049, kDstInvert = 0x00550009, kBlackness = 0x00000042,
                         kWhiteness = 0x00FF0062, kDstCopy = 0x00AA0029;

inline bool finite(double v) {
    return std::isfinite(v);
}
inline bool finite(const QTransform& t) {
    return finite(t.m11()) && finite(t.m12()) && finite(t.m21()) && finite(t.m22()) && finite(t.dx()) &&
           finite(t.dy());
}
// A transform that maps areas to areas: finite and not flat.
inline bool usable(const QTransform& t) {
    return finite(t) && std::abs(t.m11() * t.m22() - t.m12() * t.m21()) > 1e-12;
}
// How much a transform enlarges lengths, on average over directions.
inline double scaleOf(const QTransform& t) {
    return std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21()));
}
// How much a transform enlarges lengths in the direction it stretches most.
inline double stretchOf(const QTransform& t) {
    const double a = t.m11(), b = t.m12(), c = t.m21(), d = t.m22();
    const double sum = a * a + b * b + c * c + d * d, det = a * d - b * c;
    return std::sqrt((sum + std::sqrt(std::max(sum * sum - 4 * det * det, 0.0))) / 2);
}
inline bool ropUsesSource(quint32 rop) {
    return (((rop >> 2) ^ rop) & 0x00330000) != 0;
}

// The clip: whole pixels of the picture, as GDI keeps it. One clip is shared
// by every saved state that holds it; the rectangles of the clips that exist
// are counted in `live` for as long as they exist.
class Clip {
  public:
    Clip(QRegion region, std::shared_ptr<qint64> live);
    ~Clip();
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;
    const QRegion& region() const { return region_; }
    // The rows of all its rectangles together.
    qint64 spans() const { return spans_; }

  private:
    QRegion region_;
    std::shared_ptr<qint64> live_;
    qint64 spans_ = 0;
};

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
    std::shared_ptr<const Clip> clip; // none: the whole picture
    QPoint clipOffset;                // where OffsetClipRgn moved `clip`, in picture pixels
};

struct Device::Impl {
    QPainter& painter;
    QSize size;
    QString fileName; // names the picture in errors
    QTransform deviceToPicture;
    double pixelsPerMmX = 96 / 25.4;
    double pixelsPerMmY = 96 / 25.4;
    State st;
    std::vector<State> saved;
    std::vector<Object> objects;
    std::set<quint32> freeObjects; // the empty slots of `objects`
    qint64 records = 0;
    qint64 work = 0;
    // What the patterns and the clips that exist hold (see Pattern, Clip).
    std::shared_ptr<qint64> livePatternPixels = std::make_shared<qint64>(0);
    std::shared_ptr<qint64> liveClipRects = std::make_shared<qint64>(0);
    bool inPath = false;
    QPainterPath figure;   // the path being defined, picture pixels
    bool pathReady = false; // ended, waiting to be used
    // The clip the painter has, as `st.clip` and `st.clipOffset` were when
    // it was given; `painterClipSet` false when it has to be given again.
    std::shared_ptr<const Clip> painterClip;
    QPoint painterClipOffset;
    bool painterClipSet = false;
    // The last monochrome pattern coloured, and the colours it took.
    struct Coloured {
        std::shared_ptr<const Pattern> pattern;
        QRgb text = 0, background = 0;
        QImage image;
    };
    Coloured coloured;
    struct Pending {
        Blit blit;
        QRectF picture;
    };
    std::optional<Pending> pendingMask;

    double ratio = 1; // device pixels to a pixel of the picture
    qint64 budget = 0; // the drawing work the picture may do

    Impl(QPainter& p, QSize s, QString file) : painter(p), size(s), fileName(std::move(file)) {}

    QRectF pictureRect() const { return QRectF(QPointF(0, 0), QSizeF(size)); }

    // ---- Mapping (state.cpp) ----
    // Logical units to the reference device, without the world transform.
    QTransform page() const;
    QTransform pageToPicture() const { return page() * deviceToPicture; }
    // Logical units to the picture's pixels.
    QTransform full() const { return st.world * pageToPicture(); }

    // ---- Budget (device.cpp) ----
    void spend(qint64 amount);
    [[noreturn]] void tooLong() const;
    // What a fill or stroke of `bounds` (picture pixels) costs.
    void spendArea(const QRectF& bounds, qint64 elements);
    static bool reasonable(const QRectF& r);

    // ---- Objects (objects.cpp) ----
    // Takes `object` into slot `index`, within the pixels that patterns may
    // hold, and keeps the list of empty slots.
    void store(quint32 index, Object object);
    QPen qpen(const QTransform& t);
    QBrush qbrush(const Brush& b);

    // ---- Clip and regions (clip.cpp) ----
    // Gives the painter the state's clip, when it has another one.
    void applyClip();
    // The clip as a region of the picture's pixels; none for the whole picture.
    std::optional<QRegion> clipRegion() const;
    void setClip(std::optional<QRegion> region);
    // `a` combined with `b` in a RGN_* mode, refused when the result could
    // grow past what clips may hold.
    QRegion combine(const QRegion& a, const QRegion& b, int mode);
    // The union of `rects`, which may overlap.
    QRegion unite(const QRect* rects, size_t count);
    // `region` mapped by `t` into whole pixels of the picture.
    QRegion mapRegion(const QRegion& region, const QTransform& t);
    // The pixels whose centres `path` (picture pixels) covers, as GDI turns
    // a path into a region.
    QRegion rasterRegion(const QPainterPath& path);
    // Fills whole pixels of the picture with `brush`.
    void fillPictureRegion(const QRegion& region, const Brush& brush);

    // ---- Shapes and paths (drawing.cpp) ----
    // After the path being defined grew.
    void pathGrew();
    // What Qt's rasterizer does to fill `path` (picture pixels), with or
    // without antialiasing, or to set the pixels along it (a pen one pixel
    // wide), in units of the budget.
    enum class Raster { Antialiased, Aliased, Line };
    qint64 rasterWork(const QPainterPath& path, Raster raster);
    std::vector<qint64> rowEdges; // rasterWork's count of edges by row
    // `path` with every stretch of curve that lies wholly outside `keep`
    // drawn as a straight line: what lies outside is not seen, and Qt's
    // rasterizer and stroker would cut a curve a million pixels long into a
    // great many lines.
    QPainterPath visiblePart(const QPainterPath& path, const QRectF& keep);
    // `path` (picture pixels) without what lies far outside the picture.
    QPainterPath cutToPicture(const QPainterPath& path);
    // The outline that `pen` draws along `shape` (logical units), in
    // picture pixels, charged before it is made.
    QPainterPath outlineOf(const QPainterPath& shape, const QPen& pen, const QTransform& t);
    // The composition of the ROP2 mode; false when nothing is to be drawn.
    bool applyRop2(QColor& color);
    // Fills a shape given in picture pixels with `brush`.
    void fillPicture(const QPainterPath& shape, const Brush& brush);
    // Strokes a shape given in logical units with the selected pen.
    void strokeLogical(const QPainterPath& shape, const QTransform& t);
    // Draws a shape in logical units: filled (when it is closed and asked),
    // then outlined; inside a path bracket it joins the path instead.
    void draw(QPainterPath shape, bool fill, bool stroke);
    // Adds line segments from the current position, inside or outside a path.
    void drawFromCurrent(QPainterPath shape) { draw(std::move(shape), false, true); }
    // The ended path, in picture pixels, taken for one use.
    std::optional<QPainterPath> takePath();
    // The angle, in degrees counter-clockwise as QPainterPath counts them,
    // of the point of the ellipse in `box` on the ray from its centre to `p`.
    static double angleOf(const QRectF& box, QPointF p);
    // The sweep from `start` to `end` in the direction that the arc direction
    // gives on the screen.
    double sweep(const QRectF& box, QPointF start, QPointF end, double& startAngle) const;
    QPainterPath arcPath(const QRectF& box, QPointF start, QPointF end) const;

    // ---- Bitmaps (bitmaps.cpp) ----
    // Draws the masked bitmap held back, if any.
    void flushPending();
    // Draws the part `source` of `image` over `dest` (logical units).
    // Stretched, it is smoothed as the producers draw it, unless `hard`:
    // a raster operation other than a copy, or a mask or colour key, whose
    // pixels keep their edges.
    enum class Edges { Smooth, Hard };
    void drawImage(const QRectF& dest, const QImage& image, const QRectF& source, QPainter::CompositionMode mode,
                   Edges edges, double opacity = 1.0);
    // What of the pixels of `source` (in a bitmap of `size`) `toPicture`
    // takes into the visible part of the picture.
    Reach reachOf(const QTransform& toPicture, const QRectF& source, QSize bitmap) const;
    // The pixels of the bitmap held back.
    qint64 heldPixels() const;
    void drawBlit(const Blit& b, QPainter::CompositionMode mode, Edges edges) {
        drawImage(b.dest, b.image, b.source, mode, edges);
    }

    // ---- Text (text.cpp) ----
    QFont qfont(double pixelSize);
    // The family to ask Qt for, for a face name of the records.
    QString familyOf(const QString& face);
    std::map<QString, QString> families; // face names met, case-folded

};

} // namespace metafile
