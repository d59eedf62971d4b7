// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests.h"

#include "fixture.h"
#include "settings/Unit2.h"
#include "settings/settings.h"

#include <QSignalSpy>
#include <QTest>

using engine::Control;

namespace {

// Drives the engine's check sequence by calling the timer handlers directly instead of waiting for
// their intervals. Timer1 sends the connection probes and starts Timer2, whose handler runs the
// check; Timer3 moves the progress bar; Timer5 and then Timer4 lead a delayed start into the same
// sequence. Probe and check meet in the connectivity value, where the text "erreur" stops the
// check. Each test body builds its own WatchFixture, prepares settings or server faults first,
// calls the handlers, then reads the recorded board, sounds, dialogs and requests.
const QString kFlagDefault = QStringLiteral("si connexion ok cet edit change dpuis le thread");

// Puts a login and its scrambled password into the settings, ready for Start() to read. The login
// takes part in the scrambling, so the two belong together. The local dialogs object keeps a
// scrambling error out of the fixture's boxes, which the tests count.
void storeCredentials(const char* login, const char* password) {
    dialogs::RecordingDialogs d;
    std::string stored;
    settings::ScramblePassword(login, password, stored, d);
    settings::WriteSetting(settings::key::Login, login);
    settings::WriteSetting(settings::key::Pass, stored);
}

// Points the probe at a port where nothing listens.
void probeUnreachable() {
    // The probe takes its address from the settings file, so this has to run before the Timer1
    // tick that sends the probe.
    profile::writeString(settings::SettingsFile(), "ADRESSES", "SONDE", refusedAddress() + "/");
}

// Waits up to 5000 ms for the probe count to reach 0 and returns false if it does not. qWaitFor
// processes events meanwhile, so reports can still come in while the test waits.
bool waitForProbes(engine::Watch& watch) {
    return QTest::qWaitFor([&] { return watch.liveProbes() == 0; }, 5000);
}

} // namespace

void TestSequence::timersStartOff() {
    WatchFixture f;
    const std::pair<QTimer*, int> timers[] = {{&f.watch.Timer1, 1000}, {&f.watch.Timer2, 2000}, {&f.watch.Timer3, 125},
                                              {&f.watch.Timer4, 5000}, {&f.watch.Timer5, 7000}};
    for (auto [timer, interval] : timers) {
        QCOMPARE(timer->interval(), interval);
        QVERIFY(!timer->isActive());
    }
    // A fresh watch holds this text, which is neither empty nor "erreur". A check is therefore not
    // blocked before a probe has reported, and a test can tell an untouched flag from a cleared
    // one.
    QCOMPARE(f.watch.values().connectivity, kFlagDefault);
}

void TestSequence::probeTimer() {
    WatchFixture f;
    f.watch.StartCheckSequence();
    QVERIFY(f.watch.Timer1.isActive() && f.watch.Timer3.isActive() && f.board.progressVisible);
    QCOMPARE(f.player.played, QStringList{QStringLiteral("WAIT.wav")});

    f.watch.Timer1Timer();
    QVERIFY(f.watch.Timer1.isActive() && f.watch.Timer2.isActive());
    f.watch.Timer2.start(60000); // a running check timer is not restarted by the next tick
    f.watch.Timer1Timer();
    QVERIFY(!f.watch.Timer1.isActive());
    // start(60000) replaced the 2000 ms interval, so a remaining time above 2000 tells the long
    // run from one begun anew at the default.
    QVERIFY(f.watch.Timer2.remainingTime() > 2000);
    QVERIFY(waitForProbes(f.watch));
    // The request log is not cleared between the sequences, so the count runs on: 2 here, 4 after
    // the second one.
    QCOMPARE(f.requestsTo("/sonde").size(), size_t(2));
    // A later sequence in the same run (the credential prompt's "OK") counts
    // its probes from 0 again: two probes, then the probe timer stops.
    f.board.setCredentials(QStringLiteral("abcdefg12"), QStringLiteral("s3cret"));
    f.watch.SubmitCredentials();
    QCOMPARE(f.watch.probeTicks(), 0);
    f.watch.Timer1Timer();
    QVERIFY(f.watch.Timer1.isActive());
    f.watch.Timer1Timer();
    QVERIFY(!f.watch.Timer1.isActive());
    QCOMPARE(f.watch.probeTicks(), 2);
    QVERIFY(waitForProbes(f.watch));
    QCOMPARE(f.requestsTo("/sonde").size(), size_t(4));
    QCOMPARE(f.watch.values().connectivity, QString()); // probes that got a page report nothing
}

// Rows for the choice made in Timer2's handler. The flag outranks the number: exactly "erreur"
// means no request at all. Otherwise a stored number leads to the tracker search and an empty one
// to the console login. The flag is compared with case, so "Erreur" does not block.
void TestSequence::dispatch_data() {
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QByteArray>("requested");
    QTest::newRow("number stored: tracker check") << QByteArray("KX0042195637") << QString() << QByteArray("/tnt/order");
    QTest::newRow("no number: console check") << QByteArray() << QString() << QByteArray("/login/login.pl");
    QTest::newRow("probe failed: no check") << QByteArray("KX0042195637") << QStringLiteral("erreur") << QByteArray();
    QTest::newRow("other flag text lets the check run") << QByteArray() << QStringLiteral("Erreur") << QByteArray("/login/login.pl");
}

void TestSequence::dispatch() {
    QFETCH(QByteArray, number);
    QFETCH(QString, flag);
    QFETCH(QByteArray, requested);
    WatchFixture f;
    f.board.setCredentials(QStringLiteral("abcdefg12"), QStringLiteral("s3cret"));
    // Rows without a number write an empty value, which the handler treats as no number.
    settings::WriteSetting(settings::key::Kiala, number.toStdString());
    f.watch.values().connectivity = flag;
    // Started by hand so that the assertion after the call proves the handler stops its own timer,
    // also when the flag blocks the check.
    f.watch.Timer2.start();
    f.watch.Timer2Timer();
    QVERIFY(!f.watch.Timer2.isActive());
    const auto requests = f.site.requests();
    // The first request alone tells which check was chosen. An empty log gives an empty path, the
    // value expected when no check runs.
    QCOMPARE(requests.empty() ? QByteArray() : requests.front().path, requested);
    // The console check finds the simulator's parcel and stores it.
    QCOMPARE(f.watch.values().parcelNumber.empty(), flag == QLatin1String("erreur"));
}

void TestSequence::noSecondCheckDuringAWait() {
    WatchFixture f;
    settings::WriteSetting(settings::key::Kiala, WatchFixture::kNumber);
    // The stall keeps the first check waiting past 100 ms, so the single shot fires inside it.
    // This works because the check processes events while it waits on the network.
    f.site.setFault(sim::Route::OrderSearch, sim::Fault::Stall);
    int reentered = 0;
    // Ticks that arrive while the first check waits on the network.
    QTimer::singleShot(100, [&] {
        QVERIFY(f.watch.checkRunning());
        f.watch.Timer2Timer();
        // A failed QVERIFY returns from the lambda before this line, so the count of 1 checked
        // below also covers the assertion on the mark.
        ++reentered;
    });
    f.watch.Timer2Timer();
    QCOMPARE(reentered, 1);
    // One search in total means the nested call returned without starting a check of its own.
    QCOMPARE(f.requestsTo("/tnt/order").size(), size_t(1));
    QVERIFY(!f.watch.checkRunning());
    // An error in a check clears the mark too.
    f.site.setFault(sim::Route::OrderSearch, sim::Fault::None);
    // The search now succeeds and the details page fails, which raises an error instead of showing
    // the no-connection status. The handler turns it into one error box.
    f.site.setFault(sim::Route::Details, sim::Fault::ServerError);
    f.watch.Timer2Timer();
    QCOMPARE(f.errors().size(), 1);
    QVERIFY(!f.watch.checkRunning());
}

// The handler is called without going back to the event loop, so the running Timer3 adds no ticks
// of its own. Twenty calls take the bar from 0 to 100, or 5 a call. It stays visible when full,
// and the 21st call hides it and stops the timer.
void TestSequence::progressTimer() {
    WatchFixture f;
    f.board.progress = 0;
    f.board.progressVisible = true;
    f.watch.Timer3.start();
    for (int i = 0; i < 20; ++i)
        f.watch.Timer3Timer();
    QCOMPARE(f.board.progress, 100);
    QVERIFY(f.board.progressVisible && f.watch.Timer3.isActive());
    f.watch.Timer3Timer();
    QVERIFY(!f.board.progressVisible && !f.watch.Timer3.isActive());
}

// Follows a refused connection from the probe to the check. The report sets the flag to "erreur",
// shows the NOWEB status, hides the bar and stops Timer3. The Timer2 call afterwards finds the
// flag and sends nothing.
void TestSequence::unreachableProbeBlocksTheCheck() {
    WatchFixture f;
    probeUnreachable();
    settings::WriteSetting(settings::key::Kiala, WatchFixture::kNumber);
    f.watch.StartCheckSequence();
    f.watch.Timer1Timer();
    QVERIFY(QTest::qWaitFor([&] { return f.watch.values().connectivity == QLatin1String("erreur"); }, 5000));
    QCOMPARE(f.board.titles(), QStringList{QStringLiteral("Connexion impossible !")});
    QCOMPARE(f.board.picture, std::optional(engine::StatusKey::NOWEB));
    // "réessayez." is 10 characters long, with é counted as one. The start of the message is left
    // unchecked.
    QCOMPARE(f.board.message.right(10), QStringLiteral("réessayez."));
    QVERIFY(!f.board.progressVisible && !f.watch.Timer3.isActive());
    f.watch.Timer2Timer();
    // The probe went to the refused address and the check was not begun, so the simulated site has
    // seen no request.
    QCOMPARE(f.site.requests().size(), size_t(0));
}

void TestSequence::probeOutcomesThatAreDropped_data() {
    QTest::addColumn<sim::Fault>("fault");
    // The server answered or the connection was made: the network is there.
    QTest::newRow("error status") << sim::Fault::ServerError;
    // The probe has to give up by itself within the 5000 ms that waitForProbes allows, so this row
    // relies on network limits shorter than that.
    QTest::newRow("host that accepts and stalls") << sim::Fault::Stall;
    QTest::newRow("connection closed after the request") << sim::Fault::Close;
}

// These outcomes leave the flag at its default text: it is neither set to "erreur" nor cleared, so
// a check could still run. The fault is set before the tick because the tick sends the request.
void TestSequence::probeOutcomesThatAreDropped() {
    QFETCH(sim::Fault, fault);
    WatchFixture f;
    f.site.setFault(sim::Route::Probe, fault);
    f.watch.Timer1Timer();
    QVERIFY(waitForProbes(f.watch));
    QCOMPARE(f.watch.values().connectivity, kFlagDefault);
    QVERIFY(f.board.titles().isEmpty());
}

void TestSequence::submitCredentials_data() {
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("box");      // "" when none
    QTest::addColumn<bool>("started");
    QTest::addColumn<QByteArray>("storedPass");
    const QString required = QStringLiteral("\r\nIdentifiant (Login) et mot de passe (Pass) requis !");
    QTest::newRow("empty login") << QString() << QStringLiteral("pw") << required << false << QByteArray("<none>");
    QTest::newRow("empty password") << QStringLiteral("abcdefg12") << QString() << required << false << QByteArray("<none>");
    QTest::newRow("character outside the code page")
        << QStringLiteral("abcdefg12") << QStringLiteral("π-pw")
        << QStringLiteral("Le caractère « π » ne peut pas être utilisé dans l'identifiant ou le mot de passe.")
        << false << QByteArray("<none>");
    // Both characters move by the same amount: 'a' is 97 and becomes ')' at 41, 'b' is 98 and
    // becomes '*' at 42, a shift of 56. The shift depends on the login, so a row with another
    // login may need other text.
    QTest::newRow("stored scrambled") << QStringLiteral("abcdefg12") << QStringLiteral("ab") << QString() << true << QByteArray(")*");
    // This login has 8 characters and no digits, while the shift needs digits in the 8th and 9th
    // places. The box appears, yet the submission goes on: the prompt closes and the timers start.
    QTest::newRow("scrambler fails: empty PASS, sequence starts")
        << QStringLiteral("abcdefgh") << QStringLiteral("pw")
        << QStringLiteral("Ooops ! Une erreur d'enregistrement des paramètres est survenue !\r\nMerci de contacter le concepteur du logiciel.")
        << true << QByteArray("");
}

void TestSequence::submitCredentials() {
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, box);
    QFETCH(bool, started);
    QFETCH(QByteArray, storedPass);
    WatchFixture f;
    f.board.setControlVisible(Control::CredentialPrompt, true);
    f.board.setCredentials(login, password);
    // Leftovers of an earlier run: a half-filled bar here and a blocking flag on the next line.
    // Without a reset the new bar would begin at 55 and the check would not run.
    f.board.progress = 55;
    f.watch.values().connectivity = QStringLiteral("erreur");

    f.watch.SubmitCredentials();

    // Holds for the refused rows too: the flag is cleared even when the credentials are not
    // accepted.
    QCOMPARE(f.watch.values().connectivity, QString());
    QCOMPARE(f.dialogs.boxes.empty() ? QString() : f.dialogs.boxes.front().text, box);
    QCOMPARE(f.watch.Timer1.isActive(), started);
    QCOMPARE(f.watch.Timer3.isActive(), started);
    // An accepted submission hides the prompt, a refused one leaves it open for another try.
    QCOMPARE(f.board.visible[Control::CredentialPrompt], !started);
    QCOMPARE(QByteArray::fromStdString(profile::readString(settings::SettingsFile(), "CONFIGURATION", "PASS", "<none>")),
             storedPass);
    if (started) {
        QCOMPARE(f.board.titles(), QStringList{QStringLiteral("Recherche en cours...")});
        QCOMPARE(f.board.boxHeight, 70);
        QCOMPARE(f.board.progress, 0);
        QVERIFY(f.board.progressVisible);
        // The login is saved in the scrambler-failure row as well, next to the empty PASS.
        QCOMPARE(QString::fromStdString(settings::ReadSetting(settings::key::Login)), login);
        QCOMPARE(f.player.played, QStringList{QStringLiteral("WAIT.wav")});
        QCOMPARE(f.board.password(), password); // still in the field
    }
}

// Two stages come before the sequence. Timer5 shows the window with the initialising text and
// starts Timer4, whose handler changes the text and begins the search. With their intervals that
// is 7 s and then 12 s after StartDelayed().
void TestSequence::delayedStart() {
    WatchFixture f;
    f.board.shown = false;
    f.watch.StartDelayed();
    QVERIFY(f.watch.Timer5.isActive());
    f.watch.Timer5Timer();
    QCOMPARE(f.board.titles(), QStringList{QStringLiteral("Initialisation...")});
    QCOMPARE(f.board.boxHeight, 100);
    // Timer5 is still running here and would tick again after 7000 ms. Timer4 needs 5000 ms, so
    // its handler stops Timer5 before that second tick.
    QVERIFY(f.board.shown && f.watch.Timer4.isActive() && f.watch.Timer5.isActive());
    QVERIFY(f.player.played.isEmpty());

    f.watch.Timer4Timer();
    QCOMPARE(f.board.titles().last(), QStringLiteral("Recherche en cours..."));
    QCOMPARE(f.board.messageWidth, 130);
    QCOMPARE(f.board.boxHeight, 67);
    QVERIFY(f.watch.Timer1.isActive() && f.watch.Timer3.isActive() && f.board.progressVisible);
    QVERIFY(!f.watch.Timer5.isActive());
    QVERIFY(!f.watch.Timer4.isActive()); // the WAIT sound switched it off
    QCOMPARE(f.player.played, QStringList{QStringLiteral("WAIT.wav")});
}

void TestSequence::statusSoundStopsTheSecondStage() {
    WatchFixture f;
    f.watch.Timer4.start();
    // Timer4 stops although the file does not exist and nothing is played, so the stop does not
    // depend on a sound being heard.
    f.watch.PlayStatusSound(QStringLiteral("no such file"));
    QVERIFY(!f.watch.Timer4.isActive());
    QVERIFY(f.player.played.isEmpty());
    // The built-in skin's names give "YX", which is not there.
    f.watch.values() = engine::WorkingValues{};
    QCOMPARE(f.watch.SoundPath(engine::StatusKey::WAIT), QStringLiteral("YX"));
}

void TestSequence::start_data() {
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("shown");
    // Last title set, empty when Start() sets none. The test also takes a non-empty title to mean
    // that the prompt is open.
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("boxes");
    const QString ask = QStringLiteral("Aucune information...");
    QTest::newRow("no settings: prompt") << QByteArray() << QByteArray() << QStringList() << true << ask << 0;
    QTest::newRow("credentials: immediate start") << QByteArray("abcdefg12") << QByteArray("pw") << QStringList() << true << QString() << 0;
    QTest::newRow("credentials and -start: delayed") << QByteArray("abcdefg12") << QByteArray("pw") << QStringList{QStringLiteral("-start")} << false << QString() << 0;
    QTest::newRow("-start is case-sensitive") << QByteArray("abcdefg12") << QByteArray("pw") << QStringList{QStringLiteral("-Start")} << true << QString() << 0;
    QTest::newRow("-start without credentials: prompt") << QByteArray() << QByteArray() << QStringList{QStringLiteral("-start")} << true << ask << 0;
    // The scrambled password is there, but the login needed to unscramble it is empty. Reading it
    // reports one box, and the start falls back to the prompt.
    QTest::newRow("password without login: read error, prompt") << QByteArray() << QByteArray("pw") << QStringList() << true << ask << 1;
}

void TestSequence::start() {
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, password);
    QFETCH(QStringList, arguments);
    QFETCH(bool, shown);
    QFETCH(QString, title);
    QFETCH(int, boxes);
    WatchFixture f;
    if (!password.isEmpty()) {
        // Scrambling needs a login with digits in the 8th and 9th places, so a valid one is used
        // first and the next line replaces it with the row's own. In the last row that leaves a
        // scrambled password beside an empty login.
        storeCredentials("abcdefg12", password.constData());
        settings::WriteSetting(settings::key::Login, login.toStdString());
    }
    QCOMPARE(f.watch.Start(arguments), shown);
    QCOMPARE(f.board.titles().isEmpty() ? QString() : f.board.titles().last(), title);
    QCOMPARE(int(f.dialogs.boxes.size()), boxes);
    const bool prompt = !title.isEmpty();
    QCOMPARE(f.board.visible[Control::CredentialPrompt], prompt);
    // A hidden window has Timer5 counting down, a window shown without the prompt has the probes
    // running, and the prompt starts neither timer.
    QCOMPARE(f.watch.Timer5.isActive(), !shown);
    QCOMPARE(f.watch.Timer1.isActive(), shown && !prompt);
    if (!prompt)
        QCOMPARE(f.board.password(), QString::fromLatin1(password));
}

void TestSequence::startEndsAtTheFirstError_data() {
    QTest::addColumn<bool>("credentials");
    QTest::newRow("prompt's sound fails") << false;
    QTest::newRow("immediate start's sound fails") << true;
}

void TestSequence::startEndsAtTheFirstError() {
    QFETCH(bool, credentials);
    WatchFixture f;
    if (credentials)
        storeCredentials("abcdefg12", "pw");
    // Set before Start(), so the first sound raises the error. The empty argument list keeps to
    // the two paths that play a sound inside Start(); the delayed one plays none until Timer4's
    // handler.
    f.player.fails = true;
    // The error leaves Start(): the start-up's own handler ends the start-up
    // there, so nothing after this step runs.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, f.watch.Start({}));
    QVERIFY(f.dialogs.boxes.empty());
}

void TestSequence::loginKeptAsTyped_data() {
    QTest::addColumn<QString>("login");
    QTest::newRow("plain") << QStringLiteral("abcdefg12");
    // The 8th and 9th characters are digits: the shift is defined.
    QTest::newRow("outer blanks") << QStringLiteral(" abcdef12 ");
    // With the quote as 1st character, '1' is the 8th and '2' the 9th. If the outer pair were lost
    // in storage, the login would have 8 characters and the shift would lack its second digit.
    QTest::newRow("outer quotes") << QStringLiteral("\"abcdef12\"");
    QTest::newRow("single quotes, tab") << QStringLiteral("'abcd\tf12'");
}

void TestSequence::loginKeptAsTyped() {
    QFETCH(QString, login);
    WatchFixture f;
    f.board.setCredentials(login, QStringLiteral("s3cret"));
    f.watch.SubmitCredentials();
    // The next start reads the login back as typed, so the password
    // unscrambles to what was typed too.
    f.board.setCredentials(QString(), QString());
    // False means the delayed path was taken, which needs readable credentials; without them
    // Start() would open the prompt and return true. The fields were emptied before, so their text
    // now comes from the settings.
    QVERIFY(!f.watch.Start({QStringLiteral("-start")}));
    QCOMPARE(f.board.login(), login);
    QCOMPARE(f.board.password(), QStringLiteral("s3cret"));
    QVERIFY(f.dialogs.boxes.empty());
}

void TestSequence::shutDownEndsProbesPromptly() {
    WatchFixture f;
    f.site.setFault(sim::Route::Probe, sim::Fault::Stall);
    // Written before the ticks so that the probes run under these limits. With short limits the
    // stalled requests would end by themselves, and the test would prove nothing about cancelling.
    profile::writeString(settings::SettingsFile(), "RESEAU", "DELAI", "600000");
    profile::writeString(settings::SettingsFile(), "RESEAU", "DUREEMAX", "600000");
    f.watch.Timer1Timer();
    f.watch.Timer1Timer();
    QCOMPARE(f.watch.liveProbes(), size_t(2));
    // Gives the probes time to connect and stall, so that the shut-down meets requests under way.
    QTest::qWait(200);
    // Their requests would stall for ten minutes: ending within the join
    // limit means the shut-down cancelled them.
    QCOMPARE(f.watch.shutDown(30000), size_t(0));
    QCOMPARE(f.watch.liveProbes(), size_t(0));
}

void TestSequence::probeStillRunningAtTheDeadlineIsReported() {
    WatchFixture f;
    f.site.setFault(sim::Route::Probe, sim::Fault::Stall);
    f.watch.Timer1Timer();
    QTest::qWait(100);
    // No time to join: the probe counts as still running, and its report,
    // should it come, is dropped.
    QCOMPARE(f.watch.shutDown(0), size_t(1));
    // The probe was just reported as still running, yet the live count is 0: after the shut-down
    // the watch no longer counts it.
    QCOMPARE(f.watch.liveProbes(), size_t(0));
    QTest::qWait(500); // it ends on its own and frees itself
    QVERIFY(f.board.titles().isEmpty());
}
