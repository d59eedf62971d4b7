// SPDX-License-Identifier: GPL-2.0-or-later
// One program per user session.
//
// The first program of a session holds a lock file in the user's runtime
// folder ($XDG_RUNTIME_DIR) for as long as it runs, and listens on a local
// socket beside it. A program started after it finds the lock held, hands
// the running one a short message through the socket, and ends. Nothing here
// waits on a bus: a lock file and a socket of the user's own.
//
// A session is the runtime folder and the display the program shows on: a
// program on another display (another X server) is another session's.
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace singleinstance {

// The name of the session's lock and socket: the program's name and the
// display's.
QString sessionKey(const QString& program);

class Guard : public QObject {
    Q_OBJECT
public:
    // The lock and socket named key in the runtime folder.
    explicit Guard(const QString& key, QObject* parent = nullptr);
    ~Guard() override;

    // Claims the session. Returns true when this program is the first: it
    // then listens for the later ones' messages. Otherwise hands message to
    // the running program (when it can be reached within a moment) and
    // returns false.
    bool claim(const QByteArray& message);

    QString lockPath() const { return lock_.fileName(); }
    QString socketPath() const { return socket_; }

Q_SIGNALS:
    // A later program's message (on the thread that claimed).
    void messageReceived(const QByteArray& message);

private:
    Guard(const QString& folder, const QString& key, QObject* parent);
    void accept();

    QLockFile lock_;
    QString socket_;
    std::unique_ptr<QLocalServer> server_;
};

} // namespace singleinstance
