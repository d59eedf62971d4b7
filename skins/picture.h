// SPDX-License-Identifier: GPL-2.0-or-later
// The picture loader of the skins: reads a picture file, choosing its format
// by the file name's extension, whatever its case: BMP, ICO and PNG through
// Qt's image readers, WMF and EMF through our metafile player (metafile.h).
// Metafiles are drawn at their own size (their frame at 96 dots per inch) on
// a transparent background.
//
// A picture comes from a skin package, which anyone may have written, so the
// loader trusts nothing in it: the file size and the picture's dimensions are
// capped before anything is decoded, metafile records are checked against the
// file before the libraries see them, and every failure is an Error with a
// message naming the file.
#pragma once

#include <QImage>
#include <QString>
#include <stdexcept>

namespace skins {

// A skin that cannot be applied: a picture that cannot be read, a colour text
// that is not one. The message is UTF-8.
class Error : public std::runtime_error {
  public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
};

inline constexpr qint64 kMaxPictureFileBytes = 32 * 1024 * 1024;
// Metafiles are drawn record by record: a smaller cap.
inline constexpr qint64 kMaxMetafileBytes = 4 * 1024 * 1024;
inline constexpr int kMaxPictureSide = 4096;

// The extension of a path as the loader sees it: what follows the last '.' of
// the file name, without the dot; empty when there is none.
QString PictureExtension(const QString& path);

// Throws Error with "Unknown picture file extension (.<ext>)" for any other
// extension (before the file is opened), "Cannot open file "<path>". <reason>"
// when the file cannot be opened, and a message naming the file when its
// content is not a picture of its kind, is truncated or is too large.
QImage LoadPicture(const QString& path);

// The picture file `name` of the skin in `folder` (ending with "/"), as
// LoadPicture(folder + name); a name that leads out of the folder (absolute,
// climbing with "..", through a symbolic link) fails as a file that cannot be
// opened.
QImage LoadSkinPicture(const QString& folder, const QString& name);

// The error that a file that cannot be opened gives.
Error OpenError(const QString& path, const QString& reason);

} // namespace skins
