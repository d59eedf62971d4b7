// Drawing Windows metafiles: the records are checked against the file first,
// then libwmf (WMF) or libemf2svg (EMF) turns them into SVG, which Qt draws
// at the metafile's own size. Internal to the picture loader.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace skins::metafile {

// Both throw skins::Error naming `path` when the data is not a metafile of
// their kind, is truncated, claims a size beyond kMaxPictureSide, or cannot be
// drawn.
QImage drawWmf(const QByteArray& data, const QString& path);
QImage drawEmf(const QByteArray& data, const QString& path);

} // namespace skins::metafile
