// SPDX-License-Identifier: GPL-2.0-or-later
#include "skins/protocol.h"

#include "skins/picture.h"

#include <QStringDecoder>
#include <QtEndian>
#include <cstring>

namespace skins::protocol {
namespace {

constexpr char kHelloTag[] = "PVPH";
constexpr char kRequestTag[] = "PVRQ";
constexpr char kAnswerTag[] = "PVAN";
// The pixel format codes of an answer; answers without a picture carry 0 there.
constexpr quint8 kOpaque = 1, kWithAlpha = 2;

// Appends little-endian numbers to a frame.
struct Writer {
    QByteArray bytes;
    void tag(const char* tag) { bytes.append(tag, 4); }
    // The type named by the caller sets the width of the field: a deduced number(0) would write
    // four bytes where the frame may want one or two.
    template <typename T> void number(T value) {
        char raw[sizeof(T)];
        qToLittleEndian<T>(value, raw);
        bytes.append(raw, sizeof(T));
    }
};

// Reads the little-endian fields of a fixed header that the caller has
// checked to be whole.
struct Reader {
    QByteArrayView bytes;
    qsizetype at = 0;
    bool tag(const char* tag) {
        const bool same = std::memcmp(bytes.data() + at, tag, 4) == 0;
        at += 4;
        return same;
    }
    template <typename T> T number() {
        const T value = qFromLittleEndian<T>(bytes.data() + at);
        at += sizeof(T);
        return value;
    }
};

// The one way a check fails here: Malformed leaves the parser at once, so the lines after a check
// may rely on it.
void need(bool condition, const char* what) {
    if (!condition)
        throw Malformed(what);
}

// Compared unsigned, before the side becomes an int, so that no side turns negative.
bool sideInRange(quint32 side) { return side >= 1 && side <= quint32(kMaxPictureSide); }

// Widened before the multiplication, so that the product is not computed in int.
qint64 area(QSize size) { return qint64(size.width()) * size.height(); }

// A size asked for, scaled to device pixels.
QSize devicePixels(QSize size, quint32 ratio) {
    // Rounds to the nearest pixel by adding half before dividing: 18 at a ratio of 1250
    // thousandths is 22.5, which gives 23. ParseAnswerHeader compares sizes exactly, so a picture
    // drawn with another rounding is refused.
    return QSize(int((qint64(size.width()) * ratio + kRatioOne / 2) / kRatioOne),
                 int((qint64(size.height()) * ratio + kRatioOne / 2) / kRatioOne));
}

// Decodes strictly, then puts a space for each control character, line breaks and escapes
// included, so the message stays on one line.
QString cleanMessage(QByteArrayView bytes) {
    // Stateless makes a character cut at the end an error, instead of bytes held back for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    need(!decoder.hasError(), "its message is not UTF-8");
    for (QChar& c : text)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
            c = QLatin1Char(' ');
    return text;
}

} // namespace

bool IsMetafile(Format format) { return format == Format::Wmf || format == Format::Emf; }

QByteArray Hello() {
    Writer w;
    w.tag(kHelloTag);
    w.number<quint16>(kVersion);
    w.number<quint16>(0);
    return w.bytes;
}

// The length is checked first because Reader does not check bounds itself.
void ParseHello(QByteArrayView hello) {
    need(hello.size() == kHelloBytes, "its greeting is cut");
    Reader r{hello};
    need(r.tag(kHelloTag), "it did not greet");
    need(r.number<quint16>() == kVersion, "it speaks another version");
    need(r.number<quint16>() == 0, "its greeting is wrong");
}

// Lays out a fixed header, then the name, then the data. The header carries both lengths, so the
// receiver can read it alone and know how much follows. The fields must keep the order and widths
// that ParseRequestHeader reads.
QByteArray EncodeRequest(const Request& request) {
    // The limit and the length field count UTF-8 bytes, not characters.
    const QByteArray name = request.name.toUtf8();
    need(name.size() <= kMaxNameBytes && request.data.size() <= kMaxDataBytes, "the request is too large");
    Writer w;
    w.tag(kRequestTag);
    w.number<quint16>(kVersion);
    w.number<quint8>(quint8(request.format));
    w.number<quint8>(0);
    // No size asked for must be given as 0 x 0: a default QSize is -1 x -1, which becomes a huge
    // unsigned number that ParseRequestHeader refuses.
    w.number<quint32>(quint32(request.size.width()));
    w.number<quint32>(quint32(request.size.height()));
    w.number<quint32>(request.ratio);
    w.number<quint32>(quint32(name.size()));
    w.number<quint32>(quint32(request.data.size()));
    w.number<quint32>(0);
    w.number<qint64>(request.pixelsLeft);
    w.number<qint64>(request.workLeft);
    w.bytes.reserve(w.bytes.size() + name.size() + request.data.size());
    w.bytes += name;
    w.bytes += request.data;
    return w.bytes;
}

RequestHeader ParseRequestHeader(QByteArrayView header) {
    need(header.size() == kRequestHeaderBytes, "the request's header is cut");
    Reader r{header};
    need(r.tag(kRequestTag), "not a request");
    need(r.number<quint16>() == kVersion, "a request of another version");
    const quint8 format = r.number<quint8>();
    // Checked before the cast to Format. The test takes Bmp as the lowest code and Emf as the
    // highest, so a format added outside that range must change it.
    need(format >= quint8(Format::Bmp) && format <= quint8(Format::Emf), "a picture format not known");
    need(r.number<quint8>() == 0, "a reserved field is set");
    // Two declarators are evaluated in order, so the width is read first; arguments of a single
    // function call would have no such fixed order.
    const quint32 width = r.number<quint32>(), height = r.number<quint32>();
    // Both sides zero means that no size is asked for; a single zero side is refused.
    need((width == 0 && height == 0) || (sideInRange(width) && sideInRange(height)), "a size out of range");
    const quint32 ratio = r.number<quint32>();
    need(ratio >= kRatioOne / 2 && ratio <= kMaxRatio, "a pixel ratio out of range");
    const quint32 nameBytes = r.number<quint32>(), dataBytes = r.number<quint32>();
    // Bounds both lengths while only the header has been parsed, before MakeRequest is given the
    // name and data.
    need(nameBytes <= kMaxNameBytes && dataBytes <= kMaxDataBytes, "a length out of range");
    need(r.number<quint32>() == 0, "a reserved field is set");
    const qint64 pixelsLeft = r.number<qint64>(), workLeft = r.number<qint64>();
    need(pixelsLeft >= 0 && workLeft >= 0, "a budget out of range");
    return {Format(format), QSize(int(width), int(height)), ratio, pixelsLeft, workLeft, qsizetype(nameBytes),
            qsizetype(dataBytes)};
}

Request MakeRequest(const RequestHeader& header, QByteArrayView name, QByteArrayView data) {
    need(name.size() == header.nameBytes && data.size() == header.dataBytes, "the request is cut");
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The decoder does its work when its result becomes a QString, so hasError() is asked only
    // after this line.
    Request request{header.format, header.size,        header.ratio, header.pixelsLeft, header.workLeft,
                    decoder.decode(name), data.toByteArray()};
    need(!decoder.hasError(), "the picture's name is not UTF-8");
    return request;
}

// Every kind fills the same header fields, with zeros where a field does not apply, since
// ParseAnswerHeader refuses stray values. The ratio is written for pictures alone.
QByteArray EncodeAnswer(const Answer& answer, quint32 ratio) {
    Writer w;
    w.tag(kAnswerTag);
    w.number<quint16>(kVersion);
    w.number<quint8>(quint8(answer.kind));
    switch (answer.kind) {
    case Kind::Picture: {
        const bool alpha = answer.image.hasAlphaChannel();
        // Either format holds a pixel as one 32-bit number with alpha in the top byte, not
        // premultiplied, which is the form MakeAnswer reads back.
        const QImage image =
            answer.image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        w.number<quint8>(alpha ? kWithAlpha : kOpaque);
        w.number<quint32>(quint32(image.width()));
        w.number<quint32>(quint32(image.height()));
        w.number<quint32>(ratio);
        const qsizetype row = qsizetype(image.width()) * 4;
        w.number<quint32>(quint32(row * image.height()));
        w.bytes.reserve(w.bytes.size() + row * image.height());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            // In little-endian memory a row is already in the order of the frame and is copied
            // whole; otherwise each pixel is converted.
            if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
                w.bytes.append(reinterpret_cast<const char*>(line), row);
            } else {
                for (int x = 0; x < image.width(); ++x)
                    w.number<quint32>(line[x]);
            }
        }
        break;
    }
    case Kind::Failed: {
        QByteArray message = answer.message.toUtf8();
        if (message.size() > kMaxMessageBytes) {
            // Cut at a character's first byte.
            qsizetype end = kMaxMessageBytes;
            // Bytes of the form 10xxxxxx continue a character. If the limit falls on the second
            // byte of a two-byte character, the cut moves back one and drops both; half a
            // character would make cleanMessage refuse the whole message.
            while (end > 0 && (quint8(message.at(end)) & 0xC0) == 0x80)
                --end;
            message.truncate(end);
        }
        w.number<quint8>(0);
        w.number<quint32>(0);
        w.number<quint32>(0);
        w.number<quint32>(0);
        w.number<quint32>(quint32(message.size()));
        w.bytes += message;
        break;
    }
    case Kind::OverPixels:
    case Kind::OverWork:
        w.number<quint8>(0);
        // The size goes back with the refusal so that the asker can do the sum again against its
        // own budget.
        w.number<quint32>(quint32(answer.size.width()));
        w.number<quint32>(quint32(answer.size.height()));
        w.number<quint32>(0);
        w.number<quint32>(0);
        break;
    }
    return w.bytes;
}

// Checks the answer's header against the request that was sent, not just for its form, so that a
// wrong size, ratio or refusal is caught before the payload is used. MakeAnswer relies on these
// checks.
AnswerHeader ParseAnswerHeader(QByteArrayView header, const Request& asked) {
    need(header.size() == kAnswerHeaderBytes, "its answer's header is cut");
    Reader r{header};
    need(r.tag(kAnswerTag), "it did not answer");
    need(r.number<quint16>() == kVersion, "it answered in another version");
    const quint8 kind = r.number<quint8>();
    const quint8 pixelFormat = r.number<quint8>();
    const quint32 width = r.number<quint32>(), height = r.number<quint32>();
    const quint32 ratio = r.number<quint32>(), payload = r.number<quint32>();
    AnswerHeader parsed{Kind(kind), pixelFormat, QSize(), ratio, qsizetype(payload)};
    switch (Kind(kind)) {
    case Kind::Picture: {
        need(pixelFormat == kOpaque || pixelFormat == kWithAlpha, "a pixel format not known");
        need(sideInRange(width) && sideInRange(height), "a picture larger than the loader takes");
        parsed.size = QSize(int(width), int(height));
        // A ratio of 1 is taken as well, whatever was asked for: not every picture is drawn for
        // the screen's resolution.
        need(ratio == asked.ratio || ratio == kRatioOne, "a picture at a pixel ratio not asked for");
        // Must come before the budget check, which divides by the ratio squared.
        need(ratio >= kRatioOne / 2 && ratio <= kMaxRatio, "a pixel ratio out of range");
        // The budget counts pixels at a ratio of 1.
        need(area(parsed.size) * kRatioOne * kRatioOne / (qint64(ratio) * ratio) <= asked.pixelsLeft,
             "a picture over what is left of the skin's budget");
        // Uses the answer's own ratio, so a picture sent at 1 must have exactly the size asked
        // for. Without a size asked for, only the caps and the budget bind.
        if (!asked.size.isEmpty())
            need(parsed.size == devicePixels(asked.size, ratio), "a picture at a size not asked for");
        // Four bytes a pixel, exactly: MakeAnswer steps through the payload by the picture's size
        // and checks no further bounds.
        need(qint64(payload) == area(parsed.size) * 4, "a picture whose length is not its size");
        break;
    }
    case Kind::Failed:
        need(pixelFormat == 0 && width == 0 && height == 0 && ratio == 0, "a message with a picture's fields");
        need(payload >= 1 && payload <= quint32(kMaxMessageBytes), "a message of a length out of range");
        break;
    case Kind::OverPixels:
    case Kind::OverWork:
        need(pixelFormat == 0 && ratio == 0 && payload == 0, "a refusal with a payload");
        need(sideInRange(width) && sideInRange(height), "a refusal of a size out of range");
        parsed.size = QSize(int(width), int(height));
        if (Kind(kind) == Kind::OverPixels) {
            // The reverse of the test for a picture, so that one of exactly the pixels left cannot
            // be refused. With 1000 left, a refusal of 40 x 40 (1600) holds and one of 30 x 30
            // (900) does not.
            need(area(parsed.size) > asked.pixelsLeft, "a refusal that the skin's budget does not bear out");
        } else {
            need(IsMetafile(asked.format), "a refusal of drawing work for a picture that is no metafile");
            // The work is computed again from the bytes that were sent and the frame reported:
            // 1000 bytes on 196 x 196 cost 1000 * (38416 + 16384) = 54800000.
            need(MetafileWork(asked.data.size(), parsed.size) > asked.workLeft,
                 "a refusal that the skin's budget does not bear out");
        }
        break;
    default:
        throw Malformed("an answer of a kind not known");
    }
    return parsed;
}

// Expects a header that ParseAnswerHeader returned for the same request; here the payload is only
// compared with the length it gave.
Answer MakeAnswer(const AnswerHeader& header, QByteArrayView payload, const Request& asked) {
    need(payload.size() == header.payloadBytes, "its answer is cut");
    Answer answer;
    answer.kind = header.kind;
    answer.size = header.size;
    switch (header.kind) {
    case Kind::Picture: {
        QImage image(header.size, header.pixelFormat == kOpaque ? QImage::Format_RGB32 : QImage::Format_ARGB32);
        // QImage is null when its memory cannot be had; writing its rows would then be invalid.
        need(!image.isNull(), "a picture that does not fit in memory");
        const qsizetype row = qsizetype(header.size.width()) * 4;
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
            const char* from = payload.data() + row * y;
            for (int x = 0; x < image.width(); ++x) {
                const quint32 pixel = qFromLittleEndian<quint32>(from + 4 * x);
                // RGB32 expects an alpha byte of 0xFF, so it is set whatever was sent.
                line[x] = header.pixelFormat == kOpaque ? pixel | 0xFF000000u : pixel;
            }
        }
        image.setDevicePixelRatio(qreal(header.ratio) / kRatioOne);
        answer.image = image;
        break;
    }
    case Kind::Failed:
        answer.message = cleanMessage(payload);
        // Keeps the loader's rule that an error names its file; the name is looked for in the
        // cleaned text.
        need(answer.message.contains(asked.name), "its message does not name the picture");
        break;
    // A refusal has no payload: its size was copied above.
    case Kind::OverPixels:
    case Kind::OverWork:
        break;
    }
    return answer;
}

} // namespace skins::protocol
