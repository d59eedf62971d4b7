// SPDX-License-Identifier: GPL-2.0-or-later
#include "skins/skinfile.h"

#include "skins/picture.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skins {
namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes the descriptor it holds.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

QString tooLarge(const QString& kind, const QString& path, qint64 maxBytes) {
    return QStringLiteral("%1 \"%2\" is too large (more than %3 bytes)").arg(kind, path).arg(maxBytes);
}

} // namespace

QByteArray ReadSkinFile(const QString& path, qint64 maxBytes, const QString& kind) {
    // O_NONBLOCK: opening a FIFO without a writer would wait for one; the
    // status then tells what was opened before anything is read.
    const Descriptor file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0)
        throw OpenError(path, systemError(errno));
    struct stat status {};
    if (::fstat(file.fd, &status) != 0)
        throw OpenError(path, systemError(errno));
    if (!S_ISREG(status.st_mode))
        throw OpenError(path, QStringLiteral("Not a regular file"));
    // The size a file claims is checked first (a sparse file of a gigabyte is
    // refused without reading it); files of the kernel claim none, so the
    // reading stops at the cap whatever they hold.
    if (status.st_size > maxBytes)
        throw Error(tooLarge(kind, path, maxBytes));
    // Read in blocks of a fixed size: some files of the kernel take nothing
    // else (reads of their own unit only).
    constexpr qsizetype kBlock = 64 * 1024;
    QByteArray data;
    data.reserve(static_cast<qsizetype>(status.st_size));
    QByteArray block(kBlock, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(file.fd, block.data(), static_cast<size_t>(block.size()));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw Error(QStringLiteral("Cannot read file \"%1\". %2").arg(path, systemError(errno)));
        }
        if (got == 0)
            break;
        if (data.size() + got > maxBytes)
            throw Error(tooLarge(kind, path, maxBytes));
        data.append(block.constData(), static_cast<qsizetype>(got));
    }
    return data;
}

bool IsSmallRegularFile(const QString& path, qint64 maxBytes) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode) &&
           status.st_size <= maxBytes;
}

} // namespace skins
