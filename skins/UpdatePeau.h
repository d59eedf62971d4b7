// SPDX-License-Identifier: GPL-2.0-or-later
// Applying a skin: the skin menu's handlers and UpdatePeau, which loads the
// pictures, sizes and places the window's parts, and takes the status sound
// names and the progress bar colours of the skin named by the PEAU setting.
//
// The window implements Target; everything it is asked to do is a plain
// assignment to one of its controls, in the order the skin is applied.
#pragma once

#include "engine/board.h"
#include "engine/watch.h"
#include "platform/dialogs.h"
#include "skins/picture.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <optional>

namespace skins {

// The window's picture holders, named after the controls, in the order that
// UpdatePeau fills them.
enum class Holder {
    Image1,   // WAIT: the status picture on the board itself
    Image2,   // CLOSE
    MyImage1, // CLOSE again: the close button, shown at once
    Image3,   // CLOSEOVER
    Image4,   // CLOSECLIC
    Image5,   // NOLIEN
    Image6,   // NOCHANGE
    Image7,   // CHANGE
    Image8,   // OKCOLIS
    Image9,   // UNDON
    Image10,  // NOWEB
    Image11,  // OKLIEN
    Image12,  // BADPASS
    Image13,  // FOND: the window background
};

// The status key whose picture a holder keeps (Image1 keeps WAIT's);
// std::nullopt for the close button's pictures and the background.
std::optional<engine::StatusKey> HeldStatus(Holder holder);

class Target {
  public:
    virtual ~Target() = default;
    virtual void setPicture(Holder holder, const QImage& picture) = 0;
    virtual void setWindowWidth(int width) = 0;
    virtual void setWindowHeight(int height) = 0;
    virtual void setBackgroundSize(QSize size) = 0;   // Image13
    virtual void moveCloseButton(QPoint topLeft) = 0; // MyImage1
    virtual void moveCopyright(QPoint topLeft) = 0;   // Label1, the "©"
    virtual void setProgressStartColor(const QColor& color) = 0;
    virtual void setProgressEndColor(const QColor& color) = 0;
    // Device pixels per pixel of the screen the pictures are shown on: the
    // skin's pictures are given for it (ForScreen), its metafiles drawn at
    // its resolution. Sizes and places stay in the skin's own pixels.
    virtual qreal pictureRatio() const { return 1.0; }
};

// red + green × 256 + blue × 65536, wrapping like the platform's 32-bit colour.
quint32 RGBToColor(int red, int green, int blue);
// The colour that a colour value shows: its three low bytes.
QColor ColorOf(quint32 color);

// The colour of an "R,G,B" text: items split at commas and blanks, items 0,
// 1 and 2 in decimal. Throws Error when there are fewer than three items or an
// item is not a decimal number.
QColor ParseColor(const QString& text);

// Applies the skin named by the PEAU setting. Nothing happens when it is
// empty. A skin that has gone (its folder, or the peau.ini in it, does not
// exist, or the name is not a plain folder name) beeps and says so, and PEAU
// is emptied: the built-in skin stays, and the next start says nothing.
// Otherwise the skin folder is switched first; a peau.ini that cannot be read
// (not a regular file, larger than kMaxSkinIniBytes), a picture that cannot be
// loaded or that takes the skin over its budget (SkinPictures) throws Error
// and leaves the holders after it and the sound names as they were; a colour
// text that is not one throws Error after every picture and sound name was
// applied. File names are matched without regard to case when the exact name
// is missing. A BMP status picture is given with its bottom-left pixel's
// colour see-through, as the status picture control is transparent.
// The pictures are drawn by the picture helper, confined, and cached
// (ConfinedPictures(), confined.h); the second form takes them from `source`.
void UpdatePeau(Target& target, engine::WorkingValues& values, dialogs::Dialogs& dialogs);
void UpdatePeau(Target& target, engine::WorkingValues& values, dialogs::Dialogs& dialogs,
                const PictureSource& source);

// The skin chosen in an earlier run, at start: UpdatePeau, all or nothing.
// The window gets the skin only once all of it was applied without error; a
// skin that fails leaves the window and the working values as they were
// (the built-in skin), empties PEAU, as for a skin that has gone, and throws
// its Error, which is the user's notice: no stored skin makes the next start
// fail again.
void ApplyStoredSkin(Target& target, engine::WorkingValues& values, dialogs::Dialogs& dialogs);
void ApplyStoredSkin(Target& target, engine::WorkingValues& values, dialogs::Dialogs& dialogs,
                     const PictureSource& source);

// A skin entry of the menu: applies the skin `name` as UpdatePeau does and
// stores it as PEAU once it was applied. A skin that fails to apply, or has
// gone (said as UpdatePeau says it), leaves PEAU as it was. A name that the
// settings file cannot hold (outside CP1252) throws ansi::EncodingError
// before anything is applied.
void MenuItemClick(const QString& name, Target& target, engine::WorkingValues& values,
                   dialogs::Dialogs& dialogs);
void MenuItemClick(const QString& name, Target& target, engine::WorkingValues& values,
                   dialogs::Dialogs& dialogs, const PictureSource& source);

// The "Grenouille" entry: clears PEAU and tells the user that the built-in
// skin comes back at the next start.
void Peaustandard1Click(dialogs::Dialogs& dialogs);

} // namespace skins
