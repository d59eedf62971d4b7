// SPDX-License-Identifier: GPL-2.0-or-later
#include "skins/samples/metafiles.h"

#include <QtEndian>
#include <cmath>

namespace metafiles {
namespace {

// Little-endian record writer.
class Bytes {
  public:
    // Only the low 16 bits are kept, so a negative coordinate comes out in two's complement (-1 as
    // 0xFFFF).
    void u16(int value) { put<quint16>(static_cast<quint16>(value)); }
    void u32(quint32 value) { put<quint32>(value); }
    void i32(int value) { put<qint32>(value); }
    // Red goes in the lowest byte: 42, 110, 190 becomes 0x00BE6E2A.
    void colour(Rgb c) { u32(c.red | (c.green << 8) | (c.blue << 16)); }
    // Overwrites four bytes in place, so they must already have been written at that offset.
    void patch32(qsizetype at, quint32 value) { qToLittleEndian<quint32>(value, data.data() + at); }
    qsizetype size() const { return data.size(); }
    QByteArray data;

  private:
    template <typename T> void put(T value) {
        char buffer[sizeof(T)];
        qToLittleEndian<T>(value, buffer);
        data.append(buffer, sizeof(T));
    }
};

// WMF record functions.
constexpr int kMetaEof = 0x0000;
constexpr int kMetaSetWindowOrg = 0x020B;
constexpr int kMetaSetWindowExt = 0x020C;
constexpr int kMetaCreatePenIndirect = 0x02FA;
constexpr int kMetaCreateBrushIndirect = 0x02FC;
constexpr int kMetaSelectObject = 0x012D;
constexpr int kMetaRectangle = 0x041B;
constexpr int kMetaEllipse = 0x0418;
constexpr int kMetaPolygon = 0x0324;
constexpr int kMetaPie = 0x081A;
constexpr int kPenNull = 5;
constexpr int kBrushSolid = 0;

// Collects the records in 16-bit words and remembers the longest one, which writeWmf has to state
// in its header.
class WmfRecords {
  public:
    // Parameters are 16-bit words, written in the order given.
    void record(int function, std::initializer_list<int> words) {
        begin(function, static_cast<int>(words.size()));
        for (int w : words)
            body.u16(w);
    }
    // The size is final here, so the caller must append exactly the announced number of words. The
    // 3 covers the size field (two words) and the function (one): two parameters give a size of 5.
    void begin(int function, int words) {
        const int size = 3 + words;
        maxRecord = std::max(maxRecord, size);
        body.u32(static_cast<quint32>(size));
        body.u16(function);
    }
    Bytes body;
    int maxRecord = 0;
};

// The colour takes two words, red and green sharing the first. A new object gets the lowest free
// slot and no record here deletes one, so slot must equal the number of objects created before:
// the pen has 0, the first brush 1.
void wmfBrush(WmfRecords& records, Rgb c, int slot) {
    records.record(kMetaCreateBrushIndirect, {kBrushSolid, c.red | (c.green << 8), c.blue, 0});
    records.record(kMetaSelectObject, {slot});
}

void wmfShape(WmfRecords& records, const Shape& shape) {
    // Right and bottom are added up by hand because QRect::right() is one less: x 40 and width 76
    // give 116, not 115. The box records then take their parameters last one first, from bottom to
    // left.
    const QRect& b = shape.box;
    const int right = b.x() + b.width();
    const int bottom = b.y() + b.height();
    switch (shape.kind) {
    case Shape::Kind::Rectangle:
        records.record(kMetaRectangle, {bottom, right, b.y(), b.x()});
        break;
    case Shape::Kind::Ellipse:
        records.record(kMetaEllipse, {bottom, right, b.y(), b.x()});
        break;
    case Shape::Kind::Pie: {
        const QPoint& start = shape.points.at(0);
        const QPoint& end = shape.points.at(1);
        records.record(kMetaPie, {end.y(), end.x(), start.y(), start.x(), bottom, right, b.y(), b.x()});
        break;
    }
    case Shape::Kind::Polygon:
        // One word for the count and two for each corner: a triangle announces 7 words. Unlike the
        // box records, the points are stored x before y.
        records.begin(kMetaPolygon, 1 + 2 * static_cast<int>(shape.points.size()));
        records.body.u16(static_cast<int>(shape.points.size()));
        for (const QPoint& p : shape.points) {
            records.body.u16(p.x());
            records.body.u16(p.y());
        }
        break;
    }
}

// EMF record types.
constexpr quint32 kEmrHeader = 1;
constexpr quint32 kEmrEof = 14;
constexpr quint32 kEmrSelectObject = 37;
constexpr quint32 kEmrCreateBrushIndirect = 39;
constexpr quint32 kEmrEllipse = 42;
constexpr quint32 kEmrRectangle = 43;
constexpr quint32 kEmrPie = 47;
constexpr quint32 kEmrPolygon16 = 86;
constexpr quint32 kStockNullPen = 0x80000008;
constexpr quint32 kEmfSignature = 0x464D4520; // " EMF"
constexpr int kHundredthsOfMmPerInch = 2540;
constexpr int kDpi = 96;
constexpr int kReferencePixels = 960; // a 10-inch reference device at 96 dpi
constexpr int kReferenceMm = 254;

class EmfRecords {
  public:
    // Returns an offset rather than a pointer, since the buffer may move as the record grows. The
    // caller hands it to end() once the fields are written.
    qsizetype begin(quint32 type) {
        const qsizetype start = body.size();
        body.u32(type);
        body.u32(0); // size, patched by end()
        return start;
    }
    // The size is in bytes and includes the type and size fields themselves. A record is counted
    // only here, so each begin() needs its end() for the header's total to be right.
    void end(qsizetype start) {
        body.patch32(start + 4, static_cast<quint32>(body.size() - start));
        ++count;
    }
    void rect(int left, int top, int right, int bottom) {
        body.i32(left);
        body.i32(top);
        body.i32(right);
        body.i32(bottom);
    }
    Bytes body;
    quint32 count = 0;
};

void emfShape(EmfRecords& records, const Shape& shape) {
    const QRect& b = shape.box;
    switch (shape.kind) {
    case Shape::Kind::Rectangle:
    case Shape::Kind::Ellipse: {
        const qsizetype at =
            records.begin(shape.kind == Shape::Kind::Rectangle ? kEmrRectangle : kEmrEllipse);
        records.rect(b.x(), b.y(), b.x() + b.width(), b.y() + b.height());
        records.end(at);
        break;
    }
    case Shape::Kind::Pie: {
        const qsizetype at = records.begin(kEmrPie);
        records.rect(b.x(), b.y(), b.x() + b.width(), b.y() + b.height());
        for (const QPoint& p : {shape.points.at(0), shape.points.at(1)}) {
            records.body.i32(p.x());
            records.body.i32(p.y());
        }
        records.end(at);
        break;
    }
    case Shape::Kind::Polygon: {
        QRect bounds;
        // Each corner counts as a 1 x 1 rectangle because uniting with a null one would add
        // nothing. QRect's right and bottom are inclusive, so the bounds end on the outermost
        // corners: x values 56, 46 and 84 give 46 to 84.
        for (const QPoint& p : shape.points)
            bounds |= QRect(p, QSize(1, 1));
        const qsizetype at = records.begin(kEmrPolygon16);
        records.rect(bounds.left(), bounds.top(), bounds.right(), bounds.bottom());
        records.body.u32(static_cast<quint32>(shape.points.size()));
        for (const QPoint& p : shape.points) {
            records.body.u16(p.x());
            records.body.u16(p.y());
        }
        records.end(at);
        break;
    }
    }
}

// Rounds to the nearest unit: 196 pixels are 5185.83 and become 5186.
int hundredthsOfMm(int pixels) {
    return static_cast<int>(std::lround(pixels * double(kHundredthsOfMmPerInch) / kDpi));
}

} // namespace

QByteArray writeWmf(QSize size, const std::vector<Shape>& shapes) {
    WmfRecords records;
    records.record(kMetaSetWindowOrg, {0, 0});
    // Height comes before width, as WMF stores these parameters in reverse.
    records.record(kMetaSetWindowExt, {size.height(), size.width()});
    // The first object created, so it takes slot 0. It stays selected for the whole picture, which
    // keeps every shape free of an outline.
    records.record(kMetaCreatePenIndirect, {kPenNull, 0, 0, 0, 0});
    records.record(kMetaSelectObject, {0});
    int slot = 1;
    for (const Shape& shape : shapes) {
        wmfBrush(records, shape.brush, slot++);
        wmfShape(records, shape);
    }
    records.record(kMetaEof, {});

    Bytes out;
    // Placeable header: key, handle, bounding box, units per inch, reserved,
    // then the XOR of the ten words before it.
    out.u32(0x9AC6CDD7);
    out.u16(0);
    out.u16(0);
    out.u16(0);
    out.u16(size.width());
    out.u16(size.height());
    out.u16(kDpi);
    out.u32(0);
    int checksum = 0;
    // At this point the buffer holds exactly the 20 bytes to be summed, so the checksum must be
    // computed before anything else is appended.
    for (qsizetype i = 0; i < 20; i += 2)
        checksum ^= qFromLittleEndian<quint16>(out.data.constData() + i);
    out.u16(checksum);

    constexpr int kHeaderWords = 9;
    out.u16(1); // in memory
    out.u16(kHeaderWords);
    out.u16(0x0300);
    // Counted in words, from this header to the end record; the 22 bytes of the placeable header
    // in front are left out.
    out.u32(static_cast<quint32>(kHeaderWords + records.body.size() / 2));
    // After the loop slot is one past the last one used, which is the number of objects: three
    // shapes leave 4.
    out.u16(slot); // objects: the pen and one brush per shape
    out.u32(static_cast<quint32>(records.maxRecord));
    out.u16(0);
    out.data.append(records.body.data);
    return out.data;
}

QByteArray writeEmf(QSize size, const std::vector<Shape>& shapes) {
    EmfRecords records;
    // The header is itself a record in the same buffer, so its size, the byte total and the record
    // total are all filled in afterwards.
    const qsizetype header = records.begin(kEmrHeader);
    // These bounds are inclusive: a width of 196 ends at 195.
    records.rect(0, 0, size.width() - 1, size.height() - 1);                         // bounds, pixels
    records.rect(0, 0, hundredthsOfMm(size.width()), hundredthsOfMm(size.height())); // frame, 0.01 mm
    records.body.u32(kEmfSignature);
    records.body.u32(0x00010000);
    // Remembers where the byte total lies; the record total must follow directly, as it is patched
    // at totals + 4.
    const qsizetype totals = records.body.size();
    records.body.u32(0);                                   // bytes, patched below
    records.body.u32(0);                                   // records, patched below
    records.body.u16(static_cast<int>(shapes.size()) + 1); // handles, slot 0 reserved
    records.body.u16(0);
    records.body.u32(0); // no description
    records.body.u32(0);
    records.body.u32(0); // no palette
    records.body.i32(kReferencePixels);
    records.body.i32(kReferencePixels);
    records.body.i32(kReferenceMm);
    records.body.i32(kReferenceMm);
    records.body.u32(0); // no pixel format, no OpenGL
    records.body.u32(0);
    records.body.u32(0);
    // The same device size again, in micrometres.
    records.body.i32(kReferenceMm * 1000);
    records.body.i32(kReferenceMm * 1000);
    records.end(header);

    // A stock object needs no create record and takes no handle, so the brushes can start at slot
    // 1.
    qsizetype at = records.begin(kEmrSelectObject);
    records.body.u32(kStockNullPen);
    records.end(at);
    quint32 slot = 1;
    for (const Shape& shape : shapes) {
        at = records.begin(kEmrCreateBrushIndirect);
        records.body.u32(slot);
        records.body.u32(kBrushSolid);
        records.body.colour(shape.brush);
        records.body.u32(0);
        records.end(at);
        at = records.begin(kEmrSelectObject);
        records.body.u32(slot++);
        records.end(at);
        emfShape(records, shape);
    }
    // No palette entries, the offset where they would start, and the record's size once more. That
    // last field must agree with what end() writes: 8 bytes of type and size plus three fields of
    // 4 make 20.
    at = records.begin(kEmrEof);
    records.body.u32(0);
    records.body.u32(16);
    records.body.u32(20);
    records.end(at);

    // Must come after the end record, since both totals include it and the header. Each shape adds
    // three records to the fixed three, so four shapes give 15.
    records.body.patch32(totals, static_cast<quint32>(records.body.size()));
    records.body.patch32(totals + 4, records.count);
    return records.body.data;
}

} // namespace metafiles
