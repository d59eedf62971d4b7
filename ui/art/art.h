// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// Built-in pictures of the default skin "Grenouille", rendered from the SVG sources
// in this folder at build time and embedded as Qt resources under ":/art/".
//
//   :/art/FOND.png                 window background, 355 x 210, 24-bit, key colour #303030
//                                  outside the rounded corners
//   :/art/WAIT.png ... UNDON.png   status pictures, 196 x 196 with alpha
//   :/art/CLOSE.png, CLOSEOVER.png, CLOSECLIC.png
//                                  close button, 18 x 18 with alpha
//   :/art/icon16.png ... icon256.png
//                                  program icon at 16, 22, 24, 32, 44, 48, 64, 96, 128 and 256
//   :/art/<NAME>@2x.png            each of these pictures but the icon and the cursor drawn
//                                  at twice its size, for dense screens
//   :/art/CURSOR.png               32 x 32 pointing hand, black / white / transparent
//   :/art/MONITORON.png, MONITOROFF.png
//                                  16 x 16 menu bitmaps, 24-bit on magenta

#include <QPoint>

namespace art {

// Registers the resources; the library is static, so call this once before loading
// any of the pictures.
void init();

// Tip of the pointing finger in CURSOR.png.
inline constexpr QPoint kCursorHotSpot{12, 5};

} // namespace art
