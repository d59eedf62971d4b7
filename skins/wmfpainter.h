// A libwmf device layer that draws on a QPainter: libwmf plays the records,
// keeping the device context, the objects and the coordinate mapping, and
// calls these functions for each shape, bitmap and text, in libwmf's device
// units (points). Internal to the picture loader.
#pragma once

class QPainter;
struct _wmfAPI;

namespace skins::wmfpainter {

// The function to give libwmf as WMF_OPT_FUNCTION, with wmf_lite_create: it
// installs the drawing functions and the font functions.
void install(_wmfAPI* api);

// Points the installed device at the painter to draw with (its transform
// maps the device units to pixels), or at nothing.
void setPainter(_wmfAPI* api, QPainter* painter);

} // namespace skins::wmfpainter
