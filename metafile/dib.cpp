// SPDX-License-Identifier: GPL-2.0-or-later
#include "metafile/dib.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

namespace metafile {
namespace {

// Turns the bytes of a bitmap record into a QImage. For a DIB, the header is checked and reduced
// to a few plain fields, the colour table is expanded to opaque pixels, and one of two decoders,
// for plain or run-length encoded rows, writes the image. A Bitmap16 has a simpler header and no
// table, so it has a decoder of its own. The three decoders share one rule for which part of the
// bitmap to keep and at what step. Lengths are tested before the bytes are read, and a bitmap that
// is refused comes back as a null image.
constexpr quint32 kCoreHeader = 12;
constexpr quint32 kInfoHeader = 40;
constexpr quint32 kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;

// One channel of a bit-field pixel: where it lies and how to widen it to 8 bits.
struct Channel {
    quint32 mask = 0;
    int shift = 0;
    int width = 0;

    explicit Channel(quint32 m = 0) : mask(m) {
        // A mask of zero keeps width 0, which marks the channel as absent. Counting its trailing
        // zeros would give 32, too far to shift a 32-bit value.
        if (mask != 0) {
            shift = std::countr_zero(mask);
            width = std::min(std::popcount(mask >> shift), 8);
        }
    }
    int value(quint32 pixel, int absent) const {
        if (width == 0)
            return absent;
        // Scales to 0..255 with rounding. In a 5-bit channel top is 31, so 16 gives (16 * 255 +
        // 15) / 31 = 132 and 31 gives 255.
        const quint32 v = (pixel & mask) >> shift;
        const quint32 top = (quint32(1) << width) - 1;
        return static_cast<int>(((v & top) * 255 + top / 2) / top);
    }
};

// The header fields the decoders need, whichever header they came from. A refused header may be
// partly filled in, so test `ok` before using the rest.
struct Header {
    int width = 0;
    int height = 0; // positive
    bool topDown = false;
    int bitCount = 0;
    quint32 compression = kRgb;
    qint64 tableAt = 0;     // where the colour table starts in the info bytes
    qint64 tableCount = 0;  // entries it holds
    int tableEntryBytes = 4;
    std::array<quint32, 4> masks{}; // red, green, blue, alpha
    bool ok = false;
};

// Tells the two header layouts apart by the size in their first four bytes. Each failed check
// returns with `ok` still false; it is set only after the last one.
Header readHeader(Bytes info) {
    Header h;
    if (!info.holds(0, 4))
        return h;
    const quint32 size = info.u32(0);
    if (size == kCoreHeader) {
        if (!info.holds(0, kCoreHeader))
            return h;
        h.width = info.u16(4);
        h.height = info.u16(6);
        h.bitCount = info.u16(10);
        h.tableAt = kCoreHeader;
        h.tableEntryBytes = 3;
        // The short header has no count of colours, so a full table is assumed: 16 entries for 4
        // bits.
        h.tableCount = h.bitCount <= 8 ? (qint64(1) << h.bitCount) : 0;
    } else if (size >= kInfoHeader) {
        if (!info.holds(0, kInfoHeader))
            return h;
        const qint32 width = info.i32(4);
        const qint32 height = info.i32(8);
        // The smallest 32-bit integer has no positive counterpart, so negating it below would
        // overflow.
        if (width <= 0 || height == 0 || height == std::numeric_limits<qint32>::min())
            return h;
        h.width = width;
        h.height = height < 0 ? -height : height;
        h.topDown = height < 0;
        h.bitCount = info.u16(14);
        h.compression = info.u32(16);
        const quint32 used = info.u32(32);
        h.tableAt = size;
        if (h.compression == kBitfields || h.compression == kAlphaBitfields) {
            const int count = h.compression == kAlphaBitfields ? 4 : 3;
            // The masks follow a plain info header, or lie inside a larger one.
            const qint64 at = kInfoHeader;
            if (!info.holds(at, 4 * count))
                return h;
            for (int i = 0; i < count; ++i)
                h.masks[i] = info.u32(at + 4 * i);
            // A header this long has an alpha mask of its own, which counts even when only three
            // masks were asked for above.
            if (size >= 56 && info.holds(52, 4))
                h.masks[3] = info.u32(52);
            // Masks that follow a plain header push the colour table back: with three of them it
            // starts at 40 + 12 = 52.
            if (size == kInfoHeader)
                h.tableAt += 4 * count;
        }
        // The stated count is capped at what the depth can address, so 1000 colours at 8 bits
        // become 256. Zero means a full table.
        if (h.bitCount <= 8)
            h.tableCount = used == 0 ? (qint64(1) << h.bitCount) : std::min<qint64>(used, qint64(1) << h.bitCount);
        else
            h.tableCount = used; // an optional table for palette devices, skipped
    } else {
        return h;
    }
    // This also turns away a depth of 0, which passes the table arithmetic above.
    static constexpr int kDepths[] = {1, 4, 8, 16, 24, 32};
    if (std::find(std::begin(kDepths), std::end(kDepths), h.bitCount) == std::end(kDepths))
        return h;
    if (h.width <= 0 || h.height <= 0)
        return h;
    const bool rle = h.compression == kRle8 || h.compression == kRle4;
    if (h.compression != kRgb && h.compression != kBitfields && h.compression != kAlphaBitfields && !rle)
        return h; // JPEG, PNG and the rest are not ours to decode
    // The run decoder masks its indices by compression while the table is sized by depth. If the
    // two disagreed, an 8-bit index could run past a 16-entry table.
    if ((h.compression == kRle8 && h.bitCount != 8) || (h.compression == kRle4 && h.bitCount != 4))
        return h;
    if ((h.compression == kBitfields || h.compression == kAlphaBitfields) && h.bitCount != 16 && h.bitCount != 32)
        return h;
    // The run decoder counts its rows from the bottom, so it takes bottom-up bitmaps only.
    if (rle && h.topDown)
        return h;
    h.ok = true;
    return h;
}

// Which pixels of a bitmap of `size` are decoded: those of `area` (all of
// the bitmap when empty), one in `step`, top row first.
struct Window {
    QRect area;
    int step = 1;
    QSize out;

    Window(QSize size, const DibOptions& options) {
        const QRect all(QPoint(0, 0), size);
        // An area that lies outside the bitmap leaves an empty intersection and so an empty `out`,
        // on which the decoders return a null image.
        area = options.area.isEmpty() ? all : options.area.intersected(all);
        step = std::max(options.step, 1);
        // Rounded up, because the first pixel of a partial step is kept: 10 columns at step 4 give
        // 3, from columns 0, 4 and 8.
        out = QSize((area.width() + step - 1) / step, (area.height() + step - 1) / step);
    }
    bool empty() const { return out.isEmpty(); }
    // The column or row of the picture that stored column `x` or row `y`
    // (top row first) goes to; -1 for none.
    int column(int x) const { return place(x - area.left(), area.width()); }
    int row(int y) const { return place(y - area.top(), area.height()); }

  private:
    int place(int offset, int length) const {
        // With step 4, offset 8 goes to 2 and offset 9 to nowhere. The sign is tested because -4 %
        // 4 is 0 as well.
        return offset >= 0 && offset < length && offset % step == 0 ? offset / step : -1;
    }
};

// The colours of the table, as opaque pixels.
QList<QRgb> readTable(Bytes info, const Header& h, const DibOptions& options) {
    QList<QRgb> table;
    // Deeper pixels hold their colour themselves, and the decoders look nothing up for them.
    if (h.bitCount > 8)
        return table;
    // The table stored in the bitmap is ignored here: 0 takes the foreground and 1 the background.
    if (options.monochromeFromDc && h.bitCount == 1) {
        table = {options.foreground | 0xff000000u, options.background | 0xff000000u};
        return table;
    }
    const qint64 count = h.tableCount;
    table.reserve(count);
    for (qint64 i = 0; i < count; ++i) {
        if (options.paletteIndices) {
            const qint64 at = h.tableAt + 2 * i;
            if (!info.holds(at, 2))
                break;
            const int index = info.u16(at);
            const QList<QRgb>* palette = options.palette;
            // Without a palette entry the index itself becomes a grey. qRgb keeps its low 8 bits,
            // so 300 would give 44.
            table.append(palette != nullptr && index < palette->size() ? (*palette)[index] | 0xff000000u
                                                                       : qRgb(index, index, index));
        } else {
            const qint64 at = h.tableAt + h.tableEntryBytes * i;
            if (!info.holds(at, h.tableEntryBytes))
                break;
            // Entries are stored blue, green, red; a fourth byte, where there is one, is not used.
            table.append(qRgb(info.u8(at + 2), info.u8(at + 1), info.u8(at)));
        }
    }
    // Indices past the table draw black, as on the device.
    while (table.size() < (qint64(1) << h.bitCount))
        table.append(0xff000000u);
    return table;
}

QImage decodeRows(Bytes bits, const Header& h, const QList<QRgb>& table, const DibOptions& options) {
    // Stored rows are padded to 4 bytes: 3 pixels of 24 bits take 9 bytes in a stride of 12.
    const qint64 stride = ((qint64(h.width) * h.bitCount + 31) / 32) * 4;
    const qint64 rowBytes = (qint64(h.width) * h.bitCount + 7) / 8;
    // The last stored row may lack its padding, so only its pixel bytes are required.
    if (!bits.holds(0, stride * (h.height - 1) + rowBytes))
        return {};
    const Window window(QSize(h.width, h.height), options);
    if (window.empty())
        return {};
    const bool alpha = options.keepAlpha && h.bitCount == 32;
    QImage image(window.out, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    std::array<Channel, 4> channels;
    if (h.compression == kBitfields || h.compression == kAlphaBitfields) {
        for (int i = 0; i < 4; ++i)
            channels[i] = Channel(h.masks[i]);
    } else if (h.bitCount == 16) {
        // Uncompressed 16-bit pixels have 5 bits for each colour; the top bit is unused.
        channels = {Channel(0x7c00), Channel(0x03e0), Channel(0x001f), Channel(0)};
    }
    const bool fields = h.bitCount == 16 || h.compression != kRgb;
    // Walks the pixels of the result and looks up the stored pixel for each, so those outside the
    // window or between steps cost nothing.
    for (int j = 0; j < window.out.height(); ++j) {
        const int y = window.area.top() + j * window.step; // top row first
        const int row = h.topDown ? y : h.height - 1 - y;   // as stored
        const uchar* src = reinterpret_cast<const uchar*>(bits.data() + stride * row);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(j));
        for (int i = 0; i < window.out.width(); ++i) {
            const int x = window.area.left() + i * window.step;
            QRgb pixel;
            switch (h.bitCount) {
            case 1:
                // The leftmost pixel is the highest bit: column 10 is bit 5 of byte 1.
                pixel = table[(src[x >> 3] >> (7 - (x & 7))) & 1];
                break;
            case 4:
                // An even column is the high half of its byte, an odd one the low half.
                pixel = table[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
                break;
            case 8:
                pixel = table[src[x]];
                break;
            case 24:
                pixel = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
                break;
            default: {
                const quint32 value = h.bitCount == 16 ? quint32(src[2 * x] | (src[2 * x + 1] << 8))
                                                       : qFromLittleEndian<quint32>(src + 4 * x);
                if (fields) {
                    // With no alpha mask the pixel counts as opaque.
                    const int a = alpha ? channels[3].value(value, 255) : 255;
                    pixel = qRgba(channels[0].value(value, 0), channels[1].value(value, 0),
                                  channels[2].value(value, 0), a);
                } else {
                    pixel = qRgba((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff,
                                  alpha ? int(value >> 24) : 255);
                }
                if (alpha) { // premultiplied: no channel above its alpha
                    const int a = qAlpha(pixel);
                    pixel = qRgba(std::min(qRed(pixel), a), std::min(qGreen(pixel), a), std::min(qBlue(pixel), a), a);
                }
                break;
            }
            }
            out[i] = pixel;
        }
    }
    return image;
}

// Run-length encoded rows, bottom-up; what the runs do not reach stays transparent.
QImage decodeRle(Bytes bits, const Header& h, const QList<QRgb>& table, const DibOptions& options) {
    // Runs can only be read in order, so the stream is walked from its start and each pixel is
    // tested against the window. The other decoders go from the result back to the stored pixel.
    const Window window(QSize(h.width, h.height), options);
    if (window.empty())
        return {};
    QImage image(window.out, QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    const bool four = h.compression == kRle4;
    int x = 0, y = 0; // y counts rows from the bottom
    // Kept from pixel to pixel, as it changes only when y does; nextRows must be the one to move
    // y.
    int line = window.row(h.height - 1); // where row y goes, -1 for nowhere
    const auto put = [&](int index) {
        if (line >= 0 && x < h.width) {
            const int column = window.column(x);
            if (column >= 0)
                reinterpret_cast<QRgb*>(image.scanLine(line))[column] = table[index & (four ? 15 : 255)];
        }
        // The position advances for pixels that are not kept too, or the rest of the row would
        // shift.
        ++x;
    };
    const auto nextRows = [&](int rows) {
        y += rows;
        line = y < h.height ? window.row(h.height - 1 - y) : -1;
    };
    qint64 at = 0;
    // A stream that stops early is not an error here: what has been drawn so far is returned.
    while (bits.holds(at, 2) && y < h.height) {
        const int count = bits.u8(at);
        const int value = bits.u8(at + 1);
        at += 2;
        if (count > 0) {
            // A 4-bit run alternates the two halves of the value: count 5 with 0x12 draws 1 2 1 2
            // 1. A run that is too long stops at the row's end and does not wrap.
            for (int i = 0; i < count && x < h.width; ++i)
                put(four ? ((i & 1) ? value & 15 : value >> 4) : value);
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            nextRows(1);
        } else if (value == 1) { // end of bitmap
            break;
        } else if (value == 2) { // delta
            if (!bits.holds(at, 2))
                break;
            // Moves right and, since y counts from the bottom, up. The skipped pixels stay
            // transparent.
            x += bits.u8(at);
            nextRows(bits.u8(at + 1));
            at += 2;
        } else { // absolute run of `value` pixels, padded to a 16-bit boundary
            const qint64 bytes = four ? (value + 1) / 2 : value;
            if (!bits.holds(at, bytes))
                break;
            for (int i = 0; i < value && x < h.width; ++i) {
                const int byte = bits.u8(at + (four ? i / 2 : i));
                put(four ? ((i & 1) ? byte & 15 : byte >> 4) : byte);
            }
            // Skips the whole run even when the row's end cut the drawing short, so that the next
            // code is read from the right place. Five 4-bit pixels take 3 bytes, and 4 with the
            // padding.
            at += (bytes + 1) & ~qint64(1);
        }
    }
    return image;
}

qint64 tableBytes(const Header& h, const DibOptions& options) {
    return h.tableCount * (options.paletteIndices ? 2 : h.tableEntryBytes);
}

} // namespace

QImage decodeDib(Bytes info, Bytes bits, const DibOptions& options) {
    const Header h = readHeader(info);
    // The limit applies to the whole bitmap, not to the part asked for. Left at its default of 0,
    // it refuses every bitmap.
    if (!h.ok || qint64(h.width) * h.height > options.maxPixels)
        return {};
    const QList<QRgb> table = readTable(info, h, options);
    if (h.compression == kRle8 || h.compression == kRle4)
        return decodeRle(bits, h, table, options);
    return decodeRows(bits, h, table, options);
}

DibSize dibSize(Bytes info) {
    const Header h = readHeader(info);
    if (!h.ok)
        return {};
    return {QSize(h.width, h.height), !h.topDown};
}

QImage decodePackedDib(Bytes packed, const DibOptions& options) {
    const Header h = readHeader(packed);
    if (!h.ok)
        return {};
    // The header is read here only to find where the pixels start. A plain header with a full
    // 4-bit table of 4-byte entries puts them at 40 + 16 * 4 = 104.
    const qint64 bitsAt = h.tableAt + tableBytes(h, options);
    if (!packed.holds(bitsAt, 0))
        return {};
    // The first part keeps any masks and the table, so decodeDib reads the same header again from
    // it.
    return decodeDib(packed.mid(0, bitsAt), packed.from(bitsAt), options);
}

QSize bitmap16Size(Bytes bitmap) {
    if (!bitmap.holds(0, 10) || bitmap.i16(2) <= 0 || bitmap.i16(4) <= 0)
        return {};
    return QSize(bitmap.i16(2), bitmap.i16(4));
}

QImage decodeBitmap16(Bytes bitmap, const DibOptions& options) {
    // Type, width, height, bytes per row, planes, bits per pixel, then the rows top-down.
    constexpr qint64 kHeader = 10;
    if (!bitmap.holds(0, kHeader))
        return {};
    const int width = bitmap.i16(2);
    const int height = bitmap.i16(4);
    const int rowBytes = bitmap.i16(6);
    const int planes = bitmap.u8(8);
    const int bitCount = bitmap.u8(9);
    if (width <= 0 || height <= 0 || planes != 1 || qint64(width) * height > options.maxPixels)
        return {};
    // 16-bit pixels are not taken here, unlike in a DIB.
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
        return {};
    // A row must be long enough for its pixels: 10 pixels of 1 bit need 2 bytes. A negative row
    // length fails the same test, before it is used as an offset.
    if (qint64(rowBytes) * 8 < qint64(width) * bitCount || !bitmap.holds(kHeader, qint64(rowBytes) * height))
        return {};
    // The same rows as a top-down DIB with an explicit stride: decode row by row.
    const Window window(QSize(width, height), options);
    if (window.empty())
        return {};
    QImage image(window.out, QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    const QRgb fg = options.foreground | 0xff000000u, bg = options.background | 0xff000000u;
    for (int j = 0; j < window.out.height(); ++j) {
        const int y = window.area.top() + j * window.step;
        const uchar* src = reinterpret_cast<const uchar*>(bitmap.data() + kHeader + qint64(rowBytes) * y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(j));
        for (int i = 0; i < window.out.width(); ++i) {
            const int x = window.area.left() + i * window.step;
            switch (bitCount) {
            case 1:
                out[i] = ((src[x >> 3] >> (7 - (x & 7))) & 1) ? bg : fg;
                break;
            case 4: {
                // With no colour table the value is drawn as a grey, and 17 spreads 0..15 over
                // 0..255.
                const int v = ((src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15) * 17;
                out[i] = qRgb(v, v, v);
                break;
            }
            case 8:
                out[i] = qRgb(src[x], src[x], src[x]);
                break;
            case 24:
                out[i] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
                break;
            default:
                // The fourth byte is ignored and the pixel is opaque, whatever `keepAlpha` says.
                out[i] = qRgb(src[4 * x + 2], src[4 * x + 1], src[4 * x]);
                break;
            }
        }
    }
    return image;
}

} // namespace metafile
