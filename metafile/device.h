// SPDX-License-Identifier: GPL-2.0-or-later
// The device context of the metafile player: the state that WMF and EMF
// records set (mapping mode, window and viewport, world transform, saved
// states, selected pen, brush, font and palette, colours and modes, clip,
// path) and the drawing they ask for, done on a QPainter. The WMF and EMF
// readers (wmfrecords.cpp, emfrecords.cpp) turn records into these calls; the
// device's parts are in the files that context.h lists.
//
// Coordinates given to the drawing calls are logical; the device turns them
// into the picture's pixels: world transform, then window to viewport, then
// the reference device to the picture. Every call costs part of the
// picture's drawing budget; a picture that spends it all is stopped.
// Internal to the metafile player.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRegion>
#include <QString>
#include <QTransform>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace metafile {

// What one picture may cost: records read, and drawing work, counted as the
// pixels that its fills, strokes, texts and bitmaps may touch plus the points
// of its shapes.
struct Budget {
    qint64 records = 0;
    qint64 work = 0;
};
extern const Budget kPictureBudget;

enum class MapMode { Text = 1, LoMetric, HiMetric, LoEnglish, HiEnglish, Twips, Isotropic, Anisotropic };

struct Pen {
    int style = 0;        // PS_SOLID ... PS_ALTERNATE
    int endCap = 0;       // PS_ENDCAP_* >> 8
    int join = 0;         // PS_JOIN_* >> 12
    bool geometric = false;
    double width = 0;     // logical units
    QColor color = Qt::black;
    std::vector<double> dashes; // PS_USERSTYLE: on, off, ... in logical units
};

// The bitmap of a pattern brush, shared by every object and state that
// holds the brush. A monochrome pattern keeps, for each pixel, whether it
// takes the text colour (dark) or the background colour (light) when the
// brush is used.
class Pattern {
  public:
    Pattern(const QImage& image, bool monochrome);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // 32-bit pixels; for a monochrome pattern, 8-bit indices: 0 for the text
    // colour, 1 for the background colour.
    const QImage& image() const { return image_; }
    bool monochrome() const { return monochrome_; }
    qint64 pixels() const { return qint64(image_.width()) * image_.height(); }
    // Adds the pattern's pixels to `live` for as long as it exists.
    void countIn(std::shared_ptr<qint64> live) const;

  private:
    QImage image_;
    bool monochrome_;
    mutable std::shared_ptr<qint64> live_;
};

struct Brush {
    enum class Kind { Solid, Null, Hatched, Pattern };
    Kind kind = Kind::Solid;
    QColor color = Qt::white;
    int hatch = 0;
    std::shared_ptr<const Pattern> pattern; // Kind::Pattern; drawn in `color` without one
};

struct Font {
    int height = 0;      // logical units: < 0 the em height, > 0 the cell height
    int width = 0;
    int escapement = 0;  // tenths of a degree, counter-clockwise
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    int charSet = 0;
    QString face;
};

struct Palette {
    QList<QRgb> colors;
};

struct Region {
    QRegion area; // logical units
};

using Object = std::variant<std::monostate, Pen, Brush, Font, Palette, Region>;

// How a bitmap reaches the picture: the raster operation of its record.
struct Blit {
    QRectF dest;        // logical
    QImage image;       // decoded source, top row first
    QRectF source;      // pixels of `image`, top-left origin
    quint32 rop = 0x00CC0020; // SRCCOPY
};

class Device {
  public:
    // Draws on `painter`, whose device is the picture of `size` device
    // pixels, `ratio` of them to a pixel of the picture. `path` names the
    // file in errors.
    Device(QPainter& painter, QSize size, QString path, double ratio = 1.0);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // ---- Set-up and accounting ----
    // Maps the reference device's pixels onto the picture.
    void setDeviceToPicture(const QTransform& transform, double pixelsPerMmX, double pixelsPerMmY);
    // A placeable WMF: the window covers `frame` (logical units), the
    // viewport the whole picture, mapped anisotropically.
    void setPlaceableFrame(const QRectF& frame);
    // Counts one record; throws when the picture has read too many.
    void countRecord();
    // Spends drawing work; throws when the picture has spent its budget.
    void spend(qint64 work);
    // Draws what the player holds back (a masked bitmap waiting for its
    // image); called at the end of the picture.
    void finish();
    [[noreturn]] void tooLong() const;

    // ---- Objects ----
    void setObjectTableSize(qint64 size);
    // EMF: the object at `index` (the record's handle).
    void createObject(quint32 index, Object object);
    // WMF: the lowest free index.
    void createObjectAnywhere(Object object);
    void selectObject(quint32 index); // with the stock objects' high bit
    void deleteObject(quint32 index);
    const Object* object(quint32 index) const;
    const Palette* selectedPalette() const;
    void selectPalette(quint32 index);

    // ---- State ----
    void saveDC();
    void restoreDC(int which);
    void setMapMode(int mode);
    void setWindowOrg(QPointF org);
    void setWindowExt(QSizeF ext);
    void setViewportOrg(QPointF org);
    void setViewportExt(QSizeF ext);
    void offsetWindowOrg(QPointF by);
    void offsetViewportOrg(QPointF by);
    void scaleWindowExt(double xNum, double xDenom, double yNum, double yDenom);
    void scaleViewportExt(double xNum, double xDenom, double yNum, double yDenom);
    void setWorldTransform(const QTransform& world);
    void modifyWorldTransform(const QTransform& by, int mode);
    void setBkMode(int mode);
    void setBkColor(QColor color);
    void setTextColor(QColor color);
    void setPolyFillMode(int mode);
    void setRop2(int rop);
    void setStretchMode(int mode);
    void setTextAlign(quint32 align);
    void setArcDirection(int direction);
    void setMiterLimit(double limit);
    void setTextCharExtra(int extra);
    void setBrushOrg(QPointF org);
    QColor textColor() const;
    QColor bkColor() const;

    // ---- Drawing, in logical coordinates ----
    void moveTo(QPointF p);
    void lineTo(QPointF p);
    void polyline(const QPolygonF& points);
    void polylineTo(const QPolygonF& points);
    void polygon(const QPolygonF& points);
    void polyPolygon(const std::vector<QPolygonF>& polygons);
    void polyPolyline(const std::vector<QPolygonF>& polylines);
    void polyBezier(const QPolygonF& points);
    void polyBezierTo(const QPolygonF& points);
    void polyDraw(const QPolygonF& points, const QByteArray& types);
    void rectangle(const QRectF& box);
    void roundRect(const QRectF& box, QSizeF corner);
    void ellipse(const QRectF& box);
    void arc(const QRectF& box, QPointF start, QPointF end);
    void arcTo(const QRectF& box, QPointF start, QPointF end);
    void chord(const QRectF& box, QPointF start, QPointF end);
    void pie(const QRectF& box, QPointF start, QPointF end);
    void angleArc(QPointF center, double radius, double startDegrees, double sweepDegrees);
    void setPixel(QPointF p, QColor color);

    // ---- Paths ----
    void beginPath();
    void endPath();
    void abortPath();
    void closeFigure();
    void fillPath();
    void strokePath();
    void strokeAndFillPath();
    void flattenPath();
    void widenPath();
    void selectClipPath(int mode);

    // ---- Clip and regions ----
    // The rectangle between two corners, the right and bottom edges left
    // out, as GDI's rectangles are.
    static QRect rectOf(qint64 left, qint64 top, qint64 right, qint64 bottom);
    // A region of `rects` (as a record gives them: they may overlap), in
    // the record's own units; charged as the work it takes.
    QRegion region(const std::vector<QRect>& rects);
    void intersectClipRect(const QRectF& box);
    void excludeClipRect(const QRectF& box);
    void offsetClip(QPointF by); // logical
    // `region` in device units (EMF) or logical units (WMF); none resets.
    void selectClipRegion(const std::optional<QRegion>& region, int mode, bool logical);
    // Regions in logical units.
    void fillRegion(const QRegion& region, const Brush& brush);
    void frameRegion(const QRegion& region, const Brush& brush, QSize size);
    void invertRegion(const QRegion& region);
    void paintRegion(const QRegion& region);

    // ---- Text ----
    // `advances` in logical units, one per UTF-16 unit (may be empty);
    // `options` ETO_*; `box` the clip or background rectangle when given.
    void text(QPointF reference, const QString& text, const std::vector<double>& advances, quint32 options,
              const std::optional<QRectF>& box, const std::vector<double>& verticalAdvances = {});
    // The text of an ANSI record in the selected font's character set.
    QString decodeAnsi(const QByteArray& bytes) const;

    // ---- Bitmaps and fills ----
    void blit(Blit blit);
    // A raster operation that uses no source bitmap over `dest`.
    void patBlt(const QRectF& dest, quint32 rop);
    void alphaBlend(const QRectF& dest, QImage image, QRectF source, int constantAlpha, bool sourceAlpha);
    void transparentBlt(const QRectF& dest, QImage image, QRectF source, QRgb transparent);
    // The part `maskSource` of the mask goes with the part `source` of the image.
    void maskBlt(const QRectF& dest, QImage image, QRectF source, const QImage& mask, const QRectF& maskSource,
                 quint32 rop4);
    // The image's top-left corner goes to the first corner, its top-right
    // one to the second, its bottom-left one to the third.
    void plgBlt(const QPolygonF& corners, QImage image, QRectF source, const QImage& mask, const QRectF& maskSource);
    struct Vertex {
        QPointF point;
        QColor color;
    };
    void gradientRect(const Vertex& topLeft, const Vertex& bottomRight, bool vertical);
    void gradientTriangle(const Vertex& a, const Vertex& b, const Vertex& c);

    // Fills `shape`, given in the reference device's pixels (where an EMF
    // places its device units), with `colour`, its alpha included: an EMF+
    // fill.
    void fillDeviceShape(const QPainterPath& shape, const QColor& colour);

    // The decoding limit of one bitmap, in pixels.
    static qint64 maxBitmapPixels();

    // The part of a bitmap of `size` pixels that a blit of its `source`
    // (pixels, top row first) can show in the picture, and the step between
    // the pixels worth decoding: a bitmap shrunk to less than half its size
    // keeps about two of its pixels for each pixel of the picture. The
    // readers decode that part only; `within` is where `source` lies in it.
    struct Reach {
        QRect area; // empty: nothing of the bitmap can be seen
        int step = 1;
        QRectF within(const QRectF& source) const;
    };
    Reach reach(const QRectF& dest, const QRectF& source, QSize size) const;
    Reach reach(const QPolygonF& corners, const QRectF& source, QSize size) const;
    // The map of the pixels of `source` onto the parallelogram of `corners`.
    static QTransform parallelogram(const QPolygonF& corners, const QRectF& source);

  private:
    void combineClipWithRect(const QRectF& box, int mode);
    void strokeAndMaybeFillPath(bool fill);

    struct State;
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace metafile
