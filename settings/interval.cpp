// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings/interval.h"

#include "settings/settings.h"

#include <charconv>
#include <string>

namespace settings {

int ParseInterval(std::string_view stored) {
    // Digits only: no sign, no blanks inside, no hexadecimal form.
    if (stored.empty() || stored.size() > 9)
        return kIntervalOff;
    int minutes = 0;
    const auto [end, error] = std::from_chars(stored.data(), stored.data() + stored.size(), minutes);
    if (error != std::errc() || end != stored.data() + stored.size() || stored.front() == '-')
        return kIntervalOff;
    return minutes >= kIntervalMin && minutes <= kIntervalMax ? minutes : kIntervalOff;
}

int ReadInterval() { return ParseInterval(ReadSetting("INTERVALLE")); }

void WriteInterval(int minutes) { WriteSetting("INTERVALLE", std::to_string(minutes)); }

} // namespace settings
