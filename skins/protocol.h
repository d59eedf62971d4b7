// SPDX-License-Identifier: GPL-2.0-or-later
// What the skin loader and the picture helper say to each other over the
// helper's standard input and output. Small, versioned and bounded: every
// length is read from a fixed header and checked against a cap before the
// bytes it announces are read, and the loader checks every answer against
// what it asked before it trusts it. All numbers are little-endian.
//
//   helper -> loader, once it is confined:  hello    "PVPH" u16 version, u16 0
//   loader -> helper, one per picture:      request  (kRequestHeaderBytes)
//       "PVRQ" u16 version, u8 format, u8 0,
//       u32 width, u32 height     the size it is drawn for, in device-independent
//                                 pixels; 0 x 0: the picture's own size
//       u32 ratio                 device pixels per device-independent pixel,
//                                 in thousandths (1000: 1.0)
//       u32 name bytes, u32 data bytes, u32 0,
//       i64 pixels left, i64 metafile work left   of the skin's budget (pixels
//                                 counted at a ratio of 1)
//     then the name (UTF-8, the picture's path for messages) and the data
//   helper -> loader, one per request:      answer   (kAnswerHeaderBytes)
//       "PVAN" u16 version, u8 kind, u8 pixel format,
//       u32 width, u32 height     in pixels (a refusal: the size its headers give)
//       u32 ratio, u32 payload bytes
//     then the payload: the pixels (width x height 32-bit 0xAARRGGBB words,
//     row after row) or the message (UTF-8)
// The loader ends a session by closing its side; the helper then ends.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>
#include <stdexcept>

namespace skins::protocol {

inline constexpr quint16 kVersion = 1;

inline constexpr qsizetype kHelloBytes = 8;
inline constexpr qsizetype kRequestHeaderBytes = 48;
inline constexpr qsizetype kAnswerHeaderBytes = 24;
inline constexpr qsizetype kMaxNameBytes = 4096;
// A message names the picture, whose name may take kMaxNameBytes.
inline constexpr qsizetype kMaxMessageBytes = kMaxNameBytes + 1024;
inline constexpr quint32 kRatioOne = 1000;
inline constexpr quint32 kMaxRatio = 4000;

// A frame that breaks the protocol; the message says how, in English.
class Malformed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class Format : quint8 { Bmp = 1, Ico, Png, Wmf, Emf };
bool IsMetafile(Format format);

struct Request {
    Format format = Format::Png;
    QSize size{0, 0};
    quint32 ratio = kRatioOne;
    qint64 pixelsLeft = 0;
    qint64 workLeft = 0;
    QString name;
    QByteArray data;
};

enum class Kind : quint8 {
    Picture = 1,    // the picture, drawn
    Failed = 2,     // the message says why it cannot be drawn
    OverPixels = 3, // its size would take the skin over its pixels
    OverWork = 4,   // its drawing work would take the skin over its budget
};

struct Answer {
    Kind kind = Kind::Failed;
    QImage image;    // Picture: Format_RGB32 when opaque, Format_ARGB32 otherwise
    QSize size;      // OverPixels, OverWork: the size its headers give
    QString message; // Failed
};

// The fixed part of a request or an answer, read before the bytes it
// announces.
struct RequestHeader {
    Format format;
    QSize size;
    quint32 ratio;
    qint64 pixelsLeft;
    qint64 workLeft;
    qsizetype nameBytes;
    qsizetype dataBytes;
};
struct AnswerHeader {
    Kind kind;
    quint8 pixelFormat; // 1 opaque, 2 with alpha; 0 unless a picture
    QSize size;
    quint32 ratio;
    qsizetype payloadBytes;
};

// The largest picture data a request may carry.
inline constexpr qsizetype kMaxDataBytes = 32 * 1024 * 1024;

// ---- The helper's side ----
QByteArray Hello();
// Throws Malformed: a wrong tag or version, a format not known, a reserved
// field not 0, a size, ratio, length or budget out of its range.
RequestHeader ParseRequestHeader(QByteArrayView header);
// The request from its header and the bytes that followed it.
Request MakeRequest(const RequestHeader& header, QByteArrayView name, QByteArrayView data);
// The answer's frame. A picture in any format is sent as 32-bit words.
QByteArray EncodeAnswer(const Answer& answer, quint32 ratio);

// ---- The loader's side ----
QByteArray EncodeRequest(const Request& request);
// Throws Malformed unless the bytes are the hello of this version.
void ParseHello(QByteArrayView hello);
// Checks an answer's fixed part against the request it answers before its
// payload is read: a picture no larger than the loader's caps or the
// request's pixels left (at a ratio of 1), at the request's ratio or 1, at the size asked for
// when one was; exactly four bytes a pixel; a message within its cap; a
// refusal whose size bears it out. Throws Malformed.
AnswerHeader ParseAnswerHeader(QByteArrayView header, const Request& asked);
// The answer from its checked header and payload (payloadBytes long). A
// message must be UTF-8 and name the picture (contain asked.name); control
// characters in it become blanks. Throws Malformed.
Answer MakeAnswer(const AnswerHeader& header, QByteArrayView payload, const Request& asked);

} // namespace skins::protocol
