// SPDX-License-Identifier: GPL-2.0-or-later
// The bitmaps that metafile records carry, decoded by our own code: device-
// independent bitmaps (DIB) of every bit depth, uncompressed, with bit
// fields or run-length encoded, and the device-dependent bitmaps of old WMF
// records. A DIB that holds a JPEG or PNG stream is not decoded: what a
// metafile holds reaches no other image reader. Internal to the player.
#pragma once

#include "metafile/bytes.h"

#include <QImage>
#include <QList>
#include <QRect>

namespace metafile {

struct DibOptions {
    qint64 maxPixels = 0;         // a larger bitmap is not decoded
    bool keepAlpha = false;       // 32-bit pixels keep their alpha (premultiplied, as AlphaBlend takes them)
    bool paletteIndices = false;  // the colour table holds 16-bit indices into `palette`
    const QList<QRgb>* palette = nullptr;
    bool monochromeFromDc = false; // a 1-bit bitmap takes `foreground` for 0 and `background` for 1
    QRgb foreground = 0xff000000;
    QRgb background = 0xffffffff;
    // The part of the bitmap to decode (its pixels, top row first; empty for
    // all of it), and one pixel of every `step` in each direction.
    QRect area;
    int step = 1;
};

// The size of a DIB whose header is `info`, and whether its rows are stored
// bottom row first; an empty size when the header cannot be read.
struct DibSize {
    QSize size;
    bool bottomUp = true;
};
DibSize dibSize(Bytes info);

// A DIB whose header and colour table are `info` and whose pixels are
// `bits`: the part `options.area` of it, one pixel in `options.step`. Pixels
// that a run-length encoded bitmap skips stay transparent. A null image
// when it cannot be decoded: unknown header, bit depth or compression, too
// large, or pixels missing.
QImage decodeDib(Bytes info, Bytes bits, const DibOptions& options);

// A packed DIB: header, colour table and pixels one after the other.
QImage decodePackedDib(Bytes packed, const DibOptions& options);

// The size of a WMF Bitmap16 object; empty when its header cannot be read.
QSize bitmap16Size(Bytes bitmap);

// A WMF Bitmap16 object: its 10-byte header and its pixels. A 1-bit bitmap
// takes the colours of the options, as a monochrome device bitmap does.
QImage decodeBitmap16(Bytes bitmap, const DibOptions& options);

} // namespace metafile
