// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/singleinstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace singleinstance {
namespace {

// How long a later program tries to reach the running one: long enough for
// one that is just starting to listen.
constexpr int kReachMs = 2000;
constexpr qsizetype kMaxMessage = 64;

QString runtimeFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder.isEmpty() ? QDir::tempPath() : folder;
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

Guard::Guard(const QString& key, QObject* parent)
    : QObject(parent), lock_(runtimeFolder() + QLatin1Char('/') + key + QStringLiteral(".lock")),
      socket_(runtimeFolder() + QLatin1Char('/') + key + QStringLiteral(".socket")) {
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
