// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/http.h"

#include "platform/trace.h"

#include <QEventLoop>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <cstring>

namespace http {
namespace {

const QByteArray kAccept = QByteArrayLiteral("text/html, */*");
const QByteArray kUserAgent = QByteArrayLiteral("Mozilla/3.0 (compatible; Indy Library)");
// Unread bytes Qt may hold for a reply. Without a bound, Qt's network thread
// reads a fast chunked body far ahead of the reply (hundreds of MiB), so the
// body cap would not bound memory.
constexpr qint64 kReadAheadBytes = 64 * 1024;

// Errors listed here become ConnectError or SocketError in run(); others, such as a failed TLS
// handshake, become a plain Error.
bool isSocketLevel(QNetworkReply::NetworkError e) {
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

} // namespace

// Works byte by byte, treating what follows the first '?' as the query. For example a\b c?x\y#z
// becomes a/b%20c?x%5Cy%23z: the backslash turns into a slash only before the query, and '#' is
// encoded only inside it.
QByteArray requestTarget(std::string_view address) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(static_cast<qsizetype>(address.size()));
    const std::size_t queryStart = address.find('?');
    for (std::size_t i = 0; i < address.size(); ++i) {
        char c = address[i];
        const bool inQuery = queryStart != std::string_view::npos && i > queryStart;
        if (c == '\\' && !inQuery)
            c = '/';
        // Unsigned, so that a byte above 127 fails the range test and still gives valid indexes
        // into kHex: 0xE9 yields 14 and 9, written as %E9.
        const auto u = static_cast<unsigned char>(c);
        // An existing escape is kept, so %20 does not become %2520; its two digits then pass as
        // ordinary characters. A '%' with fewer than two characters after it is encoded as %25.
        const bool escape = c == '%' && i + 2 < address.size() && isHex(address[i + 1]) && isHex(address[i + 2]);
        const bool keep = escape
                          || (u > 0x20 && u < 0x7F && !std::strchr("\"<>\\^`{|}%", c) && !(inQuery && c == '#'));
        if (keep) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

namespace {

std::string text(const QString& s) { return s.toStdString(); }

// The address with its query (and fragment) removed: the trace never holds
// a console query.
QString withoutQuery(const std::string& url) {
    const size_t cut = url.find_first_of("?#");
    return QString::fromLatin1(url.substr(0, cut));
}

} // namespace

Client::Client(Limits limits, QObject* parent) : QObject(parent), limits_(limits) {}

QNetworkAccessManager& Client::manager() {
    // Made at the first request, so that start-up does not pay for it.
    if (!manager_) {
        manager_ = new QNetworkAccessManager(this);
        manager_->setProxy(QNetworkProxy::NoProxy);
        manager_->setCookieJar(new QNetworkCookieJar(manager_));
    }
    return *manager_;
}

Client::~Client() { shutDown(); }

void Client::setFollowRedirects(bool on, int maximum) {
    follow_ = on;
    maxRedirects_ = maximum;
}

void Client::shutDown() {
    // Set before the aborts, so that a request started by code they trigger is refused at the top
    // of run().
    shutDown_ = true;
    // abort() finishes each reply synchronously; the waiting caller unwinds
    // when control returns to its loop.
    const auto replies = active_;
    for (QNetworkReply* r : replies)
        r->abort();
}

void Client::cancelRequests() {
    ++cancellations_;
    const auto replies = active_;
    for (QNetworkReply* r : replies)
        r->abort();
}

std::string Client::get(const std::string& url) { return run("GET", url, nullptr); }

std::string Client::post(const std::string& url, const Form& form) { return run("POST", url, &form); }

// Checks the address, starts the request, waits in a local loop, then sorts the outcome; the order
// of the tests after the wait decides which exception is thrown. A null form means GET, while an
// empty one still posts a multipart body.
std::string Client::run(const char* method, const std::string& url, const Form* form) {
    const QString traced = withoutQuery(url);
    // The lambda throws on every call, and the code after each call relies on that. Taking error
    // as auto keeps its exact class, so callers can catch Cancelled or ConnectError.
    const auto fail = [&](const QString& outcome, auto error) {
        trace::event("http", {QString::fromLatin1(method), traced, outcome});
        throw error;
    };
    if (shutDown_)
        fail(QStringLiteral("cancelled"), Cancelled());

    const QUrl qurl = QUrl::fromEncoded(requestTarget(url), QUrl::StrictMode);
    if (!qurl.isValid() || (qurl.scheme() != QLatin1String("http") && qurl.scheme() != QLatin1String("https"))
        || qurl.host().isEmpty())
        fail(QStringLiteral("error"), Error("Invalid address: " + text(traced)));

    QNetworkRequest request(qurl);
    request.setRawHeader("Accept", kAccept);
    request.setRawHeader("User-Agent", kUserAgent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         follow_ ? QNetworkRequest::NoLessSafeRedirectPolicy : QNetworkRequest::ManualRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects_);
    // Measures inactivity only: a server that sends a byte every 10 s does not trip the default 20
    // s, but the deadline timer below ends such a request at 60 s.
    request.setTransferTimeout(limits_.timeoutMs);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    QNetworkReply* reply = nullptr;
    QHttpMultiPart* multipart = nullptr;
    if (form) {
        multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto& [name, value] : form->fields()) {
            QHttpPart part;
            QByteArray quotedName(name.data(), static_cast<qsizetype>(name.size()));
            // A quote or line break would end the name or its header line early; a"b is sent as
            // a%22b.
            quotedName.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QByteArray("form-data; name=\"" + quotedName + "\""));
            part.setBody(QByteArray(value.data(), static_cast<qsizetype>(value.size())));
            multipart->append(part);
        }
        reply = manager().post(request, multipart);
        // Qt reads the parts while sending, so they must live as long as the reply, which now owns
        // and deletes them.
        multipart->setParent(reply);
    } else {
        reply = manager().get(request);
    }
    active_.push_back(reply);
    // If the count has changed by the end of the wait, cancelRequests() ran during this request;
    // requests started later take the new count and are unaffected.
    const int cancellations = cancellations_;
    reply->setReadBufferSize(kReadAheadBytes);
    bool sent = false;
    // Decides between ConnectError and SocketError in the tests after the wait.
    connect(reply, &QNetworkReply::requestSent, reply, [&sent] { sent = true; });

    QByteArray body;
    bool tooLarge = false;
    bool timedOut = false;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, reply, [&] {
        timedOut = true;
        reply->abort();
    });
    connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        // A missing Content-Length reads as 0, so the bytes received are counted as well. A body
        // exactly at the cap passes.
        if (length > limits_.maxBodyBytes || body.size() + reply->bytesAvailable() > limits_.maxBodyBytes) {
            tooLarge = true;
            reply->abort();
            return;
        }
        body += reply->readAll();
    });
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(limits_.deadlineMs);
    // A reply that has already finished will not emit finished() again, so the loop would have
    // nothing to end it.
    if (!reply->isFinished())
        loop.exec(QEventLoop::AllEvents);
    deadline.stop();
    // The loop also ends when the application quits while the request waits.
    const bool interrupted = !reply->isFinished();
    if (interrupted)
        reply->abort();
    active_.erase(std::find(active_.begin(), active_.end(), reply));
    // Takes what the readyRead handler has not read yet, under the same cap.
    if (!tooLarge && reply->bytesAvailable() > 0) {
        if (body.size() + reply->bytesAvailable() > limits_.maxBodyBytes)
            tooLarge = true;
        else
            body += reply->readAll();
    }
    // Releases the reply on return and on throw alike; deletion is deferred to an event loop, so
    // the reads below remain valid.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    const QNetworkReply::NetworkError error = reply->error();
    const QString outcome = QString::number(status);

    // Tested first because the abort for size also leaves OperationCanceledError, which the tests
    // below would take for a cancellation or a timeout.
    if (tooLarge)
        fail(QStringLiteral("error"), Error("The page is larger than " + std::to_string(limits_.maxBodyBytes)
                                            + " bytes: " + text(traced)));
    // A request that had finished by itself before cancelRequests() or shutDown() does not carry
    // OperationCanceledError, and keeps its own outcome.
    if (interrupted
        || ((shutDown_ || cancellations != cancellations_) && error == QNetworkReply::OperationCanceledError))
        fail(QStringLiteral("cancelled"), Cancelled());
    // Qt ends a request that passed its transfer timeout as cancelled.
    if (timedOut || error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError) {
        if (!sent)
            fail(QStringLiteral("socket"), ConnectError("Connect timed out: " + text(traced)));
        fail(QStringLiteral("socket"), SocketError("Read timed out: " + text(traced)));
    }
    // Comes before the general error test, because Qt also sets an error for a status of 400 or
    // more: 404 must give a ProtocolError with its status, not a plain Error.
    if (status >= 400 || error == QNetworkReply::TooManyRedirectsError
        || error == QNetworkReply::InsecureRedirectError)
        fail(status >= 400 ? outcome : QStringLiteral("protocol"),
             ProtocolError(status, status >= 400
                                       ? "HTTP/1.1 " + std::to_string(status) + " " + reason.toStdString()
                                       : text(reply->errorString())));
    if (error != QNetworkReply::NoError) {
        if (isSocketLevel(error)) {
            if (!sent)
                fail(QStringLiteral("socket"), ConnectError(text(reply->errorString())));
            fail(QStringLiteral("socket"), SocketError(text(reply->errorString())));
        }
        fail(QStringLiteral("error"), Error(text(reply->errorString())));
    }
    // Qt reports a redirect that it was told not to follow without an error, so a 302 has to be
    // caught here or its body would be returned as the page.
    if (status >= 300 && status < 400)
        fail(outcome, ProtocolError(status, "HTTP/1.1 " + std::to_string(status) + " " + reason.toStdString()));
    trace::event("http", {QString::fromLatin1(method), traced, outcome});
    return std::string(body.constData(), static_cast<size_t>(body.size()));
}

} // namespace http
