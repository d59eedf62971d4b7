// SPDX-License-Identifier: GPL-2.0-or-later
// The marker functions on any marker and text agree with their plain
// definitions: first occurrence, non-overlapping occurrences from the left,
// the rest behind the last one.
#include "engine/FonctionsChaine.h"
#include "fuzz.h"

#include <algorithm>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte gives the marker's length: short markers recur often.
    const size_t markerSize = std::min<size_t>(data[0] % 8, size - 1);
    const std::string_view marker(reinterpret_cast<const char*>(data) + 1, markerSize);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1 + markerSize, size - 1 - markerSize);
    constexpr size_t npos = std::string_view::npos;

    const size_t first = marker.empty() ? npos : text.find(marker);
    size_t count = 0, rest = 0;
    for (size_t p = first; p != npos; p = text.find(marker, rest)) {
        ++count;
        rest = p + marker.size();
    }
    FUZZ_CHECK(CountMarker(marker, text) == count);
    FUZZ_CHECK(AfterMarker(marker, text) == (count ? text.substr(first + marker.size()) : std::string_view()));
    FUZZ_CHECK(BeforeMarker(marker, text) == (count ? text.substr(0, first) : std::string_view()));
    FUZZ_CHECK(AfterLastMarker(marker, text) == (count ? text.substr(rest) : std::string_view()));
    return 0;
}
