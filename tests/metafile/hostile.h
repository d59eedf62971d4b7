// SPDX-License-Identifier: GPL-2.0-or-later
// Small metafiles made to hurt a player, one for each place where a player's
// work can outgrow what the file costs to write: text stretched until the
// glyph rasterizer gives up, object tables, pattern brushes, clips, regions,
// fonts, pens, bitmaps, saved states and curves. Written record by record
// (records.h); the player tests draw them and bench/picture times them.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace hostile {

struct Picture {
    QString name;    // the hot spot, as a test row names it
    QString file;    // a file name with the format's extension
    QByteArray data;
    bool drawn;      // drawn whole (true), or refused as too costly (false)
};

std::vector<Picture> pictures();

} // namespace hostile
