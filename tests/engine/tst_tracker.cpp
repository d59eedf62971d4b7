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

// Runs the parcel check against a simulated site and compares what it shows, plays, stores and
// requests. The check searches by number, takes a guid from that page, fetches the details and
// cuts out the history, which goes to kialabis.htm and is compared with the reference in
// kiala.htm. AcknowledgeHistory turns the checked history into that reference, so a check comes
// before it. A failed search ends as a status picture; a later failure leaves the check as an
// error, which Timer2Timer shows in a box. Pictures are read, in order, from the board's call log.
QStringList pictures(const RecordingBoard& board) {
    QStringList out;
    for (const QString& c : board.calls)
        if (c.startsWith(QLatin1String("picture ")))
            out << c.mid(8);
    return out;
}

// Builds the page the check stores for a history, so a test can prepare a reference or predict a
// file. An empty history gives the same bare page that a first check writes as its reference.
QByteArray snapshotOf(const QByteArray& history) { return "<html><body>" + history + "</body></html>"; }

QByteArray crlf(QByteArray text) {
    // Pairs are reduced before lone returns, because the other order would make two breaks of
    // "\r\n". Without this line the last replace would turn "\r\n" into "\r\r\n". Example:
    // "a\r\nb\rc" becomes "a\nb\nc" and then "a\r\nb\r\nc".
    text.replace("\r\n", "\n").replace('\r', '\n');
    return text.replace("\n", "\r\n");
}

} // namespace

void TestTracker::statuses_data() {
    QTest::addColumn<Parcel>("parcel");
    QTest::addColumn<QString>("reference"); // how kiala.htm is prepared
    QTest::addColumn<QStringList>("shown");   // pictures, in order
    QTest::addColumn<QStringList>("sounds");
    QTest::addColumn<bool>("viewButton");
    QTest::addColumn<bool>("donationButton");
    // The setting as read back afterwards: "oui" when the check saw a change, empty when it wrote
    // nothing.
    QTest::addColumn<QByteArray>("changement");
    const QStringList changed{QStringLiteral("CHANGE")};
    // Without kiala.htm the check writes a bare page as the reference, so a history with any text
    // in it differs and counts as changed.
    QTest::newRow("first check without a reference: changed")
        << Parcel::InTransit << QStringLiteral("none") << changed << QStringList{QStringLiteral("CHANGE.wav")}
        << true << false << QByteArray("oui");
    QTest::newRow("same history: unchanged")
        << Parcel::InTransit << QStringLiteral("same") << QStringList{QStringLiteral("NOCHANGE")}
        << QStringList{QStringLiteral("NOCHANGE.wav")} << true << false << QByteArray();
    QTest::newRow("ASCII case differs only: unchanged")
        << Parcel::InTransit << QStringLiteral("upper") << QStringList{QStringLiteral("NOCHANGE")}
        << QStringList{QStringLiteral("NOCHANGE.wav")} << true << false << QByteArray();
    // Case is ignored for ASCII letters alone, so é against É is a change.
    QTest::newRow("accented letter's case differs: changed")
        << Parcel::InTransit << QStringLiteral("accent") << changed << QStringList{QStringLiteral("CHANGE.wav")}
        << true << false << QByteArray("oui");
    QTest::newRow("line breaks differ only: unchanged")
        << Parcel::InTransit << QStringLiteral("lf") << QStringList{QStringLiteral("NOCHANGE")}
        << QStringList{QStringLiteral("NOCHANGE.wav")} << true << false << QByteArray();
    QTest::newRow("history grew: changed")
        << Parcel::InTransit << QStringLiteral("older") << changed << QStringList{QStringLiteral("CHANGE.wav")}
        << true << false << QByteArray("oui");
    // The arrival status is added to the result of the comparison and does not replace it: CHANGE
    // comes first, then OKCOLIS, with a sound for each.
    QTest::newRow("at the relay point")
        << Parcel::AtRelay << QStringLiteral("none") << QStringList{QStringLiteral("CHANGE"), QStringLiteral("OKCOLIS")}
        << QStringList{QStringLiteral("CHANGE.wav"), QStringLiteral("OKCOLIS.wav")} << true << false << QByteArray("oui");
    QTest::newRow("at the relay point, acknowledged")
        << Parcel::AtRelay << QStringLiteral("same") << QStringList{QStringLiteral("NOCHANGE"), QStringLiteral("OKCOLIS")}
        << QStringList{QStringLiteral("NOCHANGE.wav"), QStringLiteral("OKCOLIS.wav")} << true << false << QByteArray();
    // A collected parcel still goes through the relay-point status, which makes three pictures and
    // three sounds. At the end the donation button is visible and the view button is not.
    QTest::newRow("collected")
        << Parcel::Collected << QStringLiteral("none")
        << QStringList{QStringLiteral("CHANGE"), QStringLiteral("OKCOLIS"), QStringLiteral("UNDON")}
        << QStringList{QStringLiteral("CHANGE.wav"), QStringLiteral("OKCOLIS.wav"), QStringLiteral("UNDON.wav")}
        << false << true << QByteArray("oui");
    // There is no history to compare yet, so neither CHANGE nor NOCHANGE appears, and NOLIEN comes
    // without a sound.
    QTest::newRow("number not yet known")
        << Parcel::NotYet << QStringLiteral("none") << QStringList{QStringLiteral("NOLIEN")} << QStringList{}
        << false << false << QByteArray();
}

void TestTracker::statuses() {
    QFETCH(Parcel, parcel);
    QFETCH(QString, reference);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, sounds);
    QFETCH(bool, viewButton);
    QFETCH(bool, donationButton);
    QFETCH(QByteArray, changement);

    WatchFixture f;
    settings::WriteSetting(settings::key::Kiala, WatchFixture::kNumber);
    // The second argument sets the length of the history: 3 for the check, and 2 where the "older"
    // row prepares its shorter reference.
    f.site.setParcel(parcel, 3);
    QByteArray snapshot = snapshotOf(f.site.history());
    if (reference == QLatin1String("same"))
        f.writeBytes("kiala.htm", snapshot);
    else if (reference == QLatin1String("upper"))
        f.writeBytes("kiala.htm", snapshot.toUpper()); // toUpper touches ASCII letters only
    else if (reference == QLatin1String("lf"))
        f.writeBytes("kiala.htm", QByteArray(snapshot).replace("\r\n", "\n"));
    else if (reference == QLatin1String("accent")) {
        // Makes sure the page holds the byte E9, which is é in Latin-1. Without it the replace
        // would change nothing, and the row would compare two equal texts.
        QVERIFY(snapshot.contains('\xE9'));
        f.writeBytes("kiala.htm", QByteArray(snapshot).replace('\xE9', '\xC9'));
    } else if (reference == QLatin1String("older")) {
        // The site is switched to the shorter history just long enough to write the reference. It
        // has to go back to 3 before the check, or both sides would match.
        f.site.setParcel(parcel, 2);
        f.writeBytes("kiala.htm", snapshotOf(f.site.history()));
        f.site.setParcel(parcel, 3);
    }

    f.watch.VerifKiala();

    QCOMPARE(pictures(f.board), shown);
    QCOMPARE(f.player.played, sounds);
    QCOMPARE(f.board.visible[Control::ViewButton], viewButton);
    QCOMPARE(f.board.visible[Control::DonationButton], donationButton);
    QCOMPARE(QByteArray::fromStdString(settings::ReadSetting(settings::key::Changement)), changement);
    QVERIFY(!f.board.progressVisible);
    QVERIFY(f.errors().isEmpty());
    if (parcel == Parcel::NotYet) {
        // A number the site does not know yet leaves both files absent, so the first real history
        // is still met without a reference.
        QVERIFY(!QFile::exists(f.file("kialabis.htm")));
        QVERIFY(!QFile::exists(f.file("kiala.htm")));
        QCOMPARE(f.requestsTo("/tnt/orderdetails").size(), size_t(0));
    } else {
        // The latest snapshot holds the history exactly as the page had it.
        QCOMPARE(WatchFixture::bytes(f.file("kialabis.htm")), snapshot);
        // In memory the breaks are normalised to "\r\n", while kialabis.htm keeps the bytes of the
        // page. Acknowledging writes the normalised text.
        QCOMPARE(QByteArray::fromStdString(f.watch.values().currentSnapshot), crlf(snapshot));
        // The changed and relay-point rows set the view button's caption.
        const bool captioned = shown.contains(QStringLiteral("CHANGE")) || shown.contains(QStringLiteral("OKCOLIS"));
        // An unchanged parcel in transit leaves the caption empty although its view button is
        // visible.
        QCOMPARE(f.board.viewCaption, captioned ? QStringLiteral("Vérifier sur Kiala") : QString());
    }
    // The check leaves the bare page as reference and does not store the new history there, so the
    // parcel goes on counting as changed until it is acknowledged.
    if (reference == QLatin1String("none") && parcel != Parcel::NotYet)
        QCOMPARE(WatchFixture::bytes(f.file("kiala.htm")), QByteArray("<html><body></body></html>"));
}

void TestTracker::valuesReachTheServerAsCut_data() {
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QByteArray>("guid");        // as the order page links to it; empty: the derived one
    QTest::addColumn<QByteArray>("searchQuery"); // as the server receives them
    QTest::addColumn<QByteArray>("detailsQuery");
    QTest::newRow("plain values") << QByteArray("KX1") << QByteArray("g-1") << QByteArray("searchid=KX1&partner=33600103")
                                  << QByteArray("guid=g-1");
    // "%2F" is a percent sign with two hex digits and passes as it stands. Escaped again it would
    // arrive as "%252F", which is a different guid.
    QTest::newRow("an escaped guid is not escaped again")
        << QByteArray("KX1") << QByteArray("a%2Fb%3Dc") << QByteArray("searchid=KX1&partner=33600103")
        << QByteArray("guid=a%2Fb%3Dc");
    QTest::newRow("& = / in values stay")
        << QByteArray("KX1=1/2") << QByteArray("a&b=c/d") << QByteArray("searchid=KX1=1/2&partner=33600103")
        << QByteArray("guid=a&b=c/d");
    // A space becomes %20, # becomes %23, | becomes %7C, and the bytes 7F and E9 become %7F and
    // %E9. The percent sign in "%zz" has no two hex digits after it, so it is escaped itself, as
    // %25.
    QTest::newRow("what a request line cannot hold is escaped")
        << QByteArray("KX 1#") << QByteArray("a|b^c{d}e`f\x7F%zz\xE9") << QByteArray("searchid=KX%201%23&partner=33600103")
        << QByteArray("guid=a%7Cb%5Ec%7Bd%7De%60f%7F%25zz%E9");
}

void TestTracker::valuesReachTheServerAsCut() {
    QFETCH(QByteArray, number);
    QFETCH(QByteArray, guid);
    QFETCH(QByteArray, searchQuery);
    QFETCH(QByteArray, detailsQuery);
    WatchFixture f;
    f.site.setGuid(guid);
    settings::WriteSetting(settings::key::Kiala, number.toStdString());
    f.watch.VerifKiala();
    const auto searches = f.requestsTo("/tnt/order");
    QCOMPARE(searches.size(), size_t(1));
    QCOMPARE(searches[0].query, searchQuery);
    QCOMPARE(searches[0].userAgent, QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
    QCOMPARE(searches[0].accept, QByteArray("text/html, */*"));
    QVERIFY(f.errors().isEmpty());
    // The site only knows the number it was given: the guid rows go on to the
    // details page, which the view button opens as the page linked to it.
    f.site.setParcelNumber(number);
    // Drops the requests of the first run, so that the count below belongs to the second one.
    f.site.clearRequests();
    f.watch.VerifKiala();
    const auto details = f.requestsTo("/tnt/orderdetails");
    QCOMPARE(details.size(), size_t(1));
    QCOMPARE(details[0].query, detailsQuery);
    f.watch.AcknowledgeHistory();
    // The opened address keeps the guid as the page had it, one character per byte: "a|b" stays,
    // where the engine's own request carried "a%7Cb".
    QCOMPARE(f.shell.opened.back(),
             f.site.baseUrl() + QStringLiteral("/tnt/orderdetails?guid=") + QString::fromLatin1(guid));
}

void TestTracker::acknowledgeMakesTheHistoryTheReference() {
    WatchFixture f;
    settings::WriteSetting(settings::key::Kiala, WatchFixture::kNumber);
    f.site.setParcel(Parcel::InTransit, 2);
    f.watch.VerifKiala();
    QCOMPARE(pictures(f.board), QStringList{QStringLiteral("CHANGE")});

    // Opens the details page, sets the change mark to "non", writes the checked history to
    // kiala.htm and closes the window. The history comes from the check before it, not from a new
    // request for the page.
    f.watch.AcknowledgeHistory();
    const QString details = f.site.baseUrl() + QStringLiteral("/tnt/orderdetails?guid=")
                            + QString::fromLatin1(f.site.guid());
    QCOMPARE(f.shell.opened, std::vector<QString>{details});
    QCOMPARE(settings::ReadSetting(settings::key::Changement), std::string("non"));
    QCOMPARE(WatchFixture::bytes(f.file("kiala.htm")), crlf(snapshotOf(f.site.history())));
    QVERIFY(f.board.closed);

    // The helper reads the whole call log, so the log is cleared before each further check;
    // otherwise the first CHANGE would still be in the list.
    f.board.calls.clear();
    f.watch.VerifKiala();
    QCOMPARE(pictures(f.board), QStringList{QStringLiteral("NOCHANGE")});
    // Length 3 against the stored reference of length 2 counts as a change again, so an
    // acknowledgement covers just the history it was given for.
    f.site.setParcel(Parcel::InTransit, 3);
    f.board.calls.clear();
    f.watch.VerifKiala();
    QCOMPARE(pictures(f.board), QStringList{QStringLiteral("CHANGE")});
}

// The two pages fail in different ways. A failed search shows NOWEB and ends without an error box;
// a failed details page gives one box and no picture. Neither writes a snapshot. Binary junk is
// accepted as a page and is not a failure here.
void TestTracker::failures_data() {
    QTest::addColumn<Route>("route");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("picture");  // last picture shown, "" for none
    QTest::addColumn<bool>("errorBox");
    QTest::addColumn<bool>("snapshot");    // kialabis.htm written
    QTest::newRow("search: connection closed") << Route::OrderSearch << Fault::Close << QStringLiteral("NOWEB") << false << false;
    QTest::newRow("search: stalled server") << Route::OrderSearch << Fault::Stall << QStringLiteral("NOWEB") << false << false;
    QTest::newRow("search: server error") << Route::OrderSearch << Fault::ServerError << QStringLiteral("NOWEB") << false << false;
    QTest::newRow("search: body over the cap") << Route::OrderSearch << Fault::Huge << QStringLiteral("NOWEB") << false << false;
    QTest::newRow("search: endless body without length") << Route::OrderSearch << Fault::HugeNoLength << QStringLiteral("NOWEB") << false << false;
    QTest::newRow("search: redirect not followed") << Route::OrderSearch << Fault::Redirect << QStringLiteral("NOWEB") << false << false;
    // Nothing can be cut from the junk, so the snapshot is the bare page. With no kiala.htm the
    // check writes the same bare page as the reference, the two match, and the result is NOCHANGE.
    QTest::newRow("search: binary junk, empty guid and history") << Route::OrderSearch << Fault::Junk << QStringLiteral("NOCHANGE") << false << true;
    QTest::newRow("details: connection closed") << Route::Details << Fault::Close << QString() << true << false;
    QTest::newRow("details: stalled server") << Route::Details << Fault::Stall << QString() << true << false;
    QTest::newRow("details: not found") << Route::Details << Fault::NotFound << QString() << true << false;
    QTest::newRow("details: body over the cap") << Route::Details << Fault::Huge << QString() << true << false;
    QTest::newRow("details: binary junk, empty history") << Route::Details << Fault::Junk << QStringLiteral("NOCHANGE") << false << true;
}

void TestTracker::failures() {
    QFETCH(Route, route);
    QFETCH(Fault, fault);
    QFETCH(QString, picture);
    QFETCH(bool, errorBox);
    QFETCH(bool, snapshot);
    WatchFixture f;
    settings::WriteSetting(settings::key::Kiala, WatchFixture::kNumber);
    f.site.setFault(route, fault);
    // 4 << 20 is 4194304 bytes. It has to stay above the download cap, or the "over the cap" rows
    // would no longer reach it.
    f.site.setHugeBytes(4 << 20);
    f.watch.Timer2Timer(); // the check dispatch, with its error handler

    const QStringList shown = pictures(f.board);
    QCOMPARE(shown.isEmpty() ? QString() : shown.last(), picture);
    QCOMPARE(f.errors().size(), errorBox ? 1 : 0);
    QCOMPARE(QFile::exists(f.file("kialabis.htm")), snapshot);
    // The mark has to be cleared whichever way the check ends, or later ticks would be turned away
    // as if it were still running.
    QVERIFY(!f.watch.checkRunning());
    if (errorBox)
        QVERIFY(f.board.progressVisible); // the run stopped before its end
}

void TestTracker::fileFailures_data() {
    QTest::addColumn<QString>("blocked"); // made a folder, so it cannot be a file
    QTest::addColumn<bool>("latestWritten");
    // The latest snapshot is written before the reference is read, so it survives this failure. In
    // the next row the write itself fails.
    QTest::newRow("kiala.htm unreadable") << QStringLiteral("kiala.htm") << true;
    QTest::newRow("kialabis.htm unwritable") << QStringLiteral("kialabis.htm") << false;
}

void TestTracker::fileFailures() {
    QFETCH(QString, blocked);
    QFETCH(bool, latestWritten);
    WatchFixture f;
    settings::WriteSetting(settings::key::Kiala, WatchFixture::kNumber);
    // A folder cannot be opened as a file whatever rights the user has, which a change of file
    // permissions would not ensure.
    QVERIFY(QDir(f.dir.path()).mkdir(blocked));
    f.watch.Timer2Timer();
    QCOMPARE(f.errors().size(), 1);
    QVERIFY(f.errors()[0].contains(blocked));
    // Both failures come before a status is chosen, so the user sees the error box and no CHANGE
    // or NOCHANGE.
    QVERIFY(pictures(f.board).isEmpty());
    // isFile() is needed here: in the second row kialabis.htm exists as a folder, and exists()
    // would count it as written.
    QCOMPARE(QFileInfo(f.file("kialabis.htm")).isFile(), latestWritten);
}

void TestTracker::acknowledgeFailsToWrite() {
    WatchFixture f;
    settings::WriteSetting(settings::key::Kiala, WatchFixture::kNumber);
    f.watch.VerifKiala();
    // The check has just created kiala.htm as a bare page, and mkdir fails while a file has that
    // name.
    QFile::remove(f.file("kiala.htm"));
    QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("kiala.htm")));
    f.watch.AcknowledgeHistory();
    QCOMPARE(f.shell.opened.size(), size_t(1));
    // The mark is already "non" when the write fails, because the page is opened and the setting
    // saved before the file. The error ends in a box instead of leaving AcknowledgeHistory, and
    // the window stays open.
    QCOMPARE(settings::ReadSetting(settings::key::Changement), std::string("non"));
    QCOMPARE(f.errors().size(), 1);
    QVERIFY(!f.board.closed);
}

void TestTracker::helpers() {
    // "\r\n" is one break, but "\n\r" is two: each of its characters becomes "\r\n", which leaves
    // an empty line before "e".
    QCOMPARE(engine::NormaliseLineBreaks("a\rb\nc\r\nd\n\re"), std::string("a\r\nb\r\nc\r\nd\r\n\r\ne"));
    QVERIFY(engine::EqualIgnoringAsciiCase("Colis ABC", "cOLIS abc"));
    // In Latin-1 these bytes are é and É. Bytes outside ASCII are compared as they are.
    QVERIFY(!engine::EqualIgnoringAsciiCase("\xE9", "\xC9"));
    // A common beginning is not enough: "ab" ends where "abc" goes on, so the texts differ.
    QVERIFY(!engine::EqualIgnoringAsciiCase("ab", "abc"));
}
