// SPDX-License-Identifier: GPL-2.0-or-later
// Drawing Windows metafiles at their own size with our own player: records
// read through libuemf and our bounded reader (emfrecords.cpp,
// wmfrecords.cpp) and drawn on a QPainter by a device context that follows
// the records' model (device.h). A metafile reaches nothing but its own
// picture: no file, no network, no other image reader. No skin or window
// code: the skin loader and the picture tools call it.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <stdexcept>

namespace metafile {

// A metafile that cannot be drawn: headers of the wrong kind, a record that
// does not fit, a picture too large or too costly. The message is UTF-8 and
// names the picture.
class Error : public std::runtime_error {
  public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The largest metafile read, and the largest side of the picture drawn.
inline constexpr qint64 kMaxBytes = 4 * 1024 * 1024;
inline constexpr int kMaxSide = 4096;

// The picture's size in pixels, exactly as the draw functions below give
// it: the placeable frame (WMF) or the frame (EMF) at 96 dots per inch. Reads
// the headers only; throws Error naming `path` when they are not of
// their kind, are cut, or give a size beyond kMaxSide.
QSize wmfSize(const QByteArray& data, const QString& path);
QSize emfSize(const QByteArray& data, const QString& path);

// The picture, drawn on a transparent background. Throw Error naming
// `path` when the headers are wrong (as the size functions), when a record
// does not fit in the file, or when the drawing takes too long (too many
// records or too much drawing work).
//
// For a screen of `devicePixelRatio` device pixels to a pixel, the picture
// is drawn at its size times the ratio, shapes and text at that resolution,
// and the image carries the ratio: it shows at its size, sharp. The ratio
// is held between 1/4 and 8, and so that no side passes kMaxSide device
// pixels; the drawing work a picture may do grows with it.
QImage drawWmf(const QByteArray& data, const QString& path, double devicePixelRatio = 1.0);
QImage drawEmf(const QByteArray& data, const QString& path, double devicePixelRatio = 1.0);

} // namespace metafile
