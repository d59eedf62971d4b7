// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/simulator.h"

#include "sim/pages.h"
#include "sim/request.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>

#include <sys/socket.h>

namespace sim {

namespace {

// Serves HTTP on a thread of its own and answers from state that the caller changes through
// Simulator. ServerThread runs a Server, which makes one Connection per socket; that feeds the
// bytes to a RequestReader, builds a Request and gets an Answer from Shared::serve to write,
// stream or withhold. The state that changes sits in Shared under one mutex, which serve, refused
// and the Simulator methods take before they touch it. The Simulator constructor waits on the
// thread's ready promise, so the port is known before any caller can ask for it.
constexpr int kRouteCount = 6;
constexpr qsizetype kJunkBytes = 64 * 1024;
constexpr int kMaxTransitSteps = 99;
// The request log is trimmed to its newer half when it grows past this.
constexpr std::size_t kLogLimit = 20000;
// Streaming waits while this much is still queued on the socket.
constexpr qint64 kHighWater = 1024 * 1024;
// How long a refused request's connection may linger for the client to
// finish sending and read the answer.
constexpr int kLingerMs = 3000;

// What choose decided, passed from the locked part to the Connection that carries it out. Page
// uses body; Stream leaves body empty and counts bytes instead.
struct Answer {
    enum class Kind { Page, Close, Stall, Stream };
    Kind kind = Kind::Page;
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers; // besides the ones every answer has
    QByteArray body;
    qint64 streamBytes = 0; // Stream: filler bytes to send
    bool withLength = true; // Stream: whether Content-Length says how many
};

Answer page(int status, const QByteArray& body) {
    Answer answer;
    answer.status = status;
    answer.body = body;
    return answer;
}

// Meant for Close and Stall, for which no head is written, hence the status 0.
Answer special(Answer::Kind kind) {
    Answer answer;
    answer.kind = kind;
    answer.status = 0;
    return answer;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Request Entity Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    default:
        return "Unknown";
    }
}

// A negative length leaves Content-Length out, so the client can find the end of the body only by
// the connection closing.
QByteArray responseHead(const Answer& answer, qint64 length) {
    // The C locale keeps day and month names English on any system. GMT is quoted literal text,
    // not a conversion, so the time passed in has to be UTC already.
    const QString date = QLocale::c().toString(QDateTime::currentDateTimeUtc(),
                                               QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    head += "Date: " + date.toLatin1() + "\r\n";
    head += "Server: Apache/2.2.16 (Debian)\r\n";
    head += "Cache-Control: private, no-cache\r\n";
    for (const auto& [name, value] : answer.headers)
        head += name + ": " + value + "\r\n";
    head += "Content-Type: text/html; charset=windows-1252\r\n";
    if (length >= 0)
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

// Matches the whole path byte for byte, so a trailing slash or another letter case is no route;
// choose turns that into a 404.
std::optional<Route> routeOf(const QByteArray& path) {
    if (path == "/login/login.pl")
        return Route::Login;
    if (path == "/suivi/suivi.pl")
        return Route::FollowUp;
    if (path == "/login/logout.pl")
        return Route::Logout;
    if (path == "/tnt/order")
        return Route::OrderSearch;
    if (path == "/tnt/orderdetails")
        return Route::Details;
    if (path == "/sonde" || path == "/")
        return Route::Probe;
    return std::nullopt;
}

// Gives two digits per byte: 16 bytes make a 32-digit session id, 8 bytes the 16 digits after
// idt=.
QByteArray randomHex(int bytes) {
    QByteArray raw(bytes, '\0');
    for (char& c : raw)
        c = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return raw.toHex();
}

// Draws 65536 / 4 = 16384 words and copies them over the bytes. kJunkBytes must stay a multiple of
// 4, or the copy would read past the end of words.
QByteArray junk() {
    std::vector<quint32> words(kJunkBytes / 4);
    QRandomGenerator::global()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    QByteArray bytes(kJunkBytes, '\0');
    std::memcpy(bytes.data(), words.data(), static_cast<std::size_t>(kJunkBytes));
    // Zeroes offsets 0, 1024, 2048 and so on, 64 bytes in all.
    for (qsizetype i = 0; i < bytes.size(); i += 1024)
        bytes[i] = '\0'; // NULs for certain, not just by chance
    return bytes;
}

// Cuts the 32 hex digits of the hash at 8, 12, 16 and 20. The same number gives the same guid each
// time, so the search page and the details page agree without storing it.
QByteArray guidOf(const QByteArray& number) {
    const QByteArray hex = QCryptographicHash::hash("kiala:" + number, QCryptographicHash::Md5).toHex();
    return hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' +
           hex.mid(20, 12);
}

// Null means the field is absent, which an empty value does not. The pointer leads into
// request.fields and holds only while the request lives unchanged; of duplicates the first one
// wins.
const QByteArray* field(const Request& request, QByteArrayView name) {
    for (const auto& [key, value] : request.fields)
        if (key == name)
            return &value;
    return nullptr;
}

} // namespace

namespace detail {

// Everything the two threads share, under one mutex.
struct Shared {
    // Not recursive: code that runs with it held must not call serve, refused or a Simulator
    // method that locks it, or the thread deadlocks.
    mutable QMutex mutex;

    QByteArray login = "abcdefg12";
    QByteArray password = "s3cret";
    bool offerShown = true;
    QByteArray number = "KX0042195637";
    // The query of the latest login. A logout leaves it as it is; the sessions map decides which
    // queries are still accepted.
    QByteArray consoleQuery;
    QByteArray givenConsoleQuery; // handed out at each login when set
    // Entries come with each successful login and go only at a matching logout, so several
    // sessions can be live at once, each with its own query.
    QHash<QByteArray, QByteArray> sessions; // session id -> its console query
    QByteArray givenGuid;         // the details page's guid when set

    Parcel parcel = Parcel::InTransit;
    int steps = 2; // transit steps in all
    // From 1 to steps while the parcel is in transit; outside transit the readers use steps or 0
    // instead.
    int step = 2;  // transit steps shown now
    bool advance = false;

    // Indexed by the numeric value of Route, so kRouteCount has to match the number of its
    // enumerators. The empty braces zero the array, and zero is Fault::None.
    std::array<Fault, kRouteCount> faults{};
    qint64 hugeBytes = 32 * 1024 * 1024;

    std::vector<Request> log;
    std::function<void(const Request&)> observer;

    // Page-like filler for the Huge faults, made once.
    const QByteArray fillerStart = pages::fillerStart();
    // Both fillers are const, so pump reads them without the lock. Neither may be empty: pump
    // would then queue nothing and never leave its loop.
    const QByteArray fillerRows = pages::fillerRows();

    // Chooses the answer to a complete request, records it and tells the
    // observer. Takes the lock.
    Answer serve(Request& request);
    // Records a request refused before it could be served.
    void refused(Request& request, int status);

    // The rest expect the lock held.
    Answer choose(const Request& request);
    Answer loginAnswer(const Request& request);
    bool sessionMatches(const Request& request) const;
    void moveParcelOn();
    QByteArray historyNow() const;
    // Without a given guid this follows number, so a new parcel number changes the guid as well.
    QByteArray guid() const { return givenGuid.isEmpty() ? guidOf(number) : givenGuid; }
    void record(Request& request, int status);
};

Answer Shared::serve(Request& request) {
    Answer answer;
    std::function<void(const Request&)> notify;
    {
        // One lock spans choosing and recording, so a setter on another thread takes effect wholly
        // before or wholly after this request.
        const QMutexLocker lock(&mutex);
        answer = choose(request);
        record(request,
               answer.kind == Answer::Kind::Close || answer.kind == Answer::Kind::Stall ? 0 : answer.status);
        // The observer is copied here and called after the lock is released, so it can itself use
        // the Simulator's getters and setters, setObserver included, without a deadlock.
        notify = observer;
    }
    if (notify)
        notify(request);
    return answer;
}

// Follows the pattern of serve, with the status already settled by the reader; the routes and
// their faults play no part.
void Shared::refused(Request& request, int status) {
    std::function<void(const Request&)> notify;
    {
        const QMutexLocker lock(&mutex);
        record(request, status);
        notify = observer;
    }
    if (notify)
        notify(request);
}

void Shared::record(Request& request, int status) {
    request.status = status;
    // With 20000 entries the oldest 10000 go and the new one makes 10001. Dropping half at a time
    // keeps the costly erase at the front of the vector rare.
    if (log.size() >= kLogLimit)
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(kLogLimit / 2));
    log.push_back(request);
}

// Decides in a fixed order: route, fault, method, page. A faulty route therefore shows its fault
// even for a method it would refuse. Not a pure lookup: it can open or end a session and move the
// parcel.
Answer Shared::choose(const Request& request) {
    // "/r/..." is where the Redirect fault sends a client: the route itself,
    // without any fault.
    const bool redirected = request.path.startsWith("/r/");
    // Cuts only "/r" and keeps the slash: "/r/tnt/order" becomes "/tnt/order", and "/r/" becomes
    // "/".
    const std::optional<Route> route = routeOf(redirected ? request.path.mid(2) : request.path);
    if (!route)
        return page(404, pages::error(404));

    if (!redirected) {
        switch (faults[static_cast<std::size_t>(*route)]) {
        case Fault::None:
            break;
        case Fault::Close:
            return special(Answer::Kind::Close);
        case Fault::Stall:
            return special(Answer::Kind::Stall);
        case Fault::Junk:
            return page(200, junk());
        case Fault::Huge:
        case Fault::HugeNoLength: {
            Answer answer;
            answer.kind = Answer::Kind::Stream;
            // The size is fixed here, so a later setHugeBytes does not change a stream already
            // under way.
            answer.streamBytes = hugeBytes;
            answer.withLength = faults[static_cast<std::size_t>(*route)] == Fault::Huge;
            return answer;
        }
        case Fault::ServerError:
            return page(500, pages::error(500));
        case Fault::NotFound:
            return page(404, pages::error(404));
        case Fault::Blank:
            return page(200, pages::home());
        case Fault::Redirect: {
            // "/tnt/order?searchid=A" is sent on to "/r/tnt/order?searchid=A". The query is copied
            // still escaped, so the second request carries the same bytes.
            const QByteArray location =
                "/r" + request.path + (request.query.isEmpty() ? "" : "?" + request.query);
            Answer answer = page(302, pages::moved(location));
            answer.headers.emplaceBack("Location", location);
            return answer;
        }
        }
    }

    // HEAD takes the same path as GET, side effects included: a HEAD on the order search also
    // moves the parcel on. The Connection leaves out the body.
    const bool reads = request.method == "GET" || request.method == "HEAD";
    if (*route == Route::Login) {
        if (request.method == "POST")
            return loginAnswer(request);
        if (reads)
            return page(200, pages::loginForm(false));
        Answer answer = page(405, pages::error(405));
        answer.headers.emplaceBack("Allow", "GET, HEAD, POST");
        return answer;
    }
    if (!reads) {
        Answer answer = page(405, pages::error(405));
        answer.headers.emplaceBack("Allow", "GET, HEAD");
        return answer;
    }

    switch (*route) {
    // Login has already returned above; the case only makes the switch cover each route.
    case Route::Login:
        break;
    case Route::FollowUp:
        if (!sessionMatches(request))
            return page(200, pages::sessionExpired());
        return page(200, pages::followUp(request.query, number));
    // The session ends only when both cookie and query match, but the goodbye page comes either
    // way.
    case Route::Logout:
        if (sessionMatches(request))
            sessions.remove(wire::cookieValue(request.cookie, "SESSID"));
        return page(200, pages::goodbye());
    case Route::OrderSearch: {
        // Moves before looking, and whatever number is searched: from NotYet, the first search for
        // the right number already finds the parcel in transit.
        if (advance)
            moveParcelOn();
        const QByteArray searchid = wire::queryValue(request.query, "searchid");
        // The test for an empty number matters because a missing searchid reads as empty too and
        // would otherwise match it.
        if (parcel == Parcel::NotYet || number.isEmpty() || searchid != number)
            return page(200, pages::orderUnknown(searchid));
        return page(200, pages::orderFound(number, guid(), parcel));
    }
    case Route::Details: {
        const QByteArray guid = wire::queryValue(request.query, "guid");
        // queryValue has decoded its side, so the guid is decoded as well: one set as "a%2Fb" and
        // requested as "a%2Fb" compares as "a/b" on both sides.
        if (parcel == Parcel::NotYet || number.isEmpty() || guid != wire::percentDecoded(this->guid()))
            return page(200, pages::parcelNotFound());
        return page(200, pages::details(number, parcel, historyNow()));
    }
    case Route::Probe:
        return page(200, pages::home());
    }
    return page(404, pages::error(404));
}

// A missing field counts as a wrong one: both give the form again with status 200 and open no
// session.
Answer Shared::loginAnswer(const Request& request) {
    const QByteArray* givenLogin = field(request, "login");
    const QByteArray* givenPassword = field(request, "pass");
    if (!givenLogin || !givenPassword || *givenLogin != login || *givenPassword != password)
        return page(200, pages::loginForm(true));
    const QByteArray session = randomHex(16);
    // Remembered for consoleQuery() and stored with the session, so earlier sessions keep the
    // query they were given.
    consoleQuery = givenConsoleQuery.isEmpty() ? "id=4815162&idt=" + randomHex(8) : givenConsoleQuery;
    sessions.insert(session, consoleQuery);
    Answer answer = page(200, pages::console(*givenLogin, consoleQuery, offerShown));
    answer.headers.emplaceBack("Set-Cookie", "SESSID=" + session + "; Path=/");
    return answer;
}

// Compares the whole query, so the same parameters in another order do not match. The end check
// has to come before found is dereferenced.
bool Shared::sessionMatches(const Request& request) const {
    const QByteArray session = wire::cookieValue(request.cookie, "SESSID");
    const auto found = sessions.constFind(session);
    // Compared as a server reads them: an escaped character is the character.
    return !session.isEmpty() && found != sessions.constEnd()
           && wire::percentDecoded(*found) == wire::percentDecoded(request.query);
}

// With steps at 2, four calls take NotYet to step 1, step 2, AtRelay and Collected; further calls
// change nothing.
void Shared::moveParcelOn() {
    switch (parcel) {
    case Parcel::NotYet:
        parcel = Parcel::InTransit;
        step = 1;
        break;
    case Parcel::InTransit:
        if (step < steps)
            ++step;
        else
            parcel = Parcel::AtRelay;
        break;
    case Parcel::AtRelay:
        parcel = Parcel::Collected;
        break;
    case Parcel::Collected:
        break;
    }
}

QByteArray Shared::historyNow() const {
    if (number.isEmpty())
        return {};
    return pages::history(parcel, parcel == Parcel::InTransit ? step : steps);
}

} // namespace detail

namespace {

using detail::Shared;

// Leaves status at 0; Shared::record fills it in.
Request requestOf(const wire::Head& head, const QByteArray& body) {
    Request request;
    request.method = head.method;
    request.path = head.path;
    request.query = head.query;
    QList<QByteArray> cookies;
    for (const auto& [name, value] : head.headers)
        if (name == "cookie")
            cookies.append(value);
    // Several Cookie fields become one, "a=1" and "b=2" giving "a=1; b=2", so that a single lookup
    // searches them all.
    request.cookie = cookies.join("; ");
    request.userAgent = head.header("user-agent");
    request.accept = head.header("accept");
    if (!body.isEmpty())
        request.fields = wire::formFields(head.header("content-type"), body);
    return request;
}

// One client connection: reads one request, answers it, closes.
class Connection : public QObject {
public:
    Connection(QTcpSocket* socket, Shared& shared, QObject* parent)
        : QObject(parent), socket_(socket), shared_(shared) {
        // The socket becomes a child of the connection and is deleted with it, not with the
        // listening server.
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, &Connection::readable);
        connect(socket_, &QTcpSocket::bytesWritten, this, &Connection::written);
        connect(socket_, &QTcpSocket::disconnected, this, &Connection::ended);
        // An error may be followed by the disconnected signal, so ended can run twice; a repeated
        // deleteLater does no harm.
        connect(socket_, &QTcpSocket::errorOccurred, this, [this] {
            if (socket_->state() == QAbstractSocket::UnconnectedState)
                ended();
        });
        readable(); // bytes may have come with the connection
    }

    ~Connection() override {
        // Comes before abort, whose disconnected signal would otherwise call ended on an object
        // being destroyed.
        socket_->disconnect(this);
        socket_->abort();
    }

private:
    enum class Phase { Reading, Writing, Streaming, Lingering, Stalled, Closed };

    void readable() {
        const QByteArray bytes = socket_->readAll(); // read in every phase, kept only while reading
        // One connection serves one request, so later bytes are dropped. They still have to be
        // read: closing a socket with unread input can reset the connection and cost the client
        // the answer.
        if (phase_ != Phase::Reading)
            return;
        switch (reader_.feed(bytes)) {
        case wire::RequestReader::Status::Incomplete:
            break;
        case wire::RequestReader::Status::Complete:
            serve();
            break;
        case wire::RequestReader::Status::Failed:
            refuse();
            break;
        }
    }

    void serve() {
        Request request = requestOf(reader_.head(), reader_.body());
        // Logs the request and runs the observer before a byte of the answer is written.
        const Answer answer = shared_.serve(request);
        headOnly_ = request.method == "HEAD";
        switch (answer.kind) {
        case Answer::Kind::Close:
            phase_ = Phase::Closed;
            socket_->close();
            break;
        case Answer::Kind::Stall:
            phase_ = Phase::Stalled;
            // No timer is set: the socket stays open until the client leaves or the server is
            // destroyed.
            break;
        case Answer::Kind::Page:
            phase_ = Phase::Writing;
            // A HEAD answer still states the length the body would have had.
            socket_->write(responseHead(answer, answer.body.size()));
            if (!headOnly_)
                socket_->write(answer.body);
            socket_->disconnectFromHost(); // once everything is written
            break;
        case Answer::Kind::Stream:
            phase_ = Phase::Streaming;
            // With nothing left to send, pump goes straight to closing the connection.
            streamLeft_ = headOnly_ ? 0 : answer.streamBytes;
            socket_->write(responseHead(answer, answer.withLength ? answer.streamBytes : -1));
            pump();
            break;
        }
    }

    // A request that cannot be served gets its error page, then the
    // connection lingers half-closed so that the client, possibly still
    // sending, reads the answer instead of a reset.
    void refuse() {
        const int status = reader_.failure();
        // Without a readable head there is nothing to log, so the client gets its error page but
        // neither log nor observer sees the request.
        if (reader_.hasHead()) {
            Request request = requestOf(reader_.head(), {});
            shared_.refused(request, status);
        }
        Answer answer = page(status, pages::error(status));
        phase_ = Phase::Lingering;
        socket_->write(responseHead(answer, answer.body.size()) + answer.body);
        // Bound to this object, so the timer does nothing if the client has gone and the
        // connection is already deleted.
        QTimer::singleShot(kLingerMs, this, [this] { socket_->abort(); });
    }

    void written() {
        if (phase_ == Phase::Streaming) {
            pump();
        } else if (phase_ == Phase::Lingering && !halfClosed_ && socket_->bytesToWrite() == 0) {
            // Set so that the sending side is shut down once only. The receiving side stays open,
            // and readable goes on draining it.
            halfClosed_ = true;
            ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR);
        }
    }

    // Keeps about kHighWater bytes of filler queued until all is sent.
    void pump() {
        // Stops once the queue reaches kHighWater, which it may pass by less than one chunk;
        // written calls again as the socket drains. This bounds memory however large the stream
        // is.
        while (streamLeft_ > 0 && socket_->bytesToWrite() < kHighWater) {
            const QByteArray& source = streamed_ == 0 ? shared_.fillerStart : shared_.fillerRows;
            // The last chunk is cut to what is left, so the total equals the announced
            // Content-Length exactly.
            const qint64 n = std::min<qint64>(streamLeft_, source.size());
            socket_->write(source.constData(), n);
            streamLeft_ -= n;
            streamed_ += n;
        }
        if (streamLeft_ == 0) {
            // Leaving Streaming first keeps later bytesWritten signals from entering pump again.
            phase_ = Phase::Writing;
            socket_->disconnectFromHost();
        }
    }

    void ended() {
        phase_ = Phase::Closed;
        // Runs inside a signal of the socket, which this object owns, so deletion has to wait for
        // the event loop.
        deleteLater();
    }

    QTcpSocket* socket_;
    Shared& shared_;
    wire::RequestReader reader_;
    Phase phase_ = Phase::Reading;
    bool headOnly_ = false;
    bool halfClosed_ = false;
    qint64 streamLeft_ = 0;
    qint64 streamed_ = 0;
};

class Server : public QObject {
public:
    explicit Server(Shared& shared) : shared_(shared) {
        connect(&tcp_, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting clients, so the queue is emptied. Each
            // Connection is a child of the server and ends with it.
            while (QTcpSocket* socket = tcp_.nextPendingConnection())
                new Connection(socket, shared_, this);
        });
    }

    // With port 0 the system picks a free one, which port() then reports.
    bool listen(quint16 port) { return tcp_.listen(QHostAddress::LocalHost, port); }
    QString errorString() const { return tcp_.errorString(); }
    quint16 port() const { return tcp_.serverPort(); }

private:
    Shared& shared_;
    QTcpServer tcp_;
};

// The server lives and dies on this thread: created when it starts, closed
// with all its connections when its event loop ends.
class ServerThread : public QThread {
public:
    ServerThread(Shared& shared, quint16 port) : shared_(shared), requested_(port) {}

    std::promise<QString> ready; // an empty text once listening, else why not
    // Setting the promise after this write lets the constructor read it from its own thread
    // without a lock.
    quint16 listeningPort = 0;   // set before ready

protected:
    void run() override {
        // Created inside run so that the server and its sockets belong to this thread and their
        // signals run on its event loop. As a local it is also destroyed here once exec returns.
        Server server(shared_);
        if (!server.listen(requested_)) {
            const QString why = server.errorString();
            ready.set_value(why.isEmpty() ? QStringLiteral("cannot listen") : why);
            return;
        }
        listeningPort = server.port();
        ready.set_value(QString());
        exec();
    }

private:
    Shared& shared_;
    quint16 requested_;
};

} // namespace

Simulator::Simulator(quint16 port) : shared_(std::make_unique<detail::Shared>()) {
    auto thread = std::make_unique<ServerThread>(*shared_, port);
    std::future<QString> ready = thread->ready.get_future();
    thread->setObjectName(QStringLiteral("pakvista-sim"));
    thread->start();
    // Blocks until the thread either listens or has failed.
    const QString error = ready.get();
    if (!error.isEmpty()) {
        // The thread must have finished before the exception destroys its QThread object.
        thread->wait();
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 error.toStdString());
    }
    port_ = thread->listeningPort;
    thread_ = std::move(thread);
}

Simulator::~Simulator() {
    thread_->quit();
    // Waits until the server and its connections are gone, since they refer to the Shared that is
    // destroyed after this.
    thread_->wait();
}

quint16 Simulator::port() const {
    return port_;
}

QString Simulator::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

void Simulator::setCredentials(const QByteArray& login, const QByteArray& password) {
    // One lock covers both values, so no login is checked against a new name and an old password.
    // Sessions already open stay valid.
    const QMutexLocker lock(&shared_->mutex);
    shared_->login = login;
    shared_->password = password;
}

void Simulator::setOfferShown(bool shown) {
    const QMutexLocker lock(&shared_->mutex);
    shared_->offerShown = shown;
}

void Simulator::setParcelNumber(const QByteArray& number) {
    const QMutexLocker lock(&shared_->mutex);
    shared_->number = number;
}

QByteArray Simulator::parcelNumber() const {
    const QMutexLocker lock(&shared_->mutex);
    return shared_->number;
}

void Simulator::setConsoleQuery(const QByteArray& query) {
    const QMutexLocker lock(&shared_->mutex);
    shared_->givenConsoleQuery = query;
}

void Simulator::setGuid(const QByteArray& guid) {
    const QMutexLocker lock(&shared_->mutex);
    shared_->givenGuid = guid;
}

QByteArray Simulator::consoleQuery() const {
    const QMutexLocker lock(&shared_->mutex);
    return shared_->consoleQuery;
}

void Simulator::setParcel(Parcel state, int transitSteps) {
    const QMutexLocker lock(&shared_->mutex);
    shared_->parcel = state;
    // A count of 0 becomes 1 and 200 becomes 99. For NotYet the count is kept for when searches
    // move the parcel on, while step starts at 0.
    shared_->steps = std::clamp(transitSteps, 1, kMaxTransitSteps);
    shared_->step = state == Parcel::NotYet ? 0 : shared_->steps;
}

void Simulator::setAdvanceOnSearch(bool on) {
    const QMutexLocker lock(&shared_->mutex);
    shared_->advance = on;
}

Parcel Simulator::parcel() const {
    const QMutexLocker lock(&shared_->mutex);
    return shared_->parcel;
}

int Simulator::transitSteps() const {
    const QMutexLocker lock(&shared_->mutex);
    return shared_->steps;
}

int Simulator::transitStep() const {
    const QMutexLocker lock(&shared_->mutex);
    return shared_->parcel == Parcel::InTransit ? shared_->step
                                                : (shared_->parcel == Parcel::NotYet ? 0 : shared_->steps);
}

QByteArray Simulator::guid() const {
    const QMutexLocker lock(&shared_->mutex);
    return shared_->guid();
}

QByteArray Simulator::history() const {
    const QMutexLocker lock(&shared_->mutex);
    return shared_->historyNow();
}

void Simulator::setFault(Route route, Fault fault) {
    const QMutexLocker lock(&shared_->mutex);
    // Read when a request is chosen for, so a connection already stalled or streaming is not
    // affected.
    shared_->faults[static_cast<std::size_t>(route)] = fault;
}

void Simulator::setHugeBytes(qint64 bytes) {
    const QMutexLocker lock(&shared_->mutex);
    // A negative size becomes 0, which gives a Huge answer with an empty body.
    shared_->hugeBytes = std::max<qint64>(0, bytes);
}

std::vector<Request> Simulator::requests() const {
    const QMutexLocker lock(&shared_->mutex);
    // Returns a copy, so the caller can walk it while new requests are logged.
    return shared_->log;
}

void Simulator::clearRequests() {
    const QMutexLocker lock(&shared_->mutex);
    shared_->log.clear();
}

void Simulator::setObserver(std::function<void(const Request&)> observer) {
    const QMutexLocker lock(&shared_->mutex);
    // An empty function turns the calls off. A call to the previous observer may still be running
    // when this returns, so what that one uses must live on until it ends.
    shared_->observer = std::move(observer);
}

} // namespace sim
