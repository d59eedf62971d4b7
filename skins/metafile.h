// SPDX-License-Identifier: GPL-2.0-or-later
// Drawing Windows metafiles at their own size with our own player: records
// read through libuemf and our bounded reader (emfplayer.cpp,
// wmfplayer.cpp) and drawn on a QPainter by a device context that follows
// the records' model (mfdevice.h). A metafile reaches nothing but its own
// picture: no file, no network, no other image reader. Internal to the
// picture loader.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace skins::metafile {

// The picture's size in pixels, exactly as the draw functions below give
// it: the placeable frame (WMF) or the frame (EMF) at 96 dots per inch. Reads
// the headers only; throws skins::Error naming `path` when they are not of
// their kind, are cut, or give a size beyond kMaxPictureSide.
QSize wmfSize(const QByteArray& data, const QString& path);
QSize emfSize(const QByteArray& data, const QString& path);

// The picture, drawn on a transparent background. Throw skins::Error naming
// `path` when the headers are wrong (as the size functions), when a record
// does not fit in the file, or when the drawing takes too long (too many
// records or too much drawing work).
QImage drawWmf(const QByteArray& data, const QString& path);
QImage drawEmf(const QByteArray& data, const QString& path);

} // namespace skins::metafile
