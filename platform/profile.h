// SPDX-License-Identifier: GPL-2.0-or-later
// Windows profile-string access to INI files, byte for byte.
//
// Reading follows the rules of the Windows profile functions:
//  - section and key names match without regard to ASCII case;
//  - blanks (space, tab) around names and around '=' are ignored;
//  - a value loses its outer blanks, then one pair of matching outer quotes;
//  - ';' as first non-blank character starts a comment line;
//  - lines before the first section, and lines without '=', hold no key;
//  - the first occurrence of a section and of a key in it wins;
//  - a value comes back cut to `size - 1` bytes, and up to its first NUL;
//  - a missing file, section or key gives the default less its trailing spaces.
// Line breaks may be CR LF, lone CR or lone LF; a UTF-8 byte-order mark in
// front of the first line is skipped.
//
// Writing keeps every line it does not concern byte for byte, overwrites a key
// on its own line, appends a new key after the last non-blank line of its
// section and a new section at the end of the file, and ends every line it
// writes with CR LF. The file is replaced atomically (temporary file in the
// same folder, then rename), or in place when the folder is not writable but
// the file is; a new file is readable and writable by its owner only.
#pragma once

#include <QString>
#include <stdexcept>
#include <string>
#include <string_view>

namespace profile {

// Raised when a write cannot be carried out; nothing was changed on disk.
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr size_t kDefaultSize = 2048;

std::string readString(const QString& file, std::string_view section, std::string_view key,
                       std::string_view def, size_t size = kDefaultSize);
// The same rules over the bytes of a file already read: for a file that is
// read once and asked for many keys.
std::string readStringFrom(std::string_view contents, std::string_view section, std::string_view key,
                           std::string_view def, size_t size = kDefaultSize);

// Throws WriteError when the file cannot be written, and when the names or the
// value would not stay one line (CR, LF or NUL; '=' in a key, ']' in a section).
void writeString(const QString& file, std::string_view section, std::string_view key, std::string_view value);

} // namespace profile
