// SPDX-License-Identifier: GPL-2.0-or-later
// Drawing a skin's picture from its bytes: BMP, ICO and PNG through Qt's
// image readers, WMF and EMF through our metafile player
// (metafile/metafile.h), metafiles at their own size (their frame at 96 dots
// per inch) on a transparent background.
//
// This is the picture helper's work. The program never runs it on a skin's
// bytes itself: it has every picture drawn by the helper, confined
// (confined.h). The tests, the fuzz targets and the picture helper call it
// directly.
#pragma once

#include "skins/picture.h"
#include "skins/protocol.h"

namespace skins {

// The answer to a request, whatever its bytes hold: the picture, or a refusal
// that names it (its headers are wrong or cut, it is larger than the loader's
// caps or would take the skin over what is left of its budget, the reader or
// the player fails, or it needs more memory than it may take). Each picture
// is read with the one reader its format names, from headers checked before
// anything is decoded: no guessing from the content, so no other image
// plugin is loaded. Pictures are drawn at their own size only. A metafile is
// drawn at the request's pixel ratio (at 1 when a side would pass the cap in
// device pixels); any other picture is decoded as it is, at a ratio of 1.
// The budget's pixels are counted at a ratio of 1.
protocol::Answer DrawPicture(const protocol::Request& request);

// Where the pictures of one skin are drawn, one after another: a session.
class Drawer {
  public:
    virtual ~Drawer() = default;
    // The answer to the request. Throws Error naming the picture when no
    // answer can be had (the helper could not start, crashed, went over a
    // limit or answered something malformed); the session is over then.
    virtual protocol::Answer draw(const protocol::Request& request) = 0;
};

// The picture at path, drawn in this process: for the tests and
// the fuzz targets, which draw many pictures a second. The program draws
// none itself (SkinPictures has the helper draw them). Throws Error with
// "Unknown picture file extension (.<ext>)" for any other extension (before
// the file is opened), "Cannot open file "<path>". <reason>" when the file
// cannot be opened or is not a regular file, and a message naming the file
// when its content is not a picture of its kind, is truncated or is too
// large.
QImage LoadPicture(const QString& path);

// Drawn in this process, no cache: for the tests and the fuzz targets. The
// program's source is ConfinedPictures() (confined.h).
PictureSource LocalPictures();

} // namespace skins
