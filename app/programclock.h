// SPDX-License-Identifier: GPL-2.0-or-later
// The clock the program's repeated checks are due on: null for the system's
// (the program), another one in a build made for the tests.
#pragma once

#include "platform/wakeclock.h"

wakeclock::Clock* programClock();
