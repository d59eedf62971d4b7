// SPDX-License-Identifier: GPL-2.0-or-later
// Opt-in diagnostic trace.
//
// When the environment variable PAKVISTA_TRACE names a file, each event is
// appended to it as one UTF-8 line: the milliseconds since the program started,
// the event kind, then the event's fields, separated by tabs. CR, LF, tab and
// backslash inside a field are written as \r, \n, \t and \\ so that a line is
// always one event. Without the variable nothing is written and an event costs
// one branch. Safe to call from any thread.
//
// Kinds: status, sound, box, open, http, error, check, watch, notify, and for
// those who drive the window: menu (shown, active, chosen, hidden) and focus.
// Callers never pass a password, a form body, a cookie or a console query.
#pragma once

#include <QString>
#include <initializer_list>

namespace trace {

bool enabled();
void event(const char* kind, std::initializer_list<QString> fields);

// Reads PAKVISTA_TRACE again (tests that point the trace elsewhere).
void reopen();

} // namespace trace
