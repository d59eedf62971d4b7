// SPDX-License-Identifier: GPL-2.0-or-later
// A local stand-in for the sites the checks talk to: the provider's
// subscriber console (login, ADSL follow-up page, logout), the parcel
// tracking site (order search, parcel details) and a probe page.
//
// One HTTP/1.1 server on 127.0.0.1 plays them all, routed by path. It runs on
// a thread of its own with its own event loop, so a client that blocks the
// calling thread in a local event loop, or runs on another thread, is still
// answered. Every setter, getter and the request log may be used from any
// thread.
//
// Pages are Windows-1252 bytes. Each value the checks cut out of a page is
// the text behind the LAST occurrence of an opening marker, up to the first
// closing marker after it; earlier occurrences of the opening marker are
// decoys, as on the real sites.
//
// Every answer says "Connection: close" and carries a Content-Length (the
// HugeNoLength fault aside), and "Content-Type: text/html; charset=windows-1252".
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QThread;

namespace sim {

namespace detail {
struct Shared;
}

enum class Route { Login, FollowUp, Logout, OrderSearch, Details, Probe };

enum class Fault {
    None,
    Close,        // reads the request, then closes the connection without answering
    Stall,        // reads the request, never answers, keeps the connection open
                  // until the simulator is destroyed
    Junk,         // 200 with 64 KiB of random bytes, NULs included, as the body
    Huge,         // 200 with hugeBytes() bytes of page-like filler, streamed, with Content-Length
    HugeNoLength, // the same without Content-Length, ended by closing the connection
    ServerError,  // 500 with a small page
    NotFound,     // 404 with a small page
    Redirect,     // 302 to "/r" + the path (and the same query); "/r..." serves the route normally
    Blank         // 200 with a well-formed page that holds none of the route's markers (the home page)
};

enum class Parcel { NotYet, InTransit, AtRelay, Collected };

struct Request {
    QByteArray method, path, query;              // path without query, query without '?'
    QByteArray cookie;                           // raw Cookie header, empty if none
    QByteArray userAgent, accept;                // raw headers
    QList<QPair<QByteArray, QByteArray>> fields; // form fields of a POST, in order
    int status = 0;                              // status answered; 0 when none was (Close, Stall)
};

class Simulator {
public:
    // Starts listening on 127.0.0.1 at once, on any free port when port is 0.
    // Throws std::runtime_error when it cannot.
    explicit Simulator(quint16 port = 0);
    // Stops the thread and closes every connection, stalled ones included.
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>"

    // Provider console.
    // Default "abcdefg12" / "s3cret".
    void setCredentials(const QByteArray& login, const QByteArray& password);
    void setOfferShown(bool shown); // default true
    // Default "KX0042195637"; empty: the follow-up page names no parcel.
    void setParcelNumber(const QByteArray& number);
    QByteArray parcelNumber() const;
    // The logout-link query handed out by the last successful login, such as
    // "id=4815162&idt=9f3a2c7be1d04a56"; empty before any.
    QByteArray consoleQuery() const;
    // Hands out this query at every login instead of a new one (pages may
    // carry any bytes there); empty: back to the default.
    void setConsoleQuery(const QByteArray& query);

    // Tracking site. A parcel in transit shows one history line per transit
    // step; setParcel(InTransit, n) shows n of them. With advance-on-search
    // on, each order search first moves the parcel one step on:
    // NotYet -> InTransit(1) -> ... -> InTransit(transitSteps) -> AtRelay ->
    // Collected, which it keeps.
    void setParcel(Parcel state, int transitSteps = 2); // default InTransit, 2 steps; steps kept within 1..99
    void setAdvanceOnSearch(bool on);                   // default off
    Parcel parcel() const;
    int transitSteps() const;
    // The transit lines the history shows now: 0 before the parcel is handed
    // over, transitSteps() once it has reached the relay point.
    int transitStep() const;
    // The guid of the parcel's details page, derived from the number
    // (8-4-4-4-12 lower-case hex digits).
    QByteArray guid() const;
    // The guid the order search links to, instead of the derived one, as the
    // page carries it (the details page compares it percent-decoded).
    void setGuid(const QByteArray& guid);
    // The exact bytes the details page holds between the history marker
    // `parcelhistory">` and the first "</div>" after it; empty while the
    // parcel is not handed over.
    QByteArray history() const;

    // Faults, per route (default None).
    void setFault(Route route, Fault fault);
    void setHugeBytes(qint64 bytes); // default 32 MiB

    // The requests received, oldest first: every request whose head could be
    // read, whatever it was answered. Keeps at least the last 10000.
    std::vector<Request> requests() const;
    void clearRequests();
    // Called on the simulator's thread for each logged request, just before
    // its answer is sent.
    void setObserver(std::function<void(const Request&)> observer);

private:
    std::unique_ptr<detail::Shared> shared_;
    std::unique_ptr<QThread> thread_;
    quint16 port_ = 0;
};

} // namespace sim
