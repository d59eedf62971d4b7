// SPDX-License-Identifier: GPL-2.0-or-later
#include "hostile.h"

#include "records.h"

#include <QRect>
#include <QString>
#include <cmath>

using namespace Qt::Literals::StringLiterals;
using records::Bytes;

namespace hostile {
namespace {

// ---- EMF ---------------------------------------------------------------------

enum Emr : quint32 {
    kSetWindowExtEx = 9,
    kSetViewportExtEx = 11,
    kSetMapMode = 17,
    kSetBkMode = 18,
    kOffsetClipRgn = 26,
    kSaveDc = 33,
    kRestoreDc = 34,
    kSetWorldTransform = 35,
    kSelectObject = 37,
    kCreateBrushIndirect = 39,
    kDeleteObject = 40,
    kRectangle = 43,
    kBeginPath = 59,
    kEndPath = 60,
    kFillPath = 62,
    kStrokePath = 64,
    kFlattenPath = 65,
    kWidenPath = 66,
    kSelectClipPath = 67,
    kFrameRgn = 72,
    kExtSelectClipRgn = 75,
    kMaskBlt = 78,
    kPlgBlt = 79,
    kStretchDibits = 81,
    kExtCreateFontIndirectW = 82,
    kExtTextOutW = 84,
    kPolyBezier16 = 85,
    kPolygon16 = 86,
    kPolyline16 = 87,
    kCreateDibPatternBrushPt = 94,
    kExtCreatePen = 95,
};
// The top bit marks a stock object, so the null pen is selected without a creation record and
// takes no index of the table.
constexpr quint32 kNullPen = 0x80000008;
constexpr quint32 kSrcCopy = 0x00CC0020, kSrcPaint = 0x00EE0086, kSrcAnd = 0x008800C6;
// These combine modes are shared by the clip path and clip region records.
constexpr int kRgnAnd = 1, kRgnXor = 3, kRgnCopy = 5;

Bytes rectl(QRect r) {
    // QRect's right() and bottom() name the last pixel inside, while a RECTL here gives the edge
    // past it, hence the + 1. QRect(0, 0, 10, 10) is written as 0, 0, 10, 10.
    return Bytes().i32(r.left()).i32(r.top()).i32(r.right() + 1).i32(r.bottom() + 1);
}

// A solid brush of object 1, selected, and the null pen.
void solidBrush(records::Emf& emf) {
    // Index 1 belongs to the brush and pen() uses index 2, so a picture can hold both at once.
    // Frame region records name this brush by its index.
    emf.record(kCreateBrushIndirect, Bytes().u32(1).u32(0).rgb(30, 90, 160).u32(0));
    emf.record(kSelectObject, Bytes().u32(1));
    // With no outline to draw, the cost of the shapes that follow is that of their fill and clip.
    // A picture that needs a pen calls pen() after this.
    emf.record(kSelectObject, Bytes().u32(kNullPen));
}

// The RGNDATA of `rects`: its header, then the rectangles.
Bytes regionData(const std::vector<QRect>& rects) {
    // A null QRect united with another gives the other, so the bounds start from the first
    // rectangle. An empty list leaves them at 0, 0, 0, 0.
    QRect bounds;
    for (const QRect& r : rects)
        bounds |= r;
    Bytes data;
    // The header is 32 bytes and each rectangle 16, so 400 bars make 32 + 6400 = 6432 bytes.
    // Callers put that total in the record ahead of the data.
    data.u32(32).u32(1).u32(quint32(rects.size())).u32(quint32(rects.size() * 16));
    data.raw(rectl(bounds).data);
    for (const QRect& r : rects)
        data.raw(rectl(r).data);
    return data;
}

// `count` long bars, half across and half down the `size`, each crossing
// every bar of the other direction.
std::vector<QRect> crossingBars(QSize size, int count) {
    std::vector<QRect> rects;
    // Each turn adds one bar of each direction, so an odd `count` loses one, and a `count` below 2
    // gives no bars and no division by zero.
    for (int i = 0; i < count / 2; ++i) {
        // Multiplying before dividing spreads the bars evenly. For 1000 pixels and 400 bars they
        // start at 0, 5, 10 up to 995, leaving gaps of 3 pixels, and the 200 of each direction
        // meet at 40000 crossings.
        const int x = i * size.width() / (count / 2), y = i * size.height() / (count / 2);
        rects.emplace_back(0, y, size.width(), 2);
        rects.emplace_back(x, 0, 2, size.height());
    }
    return rects;
}

// A checkerboard of `columns` x `rows` squares of `side` pixels.
std::vector<QRect> checkerboard(int columns, int rows, int side) {
    std::vector<QRect> rects;
    // Odd rows start one square further right, so squares touch at their corners but share no edge
    // and cannot be merged into larger rectangles. 200 x 200 gives 100 squares a row, 20000 in
    // all.
    for (int y = 0; y < rows; ++y)
        for (int x = y % 2; x < columns; x += 2)
            rects.emplace_back(x * side, y * side, side, side);
    return rects;
}

// An EXTTEXTOUTW record of `text` at (x, y), with an advance of `advance`
// after each character (none when 0).
Bytes textOut(int x, int y, const QString& text, int advance) {
    // Offsets count from the start of the record: 8 bytes of type and size that Emf::record()
    // adds, then the 52 bytes of fixed fields below. The option 0x100 says that no rectangle is
    // present; with one, the string would start 16 bytes later.
    constexpr int kString = 60; // the record's bytes before its string
    // The advances follow the string, whose two bytes a character are rounded up to a multiple of
    // 4. Three characters take 6 bytes, padded to 8, so the advances start at 60 + 8 = 68.
    const int dx = advance != 0 ? kString + int(text.size() + 1) / 2 * 4 : 0;
    Bytes body;
    body.i32(0).i32(0).i32(-1).i32(-1).u32(1).f32(1).f32(1);
    body.i32(x).i32(y).u32(quint32(text.size())).u32(kString).u32(0x100).u32(quint32(dx));
    for (QChar c : text)
        body.u16(c.unicode());
    // The fixed fields take 52 bytes, a multiple of 4, so padding the body also aligns the record
    // and the advances land where `dx` points.
    body.pad4();
    if (advance != 0)
        for (qsizetype i = 0; i < text.size(); ++i)
            body.i32(advance);
    return body;
}

// A BITMAPINFOHEADER of `width` x `height` pixels, bottom-up.
Bytes infoHeader(int width, int height, int bitCount, int compression, int colours) {
    Bytes info;
    info.u32(40).i32(width).i32(height).u16(1).u16(bitCount).u32(quint32(compression));
    // 3780 pixels per metre is 96 per inch. `colours` only states the number of palette entries;
    // the caller has to append that many to the header.
    info.u32(0).i32(3780).i32(3780).u32(quint32(colours)).u32(0);
    return info;
}

// The header with its palette and the pixels are kept apart because the bitmap records give an
// offset and a size for each.
struct Dib {
    QByteArray info;
    QByteArray bits;
};

// A 2 x 2 bitmap of 24 bits.
Dib smallDib() {
    Dib dib{infoHeader(2, 2, 24, 0, 0).data, {}};
    // Pixels are stored blue, green, red, and each row of 6 bytes is padded to 8. The rows run
    // from the bottom up, so the lower row is blue and the upper one red.
    dib.bits = Bytes().u8(255).u8(0).u8(0).u8(255).u8(0).u8(0).u8(0).u8(0)
                   .u8(0).u8(0).u8(255).u8(0).u8(0).u8(255).u8(0).u8(0).data;
    return dib;
}

// A 2 x 2 monochrome bitmap, its top row white.
Dib smallMask() {
    Dib dib{infoHeader(2, 2, 1, 0, 2).data, {}};
    dib.info += Bytes().u32(0x000000).u32(0xFFFFFF).data;
    // Each row takes 4 bytes, the bottom one first. In 0xC0 the two highest bits are set, and they
    // are the two pixels of the top row, both of palette entry 1, white.
    dib.bits = Bytes().u32(0).u32(0xC0).data;
    return dib;
}

// A run-length encoded bitmap of `side` x `side` whose two bytes of pixels
// end it at once: every pixel is left out.
Dib emptyRle(int side) {
    Dib dib{infoHeader(side, side, 8, 1, 2).data, {}};
    dib.info += Bytes().u32(0x0000FF).u32(0xFF0000).data;
    // A zero byte followed by a one is the escape that ends the bitmap. The header still claims
    // side x side pixels, so at 4096 these two bytes stand for 16.7 million.
    dib.bits = Bytes().u8(0).u8(1).data;
    return dib;
}

// A STRETCHDIBITS record: all of `dib` over `dest`.
Bytes stretchDibits(const Dib& dib, QRect dest, QSize source, quint32 rop) {
    // The offset of the bitmap header from the start of the record: 8 bytes of type and size and
    // 72 of fixed fields. Adding or removing a field below changes it.
    constexpr int kFixed = 80;
    Bytes body;
    body.raw(rectl(dest).data);
    body.i32(dest.x()).i32(dest.y()).i32(0).i32(0).i32(source.width()).i32(source.height());
    // The pixels come straight after the header and palette, so with the 48 bytes of emptyRle()
    // they start at 80 + 48 = 128.
    body.u32(kFixed).u32(quint32(dib.info.size())).u32(quint32(kFixed + dib.info.size()));
    body.u32(quint32(dib.bits.size())).u32(0).u32(rop).i32(dest.width()).i32(dest.height());
    body.raw(dib.info).raw(dib.bits);
    return body;
}

// The identity XFORM, six floats.
Bytes identity() {
    return Bytes().f32(1).f32(0).f32(0).f32(1).f32(0).f32(0);
}

// ---- WMF ---------------------------------------------------------------------

enum Meta : int {
    kMetaSaveDc = 0x001E,
    kMetaCreatePalette = 0x00F7,
    kMetaRestoreDc = 0x0127,
    kMetaPaintRegion = 0x012B,
    kMetaSelectClipRegion = 0x012C,
    kMetaSelectObject = 0x012D,
    kMetaDeleteObject = 0x01F0,
    kMetaCreatePatternBrush = 0x01F9,
    kMetaSetViewportExt = 0x020E,
    kMetaOffsetClipRgn = 0x0220,
    kMetaCreateFontIndirect = 0x02FB,
    kMetaTextOut = 0x0521,
    kMetaPatBlt = 0x061D,
    kMetaCreateRegion = 0x06FF,
    kMetaExtTextOut = 0x0A32,
};
constexpr quint32 kPatCopy = 0x00F00021;

// A PATBLT of one pixel at (x, y) with the selected brush.
Bytes patBlt(int x, int y) {
    // WMF records store the parameters of a call last to first, so the height comes before the
    // width and y before x. The other WMF records built here keep the same order.
    return Bytes().u32(kPatCopy).i16(1).i16(1).i16(y).i16(x);
}

// A CREATEREGION record of `rects`, one scan for each row of rectangles of
// the same top and bottom.
Bytes region(const std::vector<QRect>& rects) {
    Bytes scans;
    int count = 0;
    // Each turn takes one run of neighbours with equal top and bottom, so the rectangles of a row
    // must be adjacent in `rects`. Checkerboard() delivers them that way, row by row from the top.
    for (size_t i = 0; i < rects.size();) {
        size_t j = i;
        // A run stops at 16000 rectangles, which keeps its count of x values at 32000 and within
        // 16 bits. The rest of a longer row goes into another scan of the same top and bottom.
        while (j < rects.size() && rects[j].top() == rects[i].top() && rects[j].bottom() == rects[i].bottom() &&
               j - i < 16000)
            ++j;
        // The count is of x values, a left and a right for each rectangle, so a row of 360 squares
        // gives 720.
        const int xs = int(j - i) * 2;
        scans.u16(xs).i16(rects[i].top()).i16(rects[i].bottom() + 1);
        for (size_t k = i; k < j; ++k)
            scans.i16(rects[k].left()).i16(rects[k].right() + 1);
        // A scan ends with its count repeated, which lets a reader walk the scans from either end.
        scans.u16(xs);
        ++count;
        i = j;
    }
    Bytes body;
    body.u16(0).u16(6).u16(0).u16(quint16(20 + scans.data.size())).i16(count).i16(0);
    // The bounds are a fixed rectangle up to the largest 16-bit value and are not computed from
    // `rects`.
    body.i16(0).i16(0).i16(0x7fff).i16(0x7fff);
    body.raw(scans.data);
    return body;
}

// ---- The pictures --------------------------------------------------------------

Picture stretchedTextWmf() {
    // A viewport 30000 times wider than it is high over a 10 x 10 frame.
    records::Wmf wmf(QSize(10, 10));
    // The height comes first, so this is 30000 wide and 1 high.
    wmf.record(kMetaSetViewportExt, Bytes().i16(1).i16(30000));
    // The zero byte fills the one-letter string up to a whole 16-bit word; without it y and x
    // would be read one byte off.
    wmf.record(kMetaTextOut, Bytes().i16(1).raw("A").u8(0).i16(5).i16(0));
    return {u"text stretched 30000 : 1 by the viewport (WMF)"_s, u"stretched-viewport.wmf"_s, wmf.bytes(), true};
}

Picture stretchedTextEmf() {
    records::Emf emf(QSize(10, 10));
    // The window and viewport extents take effect only in a mapping mode that lets them vary, so
    // the mode is set before them.
    emf.record(kSetMapMode, Bytes().u32(8)); // MM_ANISOTROPIC
    emf.record(kSetWindowExtEx, Bytes().i32(10).i32(10));
    // Against the window of 10 x 10 this scales x by 3000 and y by 0.1, which is the ratio of
    // 30000 : 1.
    emf.record(kSetViewportExtEx, Bytes().i32(30000).i32(1));
    emf.record(kExtTextOutW, textOut(0, 5, u"A"_s, 0));
    return {u"text stretched 30000 : 1 by the viewport (EMF)"_s, u"stretched-viewport.emf"_s, emf.bytes(), true};
}

Picture stretchedTextWorld() {
    records::Emf emf(QSize(10, 10));
    // The two factors cancel in area, so the glyph covers about as many pixels as before while its
    // proportions change by 300 x 300 = 90000.
    emf.record(kSetWorldTransform, Bytes().f32(300).f32(0).f32(0).f32(1.0f / 300).f32(0).f32(0));
    emf.record(kExtTextOutW, textOut(0, 5, u"A"_s, 0));
    return {u"text stretched 300 : 1/300 by the world transform"_s, u"stretched-world.emf"_s, emf.bytes(), true};
}

Picture objectTable() {
    // A full table of 65535 objects, then creations that find no free slot.
    records::Wmf wmf(QSize(10, 10));
    // This is the largest count that the 16-bit field of the header holds.
    wmf.objects(65535);
    // A record without a body is 6 bytes, so the file stays near 1.1 MB. Nothing is deleted, so
    // after 65535 creations the other 124465 each meet a full table.
    for (int i = 0; i < 190'000; ++i)
        wmf.record(kMetaCreatePalette, Bytes());
    return {u"object table full, an object created at each record"_s, u"object-table.wmf"_s, wmf.bytes(), true};
}

Picture monoPattern() {
    // A 1024 x 1024 monochrome pattern brush, then one-pixel fills.
    constexpr int kSide = 1024;
    records::Wmf wmf(QSize(10, 10));
    Bytes brush;
    // A row takes 1024 / 8 = 128 bytes, an even number as this bitmap layout requires.
    brush.i16(0).i16(kSide).i16(kSide).i16(kSide / 8).u8(1).u8(1);
    brush.raw(QByteArray(22, '\0')); // the bitmap's pointer, and 18 bytes reserved
    // The byte changes with both x and y, so each row is the inverse of the one above it, and the
    // pattern takes 128 KB.
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide / 8; ++x)
            brush.u8((x + y) % 2 ? 0xAA : 0x55);
    wmf.record(kMetaCreatePatternBrush, brush);
    // A new WMF object takes the lowest free slot, so the first one created is number 0.
    wmf.record(kMetaSelectObject, Bytes().u16(0));
    // The fills walk the 100 pixels of the picture again and again, 600 times each, while the same
    // brush stays selected.
    for (int i = 0; i < 60'000; ++i)
        wmf.record(kMetaPatBlt, patBlt(i % 10, i / 10 % 10));
    return {u"monochrome pattern of 1024 x 1024 filling one pixel at a time"_s, u"mono-pattern.wmf"_s, wmf.bytes(),
            true};
}

// A clip path of many edges across a 1000 x 1000 picture: a zigzag polygon.
void zigzagClip(records::Emf& emf, int teeth) {
    Bytes polygon;
    polygon.raw(rectl(QRect(0, 0, 1000, 1000)).data).u32(quint32(2 * teeth + 2));
    // Each tooth goes from the top edge to the bottom and back. With 100 teeth the points are (0,
    // 0), (5, 1000), (10, 0), (15, 1000) and so on.
    for (int i = 0; i < teeth; ++i)
        polygon.i16(i * 1000 / teeth).i16(0).i16(i * 1000 / teeth + 500 / teeth).i16(1000);
    // The two bottom corners close the outline, and they are the + 2 in the point count above.
    polygon.i16(1000).i16(1000).i16(0).i16(1000);
    emf.record(kBeginPath, Bytes());
    emf.record(kPolygon16, polygon);
    emf.record(kEndPath, Bytes());
    // The path has to be ended before it can become the clip. The copy mode replaces the clip
    // instead of combining with it.
    emf.record(kSelectClipPath, Bytes().u32(kRgnCopy));
}

Picture zigzagFill() {
    // One polygon whose edges cross each row 8000 times.
    records::Emf emf(QSize(1000, 1000));
    solidBrush(emf);
    Bytes polygon;
    constexpr int kTeeth = 4000;
    polygon.raw(rectl(QRect(0, 0, 1000, 1000)).data).u32(quint32(2 * kTeeth + 2));
    // At 4000 teeth integer division puts four teeth on each x and makes 500 / kTeeth zero, but no
    // edge is lost: 4000 go down, 3999 go up, and the closing edge makes 8000 across each row.
    for (int i = 0; i < kTeeth; ++i)
        polygon.i16(i * 1000 / kTeeth).i16(0).i16(i * 1000 / kTeeth + 500 / kTeeth).i16(1000);
    polygon.i16(1000).i16(1000).i16(0).i16(1000);
    emf.record(kPolygon16, polygon);
    return {u"polygon whose edges cross each row 8000 times"_s, u"zigzag-fill.emf"_s, emf.bytes(), false};
}

Picture restoredClip() {
    records::Emf emf(QSize(1000, 1000));
    solidBrush(emf);
    zigzagClip(emf, 100);
    for (int i = 0; i < 60'000; ++i) {
        emf.record(kSaveDc, Bytes());
        // -1 names the state saved last, so each turn leaves the stack as deep as before and the
        // clip unchanged.
        emf.record(kRestoreDc, Bytes().i32(-1));
        // With the null pen a Rectangle fills one pixel less each way, so 2 x 2 paints a single
        // pixel. The position advances along 60 rows of 1000.
        emf.record(kRectangle, rectl(QRect(i % 1000, i / 1000, 2, 2)));
    }
    return {u"complex clip restored before each one-pixel fill"_s, u"restored-clip.emf"_s, emf.bytes(), true};
}

Picture offsetClip() {
    records::Emf emf(QSize(1000, 1000));
    solidBrush(emf);
    zigzagClip(emf, 100);
    for (int i = 0; i < 60'000; ++i) {
        // The clip moves right and then back left, so it differs from the one before at each fill
        // yet never drifts more than a pixel.
        emf.record(kOffsetClipRgn, Bytes().i32(i % 2 ? -1 : 1).i32(0));
        emf.record(kRectangle, rectl(QRect(i % 1000, i / 1000, 2, 2)));
    }
    return {u"complex clip moved before each one-pixel fill"_s, u"offset-clip.emf"_s, emf.bytes(), false};
}

Picture frameRegion() {
    records::Emf emf(QSize(1000, 1000));
    solidBrush(emf);
    const Bytes data = regionData(crossingBars(QSize(1000, 1000), 400));
    for (int i = 0; i < 100; ++i) {
        Bytes body;
        // The 1 after the size of the region data is the brush of solidBrush(), and the two 3s are
        // the width and height of the frame.
        body.raw(rectl(QRect(0, 0, 1000, 1000)).data).u32(quint32(data.data.size())).u32(1).i32(3).i32(3);
        emf.record(kFrameRgn, body.raw(data.data));
    }
    return {u"region of 400 crossing bars framed"_s, u"frame-region.emf"_s, emf.bytes(), false};
}

Picture clipRegion() {
    records::Emf emf(QSize(1000, 1000));
    solidBrush(emf);
    const Bytes data = regionData(crossingBars(QSize(1000, 1000), 400));
    for (int i = 0; i < 100; ++i) {
        // The same region alternates between the two modes, so as sets the clip goes from the bars
        // to empty, stays empty, returns to the bars, and repeats every four records.
        emf.record(kExtSelectClipRgn, Bytes().u32(quint32(data.data.size())).u32(i % 2 ? kRgnXor : kRgnAnd)
                                          .raw(data.data));
        emf.record(kRectangle, rectl(QRect(0, 0, 1000, 1000)));
    }
    return {u"clip regions of 400 crossing bars combined"_s, u"clip-region.emf"_s, emf.bytes(), false};
}

Picture fontNames() {
    records::Wmf wmf(QSize(100, 20));
    for (int i = 0; i < 20'000; ++i) {
        Bytes font;
        font.i16(-12).i16(0).i16(0).i16(0).i16(400).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0);
        // The number is padded to six digits, so the names run from Nofont000000 to Nofont019999.
        // At 12 characters they stay well below the 32 bytes of a face name.
        font.raw(QStringLiteral("Nofont%1").arg(i, 6, 10, QLatin1Char('0')).toLatin1()).u8(0);
        wmf.record(kMetaCreateFontIndirect, font);
        wmf.record(kMetaSelectObject, Bytes().u16(0));
        wmf.record(kMetaTextOut, Bytes().i16(1).raw("A").u8(0).i16(15).i16(i % 90));
        // Deleting the font frees slot 0 for the next one, which is why the selection above can
        // always name 0. Without it the table of 64 objects would fill up.
        wmf.record(kMetaDeleteObject, Bytes().u16(0));
    }
    return {u"20000 fonts of distinct face names"_s, u"font-names.wmf"_s, wmf.bytes(), true};
}

Picture fontSizes() {
    // One font of each size from 1 to 3000 pixels, each drawing a letter.
    records::Wmf wmf(QSize(100, 20));
    for (int i = 1; i <= 3000; ++i) {
        Bytes font;
        // A negative height asks for the size of the characters themselves, without the internal
        // leading of the cell.
        font.i16(-i).i16(0).i16(0).i16(0).i16(400).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0);
        font.raw("DejaVu Sans").u8(0);
        wmf.record(kMetaCreateFontIndirect, font);
        wmf.record(kMetaSelectObject, Bytes().u16(0));
        wmf.record(kMetaTextOut, Bytes().i16(1).raw("A").u8(0).i16(15).i16(i % 90));
        wmf.record(kMetaDeleteObject, Bytes().u16(0));
    }
    return {u"3000 fonts of distinct sizes"_s, u"font-sizes.wmf"_s, wmf.bytes(), false};
}

Picture manyCharacters() {
    // Text with an advance for each character: 32000 characters a record.
    records::Wmf wmf(QSize(100, 20));
    // The length has to fit the signed 16-bit count of the record, at most 32767. It is even, so
    // the advances that follow start on a word.
    const QByteArray text(32000, 'x');
    for (int i = 0; i < 40; ++i) {
        Bytes body;
        // Options of 0 mean that no clipping rectangle comes between the count and the text.
        body.i16(15).i16(0).i16(qint16(text.size())).u16(0).raw(text);
        // Advances of zero keep all the characters at the same place inside the picture, so none
        // can be skipped for lying outside it.
        for (qsizetype k = 0; k < text.size(); ++k)
            body.i16(0);
        wmf.record(kMetaExtTextOut, body);
    }
    return {u"1.3 million characters, each with its advance"_s, u"characters.wmf"_s, wmf.bytes(), false};
}

// A pen of object 2, selected: geometric, `width` pixels wide, in `style`.
void pen(records::Emf& emf, int width, quint32 style) {
    Bytes body;
    // After the object's index come four zeros, the offsets and sizes of a pattern bitmap that
    // this pen does not have.
    body.u32(2).u32(0).u32(0).u32(0).u32(0);
    // The bit 0x00010000 makes the pen geometric, so its width is in logical units and grows with
    // the world transform. A width of 1 under a scale of 30 draws 30 pixels wide.
    body.u32(style | 0x00010000).u32(quint32(width)).u32(0).rgb(200, 0, 0).u32(0).u32(0);
    emf.record(kExtCreatePen, body);
    emf.record(kSelectObject, Bytes().u32(2));
}

Picture widePen() {
    // A zigzag of 2000 points within a few pixels, outlined 2000 pixels wide.
    records::Emf emf(QSize(100, 100));
    pen(emf, 2000, 0x0000); // round caps and joins
    Bytes line;
    line.raw(rectl(QRect(0, 0, 100, 100)).data).u32(2000);
    // The points run (50, 50), (53, 50), (50, 51), (53, 51), (50, 52), (53, 52) and repeat, so
    // each segment is at most a few pixels long while its outline reaches 1000 pixels to each
    // side.
    for (int i = 0; i < 2000; ++i)
        line.i16(50 + (i % 2) * 3).i16(50 + (i / 2) % 3);
    for (int i = 0; i < 300; ++i)
        emf.record(kPolyline16, line);
    return {u"zigzags outlined 2000 pixels wide"_s, u"wide-pen.emf"_s, emf.bytes(), false};
}

Picture dashedPen() {
    // Many short dashed lines, and long ones that leave the picture.
    records::Emf emf(QSize(100, 100));
    pen(emf, 2, 0x0001); // PS_DASH
    for (int i = 0; i < 60'000; ++i)
        emf.record(kPolyline16,
                   Bytes().raw(rectl(QRect(0, 0, 100, 100)).data).u32(2).i16(i % 100).i16(0).i16(i % 100).i16(100));
    return {u"60000 short dashed lines"_s, u"dashed-pen.emf"_s, emf.bytes(), false};
}

Picture longDashes() {
    records::Emf emf(QSize(100, 100));
    // Points have 16 bits, so lines this long need a scale: 64000 units times 30 is 1.92 million
    // pixels, of which the picture shows 100.
    emf.record(kSetWorldTransform, Bytes().f32(30).f32(0).f32(0).f32(30).f32(0).f32(0));
    pen(emf, 1, 0x0002); // PS_DOT, a pixel wide at the world's scale
    for (int i = 0; i < 20'000; ++i)
        emf.record(kPolyline16, Bytes().raw(rectl(QRect(0, 0, 100, 100)).data).u32(2).i16(-32000).i16(i % 3)
                                    .i16(32000).i16(i % 3));
    return {u"dotted lines a million pixels long"_s, u"long-dashes.emf"_s, emf.bytes(), false};
}

Picture createRegion() {
    // One region of 130000 rectangles, painted and taken as the clip.
    records::Wmf wmf(QSize(100, 100));
    // Each of the 360 rows holds 360 squares, 129600 in all and one scan a row. The region is
    // larger than the picture, so a good part of it falls outside.
    wmf.record(kMetaCreateRegion, region(checkerboard(720, 360, 1)));
    // The region is painted before it becomes the clip, so from the second turn on it is painted
    // through itself.
    for (int i = 0; i < 10; ++i) {
        wmf.record(kMetaPaintRegion, Bytes().u16(0));
        wmf.record(kMetaSelectClipRegion, Bytes().u16(0));
    }
    return {u"region of 130000 rectangles"_s, u"create-region.wmf"_s, wmf.bytes(), false};
}

Picture maskBlt() {
    // A 2 x 2 bitmap with its mask, over 16000 x 16000 pixels of a 10 x 10 picture.
    records::Emf emf(QSize(10, 10));
    const Dib source = smallDib(), mask = smallMask();
    // The fixed part of the record, 8 bytes of type and size included. The offsets below count
    // from there.
    constexpr int kFixed = 128;
    Bytes body;
    // The bounds stay at the size of the picture while the destination claims 16000 x 16000, or
    // 256 million pixels.
    body.raw(rectl(QRect(0, 0, 10, 10)).data).i32(0).i32(0).i32(16000).i32(16000).u32(kSrcCopy);
    body.i32(0).i32(0).raw(identity().data).u32(0).u32(0);
    body.u32(kFixed).u32(quint32(source.info.size())).u32(quint32(kFixed + source.info.size()))
        .u32(quint32(source.bits.size()));
    // The mask follows the source: 128 + 40 + 16 = 184, and its pixels start after its 48 bytes of
    // header and palette, at 232.
    const int maskAt = kFixed + int(source.info.size() + source.bits.size());
    body.i32(0).i32(0).u32(0).u32(quint32(maskAt)).u32(quint32(mask.info.size()))
        .u32(quint32(maskAt + mask.info.size())).u32(quint32(mask.bits.size()));
    // The four blocks have to stand in the order that the offsets assume. The size of each is a
    // multiple of 4, so no padding is needed between them.
    body.raw(source.info).raw(source.bits).raw(mask.info).raw(mask.bits);
    emf.record(kMaskBlt, body);
    return {u"MaskBlt of a 2 x 2 bitmap over 16000 x 16000"_s, u"maskblt.emf"_s, emf.bytes(), true};
}

Picture plgBlt() {
    // A 2 x 2 bitmap whose source rectangle claims 16000 x 16000 pixels.
    records::Emf emf(QSize(10, 10));
    const Dib source = smallDib(), mask = smallMask();
    // Larger than the 128 of MaskBlt: three corner points replace the destination rectangle, and a
    // source size is given, while the raster operation is gone.
    constexpr int kFixed = 140;
    Bytes body;
    // After the bounds come the upper left, upper right and lower left corners of the destination;
    // the fourth follows from them.
    body.raw(rectl(QRect(0, 0, 10, 10)).data).i32(0).i32(0).i32(10).i32(0).i32(0).i32(10);
    body.i32(0).i32(0).i32(16000).i32(16000).raw(identity().data).u32(0).u32(0);
    body.u32(kFixed).u32(quint32(source.info.size())).u32(quint32(kFixed + source.info.size()))
        .u32(quint32(source.bits.size()));
    const int maskAt = kFixed + int(source.info.size() + source.bits.size());
    body.i32(0).i32(0).u32(0).u32(quint32(maskAt)).u32(quint32(mask.info.size()))
        .u32(quint32(maskAt + mask.info.size())).u32(quint32(mask.bits.size()));
    body.raw(source.info).raw(source.bits).raw(mask.info).raw(mask.bits);
    emf.record(kPlgBlt, body);
    return {u"PlgBlt from a source rectangle of 16000 x 16000"_s, u"plgblt.emf"_s, emf.bytes(), true};
}

Picture rlePair() {
    // Two run-length encoded bitmaps of 4096 x 4096 in two bytes each, as a
    // bitmap and its mask.
    records::Emf emf(QSize(10, 10));
    const Dib dib = emptyRle(4096);
    emf.record(kStretchDibits, stretchDibits(dib, QRect(0, 0, 10, 10), QSize(4096, 4096), kSrcPaint));
    emf.record(kStretchDibits, stretchDibits(dib, QRect(0, 0, 10, 10), QSize(4096, 4096), kSrcAnd));
    return {u"two run-length encoded bitmaps of 4096 x 4096"_s, u"rle-pair.emf"_s, emf.bytes(), true};
}

Picture largeRlePair() {
    // The same pair over the whole of the largest picture.
    records::Emf emf(QSize(4096, 4096));
    const Dib dib = emptyRle(4096);
    // The destination is as large as the bitmap, so nothing is scaled down and all 16.7 million
    // pixels count in both records.
    const QRect all(0, 0, 4096, 4096);
    emf.record(kStretchDibits, stretchDibits(dib, all, QSize(4096, 4096), kSrcPaint));
    emf.record(kStretchDibits, stretchDibits(dib, all, QSize(4096, 4096), kSrcAnd));
    return {u"two run-length encoded bitmaps of 4096 x 4096 over as large a picture"_s, u"rle-pair-large.emf"_s,
            emf.bytes(), true};
}

Picture savedPatterns() {
    // A new pattern brush of 1024 x 1024 (in a few bytes) for each saved state.
    records::Emf emf(QSize(10, 10));
    const Dib dib = emptyRle(1024);
    // The 8 bytes of type and size and the six fields below, up to the bitmap header.
    constexpr int kFixed = 32;
    Bytes brush;
    brush.u32(1).u32(0).u32(kFixed).u32(quint32(dib.info.size())).u32(quint32(kFixed + dib.info.size()))
        .u32(quint32(dib.bits.size())).raw(dib.info).raw(dib.bits);
    for (int i = 0; i < 4000; ++i) {
        // The order matters: the brush is selected when the state is saved, and deleting it
        // afterwards frees index 1 for the next one. No state is restored, so up to 4000 brushes
        // of a million pixels each remain referred to.
        emf.record(kCreateDibPatternBrushPt, brush);
        emf.record(kSelectObject, Bytes().u32(1));
        emf.record(kSaveDc, Bytes());
        emf.record(kDeleteObject, Bytes().u32(1));
    }
    return {u"4000 saved states, each with a pattern of 1024 x 1024"_s, u"saved-patterns.emf"_s, emf.bytes(), false};
}

Picture savedClips() {
    // A clip of 20000 squares, moved a pixel and saved 4000 times.
    records::Emf emf(QSize(400, 400));
    const Bytes data = regionData(checkerboard(200, 200, 2));
    // The region is written once, in 32 + 20000 x 16 = 320032 bytes. The 4000 states after it add
    // only small records.
    emf.record(kExtSelectClipRgn, Bytes().u32(quint32(data.data.size())).u32(kRgnCopy).raw(data.data));
    for (int i = 0; i < 4000; ++i) {
        // Saving before moving makes each saved clip differ from the one saved just before it, so
        // neighbouring states cannot simply share one.
        emf.record(kSaveDc, Bytes());
        emf.record(kOffsetClipRgn, Bytes().i32(i % 2 ? -1 : 1).i32(0));
    }
    return {u"4000 saved states, each with a clip of 20000 squares"_s, u"saved-clips.emf"_s, emf.bytes(), true};
}

Picture largeCurves() {
    // Curves a million pixels across in a path, stroked with a pen 30 pixels
    // wide, widened, filled and taken as the clip.
    records::Emf emf(QSize(100, 100));
    solidBrush(emf);
    emf.record(kSetWorldTransform, Bytes().f32(30).f32(0).f32(0).f32(30).f32(0).f32(0));
    pen(emf, 1, 0x0000);
    Bytes curves;
    constexpr int kCurves = 3000;
    // A Bezier record has one starting point and then three points for each curve, here 9001 in
    // all.
    curves.raw(rectl(QRect(0, 0, 100, 100)).data).u32(1 + 3 * kCurves).i16(0).i16(0);
    // The two control points lie at opposite far corners while each curve ends at x = 0 or 3, so
    // the curves sweep far outside the picture but start and end inside it.
    for (int i = 0; i < kCurves; ++i)
        curves.i16(-32000).i16(32000).i16(32000).i16(-32000).i16(i % 2 ? 3 : 0).i16(0);
    // Stroking, filling and selecting the clip each use up the current path, so it is built anew
    // before each of them.
    const auto path = [&] {
        emf.record(kBeginPath, Bytes());
        emf.record(kPolyBezier16, curves);
        emf.record(kEndPath, Bytes());
    };
    for (int i = 0; i < 5; ++i) {
        path();
        emf.record(kStrokePath, rectl(QRect(0, 0, 100, 100)));
        path();
        emf.record(kFlattenPath, Bytes());
        // Widening replaces the path by the outline that the selected pen would draw, so the fill
        // below paints that outline with the brush.
        emf.record(kWidenPath, Bytes());
        emf.record(kFillPath, rectl(QRect(0, 0, 100, 100)));
        path();
        // This mode intersects, so the clip carries over and narrows from one round to the next.
        emf.record(kSelectClipPath, Bytes().u32(kRgnAnd));
        emf.record(kRectangle, rectl(QRect(0, 0, 100, 100)));
    }
    return {u"3000 curves a million pixels across"_s, u"large-curves.emf"_s, emf.bytes(), false};
}

} // namespace

// Builds all the pictures anew at each call. No builder depends on another, so their order here
// only sets the order of the result, and a new one takes part once it is listed.
std::vector<Picture> pictures() {
    return {stretchedTextWmf(), stretchedTextEmf(), stretchedTextWorld(), objectTable(), monoPattern(),
            zigzagFill(),       restoredClip(),     offsetClip(),         frameRegion(), clipRegion(),
            fontNames(),        fontSizes(),        manyCharacters(),     widePen(),     dashedPen(),
            longDashes(),       createRegion(),     maskBlt(),            plgBlt(),      rlePair(),
            largeRlePair(),     savedPatterns(),    savedClips(),         largeCurves()};
}

} // namespace hostile
