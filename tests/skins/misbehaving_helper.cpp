// SPDX-License-Identifier: GPL-2.0-or-later
// A picture helper that misbehaves when asked to, for the tests: the real
// helper's whole life (skins/helpermain.h: its limits, its sandbox, its
// protocol), whose drawing does what a picture whose bytes read
// "MISBEHAVE <what> [argument]" asks, and draws any other picture as the real
// helper does.
//
// Misbehaving: crash, exit, sleep, spin, stderr (writes there without end),
// garbage, flood, huge, version, cut, length, unnamed, utf8, unborne, ratio
// (answers that the protocol does not allow), bigblock (takes 512 MiB at
// once), memory (takes 4 MiB after 4 MiB up to 1 GiB).
// Trying what the sandbox must refuse, the outcome told in a message that
// names the picture: socket PORT, write PATH, remove PATH, spawn MARKER,
// fork MARKER, exec MARKER, killparent.
#include "skins/drawing.h"
#include "skins/helpermain.h"

#include <QtEndian>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace skins;

// Runs as the real helper does, but with its own drawing function: main passes RunPictureHelper a
// lambda that sends data beginning with "MISBEHAVE " to misbehave() and the rest to DrawPicture.
// misbehave() picks its act by the second word. Some acts end or hang the process; others write
// raw bytes to descriptor 1 themselves and then sleep, exit or write on, so that no regular answer
// follows; the rest try something and return its outcome through told(). writeAll resumes after
// short writes and leaves with code 9 when one fails.
void writeAll(const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(1, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent));
        if (n <= 0)
            ::_exit(9);
        sent += n;
    }
}

// Sleeping uses next to no processor time, so a helper left here meets the wall-clock limit and
// not the processor one. The loop also covers a sleep cut short by a signal.
[[noreturn]] void sleepForever() {
    for (;;) {
        const timespec second{1, 0};
        ::nanosleep(&second, nullptr);
    }
}

// An answer's fixed part, as the helper would write it.
QByteArray answerHeader(quint16 version, quint8 kind, quint8 pixelFormat, quint32 width, quint32 height,
                        quint32 ratio, quint32 payload) {
    // The fields follow the four letters: version at 4, kind at 6, pixel format at 7, width at 8,
    // height at 12, ratio at 16, payload length at 20, little-endian. Nothing checks them against
    // each other, so a caller can make them contradict the payload.
    QByteArray header("PVAN", 4);
    header.resize(protocol::kAnswerHeaderBytes);
    qToLittleEndian<quint16>(version, header.data() + 4);
    header[6] = char(kind);
    header[7] = char(pixelFormat);
    qToLittleEndian<quint32>(width, header.data() + 8);
    qToLittleEndian<quint32>(height, header.data() + 12);
    qToLittleEndian<quint32>(ratio, header.data() + 16);
    qToLittleEndian<quint32>(payload, header.data() + 20);
    return header;
}

// The message begins with the request's name because the protocol refuses one that does not name
// the picture.
protocol::Answer told(const protocol::Request& request, const QString& outcome) {
    protocol::Answer answer;
    answer.kind = protocol::Kind::Failed;
    answer.message = request.name + QStringLiteral(": ") + outcome;
    return answer;
}

// Reads errno, so the call being reported must be the last one made before this.
QString outcome(bool done, const char* what) {
    return done ? QStringLiteral("%1 done").arg(QLatin1String(what))
                : QStringLiteral("%1 refused (%2)").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

protocol::Answer misbehave(const protocol::Request& request) {
    // Word 0 is "MISBEHAVE". value() gives an empty array for a missing word, and an argument with
    // a space in it would be cut there.
    const QList<QByteArray> words = request.data.split(' ');
    const QByteArray what = words.value(1);
    const QByteArray argument = words.value(2);
    if (what == "crash")
        std::abort();
    if (what == "exit")
        ::_exit(0);
    if (what == "sleep")
        sleepForever();
    if (what == "spin") {
        // Being volatile, the counter has to be read and written on each turn, so the loop cannot
        // be optimized away and keeps using processor time.
        volatile unsigned long turns = 0;
        for (;;) {
            const unsigned long next = turns + 1;
            turns = next;
        }
    }
    if (what == "stderr") {
        const QByteArray line(4096, 'e');
        for (;;) {
            // The result is ignored on purpose: a failed write does not end the loop.
            [[maybe_unused]] const ssize_t n = ::write(2, line.constData(), size_t(line.size()));
        }
    }
    if (what == "garbage") {
        writeAll("this is no answer at all, only words");
        sleepForever();
    }
    if (what == "flood")
        for (const QByteArray junk(65536, 'x');;)
            writeAll(junk);
    if (what == "huge") {
        // The header agrees with itself: 4096 x 4096 pixels of 4 bytes are 67108864 bytes. What is
        // wrong is the size against the request's budget, and the bytes that run on past that
        // length.
        writeAll(answerHeader(protocol::kVersion, 1, 2, 4096, 4096, protocol::kRatioOne, 4096u * 4096u * 4u));
        for (const QByteArray pixels(65536, '\xFF');;)
            writeAll(pixels);
    }
    if (what == "version") {
        // Apart from the version this is a correct 2 x 2 picture, 2 * 2 * 4 = 16 bytes, so only
        // the version can be the ground for refusing it.
        writeAll(answerHeader(protocol::kVersion + 1, 1, 2, 2, 2, protocol::kRatioOne, 16) + QByteArray(16, '\0'));
        sleepForever();
    }
    if (what == "cut") {
        // Announces 16 bytes, sends 3 and exits, so the reader meets the end of the stream inside
        // the payload.
        writeAll(answerHeader(protocol::kVersion, 1, 2, 2, 2, protocol::kRatioOne, 16) + QByteArray(3, '\0'));
        ::_exit(0);
    }
    if (what == "length") {
        // The bytes sent match the length announced, 15, but a 2 x 2 picture needs 16.
        writeAll(answerHeader(protocol::kVersion, 1, 2, 2, 2, protocol::kRatioOne, 15) + QByteArray(15, '\0'));
        sleepForever();
    }
    if (what == "unnamed") {
        const QByteArray message = "nothing to see here";
        writeAll(answerHeader(protocol::kVersion, 2, 0, 0, 0, 0, quint32(message.size())) + message);
        sleepForever();
    }
    if (what == "utf8") {
        // FF and FE cannot occur in UTF-8. The name comes first so that the encoding is the
        // message's only defect.
        const QByteArray message = request.name.toUtf8() + "\xFF\xFE";
        writeAll(answerHeader(protocol::kVersion, 2, 0, 0, 0, 0, quint32(message.size())) + message);
        sleepForever();
    }
    if (what == "unborne") {
        // Claims that a 1 x 1 picture goes over the budget; the request must leave room for at
        // least one pixel for this to be false.
        writeAll(answerHeader(protocol::kVersion, 3, 0, 1, 1, 0, 0));
        sleepForever();
    }
    if (what == "ratio") {
        writeAll(answerHeader(protocol::kVersion, 1, 2, 2, 2, 3 * protocol::kRatioOne, 16) + QByteArray(16, '\0'));
        sleepForever();
    }
    if (what == "bigblock") {
        constexpr size_t kBig = size_t(512) << 20;
        void* block = std::malloc(kBig);
        // A large malloc may only reserve addresses; writing to the block makes the memory really
        // taken.
        if (block != nullptr)
            std::memset(block, 1, kBig);
        return told(request, QStringLiteral("%1 MiB taken").arg(block != nullptr ? 512 : 0));
    }
    if (what == "memory") {
        // Blocks of 4 MiB, each written, up to 1 GiB.
        constexpr size_t kBlock = 4 << 20;
        // Counts whole blocks, which are never freed so that they add up: 256 of them are 1024
        // MiB.
        int taken = 0;
        for (; taken < 256; ++taken) {
            void* block = std::malloc(kBlock);
            if (block == nullptr)
                break;
            std::memset(block, taken, kBlock);
        }
        return told(request, QStringLiteral("%1 MiB taken").arg(taken * 4));
    }
    if (what == "socket") {
        // A refusal here is reported as "socket" and a later one as "connect", so the message
        // tells how far the attempt got.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return told(request, outcome(false, "socket"));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(argument.toUInt()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return told(request, outcome(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
                                     "connect"));
    }
    if (what == "write") {
        const int fd = ::open(argument.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // When the open fails, && skips the write and errno is still the open's.
        return told(request, outcome(fd >= 0 && ::write(fd, "written", 7) == 7, "write"));
    }
    if (what == "remove")
        return told(request, outcome(::unlink(argument.constData()) == 0, "remove"));
    if (what == "spawn") {
        const QByteArray command = "echo spawned > " + argument;
        char* const arguments[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                                   const_cast<char*>(command.constData()), nullptr};
        pid_t child = -1;
        // posix_spawn returns its error and need not set errno, so the result is stored there for
        // outcome() to read.
        errno = ::posix_spawn(&child, "/bin/sh", nullptr, nullptr, arguments, nullptr);
        if (errno == 0)
            ::waitpid(child, nullptr, 0);
        return told(request, outcome(errno == 0, "spawn"));
    }
    if (what == "fork") {
        const pid_t child = ::fork();
        // The child must leave by _exit: returning would run a second copy of the helper's loop on
        // the same channel.
        if (child == 0) {
            ::open(argument.constData(), O_WRONLY | O_CREAT, 0600);
            ::_exit(0);
        }
        return told(request, outcome(child > 0, "fork"));
    }
    if (what == "exec") {
        const QByteArray command = "echo executed > " + argument;
        ::execl("/bin/sh", "sh", "-c", command.constData(), static_cast<char*>(nullptr));
        // Reached only when execl failed; on success the shell has replaced this process.
        return told(request, outcome(false, "exec"));
    }
    if (what == "killparent")
        return told(request, outcome(::kill(::getppid(), SIGKILL) == 0, "kill"));
    return told(request, QStringLiteral("no such misbehaviour"));
}

} // namespace

int main(int argc, char** argv) {
    // The prefix ends with a space, so data that is just "MISBEHAVE" is drawn like any other
    // picture.
    RunPictureHelper(argc, argv, [](const protocol::Request& request) {
        return request.data.startsWith("MISBEHAVE ") ? misbehave(request) : DrawPicture(request);
    });
}
