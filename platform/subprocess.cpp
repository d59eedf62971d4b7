// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/subprocess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace subprocess {
namespace {

std::string systemError(int error) { return std::strerror(error); }

// Takes the descriptor by reference and leaves -1 in it, so a second call does nothing and cannot
// close a number that has since been reused.
void closeQuietly(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A descriptor of 3 or more: a parent started with a standard descriptor
// closed could otherwise be given 0, 1 or 2, which the child's own would
// overwrite.
int aboveStandard(int fd) {
    if (fd >= 3)
        return fd;
    // Picks the lowest free number from 3 up and keeps close-on-exec: 1 might become 5. The old
    // number is closed on failure too, hence errno is saved first.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    ::close(fd);
    if (moved < 0)
        throw Error("cannot set up the child's descriptors: " + systemError(error));
    return moved;
}

void setNonBlocking(int fd) {
    // F_SETFL replaces the whole set of status flags, so the present ones are read and kept.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        throw Error("cannot set up the child's descriptors: " + systemError(errno));
}

// The waitpid calls here ask for no stopped or continued children, so a status that is not a
// signal's is an exit.
Ending endingOf(int status) {
    if (WIFSIGNALED(status))
        return {true, WTERMSIG(status)};
    return {false, WEXITSTATUS(status)};
}

// Milliseconds until the deadline, rounded up; 0 once it passed.
int msUntil(Clock::time_point deadline) {
    // Rounding up turns 0.3 ms left into 1, so callers take 0 to mean expired. The cap of one hour
    // keeps the value within int; a later deadline is measured again on the callers' next round.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

// posix_spawn's file actions and attributes, released whatever happens.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// The list borrows the strings' own storage and ends with the null that posix_spawn expects; the
// strings must outlive its use.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> list;
    list.reserve(strings.size() + 1);
    for (const std::string& s : strings)
        list.push_back(const_cast<char*>(s.c_str()));
    list.push_back(nullptr);
    return list;
}

} // namespace

std::string Ending::text() const {
    if (!signalled)
        return "exit code " + std::to_string(code);
    const char* name = ::strsignal(code);
    return "signal " + std::to_string(code) + (name != nullptr ? std::string(" (") + name + ")" : std::string());
}

Child::Child(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment) {
    // One socket pair serves as both the child's standard input and its output; standard error
    // gets a separate pipe.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw Error("cannot make the child's channel: " + systemError(errno));
    int childIo = aboveStandard(pair[1]);
    io_ = aboveStandard(pair[0]);
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        const int error = errno;
        closeQuietly(childIo);
        closeQuietly(io_);
        throw Error("cannot make the child's error channel: " + systemError(error));
    }
    int childErrors = aboveStandard(errorPipe[1]);
    errors_fd_ = aboveStandard(errorPipe[0]);

    SpawnSetup setup;
    // The copies made by dup2 lose close-on-exec and so survive into the program. Actions run in
    // the order added: closing from 3 up must come last, or the sources would be gone.
    posix_spawn_file_actions_adddup2(&setup.actions, childIo, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, childIo, 1);
    posix_spawn_file_actions_adddup2(&setup.actions, childErrors, 2);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // An exec keeps blocked and ignored signals; the child starts with none blocked and default
    // actions, whatever the parent had set.
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The temporary pointer lists live until the end of this full expression, which covers the
    // call. The error comes back as the result, not in errno.
    const int started = ::posix_spawn(&pid_, program.c_str(), &setup.actions, &setup.attributes,
                                      pointers(argv).data(), pointers(environment).data());
    // While the parent held these ends open, it would see no end of file after the child had gone.
    closeQuietly(childIo);
    closeQuietly(childErrors);
    if (started != 0) {
        // A constructor that throws gets no destructor call, so the parent's ends are closed here.
        pid_ = -1;
        closeQuietly(io_);
        closeQuietly(errors_fd_);
        throw Error(systemError(started));
    }
    setNonBlocking(io_);
    setNonBlocking(errors_fd_);
}

// A child still running is killed and reaped, so it leaves no zombie.
Child::~Child() {
    if (pid_ > 0 && !ended_)
        kill();
    closeQuietly(io_);
    closeErrors();
}

void Child::closeErrors() { closeQuietly(errors_fd_); }

void Child::readErrors() {
    // A bounded number of reads: a child that writes without end must not
    // keep the parent here past its deadline.
    char block[4096];
    for (int reads = 0; reads < 16; ++reads) {
        const ssize_t got = ::read(errors_fd_, block, sizeof block);
        if (got > 0) {
            // Output past the kept amount is still read, then dropped, so that the pipe empties
            // and the child can go on writing.
            const qsizetype kept = std::min<qsizetype>(got, kKeptErrorBytes - errors_.size());
            if (kept > 0)
                errors_.append(block, kept);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // End of file or a real error closes the descriptor; exchange then stops polling it, as a
        // hung-up pipe would wake every poll at once.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            closeErrors();
        return;
    }
}

// Sends and receives in one loop, so neither side waits on the other's full buffer. want is the
// total size of in, including bytes already there; out shrinks as bytes leave. After Closed or
// TimedOut both show how far it got.
Child::Io Child::exchange(QByteArrayView& out, QByteArray& in, qsizetype want, Clock::time_point deadline) {
    for (;;) {
        const bool sending = !out.isEmpty();
        const bool reading = in.size() < want;
        // Tested before the deadline, so a finished exchange is Done even when late.
        if (!sending && !reading)
            return Io::Done;
        if (io_ < 0)
            return Io::Closed;
        pollfd watched[2] = {{io_, static_cast<short>((sending ? POLLOUT : 0) | (reading ? POLLIN : 0)), 0},
                             {errors_fd_, POLLIN, 0}};
        const int timeout = msUntil(deadline);
        if (timeout == 0)
            return Io::TimedOut;
        const int ready = ::poll(watched, errors_fd_ >= 0 ? 2 : 1, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw Error("cannot wait for the child: " + systemError(errno));
        }
        if (errors_fd_ >= 0 && watched[1].revents != 0)
            readErrors();
        const short events = watched[0].revents;
        if (sending && (events & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t sent = ::send(io_, out.data(), static_cast<size_t>(std::min<qsizetype>(out.size(), 1 << 16)),
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0)
                out = out.sliced(sent);
            else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return Io::Closed; // EPIPE, ECONNRESET: the child has gone
        }
        if (reading && (events & (POLLIN | POLLERR | POLLHUP)) != 0) {
            const qsizetype room = std::min<qsizetype>(want - in.size(), 1 << 16);
            const qsizetype had = in.size();
            // Grown for the read, then cut to what came: 10 bytes held, room for 90 and 40
            // received leave 50; a failed read leaves 10.
            in.resize(had + room);
            const ssize_t got = ::recv(io_, in.data() + had, static_cast<size_t>(room), MSG_DONTWAIT);
            in.resize(had + std::max<qsizetype>(got, 0));
            if (got == 0)
                return Io::Closed;
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return Io::Closed;
        }
    }
}

// Returns empty when the deadline passes and leaves the child running. The child is tried before
// the clock, so even a past deadline gets one check.
std::optional<Ending> Child::waitEnded(Clock::time_point deadline) {
    if (ended_)
        return ended_;
    // A descriptor of the process, readable once it has ended; where the
    // kernel has none, short waits between tries.
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) {
            ended_ = endingOf(status);
            break;
        }
        if (reaped < 0 && errno != EINTR)
            throw Error("cannot wait for the child: " + systemError(errno));
        const int timeout = msUntil(deadline);
        if (timeout == 0)
            break;
        if (errors_fd_ >= 0)
            readErrors();
        pollfd watched{process, POLLIN, 0};
        if (process >= 0)
            ::poll(&watched, 1, timeout);
        else
            ::poll(nullptr, 0, std::min(timeout, 2));
    }
    if (process >= 0)
        ::close(process);
    return ended_;
}

Ending Child::kill() {
    // Once reaped, the process number may belong to another process, so no signal is sent.
    if (ended_)
        return *ended_;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            // Reaped elsewhere: it has gone all the same.
            ended_ = Ending{true, SIGKILL};
            return *ended_;
        }
    }
    // A child that had exited before the signal still reports its own exit code.
    ended_ = endingOf(status);
    return *ended_;
}

} // namespace subprocess
