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
#include <QTransform>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace metafile {

inline constexpr int kMaxSavedStates = 4096;
inline constexpr qint64 kMaxObjects = 65536;
// What a picture may hold at a time: the elements of its path and of its
// clip (a path of a million elements takes some 24 MB), and the pixels of
// its pattern brushes.
inline constexpr qint64 kMaxPathElements = 1'000'000;
inline constexpr qint64 kMaxPatternPixels = qint64(16) << 20;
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
inline bool ropUsesSource(quint32 rop) {
    return (((rop >> 2) ^ rop) & 0x00330000) != 0;
}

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
    static qint64 patternPixels(const Object& object);
    // Takes `object` into `slot`, within the pixels that patterns may hold.
    void store(Object& slot, Object object);
    QPen qpen(const QTransform& t);
    QBrush qbrush(const Brush& b) const;

    // ---- Clip (clip.cpp) ----
    void applyClip();
    void setClip(std::optional<QPainterPath> clip);

    // ---- Shapes and paths (drawing.cpp) ----
    // After the path being defined grew.
    void pathGrew();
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
    void drawImage(const QRectF& dest, const QImage& image, const QRectF& source, QPainter::CompositionMode mode,
                   double opacity = 1.0);
    void smoothing(bool on);
    void drawBlit(const Blit& b, QPainter::CompositionMode mode) { drawImage(b.dest, b.image, b.source, mode); }

    // ---- Text (text.cpp) ----
    QFont qfont(double pixelSize) const;
};

} // namespace metafile
