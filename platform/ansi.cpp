// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ansi.h"

#include <array>

namespace ansi {
namespace {

// Unicode code points of bytes 0x80 to 0x9F; the rest of CP1252 equals Latin-1.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Outside 0x80 to 0x9F the byte equals the code point; the rest is a reverse search of kHigh,
// whose index is the byte's offset from 0x80. U+2122 sits at index 25 and gives 0x99. U+0080 has
// no table entry, since byte 0x80 decodes to U+20AC, so it gives -1.
int byteFor(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    for (int i = 0; i < 32; ++i)
        if (kHigh[static_cast<size_t>(i)] == c)
            return 0x80 + i;
    return -1;
}

} // namespace

QString toUnicode(std::string_view bytes) {
    // One byte gives one UTF-16 unit, so the length is known and the loop overwrites the
    // uninitialised units.
    QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* dst = out.data();
    for (unsigned char b : bytes)
        *dst++ = QChar(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80u] : char16_t(b));
    return out;
}

qsizetype firstUnencodable(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i)
        if (byteFor(text.at(i).unicode()) < 0)
            return i;
    return -1;
}

// All or nothing: one character without a byte discards the whole result, while empty text gives
// an empty string, not std::nullopt.
std::optional<std::string> fromUnicode(const QString& text) {
    std::string out;
    out.resize(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int b = byteFor(text.at(i).unicode());
        if (b < 0)
            return std::nullopt;
        out[static_cast<size_t>(i)] = static_cast<char>(b);
    }
    return out;
}

std::string encode(const QString& text) {
    if (auto bytes = fromUnicode(text))
        return *std::move(bytes);
    // fromUnicode() and this search both rest on byteFor(), so after a failed encoding this is a
    // valid index, not -1.
    const qsizetype at = firstUnencodable(text);
    // A surrogate pair stands for one character: show it whole.
    const qsizetype len = text.at(at).isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
    throw EncodingError(QStringLiteral("Le caractère « %1 » ne peut pas être enregistré.").arg(text.mid(at, len)));
}

} // namespace ansi
