// Small system services: the operating-system version and the integer
// conversion that the settings' positions go through.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace sys {

struct OsVersion {
    int major = 0;
    int minor = 0;
};

// The kernel release as reported by uname ("6.1.0-18-amd64" -> 6.1).
OsVersion osVersion();

class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A 32-bit integer from text: leading blanks, an optional sign, then decimal
// digits or a hexadecimal form ("$1F", "0x1F"). Anything else throws
// ConvertError "'text' is not a valid integer value".
int StrToInt(std::string_view text);

} // namespace sys
