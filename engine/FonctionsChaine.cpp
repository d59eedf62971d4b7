// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/FonctionsChaine.h"

#include <cstring>

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// Position of the first occurrence of marker in text at or after from.
std::size_t find(std::string_view marker, std::string_view text, std::size_t from) {
    // An empty marker would match at from each time, and the loops below would never advance. from
    // may equal text.size(), after a marker that ends the text; beyond that the unsigned
    // subtraction below would wrap.
    if (marker.empty() || from > text.size())
        return kNone;
    const void* hit = memmem(text.data() + from, text.size() - from, marker.data(), marker.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : kNone;
}

} // namespace

std::string AfterMarker(std::string_view marker, std::string_view text) {
    const std::size_t p = find(marker, text, 0);
    return p == kNone ? std::string() : std::string(text.substr(p + marker.size()));
}

std::string AfterLastMarker(std::string_view marker, std::string_view text) {
    std::size_t rest = kNone;
    // For "ab" in "1ab2ab3" the hits are at 1 and 4, rest becomes 3, then 6, and "3" is returned.
    for (std::size_t p = find(marker, text, 0); p != kNone; p = find(marker, text, rest))
        rest = p + marker.size();
    return rest == kNone ? std::string() : std::string(text.substr(rest));
}

std::string BeforeMarker(std::string_view marker, std::string_view text) {
    const std::size_t p = find(marker, text, 0);
    return p == kNone ? std::string() : std::string(text.substr(0, p));
}

std::size_t CountMarker(std::string_view marker, std::string_view text) {
    std::size_t count = 0;
    // Skipping the whole marker prevents overlaps: "aa" in "aaa" counts once, as the second search
    // starts at 2.
    for (std::size_t p = find(marker, text, 0); p != kNone; p = find(marker, text, p + marker.size()))
        ++count;
    return count;
}
