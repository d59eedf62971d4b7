// SPDX-License-Identifier: GPL-2.0-or-later
// The probe, the tracker check and the console check against servers that
// fail in every way we know of: each ends with its status or a clear error,
// the event loop keeps running while a request stalls, and a failed request
// writes nothing. How late the loop's timers get while a request stalls is a
// figure of bench_responsiveness.
#include "tests.h"

#include "badserver.h"
#include "fixture.h"
#include "settings/settings.h"

#include <QTest>
#include <QTimer>

namespace {

enum class Check { Probe, Tracker, Console };
enum class Address { Refused, Unresolvable, Served };

// Short limits, so that the stalled cases end in well under a second; the
// marker page needs a cap above its 16 MiB.
constexpr int kInactivityMs = 600;
constexpr int kDeadlineMs = 3000;
constexpr qint64 kCap = 256 * 1024;
constexpr qint64 kMarkerPageCap = 32 * 1024 * 1024;
// A check that has not ended after this hangs.
constexpr int kHangMs = 60000;

// What the probe reports, or the last status picture a check shows.
constexpr const char* kUnreachable = "unreachable";
constexpr const char* kDropped = "dropped";

struct Case {
    const char* name;
    Address address;
    Misbehaviour misbehaviour;
    const char* probe;
    const char* tracker;
    const char* console;
    const char* history = nullptr; // what the snapshot holds when a page is read
};

// The probe reports only what stops a connection being made: once the
// request went out, the network is there, whatever the server does next.
const Case kCases[] = {
    {"connection refused", Address::Refused, {}, kUnreachable, "NOWEB", "NOWEB"},
    {"host name not resolved", Address::Unresolvable, {}, kUnreachable, "NOWEB", "NOWEB"},
    {"reset before the head", Address::Served, Misbehaviour::ResetBeforeHead, kDropped, "NOWEB", "NOWEB"},
    {"reset during the body", Address::Served, Misbehaviour::ResetInBody, kDropped, "NOWEB", "NOWEB"},
    {"closed during the body", Address::Served, Misbehaviour::CloseInBody, kDropped, "NOWEB", "NOWEB"},
    {"stalled head", Address::Served, Misbehaviour::StallHead, kDropped, "NOWEB", "NOWEB"},
    {"stalled body", Address::Served, Misbehaviour::StallBody, kDropped, "NOWEB", "NOWEB"},
    {"length over the cap", Address::Served, Misbehaviour::LengthOverCap, kDropped, "NOWEB", "NOWEB"},
    {"endless chunked body", Address::Served, Misbehaviour::EndlessChunks, kDropped, "NOWEB", "NOWEB"},
    {"endless redirects", Address::Served, Misbehaviour::EndlessRedirects, kDropped, "NOWEB", "NOWEB"},
    {"404", Address::Served, Misbehaviour::NotFound, kDropped, "NOWEB", "NOWEB"},
    {"500", Address::Served, Misbehaviour::ServerError, kDropped, "NOWEB", "NOWEB"},
    // The client waits for the rest of the chunk until its inactivity timeout.
    {"chunk shorter than announced", Address::Served, Misbehaviour::ChunkShorter, kDropped, "NOWEB", "NOWEB"},
    // Qt takes the announced bytes only, or nothing for a size it cannot
    // read: a short page in which the checks find no marker.
    {"chunk longer than announced", Address::Served, Misbehaviour::ChunkLonger, kDropped, "NOCHANGE", "BADPASS", ""},
    {"chunk size overflows", Address::Served, Misbehaviour::ChunkSizeOverflow, kDropped, "NOCHANGE", "BADPASS", ""},
    // Qt tells a reply it cannot read from a closed connection.
    {"junk in place of the head", Address::Served, Misbehaviour::JunkHead, kDropped, "NOWEB", "NOWEB"},
    // Junk holds no marker: an empty history, the same as the first reference.
    {"binary junk body", Address::Served, Misbehaviour::JunkBody, kDropped, "NOCHANGE", "BADPASS", ""},
    // Every marker: the parcel number is found, the history names the relay point.
    {"16 MiB of markers", Address::Served, Misbehaviour::MarkerPage, kDropped, "OKCOLIS", "OKCOLIS",
     "Colis livr\xE9 au Point Relais Kiala"},
    // "Réessayez" and "Colis livré..." in UTF-8 are not the CP1252 markers.
    {"UTF-8 page", Address::Served, Misbehaviour::Utf8Page, kDropped, "CHANGE", "CHANGE",
     "Colis livr\xC3\xA9 au Point Relais Kiala"},
};

// Whether the event loop turned while a check waited on the network: a timer
// due well before the client's own inactivity timer fires first, whatever the
// load, unless a wait blocks the loop.
class LoopWitness {
public:
    explicit LoopWitness(const engine::Watch& watch) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this, &watch] { turned_ = watch.checkRunning(); });
        timer_.start(kInactivityMs / 6);
    }
    bool turnedDuringTheCheck() const { return turned_; }

private:
    QTimer timer_;
    bool turned_ = false;
};

bool waitsForTheInactivityTimeout(Address address, Misbehaviour misbehaviour) {
    return address == Address::Served
           && (misbehaviour == Misbehaviour::StallHead || misbehaviour == Misbehaviour::StallBody
               || misbehaviour == Misbehaviour::ChunkShorter);
}

QString lastPicture(const RecordingBoard& board) {
    return board.picture ? QString::fromLatin1(engine::name(*board.picture)) : QString();
}

} // namespace

Q_DECLARE_METATYPE(Check)
Q_DECLARE_METATYPE(Address)
Q_DECLARE_METATYPE(Misbehaviour)

void TestFaults::faults_data() {
    QTest::addColumn<Check>("check");
    QTest::addColumn<Address>("address");
    QTest::addColumn<Misbehaviour>("misbehaviour");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QByteArray>("history"); // null when no page is read
    for (const Case& c : kCases) {
        const QByteArray history = c.history ? QByteArray(c.history) : QByteArray();
        QTest::addRow("probe: %s", c.name) << Check::Probe << c.address << c.misbehaviour
                                           << QString::fromLatin1(c.probe) << QByteArray();
        QTest::addRow("tracker: %s", c.name) << Check::Tracker << c.address << c.misbehaviour
                                             << QString::fromLatin1(c.tracker) << history;
        // A refused login reads no further.
        const bool refused = qstrcmp(c.console, "BADPASS") == 0;
        QTest::addRow("console: %s", c.name) << Check::Console << c.address << c.misbehaviour
                                             << QString::fromLatin1(c.console) << (refused ? QByteArray() : history);
    }
}

void TestFaults::faults() {
    QFETCH(Check, check);
    QFETCH(Address, address);
    QFETCH(Misbehaviour, misbehaviour);
    QFETCH(QString, outcome);
    QFETCH(QByteArray, history);

    WatchFixture f;
    std::optional<BadServer> server;
    std::string base;
    switch (address) {
    case Address::Refused:
        base = refusedAddress();
        break;
    case Address::Unresolvable:
        base = "http://pakvista-fault.invalid";
        break;
    case Address::Served:
        server.emplace(misbehaviour);
        base = server->baseUrl().toStdString();
        break;
    }
    const QString ini = settings::SettingsFile();
    for (const char* key : {"ABONNEMENT", "ADSL", "SUIVI"})
        profile::writeString(ini, "ADRESSES", key, base);
    profile::writeString(ini, "ADRESSES", "SONDE", base + "/sonde");
    profile::writeString(ini, "RESEAU", "DELAI", std::to_string(kInactivityMs));
    profile::writeString(ini, "RESEAU", "DUREEMAX", std::to_string(kDeadlineMs));
    const bool markerPage = address == Address::Served && misbehaviour == Misbehaviour::MarkerPage;
    profile::writeString(ini, "RESEAU", "TAILLEMAX", std::to_string(markerPage ? kMarkerPageCap : kCap));
    f.client.setLimits(settings::ReadNetworkLimits());
    if (check == Check::Tracker) {
        settings::WriteSetting(settings::key::Kiala, WatchFixture::kNumber);
        f.client.setFollowRedirects(true); // as after a console check
    } else if (check == Check::Console) {
        f.board.setCredentials(QStringLiteral("abcdefg12"), QStringLiteral("s3cret"));
    }
    const QByteArray settingsBefore = WatchFixture::bytes(ini);

    const LoopWitness witness(f.watch);
    if (check == Check::Probe) {
        f.watch.Timer1Timer();
        f.watch.Timer2.stop(); // the probe alone
        QVERIFY(QTest::qWaitFor([&] { return f.watch.liveProbes() == 0; }, kHangMs));
        QCoreApplication::processEvents(); // its report, if any
    } else {
        f.watch.Timer2Timer(); // the dispatch, under the error handler
    }
    // A check waits in the event loop: it runs on while the request stalls.
    if (check != Check::Probe && waitsForTheInactivityTimeout(address, misbehaviour))
        QVERIFY2(witness.turnedDuringTheCheck(), "a wait blocked the event loop");
    QVERIFY2(f.errors().isEmpty(), qPrintable(f.errors().join(QLatin1Char('\n'))));
    QVERIFY(!f.watch.checkRunning());

    if (check == Check::Probe) {
        const bool unreachable = outcome == QLatin1String(kUnreachable);
        QCOMPARE(f.watch.values().connectivity == QLatin1String("erreur"), unreachable);
        QCOMPARE(lastPicture(f.board), unreachable ? QStringLiteral("NOWEB") : QString());
    } else {
        QCOMPARE(lastPicture(f.board), outcome);
    }
    if (history.isNull()) {
        // Nothing was read: nothing is written.
        QCOMPARE(WatchFixture::bytes(ini), settingsBefore);
        QVERIFY(!QFile::exists(f.file("kialabis.htm")));
        QVERIFY(!QFile::exists(f.file("kiala.htm")));
    } else {
        QCOMPARE(WatchFixture::bytes(f.file("kialabis.htm")), "<html><body>" + history + "</body></html>");
    }
}
