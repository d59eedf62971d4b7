// SPDX-License-Identifier: GPL-2.0-or-later
// Marker scanning throughput against glibc's memmem counting the same marker.
//
// The page is 16 MiB full of markers, the worst case for a scan that copies
// the rest of the text at each occurrence. Each function is timed as the best
// of several runs; the ratio is memmem's time over the function's time, so 1.0
// means as fast as memmem and the goal is at least 0.5.
#include "engine/FonctionsChaine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

volatile std::size_t g_sink;

double bestSeconds(const std::function<std::size_t()>& run, int repeats = 7) {
    double best = 1e9;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        g_sink = run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

std::size_t memmemCount(const std::string& marker, const std::string& text) {
    std::size_t count = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (const void* hit = memmem(p, static_cast<std::size_t>(end - p), marker.data(), marker.size())) {
        ++count;
        p = static_cast<const char*>(hit) + marker.size();
    }
    return count;
}

} // namespace

int main() {
    const std::string marker = "guid=";
    const std::string unit = "<a href=\"/tnt/orderdetails?guid=0f3c\">";
    std::string page;
    page.reserve(16u << 20);
    while (page.size() + unit.size() <= (16u << 20))
        page += unit;
    const std::string last = page + "tail\">";

    const double ref = bestSeconds([&] { return memmemCount(marker, last); });
    const double mib = static_cast<double>(last.size()) / (1 << 20);
    std::printf("page: %.1f MiB, %zu markers; memmem count: %.1f ms (%.0f MiB/s)\n", mib,
                memmemCount(marker, last), ref * 1e3, mib / ref);

    struct Case {
        const char* name;
        std::function<std::size_t()> run;
    } cases[] = {
        {"CountMarker", [&] { return CountMarker(marker, last); }},
        {"AfterLastMarker", [&] { return AfterLastMarker(marker, last).size(); }},
        {"AfterMarker", [&] { return AfterMarker(marker, last).size(); }},
        {"BeforeMarker", [&] { return BeforeMarker("tail\">", last).size(); }},
    };
    for (const Case& c : cases) {
        const double t = bestSeconds(c.run);
        std::printf("%-16s %8.1f ms  ratio to memmem %.2f (goal >= 0.50)\n", c.name, t * 1e3, ref / t);
    }
    return 0;
}
