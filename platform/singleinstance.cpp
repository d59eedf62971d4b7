// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/singleinstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

namespace singleinstance {
namespace {

// How long a later program tries to reach the running one: long enough for
// one that is just starting to listen.
constexpr int kReachMs = 2000;
constexpr qsizetype kMaxMessage = 64;

// $XDG_RUNTIME_DIR; in a session that did not set it, a folder of the user's
// own in the temporary folder, which nobody else may enter. Empty when there
// is none to be had: the program then runs without the guard.
QString runtimeFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    const QString folder = QDir::tempPath() + QStringLiteral("/pakvista-%1").arg(::getuid());
    const QByteArray path = QFile::encodeName(folder);
    ::mkdir(path.constData(), 0700);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 077) != 0)
        return {};
    return folder;
}

} // namespace

QString sessionKey(const QString& program) {
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty())
        display = qEnvironmentVariable("DISPLAY");
    QString key = program.toLower() + QLatin1Char('-') + (display.isEmpty() ? QStringLiteral("none") : display);
    // A file name: letters, digits, '-', '_' and '.' only.
    for (QChar& c : key)
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_') && c != QLatin1Char('.'))
            c = QLatin1Char('_');
    return key;
}

Guard::Guard(const QString& key, QObject* parent) : Guard(runtimeFolder(), key, parent) {}

Guard::Guard(const QString& folder, const QString& key, QObject* parent)
    : QObject(parent), lock_(folder.isEmpty() ? QString() : folder + QLatin1Char('/') + key + QStringLiteral(".lock")),
      socket_(folder.isEmpty() ? QString() : folder + QLatin1Char('/') + key + QStringLiteral(".socket")) {
    // Held for the whole run, however long: never stale by age, only once
    // its program is gone.
    lock_.setStaleLockTime(0);
}

Guard::~Guard() {
    if (server_) {
        server_->close();
        QLocalServer::removeServer(socket_);
    }
}

bool Guard::claim(const QByteArray& message) {
    if (socket_.isEmpty())
        return true; // nowhere to hold a lock: the program runs unguarded
    if (lock_.tryLock(0)) {
        // A socket left by a program that ended without cleaning up goes.
        QLocalServer::removeServer(socket_);
        server_ = std::make_unique<QLocalServer>();
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_.get(), &QLocalServer::newConnection, this, &Guard::accept);
        server_->listen(socket_);
        return true;
    }
    const QDeadlineTimer deadline(kReachMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socket_);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            socket.write(message.left(kMaxMessage) + '\n');
            socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
            socket.disconnectFromServer();
            return false;
        }
        QThread::msleep(50); // not listening yet: it is starting
    }
    return false;
}

void Guard::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxMessage)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxMessage + 1).trimmed();
            socket->disconnectFromServer();
            Q_EMIT messageReceived(line);
        });
    }
}

} // namespace singleinstance
