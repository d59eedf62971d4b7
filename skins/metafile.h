// SPDX-License-Identifier: GPL-2.0-or-later
// Drawing Windows metafiles at their own size: the records are checked
// against the file first; then libwmf plays a WMF onto our Qt device layer
// (wmfpainter), and libemf2svg turns an EMF into SVG, which Qt draws.
// Internal to the picture loader.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace skins::metafile {

// The size a metafile is drawn at, from its headers, without drawing it.
// Both throw skins::Error naming `path` like the drawing functions.
QSize wmfSize(const QByteArray& data, const QString& path);
QSize emfSize(const QByteArray& data, const QString& path);

// Both throw skins::Error naming `path` when the data is not a metafile of
// their kind, is truncated, claims a size beyond kMaxPictureSide, or cannot be
// drawn.
QImage drawWmf(const QByteArray& data, const QString& path);
QImage drawEmf(const QByteArray& data, const QString& path);

} // namespace skins::metafile
