// SPDX-License-Identifier: GPL-2.0-or-later
// Page scanning by markers.
//
// The checks never parse HTML: they cut what they need out of a page around
// fixed marker texts. Occurrences are exact, case-sensitive byte matches,
// taken from left to right without overlap; an empty marker is never found.
// Every function runs in time linear in the length of the text (glibc's
// memmem is a two-way search) and copies the text it returns once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The text behind the first occurrence of marker; empty when it does not occur.
std::string AfterMarker(std::string_view marker, std::string_view text);
// The text behind the last occurrence of marker; empty when it does not occur.
std::string AfterLastMarker(std::string_view marker, std::string_view text);
// The text in front of the first occurrence of marker; empty when it does not occur.
std::string BeforeMarker(std::string_view marker, std::string_view text);
// The number of non-overlapping occurrences of marker, counted from the left.
std::size_t CountMarker(std::string_view marker, std::string_view text);

// A value between two markers: behind the last opening marker, up to the
// first closing marker after it.
inline std::string Between(std::string_view opening, std::string_view closing, std::string_view text) {
    return BeforeMarker(closing, AfterLastMarker(opening, text));
}
