// SPDX-License-Identifier: GPL-2.0-or-later
#include "badserver.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <future>
#include <stdexcept>

#include <sys/socket.h>

namespace {

// Ceiling on the bytes a streaming connection leaves queued in its socket. pump() stops at it, so
// an endless body costs bounded memory however slowly the client reads.
constexpr qint64 kHighWater = 256 * 1024;
constexpr qsizetype kMarkerPageBytes = 16 * 1024 * 1024;

// The fixed seed makes the junk identical on each run, so a failing test can be repeated.
// bounded(256) excludes its limit and yields 0 to 255, NUL included.
QByteArray randomBytes(qsizetype size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random.bounded(256));
    return bytes;
}

// Each field in fields must bring its own CRLF, because "Connection: close" is appended straight
// after them. The blank line that ends the head is already included, so callers append the body
// directly.
QByteArray head(const QByteArray& statusLine, const QByteArray& fields) {
    return "HTTP/1.1 " + statusLine + "\r\n" + fields + "Connection: close\r\n\r\n";
}

QByteArray page(const QByteArray& body) {
    return head("200 OK", "Content-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n")
           + body;
}

// Appends whole units only, so the result may fall short of size: a 5-byte unit and a size of 12
// give 10 bytes. The unit must not be empty, or the loop would never end.
QByteArray repeatedTo(const QByteArray& unit, qsizetype size) {
    QByteArray out;
    out.reserve(size);
    while (out.size() + unit.size() <= size)
        out += unit;
    return out;
}

// One connection: reads the request head, then misbehaves.
class Connection : public QObject {
public:
    Connection(QTcpSocket* socket, Misbehaviour misbehaviour, int serial, QObject* parent)
        : QObject(parent), socket_(socket), misbehaviour_(misbehaviour), serial_(serial) {
        // Ties the socket's lifetime to this object, which the server owns in turn.
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, &Connection::readable);
        connect(socket_, &QTcpSocket::bytesWritten, this, &Connection::pump);
        connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        // The request may have arrived before readyRead was connected, and no signal would
        // announce those bytes again.
        readable();
    }

private:
    void readable() {
        // Reads accumulate because the blank line can be split between them, "\r\n\r" in one and
        // "\n" in the next. answered_ then keeps later bytes from triggering a second answer.
        request_ += socket_->readAll();
        if (!answered_ && request_.contains("\r\n\r\n")) {
            answered_ = true;
            answer();
        }
    }

    void answer() {
        switch (misbehaviour_) {
        case Misbehaviour::ResetBeforeHead:
            reset();
            break;
        case Misbehaviour::ResetInBody:
            socket_->write(head("200 OK", "Content-Length: 100000\r\n") + QByteArray(1000, 'x'));
            // write() only fills Qt's buffer, and the abort() in reset() discards what is still
            // there, so the partial body has to be pushed out first.
            socket_->flush();
            reset();
            break;
        case Misbehaviour::CloseInBody:
            socket_->write(head("200 OK", "Content-Length: 100000\r\n") + QByteArray(1000, 'x'));
            // disconnectFromHost() closes only once the queued bytes are written, so the client
            // gets all 1000 of the promised 100000 before the end.
            socket_->disconnectFromHost();
            break;
        case Misbehaviour::StallHead:
            break;
        case Misbehaviour::StallBody:
            socket_->write(head("200 OK", "Content-Length: 100000\r\n") + QByteArray(1000, 'x'));
            break;
        case Misbehaviour::LengthOverCap:
            socket_->write(head("200 OK", "Content-Length: 1073741824\r\n"));
            streaming_ = true;
            break;
        case Misbehaviour::EndlessChunks:
            socket_->write(head("200 OK", "Transfer-Encoding: chunked\r\n"));
            streaming_ = true;
            break;
        case Misbehaviour::EndlessRedirects:
            socket_->write(head("302 Found", "Location: /loop/" + QByteArray::number(serial_) + "\r\nContent-Length: 0\r\n"));
            socket_->disconnectFromHost();
            break;
        case Misbehaviour::NotFound:
            socket_->write(head("404 Not Found", "Content-Length: 9\r\n") + "not found");
            socket_->disconnectFromHost();
            break;
        case Misbehaviour::ServerError:
            socket_->write(head("500 Internal Server Error", "Content-Length: 5\r\n") + "error");
            socket_->disconnectFromHost();
            break;
        // Hex 1000 announces 4096 bytes, but only 18 follow, the terminating chunk among them.
        // With the connection left open, the client waits for 4078 more.
        case Misbehaviour::ChunkShorter:
            socket_->write(head("200 OK", "Transfer-Encoding: chunked\r\n") + "1000\r\nguid=0f3c\">\r\n0\r\n\r\n");
            break;
        // After the 4 announced bytes the client finds more "x" where the chunk's CRLF belongs.
        case Misbehaviour::ChunkLonger:
            socket_->write(head("200 OK", "Transfer-Encoding: chunked\r\n") + "4\r\n" + QByteArray(4096, 'x')
                           + "\r\n0\r\n\r\n");
            socket_->disconnectFromHost();
            break;
        case Misbehaviour::ChunkSizeOverflow:
            socket_->write(head("200 OK", "Transfer-Encoding: chunked\r\n") + "ffffffffffffffff\r\n");
            streaming_ = true;
            break;
        case Misbehaviour::JunkHead:
            socket_->write(randomBytes(64 * 1024, 7));
            socket_->disconnectFromHost();
            break;
        case Misbehaviour::JunkBody:
            socket_->write(page(randomBytes(64 * 1024, 11)));
            socket_->disconnectFromHost();
            break;
        case Misbehaviour::MarkerPage:
            socket_->write(page(BadServer::markerPage()));
            socket_->disconnectFromHost();
            break;
        case Misbehaviour::Utf8Page:
            socket_->write(page(BadServer::utf8Page()));
            socket_->disconnectFromHost();
            break;
        }
        // Starts the stream for the cases that set streaming_; for the others, including those
        // that have just reset the socket, it does nothing.
        pump();
    }

    // Keeps an endless body queued while the client reads it.
    void pump() {
        static const QByteArray filler(16 * 1024, 'x');
        // Hex 4000 is 16384, the size of filler; the two must change together or the chunks become
        // malformed.
        static const QByteArray chunk = "4000\r\n" + filler + "\r\n";
        // From an empty queue this writes 16 blocks of 16 KiB to reach 256 KiB, then returns to
        // the event loop. bytesWritten calls it again as the queue drains. No total is kept, so a
        // declared Content-Length does not end the stream.
        while (streaming_ && socket_->bytesToWrite() < kHighWater)
            socket_->write(misbehaviour_ == Misbehaviour::EndlessChunks ? chunk : filler);
    }

    // An RST in place of an orderly close.
    void reset() {
        // Lingering switched on with a timeout of zero makes the close send an RST. It must be set
        // before abort(), which gives up the descriptor.
        const linger hard{1, 0};
        ::setsockopt(static_cast<int>(socket_->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        socket_->abort();
        // Deletion is deferred because the callers, possibly the constructor itself, are still
        // running on this object.
        deleteLater();
    }

    QTcpSocket* socket_;
    Misbehaviour misbehaviour_;
    // Number of this connection, counted from 1; it makes each redirect's address differ from the
    // last.
    int serial_;
    QByteArray request_;
    bool answered_ = false;
    bool streaming_ = false;
};

class ServerThread : public QThread {
public:
    explicit ServerThread(Misbehaviour misbehaviour) : misbehaviour_(misbehaviour) {}
    std::promise<quint16> ready; // the port, 0 when it cannot listen

protected:
    void run() override {
        // Created inside run() so that the server and its sockets belong to this thread and its
        // event loop. When exec() returns, its destruction also deletes the remaining connections,
        // still on this thread.
        QTcpServer server;
        int serial = 0;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            // One signal may stand for several waiting connections, so the queue is drained.
            while (QTcpSocket* socket = server.nextPendingConnection())
                new Connection(socket, misbehaviour_, ++serial, &server);
        });
        // Releases the constructor of BadServer, which blocks on this value. A client that
        // connects before exec() starts waits in the listen backlog.
        ready.set_value(server.listen(QHostAddress::LocalHost) ? server.serverPort() : 0);
        if (server.isListening())
            exec();
    }

private:
    Misbehaviour misbehaviour_;
};

} // namespace

BadServer::BadServer(Misbehaviour misbehaviour) {
    auto thread = std::make_unique<ServerThread>(misbehaviour);
    std::future<quint16> ready = thread->ready.get_future();
    thread->start();
    port_ = ready.get();
    if (port_ == 0) {
        // run() returns without an event loop when listening fails, so this wait is short; it is
        // needed because a QThread must not be destroyed while running.
        thread->wait();
        throw std::runtime_error("the misbehaving server cannot listen on 127.0.0.1");
    }
    thread_ = std::move(thread);
}

// quit() ends exec() and wait() lets run() tear down its sockets before thread_ is destroyed. The
// destructor is defined here because the header only forward-declares QThread.
BadServer::~BadServer() {
    thread_->quit();
    thread_->wait();
}

QString BadServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

// Built on the first call and kept; later calls share the same bytes. The length is the largest
// whole number of units within 16 MiB.
QByteArray BadServer::markerPage() {
    // Every marker of both checks, in CP1252, over and over; no "Réessayez",
    // no migration offer, no collected parcel.
    static const QByteArray bytes = repeatedTo("<a href=\"/tnt/orderdetails?guid=0f3c\">Kiala</a>"
                                               "<div class=\"parcelhistory\">Colis livr\xE9 au Point Relais Kiala</div>"
                                               "<img src=\"btn_decon.gif\"><a href=\"/login/logout.pl?id=1\">x</a>"
                                               "<a href=\"/tnt/order?partner=33600103&searchid=KX1\">y</a>\r\n",
                                               kMarkerPageBytes);
    return bytes;
}

// The literal is split after \xA9 because a hex escape takes in every hex digit that follows, and
// the "e" of "essayez" is one.
QByteArray BadServer::utf8Page() {
    // The accented markers written in UTF-8: the checks, which match CP1252
    // bytes, do not see them; everything else is ASCII and found.
    return QByteArrayLiteral("<p>R\xC3\xA9" "essayez</p><a href=\"/tnt/orderdetails?guid=0f3c\">d</a>"
                             "<div class=\"parcelhistory\">Colis livr\xC3\xA9 au Point Relais Kiala</div>"
                             "<img src=\"btn_decon.gif\"><p>Freebox par une FBX HD V5</p>"
                             "<a href=\"/login/logout.pl?id=1\">x</a>"
                             "<a href=\"/tnt/order?partner=33600103&searchid=KX1\">y</a>\r\n");
}
