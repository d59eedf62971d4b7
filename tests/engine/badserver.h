// SPDX-License-Identifier: GPL-2.0-or-later
// An HTTP server on 127.0.0.1 that misbehaves in one chosen way on every
// request it gets, for the fault tests of the checks. It runs on a thread of
// its own, so a client that waits in a local event loop on the test's thread,
// or runs on a probe thread, meets it as it would a remote server.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

class QThread;

enum class Misbehaviour {
    ResetBeforeHead,   // reads the request, then resets the connection
    ResetInBody,       // sends the head and part of the body, then resets
    CloseInBody,       // sends the head and part of the body, then closes
    StallHead,         // reads the request and never answers
    StallBody,         // sends the head and part of the body, then nothing
    LengthOverCap,     // Content-Length of 1 GiB, body streamed until the client leaves
    EndlessChunks,     // chunked body that never ends
    EndlessRedirects,  // 302 to a new address each time
    NotFound,          // 404
    ServerError,       // 500
    ChunkShorter,      // a chunk announced larger than it is, the last chunk, then nothing
    ChunkLonger,       // a chunk announced smaller than it is
    ChunkSizeOverflow, // a chunk size of 2^64 - 1, then endless bytes
    JunkHead,          // random bytes where the status line belongs
    JunkBody,          // 200 with 64 KiB of random bytes, NULs included
    MarkerPage,        // 200 with 16 MiB of every marker the checks look for
    Utf8Page,          // 200 with the checks' accented markers in UTF-8, not CP1252
};

class BadServer {
public:
    explicit BadServer(Misbehaviour misbehaviour);
    ~BadServer();
    BadServer(const BadServer&) = delete;
    BadServer& operator=(const BadServer&) = delete;

    QString baseUrl() const; // "http://127.0.0.1:<port>"

    // The pages the two page misbehaviours serve.
    static QByteArray markerPage();
    static QByteArray utf8Page();

private:
    std::unique_ptr<QThread> thread_;
    quint16 port_ = 0;
};
