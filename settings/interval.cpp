// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings/interval.h"

#include "settings/settings.h"

#include <string>

namespace settings {

// Converts INTERVALLE between stored text and minutes: reading applies the key's range, so "3"
// reads as 0, while writing stores the number unchecked.
int ParseInterval(std::string_view stored) { return static_cast<int>(CheckedNumber(key::Intervalle, stored)); }

int ReadInterval(const Store& store) { return static_cast<int>(store.number(key::Intervalle)); }

void WriteInterval(int minutes, Store& store) { store.write(key::Intervalle, std::to_string(minutes)); }

} // namespace settings
