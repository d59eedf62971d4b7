// SPDX-License-Identifier: GPL-2.0-or-later
// Files for the skin tests: pictures in every format, metafiles with known
// shapes, and whole skin folders.
#pragma once

#include "skins/picture.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

namespace fixtures {

bool writeFile(const QString& path, const QByteArray& bytes);

// Makes `folder` the program folder of the test, with the picture helper as
// built beside it (a link) and its own cache folder, folder + "/cache" (as
// $XDG_CACHE_HOME).
void useProgramFolder(const QString& folder);
// The picture helper as built.
QString pictureHelper();

// The message of the skins::Error that `run` throws; empty when it throws none.
template <typename Run> QString errorOf(Run run) {
    try {
        run();
    } catch (const skins::Error& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// A picture of one colour, encoded in `format` ("bmp", "ico", "png").
QByteArray solidPicture(QSize size, QColor color, const char* format);

// A small PNG whose header claims `size`, with a valid checksum.
QByteArray pngClaiming(QSize size);

// A 160 x 80 drawing: a red rectangle (10, 10, 40 x 30), a green ellipse
// (60, 10, 40 x 40), a blue triangle (10, 75) (40, 45) (70, 75) and an orange
// pie, the top right quarter of the circle in (110, 20, 40 x 40).
QByteArray sampleWmf();
// A 100 x 40 WMF with one line of text, "Café !", at (10, 5) in the default font.
QByteArray textWmf();
// A 60 x 60 WMF with a 2 x 2 bitmap, its top row red and its bottom row blue,
// of which the rows from sourceY (counted from the bottom, as the bitmap
// stores them) are stretched over (10, 10, 40 x 40).
QByteArray bitmapWmf(int sourceY, int sourceHeight);
QByteArray sampleEmf();
inline constexpr QSize kSampleSize{160, 80};

// A complete skin in SkinsFolder() + name: peau.ini with every key and every
// picture it names, each of its own colour (red component 1 for WAIT, 2 for
// CLOSE and so on in the order of the ini, 13 for FOND); the background has
// the given size. Returns the skin folder, ending with "/".
QString writeCompleteSkin(const QString& name, QSize background = QSize(355, 210));
QByteArray completeSkinIni();

} // namespace fixtures
