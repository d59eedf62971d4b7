// SPDX-License-Identifier: GPL-2.0-or-later
#include "skins/metafile.h"

#include "skins/picture.h"
#include "skins/wmfpainter.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QtEndian>
#include <cmath>
#include <cstdlib>
#include <memory>

extern "C" {
#include <emf2svg.h>
#include <libwmf/api.h>
}

namespace skins::metafile {
namespace {

constexpr double kDpi = 96.0;
constexpr double kPointsPerInch = 72.0; // libwmf's device unit
constexpr double kHundredthsOfMmPerInch = 2540.0;

// Little-endian fields read from a byte range that has been checked to hold them.
class Fields {
  public:
    explicit Fields(const QByteArray& data) : data_(data) {}
    qsizetype size() const { return data_.size(); }
    bool holds(qsizetype at, qsizetype length) const {
        return at >= 0 && length >= 0 && at <= size() - length;
    }
    quint16 u16(qsizetype at) const { return qFromLittleEndian<quint16>(data_.constData() + at); }
    qint16 i16(qsizetype at) const { return qFromLittleEndian<qint16>(data_.constData() + at); }
    quint32 u32(qsizetype at) const { return qFromLittleEndian<quint32>(data_.constData() + at); }
    qint32 i32(qsizetype at) const { return qFromLittleEndian<qint32>(data_.constData() + at); }

  private:
    const QByteArray& data_;
};

Error invalid(const QString& path, const char* kind, const QString& reason) {
    return Error(QStringLiteral("\"%1\" is not a valid %2: %3").arg(path, QLatin1String(kind), reason));
}

// A size in pixels from a length in some unit, refused beyond the loader's cap.
QSize pixelSize(double width, double height, const QString& path, const char* kind) {
    if (!(width >= 1.0) || !(height >= 1.0))
        throw invalid(path, kind, QStringLiteral("its frame is empty"));
    if (width > kMaxPictureSide + 0.5 || height > kMaxPictureSide + 0.5)
        throw Error(QStringLiteral("Picture \"%1\" is too large (%2 x %3 pixels)")
                        .arg(path)
                        .arg(std::llround(width))
                        .arg(std::llround(height)));
    return QSize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
}

// A transparent picture to draw a metafile on.
QImage transparentImage(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// ---- WMF -------------------------------------------------------------------

constexpr char kWmf[] = "Windows metafile";
constexpr quint32 kPlaceableKey = 0x9AC6CDD7;
constexpr qsizetype kPlaceableBytes = 22;
constexpr qsizetype kWmfHeaderBytes = 18;
constexpr int kWmfEof = 0x0000;

struct WmfFrame {
    QSize pixels;  // the frame of the placeable header at 96 dpi
    QSizeF points; // the same frame in libwmf's device units
};

// Checks the headers and walks the records to the end-of-file record, so
// libwmf only ever sees records that lie inside the data and are no larger
// than the header announces (its record buffer has that size). Like the
// platform's metafile pictures, only a placeable metafile is taken: its
// header gives the picture's size.
WmfFrame checkWmf(const QByteArray& data, const QString& path) {
    const Fields f(data);
    if (!f.holds(0, 4) || f.u32(0) != kPlaceableKey)
        throw invalid(path, kWmf, QStringLiteral("it has no placeable header"));
    if (!f.holds(0, kPlaceableBytes))
        throw invalid(path, kWmf, QStringLiteral("it is truncated"));
    const int width = f.i16(10) - f.i16(6);
    const int height = f.i16(12) - f.i16(8);
    const int inch = f.u16(14);
    if (inch == 0)
        throw invalid(path, kWmf, QStringLiteral("its frame has no unit"));
    const WmfFrame frame{pixelSize(width * kDpi / inch, height * kDpi / inch, path, kWmf),
                         QSizeF(width * kPointsPerInch / inch, height * kPointsPerInch / inch)};

    qsizetype at = kPlaceableBytes;
    if (!f.holds(at, kWmfHeaderBytes))
        throw invalid(path, kWmf, QStringLiteral("it is truncated"));
    const int type = f.u16(at);
    if ((type != 1 && type != 2) || f.u16(at + 2) != kWmfHeaderBytes / 2)
        throw invalid(path, kWmf, QStringLiteral("its header is wrong"));
    const quint32 maxRecord = f.u32(at + 12);
    at += kWmfHeaderBytes;
    for (;;) {
        if (!f.holds(at, 6))
            throw invalid(path, kWmf, QStringLiteral("it is truncated"));
        const quint32 words = f.u32(at);
        if (words < 3 || words > maxRecord || !f.holds(at, qsizetype(words) * 2))
            throw invalid(path, kWmf, QStringLiteral("a record does not fit"));
        if (f.u16(at + 4) == kWmfEof)
            return frame;
        at += qsizetype(words) * 2;
    }
}

struct WmfApiDeleter {
    void operator()(wmfAPI* api) const { wmf_lite_destroy(api); }
};
using WmfApi = std::unique_ptr<wmfAPI, WmfApiDeleter>;

void checkWmfCall(wmf_error_t error, const QString& path) {
    if (error != wmf_E_None)
        throw Error(QStringLiteral("Cannot draw the Windows metafile \"%1\" (libwmf error %2)")
                        .arg(path)
                        .arg(static_cast<int>(error)));
}

} // namespace

QSize wmfSize(const QByteArray& data, const QString& path) {
    return checkWmf(data, path).pixels;
}

QImage drawWmf(const QByteArray& data, const QString& path) {
    const WmfFrame frame = checkWmf(data, path);

    // Declared before the libwmf instance, which may free bitmaps as it goes.
    wmfpainter::Canvas canvas;
    wmfAPI_Options options{};
    options.function = wmfpainter::install;
    wmfAPI* created = nullptr;
    checkWmfCall(
        wmf_lite_create(&created,
                        WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG,
                        &options),
        path);
    const WmfApi api(created);
    wmfpainter::setCanvas(api.get(), &canvas);
    // libwmf reads the buffer without writing to it; its interface is not const.
    QByteArray bytes = data;
    checkWmfCall(wmf_mem_open(api.get(), reinterpret_cast<unsigned char*>(bytes.data()),
                              static_cast<long>(bytes.size())),
                 path);
    wmfD_Rect box{};
    checkWmfCall(wmf_scan(api.get(), 0, &box), path);
    // The whole frame, not just the extent of what is drawn.
    box.TL = {0.0f, 0.0f};
    box.BR = {static_cast<float>(frame.points.width()), static_cast<float>(frame.points.height())};

    QImage image = transparentImage(frame.pixels);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    painter.scale(frame.pixels.width() / frame.points.width(), frame.pixels.height() / frame.points.height());
    canvas.painter = &painter;
    const wmf_error_t played = wmf_play(api.get(), 0, &box);
    canvas.painter = nullptr;
    painter.end();
    checkWmfCall(played, path);
    return image;
}

namespace {

// ---- EMF -------------------------------------------------------------------

constexpr char kEmf[] = "enhanced metafile";
constexpr quint32 kEmrHeader = 1;
constexpr quint32 kEmrEof = 14;
constexpr quint32 kEmfSignature = 0x464D4520; // " EMF"
constexpr qsizetype kEmfHeaderBytes = 88;

struct EmfLayout {
    QSize pixels;       // the frame at 96 dpi
    double boundsWidth; // pixels of the reference device that the records cover
};

// Checks the header and walks the records to the end-of-file record within
// the size that the header gives.
EmfLayout checkEmf(const QByteArray& data, const QString& path) {
    const Fields f(data);
    if (!f.holds(0, kEmfHeaderBytes))
        throw invalid(path, kEmf, QStringLiteral("it is truncated"));
    if (f.u32(0) != kEmrHeader || f.u32(40) != kEmfSignature || f.u32(4) < kEmfHeaderBytes)
        throw invalid(path, kEmf, QStringLiteral("its header is wrong"));
    const quint32 bytes = f.u32(48);
    if (bytes > quint32(f.size()))
        throw invalid(path, kEmf, QStringLiteral("it is truncated"));
    qsizetype at = 0;
    for (;;) {
        if (!f.holds(at, 8) || at + 8 > qsizetype(bytes))
            throw invalid(path, kEmf, QStringLiteral("it is truncated"));
        const quint32 size = f.u32(at + 4);
        if (size < 8 || size % 4 != 0 || at + qsizetype(size) > qsizetype(bytes))
            throw invalid(path, kEmf, QStringLiteral("a record does not fit"));
        if (f.u32(at) == kEmrEof)
            break;
        at += size;
    }
    const double frameWidth = double(f.i32(32)) - f.i32(24);
    const double frameHeight = double(f.i32(36)) - f.i32(28);
    EmfLayout layout;
    layout.pixels = pixelSize(frameWidth * kDpi / kHundredthsOfMmPerInch,
                              frameHeight * kDpi / kHundredthsOfMmPerInch, path, kEmf);
    // Bounds are inclusive: 0 to 99 covers 100 pixels.
    layout.boundsWidth = double(f.i32(16)) - f.i32(8) + 1;
    return layout;
}

} // namespace

QSize emfSize(const QByteArray& data, const QString& path) {
    return checkEmf(data, path).pixels;
}

QImage drawEmf(const QByteArray& data, const QString& path) {
    const EmfLayout layout = checkEmf(data, path);

    generatorOptions options{};
    char nameSpace[] = "svg";
    options.nameSpace = nameSpace;
    options.svgDelimiter = true;
    options.emfplus = true;
    QByteArray bytes = data; // libemf2svg takes a writable buffer
    char* svg = nullptr;
    size_t length = 0;
    const int converted = emf2svg(bytes.data(), static_cast<size_t>(bytes.size()), &svg, &length, &options);
    const std::unique_ptr<char, decltype(&std::free)> owned(svg, &std::free);
    if (converted == 0 || svg == nullptr)
        throw Error(QStringLiteral("Cannot draw the enhanced metafile \"%1\"").arg(path));
    // libemf2svg writes the records in the reference device's pixels; the
    // picture is the frame's size.
    const double scale = layout.boundsWidth >= 1.0 ? layout.pixels.width() / layout.boundsWidth : 1.0;
    // Qt's SVG image plugin draws it; it is loaded only when an EMF is.
    QByteArray document(svg, static_cast<qsizetype>(length));
    QBuffer buffer(&document);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "svg");
    reader.setAutoDetectImageFormat(false);
    const QSize natural = reader.size();
    if (!natural.isValid())
        throw invalid(path, kEmf, QStringLiteral("its drawing cannot be read"));
    const QSize scaled =
        (QSizeF(natural) * scale).toSize().boundedTo(QSize(kMaxPictureSide, kMaxPictureSide));
    reader.setScaledSize(scaled.expandedTo(QSize(1, 1)));
    const QImage drawing = reader.read();
    if (drawing.isNull())
        throw invalid(path, kEmf, QStringLiteral("its drawing cannot be read"));
    QImage image = transparentImage(layout.pixels);
    QPainter painter(&image);
    painter.drawImage(0, 0, drawing);
    painter.end();
    return image;
}

} // namespace skins::metafile
