#include "platform/system.h"

#include <charconv>
#include <cstdint>
#include <sys/utsname.h>

namespace sys {

OsVersion osVersion() {
    OsVersion v;
    utsname name{};
    if (uname(&name) != 0)
        return v;
    const std::string_view release(name.release);
    const char* p = release.data();
    const char* end = p + release.size();
    auto [next, ec] = std::from_chars(p, end, v.major);
    if (ec == std::errc() && next < end && *next == '.')
        std::from_chars(next + 1, end, v.minor);
    return v;
}

int StrToInt(std::string_view text) {
    const auto fail = [&] {
        throw ConvertError("'" + std::string(text) + "' is not a valid integer value");
    };
    std::string_view s = text;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty())
        fail();
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (ec != std::errc() || ptr != s.data() + s.size() || value < 0)
        fail();
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        fail();
    return static_cast<int>(value);
}

} // namespace sys
