// SPDX-License-Identifier: GPL-2.0-or-later
// pakvista-render-art: renders one SVG source of the skin to a PNG at build time.
//
//   pakvista-render-art <mode> <width>x<height> <input.svg> <output.png> [<scale>]
//
// The picture is drawn at its size times the scale (2 for the pictures of
// screens of 2 device pixels to a pixel), every length of the modes below
// with it.
//
// Modes:
//   alpha    32-bit PNG on a transparent background.
//   opaque   24-bit PNG; the picture must cover every pixel.
//   key      24-bit PNG for the window background: every pixel outside the window's
//            rounded corners (radius 21 px) becomes exactly the key colour #303030,
//            and no pixel inside keeps that colour. The source paints its own dark
//            edge behind the rounded shape, so its anti-aliased rim blends into
//            green, never into the key colour.
//   cursor   32-bit PNG with only opaque black, opaque white and transparent pixels.
//   magenta  24-bit PNG for menu bitmaps: transparent pixels become pure magenta,
//            every other pixel is made opaque, so edges stay crisp and never pink.
//
// Text in the sources is drawn as paths, but a QGuiApplication is still created so
// that the SVG renderer has a font database should a source ever use <text>; run it
// with QT_QPA_PLATFORM=offscreen.

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>
#include <optional>

namespace {

using namespace Qt::Literals::StringLiterals;

constexpr QRgb kKeyColour = 0xff303030; // the window's see-through colour
constexpr QRgb kKeyNudged = 0xff313131; // what a stray key-coloured pixel becomes
constexpr QRgb kMagenta = 0xffff00ff;   // see-through colour of menu bitmaps
constexpr double kCornerRadius = 21.0;  // the window's 42 x 42 corner ellipses

enum class Mode { Alpha, Opaque, Key, Cursor, Magenta };

std::optional<Mode> parseMode(const QString& text) {
    if (text == u"alpha")
        return Mode::Alpha;
    if (text == u"opaque")
        return Mode::Opaque;
    if (text == u"key")
        return Mode::Key;
    if (text == u"cursor")
        return Mode::Cursor;
    if (text == u"magenta")
        return Mode::Magenta;
    return std::nullopt;
}

std::optional<QSize> parseSize(const QString& text) {
    const qsizetype x = text.indexOf(u'x');
    if (x <= 0)
        return std::nullopt;
    bool okW = false;
    bool okH = false;
    const int w = text.left(x).toInt(&okW);
    const int h = text.mid(x + 1).toInt(&okH);
    if (!okW || !okH || w <= 0 || h <= 0 || w > 4096 || h > 4096)
        return std::nullopt;
    return QSize(w, h);
}

void fail(const QString& message) {
    QTextStream(stderr) << "pakvista-render-art: " << message << Qt::endl;
}

// True when the centre of pixel (x, y) lies outside a rounded rectangle covering the
// whole image with corner radius r.
bool outsideRoundedRect(int x, int y, int w, int h, double r) {
    const double px = x + 0.5;
    const double py = y + 0.5;
    double cx = 0.0;
    double cy = 0.0;
    if (px < r)
        cx = r;
    else if (px > w - r)
        cx = w - r;
    else
        return false;
    if (py < r)
        cy = r;
    else if (py > h - r)
        cy = h - r;
    else
        return false;
    const double dx = px - cx;
    const double dy = py - cy;
    return dx * dx + dy * dy > r * r;
}

QImage renderSvg(QSvgRenderer& svg, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    svg.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Every pixel must be opaque; used by the modes that produce 24-bit pictures from a
// source that paints its own backdrop.
bool coversCanvas(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 255)
                return false;
        }
    }
    return true;
}

void applyKey(QImage& image, double scale) {
    const int w = image.width();
    const int h = image.height();
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            if (outsideRoundedRect(x, y, w, h, kCornerRadius * scale))
                line[x] = kKeyColour;
            else if ((line[x] | 0xff000000) == kKeyColour)
                line[x] = kKeyNudged;
        }
    }
}

void applyCursor(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            if (qAlpha(p) < 128)
                line[x] = 0x00000000;
            else
                line[x] = qGray(p) < 128 ? 0xff000000 : 0xffffffff;
        }
    }
}

bool nearMagenta(QRgb p) {
    return qRed(p) >= 192 && qBlue(p) >= 192 && qGreen(p) <= 64;
}

void applyMagenta(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            if (qAlpha(p) < 128 || nearMagenta(p))
                line[x] = kMagenta;
            else
                line[x] = p | 0xff000000; // unpremultiplied colour, made opaque
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(u"pakvista-render-art"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Renders one SVG picture of the skin to a PNG."_s);
    parser.addHelpOption();
    parser.addPositionalArgument(u"mode"_s, u"alpha, opaque, key, cursor or magenta"_s);
    parser.addPositionalArgument(u"size"_s, u"output size as WIDTHxHEIGHT"_s);
    parser.addPositionalArgument(u"input"_s, u"SVG source"_s);
    parser.addPositionalArgument(u"output"_s, u"PNG to write"_s);
    parser.addPositionalArgument(u"scale"_s, u"device pixels per pixel, 1 unless given"_s, u"[scale]"_s);
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    if (args.size() != 4 && args.size() != 5) {
        fail(u"expected: <mode> <width>x<height> <input.svg> <output.png> [<scale>]"_s);
        return 2;
    }
    double scale = 1.0;
    if (args.size() == 5) {
        bool ok = false;
        scale = args.at(4).toDouble(&ok);
        if (!ok || scale < 1.0 || scale > 4.0) {
            fail(u"bad scale '%1'"_s.arg(args.at(4)));
            return 2;
        }
    }
    const std::optional<Mode> mode = parseMode(args.at(0));
    if (!mode) {
        fail(u"unknown mode '%1'"_s.arg(args.at(0)));
        return 2;
    }
    std::optional<QSize> size = parseSize(args.at(1));
    if (size)
        size = (QSizeF(*size) * scale).toSize();
    if (!size) {
        fail(u"bad size '%1'"_s.arg(args.at(1)));
        return 2;
    }

    QSvgRenderer svg(args.at(2));
    if (!svg.isValid()) {
        fail(u"cannot load '%1'"_s.arg(args.at(2)));
        return 1;
    }

    QImage image = renderSvg(svg, *size);
    switch (*mode) {
    case Mode::Alpha:
        break;
    case Mode::Opaque:
    case Mode::Key:
        if (!coversCanvas(image)) {
            fail(u"'%1' leaves see-through pixels; an opaque picture must paint its backdrop"_s.arg(
                args.at(2)));
            return 1;
        }
        if (*mode == Mode::Key)
            applyKey(image, scale);
        image = image.convertToFormat(QImage::Format_RGB888);
        break;
    case Mode::Cursor:
        applyCursor(image);
        break;
    case Mode::Magenta:
        applyMagenta(image);
        image = image.convertToFormat(QImage::Format_RGB888);
        break;
    }

    if (!image.save(args.at(3), "PNG")) {
        fail(u"cannot write '%1'"_s.arg(args.at(3)));
        return 1;
    }
    return 0;
}
