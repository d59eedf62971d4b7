// SPDX-License-Identifier: GPL-2.0-or-later
// A libwmf device layer that draws on a QPainter: libwmf plays the records,
// keeping the device context, the objects and the coordinate mapping, and
// calls these functions for each shape, bitmap and text, in libwmf's device
// units (points). Internal to the picture loader.
#pragma once

#include <QImage>
#include <memory>
#include <vector>

class QPainter;
struct _wmfAPI;

namespace skins::wmfpainter {

// What the device draws on, and the bitmaps of the metafile it has read,
// which live until libwmf frees them or the canvas goes. Outlive the libwmf
// instance that it is given to.
struct Canvas {
    QPainter* painter = nullptr; // its transform maps libwmf's device units to pixels
    std::vector<std::unique_ptr<QImage>> bitmaps;
};

// The function to give libwmf as WMF_OPT_FUNCTION, with wmf_lite_create: it
// installs the drawing functions and the font functions.
void install(_wmfAPI* api);

// Points the installed device at its canvas; before the metafile is read.
void setCanvas(_wmfAPI* api, Canvas* canvas);

} // namespace skins::wmfpainter
