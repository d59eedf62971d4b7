// SPDX-License-Identifier: GPL-2.0-or-later
// The EMF+ records that an EMF carries in its comments, as far as the
// player draws them: fills of one colour, opacity included, which is how
// LibreOffice Draw writes a shape with a fill opacity (its EMF records draw
// the same shape opaque, for readers without EMF+). The rest of EMF+ is left
// to the EMF records beside it.
//
// A reader of EMF+ plays the EMF records only from a GetDC record to the next
// EMF+ record: the EMF records that follow an EMF+ fill stand in for it, and
// are skipped when the fill is drawn. The points of these records are in the
// reference device's pixels, as the EMF records' device units (LibreOffice
// itself reads them so, and they land some 9 pixels right of and below the
// EMF records' own picture of the shape: the picture is drawn as LibreOffice
// draws it).
#include "metafile/records.h"

#include <cmath>

namespace metafile {
namespace {

constexpr quint16 kHeader = 0x4001, kGetDc = 0x4004, kFillRects = 0x400A, kFillPolygon = 0x400C,
                  kFillEllipse = 0x400E;
// From here to the end of the range: transforms, clips, containers and
// saved states, which change where the fills land.
constexpr quint16 kFirstState = 0x4025, kLastState = 0x4035;
constexpr quint16 kSolidColour = 0x8000, kCompressed = 0x4000, kRelative = 0x0800;
constexpr qint64 kRecordHeader = 12;

} // namespace

EmfPlus::EmfPlus(Device& device) : device_(device) {}

bool EmfPlus::playsEmf() const {
    return !skipping_;
}

void EmfPlus::play(Bytes records) {
    for (qint64 at = 0; records.holds(at, kRecordHeader);) {
        const quint16 type = records.u16(at);
        const quint16 flags = records.u16(at + 2);
        const qint64 size = records.u32(at + 4);
        const qint64 dataSize = records.u32(at + 8);
        if (size < kRecordHeader || size % 4 != 0 || !records.holds(at, size) || dataSize > size - kRecordHeader)
            return;
        const Bytes data = records.mid(at + kRecordHeader, dataSize);
        at += size;
        device_.countRecord();
        if (type == kHeader) {
            seen_ = true;
        } else if (type == kGetDc) {
            skipping_ = false;
        } else if (type >= kFirstState && type <= kLastState) {
            // Fills placed otherwise than in the reference device's pixels:
            // from here on the EMF records draw them.
            understood_ = false;
            skipping_ = false;
        } else if (seen_ && understood_ && fill(type, flags, data)) {
            skipping_ = true;
        }
    }
}

bool EmfPlus::fill(quint16 type, quint16 flags, Bytes data) {
    if (type != kFillPolygon && type != kFillRects && type != kFillEllipse)
        return false;
    // A brush object of the table, or points relative to one another, are
    // left to the EMF records.
    if ((flags & kSolidColour) == 0 || (flags & kRelative) != 0 || !data.holds(0, 4))
        return false;
    const quint32 argb = data.u32(0);
    const QColor colour = QColor::fromRgba(argb);
    const bool small = (flags & kCompressed) != 0;
    const qint64 pointBytes = small ? 4 : 8;
    bool sane = true;
    const auto coordinate = [&](qint64 at) {
        const double v = small ? double(data.i16(at)) : double(data.f32(at));
        // Coordinates no picture has are left to the EMF records.
        constexpr double kFar = 1 << 24;
        sane = sane && std::isfinite(v) && std::abs(v) < kFar;
        return v;
    };
    const auto point = [&](qint64 at) { return QPointF(coordinate(at), coordinate(at + pointBytes / 2)); };
    QPainterPath shape;
    shape.setFillRule(Qt::OddEvenFill);
    if (type == kFillEllipse) {
        if (!data.holds(4, 2 * pointBytes))
            return false;
        shape.addEllipse(QRectF(point(4), QSizeF(coordinate(4 + pointBytes), coordinate(4 + pointBytes * 3 / 2))));
    } else {
        const qint64 count = data.u32(4);
        const qint64 itemBytes = type == kFillRects ? 2 * pointBytes : pointBytes;
        if (count <= 0 || !data.holdsArray(8, count, itemBytes))
            return false;
        if (type == kFillRects) {
            shape.setFillRule(Qt::WindingFill);
            for (qint64 i = 0; i < count; ++i) {
                const qint64 at = 8 + i * itemBytes;
                shape.addRect(QRectF(point(at), QSizeF(coordinate(at + pointBytes), coordinate(at + pointBytes * 3 / 2))));
            }
        } else {
            QPolygonF polygon;
            polygon.reserve(count);
            for (qint64 i = 0; i < count; ++i)
                polygon.append(point(8 + i * itemBytes));
            shape.addPolygon(polygon);
            shape.closeSubpath();
        }
    }
    if (!sane)
        return false;
    device_.fillDeviceShape(shape, colour);
    return true;
}

} // namespace metafile
