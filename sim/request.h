// SPDX-License-Identifier: GPL-2.0-or-later
// Reading HTTP/1.1 requests as the simulator receives them: the head (request
// line and header fields), the body by Content-Length, and the pieces of a
// request the pages depend on (form fields, cookies, query parameters).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

namespace sim::wire {

using Fields = QList<QPair<QByteArray, QByteArray>>;

// A head longer than this is refused with 431; a request (head and body
// together) longer than kMaxRequestBytes with 413.
inline constexpr qsizetype kMaxHeadBytes = 64 * 1024;
inline constexpr qsizetype kMaxRequestBytes = 1024 * 1024;

struct Head {
    QByteArray method;
    QByteArray path;  // without the query
    QByteArray query; // without the '?'
    Fields headers;   // names in lower case, values trimmed, in arrival order

    // The value of the first field called name (lower case); empty when absent.
    QByteArray header(QByteArrayView name) const;
};

// Collects the bytes of one request as they arrive and tells when it is
// complete, or why it cannot be served.
class RequestReader {
public:
    enum class Status { Incomplete, Complete, Failed };

    Status feed(const QByteArray& bytes);
    Status status() const { return status_; }
    // The status a failed request is answered with: 400, 411, 413 or 431.
    int failure() const { return failure_; }
    // Whether the head could be read; a request refused for the size of its
    // body still has one.
    bool hasHead() const { return headDone_; }
    const Head& head() const { return head_; }
    const QByteArray& body() const { return body_; }

private:
    Status fail(int status);
    int parseHead(QByteArrayView text);

    QByteArray buffer_;
    qsizetype scanned_ = 0; // bytes already searched for the end of the head
    Head head_;
    QByteArray body_;
    qsizetype headBytes_ = 0;
    qsizetype bodyBytes_ = 0;
    bool headDone_ = false;
    Status status_ = Status::Incomplete;
    int failure_ = 0;
};

// The text fields of a form body, in order: multipart/form-data (parts that
// carry a file name are left out) or application/x-www-form-urlencoded.
// Empty for any other content type.
Fields formFields(const QByteArray& contentType, const QByteArray& body);
// The text fields of a multipart/form-data body with this boundary.
Fields multipartFields(const QByteArray& body, const QByteArray& boundary);
// A parameter of a header value such as `multipart/form-data; boundary="x"`,
// unquoted; empty when absent. The value before the first ';' comes back,
// in lower case, in kind when asked for, and whether the parameter is there
// at all in found.
QByteArray headerParameter(const QByteArray& value, QByteArrayView name, QByteArray* kind = nullptr,
                           bool* found = nullptr);
// The value of the cookie called name in a Cookie header; empty when absent.
QByteArray cookieValue(const QByteArray& header, QByteArrayView name);
// The bytes a server reads from an escaped text: each '%' and two
// hexadecimal digits is one byte; any other '%' stands for itself.
QByteArray percentDecoded(QByteArrayView text);

// The percent-decoded value of the first query parameter called name.
QByteArray queryValue(const QByteArray& query, QByteArrayView name);

} // namespace sim::wire
