// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/programclock.h"

// Answers null on each call, so callers must allow for it.
wakeclock::Clock* programClock() { return nullptr; }
