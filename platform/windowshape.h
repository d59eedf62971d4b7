// SPDX-License-Identifier: GPL-2.0-or-later
// A top-level window's outline in the device pixels of its native window.
// Qt takes a widget's mask in device-independent pixels and scales each of
// its rectangles by the screen's ratio: at 2 device pixels to a pixel an
// outline steps in 2-pixel stairs, and at 1.5 its edges fall between device
// pixels. Where the platform lets a program set the outline itself (X11,
// through the shape extension) it is set here at full resolution; elsewhere
// the caller keeps to QWidget::setMask.
#pragma once

#include <QRegion>

class QWindow;

namespace windowshape {

// Whether SetDevicePixels works for this window: it is a native window of a
// platform whose outline we can set (X11 with the shape extension).
bool CanSetDevicePixels(const QWindow* window);

// Sets the window's outline, in the device pixels of its native window: only
// those pixels show and take the pointer. The window must have no Qt mask
// (QWidget::clearMask first), or Qt would set its own over it at its next
// change. Does nothing where CanSetDevicePixels is false.
void SetDevicePixels(const QWindow* window, const QRegion& devicePixels);

} // namespace windowshape
