// SPDX-License-Identifier: GPL-2.0-or-later
#include "skins/wmfpainter.h"

#include "platform/ansi.h"
#include "skins/picture.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>
#include <cmath>
#include <numbers>

extern "C" {
#include <libwmf/api.h>
#include <libwmf/defs.h>
#include <libwmf/ipa.h>
}

namespace skins::wmfpainter {
namespace {

// Plays libwmf's drawing calls onto a QPainter. The install function fills libwmf's function and
// font tables and leaves a zeroed slot for a Canvas pointer in device_data; setCanvas fills that
// slot, and canvasOf and painterOf read it back on the calls that draw or handle bitmaps. The
// shape functions build a QPainterPath and hand it to drawShape or strokeOnly, which translate the
// device context's brush and pen. Bitmaps take a longer path: bmpRead decodes one into the canvas,
// bmpDraw paints it through the pointer kept in the wmfBMP, and bmpFree drops it. The install
// function must succeed before setCanvas is called.
Canvas* canvasOf(wmfAPI* api) {
    return *static_cast<Canvas**>(api->device_data);
}

// Null both before setCanvas and for a canvas without a painter; callers test for it and draw
// nothing.
QPainter* painterOf(wmfAPI* api) {
    const Canvas* canvas = canvasOf(api);
    return canvas != nullptr ? canvas->painter : nullptr;
}

// The pixels that the bitmaps of one metafile may hold at a time.
constexpr qint64 kMaxBitmapPixels = qint64(4) * kMaxPictureSide * kMaxPictureSide;

QColor colorOf(const wmfRGB& c) {
    return QColor(c.r, c.g, c.b);
}
QPointF pointOf(const wmfD_Coord& c) {
    return QPointF(c.x, c.y);
}
// The two corners may come in either order, so the box is normalized: (10, 20) and (4, 5) give a
// box at (4, 5), 6 wide and 15 high. Callers may count on a width and height that are not
// negative.
QRectF boxOf(const wmfD_Coord& tl, const wmfD_Coord& br) {
    return QRectF(pointOf(tl), pointOf(br)).normalized();
}

QBrush brushOf(const wmfDC* dc) {
    const wmfBrush* b = dc->brush;
    switch (b->lbStyle) {
    case BS_NULL:
        return Qt::NoBrush;
    case BS_HATCHED: {
        // Indexed by lbHatch, so the order must follow the HS_ constants, from HS_HORIZONTAL = 0
        // to HS_DIAGCROSS = 5. A larger value falls back to a solid fill instead of reading past
        // the table.
        static constexpr Qt::BrushStyle kHatches[] = {Qt::HorPattern,   Qt::VerPattern,
                                                      Qt::FDiagPattern, Qt::BDiagPattern,
                                                      Qt::CrossPattern, Qt::DiagCrossPattern};
        return QBrush(colorOf(b->lbColor),
                      b->lbHatch < std::size(kHatches) ? kHatches[b->lbHatch] : Qt::SolidPattern);
    }
    default: // solid, and the pattern brushes drawn in their colour
        return QBrush(colorOf(b->lbColor));
    }
}

QPen penOf(const wmfDC* dc) {
    const wmfPen* p = dc->pen;
    // lopnStyle packs the line style, the end cap and the join into one number, so each is masked
    // out before it is compared.
    const unsigned style = p->lopnStyle & PS_STYLE_MASK;
    if (style == PS_NULL)
        return Qt::NoPen;
    QPen pen(colorOf(p->lopnColor), p->width);
    pen.setCosmetic(p->width <= 0); // a zero width draws one pixel whatever the scale
    // Indexed by the style number, from PS_SOLID = 0 to PS_DASHDOTDOT = 4. PS_NULL (5) has
    // returned above, and a style past the table, such as PS_INSIDEFRAME (6), is drawn solid.
    static constexpr Qt::PenStyle kStyles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                               Qt::DashDotDotLine};
    pen.setStyle(style < std::size(kStyles) ? kStyles[style] : Qt::SolidLine);
    switch (p->lopnStyle & PS_ENDCAP_MASK) {
    case PS_ENDCAP_SQUARE:
        pen.setCapStyle(Qt::SquareCap);
        break;
    case PS_ENDCAP_FLAT:
        pen.setCapStyle(Qt::FlatCap);
        break;
    // Round is the metafile's default: PS_ENDCAP_ROUND is 0, so a pen that names no cap ends up
    // here. The same goes for PS_JOIN_ROUND below.
    default:
        pen.setCapStyle(Qt::RoundCap);
        break;
    }
    switch (p->lopnStyle & PS_JOIN_MASK) {
    case PS_JOIN_BEVEL:
        pen.setJoinStyle(Qt::BevelJoin);
        break;
    case PS_JOIN_MITER:
        pen.setJoinStyle(Qt::MiterJoin);
        break;
    default:
        pen.setJoinStyle(Qt::RoundJoin);
        break;
    }
    return pen;
}

// Fills a closed shape with the brush and outlines it with the pen.
void drawShape(wmfAPI* api, const wmfDC* dc, QPainterPath path) {
    QPainter* painter = painterOf(api);
    if (painter == nullptr)
        return;
    // The rule decides what happens where a path overlaps itself or another of its subpaths:
    // WINDING fills by direction, any other mode leaves areas enclosed an even number of times
    // empty. The path is taken by value because it is changed here.
    path.setFillRule(dc->polyfillmode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    // The fill comes first so that the inner half of the outline stays visible on top of it.
    painter->fillPath(path, brushOf(dc));
    painter->strokePath(path, penOf(dc));
}

void strokeOnly(wmfAPI* api, const wmfDC* dc, const QPainterPath& path) {
    if (QPainter* painter = painterOf(api))
        painter->strokePath(path, penOf(dc));
}

QPolygonF polygonOf(const wmfD_Coord* points, unsigned count) {
    QPolygonF polygon;
    polygon.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        polygon << pointOf(points[i]);
    return polygon;
}

// An arc of the ellipse in `arc`. A metafile arc runs counter-clockwise on
// the screen from its first ray to its second; libwmf's `start` and `end`
// (offsets from the centre) come the other way round, so the arc runs from
// `end` to `start`.
enum class ArcKind { Open, Pie, Chord };
QPainterPath arcPath(const wmfDrawArc_t* arc, ArcKind kind) {
    const QRectF box = boxOf(arc->TL, arc->BR);
    // Screen y grows downwards while Qt's arc angles grow counter-clockwise, hence the negated y:
    // the offset (0, -1), straight up, gives 90 degrees.
    const auto angle = [](const wmfD_Coord& p) { return std::atan2(-p.y, p.x) * 180.0 / std::numbers::pi; };
    const double start = angle(arc->end);
    double sweep = angle(arc->start) - start;
    // The sweep must be positive to run counter-clockwise. With `end` at 0 and `start` at 90
    // degrees it is 90; the other way round, 0 - 90 becomes 270. Equal angles give 360, the whole
    // ellipse.
    if (sweep <= 0)
        sweep += 360.0;
    QPainterPath path;
    // A pie starts at the centre, so arcTo adds the first radius by itself and closing the path
    // adds the second. The other kinds start on the ellipse, and closing a chord joins its two
    // ends with a straight line.
    if (kind == ArcKind::Pie)
        path.moveTo(box.center());
    else
        path.arcMoveTo(box, start);
    path.arcTo(box, start, sweep);
    if (kind != ArcKind::Open)
        path.closeSubpath();
    return path;
}

// --- Device functions --------------------------------------------------------

void deviceNothing(wmfAPI*) {}
// Flood fills draw nothing on this device.
void floodNothing(wmfAPI*, wmfFlood_t*) {}
// This device attaches no data of its own to a device context, so there is nothing to set up, copy
// or release.
void userDataNothing(wmfAPI*, wmfUserData_t*) {}

// A metafile pixel covers pixel_width by pixel_height device units, so it is filled as a rectangle
// and scales with the picture.
void drawPixel(wmfAPI* api, wmfDrawPixel_t* d) {
    if (QPainter* painter = painterOf(api))
        painter->fillRect(QRectF(pointOf(d->pt), QSizeF(d->pixel_width, d->pixel_height)), colorOf(d->color));
}

void drawPie(wmfAPI* api, wmfDrawArc_t* d) {
    drawShape(api, d->dc, arcPath(d, ArcKind::Pie));
}
void drawChord(wmfAPI* api, wmfDrawArc_t* d) {
    drawShape(api, d->dc, arcPath(d, ArcKind::Chord));
}
void drawArc(wmfAPI* api, wmfDrawArc_t* d) {
    strokeOnly(api, d->dc, arcPath(d, ArcKind::Open));
}

void drawEllipse(wmfAPI* api, wmfDrawArc_t* d) {
    QPainterPath path;
    path.addEllipse(boxOf(d->TL, d->BR));
    drawShape(api, d->dc, path);
}

void drawLine(wmfAPI* api, wmfDrawLine_t* d) {
    QPainterPath path(pointOf(d->from));
    path.lineTo(pointOf(d->to));
    strokeOnly(api, d->dc, path);
}

void polyLine(wmfAPI* api, wmfPolyLine_t* d) {
    QPainterPath path;
    path.addPolygon(polygonOf(d->pt, d->count));
    strokeOnly(api, d->dc, path);
}

void drawPolygon(wmfAPI* api, wmfPolyLine_t* d) {
    QPainterPath path;
    path.addPolygon(polygonOf(d->pt, d->count));
    // A polygon's points need not repeat the first one; closing the subpath gives the outline its
    // last edge.
    path.closeSubpath();
    drawShape(api, d->dc, path);
}

// The polygons share one path, so the fill rule applies across them and an inner one can cut a
// hole in an outer one. Drawn one by one, the inner one would be painted over instead.
void drawPolyPolygon(wmfAPI* api, wmfPolyPoly_t* d) {
    QPainterPath path;
    for (unsigned i = 0; i < d->npoly; ++i) {
        path.addPolygon(polygonOf(d->pt[i], d->count[i]));
        path.closeSubpath();
    }
    drawShape(api, d->dc, path);
}

void drawRectangle(wmfAPI* api, wmfDrawRectangle_t* d) {
    QPainterPath path;
    // width and height are the full size of the corner ellipse and Qt wants radii: a corner 10
    // wide has a radius of 5. Zero gives square corners.
    path.addRoundedRect(boxOf(d->TL, d->BR), d->width / 2, d->height / 2);
    drawShape(api, d->dc, path);
}

// Block transfers without a source: the brush, black or white.
void ropDraw(wmfAPI* api, wmfROP_Draw_t* d) {
    QPainter* painter = painterOf(api);
    if (painter == nullptr)
        return;
    const QRectF box = boxOf(d->TL, d->BR);
    // The other raster operations draw nothing.
    if (d->ROP == PATCOPY)
        painter->fillRect(box, brushOf(d->dc));
    else if (d->ROP == BLACKNESS)
        painter->fillRect(box, Qt::black);
    else if (d->ROP == WHITENESS)
        painter->fillRect(box, Qt::white);
}

// A device-independent bitmap of the metafile, read by Qt's BMP reader once
// the file header it lacks is put in front of it.
void bmpRead(wmfAPI* api, wmfBMP_Read_t* d) {
    // Null data is how a failed read shows: bmpDraw skips such a bitmap. It is set before the
    // first check so that every early return leaves it so.
    d->bmp.data = nullptr;
    Canvas* canvas = canvasOf(api);
    constexpr qsizetype kFileHeader = 14;
    // The fields read below reach up to byte 36 of the header, so a shorter buffer is refused
    // before they are touched.
    if (canvas == nullptr || d->buffer == nullptr || d->length < 40)
        return;
    const auto* dib = d->buffer;
    const quint32 headerSize = qFromLittleEndian<quint32>(dib);
    const quint16 bits = qFromLittleEndian<quint16>(dib + 14);
    const quint32 compression = qFromLittleEndian<quint32>(dib + 16);
    quint32 colors = qFromLittleEndian<quint32>(dib + 32);
    // A count of zero in a palette bitmap means the full palette: 8 bits give 1 << 8 = 256
    // colours.
    if (colors == 0 && bits <= 8)
        colors = 1u << bits;
    const quint32 masks = (compression == 3 && headerSize == 40) ? 12 : 0; // BI_BITFIELDS
    // Where the pixels start in the file being built. A 40-byte header with 256 colours gives 14 +
    // 40 + 0 + 1024 = 1078; a 24-bit bitmap without a palette gives 54. The sum is done in 64 bits
    // so that a huge header size or colour count can't wrap round and pass the check below.
    const quint64 offset = kFileHeader + quint64(headerSize) + masks + quint64(colors) * 4;
    if (headerSize < 12 || offset > quint64(d->length) + kFileHeader)
        return;
    QByteArray file("BM", 2);
    file.resize(kFileHeader);
    // The file header's fields: the total size at byte 2, the reserved zeros at 6 and the pixel
    // offset at 10, all little-endian.
    qToLittleEndian<quint32>(quint32(d->length + kFileHeader), file.data() + 2);
    qToLittleEndian<quint32>(0, file.data() + 6);
    qToLittleEndian<quint32>(quint32(offset), file.data() + 10);
    file.append(reinterpret_cast<const char*>(dib), d->length);
    QBuffer buffer(&file);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "bmp");
    // The data is to be read as BMP or not at all; no other image format is tried on it.
    reader.setAutoDetectImageFormat(false);
    // The size is asked for before the pixels are decoded, so an oversized bitmap is turned away
    // before its memory is allocated.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxPictureSide || size.height() > kMaxPictureSide)
        return;
    // The new bitmap counts together with those the canvas still holds; bmpFree makes room again.
    qint64 pixels = qint64(size.width()) * size.height();
    for (const auto& bitmap : canvas->bitmaps)
        pixels += qint64(bitmap->width()) * bitmap->height();
    if (pixels > kMaxBitmapPixels)
        return;
    auto image = std::make_unique<QImage>(reader.read());
    if (image->isNull())
        return;
    d->bmp.width = static_cast<U16>(image->width());
    d->bmp.height = static_cast<U16>(image->height());
    // libwmf gets a plain pointer and the canvas keeps the ownership. Growing the vector moves the
    // unique_ptr, not the image, so the pointer stays valid until bmpFree or the end of the
    // canvas.
    d->bmp.data = image.get();
    canvas->bitmaps.push_back(std::move(image));
}

// Finds the image by its address and destroys it. The data is cleared even without a canvas, so a
// later bmpDraw won't follow it.
void bmpFree(wmfAPI* api, wmfBMP* bmp) {
    if (Canvas* canvas = canvasOf(api))
        std::erase_if(canvas->bitmaps, [bmp](const auto& bitmap) { return bitmap.get() == bmp->data; });
    bmp->data = nullptr;
}

// Paints the cropped part of a decoded bitmap. Qt's rows run from the top, so the crop is turned
// over: in an image 100 high, a crop with y = 10 and h = 20 takes the rows from 100 - 10 - 20 = 70
// on.
void bmpDraw(wmfAPI* api, wmfBMP_Draw_t* d) {
    QPainter* painter = painterOf(api);
    const auto* image = static_cast<const QImage*>(d->bmp.data);
    if (painter == nullptr || image == nullptr)
        return;
    // The crop counts rows from the bottom, as the bitmap stores them.
    const QRect source(d->crop.x, image->height() - d->crop.y - d->crop.h, d->crop.w, d->crop.h);
    const QRectF target(pointOf(d->pt), QSizeF(d->crop.w * d->pixel_width, d->crop.h * d->pixel_height));
    painter->drawImage(target, *image, source);
}

QFont fontOf(const wmfFont* f, double height) {
    QFont font(f->lfFaceName ? ansi::toUnicode(f->lfFaceName) : QStringLiteral("Sans"));
    // Qt takes only whole pixel sizes above zero, so a height of 0.4, which rounds to 0, becomes
    // 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(height))));
    font.setWeight(f->lfWeight >= 700 ? QFont::Bold : QFont::Normal);
    font.setItalic(f->lfItalic != 0);
    font.setUnderline(f->lfUnderline != 0);
    font.setStrikeOut(f->lfStrikeOut != 0);
    return font;
}

void drawText(wmfAPI* api, wmfDrawText_t* d) {
    QPainter* painter = painterOf(api);
    if (painter == nullptr || d->str == nullptr || d->dc->font == nullptr)
        return;
    painter->save();
    painter->setPen(colorOf(d->dc->textcolor));
    painter->setFont(fontOf(d->dc->font, d->font_height));
    // Moving the origin to the text's point first makes the rotation turn about that point, where
    // the baseline starts. The save and restore keep both out of later drawing.
    painter->translate(pointOf(d->pt));
    // lfEscapement is in tenths of a degree counter-clockwise while QPainter turns clockwise: 900
    // becomes -90, a text running upwards.
    painter->rotate(-d->dc->font->lfEscapement / 10.0);
    painter->drawText(QPointF(0, 0), ansi::toUnicode(d->str));
    painter->restore();
}

void regionFrame(wmfAPI* api, wmfPolyRectangle_t* d) {
    QPainter* painter = painterOf(api);
    if (painter == nullptr)
        return;
    for (unsigned i = 0; i < d->count; ++i) {
        const QRectF box = boxOf(d->TL[i], d->BR[i]);
        QPainterPath frame;
        frame.addRect(box);
        // The path's default odd-even rule leaves this inner box empty, so only the band is
        // filled. A box from (0, 0) to (100, 50) with width 2 and height 3 has its hole from (2,
        // 3) to (98, 47).
        frame.addRect(box.adjusted(d->width, d->height, -d->width, -d->height));
        painter->fillPath(frame, brushOf(d->dc));
    }
}

void regionPaint(wmfAPI* api, wmfPolyRectangle_t* d) {
    if (QPainter* painter = painterOf(api)) {
        for (unsigned i = 0; i < d->count; ++i)
            painter->fillRect(boxOf(d->TL[i], d->BR[i]), brushOf(d->dc));
    }
}

void regionClip(wmfAPI* api, wmfPolyRectangle_t* d) {
    QPainter* painter = painterOf(api);
    if (painter == nullptr)
        return;
    // An empty list means no clipping at all, not an empty clip that would hide everything.
    if (d->count == 0) {
        painter->setClipping(false);
        return;
    }
    QPainterPath clip;
    for (unsigned i = 0; i < d->count; ++i)
        clip.addRect(boxOf(d->TL[i], d->BR[i]));
    // Replaces the previous clip instead of narrowing it.
    painter->setClipPath(clip);
}

// --- Fonts -------------------------------------------------------------------

void fontMap(wmfAPI*, wmfFont*) {}

// The width of a text in points for a font 1 point high.
float stringWidth(wmfAPI*, wmfFont* font, char* text) {
    // fontOf rounds to whole pixels, so the text is measured large and scaled down: an advance of
    // 250 at height 100 gives 2.5.
    constexpr double kHeight = 100.0;
    const QFontMetricsF metrics(fontOf(font, kHeight));
    return static_cast<float>(metrics.horizontalAdvance(ansi::toUnicode(text)) / kHeight);
}

// The memory is zeroed and belongs to the libwmf instance, which releases it; nothing here frees
// it.
template <typename T> T* allocate(wmfAPI* api) {
    return static_cast<T*>(wmf_calloc(api, 1, sizeof(T)));
}

} // namespace

void install(wmfAPI* api) {
    auto* f = allocate<wmfFunctionReference>(api);
    auto* fonts = allocate<wmfFontData>(api);
    auto* canvas = allocate<Canvas*>(api);
    // On failure the error code tells libwmf, and none of the three pointers is stored in the
    // instance.
    if (f == nullptr || fonts == nullptr || canvas == nullptr) {
        api->err = wmf_E_InsMem;
        return;
    }
    f->device_open = deviceNothing;
    f->device_close = deviceNothing;
    f->device_begin = deviceNothing;
    f->device_end = deviceNothing;
    f->flood_interior = floodNothing;
    f->flood_exterior = floodNothing;
    f->draw_pixel = drawPixel;
    f->draw_pie = drawPie;
    f->draw_chord = drawChord;
    f->draw_arc = drawArc;
    f->draw_ellipse = drawEllipse;
    f->draw_line = drawLine;
    f->poly_line = polyLine;
    f->draw_polygon = drawPolygon;
    f->draw_polypolygon = drawPolyPolygon;
    f->draw_rectangle = drawRectangle;
    f->rop_draw = ropDraw;
    f->bmp_draw = bmpDraw;
    f->bmp_read = bmpRead;
    f->bmp_free = bmpFree;
    f->draw_text = drawText;
    f->udata_init = userDataNothing;
    f->udata_copy = userDataNothing;
    f->udata_set = userDataNothing;
    f->udata_free = userDataNothing;
    f->region_frame = regionFrame;
    f->region_paint = regionPaint;
    f->region_clip = regionClip;
    fonts->map = fontMap;
    fonts->stringwidth = stringWidth;
    api->function_reference = f;
    api->font_data = fonts;
    // device_data holds the slot, not the canvas. The slot is null until setCanvas, and a drawing
    // call made before that does nothing.
    api->device_data = canvas;
}

void setCanvas(wmfAPI* api, Canvas* canvas) {
    *static_cast<Canvas**>(api->device_data) = canvas;
}

} // namespace skins::wmfpainter
