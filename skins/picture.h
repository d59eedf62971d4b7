// SPDX-License-Identifier: GPL-2.0-or-later
// The picture loader of the skins: reads a picture file, choosing its format
// by the file name's extension, whatever its case: BMP, ICO and PNG through
// Qt's image readers, WMF and EMF through our metafile player (metafile/metafile.h).
// Metafiles are drawn at their own size (their frame at 96 dots per inch) on
// a transparent background.
//
// A picture comes from a skin package, which anyone may have written, so the
// loader trusts nothing in it: only a regular file is read, within a size
// cap; the picture's dimensions, from its headers (every icon entry's
// included), are capped before anything is decoded; metafile records are
// checked against the file before the libraries see them; and every failure
// is an Error with a message naming the file. The pictures of one skin share
// one budget (SkinPictures).
#pragma once

#include "metafile/metafile.h"

#include <QHash>
#include <QImage>
#include <QSize>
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
inline constexpr qint64 kMaxMetafileBytes = metafile::kMaxBytes;
inline constexpr int kMaxPictureSide = metafile::kMaxSide;

// The budget of one skin, whatever the number of its pictures, so that any
// skin is applied well within a second:
//  - the pixels of all its pictures decoded, each file counted once however
//    many keys name it: five times what a complete skin of the window's size
//    needs;
//  - the drawing work of all its metafiles, estimated from their headers
//    before any is drawn: each byte of records may draw over the whole frame
//    and costs about as much as kMetafileByteCost pixels whatever it draws.
//    About 300 KiB of records in status pictures of 196 x 196, 3 MiB in
//    close-button pictures of 18 x 18.
inline constexpr qint64 kMaxSkinPixels = 2 * 1024 * 1024;
inline constexpr qint64 kMetafileByteCost = 16 * 1024;
inline constexpr qint64 kMaxSkinMetafileWork = qint64(1) << 34;

// The drawing work of a metafile of `bytes` whose frame is `frame`.
inline qint64 MetafileWork(qint64 bytes, QSize frame) {
    return bytes * (qint64(frame.width()) * frame.height() + kMetafileByteCost);
}

// The extension of a path as the loader sees it: what follows the last '.' of
// the file name, without the dot; empty when there is none.
QString PictureExtension(const QString& path);

// Throws Error with "Unknown picture file extension (.<ext>)" for any other
// extension (before the file is opened), "Cannot open file "<path>". <reason>"
// when the file cannot be opened or is not a regular file, and a message
// naming the file when its content is not a picture of its kind, is truncated
// or is too large.
QImage LoadPicture(const QString& path);

// A bitmap as the platform's transparent picture controls show it: every
// pixel of the colour of its bottom-left pixel is see-through.
QImage WithTransparentColor(const QImage& bitmap);

// The pictures of the skin in `folder` (ending with "/"), loaded under the
// skin's budget.
struct SkinBudget {
    qint64 pixels = kMaxSkinPixels;
    qint64 metafileWork = kMaxSkinMetafileWork;
};

class SkinPictures {
  public:
    explicit SkinPictures(const QString& folder, SkinBudget budget = {}) : folder_(folder), budget_(budget) {}

    struct Picture {
        QImage image;
        bool bitmap = false; // a BMP file
    };

    // The picture file `name` of the skin, as LoadPicture(folder + name),
    // found as FindInside finds it (a name that leads out of the folder fails
    // as a file that cannot be opened). A file already loaded under another
    // name gives the same picture again without reading it. A picture that
    // would take the skin over its budget throws Error naming it, before it
    // is decoded.
    Picture load(const QString& name);

    qint64 pixels() const { return pixels_; }
    qint64 metafileWork() const { return metafileWork_; }

  private:
    QString folder_;
    SkinBudget budget_;
    QHash<QString, Picture> loaded_; // by real path
    qint64 pixels_ = 0;
    qint64 metafileWork_ = 0;
};

// The error that a file that cannot be opened gives.
Error OpenError(const QString& path, const QString& reason);

} // namespace skins
