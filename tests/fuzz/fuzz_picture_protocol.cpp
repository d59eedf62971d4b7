// SPDX-License-Identifier: GPL-2.0-or-later
// The picture helper's protocol on any bytes, both its sides. The first byte
// chooses the side:
//   0  the helper's: the rest is a request (its header, then its name and
//      data); what parses stays within the caps and encodes back to the same
//      bytes;
//   1  the loader's: a request, told by the next bytes (format, flags: a size
//      asked, a pixel ratio of 2; width, height; pixels left u32; metafile
//      work left u64; name and data, each a length byte and its bytes), then
//      the rest as its answer; what the loader accepts is within what it
//      asked, and a picture encoded again gives the same picture;
//   2  the loader's: the rest as the helper's greeting.
#include "fuzz.h"
#include "skins/picture.h"
#include "skins/protocol.h"

#include <QtEndian>
#include <algorithm>

using namespace skins::protocol;

namespace {

// Reads the request's fields from the front of the input.
struct Reader {
    QByteArrayView bytes;
    bool take(qsizetype count, QByteArrayView& out) {
        if (bytes.size() < count)
            return false;
        out = bytes.first(count);
        bytes = bytes.sliced(count);
        return true;
    }
};

void helperSide(QByteArrayView bytes) {
    if (bytes.size() < kRequestHeaderBytes)
        return;
    RequestHeader header;
    try {
        header = ParseRequestHeader(bytes.first(kRequestHeaderBytes));
    } catch (const Malformed&) {
        return;
    }
    FUZZ_CHECK(header.nameBytes <= kMaxNameBytes && header.dataBytes <= kMaxDataBytes);
    FUZZ_CHECK(header.size.width() <= skins::kMaxPictureSide && header.size.height() <= skins::kMaxPictureSide);
    const QByteArrayView rest = bytes.sliced(kRequestHeaderBytes);
    if (rest.size() < header.nameBytes + header.dataBytes)
        return;
    try {
        const Request request =
            MakeRequest(header, rest.first(header.nameBytes), rest.sliced(header.nameBytes, header.dataBytes));
        FUZZ_CHECK(EncodeRequest(request) == bytes.first(kRequestHeaderBytes + header.nameBytes + header.dataBytes));
    } catch (const Malformed&) {
    }
}

void loaderSide(QByteArrayView bytes) {
    Reader in{bytes};
    QByteArrayView fixed, name, data, length;
    if (!in.take(16, fixed))
        return;
    Request asked;
    asked.format = Format(quint8(fixed.at(0)) % 5 + 1);
    const quint8 flags = quint8(fixed.at(1));
    if ((flags & 1) != 0)
        asked.size = QSize(quint8(fixed.at(2)) % 64 + 1, quint8(fixed.at(3)) % 64 + 1);
    asked.ratio = (flags & 2) != 0 ? 2 * kRatioOne : kRatioOne;
    asked.pixelsLeft = qFromLittleEndian<quint32>(fixed.data() + 4);
    asked.workLeft = qint64(qFromLittleEndian<quint64>(fixed.data() + 8) >> 1);
    if (!in.take(1, length) || !in.take(quint8(length.at(0)), name) || !in.take(1, length) ||
        !in.take(quint8(length.at(0)), data))
        return;
    asked.name = QString::fromUtf8(name);
    asked.data = data.toByteArray();
    QByteArrayView answer;
    if (!in.take(kAnswerHeaderBytes, answer))
        return;
    try {
        const AnswerHeader header = ParseAnswerHeader(answer, asked);
        // A picture's pixels, counted at a ratio of 1, within what is left.
        const auto atRatioOne = [&header](qint64 devicePixels) {
            return devicePixels * kRatioOne * kRatioOne / (qint64(header.ratio) * header.ratio);
        };
        if (header.kind == Kind::Picture)
            FUZZ_CHECK(atRatioOne(header.payloadBytes / 4) <= asked.pixelsLeft);
        else
            FUZZ_CHECK(header.payloadBytes <= kMaxMessageBytes);
        if (in.bytes.size() < header.payloadBytes)
            return;
        const Answer made = MakeAnswer(header, in.bytes.first(header.payloadBytes), asked);
        switch (made.kind) {
        case Kind::Picture: {
            const QImage& image = made.image;
            FUZZ_CHECK(!image.isNull() && image.width() <= skins::kMaxPictureSide &&
                       image.height() <= skins::kMaxPictureSide);
            FUZZ_CHECK(atRatioOne(qint64(image.width()) * image.height()) <= asked.pixelsLeft);
            // Encoded again by the helper's side, the same picture.
            const QByteArray again = EncodeAnswer(made, header.ratio);
            const AnswerHeader reparsed = ParseAnswerHeader(again.first(kAnswerHeaderBytes), asked);
            const Answer remade = MakeAnswer(reparsed, QByteArrayView(again).sliced(kAnswerHeaderBytes), asked);
            FUZZ_CHECK(remade.image == image);
            break;
        }
        case Kind::Failed:
            FUZZ_CHECK(made.message.contains(asked.name));
            break;
        case Kind::OverPixels:
        case Kind::OverWork:
            FUZZ_CHECK(made.size.width() >= 1 && made.size.width() <= skins::kMaxPictureSide);
            FUZZ_CHECK(made.size.height() >= 1 && made.size.height() <= skins::kMaxPictureSide);
            break;
        }
    } catch (const Malformed&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size) - 1);
    switch (data[0]) {
    case 0:
        helperSide(bytes);
        break;
    case 1:
        loaderSide(bytes);
        break;
    case 2:
        try {
            ParseHello(bytes);
            FUZZ_CHECK(bytes == Hello());
        } catch (const Malformed&) {
        }
        break;
    default:
        break;
    }
    return 0;
}
