// SPDX-License-Identifier: GPL-2.0-or-later
// pakvista-skin-pictures: writes the pictures of the sample skin "Simple"
// that are not rendered from SVG, at build time.
//
//   pakvista-skin-pictures bmp <input.png> <output.bmp>   the PNG as a 24-bit BMP
//   pakvista-skin-pictures <drawing> <output>             one of the metafile drawings
//
// The drawings: "hourglass" (WMF, 196 x 196), "bubble" (EMF, 196 x 196) and
// "close" (WMF, 18 x 18). The status pictures keep to the left part of their
// 196 x 196 area (x 36 to 126), clear of the message box, of the copyright
// label and of the right edge: the skin's background is only 300 x 200.

#include "skins/samples/metafiles.h"

#include <QFile>
#include <QImage>
#include <QString>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace {

using metafiles::Rgb;
using metafiles::Shape;
using Kind = metafiles::Shape::Kind;

constexpr QSize kStatus(196, 196);
constexpr QSize kClose(18, 18);

Shape rect(Rgb c, int x, int y, int w, int h) {
    return {Kind::Rectangle, c, QRect(x, y, w, h), {}};
}
Shape ellipse(Rgb c, int x, int y, int w, int h) {
    return {Kind::Ellipse, c, QRect(x, y, w, h), {}};
}
Shape polygon(Rgb c, std::vector<QPoint> points) {
    return {Kind::Polygon, c, QRect(), std::move(points)};
}

// WAIT: an hourglass, sand running down.
QByteArray hourglass() {
    const Rgb wood{122, 78, 38}, glass{214, 232, 240}, sand{232, 186, 84};
    return metafiles::writeWmf(
        kStatus, {
                     polygon(glass, {{50, 46}, {106, 46}, {84, 98}, {106, 150}, {50, 150}, {72, 98}}),
                     polygon(sand, {{58, 60}, {98, 60}, {80, 92}, {76, 92}}),
                     rect(sand, 77, 92, 2, 40),
                     polygon(sand, {{56, 147}, {78, 127}, {100, 147}}),
                     rect(wood, 40, 36, 76, 10),
                     rect(wood, 40, 150, 76, 10),
                     rect(wood, 44, 46, 6, 104),
                     rect(wood, 106, 46, 6, 104),
                 });
}

// Every other status: a speech bubble with an "i".
QByteArray bubble() {
    const Rgb blue{42, 110, 190}, white{255, 255, 255};
    return metafiles::writeEmf(kStatus, {
                                            polygon(blue, {{56, 120}, {46, 150}, {84, 128}}),
                                            ellipse(blue, 36, 36, 90, 90),
                                            ellipse(white, 74, 52, 14, 14),
                                            rect(white, 74, 72, 14, 40),
                                        });
}

// The close button: a grey disc with a white cross.
QByteArray closeButton() {
    const Rgb grey{72, 72, 72}, white{255, 255, 255};
    return metafiles::writeWmf(kClose, {
                                           ellipse(grey, 0, 0, 18, 18),
                                           polygon(white, {{5, 4}, {14, 13}, {13, 14}, {4, 5}}),
                                           polygon(white, {{13, 4}, {14, 5}, {5, 14}, {4, 13}}),
                                       });
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

int fail(const char* message) {
    std::fprintf(stderr, "pakvista-skin-pictures: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::map<std::string, std::function<QByteArray()>> drawings = {
        {"hourglass", hourglass}, {"bubble", bubble}, {"close", closeButton}};
    if (argc == 4 && std::string(argv[1]) == "bmp") {
        const QImage image(QString::fromLocal8Bit(argv[2]));
        if (image.isNull())
            return fail("cannot read the PNG");
        return image.convertToFormat(QImage::Format_RGB888).save(QString::fromLocal8Bit(argv[3]), "BMP")
                   ? 0
                   : fail("cannot write the BMP");
    }
    if (argc == 3 && drawings.count(argv[1]) == 1)
        return writeFile(QString::fromLocal8Bit(argv[2]), drawings.at(argv[1])())
                   ? 0
                   : fail("cannot write the metafile");
    return fail("expected: bmp <input.png> <output.bmp> | hourglass|bubble|close <output>");
}
