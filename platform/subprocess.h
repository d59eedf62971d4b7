// SPDX-License-Identifier: GPL-2.0-or-later
// A helper program run as a child process that is talked to through its
// standard input and output, and that cannot hold up its parent: every
// exchange has a deadline, reads never go past what is asked, writing to a
// child that has gone fails instead of raising SIGPIPE, and the child is
// killed and reaped when the object goes.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/types.h>

namespace subprocess {

using Clock = std::chrono::steady_clock;

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// How a child ended.
struct Ending {
    bool signalled = false;
    int code = 0; // the exit code, or the signal's number
    // "exit code 3", "signal 11 (Segmentation fault)"
    std::string text() const;
};

class Child {
  public:
    // Starts `program` with `arguments` (after its name) and exactly the
    // environment given ("NAME=value" entries). Its standard input and output
    // are one end of a stream socket pair, its standard error a pipe, both
    // held by this object; it inherits no other descriptor, starts in a
    // session of its own (no controlling terminal) with every signal at its
    // default action and none blocked. Throws Error when it cannot be started
    // (the program is missing or not executable).
    Child(const std::string& program, const std::vector<std::string>& arguments,
          const std::vector<std::string>& environment);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    enum class Io {
        Done,     // `out` all sent, `in` holds `want` bytes
        Closed,   // the child closed its end, or has gone
        TimedOut, // the deadline passed first
    };
    // Sends what is left of `out` (dropping from its front what was sent)
    // while reading into `in` until it holds `want` bytes: never a byte more.
    // What the child writes on its standard error meanwhile is kept up to
    // kKeptErrorBytes, the rest read and dropped.
    Io exchange(QByteArrayView& out, QByteArray& in, qsizetype want, Clock::time_point deadline);

    // How the child ended, once it has: waits for it until the deadline
    // (std::nullopt then) and reaps it.
    std::optional<Ending> waitEnded(Clock::time_point deadline);
    // Kills the child (SIGKILL) and reaps it: how it ended, which is the
    // child's own ending when it had ended already.
    Ending kill();

    static constexpr qsizetype kKeptErrorBytes = 16 * 1024;
    // The beginning of what the child wrote on its standard error.
    const QByteArray& errorOutput() const { return errors_; }

  private:
    void readErrors();
    void closeErrors();

    pid_t pid_ = -1;
    int io_ = -1;     // the socket: the child's standard input and output
    int errors_fd_ = -1;
    QByteArray errors_;
    std::optional<Ending> ended_;
};

} // namespace subprocess
