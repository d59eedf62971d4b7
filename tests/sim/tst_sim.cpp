// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/testmain.h"

#include "sim/simulator.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <stdexcept>

using sim::Fault;
using sim::Parcel;
using sim::Route;
using sim::Simulator;

// Runs the simulator on a local port and checks it from outside, over real connections: framing,
// login and sessions, the follow-up page, parcel search and history, injected faults, unusual
// requests and the request log. get() and post() build raw bytes, exchange() sends them and reads
// until the server closes, parsed() splits the answer, and between() cuts values out of a page.
// Every test gets a fresh Simulator from init(), reached through sim_, and sets its state there
// before asking. The metatype declarations let the simulator's types be used as columns of test
// data.
Q_DECLARE_METATYPE(sim::Fault)
Q_DECLARE_METATYPE(sim::Parcel)
Q_DECLARE_METATYPE(sim::Route)

namespace {

// A limit for a single wait, not a delay: an answer ends the wait as soon as it comes.
constexpr int kWaitMs = 20000;

const QByteArray kNumber = "KX0042195637";
const QByteArray kSearch = "/tnt/order?searchid=KX0042195637&partner=33600103";
// The text that stands right before a value in the pages. between() returns whatever follows it,
// so it has to match the page to the last character.
const QByteArray kNumberMarker = "partner=33600103&searchid=";
const QByteArray kHistoryMarker = "parcelhistory\">";
const QByteArray kFirstEvent = "Colis pris en charge par Kiala";
// The pages are Windows-1252, where the accented letter is the single byte E9; its UTF-8 form
// would not be found in them.
const QByteArray kRelayEvent = "Colis livr\xe9 au Point Relais Kiala";
const QByteArray kCollectedEvent = "Colis retir\xe9 par le client";
const QByteArray kRetryLater = "R\351essayez"; // octal: a hex escape would swallow the "e"
const QByteArray kSessionExpired = "session expir\351e";

// The checks' way of reading a value: behind the last occurrence of the
// opening marker, up to the first closing marker after it. Null when either
// is missing. With first set, the first occurrence instead, to show that a
// page's earlier occurrences are decoys.
QByteArray between(const QByteArray& opening, const QByteArray& closing, const QByteArray& text,
                   bool first = false) {
    // In a page with guid=A and further down guid=B, the last occurrence gives B and the first one
    // A.
    const qsizetype at = first ? text.indexOf(opening) : text.lastIndexOf(opening);
    if (at < 0)
        return {};
    // The search starts behind the opening marker, so a closing marker that stands earlier in the
    // page does not count.
    const qsizetype end = text.indexOf(closing, at + opening.size());
    return end < 0 ? QByteArray() : text.mid(at + opening.size(), end - at - opening.size());
}

// An answer as it came off the wire.
struct Reply {
    // Kept so that a test can tell no answer at all from one whose head could not be read; status
    // is 0 in both cases.
    QByteArray raw;
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray body;

    // Needed next to header(), which gives an empty array both for a missing header and for an
    // empty one.
    bool has(const QByteArray& name) const {
        for (const auto& h : headers)
            if (h.first == name)
                return true;
        return false;
    }
    // The first match wins when a header is repeated. The name must be given in lower case, as
    // parsed() stores it.
    QByteArray header(const QByteArray& name) const {
        for (const auto& h : headers)
            if (h.first == name)
                return h.second;
        return {};
    }
};

Reply parsed(const QByteArray& raw) {
    Reply reply;
    reply.raw = raw;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    // Without the blank line that ends the head, as when the server closed without a word, status
    // stays 0 and headers and body stay empty.
    if (end < 0)
        return reply;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    // "HTTP/1.1 200 OK" splits into three, and value(1) is 200. For a line that is too short
    // value() gives an empty array, which toInt() turns into 0.
    reply.status = lines.constFirst().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // The lines were split at the line feed alone, so a carriage return may still stand at
        // their end; trimmed() takes it off together with the blank after the colon.
        reply.headers.append({lines[i].left(colon).toLower(), lines[i].mid(colon + 1).trimmed()});
    }
    // Skips the four bytes of the blank line. The body is not decoded, so its size can be compared
    // with Content-Length.
    reply.body = raw.mid(end + 4);
    return reply;
}

// Sends the bytes on a new connection and reads until the server closes it.
Reply exchange(quint16 port, const QByteArray& request) {
    // The waits below block without running an event loop, so this works only as long as the
    // simulator does not depend on this thread to answer.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(kWaitMs))
        return {};
    socket.write(request);
    QByteArray raw;
    while (true) {
        raw += socket.readAll();
        // The end of the answer is the server's close, not Content-Length, so bytes sent beyond
        // the stated length would show up in the body. A server that keeps the connection open
        // costs a full wait before the loop gives up.
        if (socket.state() != QAbstractSocket::ConnectedState || !socket.waitForReadyRead(kWaitMs))
            break;
    }
    // Picks up what came in together with the close.
    raw += socket.readAll();
    return parsed(raw);
}

// The target goes out as written. Callers do the percent-encoding themselves, which lets rows try
// odd spellings.
QByteArray get(const QByteArray& target, const QByteArray& cookie = {}) {
    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: tst_sim\r\n";
    if (!cookie.isEmpty())
        request += "Cookie: " + cookie + "\r\n";
    return request + "\r\n";
}

// A multipart/form-data POST of "name=value" fields, in order.
QByteArray post(const QByteArray& target, const QByteArrayList& fields) {
    // Must not occur in a field, where it would end the part too early.
    const QByteArray boundary = "----tstsim7d93a2c41";
    QByteArray body;
    for (const QByteArray& f : fields) {
        // Split at the first equals sign, so a value may contain others; each field needs at least
        // one.
        const qsizetype eq = f.indexOf('=');
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + f.left(eq) + "\"\r\n\r\n" +
                f.mid(eq + 1) + "\r\n";
    }
    // The two dashes after the boundary end the form. With no fields this is the whole body, as in
    // the "empty form" row of login_data().
    body += "--" + boundary + "--\r\n";
    return "POST " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" + boundary +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// What a simulator accepts until setCredentials() is called. It is also compared with the logged
// fields, so the order matters.
const QByteArrayList kRightLogin = {"login=abcdefg12", "pass=s3cret", "link="};

// Gives logged fields the shape that post() takes, so sent and received lists compare directly,
// order and repeats included.
QByteArrayList asList(const QList<QPair<QByteArray, QByteArray>>& fields) {
    QByteArrayList out;
    for (const auto& [name, value] : fields)
        out.append(name + '=' + value);
    return out;
}

// Works on its own copy and removes the proper pairs, so a line feed found in the result had no
// carriage return before it.
QByteArray noBareLineFeeds(QByteArray text) {
    return text.replace("\r\n", "");
}

// The parcel's state as the rows name it.
QByteArray stateName(const Simulator& sim) {
    // Transit carries its step, so a row can tell "transit 1" from "transit 2"; the other states
    // have a single name.
    switch (sim.parcel()) {
    case Parcel::NotYet:
        return "not yet";
    case Parcel::InTransit:
        return "transit " + QByteArray::number(sim.transitStep());
    case Parcel::AtRelay:
        return "relay";
    case Parcel::Collected:
        return "collected";
    }
    return {};
}

} // namespace

class TestSimulator : public QObject {
    Q_OBJECT
    std::unique_ptr<Simulator> sim_;

    Reply ask(const QByteArray& request) { return exchange(sim_->port(), request); }

    // What a client holds after a login. The follow-up page needs both values, and they must come
    // from the same login.
    struct Session {
        QByteArray cookie; // "SESSID=..."
        QByteArray query;  // as cut from the console page
    };

    Session logIn() {
        const Reply reply = ask(post("/login/login.pl", kRightLogin));
        // The set-cookie value reads "SESSID=...; Path=/", and the part before the semicolon is
        // what a client sends back. The query is taken from the last logout link because the first
        // one is a decoy.
        return {reply.header("set-cookie").split(';').constFirst(), between("logout.pl?", "\">", reply.body)};
    }

private Q_SLOTS:
    // A new simulator for each test and data row, so faults, sessions, parcel and request log
    // start from their defaults.
    void init() { sim_ = std::make_unique<Simulator>(); }
    void cleanup() { sim_.reset(); }

    void listensWhereAsked() {
        const quint16 port = sim_->port();
        QVERIFY(port != 0);
        QCOMPARE(sim_->baseUrl(), QStringLiteral("http://127.0.0.1:%1").arg(port));
        // The port is taken, so the constructor has to throw and not move to another one.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, Simulator{port});
        sim_.reset();
        // Once the first one is gone, its port can be asked for by number.
        Simulator again(port);
        QCOMPARE(again.port(), port);
        QCOMPARE(exchange(port, get("/sonde")).status, 200);
    }

    void framing_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("session"); // log in first; the request's target gets the console query
        QTest::addColumn<int>("status");
        QTest::newRow("home") << get("/") << false << 200;
        QTest::newRow("probe") << get("/sonde") << false << 200;
        QTest::newRow("login form") << get("/login/login.pl") << false << 200;
        QTest::newRow("console") << post("/login/login.pl", kRightLogin) << false << 200;
        QTest::newRow("refused login")
            << post("/login/login.pl", {"login=x", "pass=y", "link="}) << false << 200;
        // Rows with a session hold a bare target ending in a question mark. framing() adds the
        // query and builds the request, as the session exists only once the test runs.
        QTest::newRow("follow-up") << QByteArray("/suivi/suivi.pl?") << true << 200;
        QTest::newRow("session expired") << get("/suivi/suivi.pl?id=1&idt=2") << false << 200;
        QTest::newRow("goodbye") << QByteArray("/login/logout.pl?") << true << 200;
        QTest::newRow("order found") << get(kSearch) << false << 200;
        // An unknown order, an expired session and a refused login come with status 200 too: the
        // page's text tells the outcome, not the status.
        QTest::newRow("order unknown") << get("/tnt/order?searchid=ZZ&partner=33600103") << false << 200;
        QTest::newRow("parcel not found") << get("/tnt/orderdetails?guid=x") << false << 200;
        QTest::newRow("unknown path") << get("/nowhere") << false << 404;
    }

    void framing() {
        QFETCH(QByteArray, request);
        QFETCH(bool, session);
        QFETCH(int, status);
        if (session) {
            const Session s = logIn();
            request = get(request + s.query, s.cookie);
        }
        const Reply reply = ask(request);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.header("content-type"), QByteArray("text/html; charset=windows-1252"));
        QCOMPARE(reply.header("connection"), QByteArray("close"));
        QCOMPARE(reply.header("content-length"), QByteArray::number(reply.body.size()));
        QVERIFY(reply.body.startsWith("<!DOCTYPE"));
        QVERIFY(reply.body.contains("</html>"));
        QVERIFY(!noBareLineFeeds(reply.body).contains('\n'));
        QVERIFY(!reply.body.contains("\xc3")); // Windows-1252, not UTF-8
        // The 404 page is exempt: it need not have meta, script or div elements.
        if (status == 200)
            QVERIFY(reply.body.contains("<meta") && reply.body.contains("<script") &&
                    reply.body.contains("<div"));
    }

    // Stands apart from framing_data() because that runs before init() has made the simulator
    // whose guid is needed.
    void detailsPageIsFramedToo() {
        const Reply reply = ask(get("/tnt/orderdetails?guid=" + sim_->guid()));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.header("content-length"), QByteArray::number(reply.body.size()));
        QVERIFY(reply.body.contains("D\xe9tails du colis"));
    }

    void login_data() {
        QTest::addColumn<QByteArray>("setLogin"); // empty: defaults kept
        QTest::addColumn<QByteArray>("setPassword");
        QTest::addColumn<QByteArrayList>("fields");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right credentials") << QByteArray() << QByteArray() << kRightLogin << true;
        QTest::newRow("fields in another order")
            << QByteArray() << QByteArray() << QByteArrayList{"link=", "pass=s3cret", "login=abcdefg12"}
            << true;
        QTest::newRow("no link field")
            << QByteArray() << QByteArray() << QByteArrayList{"login=abcdefg12", "pass=s3cret"} << true;
        QTest::newRow("wrong password") << QByteArray() << QByteArray()
                                        << QByteArrayList{"login=abcdefg12", "pass=s3cre", "link="} << false;
        QTest::newRow("password in another case")
            << QByteArray() << QByteArray() << QByteArrayList{"login=abcdefg12", "pass=S3cret", "link="}
            << false;
        QTest::newRow("wrong login") << QByteArray() << QByteArray()
                                     << QByteArrayList{"login=abcdefg13", "pass=s3cret", "link="} << false;
        QTest::newRow("password missing")
            << QByteArray() << QByteArray() << QByteArrayList{"login=abcdefg12", "link="} << false;
        QTest::newRow("empty form") << QByteArray() << QByteArray() << QByteArrayList{} << false;
        // A byte above 127 and a blank must pass through the form unchanged.
        QTest::newRow("changed credentials")
            << QByteArray("zoe77") << QByteArray("p\xe9pin 2")
            << QByteArrayList{"login=zoe77", "pass=p\xe9pin 2", "link="} << true;
        QTest::newRow("old credentials after a change")
            << QByteArray("zoe77") << QByteArray("p\xe9pin 2") << kRightLogin << false;
    }

    void login() {
        QFETCH(QByteArray, setLogin);
        QFETCH(QByteArray, setPassword);
        QFETCH(QByteArrayList, fields);
        QFETCH(bool, accepted);
        if (!setLogin.isEmpty())
            sim_->setCredentials(setLogin, setPassword);
        const Reply reply = ask(post("/login/login.pl", fields));
        QCOMPARE(reply.status, 200);
        // The fields are logged as they came, in their order, for refused logins as well.
        QCOMPARE(asList(sim_->requests().back().fields), fields);
        if (!accepted) {
            // A refusal shows the form again and leaves no trace of a session: no cookie, no
            // logout button, no console query.
            QVERIFY(!reply.has("set-cookie"));
            QVERIFY(!reply.body.contains("btn_decon.gif"));
            QVERIFY(reply.body.contains("name=\"pass\"") && reply.body.contains("incorrect"));
            QVERIFY(sim_->consoleQuery().isEmpty());
            return;
        }
        // 32 lower-case hex digits, and Path=/, which makes a client send the cookie to /suivi/ as
        // well as to /login/.
        QVERIFY(QRegularExpression(QStringLiteral("^SESSID=[0-9a-f]{32}; Path=/$"))
                    .match(QString::fromLatin1(reply.header("set-cookie")))
                    .hasMatch());
        QVERIFY(reply.body.contains("btn_decon.gif"));
        const QByteArray query = between("logout.pl?", "\">", reply.body);
        QCOMPARE(query, sim_->consoleQuery());
        // The id is the same each time, so it is idt that makes the queries of two logins differ.
        QVERIFY(QRegularExpression(QStringLiteral("^id=4815162&idt=[0-9a-f]{16}$"))
                    .match(QString::fromLatin1(query))
                    .hasMatch());
        // The page's first logout link bears another query, so a client that takes the first match
        // gets the wrong one.
        QVERIFY(between("logout.pl?", "\">", reply.body, true) != query);
    }

    void eachLoginHasItsOwnSession() {
        const Session a = logIn();
        const Session b = logIn();
        QVERIFY(a.cookie != b.cookie);
        QVERIFY(a.query != b.query);
        // consoleQuery() follows the latest login, though the earlier session stays valid, as
        // followUp() shows.
        QCOMPARE(sim_->consoleQuery(), b.query);
    }

    void offer_data() {
        QTest::addColumn<bool>("shown");
        QTest::newRow("shown") << true;
        QTest::newRow("not shown") << false;
    }

    void offer() {
        QFETCH(bool, shown);
        sim_->setOfferShown(shown);
        const QByteArray page = ask(post("/login/login.pl", kRightLogin)).body;
        QVERIFY(page.contains("btn_decon.gif"));
        QCOMPARE(page.contains("Migrez votre Freebox par une FBX HD V5"), shown);
        // The shorter phrase is checked too: with the offer off, it must not appear anywhere else
        // in the page.
        QCOMPARE(page.contains("Freebox par une FBX HD V5"), shown);
    }

    // Both sessions are live in every row unless logOutA ends the first one, so the rows also show
    // that a second login does not replace the first.
    void followUp_data() {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<QByteArray>("cookieOf"); // "a", "b" (two live sessions), "made-up" or "none"
        QTest::addColumn<QByteArray>("queryOf");  // "a", "b" or "none"
        QTest::addColumn<bool>("logOutA");
        QTest::addColumn<bool>("served");
        QTest::newRow("own session, parcel sent")
            << kNumber << QByteArray("a") << QByteArray("a") << false << true;
        QTest::newRow("own session, another number")
            << QByteArray("AB12345") << QByteArray("a") << QByteArray("a") << false << true;
        QTest::newRow("own session, no parcel")
            << QByteArray() << QByteArray("a") << QByteArray("a") << false << true;
        QTest::newRow("no cookie") << kNumber << QByteArray("none") << QByteArray("a") << false << false;
        QTest::newRow("made-up cookie")
            << kNumber << QByteArray("made-up") << QByteArray("a") << false << false;
        // Both values are genuine but come from different logins: cookie and query must match each
        // other.
        QTest::newRow("cookie of another session")
            << kNumber << QByteArray("b") << QByteArray("a") << false << false;
        QTest::newRow("query of another session")
            << kNumber << QByteArray("a") << QByteArray("b") << false << false;
        QTest::newRow("no query") << kNumber << QByteArray("a") << QByteArray("none") << false << false;
        QTest::newRow("after logout") << kNumber << QByteArray("a") << QByteArray("a") << true << false;
        // A logout ends the session it names and leaves the other one alone.
        QTest::newRow("another session outlives a logout")
            << kNumber << QByteArray("b") << QByteArray("b") << true << true;
    }

    void followUp() {
        QFETCH(QByteArray, number);
        QFETCH(QByteArray, cookieOf);
        QFETCH(QByteArray, queryOf);
        QFETCH(bool, logOutA);
        QFETCH(bool, served);
        sim_->setParcelNumber(number);
        const Session a = logIn();
        const Session b = logIn();
        if (logOutA)
            QCOMPARE(ask(get("/login/logout.pl?" + a.query, a.cookie)).status, 200);
        // The made-up cookie has the right form, 32 hex digits, so it is refused for being unknown
        // and not for its shape.
        const QByteArray cookie = cookieOf == "a"   ? a.cookie
                                  : cookieOf == "b" ? b.cookie
                                  : cookieOf == "made-up"
                                      ? QByteArray("SESSID=0123456789abcdef0123456789abcdef")
                                      : QByteArray();
        const QByteArray query = queryOf == "a" ? a.query : queryOf == "b" ? b.query : QByteArray();
        const Reply reply =
            ask(get("/suivi/suivi.pl" + (query.isEmpty() ? QByteArray() : "?" + query), cookie));
        QCOMPARE(reply.status, 200);
        const QByteArray& page = reply.body;
        if (!served) {
            QVERIFY(page.contains(kSessionExpired));
            QVERIFY(!page.contains("Kiala"));
            return;
        }
        QVERIFY(page.contains("Suivi de votre ligne ADSL"));
        QVERIFY(!page.contains(kSessionExpired));
        // Without a parcel number the page is still served, but the word Kiala must be absent from
        // it.
        if (number.isEmpty()) {
            QVERIFY(!page.contains("Kiala"));
            return;
        }
        QVERIFY(page.contains("Kiala"));
        QCOMPARE(between(kNumberMarker, "\">", page), number);
        // The first occurrence of the marker carries a different number, so a client must use the
        // last one.
        QVERIFY(between(kNumberMarker, "\">", page, true) != number);
    }

    void orderSearch_data() {
        QTest::addColumn<Parcel>("state");
        QTest::addColumn<QByteArray>("searchid"); // as written in the address
        QTest::addColumn<bool>("found");
        QTest::newRow("in transit") << Parcel::InTransit << kNumber << true;
        QTest::newRow("at the relay point") << Parcel::AtRelay << kNumber << true;
        QTest::newRow("collected") << Parcel::Collected << kNumber << true;
        // The number is right, but a parcel not handed over yet is answered like an unknown one.
        QTest::newRow("not handed over yet") << Parcel::NotYet << kNumber << false;
        // %30 is the digit 0, so the number matches once it is decoded.
        QTest::newRow("percent-encoded number") << Parcel::InTransit << QByteArray("KX%30042195637") << true;
        QTest::newRow("another number") << Parcel::InTransit << QByteArray("KX0042195638") << false;
        QTest::newRow("number in lower case") << Parcel::InTransit << QByteArray("kx0042195637") << false;
        // %20 decodes to a blank, which counts: the comparison trims nothing and, as the row above
        // shows, heeds the case.
        QTest::newRow("number with a trailing blank")
            << Parcel::InTransit << QByteArray("KX0042195637%20") << false;
        QTest::newRow("empty number") << Parcel::InTransit << QByteArray() << false;
    }

    void orderSearch() {
        QFETCH(Parcel, state);
        QFETCH(QByteArray, searchid);
        QFETCH(bool, found);
        sim_->setParcel(state);
        const Reply reply = ask(get("/tnt/order?searchid=" + searchid + "&partner=33600103"));
        QCOMPARE(reply.status, 200);
        QCOMPARE(sim_->parcel(), state); // searches leave the parcel alone unless asked to
        if (!found) {
            // The two outcomes must exclude each other: the retry text marks a failed search, the
            // guid link a successful one.
            QVERIFY(reply.body.contains(kRetryLater));
            QVERIFY(!reply.body.contains("orderdetails?guid="));
            return;
        }
        QVERIFY(!reply.body.contains(kRetryLater));
        const QByteArray guid = between("guid=", "\">", reply.body);
        QCOMPARE(guid, sim_->guid());
        // Groups of 8, 4, 4, 4 and 12 lower-case hex digits, anchored at both ends so that nothing
        // cut along with the guid slips through.
        QVERIFY(QRegularExpression(
                    QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(QString::fromLatin1(guid))
                    .hasMatch());
        QVERIFY(between("guid=", "\">", reply.body, true) != guid);
    }

    // The guid depends on the number, so a new number makes the old details address invalid. Tests
    // must therefore read guid() after setParcelNumber().
    void guidFollowsTheNumber() {
        const QByteArray before = sim_->guid();
        sim_->setParcelNumber("KX0042195638");
        QVERIFY(sim_->guid() != before);
        const Reply reply = ask(get("/tnt/order?searchid=KX0042195638&partner=33600103"));
        QCOMPARE(between("guid=", "\">", reply.body), sim_->guid());
        // The old parcel's details page is gone with it.
        QVERIFY(ask(get("/tnt/orderdetails?guid=" + before)).body.contains("Colis introuvable"));
    }

    // In transit there is one line per step; the relay point adds one and the collection another.
    // Two steps give 2, 3 and 4 lines, and collected after 1 step gives 3.
    void history_data() {
        QTest::addColumn<Parcel>("state");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QByteArrayList>("present");
        QTest::addColumn<QByteArrayList>("absent");
        // The word "acheminement" comes with the second step, so it must be missing here.
        QTest::newRow("in transit, 1 step") << Parcel::InTransit << 1 << 1 << QByteArrayList{kFirstEvent}
                                            << QByteArrayList{"acheminement", kRelayEvent, kCollectedEvent};
        QTest::newRow("in transit, 2 steps")
            << Parcel::InTransit << 2 << 2 << QByteArrayList{kFirstEvent, "Colis en cours d'acheminement"}
            << QByteArrayList{kRelayEvent, kCollectedEvent};
        QTest::newRow("in transit, 3 steps")
            << Parcel::InTransit << 3 << 3
            << QByteArrayList{kFirstEvent, "Colis arriv\xe9 au centre de tri de Lyon"}
            << QByteArrayList{kRelayEvent, kCollectedEvent};
        QTest::newRow("in transit, 12 steps") << Parcel::InTransit << 12 << 12 << QByteArrayList{kFirstEvent}
                                              << QByteArrayList{kRelayEvent, kCollectedEvent};
        QTest::newRow("at the relay point")
            << Parcel::AtRelay << 2 << 3 << QByteArrayList{kFirstEvent, kRelayEvent}
            << QByteArrayList{kCollectedEvent};
        QTest::newRow("collected") << Parcel::Collected << 2 << 4
                                   << QByteArrayList{kFirstEvent, kRelayEvent, kCollectedEvent}
                                   << QByteArrayList{};
        QTest::newRow("collected after 1 step")
            << Parcel::Collected << 1 << 3 << QByteArrayList{kFirstEvent, kRelayEvent, kCollectedEvent}
            << QByteArrayList{"acheminement"};
    }

    void history() {
        QFETCH(Parcel, state);
        QFETCH(int, steps);
        QFETCH(int, lines);
        QFETCH(QByteArrayList, present);
        QFETCH(QByteArrayList, absent);
        sim_->setParcel(state, steps);
        const Reply reply = ask(get("/tnt/orderdetails?guid=" + sim_->guid()));
        QCOMPARE(reply.status, 200);
        const QByteArray history = between(kHistoryMarker, "</div>", reply.body);
        // Byte for byte, with the line ends around the events, so other tests can use history()
        // for what a client would cut out.
        QCOMPARE(history, sim_->history());
        QVERIFY(between(kHistoryMarker, "</div>", reply.body, true) != history);
        // One event per line, CR LF between them, each different.
        QVERIFY(history.startsWith("\r\n") && history.endsWith("</p>\r\n"));
        QVERIFY(!noBareLineFeeds(history).contains('\n'));
        // trimmed() removes the outer line ends, which would otherwise give an empty entry in
        // front and behind. The inner carriage returns stay on the events.
        const QByteArrayList events = history.trimmed().split('\n');
        QCOMPARE(events.size(), lines);
        QCOMPARE(QSet<QByteArray>(events.begin(), events.end()).size(), lines);
        for (const QByteArray& event : events)
            QVERIFY2(event.startsWith("<p class=\"event\">"), event.constData());
        for (const QByteArray& phrase : present)
            QVERIFY2(history.contains(phrase), phrase.constData());
        for (const QByteArray& phrase : absent)
            QVERIFY2(!history.contains(phrase), phrase.constData());
        // The page goes on after the history.
        const qsizetype end = reply.body.lastIndexOf(kHistoryMarker) + kHistoryMarker.size() + history.size();
        // More closing tags follow, so a client that cuts at the page's last one, and not at the
        // first after the marker, takes in too much.
        QVERIFY(reply.body.mid(end).count("</div>") > 3);
    }

    void parcelNotFound_data() {
        QTest::addColumn<Parcel>("state");
        QTest::addColumn<bool>("ownGuid");
        QTest::addColumn<QByteArray>("guid"); // when not the parcel's own
        QTest::newRow("wrong guid") << Parcel::InTransit << false
                                    << QByteArray("00000000-0000-0000-0000-000000000000");
        QTest::newRow("no guid") << Parcel::InTransit << false << QByteArray();
        // Even the parcel's own guid leads nowhere before the handover.
        QTest::newRow("parcel not handed over yet") << Parcel::NotYet << true << QByteArray();
    }

    void parcelNotFound() {
        QFETCH(Parcel, state);
        QFETCH(bool, ownGuid);
        QFETCH(QByteArray, guid);
        sim_->setParcel(state);
        const Reply reply = ask(get("/tnt/orderdetails?guid=" + (ownGuid ? sim_->guid() : guid)));
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.body.contains("Colis introuvable"));
        // The marker must be absent altogether, decoys included, so that a client finds no history
        // to cut.
        QVERIFY(!reply.body.contains(kHistoryMarker));
    }

    void advanceOnSearch_data() {
        QTest::addColumn<Parcel>("start");
        // How many steps the parcel spends in transit before it reaches the relay point.
        QTest::addColumn<int>("steps");
        QTest::addColumn<QByteArrayList>("afterEachSearch");
        // Each search moves the parcel one state on: two transit steps, the relay point, then
        // collected, where it stays.
        QTest::newRow("from not handed over, 2 steps")
            << Parcel::NotYet << 2
            << QByteArrayList{"transit 1", "transit 2", "relay", "collected", "collected"};
        QTest::newRow("from not handed over, 1 step")
            << Parcel::NotYet << 1 << QByteArrayList{"transit 1", "relay", "collected"};
        // setParcel() puts a parcel in transit at its last step, so the next search already brings
        // it to the relay point.
        QTest::newRow("from in transit, 3 steps")
            << Parcel::InTransit << 3 << QByteArrayList{"relay", "collected"};
        QTest::newRow("from the relay point")
            << Parcel::AtRelay << 2 << QByteArrayList{"collected", "collected"};
    }

    void advanceOnSearch() {
        QFETCH(Parcel, start);
        QFETCH(int, steps);
        QFETCH(QByteArrayList, afterEachSearch);
        sim_->setParcel(start, steps);
        sim_->setAdvanceOnSearch(true);
        QByteArray previous = sim_->history();
        for (const QByteArray& expected : afterEachSearch) {
            const Reply found = ask(get(kSearch));
            QCOMPARE(stateName(*sim_), expected);
            // The answer already shows the state after the move: a parcel not handed over yet is
            // found by the very search that starts it.
            QCOMPARE(between("guid=", "\">", found.body), sim_->guid());
            // Reading the details moves nothing.
            const Reply details = ask(get("/tnt/orderdetails?guid=" + sim_->guid()));
            QCOMPARE(stateName(*sim_), expected);
            const QByteArray history = between(kHistoryMarker, "</div>", details.body);
            QCOMPARE(history, sim_->history());
            // Each step adds to the history; the last state keeps it.
            QVERIFY(history.startsWith(previous));
            // The history may stay the same only in a round that begins with the parcel already
            // collected, such as the fifth search of the first row. In the other rounds the search
            // has to add to it.
            QCOMPARE(history == previous, expected == "collected" && previous.contains(kCollectedEvent));
            previous = history;
        }
    }

    // The targets carry made-up ids and guids, since a fault takes the place of the normal answer
    // whatever the query holds.
    void faults_data() {
        QTest::addColumn<Route>("route");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("close on login") << Route::Login << Fault::Close << QByteArray("/login/login.pl");
        QTest::newRow("close on follow-up")
            << Route::FollowUp << Fault::Close << QByteArray("/suivi/suivi.pl?id=1");
        QTest::newRow("junk on details")
            << Route::Details << Fault::Junk << QByteArray("/tnt/orderdetails?guid=x");
        QTest::newRow("junk on logout")
            << Route::Logout << Fault::Junk << QByteArray("/login/logout.pl?id=1");
        QTest::newRow("huge on order search") << Route::OrderSearch << Fault::Huge << kSearch;
        QTest::newRow("huge without length on details")
            << Route::Details << Fault::HugeNoLength << QByteArray("/tnt/orderdetails?guid=x");
        QTest::newRow("server error on follow-up")
            << Route::FollowUp << Fault::ServerError << QByteArray("/suivi/suivi.pl?id=1");
        QTest::newRow("not found on probe") << Route::Probe << Fault::NotFound << QByteArray("/sonde");
        QTest::newRow("redirect on order search") << Route::OrderSearch << Fault::Redirect << kSearch;
        QTest::newRow("redirect on probe, no query")
            << Route::Probe << Fault::Redirect << QByteArray("/sonde");
        QTest::newRow("redirect on details")
            << Route::Details << Fault::Redirect << QByteArray("/tnt/orderdetails?guid=x");
        QTest::newRow("blank order search") << Route::OrderSearch << Fault::Blank << kSearch;
        QTest::newRow("blank details") << Route::Details << Fault::Blank << QByteArray("/tnt/orderdetails?guid=x");
    }

    void faults() {
        QFETCH(Route, route);
        QFETCH(Fault, fault);
        QFETCH(QByteArray, target);
        // 1048593 bytes: the extra 17 would show a body rounded to whole blocks.
        const qint64 huge = 1024 * 1024 + 17;
        sim_->setHugeBytes(huge);
        sim_->setFault(route, fault);
        const QByteArray request = route == Route::Login ? post(target, kRightLogin) : get(target);
        const Reply reply = ask(request);
        switch (fault) {
        case Fault::Close:
            // Nothing came, not even a status line. The log still holds the request, with 0 for
            // the status that was not sent.
            QVERIFY(reply.raw.isEmpty());
            QCOMPARE(sim_->requests().back().status, 0);
            break;
        case Fault::Junk:
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.body.size(), 64 * 1024);
            QCOMPARE(reply.header("content-length"), QByteArray::number(reply.body.size()));
            // Zero bytes in the body catch a client that treats it as a C string.
            QVERIFY(reply.body.contains('\0'));
            break;
        case Fault::Huge:
        case Fault::HugeNoLength:
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.body.size(), huge);
            // Without the length, the close of the connection is the sole sign that the body is
            // complete.
            QCOMPARE(reply.has("content-length"), fault == Fault::Huge);
            if (fault == Fault::Huge)
                QCOMPARE(reply.header("content-length"), QByteArray::number(huge));
            QVERIFY(reply.body.startsWith("<!DOCTYPE"));
            break;
        case Fault::ServerError:
            QCOMPARE(reply.status, 500);
            QVERIFY(reply.body.contains("Internal Server Error"));
            break;
        case Fault::NotFound:
            QCOMPARE(reply.status, 404);
            break;
        case Fault::Redirect: {
            QCOMPARE(reply.status, 302);
            // The target, query included, moves below /r. The location has no host, so it can go
            // straight into get().
            QCOMPARE(reply.header("location"), "/r" + target);
            // The fault is still set here, so the /r address must serve the page itself and not
            // redirect again.
            const Reply redirected = ask(get(reply.header("location")));
            QCOMPARE(redirected.status, 200);
            // Lifted so that the plain target gives its page, to be compared with the redirected
            // one.
            sim_->setFault(route, Fault::None);
            QCOMPARE(redirected.body, ask(get(target)).body);
            break;
        }
        case Fault::Blank:
            // A page, without any of the markers the checks look for.
            QCOMPARE(reply.status, 200);
            QVERIFY(reply.body.startsWith("<!DOCTYPE"));
            // The literal is split because the hex escape would otherwise take in the "e" that
            // follows.
            for (const char* marker : {"guid=", "parcelhistory", "R\xE9" "essayez", "btn_decon.gif"})
                QVERIFY2(!reply.body.contains(marker), marker);
            break;
        // Reached by a fault without a case. Stall has a test of its own, as exchange() would sit
        // out its full wait on it.
        default:
            QFAIL("no row for this fault");
        }
        // front() and not back(), since following a redirect logs further requests.
        QCOMPARE(sim_->requests().front().path, target.split('?').constFirst());
        // The fault stays on its route.
        QCOMPARE(ask(route == Route::Probe ? get(kSearch) : get("/sonde")).status, 200);
    }

    // What a client with a cap on the body size does: read some, hang up.
    void hangingUpDuringAHugeBodyLeavesTheServerServing() {
        sim_->setFault(Route::Details, Fault::HugeNoLength); // 32 MiB
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, sim_->port());
        QVERIFY(socket.waitForConnected(kWaitMs));
        socket.write(get("/tnt/orderdetails?guid=x"));
        qint64 received = 0;
        // Two of the 32 MiB are read, so the transfer is well under way when the client leaves.
        while (received < 2 * 1024 * 1024 && socket.waitForReadyRead(kWaitMs))
            received += socket.readAll().size();
        QVERIFY(received >= 2 * 1024 * 1024);
        // abort() drops the connection at once, without reading the rest, so the server finds its
        // client gone in the middle of the body.
        socket.abort();
        QCOMPARE(ask(get("/sonde")).status, 200);
        QCOMPARE(ask(get(kSearch)).status, 200);
    }

    void stallHoldsTheConnectionUntilTheSimulatorGoes() {
        sim_->setFault(Route::Probe, Fault::Stall);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, sim_->port());
        QVERIFY(socket.waitForConnected(kWaitMs));
        socket.write(get("/sonde"));
        // The client gives up waiting: nothing came, the connection is open.
        QVERIFY(!socket.waitForReadyRead(300));
        // Silence could also come from a closed connection, so the state is checked as well.
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(socket.bytesAvailable(), 0);
        // Others are served meanwhile.
        QCOMPARE(ask(get(kSearch)).status, 200);
        // Destroying the simulator has to close the stalled connection, which gets no answer even
        // now.
        sim_.reset();
        // The close may have been noticed already, and waitForDisconnected() returns false on a
        // socket that is no longer connected.
        QVERIFY(socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(kWaitMs));
        QVERIFY(socket.readAll().isEmpty());
    }

    void malformed_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        // Whether the request reaches the log. Those whose head is refused don't; those refused
        // for their body, path or method do, with the path filled in.
        QTest::addColumn<bool>("logged");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArrayList>("fields");
        QTest::addColumn<QByteArray>("cookie");
        QTest::addColumn<QByteArray>("userAgent");
        const QByteArrayList none;
        const QByteArray multipartHead =
            "POST /login/login.pl HTTP/1.1\r\nContent-Type: multipart/form-data; ";
        // Adds the matching Content-Length and the blank line, so the head passed in must end with
        // a line break.
        const auto withBody = [](const QByteArray& head, const QByteArray& body) {
            return head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        };
        // The size is given because the data contains zero bytes, at which the literal would
        // otherwise end. There is no line end in it, so the refusal can't wait for one.
        QTest::newRow("binary garbage") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\xfc\x03\x03", 10) << 400
                                        << false << QByteArray() << none << QByteArray() << QByteArray();
        QTest::newRow("request line without version") << QByteArray("GET /sonde\r\n\r\n") << 400 << false
                                                      << QByteArray() << none << QByteArray() << QByteArray();
        QTest::newRow("unknown protocol") << QByteArray("GET /sonde HTTP/2.0\r\n\r\n") << 400 << false
                                          << QByteArray() << none << QByteArray() << QByteArray();
        QTest::newRow("header line without colon")
            << QByteArray("GET /sonde HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n") << 400 << false << QByteArray()
            << none << QByteArray() << QByteArray();
        QTest::newRow("length not a number")
            << QByteArray("POST /login/login.pl HTTP/1.1\r\nContent-Length: 12a\r\n\r\n") << 400 << false
            << QByteArray() << none << QByteArray() << QByteArray();
        // Two lengths leave the end of the body open, so the request is refused and neither of
        // them is chosen.
        QTest::newRow("two different lengths")
            << QByteArray(
                   "POST /login/login.pl HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef")
            << 400 << false << QByteArray() << none << QByteArray() << QByteArray();
        // 70000 bytes of filler exceed the 65536 allowed for the head.
        QTest::newRow("head over 64 KiB")
            << QByteArray("GET /sonde HTTP/1.1\r\nX-Filler: " + QByteArray(70000, 'a') + "\r\n\r\n") << 431
            << false << QByteArray() << none << QByteArray() << QByteArray();
        // One byte over 1048576. No body is sent: the stated length is enough for the refusal.
        QTest::newRow("body over 1 MiB")
            << QByteArray("POST /login/login.pl HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n") << 413 << true
            << QByteArray("/login/login.pl") << none << QByteArray() << QByteArray();
        // A chunked body is refused for its missing Content-Length, although this one is complete.
        QTest::newRow("chunked body")
            << QByteArray("POST /login/login.pl HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
            << 411 << true << QByteArray("/login/login.pl") << none << QByteArray() << QByteArray();
        QTest::newRow("header names in any case")
            << QByteArray("GET /sonde HTTP/1.1\r\nhOsT: x\r\ncOOKIE: SESSID=abc; lang=fr\r\n"
                          "USER-AGENT: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n")
            << 200 << true << QByteArray("/sonde") << none << QByteArray("SESSID=abc; lang=fr")
            << QByteArray("Mozilla/3.0 (compatible; Indy Library)");
        // Repeated cookie headers are joined with a semicolon and a blank, in their order.
        QTest::newRow("two cookie lines")
            << QByteArray("GET /sonde HTTP/1.1\r\nCookie: a=1\r\nCookie: b=2\r\n\r\n") << 200 << true
            << QByteArray("/sonde") << none << QByteArray("a=1; b=2") << QByteArray();
        // The head may use line feeds alone, in its lines and in the blank line that ends it.
        QTest::newRow("bare line feeds")
            << QByteArray("GET /sonde HTTP/1.1\nUser-Agent: lf\n\n") << 200 << true << QByteArray("/sonde")
            << none << QByteArray() << QByteArray("lf");
        // Scheme, host, port and query are not part of the logged path. The port need not be the
        // one the simulator listens on.
        QTest::newRow("address in absolute form")
            << QByteArray("GET http://127.0.0.1:8081/tnt/order?searchid=1 HTTP/1.1\r\n\r\n") << 200 << true
            << QByteArray("/tnt/order") << none << QByteArray() << QByteArray();
        // The boundary contains a blank and a semicolon, so it has to be read as a quoted string.
        // Text before the first delimiter is ignored, and a line break inside a value stays: login
        // is x, CR LF, y.
        QTest::newRow("quoted boundary after a preamble")
            << withBody(
                   multipartHead + "boundary=\"a b;c\"\r\n",
                   "preamble\r\n--a b;c\r\nContent-Disposition: form-data; name=\"login\"\r\n\r\nx\r\ny\r\n"
                   "--a b;c\r\nContent-Disposition: form-data; name=\"pass\"\r\n\r\n\r\n--a b;c--\r\n")
            << 200 << true << QByteArray("/login/login.pl") << QByteArrayList{"login=x\r\ny", "pass="}
            << QByteArray() << QByteArray();
        // In the first part =3D is an equals sign and the = at the line end joins the lines, which
        // gives ab=cd; the second part is decoded from base64.
        QTest::newRow("quoted-printable and base64 parts")
            << withBody(multipartHead + "boundary=XyZ\r\n",
                        "--XyZ\r\nContent-Disposition: form-data; name=\"login\"\r\n"
                        "Content-Transfer-Encoding: quoted-printable\r\n\r\nab=3Dc=\r\nd\r\n"
                        "--XyZ\r\nContent-Disposition: form-data; name=\"pass\"\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\nczNjcmV0\r\n--XyZ--\r\n")
            << 200 << true << QByteArray("/login/login.pl") << QByteArrayList{"login=ab=cd", "pass=s3cret"}
            << QByteArray() << QByteArray();
        // A part with a filename is not logged as a field. The value of link has an equals sign of
        // its own, which stays.
        QTest::newRow("file parts left out")
            << withBody(multipartHead + "boundary=XyZ\r\n",
                        "--XyZ\r\nContent-Disposition: form-data; name=\"up\"; filename=\"a.txt\"\r\n"
                        "Content-Type: text/plain\r\n\r\nfile\r\n"
                        "--XyZ\r\nContent-Disposition: form-data; "
                        "name=\"link\"\r\n\r\nhttp://x/?a=1\r\n--XyZ--\r\n")
            << 200 << true << QByteArray("/login/login.pl") << QByteArrayList{"link=http://x/?a=1"}
            << QByteArray() << QByteArray();
        // The form is split at & before decoding, so %26 ends up inside the value; + and %20 both
        // become blanks.
        QTest::newRow("url-encoded form")
            << withBody(
                   "POST /login/login.pl HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n",
                   "login=abc%20d&pass=x+y%26z&link=")
            << 200 << true << QByteArray("/login/login.pl")
            << QByteArrayList{"login=abc d", "pass=x y&z", "link="} << QByteArray() << QByteArray();
        QTest::newRow("unknown path") << QByteArray("GET /nowhere HTTP/1.1\r\n\r\n") << 404 << true
                                      << QByteArray("/nowhere") << none << QByteArray() << QByteArray();
        // The path is known, so the answer is 405 and not 404.
        QTest::newRow("post to a page that is only read")
            << QByteArray("POST /sonde HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << 405 << true
            << QByteArray("/sonde") << none << QByteArray() << QByteArray();
    }

    void malformed() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(bool, logged);
        QFETCH(QByteArray, path);
        QFETCH(QByteArrayList, fields);
        QFETCH(QByteArray, cookie);
        QFETCH(QByteArray, userAgent);
        const Reply reply = ask(request);
        QCOMPARE(reply.status, status);
        // Refusals are framed like pages, with a right length and a close, so a client can read
        // them to the end.
        QCOMPARE(reply.header("content-length"), QByteArray::number(reply.body.size()));
        QCOMPARE(reply.header("connection"), QByteArray("close"));
        const std::vector<sim::Request> log = sim_->requests();
        QCOMPARE(log.size(), logged ? size_t(1) : size_t(0));
        if (!logged)
            return;
        QCOMPARE(log[0].path, path);
        QCOMPARE(log[0].status, status);
        QCOMPARE(asList(log[0].fields), fields);
        QCOMPARE(log[0].cookie, cookie);
        QCOMPARE(log[0].userAgent, userAgent);
    }

    // The way the tool itself talks: Qt's multipart form, its cookie jar,
    // the Indy user agent.
    void requestLogOfAQtClient() {
        QNetworkAccessManager manager;
        // Unlike exchange(), the access manager needs an event loop, which spy.wait() runs.
        // isFinished() comes first because a signal sent before the spy existed would be waited
        // for in vain.
        const auto finished = [](QNetworkReply* reply) {
            QSignalSpy spy(reply, &QNetworkReply::finished);
            return reply->isFinished() || spy.wait(kWaitMs);
        };
        const auto request = [this](const QString& address) {
            QNetworkRequest r(QUrl(sim_->baseUrl() + address));
            r.setHeader(QNetworkRequest::UserAgentHeader,
                        QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
            r.setRawHeader("Accept", "text/html, */*");
            return r;
        };
        // Lives on the heap because it must outlast the upload; it gets its owner once the reply
        // exists.
        auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto& [name, value] :
             {std::pair{"login", "abcdefg12"}, {"pass", "s3cret"}, {"link", ""}}) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QByteArray("form-data; name=\"") + name + "\"");
            part.setBody(value);
            form->append(part);
        }
        std::unique_ptr<QNetworkReply> console(
            manager.post(request(QStringLiteral("/login/login.pl")), form));
        // The reply now owns the form and deletes it with itself; the manager does not take it
        // over.
        form->setParent(console.get());
        QVERIFY(finished(console.get()));
        const QByteArray query = between("logout.pl?", "\">", console->readAll());
        QCOMPARE(query, sim_->consoleQuery());
        // No cookie is set by hand: the manager's jar sends back the one from the login.
        std::unique_ptr<QNetworkReply> followUp(
            manager.get(request(QStringLiteral("/suivi/suivi.pl?") + QString::fromLatin1(query))));
        QVERIFY(finished(followUp.get()));
        QCOMPARE(between(kNumberMarker, "\">", followUp->readAll()), kNumber);

        const std::vector<sim::Request> log = sim_->requests();
        QCOMPARE(log.size(), size_t(2));
        QCOMPARE(log[0].method, QByteArray("POST"));
        QCOMPARE(log[0].path, QByteArray("/login/login.pl"));
        QCOMPARE(asList(log[0].fields), kRightLogin);
        QCOMPARE(log[0].cookie, QByteArray());
        QCOMPARE(log[1].method, QByteArray("GET"));
        QCOMPARE(log[1].path, QByteArray("/suivi/suivi.pl"));
        QCOMPARE(log[1].query, query);
        QVERIFY(log[1].cookie.startsWith("SESSID="));
        QVERIFY(log[1].fields.isEmpty());
        for (const sim::Request& r : log) {
            QCOMPARE(r.userAgent, QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
            QCOMPARE(r.accept, QByteArray("text/html, */*"));
            QCOMPARE(r.status, 200);
        }
        sim_->clearRequests();
        QVERIFY(sim_->requests().empty());
    }
};

PAKVISTA_TEST_MAIN(TestSimulator)
#include "tst_sim.moc"
