// SPDX-License-Identifier: GPL-2.0-or-later
#include "skins/helpermain.h"

#include "platform/sandbox.h"

#include <QGuiApplication>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <malloc.h>
#include <unistd.h>

// Under AddressSanitizer the address-space limit cannot hold (it reserves
// terabytes at start): its allocator is limited instead, an allocation past
// the limit failing as one past the address space would, and the process is
// ended when its resident memory passes a bound. The leak check would run at
// exit, which the helper never reaches (it ends with _exit).
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=256:hard_rss_limit_mb=768:"
           "quarantine_size_mb=32:detect_leaks=0";
}
#endif

namespace skins {
namespace {

[[noreturn]] void fail(int code, const std::string& message) {
    char line[1024];
    const int length = std::snprintf(line, sizeof line, "pakvista-picture-helper: %s\n", message.c_str());
    if (length > 0) {
        [[maybe_unused]] const ssize_t written =
            ::write(2, line, std::min(static_cast<size_t>(length), sizeof line - 1));
    }
    ::_exit(code);
}

// Reads exactly `size` bytes of the input; false when it ended before the
// first of them.
bool readExactly(char* into, qsizetype size) {
    qsizetype got = 0;
    while (got < size) {
        const ssize_t n = ::read(0, into + got, static_cast<size_t>(size - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(3, std::string("cannot read a request: ") + std::strerror(errno));
        if (n == 0) {
            if (got == 0)
                return false;
            fail(3, "a request is cut");
        }
        got += n;
    }
    return true;
}

void writeAll(const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(1, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(3, std::string("cannot answer: ") + std::strerror(errno));
        sent += n;
    }
}

long long numberArgument(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value <= 0)
        fail(2, std::string("not a positive number: ") + text);
    return value;
}

} // namespace

void RunPictureHelper(int argc, char** argv, const DrawFunction& draw) {
    sandbox::CloseDescriptorsFrom(3);
    if (argc != 5 || std::strcmp(argv[1], "--address-space") != 0 || std::strcmp(argv[3], "--cpu") != 0)
        fail(2, "usage: pakvista-picture-helper --address-space BYTES --cpu SECONDS (started by PakVista)");
    sandbox::Limits limits;
    limits.addressSpaceBytes = numberArgument(argv[2]);
    limits.cpuSeconds = static_cast<int>(std::min(numberArgument(argv[4]), 3600LL));
    try {
        sandbox::LimitResources(limits);
    } catch (const sandbox::Error& e) {
        fail(2, e.what());
    }
    // One arena: each thread's own would reserve 64 MiB of address space.
    mallopt(M_ARENA_MAX, 1);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    // Never destroyed: the process ends with _exit.
    new QGuiApplication(qtArgc, argv);

    try {
        sandbox::Confine();
    } catch (const sandbox::Error& e) {
        fail(2, e.what());
    }
    writeAll(protocol::Hello());

    QByteArray header(protocol::kRequestHeaderBytes, Qt::Uninitialized);
    while (readExactly(header.data(), header.size())) {
        protocol::RequestHeader parsed;
        try {
            parsed = protocol::ParseRequestHeader(header);
        } catch (const protocol::Malformed& e) {
            fail(3, std::string("malformed request: ") + e.what());
        }
        QByteArray name(parsed.nameBytes, Qt::Uninitialized);
        QByteArray data(parsed.dataBytes, Qt::Uninitialized);
        if (!readExactly(name.data(), name.size()) || !readExactly(data.data(), data.size()))
            fail(3, "a request is cut");
        protocol::Request request;
        try {
            request = protocol::MakeRequest(parsed, name, data);
        } catch (const protocol::Malformed& e) {
            fail(3, std::string("malformed request: ") + e.what());
        }
        name.clear();
        data.clear();
        const protocol::Answer answer = draw(request);
        const auto ratio = answer.kind == protocol::Kind::Picture
                               ? static_cast<quint32>(qRound(answer.image.devicePixelRatio() * protocol::kRatioOne))
                               : 0;
        writeAll(protocol::EncodeAnswer(answer, ratio));
    }
    ::_exit(0);
}

} // namespace skins
