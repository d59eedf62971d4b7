// SPDX-License-Identifier: GPL-2.0-or-later
// Writes small Windows metafiles (WMF and EMF) from a list of filled shapes,
// following the published record layouts. The sample skins and the tests use
// it to make metafile pictures without a Windows machine.
//
// Every shape is drawn with its own solid brush and no outline, so each pixel
// of a shape has exactly the brush colour (apart from anti-aliased edges).
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <vector>

namespace metafiles {

struct Rgb {
    std::uint8_t red, green, blue;
};

struct Shape {
    enum class Kind { Rectangle, Ellipse, Polygon, Pie };
    Kind kind;
    Rgb brush;
    QRect box;                  // rectangle, ellipse, pie: the bounding box
    std::vector<QPoint> points; // polygon: its corners; pie: a point on the ray where the
                                // pie starts, then one on the ray where it ends,
                                // counter-clockwise as seen on the screen
};

// A placeable WMF whose logical unit is one pixel at 96 dots per inch, so the
// picture is `size` pixels large.
QByteArray writeWmf(QSize size, const std::vector<Shape>& shapes);

// An EMF whose frame covers `size` pixels at 96 dots per inch; its records use
// pixel coordinates on a 96 dpi reference device.
QByteArray writeEmf(QSize size, const std::vector<Shape>& shapes);

} // namespace metafiles
