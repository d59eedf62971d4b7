// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/system.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace sys {

// Gathers small services that ask the system or the environment for facts, plus a strict
// text-to-integer conversion. The display helpers work in two steps: fromEnvironment takes a
// snapshot of variables and arguments, and preferredPlatform decides from that snapshot alone. The
// thread wait polls the thread count until it reaches zero or time runs out.
std::optional<OsVersion> windowsVersion() {
    // This build runs on Linux only.
    return std::nullopt;
}

DisplaySession DisplaySession::fromEnvironment(int argc, char** argv) {
    const auto env = [](const char* name) {
        const char* value = std::getenv(name);
        // An unset variable and an empty one both become an empty string, which preferredPlatform
        // reads as absent.
        return std::string(value ? value : "");
    };
    DisplaySession s{env("QT_QPA_PLATFORM"), false, env("DISPLAY"), env("WAYLAND_DISPLAY"), env("XDG_SESSION_TYPE")};
    for (int i = 1; i < argc; ++i)
        s.platformArgument = s.platformArgument || std::string_view(argv[i]) == "-platform";
    return s;
}

std::string preferredPlatform(const DisplaySession& session) {
    const bool wayland = !session.waylandDisplay.empty() || session.sessionType == "wayland";
    if (!session.qpaPlatform.empty() || session.platformArgument || !wayland || session.display.empty())
        return {};
    return "xcb";
}

int StrToInt(std::string_view text) {
    const auto fail = [&] {
        throw ConvertError("'" + std::string(text) + "' is not a valid integer value");
    };
    std::string_view s = text;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty())
        fail();
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    // The sign is already gone, but from_chars takes a minus of its own, so "--5" arrives here as
    // -5 and is refused. The pointer test rejects trailing characters, as in "12a".
    if (ec != std::errc() || ptr != s.data() + s.size() || value < 0)
        fail();
    if (negative)
        value = -value;
    // The 64-bit value lets -2147483648 through, while "$FFFFFFFF" is 4294967295 and fails rather
    // than wrapping to -1.
    if (value < INT32_MIN || value > INT32_MAX)
        fail();
    return static_cast<int>(value);
}

int otherThreads() {
    std::error_code error;
    int threads = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++threads;
    return threads > 0 ? threads - 1 : 0;
}

bool waitForOtherThreadsToEnd(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (otherThreads() > 0) {
        // Tested after the count, so a timeout of 0 still succeeds when no other thread runs.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace sys
