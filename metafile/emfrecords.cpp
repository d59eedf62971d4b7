// SPDX-License-Identifier: GPL-2.0-or-later
// The EMF record reader: each record is copied into an aligned buffer with
// room to spare, checked by libuemf (U_emf_record_safe, which checks the
// counts and offsets of a record of its type against the record's size), then
// read at the offsets of libuemf's record layouts through our bounded reader,
// which checks every count again in 64-bit arithmetic (libuemf multiplies
// them in 32-bit int). EMF+ records in comments go to the EMF+ reader
// (emfplusrecords.cpp), which draws the fills of one colour that LibreOffice
// writes there; a dual file is otherwise drawn from its EMF records.
#include "metafile/dib.h"
#include "metafile/records.h"
#include "metafile/metafile.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

extern "C" {
#include <uemf.h>
#include <uemf_safe.h>
}

// Turns the bytes of an EMF into drawing calls on a Device. The header is read first: it gives the
// picture's size in pixels, the number of handles and the frame in device pixels, and playback
// takes its mapping and its end of data from that result. Playback then walks the records in file
// order, copies each into a scratch buffer and hands it to one EmfPlayer, which lives for the
// whole picture because the EMF+ state carries over from record to record. Records change the
// Device's state as well as draw, so their order matters. A record that does not fit the file
// throws; one whose contents do not hold together is mostly skipped, and playback goes on.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "libuemf reads records in the machine's byte order");

namespace metafile {
namespace {

constexpr char kEmf[] = "enhanced metafile";
constexpr qint64 kHeaderBytes = 88; // up to szlMillimeters

QPointF pointAt(const Bytes& r, qint64 at) {
    return QPointF(r.i32(at), r.i32(at + 4));
}
QPointF point16At(const Bytes& r, qint64 at) {
    return QPointF(r.i16(at), r.i16(at + 2));
}
// A RECTL: left, top, right, bottom.
QRectF rectAt(const Bytes& r, qint64 at) {
    return QRectF(QPointF(r.i32(at), r.i32(at + 4)), QPointF(r.i32(at + 8), r.i32(at + 12)));
}
// A COLORREF holds red, green and blue in that byte order; its fourth byte is not read.
QColor colorAt(const Bytes& r, qint64 at) {
    return QColor(r.u8(at), r.u8(at + 1), r.u8(at + 2));
}
// An XFORM is six floats, 24 bytes: the four matrix terms row by row, then the two translations.
// That is the order QTransform's constructor takes them in.
QTransform xformAt(const Bytes& r, qint64 at) {
    return QTransform(r.f32(at), r.f32(at + 4), r.f32(at + 8), r.f32(at + 12), r.f32(at + 16), r.f32(at + 20));
}

// `count` points of 32-bit (or 16-bit) coordinates from `at`; empty when
// they do not all lie in the record.
QPolygonF pointsAt(const Bytes& r, qint64 at, qint64 count, bool small) {
    // Bytes per point: two 16-bit or two 32-bit coordinates. Three small points from offset 28
    // take 12 bytes and end at 40.
    const qint64 size = small ? 4 : 8;
    QPolygonF points;
    if (!r.holdsArray(at, count, size))
        return points;
    // Reserved only after the check above: a huge count in a short record returns before any
    // memory is asked for.
    points.reserve(count);
    for (qint64 i = 0; i < count; ++i)
        points.append(small ? point16At(r, at + i * size) : pointAt(r, at + i * size));
    return points;
}

// A region's rectangles (RGNDATA), as the record gives them; none when they
// do not fit in the record.
std::optional<std::vector<QRect>> rectsAt(const Bytes& r, qint64 at, qint64 bytes) {
    const Bytes data = r.mid(at, bytes);
    // Nothing of the region's header is read until it is known to lie whole in the data. The
    // callers take nullopt as a region that cannot be read and leave the drawing or the clip
    // alone.
    if (!data.holds(0, sizeof(U_RGNDATAHEADER)))
        return std::nullopt;
    const qint64 count = data.u32(offsetof(U_RGNDATAHEADER, nCount));
    // The rectangles start where the header says it ends, not at a fixed offset. With a dwSize of
    // 32 and a count of 2 they lie at 32 and 48, and the data must reach 64. A dwSize below the
    // structure's own size is refused, since the rectangles would then overlap the header.
    const qint64 first = data.u32(offsetof(U_RGNDATAHEADER, dwSize));
    if (first < qint64(sizeof(U_RGNDATAHEADER)) || !data.holdsArray(first, count, 16))
        return std::nullopt;
    std::vector<QRect> rects;
    rects.reserve(count);
    for (qint64 i = 0; i < count; ++i) {
        const qint64 at16 = first + 16 * i;
        rects.push_back(Device::rectOf(data.i32(at16), data.i32(at16 + 4), data.i32(at16 + 8), data.i32(at16 + 12)));
    }
    return rects;
}

// Plays one record at a time onto the device. `play` keeps the record in `r_`, from which the
// private methods read their fields, so they hold only for the record being played. Apart from the
// EMF+ reader's state, all that lasts between records (selected objects, clip, transforms, current
// path) is kept by the device.
class EmfPlayer {
  public:
    EmfPlayer(Device& device) : device_(device), plus_(device) {}

    void play(Bytes r) {
        r_ = r;
        const quint32 type = r.u32(0);
        // EMF+ records in comments: the fills drawn, and the EMF records
        // that stand in for them skipped.
        constexpr quint32 kEmfPlus = 0x2B464D45; // "EMF+"
        // Comments are handled before the skipping test below: the GetDC record that ends the
        // skipping comes in a comment itself, so skipping comments too would leave the EMF records
        // off for good.
        if (type == U_EMR_COMMENT) {
            // The comment's byte count takes in the four bytes of the identifier at 12, so the
            // EMF+ records start at 16 and are 4 bytes shorter. A count of 44 leaves 40 bytes of
            // records.
            const qint64 bytes = r.u32(8);
            if (r.u32(12) == kEmfPlus && r.holds(12, bytes) && bytes >= 4)
                plus_.play(r.mid(16, bytes - 4));
            return;
        }
        // Every other record is dropped while an EMF+ fill stands in for it, those that set state
        // or create objects included, until EMF+ gives the word to play again.
        if (!plus_.playsEmf())
            return;
        // libuemf checks the counts and offsets of the records we play
        // against their size; one that fails is skipped, as GDI would. Its
        // check of bitmaps refuses run-length encoded ones and those with a
        // core header, which GDI draws: records with a bitmap are left to our
        // decoder, which checks every byte of it.
        if (!played(type) || (!carriesBitmap(type) && U_emf_record_safe(p()) == 0))
            return;
        // The type and the size take the first 8 bytes, so the fields of a record begin at offset
        // 8; records that draw many points have their bounds there and their counts from 24 on.
        switch (type) {
        case U_EMR_POLYBEZIER: device_.polyBezier(poly(false)); break;
        case U_EMR_POLYGON: device_.polygon(poly(false)); break;
        case U_EMR_POLYLINE: device_.polyline(poly(false)); break;
        case U_EMR_POLYBEZIERTO: device_.polyBezierTo(poly(false)); break;
        case U_EMR_POLYLINETO: device_.polylineTo(poly(false)); break;
        case U_EMR_POLYBEZIER16: device_.polyBezier(poly(true)); break;
        case U_EMR_POLYGON16: device_.polygon(poly(true)); break;
        case U_EMR_POLYLINE16: device_.polyline(poly(true)); break;
        case U_EMR_POLYBEZIERTO16: device_.polyBezierTo(poly(true)); break;
        case U_EMR_POLYLINETO16: device_.polylineTo(poly(true)); break;
        case U_EMR_POLYPOLYLINE: device_.polyPolyline(polyPoly(false)); break;
        case U_EMR_POLYPOLYGON: device_.polyPolygon(polyPoly(false)); break;
        case U_EMR_POLYPOLYLINE16: device_.polyPolyline(polyPoly(true)); break;
        case U_EMR_POLYPOLYGON16: device_.polyPolygon(polyPoly(true)); break;
        case U_EMR_POLYDRAW: polyDraw(false); break;
        case U_EMR_POLYDRAW16: polyDraw(true); break;
        case U_EMR_SETWINDOWEXTEX:
            device_.setWindowExt(QSizeF(r.i32(8), r.i32(12)));
            break;
        case U_EMR_SETWINDOWORGEX: device_.setWindowOrg(pointAt(r, 8)); break;
        case U_EMR_SETVIEWPORTEXTEX:
            device_.setViewportExt(QSizeF(r.i32(8), r.i32(12)));
            break;
        case U_EMR_SETVIEWPORTORGEX: device_.setViewportOrg(pointAt(r, 8)); break;
        case U_EMR_SETBRUSHORGEX: device_.setBrushOrg(pointAt(r, 8)); break;
        case U_EMR_SETPIXELV:
            
                device_.setPixel(pointAt(r, offsetof(U_EMRSETPIXELV, ptlPixel)), colorAt(r, offsetof(U_EMRSETPIXELV, crColor)));
            break;
        case U_EMR_SETMAPMODE: device_.setMapMode(r.i32(8)); break;
        case U_EMR_SETBKMODE: device_.setBkMode(r.i32(8)); break;
        case U_EMR_SETPOLYFILLMODE: device_.setPolyFillMode(r.i32(8)); break;
        case U_EMR_SETROP2: device_.setRop2(r.i32(8)); break;
        case U_EMR_SETSTRETCHBLTMODE: device_.setStretchMode(r.i32(8)); break;
        // Text alignment is a set of flags, not one of a list of modes, so it is read unsigned.
        case U_EMR_SETTEXTALIGN: device_.setTextAlign(r.u32(8)); break;
        case U_EMR_SETTEXTCOLOR: device_.setTextColor(colorAt(r, 8)); break;
        case U_EMR_SETBKCOLOR: device_.setBkColor(colorAt(r, 8)); break;
        case U_EMR_OFFSETCLIPRGN: device_.offsetClip(pointAt(r, 8)); break;
        case U_EMR_MOVETOEX: device_.moveTo(pointAt(r, 8)); break;
        case U_EMR_EXCLUDECLIPRECT: device_.excludeClipRect(rectAt(r, 8)); break;
        case U_EMR_INTERSECTCLIPRECT:
            device_.intersectClipRect(rectAt(r, 8));
            break;
        case U_EMR_SCALEVIEWPORTEXTEX:
            
                device_.scaleViewportExt(r.i32(8), r.i32(12), r.i32(16), r.i32(20));
            break;
        case U_EMR_SCALEWINDOWEXTEX:
            device_.scaleWindowExt(r.i32(8), r.i32(12), r.i32(16), r.i32(20));
            break;
        case U_EMR_SAVEDC: device_.saveDC(); break;
        case U_EMR_RESTOREDC: device_.restoreDC(r.i32(8)); break;
        case U_EMR_SETWORLDTRANSFORM:
            device_.setWorldTransform(xformAt(r, 8));
            break;
        case U_EMR_MODIFYWORLDTRANSFORM:
            
                device_.modifyWorldTransform(xformAt(r, 8), r.i32(offsetof(U_EMRMODIFYWORLDTRANSFORM, iMode)));
            break;
        // Read unsigned, because the top bit marks a stock object and the rest of the number then
        // names it; other values index the file's own object table.
        case U_EMR_SELECTOBJECT: device_.selectObject(r.u32(8)); break;
        case U_EMR_CREATEPEN: createPen(); break;
        case U_EMR_EXTCREATEPEN: extCreatePen(); break;
        case U_EMR_CREATEBRUSHINDIRECT: createBrush(); break;
        case U_EMR_CREATEMONOBRUSH: createDibBrush(true); break;
        case U_EMR_CREATEDIBPATTERNBRUSHPT: createDibBrush(false); break;
        case U_EMR_EXTCREATEFONTINDIRECTW: createFont(); break;
        case U_EMR_CREATEPALETTE: createPalette(); break;
        case U_EMR_SELECTPALETTE: device_.selectPalette(r.u32(8)); break;
        case U_EMR_DELETEOBJECT: device_.deleteObject(r.u32(8)); break;
        // The centre is at 8, the radius at 16 as an unsigned integer, then the start and sweep
        // angles as floats at 20 and 24.
        case U_EMR_ANGLEARC:
            
                device_.angleArc(pointAt(r, 8), r.u32(16), r.f32(20), r.f32(24));
            break;
        case U_EMR_ELLIPSE: device_.ellipse(rectAt(r, 8)); break;
        case U_EMR_RECTANGLE: device_.rectangle(rectAt(r, 8)); break;
        case U_EMR_ROUNDRECT:
            device_.roundRect(rectAt(r, 8), QSizeF(r.i32(24), r.i32(28)));
            break;
        // Arc, arc-to, chord and pie share a layout: the ellipse's box at 8, then at 24 and 32 the
        // two points whose directions from the centre say where the curve starts and ends.
        case U_EMR_ARC: device_.arc(rectAt(r, 8), pointAt(r, 24), pointAt(r, 32)); break;
        case U_EMR_ARCTO: device_.arcTo(rectAt(r, 8), pointAt(r, 24), pointAt(r, 32)); break;
        case U_EMR_CHORD: device_.chord(rectAt(r, 8), pointAt(r, 24), pointAt(r, 32)); break;
        case U_EMR_PIE: device_.pie(rectAt(r, 8), pointAt(r, 24), pointAt(r, 32)); break;
        case U_EMR_LINETO: device_.lineTo(pointAt(r, 8)); break;
        case U_EMR_SETARCDIRECTION: device_.setArcDirection(r.i32(8)); break;
        case U_EMR_SETMITERLIMIT: device_.setMiterLimit(miterLimit()); break;
        case U_EMR_BEGINPATH: device_.beginPath(); break;
        case U_EMR_ENDPATH: device_.endPath(); break;
        case U_EMR_CLOSEFIGURE: device_.closeFigure(); break;
        case U_EMR_FILLPATH: device_.fillPath(); break;
        case U_EMR_STROKEANDFILLPATH: device_.strokeAndFillPath(); break;
        case U_EMR_STROKEPATH: device_.strokePath(); break;
        case U_EMR_FLATTENPATH: device_.flattenPath(); break;
        case U_EMR_WIDENPATH: device_.widenPath(); break;
        case U_EMR_SELECTCLIPPATH: device_.selectClipPath(r.i32(8)); break;
        case U_EMR_ABORTPATH: device_.abortPath(); break;
        case U_EMR_FILLRGN: fillRegion(false); break;
        case U_EMR_FRAMERGN: fillRegion(true); break;
        // The two records have the same layout, so the offsets of one serve both. A region that
        // cannot be read draws nothing.
        case U_EMR_INVERTRGN:
        case U_EMR_PAINTRGN:
            if (const auto rects = rectsAt(r, offsetof(U_EMRINVERTRGN, RgnData),
                                           r.u32(offsetof(U_EMRINVERTRGN, cbRgnData)))) {
                const QRegion region = device_.region(*rects);
                if (type == U_EMR_PAINTRGN)
                    device_.paintRegion(region);
                else
                    device_.invertRegion(region);
            }
            break;
        case U_EMR_EXTSELECTCLIPRGN:
            {
                const qint64 bytes = r.u32(offsetof(U_EMREXTSELECTCLIPRGN, cbRgnData));
                const int mode = r.i32(offsetof(U_EMREXTSELECTCLIPRGN, iMode));
                // No region data is passed on as no region at all, which is not the same as an
                // empty region: that one would clip everything away. Data that is there but cannot
                // be read leaves the clip as it was.
                if (bytes == 0) {
                    device_.selectClipRegion(std::nullopt, mode, false);
                } else if (const auto rects = rectsAt(r, offsetof(U_EMREXTSELECTCLIPRGN, RgnData), bytes)) {
                    device_.selectClipRegion(device_.region(*rects), mode, false);
                }
            }
            break;
        case U_EMR_BITBLT: bitBlt(false); break;
        case U_EMR_STRETCHBLT: bitBlt(true); break;
        case U_EMR_MASKBLT: maskBlt(); break;
        case U_EMR_PLGBLT: plgBlt(); break;
        case U_EMR_SETDIBITSTODEVICE: setDibitsToDevice(); break;
        case U_EMR_STRETCHDIBITS: stretchDibits(); break;
        case U_EMR_ALPHABLEND: alphaBlend(); break;
        case U_EMR_TRANSPARENTBLT: transparentBlt(); break;
        case U_EMR_EXTTEXTOUTA: extTextOut(false); break;
        case U_EMR_EXTTEXTOUTW: extTextOut(true); break;
        case U_EMR_SMALLTEXTOUT: smallTextOut(); break;
        case U_EMR_GRADIENTFILL: gradientFill(); break;
        default:
            // Palettes, colour management, escapes and the rest change
            // nothing that we draw.
            break;
        }
    }

  private:
    // libuemf takes only this pointer and finds the record's size in the record itself. That size
    // was checked against the file before the copy was made, and the copy is aligned for libuemf's
    // structures.
    const char* p() const { return r_.data(); }

    // The types that skip libuemf's check. Whatever is listed here must have its bitmap's offsets
    // and sizes go through the bounded reader, as `dib` and `source` do.
    static bool carriesBitmap(quint32 type) {
        switch (type) {
        case U_EMR_BITBLT:
        case U_EMR_STRETCHBLT:
        case U_EMR_MASKBLT:
        case U_EMR_PLGBLT:
        case U_EMR_SETDIBITSTODEVICE:
        case U_EMR_STRETCHDIBITS:
        case U_EMR_ALPHABLEND:
        case U_EMR_TRANSPARENTBLT:
        case U_EMR_CREATEMONOBRUSH:
        case U_EMR_CREATEDIBPATTERNBRUSHPT:
            return true;
        default:
            return false;
        }
    }

    // Tells whether a record's type is one to draw or to keep state from. A case added to the
    // switch in `play` also needs its type here, or it is never reached; a type listed here
    // without a case falls to the default and does nothing.
    static bool played(quint32 type) {
        static constexpr quint32 kPlayed[] = {
        U_EMR_ABORTPATH,
        U_EMR_ALPHABLEND,
        U_EMR_ANGLEARC,
        U_EMR_ARC,
        U_EMR_ARCTO,
        U_EMR_BEGINPATH,
        U_EMR_BITBLT,
        U_EMR_CHORD,
        U_EMR_CLOSEFIGURE,
        U_EMR_CREATEBRUSHINDIRECT,
        U_EMR_CREATEDIBPATTERNBRUSHPT,
        U_EMR_CREATEMONOBRUSH,
        U_EMR_CREATEPALETTE,
        U_EMR_CREATEPEN,
        U_EMR_DELETEOBJECT,
        U_EMR_ELLIPSE,
        U_EMR_ENDPATH,
        U_EMR_EXCLUDECLIPRECT,
        U_EMR_EXTCREATEFONTINDIRECTW,
        U_EMR_EXTCREATEPEN,
        U_EMR_EXTSELECTCLIPRGN,
        U_EMR_EXTTEXTOUTA,
        U_EMR_EXTTEXTOUTW,
        U_EMR_FILLPATH,
        U_EMR_FILLRGN,
        U_EMR_FLATTENPATH,
        U_EMR_FRAMERGN,
        U_EMR_GRADIENTFILL,
        U_EMR_INTERSECTCLIPRECT,
        U_EMR_INVERTRGN,
        U_EMR_LINETO,
        U_EMR_MASKBLT,
        U_EMR_MODIFYWORLDTRANSFORM,
        U_EMR_MOVETOEX,
        U_EMR_OFFSETCLIPRGN,
        U_EMR_PAINTRGN,
        U_EMR_PIE,
        U_EMR_PLGBLT,
        U_EMR_POLYBEZIER,
        U_EMR_POLYBEZIER16,
        U_EMR_POLYBEZIERTO,
        U_EMR_POLYBEZIERTO16,
        U_EMR_POLYDRAW,
        U_EMR_POLYDRAW16,
        U_EMR_POLYGON,
        U_EMR_POLYGON16,
        U_EMR_POLYLINE,
        U_EMR_POLYLINE16,
        U_EMR_POLYLINETO,
        U_EMR_POLYLINETO16,
        U_EMR_POLYPOLYGON,
        U_EMR_POLYPOLYGON16,
        U_EMR_POLYPOLYLINE,
        U_EMR_POLYPOLYLINE16,
        U_EMR_RECTANGLE,
        U_EMR_RESTOREDC,
        U_EMR_ROUNDRECT,
        U_EMR_SAVEDC,
        U_EMR_SCALEVIEWPORTEXTEX,
        U_EMR_SCALEWINDOWEXTEX,
        U_EMR_SELECTCLIPPATH,
        U_EMR_SELECTOBJECT,
        U_EMR_SELECTPALETTE,
        U_EMR_SETARCDIRECTION,
        U_EMR_SETBKCOLOR,
        U_EMR_SETBKMODE,
        U_EMR_SETBRUSHORGEX,
        U_EMR_SETDIBITSTODEVICE,
        U_EMR_SETMAPMODE,
        U_EMR_SETMITERLIMIT,
        U_EMR_SETPIXELV,
        U_EMR_SETPOLYFILLMODE,
        U_EMR_SETROP2,
        U_EMR_SETSTRETCHBLTMODE,
        U_EMR_SETTEXTALIGN,
        U_EMR_SETTEXTCOLOR,
        U_EMR_SETVIEWPORTEXTEX,
        U_EMR_SETVIEWPORTORGEX,
        U_EMR_SETWINDOWEXTEX,
        U_EMR_SETWINDOWORGEX,
        U_EMR_SETWORLDTRANSFORM,
        U_EMR_SMALLTEXTOUT,
        U_EMR_STRETCHBLT,
        U_EMR_STRETCHDIBITS,
        U_EMR_STROKEANDFILLPATH,
        U_EMR_STROKEPATH,
        U_EMR_TRANSPARENTBLT,
        U_EMR_WIDENPATH,
        };
        return std::find(std::begin(kPlayed), std::end(kPlayed), type) != std::end(kPlayed);
    }

    // Serves the polygons, polylines and Bézier curves, which differ only in what the device does
    // with the points. A count that does not fit the record gives an empty polygon, not a part of
    // one.
    QPolygonF poly(bool small) const {
        // Bounds, then the count, then the points.
        const qint64 count = r_.u32(24);
        return pointsAt(r_, 28, count, small);
    }

    // After the bounds come the number of polygons at 24, the number of points in all at 28, one
    // point count per polygon from 32, and then the points of all polygons in a row. Two polygons
    // of 3 and 4 points have their counts at 32 and 36 and their points from 40: the first takes
    // points 0 to 2, the second 3 to 6.
    std::vector<QPolygonF> polyPoly(bool small) const {
        const qint64 polygons = r_.u32(24);
        const qint64 total = r_.u32(28);
        std::vector<QPolygonF> out;
        // The table of counts must fit before the offset behind it means anything; the points have
        // a check of their own in pointsAt.
        if (!r_.holdsArray(32, polygons, 4))
            return out;
        const qint64 pointsAtOffset = 32 + 4 * polygons;
        const QPolygonF all = pointsAt(r_, pointsAtOffset, total, small);
        // pointsAt gives all the points or none, so a different size means that they do not fit,
        // and the whole record is dropped.
        if (all.size() != total)
            return out;
        qint64 used = 0;
        // Polygons without points can make their number larger than the total; the smaller of the
        // two keeps the reservation within what the record holds. The vector still grows if it
        // must.
        out.reserve(std::min<qint64>(polygons, total));
        for (qint64 i = 0; i < polygons; ++i) {
            const qint64 n = r_.u32(32 + 4 * i);
            // Compared with the points still left, so a count cannot reach past the end. With 7
            // points and counts of 3 and 5, the second asks for 5 of the 4 left: the first polygon
            // is kept, and the rest is given up.
            if (n > total - used)
                break;
            out.push_back(all.mid(used, n));
            used += n;
        }
        return out;
    }

    void polyDraw(bool small) {
        const qint64 count = r_.u32(24);
        const QPolygonF points = pointsAt(r_, 28, count, small);
        // One type byte per point follows the points: 4 small points from 28 end at 44, and their
        // types fill 44 to 47. The sum is in 64 bits, so a count near the 32-bit limit does not
        // wrap before the check below.
        const qint64 typesAt = 28 + count * (small ? 4 : 8);
        // Points and types must both be complete, as the device pairs them by index.
        if (points.size() != count || !r_.holds(typesAt, count))
            return;
        device_.polyDraw(points, QByteArray(r_.data() + typesAt, count));
    }

    double miterLimit() const {
        // Written as a 32-bit integer by GDI, as a float by some programs.
        const quint32 bits = r_.u32(8);
        // The two forms are told apart by size. A limit of 10 written as an integer has the bits
        // 0x0000000A and is taken as it is; written as a float it has 0x41200000, far above the
        // bound, and is read again as a float. Zero is the same in both forms.
        if (bits != 0 && bits < 0x10000)
            return bits;
        return r_.f32(8);
    }

    void createPen() {
        Pen pen;
        const quint32 style = r_.u32(12);
        // One number packs three choices: the line style in the lowest four bits, the end cap in
        // bits 8 to 11 and the join in bits 12 to 15. 0x1102 gives style 2, cap 1 and join 1.
        pen.style = style & 0x0f;
        pen.endCap = (style >> 8) & 0x0f;
        pen.join = (style >> 12) & 0x0f;
        // A LOGPEN's width is a point of which only x counts; the y at 20 is passed over, and the
        // colour follows at 24.
        pen.width = r_.i32(16);
        pen.color = colorAt(r_, 24);
        device_.createObject(r_.u32(8), pen);
    }

    // The pen lies inside the record as an EXTLOGPEN at `elp`, so each field's offset is the sum
    // of two: where the pen starts, and where the field lies in it. The handle at 8 is the table
    // index, as for the other objects.
    void extCreatePen() {
        constexpr qint64 elp = offsetof(U_EMREXTCREATEPEN, elp);
        const quint32 style = r_.u32(elp + offsetof(U_EXTLOGPEN, elpPenStyle));
        Pen pen;
        pen.style = style & 0x0f;
        pen.endCap = (style >> 8) & 0x0f;
        pen.join = (style >> 12) & 0x0f;
        // The bit of PS_GEOMETRIC, which tells a geometric pen from a cosmetic one.
        pen.geometric = (style & 0x00010000) != 0;
        pen.width = r_.u32(elp + offsetof(U_EXTLOGPEN, elpWidth));
        pen.color = colorAt(r_, elp + offsetof(U_EXTLOGPEN, elpColor));
        if (r_.u32(elp + offsetof(U_EXTLOGPEN, elpBrushStyle)) == 1) // BS_NULL: the pen draws nothing
            pen.style = 5;
        // Dash lengths count only for style 7, the pen with dashes of its own. This comes after
        // the test for a null brush, which has by then turned the style into 5, so such a pen
        // takes no dashes.
        const qint64 entries = r_.u32(elp + offsetof(U_EXTLOGPEN, elpNumEntries));
        const qint64 at = elp + offsetof(U_EXTLOGPEN, elpStyleEntry);
        if (pen.style == 7 && entries > 0 && entries <= 64 && r_.holdsArray(at, entries, 4)) {
            for (qint64 i = 0; i < entries; ++i)
                pen.dashes.push_back(r_.u32(at + 4 * i));
        } else if (pen.style == 7) {
            // A pen with dashes of its own but none that can be used (no entries, more than 64, or
            // entries outside the record) is drawn solid, so its lines still show.
            pen.style = 0;
        }
        device_.createObject(r_.u32(8), pen);
    }

    void createBrush() {
        Brush brush;
        const quint32 style = r_.u32(12);
        brush.color = colorAt(r_, 16);
        brush.hatch = r_.i32(20);
        // The colour and the hatch are stored whatever the style is; the kind tells which of them
        // counts. A style that is not known here becomes a solid brush of the record's colour.
        switch (style) {
        case 0: brush.kind = Brush::Kind::Solid; break;
        case 1: brush.kind = Brush::Kind::Null; break;
        case 2: brush.kind = Brush::Kind::Hatched; break;
        default: brush.kind = Brush::Kind::Solid; break;
        }
        device_.createObject(r_.u32(8), brush);
    }

    DibOptions dibOptions(quint32 usage, bool alpha = false) const {
        DibOptions options;
        options.maxPixels = Device::maxBitmapPixels();
        options.keepAlpha = alpha;
        // A usage of 1 is DIB_PAL_COLORS: the bitmap's colour table then holds indices into the
        // selected palette, not colours.
        options.paletteIndices = usage == 1;
        // A pointer into the device's selected palette, not a copy, and null when none is
        // selected. The options must therefore be used within the record they were made for,
        // before another one can change or delete the palette.
        options.palette = device_.selectedPalette() != nullptr ? &device_.selectedPalette()->colors : nullptr;
        options.foreground = device_.textColor().rgb();
        options.background = device_.bkColor().rgb();
        return options;
    }

    // The bitmap of a record: its BITMAPINFO and bits at the given offsets.
    QImage dib(qint64 offBmi, qint64 cbBmi, qint64 offBits, qint64 cbBits, const DibOptions& options) {
        const Bytes info = r_.mid(offBmi, cbBmi);
        const Bytes bits = r_.mid(offBits, cbBits);
        // A record may carry no bitmap, as when a raster operation needs none. The null image
        // tells the callers so.
        if (info.empty() || bits.empty())
            return {};
        QImage image = decodeDib(info, bits, options);
        // Pixels and input bytes both count towards the device's tally, multiplied in 64 bits. A
        // decoded 100 x 50 bitmap with 800 bytes of bits costs 5800; one that gives no image still
        // costs its 800 bytes.
        device_.spend(qint64(image.width()) * image.height() + bits.size());
        return image;
    }

    // The bitmap at the given offsets of a record that draws its part
    // `source` over `dest`, as far as it can be seen: the part the device
    // says reaches the picture, one pixel in the step it gives. With
    // `countFromBottom`, the source's y counts from the bottom row of a
    // bottom-up bitmap, as in the records of DIBs.
    struct Source {
        // Null both when nothing of the bitmap can be seen and when it cannot be decoded. `reach`
        // tells the two apart: its area is empty in the first case only.
        QImage image;
        QRectF rect; // `source` in `image`
        Device::Reach reach;
    };
    // Sizes the bitmap from its header alone, asks the device which part reaches the picture, and
    // decodes just that part. A large bitmap that is mostly clipped or much reduced so costs
    // little. `options` and `rect` are copies, changed here for this bitmap.
    Source source(qint64 offBmi, qint64 cbBmi, qint64 offBits, qint64 cbBits, DibOptions options,
                  const QRectF& dest, QRectF rect, bool countFromBottom = false) {
        const Bytes info = r_.mid(offBmi, cbBmi);
        const DibSize size = dibSize(info);
        if (size.size.isEmpty())
            return {};
        // Turns a y counted from the bottom into one counted from the top. In a bitmap 100 rows
        // high, a part 20 high at y 10 gets its top at 100 - 10 - 20 = 70. This must come before
        // the reach is worked out, which would otherwise choose the wrong rows.
        if (countFromBottom && size.bottomUp)
            rect.moveTop(size.size.height() - rect.top() - rect.height());
        Source s;
        s.reach = device_.reach(dest, rect, size.size);
        // Nothing to be seen: the bitmap is not decoded, and the caller gets a null image with an
        // empty area.
        if (s.reach.area.isEmpty())
            return s;
        options.area = s.reach.area;
        options.step = s.reach.step;
        s.image = dib(offBmi, cbBmi, offBits, cbBits, options);
        // The image holds only the area kept, at the step chosen, so the record's rectangle has to
        // be carried over into the image's own coordinates.
        s.rect = s.reach.within(rect);
        return s;
    }

    // A rectangle of a record: its corner and its size.
    static QRectF rectOf(QPointF at, QPointF size) { return QRectF(at, QSizeF(size.x(), size.y())); }

    void createDibBrush(bool monochrome) {
        const quint32 usage = r_.u32(12);
        // A monochrome brush ignores the record's usage and takes the plain colour table, so the
        // selected palette plays no part in it.
        DibOptions options = dibOptions(monochrome ? 0 : usage);
        // A monochrome brush takes the text and background colours when it is
        // used: decode it black on white and colour it then.
        options.monochromeFromDc = monochrome;
        options.foreground = 0xff000000u;
        options.background = 0xffffffffu;
        // A pattern is decoded whole, as it is not known yet where it will be used. It therefore
        // gets a limit of its own, 1048576 pixels, or 1024 x 1024.
        options.maxPixels = 1 << 20;
        Brush brush;
        const QImage pattern = dib(r_.u32(16), r_.u32(20), r_.u32(24), r_.u32(28), options);
        // When the pattern cannot be decoded, the object is created all the same, as a Brush with
        // its default values, so later records that select this handle still find a brush there.
        if (!pattern.isNull()) {
            brush.kind = Brush::Kind::Pattern;
            // The pattern is held by a shared pointer, so copies of the brush share one image. A
            // one-bit image counts as monochrome even when it comes from the other kind of record.
            brush.pattern = std::make_shared<const Pattern>(pattern, monochrome || pattern.depth() == 1);
        }
        device_.createObject(r_.u32(8), brush);
    }

    void createFont() {
        constexpr qint64 lf = offsetof(U_EMREXTCREATEFONTINDIRECTW, elfw);
        Font font;
        // Passed on with its sign, which has a meaning in GDI: a negative height measures the
        // characters, a positive one the whole line cell.
        font.height = r_.i32(lf + offsetof(U_LOGFONT, lfHeight));
        font.width = r_.i32(lf + offsetof(U_LOGFONT, lfWidth));
        font.escapement = r_.i32(lf + offsetof(U_LOGFONT, lfEscapement));
        font.weight = r_.i32(lf + offsetof(U_LOGFONT, lfWeight));
        font.italic = r_.u8(lf + offsetof(U_LOGFONT, lfItalic)) != 0;
        font.underline = r_.u8(lf + offsetof(U_LOGFONT, lfUnderline)) != 0;
        font.strikeOut = r_.u8(lf + offsetof(U_LOGFONT, lfStrikeOut)) != 0;
        font.charSet = r_.u8(lf + offsetof(U_LOGFONT, lfCharSet));
        const qint64 face = lf + offsetof(U_LOGFONT, lfFaceName);
        // The name ends at a zero, at the field's full length or at the end of the record,
        // whichever comes first; a name that fills the field has no zero after it.
        for (int i = 0; i < U_LF_FACESIZE && r_.holds(face + 2 * i, 2); ++i) {
            const char16_t c = r_.u16(face + 2 * i);
            if (c == 0)
                break;
            font.face.append(QChar(c));
        }
        device_.createObject(r_.u32(8), font);
    }

    void createPalette() {
        // The count is 16 bits wide, after the palette's 16-bit version at 12. Each entry from 16
        // on takes four bytes: red, green, blue and a flags byte that is not read.
        const qint64 count = r_.u16(14);
        Palette palette;
        // A palette whose entries do not fit is created empty, so that its handle is still taken.
        if (r_.holdsArray(16, count, 4)) {
            for (qint64 i = 0; i < count; ++i)
                palette.colors.append(qRgb(r_.u8(16 + 4 * i), r_.u8(16 + 4 * i + 1), r_.u8(16 + 4 * i + 2)));
        }
        device_.createObject(r_.u32(8), palette);
    }

    void fillRegion(bool frame) {
        const qint64 bytes = r_.u32(offsetof(U_EMRFILLRGN, cbRgnData));
        const quint32 brushIndex = r_.u32(offsetof(U_EMRFILLRGN, ihBrush));
        // The two records agree up to the brush's index. The framing one then has the width and
        // height of its stroke, which moves its region data further on.
        const qint64 at = frame ? offsetof(U_EMRFRAMERGN, RgnData) : offsetof(U_EMRFILLRGN, RgnData);
        const auto rects = rectsAt(r_, at, bytes);
        if (!rects)
            return;
        if (brushIndex & 0x80000000u) {
            // A stock brush: select it on a saved state, read it back.
            const QRegion region = device_.region(*rects);
            device_.saveDC();
            device_.selectObject(brushIndex);
            device_.paintRegion(region);
            // Undoes the saveDC above. Without it the stock brush would stay selected for the
            // records that follow, and the stack of saved states would be one too deep.
            device_.restoreDC(-1);
            return;
        }
        const Object* object = device_.object(brushIndex);
        // A handle with no object behind it, or with a pen, a font or a palette, draws nothing.
        // This must come before std::get, which throws on the wrong kind.
        if (object == nullptr || !std::holds_alternative<Brush>(*object))
            return;
        const Brush brush = std::get<Brush>(*object);
        const QRegion region = device_.region(*rects);
        if (frame) {
            const qint64 stroke = offsetof(U_EMRFRAMERGN, szlStroke);
            device_.frameRegion(region, brush, QSize(r_.i32(stroke), r_.i32(stroke + 4)));
        } else {
            device_.fillRegion(region, brush);
        }
    }

    // A STRETCHBLT record is a BITBLT record with the source's size added at its end, so the
    // offsets of the shorter structure serve both.
    void bitBlt(bool stretch) {
        const QRectF dest = rectOf(pointAt(r_, offsetof(U_EMRBITBLT, Dest)), pointAt(r_, offsetof(U_EMRBITBLT, cDest)));
        const quint32 rop = r_.u32(offsetof(U_EMRBITBLT, dwRop));
        const QPointF at = pointAt(r_, offsetof(U_EMRBITBLT, Src));
        // Without stretching there is no source size in the record: the source is as large as the
        // destination.
        const QRectF from = stretch ? rectOf(at, pointAt(r_, offsetof(U_EMRSTRETCHBLT, cSrc))) : QRectF(at, dest.size());
        const Source s = source(r_.u32(offsetof(U_EMRBITBLT, offBmiSrc)), r_.u32(offsetof(U_EMRBITBLT, cbBmiSrc)),
                                r_.u32(offsetof(U_EMRBITBLT, offBitsSrc)), r_.u32(offsetof(U_EMRBITBLT, cbBitsSrc)),
                                dibOptions(r_.u32(offsetof(U_EMRBITBLT, iUsageSrc))), dest, from);
        // Called even with a null image, because some raster operations, a plain pattern fill
        // among them, use no source.
        device_.blit({dest, s.image, s.rect, rop});
    }

    // The mask of a MASKBLT or PLGBLT record: the part of it that goes with
    // the part of the source kept, at the same step.
    Source mask(qint64 offBmi, qint64 cbBmi, qint64 offBits, qint64 cbBits, const Source& kept, QRectF rect,
                const QRectF& source) {
        const Bytes info = r_.mid(offBmi, cbBmi);
        // The mask is chosen by what was kept of the source; with no source image there is nothing
        // to match it to.
        if (kept.image.isNull() || dibSize(info).size.isEmpty())
            return {};
        // The mask's corner lies as far from the source's as the record says.
        const QPointF shift = rect.topLeft() - source.normalized().topLeft();
        // Corners are 32-bit numbers, so their difference can be too large for the int that
        // toPoint gives; such a record goes without its mask. Written as a negated "less than",
        // the test would turn away a NaN too.
        constexpr double kFar = 1 << 28;
        if (!(std::abs(shift.x()) < kFar && std::abs(shift.y()) < kFar))
            return {};
        // Usage 0: the mask's colour table is read as colours, whatever the usage of the source
        // is.
        DibOptions options = dibOptions(0);
        Source s;
        s.reach = kept.reach;
        // The kept area is moved by the distance between the corners. With the source at (10, 10)
        // and the mask at (0, 0) the shift is (-10, -10), so an area that starts at x 40 in the
        // source starts at x 30 in the mask. Taking over the step as well lets the two images
        // match pixel for pixel.
        s.reach.area = kept.reach.area.translated(shift.toPoint());
        options.area = s.reach.area;
        options.step = s.reach.step;
        s.image = dib(offBmi, cbBmi, offBits, cbBits, options);
        s.rect = s.reach.within(rect);
        return s;
    }

    void maskBlt() {
        // One size serves the destination, the source and the mask: this record does not stretch.
        const QPointF size = pointAt(r_, offsetof(U_EMRMASKBLT, cDest));
        const QRectF dest = rectOf(pointAt(r_, offsetof(U_EMRMASKBLT, Dest)), size);
        const quint32 rop = r_.u32(offsetof(U_EMRMASKBLT, dwRop));
        const QRectF from = rectOf(pointAt(r_, offsetof(U_EMRMASKBLT, Src)), size);
        // The source has to come first, as the mask is cut to the part of it that was kept.
        const Source image =
            source(r_.u32(offsetof(U_EMRMASKBLT, offBmiSrc)), r_.u32(offsetof(U_EMRMASKBLT, cbBmiSrc)),
                   r_.u32(offsetof(U_EMRMASKBLT, offBitsSrc)), r_.u32(offsetof(U_EMRMASKBLT, cbBitsSrc)),
                   dibOptions(r_.u32(offsetof(U_EMRMASKBLT, iUsageSrc))), dest, from);
        const Source m =
            mask(r_.u32(offsetof(U_EMRMASKBLT, offBmiMask)), r_.u32(offsetof(U_EMRMASKBLT, cbBmiMask)),
                 r_.u32(offsetof(U_EMRMASKBLT, offBitsMask)), r_.u32(offsetof(U_EMRMASKBLT, cbBitsMask)), image,
                 rectOf(pointAt(r_, offsetof(U_EMRMASKBLT, Mask)), size), from);
        // Only a null image with an area to show is an error. With an empty area (no bitmap, or
        // nothing of it in the picture) the call below still goes ahead, since the raster
        // operation may not need the source.
        if (image.image.isNull() && !image.reach.area.isEmpty())
            return; // a bitmap that could not be read draws nothing
        device_.maskBlt(dest, image.image, image.rect, m.image, m.rect, rop);
    }

    void plgBlt() {
        QPolygonF corners;
        // Three corners of 8 bytes each: upper left, upper right and lower left. They fix the
        // parallelogram, so the fourth is not in the record.
        for (int i = 0; i < 3; ++i)
            corners.append(pointAt(r_, offsetof(U_EMRPLGBLT, aptlDst) + 8 * i));
        const QPointF size = pointAt(r_, offsetof(U_EMRPLGBLT, cSrc));
        const QRectF from = rectOf(pointAt(r_, offsetof(U_EMRPLGBLT, Src)), size);
        const Bytes info = r_.mid(r_.u32(offsetof(U_EMRPLGBLT, offBmiSrc)), r_.u32(offsetof(U_EMRPLGBLT, cbBmiSrc)));
        Source image;
        // `source` takes an upright destination rectangle and this one is a parallelogram, so its
        // steps are done here with the reach for three corners: find the area, decode it, then map
        // `from` into the image.
        image.reach = device_.reach(corners, from, dibSize(info).size);
        // There is no raster operation here that could do without a source, so nothing visible
        // means nothing to draw.
        if (image.reach.area.isEmpty())
            return;
        DibOptions options = dibOptions(r_.u32(offsetof(U_EMRPLGBLT, iUsageSrc)));
        options.area = image.reach.area;
        options.step = image.reach.step;
        image.image = dib(r_.u32(offsetof(U_EMRPLGBLT, offBmiSrc)), r_.u32(offsetof(U_EMRPLGBLT, cbBmiSrc)),
                          r_.u32(offsetof(U_EMRPLGBLT, offBitsSrc)), r_.u32(offsetof(U_EMRPLGBLT, cbBitsSrc)),
                          options);
        image.rect = image.reach.within(from);
        const Source m =
            mask(r_.u32(offsetof(U_EMRPLGBLT, offBmiMask)), r_.u32(offsetof(U_EMRPLGBLT, cbBmiMask)),
                 r_.u32(offsetof(U_EMRPLGBLT, offBitsMask)), r_.u32(offsetof(U_EMRPLGBLT, cbBitsMask)), image,
                 rectOf(pointAt(r_, offsetof(U_EMRPLGBLT, Mask)), size), from);
        // The part kept at the reach's step, `image.rect`, shows what `from`
        // shows: the corners go with it.
        device_.plgBlt(corners, image.image, image.rect, m.image, m.rect);
    }

    void stretchDibits() {
        const QRectF dest = rectOf(pointAt(r_, offsetof(U_EMRSTRETCHDIBITS, Dest)),
                                   pointAt(r_, offsetof(U_EMRSTRETCHDIBITS, cDest)));
        const QRectF from = rectOf(pointAt(r_, offsetof(U_EMRSTRETCHDIBITS, Src)),
                                   pointAt(r_, offsetof(U_EMRSTRETCHDIBITS, cSrc)));
        // The last argument makes the source's y count from the bottom row, so `source` turns it
        // round for a bottom-up bitmap; the BITBLT family leaves it out.
        const Source s =
            source(r_.u32(offsetof(U_EMRSTRETCHDIBITS, offBmiSrc)), r_.u32(offsetof(U_EMRSTRETCHDIBITS, cbBmiSrc)),
                   r_.u32(offsetof(U_EMRSTRETCHDIBITS, offBitsSrc)), r_.u32(offsetof(U_EMRSTRETCHDIBITS, cbBitsSrc)),
                   dibOptions(r_.u32(offsetof(U_EMRSTRETCHDIBITS, iUsageSrc))), dest, from, true);
        device_.blit({dest, s.image, s.rect, r_.u32(offsetof(U_EMRSTRETCHDIBITS, dwRop))});
    }

    void setDibitsToDevice() {
        // The destination is in device units: one device pixel per bitmap pixel.
        const QPointF size = pointAt(r_, offsetof(U_EMRSETDIBITSTODEVICE, cSrc));
        const QRectF dest = rectOf(pointAt(r_, offsetof(U_EMRSETDIBITSTODEVICE, Dest)), size);
        const QRectF from = rectOf(pointAt(r_, offsetof(U_EMRSETDIBITSTODEVICE, Src)), size);
        const Source s = source(
            r_.u32(offsetof(U_EMRSETDIBITSTODEVICE, offBmiSrc)), r_.u32(offsetof(U_EMRSETDIBITSTODEVICE, cbBmiSrc)),
            r_.u32(offsetof(U_EMRSETDIBITSTODEVICE, offBitsSrc)), r_.u32(offsetof(U_EMRSETDIBITSTODEVICE, cbBitsSrc)),
            dibOptions(r_.u32(offsetof(U_EMRSETDIBITSTODEVICE, iUsageSrc))), dest, from, true);
        device_.blit({dest, s.image, s.rect, 0x00CC0020}); // SRCCOPY
    }

    void alphaBlend() {
        const QRectF dest =
            rectOf(pointAt(r_, offsetof(U_EMRALPHABLEND, Dest)), pointAt(r_, offsetof(U_EMRALPHABLEND, cDest)));
        const qint64 blend = offsetof(U_EMRALPHABLEND, Blend);
        // The four bytes of a BLENDFUNCTION are the operation, its flags, the constant opacity
        // (255 is opaque) and the alpha format.
        const int constant = r_.u8(blend + 2);
        // The lowest bit says that the bitmap's pixels carry their own alpha. It goes to the
        // decoder as well, which is told to keep the alpha only then.
        const bool sourceAlpha = (r_.u8(blend + 3) & 1) != 0;
        const QRectF from =
            rectOf(pointAt(r_, offsetof(U_EMRALPHABLEND, Src)), pointAt(r_, offsetof(U_EMRALPHABLEND, cSrc)));
        const Source s =
            source(r_.u32(offsetof(U_EMRALPHABLEND, offBmiSrc)), r_.u32(offsetof(U_EMRALPHABLEND, cbBmiSrc)),
                   r_.u32(offsetof(U_EMRALPHABLEND, offBitsSrc)), r_.u32(offsetof(U_EMRALPHABLEND, cbBitsSrc)),
                   dibOptions(r_.u32(offsetof(U_EMRALPHABLEND, iUsageSrc)), sourceAlpha), dest, from);
        device_.alphaBlend(dest, s.image, s.rect, constant, sourceAlpha);
    }

    void transparentBlt() {
        const QRectF dest = rectOf(pointAt(r_, offsetof(U_EMRTRANSPARENTBLT, Dest)),
                                   pointAt(r_, offsetof(U_EMRTRANSPARENTBLT, cDest)));
        const QColor key = colorAt(r_, offsetof(U_EMRTRANSPARENTBLT, TColor));
        const QRectF from =
            rectOf(pointAt(r_, offsetof(U_EMRTRANSPARENTBLT, Src)), pointAt(r_, offsetof(U_EMRTRANSPARENTBLT, cSrc)));
        const Source s = source(
            r_.u32(offsetof(U_EMRTRANSPARENTBLT, offBmiSrc)), r_.u32(offsetof(U_EMRTRANSPARENTBLT, cbBmiSrc)),
            r_.u32(offsetof(U_EMRTRANSPARENTBLT, offBitsSrc)), r_.u32(offsetof(U_EMRTRANSPARENTBLT, cbBitsSrc)),
            dibOptions(r_.u32(offsetof(U_EMRTRANSPARENTBLT, iUsageSrc))), dest, from);
        // QColor::rgb gives the key with full alpha, 0xFF in the top byte, so a key of red 255
        // goes out as 0xFFFF0000.
        device_.transparentBlt(dest, s.image, s.rect, key.rgb());
    }

    // Both text records have the same layout and differ only in the width of their characters. The
    // offsets of the string and of the advances count from the start of the record, not from the
    // text structure.
    void extTextOut(bool wide) {
        constexpr qint64 text = offsetof(U_EMREXTTEXTOUTA, emrtext);
        const QPointF reference = pointAt(r_, text + offsetof(U_EMRTEXT, ptlReference));
        const qint64 count = r_.u32(text + offsetof(U_EMRTEXT, nChars));
        const qint64 offString = r_.u32(text + offsetof(U_EMRTEXT, offString));
        const quint32 options = r_.u32(text + offsetof(U_EMRTEXT, fOptions));
        // What follows the fixed fields depends on the options: the box comes first unless the
        // flag says there is none, then the offset of the advances. With the structure ending at
        // 56, that offset is read at 72 after a box and at 56 without one.
        qint64 at = text + sizeof(U_EMRTEXT);
        std::optional<QRectF> box;
        if ((options & U_ETO_NO_RECT) == 0) {
            box = rectAt(r_, at);
            at += 16;
        }
        const qint64 offDx = r_.u32(at);
        const QString string = readString(offString, count, wide);
        // Null means that the string cannot be read, and then no box is drawn either.
        if (string.isNull())
            return;
        std::vector<double> dx, dy;
        const bool pdy = (options & U_ETO_PDY) != 0;
        // With U_ETO_PDY each character has a pair, an x and a y advance. Three characters then
        // take 24 bytes, with x at 0, 8 and 16 and y at 4, 12 and 20; otherwise they take 12 bytes
        // of x alone.
        const qint64 perChar = pdy ? 8 : 4;
        // An offset of zero, or advances that do not fit, leave `dx` empty; the text is still
        // drawn.
        if (offDx != 0 && r_.holdsArray(offDx, count, perChar)) {
            dx.reserve(count);
            for (qint64 i = 0; i < count; ++i) {
                dx.push_back(r_.i32(offDx + perChar * i));
                if (pdy)
                    dy.push_back(r_.i32(offDx + perChar * i + 4));
            }
            if (!wide)
                dx = perUtf16Unit(dx, string, count);
        }
        // A box with neither width nor height counts as no box.
        if (box && box->isNull())
            box.reset();
        device_.text(reference, string, dx, options, box, dy);
    }

    // An ANSI text may decode to fewer UTF-16 units than it has bytes (double-
    // byte character sets); keep one advance per unit, summing the others.
    static std::vector<double> perUtf16Unit(const std::vector<double>& dx, const QString& text, qint64 bytes) {
        if (text.size() == bytes)
            return dx;
        return {};
    }

    // Gives a null string when the characters cannot be read, which both callers take as a sign to
    // draw nothing. `count` is in characters: two bytes each when wide, one byte otherwise.
    QString readString(qint64 at, qint64 count, bool wide) {
        if (count == 0)
            return QString(QLatin1String(""));
        // The limit on the length comes before any memory is taken for the string, even where the
        // record could hold more.
        if (count > 65536 || !r_.holdsArray(at, count, wide ? 2 : 1))
            return QString();
        if (wide) {
            // Left unfilled because the loop below sets each of the `count` characters.
            QString s(count, Qt::Uninitialized);
            for (qint64 i = 0; i < count; ++i)
                s[i] = QChar(char16_t(r_.u16(at + 2 * i)));
            return s;
        }
        // The result may be shorter than `count`, as one character can take two bytes; extTextOut
        // compares the lengths before it uses the advances.
        return device_.decodeAnsi(QByteArray(r_.data() + at, count));
    }

    void smallTextOut() {
        const QPointF reference = pointAt(r_, 8);
        const qint64 count = r_.u32(16);
        const quint32 options = r_.u32(20);
        // There is no offset for the string: it follows the last fixed field at once, or the box
        // when there is one. With the fixed fields ending at 36, the text starts at 36 without a
        // box and at 52 with one.
        qint64 at = offsetof(U_EMRSMALLTEXTOUT, eyScale) + 4;
        std::optional<QRectF> box;
        if ((options & U_ETO_NO_RECT) == 0) {
            box = rectAt(r_, at);
            at += 16;
        }
        // The flag, not the type of the record, tells one-byte characters from UTF-16 ones here.
        const bool ansi = (options & U_ETO_SMALL_CHARS) != 0;
        const QString string = readString(at, count, !ansi);
        // This record carries no advances, so the device gets an empty list.
        if (!string.isNull())
            device_.text(reference, string, {}, options, box);
    }

    void gradientFill() {
        const qint64 vertices = r_.u32(offsetof(U_EMRGRADIENTFILL, nTriVert));
        const qint64 objects = r_.u32(offsetof(U_EMRGRADIENTFILL, nGradObj));
        const quint32 mode = r_.u32(offsetof(U_EMRGRADIENTFILL, ulMode));
        const qint64 first = sizeof(U_EMRGRADIENTFILL);
        // The vertices follow the fixed fields, and the list of shapes follows the vertices. The
        // vertices must fit before the place of the list can be worked out from their number.
        if (!r_.holdsArray(first, vertices, sizeof(U_TRIVERTEX)))
            return;
        // Reads a vertex without checking its index; the loop below must do that first.
        const auto vertex = [&](qint64 index) {
            const qint64 at = first + index * qint64(sizeof(U_TRIVERTEX));
            // Colour channels are 16 bits wide, and the upper byte is the one kept: 0xFF00 becomes
            // 255 and 0x8000 becomes 128. The alpha at 14 is not read.
            return Device::Vertex{pointAt(r_, at),
                                  QColor(r_.u16(at + 8) >> 8, r_.u16(at + 10) >> 8, r_.u16(at + 12) >> 8)};
        };
        const qint64 objectsAt = first + vertices * qint64(sizeof(U_TRIVERTEX));
        // A triangle names three vertices, a rectangle its two opposite corners, with four bytes
        // for each index. After 36 fixed bytes and 4 vertices of 16 bytes, the list starts at 100.
        const qint64 objectBytes = mode == U_GRADIENT_FILL_TRIANGLE ? 12 : 8;
        if (!r_.holdsArray(objectsAt, objects, objectBytes))
            return;
        for (qint64 i = 0; i < objects; ++i) {
            const qint64 at = objectsAt + i * objectBytes;
            const qint64 a = r_.u32(at), b = r_.u32(at + 4);
            // An index past the last vertex drops only its own shape; the others are still drawn.
            // The third index, which only triangles have, is checked in their branch.
            if (a >= vertices || b >= vertices)
                continue;
            if (mode == U_GRADIENT_FILL_TRIANGLE) {
                const qint64 c = r_.u32(at + 8);
                if (c < vertices)
                    device_.gradientTriangle(vertex(a), vertex(b), vertex(c));
            } else if (mode == U_GRADIENT_FILL_RECT_H || mode == U_GRADIENT_FILL_RECT_V) {
                // Mode tells the direction in which the colour changes; with a mode that is none
                // of the three, nothing is drawn.
                device_.gradientRect(vertex(a), vertex(b), mode == U_GRADIENT_FILL_RECT_V);
            }
        }
    }

    // Held by reference, and by the EMF+ reader as well, so both draw on one device, which must
    // outlive the player.
    Device& device_;
    // Kept for the whole picture: whether EMF records are being skipped is decided in one comment
    // and acted on in the records after it.
    EmfPlus plus_;
    // A view of the record being played, not a copy. The buffer behind it is filled anew for the
    // next record, so nothing may keep it beyond the call to `play`.
    Bytes r_;
};

} // namespace

// Builds the error and leaves the throw to the caller. All three values go into one call of arg,
// so a "%2" in a file's name is not taken for a place to fill.
Error invalidMetafile(const QString& path, const char* kind, const QString& reason) {
    return Error(QStringLiteral("\"%1\" is not a valid %2: %3").arg(path, QLatin1String(kind), reason));
}

// Checks the header and works out the size and scale that playEmf needs; it throws an Error when
// the file cannot be used. playEmf relies on these checks: it divides by the frame's size and
// reads as far as `bytes` without testing either again.
EmfHeader readEmfHeader(const QByteArray& data, const QString& path) {
    const Bytes f(data.constData(), data.size());
    if (!f.holds(0, kHeaderBytes))
        throw invalidMetafile(path, kEmf, QStringLiteral("it is truncated"));
    const qint64 headerSize = f.u32(4);
    // The header's own size may be larger than the 88 bytes read here, as newer headers are
    // longer, but not smaller, and it must be a multiple of four like that of any record.
    if (f.u32(0) != U_EMR_HEADER || f.u32(offsetof(U_EMRHEADER, dSignature)) != U_ENHMETA_SIGNATURE ||
        headerSize < kHeaderBytes || headerSize % 4 != 0)
        throw invalidMetafile(path, kEmf, QStringLiteral("its header is wrong"));
    EmfHeader h;
    h.bytes = f.u32(offsetof(U_EMRHEADER, nBytes));
    // The header may claim fewer bytes than there are, and what follows is then ignored, but never
    // more.
    if (h.bytes > f.size() || headerSize > h.bytes)
        throw invalidMetafile(path, kEmf, QStringLiteral("it is truncated"));
    h.handles = f.u16(offsetof(U_EMRHEADER, nHandles));

    // The frame in hundredths of a millimetre, its right and bottom included.
    const QRectF frame = rectAt(f, offsetof(U_EMRHEADER, rclFrame));
    // Since right and bottom are included, one is added: a frame from 0 to 20999 is 21000
    // hundredths, or 210 mm, which at 96 pixels per inch makes 793.7 pixels, rounded to 794 below.
    const double widthMm = (frame.width() + 1) / 100.0, heightMm = (frame.height() + 1) / 100.0;
    const double width = widthMm * 96 / 25.4, height = heightMm * 96 / 25.4;
    // This turns away frames that would round to no pixels, and those whose right lies left of
    // their left, which have a negative width.
    if (!(width >= 0.5) || !(height >= 0.5))
        throw invalidMetafile(path, kEmf, QStringLiteral("its frame is empty"));
    // The half lets through a size that still rounds to the limit. The test comes before the
    // conversion to int below, so the numbers converted are small enough for it.
    if (width > kMaxSide + 0.5 || height > kMaxSide + 0.5)
        throw Error(QStringLiteral("Picture \"%1\" is too large (%2 x %3 pixels)")
                        .arg(path)
                        .arg(std::llround(width))
                        .arg(std::llround(height)));
    h.pixels = QSize(std::max(1, int(std::lround(width))), std::max(1, int(std::lround(height))));

    // The reference device: its pixels over its size in millimetres, as GDI
    // takes them (not the micrometres of newer headers: programs that write
    // both, LibreOffice among them, draw with the millimetres).
    const double deviceWidth = f.i32(offsetof(U_EMRHEADER, szlDevice));
    const double deviceHeight = f.i32(offsetof(U_EMRHEADER, szlDevice) + 4);
    const double mmWidth = f.i32(offsetof(U_EMRHEADER, szlMillimeters));
    const double mmHeight = f.i32(offsetof(U_EMRHEADER, szlMillimeters) + 4);
    // All four must be positive: a zero in millimetres would divide by zero, and a negative size
    // would mirror the picture. Otherwise 96 pixels per inch is assumed, the same scale as the
    // picture's.
    if (deviceWidth > 0 && deviceHeight > 0 && mmWidth > 0 && mmHeight > 0) {
        h.pixelsPerMmX = deviceWidth / mmWidth;
        h.pixelsPerMmY = deviceHeight / mmHeight;
    } else {
        h.pixelsPerMmX = h.pixelsPerMmY = 96 / 25.4;
    }
    // The frame in the reference device's pixels, the unit the records are drawn in. A device of
    // 1280 pixels over 320 mm has 4 pixels per mm, so a frame 210 mm wide is 840 wide here, while
    // the picture has 794 pixels.
    h.frame = QRectF(frame.left() / 100.0 * h.pixelsPerMmX, frame.top() / 100.0 * h.pixelsPerMmY,
                     widthMm * h.pixelsPerMmX, heightMm * h.pixelsPerMmY);
    return h;
}

// Expects the header that readEmfHeader gave for the same data. It sets up the device, plays the
// records up to the end record and then finishes the device; an error on the way is thrown, and
// `finish` is not reached.
void playEmf(const QByteArray& data, const EmfHeader& header, Device& device, const QString& path) {
    const QRectF& frame = header.frame;
    const QSize pixels = header.pixels;
    // Qt applies the left factor first: the frame's corner is moved to the origin, then the frame
    // is scaled to the picture's whole pixels. With a frame 840 wide and a picture of 794, x is
    // scaled by 0.945. In the other order the shift would be in the wrong unit.
    device.setDeviceToPicture(QTransform::fromTranslate(-frame.left(), -frame.top()) *
                                  QTransform::fromScale(pixels.width() / frame.width(), pixels.height() / frame.height()),
                              header.pixelsPerMmX, header.pixelsPerMmY);
    // Must come before the first record that creates an object, since records name their objects
    // by index in this table.
    device.setObjectTableSize(header.handles);

    // Ends where the header says the metafile ends, so bytes after it are not read as records.
    const Bytes f(data.constData(), header.bytes);
    EmfPlayer player(device);
    // Each record is read from its own aligned copy with zeroed room after
    // it, so that a fixed field read past a short record stays in memory we own.
    std::vector<quint32> scratch;
    constexpr qint64 kSlack = 256;
    qint64 at = 0;
    bool first = true;
    for (;;) {
        // Only the end record leads out of the loop in the normal way. A file that stops without
        // one gets here with nothing left to read and counts as truncated.
        if (!f.holds(at, 8))
            throw invalidMetafile(path, kEmf, QStringLiteral("it is truncated"));
        const quint32 type = f.u32(at);
        const qint64 size = f.u32(at + 4);
        // A size of at least 8 also makes sure that the loop moves on; a record of size 0 would be
        // read again for ever.
        if (size < 8 || size % 4 != 0 || !f.holds(at, size))
            throw invalidMetafile(path, kEmf, QStringLiteral("a record does not fit"));
        device.countRecord();
        if (type == U_EMR_EOF)
            break;
        // The first record is the header, already read by readEmfHeader, so it is counted but not
        // played.
        if (!first) {
            // Assigning sets every word to zero again, so nothing of the previous record is left
            // in the room behind this one. A record of 20 bytes gets (20 + 256) / 4 = 69 words.
            scratch.assign((size + kSlack) / 4, 0);
            std::memcpy(scratch.data(), f.data() + at, size);
            // The player is told the record's real size, not the buffer's, so counts are checked
            // against the record and not against the room after it.
            player.play(Bytes(reinterpret_cast<const char*>(scratch.data()), size));
        }
        first = false;
        at += size;
    }
    device.finish();
}

} // namespace metafile
