// SPDX-License-Identifier: GPL-2.0-or-later
// Threads of the module that a call waits for only a while: opening or
// closing a device, which a hung sound server can keep waiting. One that
// ends in time is joined; one that does not is left to end on its own, and
// the module then stays in memory for good, so that the thread's code stays
// in place whoever unloads the module. A playing thread pins the module too
// (ESPlay): it runs beside the caller until a stop.
#pragma once

#include <chrono>
#include <functional>

namespace decoder {

// Runs `work` on a thread of its own and waits for it at most `patience`:
// true when it ended (joined), false when it was left running. Without a
// thread to be had, `work` runs here.
bool runWithin(std::function<void()> work, std::chrono::milliseconds patience);

// Keeps the module in memory for the rest of the process: for a thread of
// its own that outlives the call that started it.
void pinModule();

} // namespace decoder
