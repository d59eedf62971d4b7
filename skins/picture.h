// SPDX-License-Identifier: GPL-2.0-or-later
// The picture loader of the skins: reads a picture file, choosing its format
// by the file name's extension, whatever its case: BMP, ICO, PNG, WMF or EMF.
//
// A picture comes from a skin package, which anyone may have written, so the
// loader trusts nothing in it: only a regular file is read, within a size
// cap, and its bytes are decoded and drawn outside the program, by the
// picture helper (confined.h): a helper that crashes or runs away costs the
// helper, never the program. The picture's dimensions, from its headers
// (every icon entry's included), are capped before anything is decoded;
// every failure is an Error with a message naming the file. The pictures of
// one skin share one budget (SkinPictures), and what the helper drew is kept
// in a cache (picturecache.h).
#pragma once

#include "metafile/metafile.h"
#include "skins/protocol.h"

#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <utility>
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

// The format of a picture file by its extension, and the largest file of it
// read. Throws Error with "Unknown picture file extension (.<ext>)" for any
// other extension.
struct PictureFormat {
    protocol::Format format;
    qint64 maxBytes;
};
PictureFormat FormatOf(const QString& path);

// The request for the picture file `path` alone, outside any skin: its
// format from its name, its bytes within the loader's limits, the whole
// budget of one picture.
protocol::Request LonePictureRequest(const QString& path);

// The picture of an answer; its message as an Error when it is none.
QImage PictureOf(const protocol::Answer& answer);

// A bitmap as the platform's transparent picture controls show it: every
// pixel of the colour of its bottom-left pixel is see-through.
QImage WithTransparentColor(const QImage& bitmap);

// The window's key colour, RGB(48, 48, 48): where the window, as drawn, has
// an opaque pixel of exactly this colour, it is see-through.
inline constexpr QRgb kKeyColour = 0xFF303030;

// A picture for a screen of `ratio` device pixels to a pixel: the same
// picture at its device-independent size, scaled smoothly to device pixels
// and carrying the ratio, so that it is drawn 1:1 in device pixels. The
// see-through key colour stays exact: the key-colour parts are scaled as a
// mask of their own, and each device pixel is either exactly the key colour
// (more than half of it was) or takes the smooth colour of what is not key
// around it, never a blend with the key. A picture already at the ratio is
// given back as it is.
QImage ForScreen(const QImage& picture, qreal ratio);

class Drawer;
class PictureCache;

// Where the pictures of a skin are drawn, and kept: a drawer started for the
// skin at its first picture that is not in the cache, and the cache (none
// when null).
struct PictureSource {
    std::function<std::unique_ptr<Drawer>()> startDrawer;
    std::shared_ptr<const PictureCache> cache;
};

// The pictures of the skin in `folder` (ending with "/"), loaded under the
// skin's budget.
struct SkinBudget {
    qint64 pixels = kMaxSkinPixels;
    qint64 metafileWork = kMaxSkinMetafileWork;
};

// The pictures of a skin, for a screen of `ratio` device pixels to a pixel:
// metafiles are drawn at that resolution; the other pictures are decoded at
// their own size (the cache keeps one copy whatever the screen) and scaled
// for the screen by whoever shows them (ForScreen). The budget counts
// pixels at a ratio of 1, so that a skin is taken or refused the same way on
// every screen.
class SkinPictures {
  public:
    SkinPictures(const QString& folder, PictureSource source, SkinBudget budget = {}, qreal ratio = 1.0);
    ~SkinPictures();

    struct Picture {
        QImage image;
        bool bitmap = false; // a BMP file
    };

    // The picture file `name` of the skin, as LoadPicture(folder + name)
    // draws it, found as FindInside finds it (a name that leads out of the
    // folder fails as a file that cannot be opened). A file already loaded
    // under another name gives the same picture again without reading it.
    // The picture comes from the cache when it holds it, otherwise from the
    // drawer, and goes into the cache. A picture that would take the skin
    // over its budget throws Error naming it, before it is decoded.
    Picture load(const QString& name);

    qint64 pixels() const { return pixels_; }
    qint64 metafileWork() const { return metafileWork_; }
    // Pictures drawn by the drawer, and found in the cache.
    int drawn() const { return drawn_; }
    int cached() const { return cached_; }

  private:
    QImage accepted(const protocol::Answer& answer, const protocol::Request& request) const;
    // The skin's pixels and drawing work with a picture of `size` at a
    // pixel ratio of 1 (its frame: `frame`); throws Error naming it when
    // they would go over the budget.
    std::pair<qint64, qint64> check(QSize size, QSize frame, const protocol::Request& request) const;
    void charge(const QImage& image, const protocol::Request& request);

    QString folder_;
    PictureSource source_;
    SkinBudget budget_;
    quint32 ratio_; // in thousandths, as the protocol carries it
    std::unique_ptr<Drawer> drawer_;
    QHash<QString, Picture> loaded_; // by real path
    qint64 pixels_ = 0;
    qint64 metafileWork_ = 0;
    int drawn_ = 0;
    int cached_ = 0;
};

// The error that a file that cannot be opened gives.
Error OpenError(const QString& path, const QString& reason);

} // namespace skins
