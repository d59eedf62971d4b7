// SPDX-License-Identifier: GPL-2.0-or-later
// The WMF record reader: records are walked within the file and the size the
// header allows, each copied into a buffer with zeroed room after it, and read
// with libuemf's U_WMR*_get accessors, which take the fields of fixed size
// into aligned structures. What has a length of its own (points, text,
// bitmaps, regions) is read through our bounded reader, every count checked
// against the record: libuemf's accessors leave that to their caller.
#include "metafile/dib.h"
#include "metafile/records.h"
#include "metafile/metafile.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <uwmf.h>
}

namespace metafile {
namespace {

constexpr char kWmf[] = "Windows metafile";
constexpr quint32 kPlaceableKey = 0x9AC6CDD7;
constexpr qint64 kPlaceableBytes = U_SIZE_WMRPLACEABLE;
constexpr qint64 kHeaderBytes = U_SIZE_WMRHEADER;
// Six bytes: the record's length as a 32-bit count of 16-bit words, then its 16-bit function.
// Parameters therefore start at offset 6, and a length below 3 words cannot be a record.
constexpr qint64 kRecordHeader = U_SIZE_METARECORD;

QPointF pointOf(const U_POINT16& p) {
    return QPointF(p.x, p.y);
}
QRectF rectOf(const U_RECT16& r) {
    return QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom));
}
QColor colorOf(const U_COLORREF& c) {
    return QColor(c.Red, c.Green, c.Blue);
}
// x, y words, as points and polygons store them.
QPolygonF pointsAt(const Bytes& r, qint64 at, qint64 count) {
    QPolygonF points;
    // The count comes from the file, so it is checked before anything is reserved. One that does
    // not fit yields an empty polygon; a caller that must tell this from a true count of zero
    // compares the sizes, as polyPolygon does.
    if (!r.holdsArray(at, count, 4))
        return points;
    points.reserve(count);
    for (qint64 i = 0; i < count; ++i)
        points.append(QPointF(r.i16(at + 4 * i), r.i16(at + 4 * i + 2)));
    return points;
}

// Replays one record at a time on the device. The player holds no drawing state of its own:
// whatever lasts from one record to the next (object table, colours, mapping) is kept by the
// Device. r_ is a view of the current record in playWmf's scratch buffer, set by play before a
// handler runs and stale once the next record is copied there, so nothing may keep a pointer into
// it.
class WmfPlayer {
  public:
    explicit WmfPlayer(Device& device) : device_(device) {}

    // Simple records are read by an accessor into the locals and passed on in the same line; those
    // with counts, bitmaps or new objects go to a handler that reads r_. When an accessor reports
    // failure the record is skipped and play goes on with the next.
    void play(Bytes r, int function) {
        r_ = r;
        const char* c = r.data();
        const int type = function & U_WMR_MASK;
        // The low byte picks the case, but the whole function has to match the known value for it.
        // LINETO is 0x0213: its type is 0x13, and a record with function 0x0513 would reach the
        // same case if it were not dropped here.
        if (U_wmr_values(type) != quint32(function))
            return; // a function this reader does not know
        U_POINT16 a{}, b{}, e{}, f{};
        U_RECT16 rect{};
        U_COLORREF color{};
        uint16_t u = 0, v = 0;
        int16_t i = 0, j = 0;
        uint32_t rop = 0;
        switch (type) {
        case U_WMR_SETBKCOLOR: if (U_WMRSETBKCOLOR_get(c, &color)) device_.setBkColor(colorOf(color)); break;
        case U_WMR_SETBKMODE: if (U_WMRSETBKMODE_get(c, &u)) device_.setBkMode(u); break;
        case U_WMR_SETMAPMODE: if (U_WMRSETMAPMODE_get(c, &u)) device_.setMapMode(u); break;
        case U_WMR_SETROP2: if (U_WMRSETROP2_get(c, &u)) device_.setRop2(u); break;
        case U_WMR_SETPOLYFILLMODE: if (U_WMRSETPOLYFILLMODE_get(c, &u)) device_.setPolyFillMode(u); break;
        case U_WMR_SETSTRETCHBLTMODE: if (U_WMRSETSTRETCHBLTMODE_get(c, &u)) device_.setStretchMode(u); break;
        case U_WMR_SETTEXTCHAREXTRA:
            // The accessor returns an unsigned word, but the extra spacing is signed: 0xFFFE has
            // to arrive as -2, not as 65534.
            if (U_WMRSETTEXTCHAREXTRA_get(c, &u)) device_.setTextCharExtra(int16_t(u));
            break;
        case U_WMR_SETTEXTCOLOR: if (U_WMRSETTEXTCOLOR_get(c, &color)) device_.setTextColor(colorOf(color)); break;
        case U_WMR_SETWINDOWORG: if (U_WMRSETWINDOWORG_get(c, &a)) device_.setWindowOrg(pointOf(a)); break;
        case U_WMR_SETWINDOWEXT: if (U_WMRSETWINDOWEXT_get(c, &a)) device_.setWindowExt(QSizeF(a.x, a.y)); break;
        case U_WMR_SETVIEWPORTORG: if (U_WMRSETVIEWPORTORG_get(c, &a)) device_.setViewportOrg(pointOf(a)); break;
        case U_WMR_SETVIEWPORTEXT:
            if (U_WMRSETVIEWPORTEXT_get(c, &a)) device_.setViewportExt(QSizeF(a.x, a.y));
            break;
        case U_WMR_OFFSETWINDOWORG: if (U_WMROFFSETWINDOWORG_get(c, &a)) device_.offsetWindowOrg(pointOf(a)); break;
        case U_WMR_OFFSETVIEWPORTORG:
            if (U_WMROFFSETVIEWPORTORG_get(c, &a)) device_.offsetViewportOrg(pointOf(a));
            break;
        case U_WMR_SCALEWINDOWEXT:
            // The two points are regrouped by axis, the x pair first and then the y pair, with b's
            // value ahead of a's in each. Exchanging a and b would invert the scale.
            // SCALEVIEWPORTEXT below follows the same order.
            if (U_WMRSCALEWINDOWEXT_get(c, &a, &b)) device_.scaleWindowExt(b.x, a.x, b.y, a.y);
            break;
        case U_WMR_SCALEVIEWPORTEXT:
            if (U_WMRSCALEVIEWPORTEXT_get(c, &a, &b)) device_.scaleViewportExt(b.x, a.x, b.y, a.y);
            break;
        case U_WMR_LINETO: if (U_WMRLINETO_get(c, &a)) device_.lineTo(pointOf(a)); break;
        case U_WMR_MOVETO: if (U_WMRMOVETO_get(c, &a)) device_.moveTo(pointOf(a)); break;
        case U_WMR_EXCLUDECLIPRECT: if (U_WMREXCLUDECLIPRECT_get(c, &rect)) device_.excludeClipRect(rectOf(rect)); break;
        case U_WMR_INTERSECTCLIPRECT:
            if (U_WMRINTERSECTCLIPRECT_get(c, &rect)) device_.intersectClipRect(rectOf(rect));
            break;
        case U_WMR_ARC: if (U_WMRARC_get(c, &a, &b, &rect)) device_.arc(rectOf(rect), pointOf(a), pointOf(b)); break;
        case U_WMR_ELLIPSE: if (U_WMRELLIPSE_get(c, &rect)) device_.ellipse(rectOf(rect)); break;
        case U_WMR_PIE: if (U_WMRPIE_get(c, &a, &b, &rect)) device_.pie(rectOf(rect), pointOf(a), pointOf(b)); break;
        case U_WMR_CHORD: if (U_WMRCHORD_get(c, &a, &b, &rect)) device_.chord(rectOf(rect), pointOf(a), pointOf(b)); break;
        case U_WMR_RECTANGLE: if (U_WMRRECTANGLE_get(c, &rect)) device_.rectangle(rectOf(rect)); break;
        case U_WMR_ROUNDRECT:
            if (U_WMRROUNDRECT_get(c, &i, &j, &rect)) device_.roundRect(rectOf(rect), QSizeF(i, j));
            break;
        case U_WMR_PATBLT:
            if (U_WMRPATBLT_get(c, &a, &b, &rop)) device_.patBlt(QRectF(pointOf(a), QSizeF(b.x, b.y)), rop);
            break;
        case U_WMR_SAVEDC: device_.saveDC(); break;
        case U_WMR_SETPIXEL: if (U_WMRSETPIXEL_get(c, &color, &a)) device_.setPixel(pointOf(a), colorOf(color)); break;
        case U_WMR_OFFSETCLIPRGN: if (U_WMROFFSETCLIPRGN_get(c, &a)) device_.offsetClip(pointOf(a)); break;
        case U_WMR_TEXTOUT: textOut(); break;
        case U_WMR_EXTTEXTOUT: extTextOut(); break;
        case U_WMR_BITBLT: blt(false, false); break;
        case U_WMR_STRETCHBLT: blt(true, false); break;
        case U_WMR_DIBBITBLT: blt(false, true); break;
        case U_WMR_DIBSTRETCHBLT: blt(true, true); break;
        case U_WMR_STRETCHDIB: stretchDib(); break;
        case U_WMR_SETDIBTODEV: setDibToDev(); break;
        // The count is the word at offset 6 and the points follow at 8, four bytes each: three
        // points need a record of at least 20 bytes.
        case U_WMR_POLYGON: if (r.holds(kRecordHeader, 2)) device_.polygon(pointsAt(r, 8, r.u16(6))); break;
        case U_WMR_POLYLINE: if (r.holds(kRecordHeader, 2)) device_.polyline(pointsAt(r, 8, r.u16(6))); break;
        case U_WMR_POLYPOLYGON: polyPolygon(); break;
        case U_WMR_ESCAPE: escape(); break;
        case U_WMR_RESTOREDC: if (U_WMRRESTOREDC_get(c, &i)) device_.restoreDC(i); break;
        // Region and brush are both looked up by index, and the record is dropped unless each
        // index holds an object of the right type.
        case U_WMR_FILLREGION:
            if (U_WMRFILLREGION_get(c, &u, &v)) {
                const Brush* brush = brushAt(v);
                if (const auto region = regionAt(u); region && brush)
                    device_.fillRegion(*region, *brush);
            }
            break;
        case U_WMR_FRAMEREGION:
            if (U_WMRFRAMEREGION_get(c, &u, &v, &i, &j)) {
                const Brush* brush = brushAt(v);
                // The accessor gives the height in i and the width in j, the order of the record,
                // while QSize takes the width first.
                if (const auto region = regionAt(u); region && brush)
                    device_.frameRegion(*region, *brush, QSize(j, i));
            }
            break;
        case U_WMR_INVERTREGION:
            if (U_WMRINVERTREGION_get(c, &u))
                if (const auto region = regionAt(u))
                    device_.invertRegion(*region);
            break;
        case U_WMR_PAINTREGION:
            if (U_WMRPAINTREGION_get(c, &u))
                if (const auto region = regionAt(u))
                    device_.paintRegion(*region);
            break;
        case U_WMR_SELECTCLIPREGION:
            // Unlike the painting records above, an index that holds no region is not skipped
            // here: the device receives an empty optional and decides what it means for the clip.
            if (U_WMRSELECTCLIPREGION_get(c, &u))
                device_.selectClipRegion(regionAt(u), 5, true);
            break;
        case U_WMR_SELECTOBJECT: if (U_WMRSELECTOBJECT_get(c, &u)) device_.selectObject(u); break;
        case U_WMR_SELECTPALETTE: if (U_WMRSELECTPALETTE_get(c, &u)) device_.selectPalette(u); break;
        case U_WMR_DELETEOBJECT: if (U_WMRDELETEOBJECT_get(c, &u)) device_.deleteObject(u); break;
        case U_WMR_SETTEXTALIGN: if (U_WMRSETTEXTALIGN_get(c, &u)) device_.setTextAlign(u); break;
        // Each create handler adds one object to the device's table on all its paths, an empty one
        // or a default if the record cannot be read. Later records name objects by number, so a
        // pen left out here would give its number to the next object created, and the selections
        // after it would pick the wrong ones.
        case U_WMR_CREATEPENINDIRECT: createPen(); break;
        case U_WMR_CREATEBRUSHINDIRECT: createBrush(); break;
        case U_WMR_CREATEFONTINDIRECT: createFont(); break;
        case U_WMR_CREATEPALETTE: createPalette(); break;
        case U_WMR_CREATEPATTERNBRUSH: createPatternBrush(); break;
        case U_WMR_DIBCREATEPATTERNBRUSH: createDibPatternBrush(); break;
        case U_WMR_CREATEREGION: createRegion(); break;
        default:
            // Palettes realized or animated, flood fills, the mapper's flags
            // and records of no known function change nothing we draw. Some
            // still make an object: keep the table's numbering right.
            if (type == U_WMR_CREATEBITMAP || type == U_WMR_CREATEBITMAPINDIRECT)
                device_.createObjectAnywhere(std::monostate{});
            (void)e;
            (void)f;
            break;
        }
    }

  private:
    // Built anew for each bitmap, as the colours and the palette are those selected at that
    // moment. The palette is a pointer into the device's own object, so the options must be used
    // before another record can change the selection. A usage of 1 means that the bitmap's colour
    // table holds palette indices instead of colours.
    DibOptions dibOptions(quint32 usage) const {
        DibOptions options;
        options.maxPixels = Device::maxBitmapPixels();
        options.paletteIndices = usage == 1;
        options.palette = device_.selectedPalette() != nullptr ? &device_.selectedPalette()->colors : nullptr;
        options.foreground = device_.textColor().rgb();
        options.background = device_.bkColor().rgb();
        return options;
    }

    // The bitmap at `at` of a record that draws its part `rect` over `dest`
    // (a packed DIB, or a WMF bitmap with `bitmap16`), as far as it can be
    // seen: the part the device says reaches the picture, one pixel in the
    // step it gives. With `countFromBottom`, the source's y counts from the
    // bottom row of a bottom-up bitmap, as in the records of DIBs. A null
    // image when nothing of it can be seen or it cannot be read.
    struct Source {
        QImage image;
        QRectF rect; // `rect` in `image`
    };
    Source source(qint64 at, quint32 usage, const QRectF& dest, QRectF rect, bool countFromBottom,
                  bool bitmap16 = false) {
        const Bytes bits = r_.from(at);
        const DibSize size = bitmap16 ? DibSize{bitmap16Size(bits), false} : dibSize(bits);
        // An empty size is how a header that cannot be read shows up; the caller then gets a null
        // image and draws nothing.
        if (size.size.isEmpty())
            return {};
        // Mirrors the rectangle so that y counts from the top row. In a bitmap 100 rows high, a
        // part 20 rows high at y 10 from the bottom moves to 100 - 10 - 20 = 70. This has to
        // happen before the reach is computed, which works on the rectangle as it lies in the
        // image.
        if (countFromBottom && size.bottomUp)
            rect.moveTop(size.size.height() - rect.top() - rect.height());
        // Asked before decoding, so that a bitmap that falls outside the picture costs no more
        // than reading its header, and a large one drawn small is decoded only in steps.
        const Device::Reach reach = device_.reach(dest, rect, size.size);
        if (reach.area.isEmpty())
            return {};
        DibOptions options = dibOptions(usage);
        options.area = reach.area;
        options.step = reach.step;
        Source s;
        s.image = bitmap16 ? decodeBitmap16(bits, options) : decodePackedDib(bits, options);
        // Charges the device for the pixels decoded and also for the bytes of the source. A decode
        // that fails gives a null image of size 0 x 0, but its bytes still count.
        device_.spend(qint64(s.image.width()) * s.image.height() + bits.size());
        // The image holds just the reached area at the reached step, so the source rectangle has
        // to be moved into its coordinates before the blit.
        s.rect = reach.within(rect);
        return s;
    }

    // Whether a blit record carries its bitmap: the one without has the size
    // that its function's high byte gives.
    bool hasBitmap(int function) const { return r_.size() / 2 != (function >> 8) + 3; }

    // BITBLT and STRETCHBLT carry a WMF 2.0 bitmap, their DIB forms a packed
    // DIB; without a bitmap, the raster operation alone paints.
    void blt(bool stretch, bool dib) {
        const int function = r_.u16(4);
        // The function's high byte gives the size of the form without a bitmap. DIBBITBLT is
        // 0x0940: 9 + 3 = 12 words, so a record of 24 bytes has no bitmap and one of any other
        // size is read as having one.
        const bool bitmap = hasBitmap(function);
        const qint64 skip = bitmap ? 0 : 2; // the reserved word of a record without bitmap
        const quint32 rop = r_.u32(6);
        qint64 at = 10;
        QSizeF sourceSize;
        if (stretch) {
            // The record stores y before x and height before width, so each pair is read from its
            // second word first. The same holds for the source point and the destination below.
            sourceSize = QSizeF(r_.i16(at + 2), r_.i16(at));
            at += 4;
        }
        const QPointF from(r_.i16(at + 2), r_.i16(at));
        at += 4 + skip;
        const QSizeF destSize(r_.i16(at + 2), r_.i16(at));
        const QRectF dest(QPointF(r_.i16(at + 6), r_.i16(at + 4)), destSize);
        at += 8;
        if (!stretch)
            sourceSize = destSize;
        // By now `at` is the end of the fixed fields, so one check covers them all before anything
        // is drawn. A BITBLT ends them at 22 bytes with a bitmap, which starts there, and at 24
        // without, owing to the reserved word.
        if (!r_.holds(0, at))
            return;
        if (!bitmap) {
            device_.blit({dest, QImage(), QRectF(from, sourceSize), rop});
            return;
        }
        // The source's y is taken from the top here, for the DIB forms too; only STRETCHDIB and
        // SETDIBTODEV ask for counting from the bottom. These records have no usage field, so 0 is
        // passed: colours, not palette indices.
        const Source s = source(at, 0, dest, QRectF(from, sourceSize), false, !dib);
        if (!s.image.isNull())
            device_.blit({dest, s.image, s.rect, rop});
    }

    void stretchDib() {
        U_POINT16 dest{}, destSize{}, from{}, sourceSize{};
        uint16_t usage = 0;
        uint32_t rop = 0;
        const char* dib = nullptr;
        // The accessor finds where the bitmap starts but does not check its contents. The pointer
        // is turned back into an offset in the record below, so that source reads the bitmap
        // through the bounded view.
        if (!U_WMRSTRETCHDIB_get(r_.data(), &dest, &destSize, &from, &sourceSize, &usage, &rop, &dib) ||
            dib == nullptr)
            return;
        const QRectF target(pointOf(dest), QSizeF(destSize.x, destSize.y));
        const Source s =
            source(dib - r_.data(), usage, target, QRectF(pointOf(from), QSizeF(sourceSize.x, sourceSize.y)), true);
        if (!s.image.isNull())
            device_.blit({target, s.image, s.rect, rop});
    }

    void setDibToDev() {
        U_POINT16 dest{}, size{}, from{};
        uint16_t usage = 0, scans = 0, start = 0;
        const char* dib = nullptr;
        if (!U_WMRSETDIBTODEV_get(r_.data(), &dest, &size, &from, &usage, &scans, &start, &dib) || dib == nullptr)
            return;
        // One extent serves both source and target, as this record copies without scaling.
        const QSizeF extent(size.x, size.y);
        const QRectF target(pointOf(dest), extent);
        const Source s = source(dib - r_.data(), usage, target, QRectF(pointOf(from), extent), true);
        if (!s.image.isNull())
            device_.blit({target, s.image, s.rect, 0x00CC0020});
    }

    // The number of polygons is at offset 6, their point counts follow from 8, then all the points
    // in one run. With two polygons of 3 and 4 points, the counts are at 8 and 10, the points
    // start at 12 and 24, and the record ends at 40.
    void polyPolygon() {
        const qint64 polygons = r_.u16(6);
        if (!r_.holdsArray(8, polygons, 2))
            return;
        qint64 at = 8 + 2 * polygons;
        std::vector<QPolygonF> all;
        all.reserve(polygons);
        for (qint64 k = 0; k < polygons; ++k) {
            const qint64 count = r_.u16(8 + 2 * k);
            QPolygonF points = pointsAt(r_, at, count);
            // A polygon whose points do not fit drops the whole record: the start of each one
            // depends on the counts before it, and the device is called only once all have been
            // read.
            if (points.size() != count)
                return;
            all.push_back(std::move(points));
            at += 4 * count;
        }
        device_.polyPolygon(all);
    }

    void escape() {
        // SETMITERLIMIT, which Inkscape writes before its pens.
        constexpr int kSetMiterLimit = 23;
        // The function is at 6, the byte count at 8 and the data at 10. Both the stated count and
        // the actual record must cover the four bytes of the limit. Other escapes are ignored
        // here; those that carry an EMF are read by embeddedEmf.
        if (r_.u16(6) == kSetMiterLimit && r_.u16(8) >= 4 && r_.holds(10, 4))
            device_.setMiterLimit(r_.i32(10));
    }

    void textOut() {
        if (!r_.holds(kRecordHeader, 2))
            return;
        // Read as signed, so a length of 0x8000 or more becomes negative and is refused below.
        const qint64 length = r_.i16(6);
        // The string is padded to a whole word and the position follows it, y before x. A string
        // of 5 bytes takes 6, which puts y at offset 14 and x at 16.
        const qint64 padded = (length + 1) & ~qint64(1);
        if (length <= 0 || !r_.holds(8 + padded, 4))
            return;
        const QString text = device_.decodeAnsi(QByteArray(r_.data() + 8, length));
        const QPointF at(r_.i16(8 + padded + 2), r_.i16(8 + padded));
        device_.text(at, text, {}, 0, std::nullopt);
    }

    // The position, length and options are fixed; then come the rectangle, the string and the
    // advances, of which the first and last are optional. `offset` steps over each part present,
    // so the parts must be read in this order.
    void extTextOut() {
        if (!r_.holds(kRecordHeader, 8))
            return;
        const QPointF at(r_.i16(8), r_.i16(6));
        const qint64 length = r_.i16(10);
        const quint32 options = r_.u16(12);
        qint64 offset = 14;
        std::optional<QRectF> box;
        // The rectangle is in the record only when one of these two options is set. Reading it
        // without them would take the first 8 bytes of the text for it.
        if (options & (U_ETO_OPAQUE | U_ETO_CLIPPED)) {
            if (!r_.holds(offset, 8))
                return;
            box = QRectF(QPointF(r_.i16(offset), r_.i16(offset + 2)), QPointF(r_.i16(offset + 4), r_.i16(offset + 6)));
            offset += 8;
        }
        if (length <= 0 || !r_.holds(offset, length))
            return;
        const QByteArray bytes(r_.data() + offset, length);
        const QString text = device_.decodeAnsi(bytes);
        offset += (length + 1) & ~qint64(1);
        std::vector<double> dx;
        // The advances are given per byte of the string, so they are used only if it decoded to
        // one character per byte. Four bytes that decode to two characters leave dx empty, as does
        // a record too short for the whole array; the text is still drawn, without them.
        if (r_.holdsArray(offset, length, 2) && text.size() == length) {
            dx.reserve(length);
            for (qint64 k = 0; k < length; ++k)
                dx.push_back(r_.i16(offset + 2 * k));
        }
        device_.text(at, text, dx, options, box);
    }

    void createPen() {
        U_PEN pen{};
        if (!U_WMRCREATEPENINDIRECT_get(r_.data(), &pen)) {
            device_.createObjectAnywhere(std::monostate{});
            return;
        }
        Pen p;
        // The style word packs three fields: the line style in its low four bits, the end cap in
        // bits 8 to 11 and the join in bits 12 to 15. 0x2102 gives style 2, end cap 1 and join 2.
        p.style = pen.Style & 0x0f;
        p.endCap = (pen.Style >> 8) & 0x0f;
        p.join = (pen.Style >> 12) & 0x0f;
        // The width is stored as a point, of which x alone counts. It is taken as signed, so a
        // negative width stays negative for the device.
        p.width = int16_t(pen.Widthw[0]);
        p.color = colorOf(pen.Color);
        device_.createObjectAnywhere(p);
    }

    void createBrush() {
        Brush brush;
        // Eight bytes: the style word, four bytes of colour, of which the last is not used, and
        // the hatch word.
        if (!r_.holds(kRecordHeader, 8)) {
            device_.createObjectAnywhere(std::monostate{});
            return;
        }
        const int style = r_.u16(6);
        brush.color = QColor(r_.u8(8), r_.u8(9), r_.u8(10));
        brush.hatch = r_.u16(12);
        // Any style other than 1 and 2 becomes a solid brush of the record's colour. The hatch is
        // stored in every case but matters only for the hatched kind.
        brush.kind = style == 1 ? Brush::Kind::Null : style == 2 ? Brush::Kind::Hatched : Brush::Kind::Solid;
        device_.createObjectAnywhere(brush);
    }

    void createFont() {
        Font font;
        // The fixed part ends at offset 24, where the face name starts. The word at 12 and the
        // four bytes after the character set are stepped over, as Font is not given them here.
        if (!r_.holds(kRecordHeader, 18)) {
            device_.createObjectAnywhere(std::monostate{});
            return;
        }
        font.height = r_.i16(6);
        font.width = r_.i16(8);
        font.escapement = r_.i16(10);
        font.weight = r_.i16(14);
        font.italic = r_.u8(16) != 0;
        font.underline = r_.u8(17) != 0;
        font.strikeOut = r_.u8(18) != 0;
        font.charSet = r_.u8(19);
        QByteArray face;
        // The name ends at its zero byte, after 32 bytes or at the end of the record, whichever
        // comes first, so a name without a terminator and a record cut short are both accepted.
        for (qint64 k = 24; k < 24 + 32 && r_.holds(k, 1) && r_.u8(k) != 0; ++k)
            face.append(char(r_.u8(k)));
        // The face name is in the font's own character set; Latin names are ASCII.
        font.face = QString::fromLatin1(face);
        device_.createObjectAnywhere(font);
    }

    void createPalette() {
        Palette palette;
        const qint64 count = r_.u16(8);
        // Entries are four bytes: red, green, blue and a flag byte that is not used. If the count
        // does not fit the record the palette stays empty, but it is still created to keep its
        // number.
        if (r_.holdsArray(10, count, 4)) {
            for (qint64 k = 0; k < count; ++k)
                palette.colors.append(qRgb(r_.u8(10 + 4 * k), r_.u8(10 + 4 * k + 1), r_.u8(10 + 4 * k + 2)));
        }
        device_.createObjectAnywhere(palette);
    }

    void createPatternBrush() {
        // A Bitmap16 of 14 bytes, 18 reserved bytes, then the pattern's rows.
        Brush brush;
        // The first 10 of the 14 bytes are the fields that describe the bitmap; the rest is a
        // pointer that means nothing in a file.
        const Bytes header = r_.mid(kRecordHeader, 10);
        if (!header.empty()) {
            // The decoder takes a header with the rows directly after it, so the two parts are
            // joined, leaving out the 22 bytes between them in the record.
            QByteArray bitmap(header.data(), 10);
            const Bytes rows = r_.from(kRecordHeader + 32);
            bitmap.append(rows.data(), rows.size());
            DibOptions options = dibOptions(0);
            // Fixed black and white replace the text and background colours that dibOptions took
            // from the device, so the stored pattern does not depend on what was selected when the
            // brush was created.
            options.foreground = 0xff000000u;
            options.background = 0xffffffffu;
            // A brush is decoded whole, with no reach to limit it, hence a cap of its own: 1048576
            // pixels, such as 1024 x 1024.
            options.maxPixels = 1 << 20;
            const QImage pattern = decodeBitmap16(Bytes(bitmap.constData(), bitmap.size()), options);
            device_.spend(qint64(pattern.width()) * pattern.height());
            if (!pattern.isNull()) {
                brush.kind = Brush::Kind::Pattern;
                // Byte 9 of the header is the number of bits per pixel; the flag marks a pattern
                // of one bit, whose pixels are the black and white set above.
                brush.pattern = std::make_shared<const Pattern>(pattern, header.u8(9) == 1);
            }
        }
        device_.createObjectAnywhere(brush);
    }

    void createDibPatternBrush() {
        Brush brush;
        // Two words come before the DIB: the style at 6, which is not read, and the colour usage
        // at 8. The packed DIB starts at 10. If it cannot be decoded, the default brush takes the
        // place in the table.
        if (r_.holds(kRecordHeader, 4)) {
            const quint32 usage = r_.u16(8);
            DibOptions options = dibOptions(usage);
            options.maxPixels = 1 << 20;
            const QImage pattern = decodePackedDib(r_.from(10), options);
            device_.spend(qint64(pattern.width()) * pattern.height());
            if (!pattern.isNull()) {
                brush.kind = Brush::Kind::Pattern;
                brush.pattern = std::make_shared<const Pattern>(pattern, false);
            }
        }
        device_.createObjectAnywhere(brush);
    }

    void createRegion() {
        // The region object: a header, its bounding box, then its scans.
        std::vector<QRect> rects;
        const qint64 scans = r_.i16(kRecordHeader + 8);
        qint64 at = kRecordHeader + 20;
        for (qint64 k = 0; k < scans && r_.holds(at, 6); ++k) {
            // A scan is a count of x values, its top and bottom, the x values, and the count once
            // more. Four values make two rectangles, and the next scan starts 8 + 2 * 4 = 16 bytes
            // on.
            const qint64 count = r_.u16(at);
            const int top = r_.i16(at + 2), bottom = r_.i16(at + 4);
            // A scan that does not fit ends the reading; the rectangles of the scans before it are
            // kept and still make a region.
            if (!r_.holdsArray(at + 6, count, 2))
                break;
            // The x values come in pairs of left and right; an odd one at the end has no partner
            // and is left out.
            for (qint64 x = 0; x + 1 < count; x += 2)
                rects.push_back(Device::rectOf(r_.i16(at + 6 + 2 * x), top, r_.i16(at + 8 + 2 * x), bottom));
            at += 8 + 2 * count;
        }
        if (scans == 0 && r_.holds(kRecordHeader + 12, 8))
            rects.push_back(Device::rectOf(r_.i16(kRecordHeader + 12), r_.i16(kRecordHeader + 14),
                                           r_.i16(kRecordHeader + 16), r_.i16(kRecordHeader + 18)));
        device_.createObjectAnywhere(Region{device_.region(rects)});
    }

    // Returns the region by value, and nothing if the index is free or holds an object of another
    // type.
    std::optional<QRegion> regionAt(quint32 index) const {
        const Object* object = device_.object(index);
        if (object != nullptr)
            if (const auto* region = std::get_if<Region>(object))
                return region->area;
        return std::nullopt;
    }
    // Points into the device's object table, so the result is for use at once, before a record can
    // create or delete an object. Null if the index holds no brush.
    const Brush* brushAt(quint32 index) const {
        const Object* object = device_.object(index);
        return object != nullptr ? std::get_if<Brush>(object) : nullptr;
    }

    Device& device_;
    Bytes r_;
};

} // namespace

// Checks the two headers and works out the picture's size; playWmf and embeddedEmf take their
// start from the result and do not check the headers again. The placeable header is required
// because the frame and its unit are found nowhere else.
WmfHeader readWmfHeader(const QByteArray& data, const QString& path) {
    const Bytes f(data.constData(), data.size());
    if (!f.holds(0, 4) || f.u32(0) != kPlaceableKey)
        throw invalidMetafile(path, kWmf, QStringLiteral("it has no placeable header"));
    if (!f.holds(0, kPlaceableBytes + kHeaderBytes))
        throw invalidMetafile(path, kWmf, QStringLiteral("it is truncated"));
    U_WMRPLACEABLE placeable{};
    U_WMRHEADER header{};
    if (wmfheader_get(data.constData(), data.constData() + data.size(), &placeable, &header) <= 0)
        throw invalidMetafile(path, kWmf, QStringLiteral("its header is wrong"));
    // The header must have exactly the size assumed here, since the first record is located by
    // adding the two constants, not by following the size the file states.
    if ((header.iType != 1 && header.iType != 2) || header.Size16w != kHeaderBytes / 2)
        throw invalidMetafile(path, kWmf, QStringLiteral("its header is wrong"));
    const int inch = placeable.Inch;
    if (inch == 0)
        throw invalidMetafile(path, kWmf, QStringLiteral("its frame has no unit"));
    const QRectF frame(QPointF(placeable.Dst.left, placeable.Dst.top),
                       QPointF(placeable.Dst.right, placeable.Dst.bottom));
    // Inch is the number of frame units in an inch, and the picture is sized at 96 pixels per
    // inch. A frame 2880 units wide at 1440 to the inch is 192 pixels wide.
    const double width = frame.width() * 96.0 / inch, height = frame.height() * 96.0 / inch;
    // Also refuses a frame whose right or bottom edge lies before its left or top, since its width
    // or height is then negative. A side of 0.5 is the least that rounds to a whole pixel.
    if (!(width >= 0.5) || !(height >= 0.5))
        throw invalidMetafile(path, kWmf, QStringLiteral("its frame is empty"));
    if (width > kMaxSide + 0.5 || height > kMaxSide + 0.5)
        throw Error(QStringLiteral("Picture \"%1\" is too large (%2 x %3 pixels)")
                        .arg(path)
                        .arg(std::llround(width))
                        .arg(std::llround(height)));
    WmfHeader h;
    h.pixels = QSize(std::max(1, int(std::lround(width))), std::max(1, int(std::lround(height))));
    h.frame = frame;
    h.objects = header.nObjects;
    h.firstRecord = kPlaceableBytes + kHeaderBytes;
    return h;
}

// Gathers the EMF that some writers store in pieces within comment records. Gives nothing if there
// is none, if a piece contradicts the others or if the end comes before the last piece. Records
// that do not fit stop the walk without an error; playWmf is the one that reports them.
std::optional<QByteArray> embeddedEmf(const QByteArray& data, const WmfHeader& header) {
    // META_ESCAPE records of the MFCOMMENT function, each with the comment
    // identifier "WMFC", type 1, version 1.0, and one piece of the EMF.
    constexpr int kEscape = 0x0626, kMfComment = 0x000F;
    constexpr quint32 kWmfc = 0x43464D57, kVersion = 0x00010000;
    const Bytes f(data.constData(), data.size());
    QByteArray emf;
    qint64 expected = -1;
    for (qint64 at = header.firstRecord; f.holds(at, kRecordHeader);) {
        // Held in 64 bits, so that doubling a 32-bit word count cannot overflow before it is
        // checked.
        const qint64 words = f.u32(at);
        const int function = f.u16(at + 4);
        if (words < 3 || !f.holds(at, words * 2) || function == 0x0000)
            break;
        const Bytes r = f.mid(at, words * 2);
        // Advanced before the tests below, as their `continue` would otherwise meet the same
        // record again.
        at += words * 2;
        if (function != kEscape || r.u16(6) != kMfComment || !r.holds(10, 34) || r.u32(10) != kWmfc)
            continue;
        if (r.u32(14) != 1 || r.u32(18) != kVersion)
            continue;
        const qint64 piece = r.u32(32);
        const qint64 total = r.u32(40);
        // The first piece sets the total that the others must repeat. It is checked against the
        // limit before memory is reserved, as the number comes straight from the file.
        if (expected < 0) {
            if (total <= 0 || total > kMaxBytes)
                return std::nullopt;
            expected = total;
            emf.reserve(total);
        }
        // A piece may not exceed what is still missing, must lie within the record and must be
        // covered by the escape's own byte count, which includes the 34 bytes of fields before the
        // data. With a total of 10000 and 8192 bytes gathered, the next piece may have at most
        // 1808.
        if (total != expected || piece > expected - emf.size() || !r.holds(44, piece) || r.u16(8) < 34 + piece)
            return std::nullopt;
        emf.append(r.data() + 44, piece);
        if (emf.size() == expected)
            return emf;
    }
    return std::nullopt;
}

// Plays the records up to the EOF record on the device. The mapping, the frame and the size of the
// object table are set first because the records build on them. An error is thrown out of the
// middle of the walk, so the device may by then have drawn part of the picture, and finish has not
// been called.
void playWmf(const QByteArray& data, const WmfHeader& header, Device& device, const QString& path) {
    device.setDeviceToPicture(QTransform(), 96 / 25.4, 96 / 25.4);
    device.setPlaceableFrame(header.frame);
    device.setObjectTableSize(header.objects);

    const Bytes f(data.constData(), data.size());
    // The largest record according to the file header, in words like the records' own lengths, so
    // the two are compared directly.
    const qint64 maxRecord = f.u32(kPlaceableBytes + 12);
    WmfPlayer player(device);
    std::vector<quint32> scratch;
    constexpr qint64 kSlack = 256;
    qint64 at = header.firstRecord;
    for (;;) {
        // Only an EOF record ends the loop normally; a file that runs out without one is reported
        // as truncated.
        if (!f.holds(at, kRecordHeader))
            throw invalidMetafile(path, kWmf, QStringLiteral("it is truncated"));
        const qint64 words = f.u32(at);
        const int function = f.u16(at + 4);
        if (words < 3 || words > maxRecord || !f.holds(at, words * 2))
            throw invalidMetafile(path, kWmf, QStringLiteral("a record does not fit"));
        // Counted before the test for EOF, so that each record that fits is counted, the last one
        // included.
        device.countRecord();
        if (function == 0x0000) // EOF
            break;
        const qint64 size = words * 2;
        // A vector of 32-bit elements gives the copy the alignment that a record in the file,
        // which starts on any even offset, may lack. A record of 10 bytes gets 266 / 4 + 1 = 67
        // elements, or 268 bytes, all zeroed again each time so that nothing of the previous
        // record shows behind a shorter one.
        scratch.assign((size + kSlack) / 4 + 1, 0);
        std::memcpy(scratch.data(), f.data() + at, size);
        // The view is given the record's true size, without the slack, so the bounded reads still
        // stop at its real end.
        player.play(Bytes(reinterpret_cast<const char*>(scratch.data()), size), function);
        at += size;
    }
    device.finish();
}

} // namespace metafile
