// SPDX-License-Identifier: GPL-2.0-or-later
// INTERVALLE: how often the parcel is checked again while the window stays
// open, in minutes.
//
// 0, the default, checks once per start. A stored value from 5 to 1440 (a
// day) is honoured; anything else (missing, empty, not a plain decimal
// number, out of range) reads as 0 (the key's rule, keys.h). The menu entry
// writes 60 or 0.
#pragma once

#include "settings/keys.h"
#include "settings/settings.h"

#include <string_view>

namespace settings {

inline constexpr int kIntervalOff = 0;
inline constexpr int kIntervalHourly = 60;
inline constexpr int kIntervalMin = static_cast<int>(key::Intervalle.min);
inline constexpr int kIntervalMax = static_cast<int>(key::Intervalle.max);

// The honoured interval of a stored value: 0 or kIntervalMin..kIntervalMax.
int ParseInterval(std::string_view stored);

int ReadInterval(const Store& store = File());
// Writes INTERVALLE as a decimal number. Throws profile::WriteError when the
// file cannot be written.
void WriteInterval(int minutes, Store& store = File());

} // namespace settings
