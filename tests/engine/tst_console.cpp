// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests.h"

#include "fixture.h"
#include "settings/settings.h"

#include <QTest>

using engine::Control;
using sim::Fault;
using sim::Parcel;
using sim::Route;

namespace {

// Drives the console check against the simulator, from the login form through the follow-up page
// to the logout, and compares titles, sounds, settings and requests. When the follow-up page names
// a parcel, its number is stored and a tracker check runs inside the console check, before the
// logout. Tests start the check either through VerifFree or through Timer2Timer, which picks the
// console check when no number is stored and turns errors into dialog boxes. The board's
// credentials have to be filled in beforehand, because the login is read from there.
void enterCredentials(WatchFixture& f, const char* login = "abcdefg12", const char* password = "s3cret") {
    f.board.setCredentials(QString::fromLatin1(login), QString::fromLatin1(password));
}

// Starts all three timers so that finding them stopped afterwards proves the check did it; a timer
// that never ran would pass the same test.
void runSequenceTimers(WatchFixture& f) {
    f.watch.Timer1.start();
    f.watch.Timer2.start();
    f.watch.Timer3.start();
}

} // namespace

void TestConsole::statuses_data() {
    QTest::addColumn<bool>("rightPassword");
    QTest::addColumn<bool>("offer");
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("sounds");
    QTest::addColumn<QString>("note");
    const QString absent = QStringLiteral("Le n° de colis Kiala n'est pas disponible.");
    const QString present = QStringLiteral("Le n° de colis Kiala est présent !");
    // The offer is still there, hence the first title; the number found gives the second, and the
    // tracker check nested in the same call gives the third.
    QTest::newRow("offer shown, parcel found, tracker check follows")
        << true << true << QByteArray("KX0042195637")
        << QStringList{QStringLiteral("Aucun changement :"), QStringLiteral("Colis en préparation"),
                       QStringLiteral("Bonne nouvelle :")}
        << QStringList{QStringLiteral("OKLIEN.wav"), QStringLiteral("NOLIEN.wav"), QStringLiteral("CHANGE.wav")}
        << present;
    // NOLIEN.wav goes with two different titles: here the offer is gone, while in the row above a
    // parcel was found.
    QTest::newRow("offer gone, no parcel yet")
        << true << false << QByteArray() << QStringList{QStringLiteral("Bonne nouvelle :")}
        << QStringList{QStringLiteral("NOLIEN.wav")} << absent;
    QTest::newRow("offer shown, no parcel yet")
        << true << true << QByteArray() << QStringList{QStringLiteral("Aucun changement :")}
        << QStringList{QStringLiteral("OKLIEN.wav")} << absent;
    // The site has an offer and a number to show, but a refused login ends the check before the
    // follow-up page, so neither of them appears.
    QTest::newRow("login refused")
        << false << true << QByteArray("KX0042195637") << QStringList{QStringLiteral("Erreur d'identification !")}
        << QStringList{QStringLiteral("NOWEB.wav")} << QStringLiteral("Numéro kiala");
}

void TestConsole::statuses() {
    QFETCH(bool, rightPassword);
    QFETCH(bool, offer);
    QFETCH(QByteArray, number);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, sounds);
    QFETCH(QString, note);
    WatchFixture f;
    f.site.setOfferShown(offer);
    f.site.setParcelNumber(number);
    enterCredentials(f, "abcdefg12", rightPassword ? "s3cret" : "wrong");
    runSequenceTimers(f);

    f.watch.VerifFree();

    QCOMPARE(f.board.titles(), titles);
    QCOMPARE(f.player.played, sounds);
    QCOMPARE(f.watch.values().parcelNote, note);
    QCOMPARE(QByteArray::fromStdString(settings::ReadSetting(settings::key::Kiala)), rightPassword ? number : QByteArray());
    // Just the first row expects "oui": it takes an accepted login and a number for the nested
    // tracker check to run and find news.
    QCOMPARE(settings::ReadSetting(settings::key::Changement), std::string(rightPassword && !number.isEmpty() ? "oui" : ""));
    QCOMPARE(f.board.visible[Control::CredentialPrompt], !rightPassword);
    QVERIFY(f.errors().isEmpty());
    QVERIFY(!f.board.progressVisible);
    QVERIFY(!f.watch.Timer1.isActive() && !f.watch.Timer2.isActive() && !f.watch.Timer3.isActive());

    // The login form, then the follow-up page and the logout with the
    // console's query and its session cookie.
    const auto logins = f.requestsTo("/login/login.pl");
    QCOMPARE(logins.size(), size_t(1));
    QCOMPARE(logins[0].method, QByteArray("POST"));
    // The form's fields are compared in the order sent: login, pass, link. For pass the name alone
    // is checked, as the value differs between rows.
    QCOMPARE(logins[0].fields.size(), 3);
    QCOMPARE(logins[0].fields[0], qMakePair(QByteArray("login"), QByteArray("abcdefg12")));
    QCOMPARE(logins[0].fields[1].first, QByteArray("pass"));
    QCOMPARE(logins[0].fields[2], qMakePair(QByteArray("link"), QByteArray()));
    const auto follows = f.requestsTo("/suivi/suivi.pl");
    const auto logouts = f.requestsTo("/login/logout.pl");
    // The logout is sent after a refused login too, then without a console query.
    QCOMPARE(logouts.size(), size_t(1));
    if (rightPassword) {
        QCOMPARE(follows.size(), size_t(1));
        QCOMPARE(follows[0].query, f.site.consoleQuery());
        QVERIFY(follows[0].cookie.contains("SESSID="));
        QCOMPARE(logouts[0].query, f.site.consoleQuery());
        // The same cookie on both requests shows that the logout ends the session the follow-up
        // page was read in.
        QCOMPARE(logouts[0].cookie, follows[0].cookie);
    } else {
        QCOMPARE(follows.size(), size_t(0));
        QCOMPARE(logouts[0].query, QByteArray());
    }
}

void TestConsole::failures_data() {
    QTest::addColumn<Route>("route");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("lastTitle");
    QTest::addColumn<bool>("errorBox");
    QTest::addColumn<bool>("loggedOut");
    QTest::addColumn<bool>("timersStopped");
    const QString found = QStringLiteral("Colis en préparation");
    QTest::newRow("login: connection closed") << Route::Login << Fault::Close << QStringLiteral("Connexion impossible !") << false << false << false;
    QTest::newRow("login: stalled server") << Route::Login << Fault::Stall << QStringLiteral("Connexion impossible !") << false << false << false;
    QTest::newRow("login: server error") << Route::Login << Fault::ServerError << QStringLiteral("Connexion impossible !") << false << false << false;
    // Junk arrives as a complete reply, so it is judged as a page. Without the signs of an
    // accepted login it counts as refused, which, unlike a lost connection, leads to a logout and
    // stops the timers.
    QTest::newRow("login: binary junk is a refused login") << Route::Login << Fault::Junk << QStringLiteral("Erreur d'identification !") << false << true << true;
    QTest::newRow("login: redirect followed as a GET, refused") << Route::Login << Fault::Redirect << QStringLiteral("Erreur d'identification !") << false << true << true;
    // The offer is judged before the follow-up page is requested, so its title is already up and
    // stays when that request fails. The failure itself goes to an error box and skips the logout.
    QTest::newRow("follow-up: server error") << Route::FollowUp << Fault::ServerError << QStringLiteral("Aucun changement :") << true << false << false;
    QTest::newRow("follow-up: stalled server") << Route::FollowUp << Fault::Stall << QStringLiteral("Aucun changement :") << true << false << false;
    QTest::newRow("follow-up: junk names no parcel") << Route::FollowUp << Fault::Junk << QStringLiteral("Aucun changement :") << false << true << true;
    // The request reached the server, so it counts as logged out although no reply came. The title
    // is that of the nested tracker check, which had already ended.
    QTest::newRow("logout: connection closed") << Route::Logout << Fault::Close << QStringLiteral("Bonne nouvelle :") << true << true << false;
    // A failed search is a status of the tracker check, so the console check carries on to its
    // logout. Failed details, in the next row, raise an error that ends both checks before it.
    QTest::newRow("nested search fails: row 1, then logout") << Route::OrderSearch << Fault::Close << QStringLiteral("Connexion impossible !") << false << true << true;
    QTest::newRow("nested details fail: stays on parcel found") << Route::Details << Fault::ServerError << found << true << false << false;
}

void TestConsole::failures() {
    QFETCH(Route, route);
    QFETCH(Fault, fault);
    QFETCH(QString, lastTitle);
    QFETCH(bool, errorBox);
    QFETCH(bool, loggedOut);
    QFETCH(bool, timersStopped);
    WatchFixture f;
    f.site.setFault(route, fault);
    enterCredentials(f);
    runSequenceTimers(f);
    // The direct call below stands in for this timer running out. Having been stopped by hand, it
    // proves nothing, so timersStopped looks at Timer1 and Timer3 alone.
    f.watch.Timer2.stop();
    f.watch.Timer2Timer(); // the dispatch runs the console check: no number stored

    QCOMPARE(f.board.titles().isEmpty() ? QString() : f.board.titles().last(), lastTitle);
    QCOMPARE(f.errors().size(), errorBox ? 1 : 0);
    // A GET whose connection closes unanswered is retried once by the client.
    QCOMPARE(f.requestsTo("/login/logout.pl").size() + f.requestsTo("/r/login/logout.pl").size() > 0, loggedOut);
    QCOMPARE(!f.watch.Timer1.isActive() && !f.watch.Timer3.isActive(), timersStopped);
    // Must hold after an error as well, when the check is left early.
    QVERIFY(!f.watch.checkRunning());
}

void TestConsole::consoleQueryReachesTheServer_data() {
    QTest::addColumn<QByteArray>("query");    // as the console page carries it
    QTest::addColumn<QByteArray>("received"); // on the request line
    QTest::newRow("plain") << QByteArray("id=1&idt=ab") << QByteArray("id=1&idt=ab");
    // A percent sign followed by two hex digits is an escape already and must not be encoded
    // again, or %2F would arrive as %252F.
    QTest::newRow("escapes kept") << QByteArray("id=1&idt=a%2Fb%3D") << QByteArray("id=1&idt=a%2Fb%3D");
    QTest::newRow("characters URLs leave out") << QByteArray("id=1|2^3{4}5`6") << QByteArray("id=1%7C2%5E3%7B4%7D5%606");
    // A percent sign without two hex digits after it is encoded itself: "5%&" becomes "5%25&" and
    // "%4" at the end becomes "%254".
    QTest::newRow("DEL and a stray percent") << QByteArray("id=1\x7F&t=5%&u=%zz%4") << QByteArray("id=1%7F&t=5%25&u=%25zz%254");
    // An unencoded hash would start the fragment, and the server would receive nothing from there
    // on.
    QTest::newRow("blank, hash, backslash, quotes") << QByteArray("id=a b#c\\d\"e<f>") << QByteArray("id=a%20b%23c%5Cd%22e%3Cf%3E");
    // Each byte is escaped as it stands: E9 becomes %E9, not the UTF-8 pair %C3%A9.
    QTest::newRow("bytes above 127") << QByteArray("id=\xE9t\xE9") << QByteArray("id=%E9t%E9");
}

void TestConsole::consoleQueryReachesTheServer() {
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, received);
    WatchFixture f;
    f.site.setConsoleQuery(query);
    enterCredentials(f, "abcdefg12", "s3cret");
    f.watch.VerifFree();
    QVERIFY2(f.errors().isEmpty(), qPrintable(f.errors().join(QLatin1Char('\n'))));
    const auto follows = f.requestsTo("/suivi/suivi.pl");
    const auto logouts = f.requestsTo("/login/logout.pl");
    QCOMPARE(follows.size(), size_t(1));
    QCOMPARE(logouts.size(), size_t(1));
    QCOMPARE(follows[0].query, received);
    QCOMPARE(logouts[0].query, received);
    // Index 1 is the title after the offer's; value() gives an empty string when there is none, so
    // a short list fails the comparison instead of stopping the program.
    QCOMPARE(f.board.titles().value(1), QStringLiteral("Colis en préparation"));
}

void TestConsole::redirectsFollowedOnlyAfterAConsoleCheck() {
    WatchFixture f;
    f.site.setFault(Route::OrderSearch, Fault::Redirect);
    settings::WriteSetting(settings::key::Kiala, WatchFixture::kNumber);
    // Following is still off, so the redirect answer itself counts as a failed connection.
    f.watch.VerifKiala();
    QCOMPARE(f.board.titles(), QStringList{QStringLiteral("Connexion impossible !")});

    // A console check switches following on for the rest of the run.
    settings::WriteSetting(settings::key::Kiala, "");
    enterCredentials(f);
    // Drops the titles of the first check, so that last() can match just what the console check
    // shows.
    f.board.calls.clear();
    f.watch.VerifFree();
    QCOMPARE(f.board.titles().last(), QStringLiteral("Bonne nouvelle :"));
    QVERIFY(f.board.visible[Control::ViewButton]);
    QCOMPARE(f.requestsTo("/r/tnt/order").size(), size_t(1));
    f.board.calls.clear();
    f.watch.VerifKiala();
    QCOMPARE(f.board.titles(), QStringList{QStringLiteral("Bonne nouvelle :")});
    // The count goes from 1 to 2, so the tracker check run by itself followed the redirect too.
    QCOMPARE(f.requestsTo("/r/tnt/order").size(), size_t(2));
}

void TestConsole::unencodableLoginIsAnError() {
    WatchFixture f;
    f.board.setCredentials(QStringLiteral("abc→defg12"), QStringLiteral("pw"));
    // Goes through the dispatch because its error handler turns the exception into the box
    // examined below.
    f.watch.Timer2Timer();
    QCOMPARE(f.errors().size(), 1);
    QVERIFY(f.errors()[0].contains(QStringLiteral("→")));
    // The login is encoded before anything is sent, so the simulator has seen no request at all.
    QCOMPARE(f.site.requests().size(), size_t(0));
}
