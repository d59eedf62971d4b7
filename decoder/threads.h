// SPDX-License-Identifier: GPL-2.0-or-later
// Threads of the module that nobody joins: they finish what a sound server
// keeps waiting (opening or closing a device, the end of a playing thread)
// after the caller has moved on. The module is never unloaded (it is linked
// with -z nodelete), so its code stays in place while they run.
#pragma once

#include <functional>

namespace decoder {

// Runs `work` on a new detached thread; false when no thread can be had.
bool runDetached(std::function<void()> work);

} // namespace decoder
