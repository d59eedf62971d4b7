// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/sandbox.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace sandbox {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

void setLimit(int resource, rlim_t soft, rlim_t hard, const char* name) {
    const rlimit limit{soft, hard};
    if (::setrlimit(resource, &limit) != 0)
        throw Error(std::string("cannot set ") + name + ": " + std::strerror(errno));
}

// Writes "<prefix><number>\n" with async-signal-safe calls only.
void writeNumberLine(const char* prefix, long number) {
    char text[96];
    std::size_t length = 0;
    for (const char* p = prefix; *p != '\0' && length < 60; ++p)
        text[length++] = *p;
    char digits[24];
    int count = 0;
    unsigned long value = number < 0 ? 0UL - static_cast<unsigned long>(number) : static_cast<unsigned long>(number);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < 20);
    if (number < 0)
        text[length++] = '-';
    while (count > 0)
        text[length++] = digits[--count];
    text[length++] = '\n';
    [[maybe_unused]] const ssize_t written = ::write(2, text, length);
}

// A call the filter refuses: said on standard error, then the process ends
// with SIGSYS as if the kernel had killed it. The call itself never ran.
void refused(int, siginfo_t* info, void*) {
    writeNumberLine("picture helper: system call refused by the sandbox: ", info->si_syscall);
    // SA_RESETHAND put the default action back: SIGSYS now ends the process.
    ::raise(SIGSYS);
}

class Filter {
  public:
    Filter() : context_(seccomp_init(SCMP_ACT_TRAP)) {
        if (context_ == nullptr)
            throw Error("cannot create the system-call filter");
        // Every thread of the process, those its libraries started already
        // included, gets the filter.
        if (seccomp_attr_set(context_, SCMP_FLTATR_CTL_TSYNC, 1) != 0)
            throw Error("cannot have the system-call filter cover every thread");
    }
    ~Filter() { seccomp_release(context_); }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // A rule for `call` with up to two argument comparisons. A call that this
    // architecture does not have is left out.
    void add(std::uint32_t action, int call, std::initializer_list<scmp_arg_cmp> comparisons = {}) {
        if (call < 0)
            return;
        const int result = seccomp_rule_add_array(context_, action, call, static_cast<unsigned>(comparisons.size()),
                                                  comparisons.begin());
        if (result != 0)
            throw Error(std::string("cannot add a rule for system call ") + std::to_string(call) + ": " +
                        std::strerror(-result));
    }
    void allow(std::initializer_list<int> calls) {
        for (int call : calls)
            add(SCMP_ACT_ALLOW, call);
    }
    void fail(int error, std::initializer_list<int> calls) {
        for (int call : calls)
            add(SCMP_ACT_ERRNO(static_cast<std::uint32_t>(error)), call);
    }
    void load() {
        const int result = seccomp_load(context_);
        if (result != 0)
            throw Error(std::string("cannot load the system-call filter: ") + std::strerror(-result));
    }

  private:
    scmp_filter_ctx context_;
};

// A comparison of argument `argument` of a call (libseccomp's SCMP_A*
// macros are C compound literals).
scmp_arg_cmp compared(unsigned argument, scmp_compare operation, scmp_datum_t value, scmp_datum_t other = 0) {
    return scmp_arg_cmp{argument, operation, value, other};
}

// The flags of an open that may change a file or make one.
constexpr scmp_datum_t kWritingOpenFlags[] = {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND, O_TMPFILE & ~O_DIRECTORY};

scmp_datum_t writingOpenMask() {
    scmp_datum_t mask = 0;
    for (scmp_datum_t flag : kWritingOpenFlags)
        mask |= flag;
    return mask;
}

// open (flags in argument 1) and openat (argument 2): read-only, or EACCES.
void readOnlyOpen(Filter& filter, int call, unsigned flagsArgument) {
    filter.add(SCMP_ACT_ALLOW, call, {compared(flagsArgument, SCMP_CMP_MASKED_EQ, writingOpenMask(), 0)});
    for (scmp_datum_t flag : kWritingOpenFlags)
        filter.add(SCMP_ACT_ERRNO(EACCES), call, {compared(flagsArgument, SCMP_CMP_MASKED_EQ, flag, flag)});
}

// Descriptor 1 and 2 only, else EBADF.
void toOwnPipes(Filter& filter, int call) {
    filter.add(SCMP_ACT_ALLOW, call, {compared(0, SCMP_CMP_EQ, 1)});
    filter.add(SCMP_ACT_ALLOW, call, {compared(0, SCMP_CMP_EQ, 2)});
    filter.add(SCMP_ACT_ERRNO(EBADF), call, {compared(0, SCMP_CMP_EQ, 0)});
    filter.add(SCMP_ACT_ERRNO(EBADF), call, {compared(0, SCMP_CMP_GT, 2)});
}

// A signal aimed at this process only, else EPERM.
void atSelf(Filter& filter, int call, scmp_datum_t self) {
    filter.add(SCMP_ACT_ALLOW, call, {compared(0, SCMP_CMP_EQ, self)});
    filter.add(SCMP_ACT_ERRNO(EPERM), call, {compared(0, SCMP_CMP_NE, self)});
}

} // namespace

bool AddressSpaceLimitHolds() { return !kAddressSanitizer; }

void CloseDescriptorsFrom(int first) { ::closefrom(first); }

void LimitResources(const Limits& limits) {
    if (AddressSpaceLimitHolds()) {
        const auto bytes = static_cast<rlim_t>(limits.addressSpaceBytes);
        setLimit(RLIMIT_AS, bytes, bytes, "the address-space limit");
    }
    const auto cpu = static_cast<rlim_t>(limits.cpuSeconds);
    setLimit(RLIMIT_CPU, cpu, cpu + 1, "the processor-time limit");
    setLimit(RLIMIT_CORE, 0, 0, "the core-file limit");
    setLimit(RLIMIT_FSIZE, 0, 0, "the file-size limit");
    setLimit(RLIMIT_NOFILE, 64, 64, "the open-file limit");
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        throw Error(std::string("cannot turn core dumps off: ") + std::strerror(errno));
}

void Confine() {
    struct sigaction onRefused {};
    onRefused.sa_sigaction = refused;
    onRefused.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER;
    sigemptyset(&onRefused.sa_mask);
    if (::sigaction(SIGSYS, &onRefused, nullptr) != 0)
        throw Error(std::string("cannot handle SIGSYS: ") + std::strerror(errno));
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        throw Error(std::string("cannot set no-new-privileges: ") + std::strerror(errno));

    Filter filter;
    filter.allow({
        // Reading what it may open, and its own descriptors.
        SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(preadv), SCMP_SYS(lseek), SCMP_SYS(close),
        SCMP_SYS(dup), SCMP_SYS(dup2), SCMP_SYS(dup3), SCMP_SYS(fcntl), SCMP_SYS(fstat), SCMP_SYS(newfstatat),
        SCMP_SYS(stat), SCMP_SYS(lstat), SCMP_SYS(statx), SCMP_SYS(statfs), SCMP_SYS(fstatfs), SCMP_SYS(access),
        SCMP_SYS(faccessat), SCMP_SYS(faccessat2), SCMP_SYS(readlink), SCMP_SYS(readlinkat), SCMP_SYS(getdents),
        SCMP_SYS(fadvise64),
        SCMP_SYS(getdents64), SCMP_SYS(getcwd),
        // Memory.
        SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect), SCMP_SYS(brk), SCMP_SYS(madvise),
        SCMP_SYS(mincore),
        // Threads.
        SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(set_tid_address), SCMP_SYS(rseq),
        SCMP_SYS(eventfd2), SCMP_SYS(sched_yield), SCMP_SYS(sched_getaffinity), SCMP_SYS(sched_getparam),
        SCMP_SYS(sched_getscheduler), SCMP_SYS(sched_get_priority_min), SCMP_SYS(sched_get_priority_max),
        // Time and signals.
        SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(time),
        SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep), SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask),
        SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack), SCMP_SYS(restart_syscall),
        // Identity and limits.
        SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(getppid), SCMP_SYS(getuid), SCMP_SYS(geteuid),
        SCMP_SYS(getgid), SCMP_SYS(getegid), SCMP_SYS(getresuid), SCMP_SYS(getresgid), SCMP_SYS(uname),
        SCMP_SYS(sysinfo), SCMP_SYS(getrusage), SCMP_SYS(times), SCMP_SYS(getrandom), SCMP_SYS(getrlimit),
        SCMP_SYS(getcpu),
        // Waiting on its own descriptors, and ending.
        SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(exit), SCMP_SYS(exit_group),
    });
    readOnlyOpen(filter, SCMP_SYS(open), 1);
    readOnlyOpen(filter, SCMP_SYS(openat), 2);
    filter.fail(ENOSYS, {SCMP_SYS(openat2), SCMP_SYS(clone3)});
    if (kAddressSanitizer) {
        // The sanitizers' runtime tells whether memory may be read by
        // writing it into a pipe of its own (UBSan does for every dynamic
        // type it checks): in a sanitizer build the process may make pipes
        // and write to any descriptor it has, none of which leads out of it
        // but its channel.
        filter.allow({SCMP_SYS(pipe2), SCMP_SYS(write), SCMP_SYS(writev)});
    } else {
        toOwnPipes(filter, SCMP_SYS(write));
        toOwnPipes(filter, SCMP_SYS(writev));
    }

    filter.add(SCMP_ACT_ALLOW, SCMP_SYS(clone), {compared(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)});
    filter.add(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), {compared(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)});
    filter.fail(EPERM, {SCMP_SYS(fork), SCMP_SYS(vfork)});

    const auto self = static_cast<scmp_datum_t>(::getpid());
    atSelf(filter, SCMP_SYS(kill), self);
    atSelf(filter, SCMP_SYS(tgkill), self);
    filter.add(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), {compared(2, SCMP_CMP_EQ, 0)});
    filter.add(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(prlimit64), {compared(2, SCMP_CMP_NE, 0)});
    filter.add(SCMP_ACT_ALLOW, SCMP_SYS(prctl), {compared(0, SCMP_CMP_EQ, PR_SET_NAME)});
    filter.add(SCMP_ACT_ALLOW, SCMP_SYS(prctl), {compared(0, SCMP_CMP_EQ, PR_GET_NAME)});
    static_assert(PR_GET_NAME == PR_SET_NAME + 1);
    filter.add(SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(prctl), {compared(0, SCMP_CMP_LT, PR_SET_NAME)});
    filter.add(SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(prctl), {compared(0, SCMP_CMP_GT, PR_GET_NAME)});

    filter.fail(EACCES, {SCMP_SYS(socket), SCMP_SYS(socketpair)});
    filter.fail(EACCES, {SCMP_SYS(mkdir),      SCMP_SYS(mkdirat),   SCMP_SYS(rmdir),     SCMP_SYS(unlink),
                         SCMP_SYS(unlinkat),   SCMP_SYS(rename),    SCMP_SYS(renameat),  SCMP_SYS(renameat2),
                         SCMP_SYS(link),       SCMP_SYS(linkat),    SCMP_SYS(symlink),   SCMP_SYS(symlinkat),
                         SCMP_SYS(chmod),      SCMP_SYS(fchmod),    SCMP_SYS(fchmodat),  SCMP_SYS(chown),
                         SCMP_SYS(fchown),     SCMP_SYS(fchownat),  SCMP_SYS(lchown),    SCMP_SYS(utime),
                         SCMP_SYS(utimes),     SCMP_SYS(utimensat), SCMP_SYS(futimesat), SCMP_SYS(truncate),
                         SCMP_SYS(ftruncate),  SCMP_SYS(fallocate), SCMP_SYS(mknod),     SCMP_SYS(mknodat),
                         SCMP_SYS(creat)});
    filter.fail(ENOTTY, {SCMP_SYS(ioctl)});
    filter.fail(ECHILD, {SCMP_SYS(wait4), SCMP_SYS(waitid)});
    filter.load();
}

} // namespace sandbox
