// SPDX-License-Identifier: GPL-2.0-or-later
// Confinement of a process that handles outside input (the picture helper):
// limits the kernel enforces on its resources, and a system-call filter
// (seccomp, built with libseccomp) that leaves it nothing to reach but the
// descriptors it was started with and files it may read.
//
// The process confines itself, in this order, before it reads a byte of its
// input: CloseDescriptorsFrom(3) first thing, LimitResources before its
// libraries are set up (their memory counts too), Confine once they are.
#pragma once

#include <stdexcept>
#include <string>

namespace sandbox {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Limits {
    // RLIMIT_AS: mappings past it fail (an allocation returns null). Not set
    // when AddressSpaceLimitHolds() is false.
    long long addressSpaceBytes = 256LL * 1024 * 1024;
    // RLIMIT_CPU: SIGXCPU at this many seconds of processor time, SIGKILL a
    // second later.
    int cpuSeconds = 2;
};

// False in a build with AddressSanitizer, which reserves terabytes of address
// space at start: there the sanitizer's own allocator limits stand in (the
// confined program sets them, see its main).
bool AddressSpaceLimitHolds();

// Closes every descriptor from `first` up: whatever the starting process let
// through.
void CloseDescriptorsFrom(int first);

// Sets the limits on this process, the hard limit with the soft one so that
// they cannot be raised again; no core file (PR_SET_DUMPABLE off too, which
// also keeps other processes of the user from tracing it), no file written
// (RLIMIT_FSIZE 0), at most 64 open descriptors. Throws Error.
void LimitResources(const Limits& limits);

// Sets PR_SET_NO_NEW_PRIVS, then loads the filter. Every system call that is
// not listed stops the process with SIGSYS (after a line on standard error
// naming the call). Allowed:
//  - reading: read, readv, pread64, preadv, lseek, close, dup, dup2, dup3,
//    fcntl, the stat family (fstat, newfstatat, stat, lstat, statx, statfs,
//    fstatfs), access, faccessat(2), readlink(at), getdents(64), getcwd:
//    fontconfig and FreeType read the system's fonts, Qt loads its image
//    plugins;
//  - open and openat only read-only: any of O_WRONLY, O_RDWR, O_CREAT,
//    O_TRUNC, O_APPEND, O_TMPFILE fails with EACCES; openat2 (whose flags a
//    filter cannot see) fails with ENOSYS, so the C library falls back;
//  - writing only to descriptors 1 and 2 (write, writev), its pipes to the
//    starting process; any other descriptor gives EBADF (in a sanitizer
//    build, whose runtime probes memory by writing it into a pipe of its
//    own, pipe2 is allowed and writing to any descriptor);
//  - memory: mmap, munmap, mremap, mprotect, brk, madvise, mincore;
//  - threads, which Qt's image conversions start: clone with CLONE_THREAD
//    (any other clone, fork and vfork fail with EPERM; clone3, whose flags a
//    filter cannot see, fails with ENOSYS so that the C library uses clone),
//    futex, set_robust_list, set_tid_address, rseq, eventfd2 (Qt's event
//    dispatcher of a new thread), sched_yield, sched_getaffinity and the
//    other sched_get* calls, prctl PR_SET_NAME and PR_GET_NAME (others fail
//    with EINVAL);
//  - time and signals: clock_gettime, clock_getres, gettimeofday, time,
//    nanosleep, clock_nanosleep, rt_sigaction, rt_sigprocmask, rt_sigreturn,
//    sigaltstack, restart_syscall, and kill and tgkill aimed at this process
//    only (anything else fails with EPERM): abort() and raise();
//  - identity and limits: getpid, gettid, getppid, getuid, geteuid, getgid,
//    getegid, getresuid, getresgid, uname, sysinfo, getrusage, times,
//    getrandom, getrlimit, prlimit64 reading only, getcpu;
//  - waiting on its own descriptors: poll, ppoll;
//  - exit, exit_group.
// Refused with an error, so that the libraries go on (fontconfig writes its
// cache when it may): socket and socketpair (EACCES); mkdir(at), rmdir,
// unlink(at), rename(at/at2), link(at), symlink(at), chmod and chown in all
// their forms, utime(s), utimensat, futimesat, truncate, ftruncate,
// fallocate, mknod(at), creat (EACCES); ioctl (ENOTTY); wait4 and waitid
// (ECHILD). Everything else, among them execve and execveat, connect,
// ptrace, process_vm_readv and every other call, stops the process.
// Throws Error when the filter cannot be built or loaded.
void Confine();

} // namespace sandbox
