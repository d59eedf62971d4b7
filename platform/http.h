// SPDX-License-Identifier: GPL-2.0-or-later
// The synchronous HTTP client of the checks and the probes.
//
// get() and post() return the response body as raw bytes (the pages are
// CP1252) and throw on failure. While a request waits, a local QEventLoop runs,
// so the thread's timers, painting and clicks go on; callers must be ready for
// that re-entrancy.
//
// Fixed behaviour: cookies are accepted and sent back on later requests of the
// same client; "Accept: text/html, */*"; the user agent
// "Mozilla/3.0 (compatible; Indy Library)"; no proxy. Redirects are not
// followed until setFollowRedirects() switches them on, then at most the
// given number, never from https down to http.
//
// Every request has an inactivity timeout and an overall deadline (Limits)
// and a cap on the size of the body, so that a stalled or hostile server can
// neither hang a caller nor exhaust memory.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace http {

// A failure other than the two below: a cancelled request, a body over the
// cap, an unusable address, a TLS failure.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The request was cancelled, because the program is closing or because its
// answer is no longer wanted: no failure to report, the caller just ends.
class Cancelled : public Error {
public:
    Cancelled() : Error("The request was cancelled") {}
};

// A failure that the socket layer reports: connection refused or reset, name
// not resolved, network unreachable, timeout.
class SocketError : public Error {
public:
    using Error::Error;
};

// A socket failure before the request was sent: refused, name not resolved,
// network unreachable, connect timeout. Once a connection was made the
// network is there, whatever happens after.
class ConnectError : public SocketError {
public:
    using SocketError::SocketError;
};

// The server answered, but not with a page: an HTTP status of 400 or more, a
// redirect that is not followed, too many redirects.
class ProtocolError : public Error {
public:
    ProtocolError(int status, const std::string& message) : Error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

struct Limits {
    int timeoutMs = 20000;                  // no byte for this long ends the request
    int deadlineMs = 60000;                 // whole request, connection included
    qint64 maxBodyBytes = 8 * 1024 * 1024;  // larger bodies are refused
};

// A multipart/form-data body of text fields, sent in the order they were added.
class Form {
public:
    void addText(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

// An address as it goes on the request line: its bytes are kept wherever
// the request line allows them, and only the others are percent-encoded
// (blanks, controls, DEL, bytes above 127, the characters URLs leave out, a
// '%' that does not start an escape). Before the query a backslash becomes
// a slash; in the query it is encoded, as is '#', so a query cut from a page
// reaches the server whole. Never fails: whether the result is a usable
// address is up to its parser.
QByteArray requestTarget(std::string_view address);

class Client : public QObject {
    Q_OBJECT
public:
    explicit Client(Limits limits = {}, QObject* parent = nullptr);
    ~Client() override;

    std::string get(const std::string& url);
    std::string post(const std::string& url, const Form& form);

    void setFollowRedirects(bool on, int maximum = 15);
    bool followsRedirects() const { return follow_; }

    void setLimits(const Limits& limits) { limits_ = limits; }
    const Limits& limits() const { return limits_; }

    // Ends every request in progress with an Error and refuses later ones:
    // used when the program quits while a caller waits.
    void shutDown();
    // Ends the requests in progress with Cancelled, as shutDown() does, but
    // later requests go out as usual: what they would answer is no longer
    // wanted (the user started another check).
    void cancelRequests();

private:
    std::string run(const char* method, const std::string& url, const Form* form);
    QNetworkAccessManager& manager();

    QNetworkAccessManager* manager_ = nullptr;
    Limits limits_;
    bool follow_ = false;
    int maxRedirects_ = 15;
    bool shutDown_ = false;
    int cancellations_ = 0; // cancelRequests() calls so far
    std::vector<QNetworkReply*> active_;
};

} // namespace http
