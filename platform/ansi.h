// SPDX-License-Identifier: GPL-2.0-or-later
// Conversion between Qt's Unicode strings and Windows-1252 byte strings.
//
// Every text the tool exchanges with pages, the settings file and the snapshot
// files is a CP1252 byte string (std::string). The table covers all 256 byte
// values: the five bytes that Windows leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) map to the C1 control characters of the same value, as Windows does,
// so every byte string survives a round trip through QString.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace ansi {

// Decodes CP1252 bytes. Never fails.
QString toUnicode(std::string_view bytes);

// Encodes to CP1252; std::nullopt when a character has no CP1252 byte.
std::optional<std::string> fromUnicode(const QString& text);

// Encodes to CP1252; throws ansi::EncodingError naming the first character
// that has no CP1252 byte.
std::string encode(const QString& text);

// The first character of text that CP1252 cannot hold, or -1.
qsizetype firstUnencodable(const QString& text);

class EncodingError : public std::exception {
public:
    explicit EncodingError(QString message) : message_(std::move(message)), utf8_(message_.toStdString()) {}
    const char* what() const noexcept override { return utf8_.c_str(); }
    const QString& message() const { return message_; }

private:
    QString message_;
    std::string utf8_;
};

} // namespace ansi
