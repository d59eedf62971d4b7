// SPDX-License-Identifier: GPL-2.0-or-later
// Small system services: the operating-system version and the integer
// conversion that the settings' positions go through.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sys {

struct OsVersion {
    int major = 0;
    int minor = 0;
};

// The version of Windows the program runs on; none on any other system.
std::optional<OsVersion> windowsVersion();

// What the session offers the program to show its window on.
struct DisplaySession {
    std::string qpaPlatform;     // QT_QPA_PLATFORM: the user's choice, if any
    bool platformArgument = false; // "-platform" on the command line
    std::string display;         // DISPLAY: an X11 server (XWayland on a Wayland desktop)
    std::string waylandDisplay;  // WAYLAND_DISPLAY
    std::string sessionType;     // XDG_SESSION_TYPE
    static DisplaySession fromEnvironment(int argc, char** argv);
};

// The platform plugin to ask Qt for, or empty to leave Qt's choice: X11 on a
// Wayland desktop that offers it too, unless the user chose, since moving the
// window, restoring its position and its shaped outline need X11.
std::string preferredPlatform(const DisplaySession& session);

class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A 32-bit integer from text: leading blanks, an optional sign, then decimal
// digits or a hexadecimal form ("$1F", "0x1F"). Anything else throws
// ConvertError "'text' is not a valid integer value".
int StrToInt(std::string_view text);

// The threads of the process besides the one that asks, as the system
// lists them (a thread that is ending is still listed).
int otherThreads();
// Waits until the process runs no other thread, at most timeoutMs; whether
// it got there.
bool waitForOtherThreadsToEnd(int timeoutMs);

} // namespace sys
