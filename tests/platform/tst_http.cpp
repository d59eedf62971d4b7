// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests.h"

#include "platform/http.h"
#include "sim/simulator.h"

#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QUrl>

// Runs the HTTP client against a simulated site and checks how each outcome reaches the caller, as
// a page or as a thrown type. kindOf turns that outcome into a Kind, which the tests compare with
// the expected one. The fault set for a route before a request decides how the simulator treats
// it, and the simulator's record of requests shows what was really sent. Other tests check how an
// address is escaped, and that a waiting request leaves the calling thread's timers running and
// can be ended by shutDown.
Q_DECLARE_METATYPE(sim::Route)
Q_DECLARE_METATYPE(sim::Fault)

namespace {

// Connect: a socket failure before the request was sent; Socket: one after.
enum class Kind { Page, Connect, Socket, Protocol, Cancelled, Other };

// Handlers are tried from top to bottom, so the general http::Error stays last and gives Other
// just for what the four above did not take. The response itself is dropped; returning at all
// counts as Page.
Kind kindOf(const std::function<void()>& request) {
    try {
        request();
        return Kind::Page;
    } catch (const http::ConnectError&) {
        return Kind::Connect;
    } catch (const http::SocketError&) {
        return Kind::Socket;
    } catch (const http::ProtocolError&) {
        return Kind::Protocol;
    } catch (const http::Cancelled&) {
        return Kind::Cancelled;
    } catch (const http::Error&) {
        return Kind::Other;
    }
}

http::Limits shortLimits() {
    http::Limits l;
    l.timeoutMs = 500;
    l.deadlineMs = 3000;
    // 1 << 20 is 1,048,576 bytes. errorKinds has the simulator send 8 << 20, eight times as much,
    // so the oversized rows are well past the cap.
    l.maxBodyBytes = 1 << 20;
    return l;
}

} // namespace

// The macro specializes a Qt template and has to stand at global scope, after the enum is
// complete. Without it Kind could not be a column type on every Qt version.
Q_DECLARE_METATYPE(Kind)

void TestHttp::errorKinds_data() {
    QTest::addColumn<sim::Fault>("fault");
    QTest::addColumn<bool>("follow");
    QTest::addColumn<Kind>("kind");
    QTest::newRow("page") << sim::Fault::None << false << Kind::Page;
    QTest::newRow("binary junk is a page") << sim::Fault::Junk << false << Kind::Page;
    QTest::newRow("connection closed unanswered") << sim::Fault::Close << false << Kind::Socket;
    QTest::newRow("stalled server times out") << sim::Fault::Stall << false << Kind::Socket;
    QTest::newRow("server error status") << sim::Fault::ServerError << false << Kind::Protocol;
    QTest::newRow("not found status") << sim::Fault::NotFound << false << Kind::Protocol;
    QTest::newRow("redirect not followed") << sim::Fault::Redirect << false << Kind::Protocol;
    // Same fault as the row above; the follow flag alone turns the outcome from Protocol into
    // Page.
    QTest::newRow("redirect followed") << sim::Fault::Redirect << true << Kind::Page;
    QTest::newRow("body over the cap") << sim::Fault::Huge << false << Kind::Other;
    // With no length announced, the cap can be applied only by counting bytes as they arrive, not
    // by reading a header.
    QTest::newRow("body over the cap, no length") << sim::Fault::HugeNoLength << false << Kind::Other;
}

void TestHttp::errorKinds() {
    QFETCH(sim::Fault, fault);
    QFETCH(bool, follow);
    QFETCH(Kind, kind);
    sim::Simulator site;
    site.setFault(sim::Route::Probe, fault);
    site.setHugeBytes(8 << 20);
    http::Client client(shortLimits());
    client.setFollowRedirects(follow);
    QCOMPARE(kindOf([&] { client.get(site.baseUrl().toStdString() + "/sonde"); }), kind);
}

void TestHttp::unreachableIsSocketLevel() {
    // A port that nothing listens on: take one, then close it.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // listen() without a port lets the system pick a free one. Its number has to be read before
    // close(), as a server that is not listening reports port 0.
    const quint16 port = server.serverPort();
    server.close();
    http::Client client(shortLimits());
    QCOMPARE(kindOf([&] { client.get("http://127.0.0.1:" + std::to_string(port) + "/"); }), Kind::Connect);
    // The TCP connection is refused before any TLS handshake could begin, so https gives the same
    // kind as http.
    QCOMPARE(kindOf([&] { client.get("https://127.0.0.1:" + std::to_string(port) + "/"); }), Kind::Connect);
    // The top-level name .invalid is reserved and does not resolve, so this one fails in the name
    // lookup.
    QCOMPARE(kindOf([&] { client.get("http://no-such-host.invalid/"); }), Kind::Connect);
    QCOMPARE(kindOf([&] { client.get("not an address"); }), Kind::Other);
    QCOMPARE(kindOf([&] { client.get("file:///etc/passwd"); }), Kind::Other);
}

void TestHttp::requestTarget_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("plain address kept") << QByteArray("http://h:81/a/b?x=1&y=2") << QByteArray("http://h:81/a/b?x=1&y=2");
    QTest::newRow("escapes kept") << QByteArray("http://h/p?g=a%2Fb%3d") << QByteArray("http://h/p?g=a%2Fb%3d");
    // A percent sign is kept only before two hex digits. In 5%& and %z1 the next character is not
    // one, and %4 has just one digit left, so all three become %25.
    QTest::newRow("stray percent escaped") << QByteArray("http://h/p?a=5%&b=%z1%4") << QByteArray("http://h/p?a=5%25&b=%25z1%254");
    QTest::newRow("characters URLs leave out") << QByteArray("http://h/p?a={|}^`") << QByteArray("http://h/p?a=%7B%7C%7D%5E%60");
    // The byte E9 is escaped as it stands. Taken as Latin-1 text and converted to UTF-8 first, it
    // would have come out as %C3%A9.
    QTest::newRow("controls, blank, DEL, high bytes") << QByteArray("http://h/p?a=\t \x7F\xE9") << QByteArray("http://h/p?a=%09%20%7F%E9");
    // Left alone, the hash would start a fragment, which is not sent to a server, and the value
    // would shrink from 1#2 to 1.
    QTest::newRow("hash in the query escaped") << QByteArray("http://h/p?a=1#2") << QByteArray("http://h/p?a=1%232");
    QTest::newRow("backslash: slash before the query, escaped in it")
        << QByteArray("http://h\\p\\q?a=\\") << QByteArray("http://h/p/q?a=%5C");
}

void TestHttp::requestTarget() {
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, target);
    QCOMPARE(http::requestTarget(address.toStdString()), target);
    // Whatever the page held, the result is an address the strict parser takes.
    QVERIFY(QUrl::fromEncoded(target, QUrl::StrictMode).isValid());
}

void TestHttp::headersAndCookies() {
    sim::Simulator site;
    http::Client client;
    const std::string base = site.baseUrl().toStdString();
    http::Form form;
    form.addText("login", "abcdefg12");
    form.addText("pass", "s3cret");
    form.addText("link", "");
    const std::string page = client.post(base + "/login/login.pl", form);
    QVERIFY(page.find("btn_decon.gif") != std::string::npos);
    // Must follow the login on the same client: the cookie checked below is the one the client
    // holds by then.
    client.get(base + "/suivi/suivi.pl?" + site.consoleQuery().toStdString());
    const auto requests = site.requests();
    QCOMPARE(requests.size(), size_t(2));
    // Three fields, so the empty link field is sent too and not dropped.
    QCOMPARE(requests[0].fields.size(), 3);
    QCOMPARE(requests[0].fields[1], qMakePair(QByteArray("pass"), QByteArray("s3cret")));
    QCOMPARE(requests[0].cookie, QByteArray());
    QVERIFY(requests[1].cookie.startsWith("SESSID="));
    for (const auto& r : requests) {
        QCOMPARE(r.accept, QByteArray("text/html, */*"));
        QCOMPARE(r.userAgent, QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
    }
}

void TestHttp::waitKeepsTheEventLoopRunning() {
    // While a request stalls, timers of the waiting thread keep ticking on time.
    sim::Simulator site;
    site.setFault(sim::Route::Probe, sim::Fault::Stall);
    http::Limits limits = shortLimits();
    limits.timeoutMs = 1000;
    http::Client client(limits);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(50);
    QCOMPARE(kindOf([&] { client.get(site.baseUrl().toStdString() + "/sonde"); }), Kind::Socket);
    // A 1000 ms wait with a 50 ms timer allows about 20 ticks; asking for 10 leaves room for a
    // busy machine.
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
}

void TestHttp::shutDownEndsAWaitingRequest() {
    sim::Simulator site;
    site.setFault(sim::Route::Probe, sim::Fault::Stall);
    http::Client client; // default limits: the request would wait 20 s
    // With the client as context the call runs in the client's thread, which is busy inside get().
    // It can fire only because that wait runs the event loop.
    QTimer::singleShot(100, &client, [&] { client.shutDown(); });
    // Cancelled, not timed out: the shut-down ended the wait.
    QCOMPARE(kindOf([&] { client.get(site.baseUrl().toStdString() + "/sonde"); }), Kind::Cancelled);
    // Later requests are refused at once.
    site.setFault(sim::Route::Probe, sim::Fault::None);
    // The site would answer now, so Cancelled shows that the client itself refuses and that a
    // shut-down lasts.
    QCOMPARE(kindOf([&] { client.get(site.baseUrl().toStdString() + "/sonde"); }), Kind::Cancelled);
}
