// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings/Unit2.h"

#include <QString>

namespace settings {
namespace {

// Turns a password into text that a settings line can hold, and back. Scrambling derives a shift
// from the login, moves each byte by it, then encodes the result; unscrambling decodes first, then
// moves the bytes the rest of the way round 256. A login without a usable shift, or a stored text
// that does not decode, ends in a beep and a warning.
const char* const kWriteFailed = "Ooops ! Une erreur d'enregistrement des paramètres est survenue !\r\n"
                                 "Merci de contacter le concepteur du logiciel.";
const char* const kReadFailed = "Ooops ! Une erreur de lecture des paramètres est survenue !\r\n"
                                "Merci de contacter le concepteur du logiciel.";

std::string shifted(const std::string& text, int shift) {
    std::string out(text.size(), '\0');
    // The unsigned cast keeps bytes above 127 from going negative, and the mask wraps: 250 shifted
    // by 70 is 320, stored as 64.
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<char>((static_cast<unsigned char>(text[i]) + shift) & 0xFF);
    return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// True when a settings line gives the text back unchanged.
bool storesPlainly(const std::string& s) {
    if (s.empty())
        return true;
    // The explicit length of 3 keeps the NUL in the search set; without it the string would end
    // before it.
    if (s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return false;
    if (isBlank(s.front()) || isBlank(s.back()))
        return false;
    // A matching outer pair would be taken for the line's own quoting. A single quote character
    // alone is no pair and stays plain.
    return !(s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front());
}

const char kHex[] = "0123456789ABCDEF";

} // namespace

std::string EncodeStored(const std::string& s) {
    if (storesPlainly(s))
        return s;
    std::string out = "\" ";
    for (unsigned char c : s) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    out += '"';
    return out;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::optional<std::string> DecodeStored(const std::string& s) {
    // EncodeStored never leaves a text with a leading blank plain, so a space here marks the
    // hexadecimal form; the enclosing quotes are expected to be gone already.
    if (s.empty() || s.front() != ' ')
        return s;
    const std::string_view hex = std::string_view(s).substr(1);
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexValue(hex[i]), lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

namespace {

void tellFailure(dialogs::Dialogs& dialogs, const char* text) {
    dialogs.beep(dialogs::Beep::Plain);
    dialogs.warning(QString::fromUtf8(text));
}

} // namespace

std::optional<int> PasswordShift(const std::string& login) {
    if (login.empty())
        return std::nullopt;
    std::string key(1, kScramblerLeadingDigit);
    // Indexes 7 and 8 are the 8th and 9th characters. Login "ABCDEFG42" gives the key "742", and
    // an eight-character "ABCDEFG4" gives "74"; with at most three digits the value cannot
    // overflow.
    for (size_t i = 7; i < 9 && i < login.size(); ++i)
        key += login[i];
    int value = 0;
    for (const char c : key) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

void ScramblePassword(const std::string& login, const std::string& password, std::string& out,
                      dialogs::Dialogs& dialogs) {
    const std::optional<int> shift = PasswordShift(login);
    if (!shift) {
        tellFailure(dialogs, kWriteFailed);
        return;
    }
    out = EncodeStored(shifted(password, *shift));
}

void UnscramblePassword(const std::string& login, const std::string& stored, std::string& out,
                        dialogs::Dialogs& dialogs) {
    // Comes before the login is looked at, so an empty stored text raises no warning even when the
    // login has no shift.
    if (stored.empty())
        return;
    const std::optional<int> shift = PasswordShift(login);
    const std::optional<std::string> bytes = DecodeStored(stored);
    if (!shift || !bytes) {
        tellFailure(dialogs, kReadFailed);
        return;
    }
    // Adds the complement instead of subtracting: for 742 the remainder is 230 and the complement
    // 26, together a full turn of 256. A remainder of 0 gives 256, which the mask in shifted makes
    // no move at all.
    out = shifted(*bytes, 256 - *shift % 256);
}

} // namespace settings
