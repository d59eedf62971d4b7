// SPDX-License-Identifier: GPL-2.0-or-later
// The recording decoder module: a stand-in for PakVista.dll that accepts
// every call (unless told otherwise) and logs each one, one line per call:
// the entry's name and its arguments, "ESSetLimits(4660,0,0)". Handles and
// numbers are decimal, volumes hexadecimal, texts as given ("null" for a null
// pointer). Its instance handle is kRecHandle.
//
// The player never binds the control functions below; the tests reach them
// through their own handle on the module.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kRecHandle = 4660;

// The values the module hands to the callbacks (RecInvoke).
inline constexpr std::int32_t kRecBits = 16, kRecChannels = 2, kRecSampleRate = 44100, kRecSize = 4096;
inline constexpr std::int32_t kRecSeekFrom = 1000, kRecSeekMode = 2, kRecBytesToRead = 16;

extern "C" {
// Configures the module, one command at a time:
//   "reset"                 forget the log and every setting below
//   "clearlog"              forget the log
//   "refuse ENTRY CODE"     ENTRY returns false (ESInitModule: 0); ESLastError then reports CODE
//   "mode N"                what ESGetPlayerMode returns
//   "volume HEX"            what ESGetVolume delivers
//   "cansetvolume 0|1"      what ESCanSetVolume writes
//   "haseq 0|1"             what ESHasEQ writes
// Returns 0 for a command it does not know.
typedef int (*RecConfigureFn)(const char* command);
// The log since the last reset, one call per line; valid until the next call.
typedef const char* (*RecGetLogFn)(void);
// Calls the registered callback of that name ("OutputProc", "OutputActionProc",
// "InputOpenProc", ...) from a thread of the module's own, then logs its result
// and the values it wrote: "InputSeekProc->1 newPos=1500". flag is the Init
// argument of OutputActionProc.
typedef void (*RecInvokeFn)(const char* callback, std::int32_t flag);
// Hands every line to observer as it is logged, and "unloaded" when the module
// leaves memory.
typedef void (*RecSetObserverFn)(void (*observer)(const char* line));
}
