// SPDX-License-Identifier: GPL-2.0-or-later
// The parcel watch: the tracker check, the provider console check, the timer
// chain that starts them, the connectivity probes and the credential prompt.
//
// Everything here runs on the UI thread, driven by timer ticks and clicks that
// the window forwards. A check waits for the network in a local event loop,
// so any handler may run while a check is suspended: `checkRunning_` keeps a
// second check out, and every entry point is safe to call at such a time.
// Entry points never throw: an error that leaves one goes to the
// application-wide error handler (Dialogs::applicationError) and the program
// goes on.
//
// The timer chain. No check is started directly: a beginning switches timers
// on and the ticks do the rest.
// - StartCheckSequence, SubmitCredentials and Timer4 switch Timer1 on.
// - Timer1, the probe timer (1 s): each tick starts one probe and switches
//   Timer2 on (a running one goes on); the probe counter reaching 2 switches
//   Timer1 off.
// - Timer2, the check timer (2 s): a tick switches it off; then, unless a
//   check runs or the connectivity flag is kConnectivityFailed, it runs
//   VerifKiala when a parcel number is stored, VerifFree otherwise.
// - StartDelayed switches Timer5 on (7 s): its tick shows the window and
//   switches Timer4 on (5 s), which starts the sequence and switches Timer5
//   off. Playing a status sound switches Timer4 off, so it ticks once.
// - Timer3, the progress timer (125 ms): adds 5 to the progress up to 100,
//   then hides the bar and stops.
// The probe counter starts from 0 at each sequence, so every sequence makes
// two probes and runs one check. A probe that finds no network reports to
// the UI thread, which shows "Connexion impossible !" and sets the
// connectivity flag to kConnectivityFailed, so the check timer skips the
// check; the reports of a sequence that another one replaced are dropped.
//
// The credential prompt's "OK" takes over: a check that waits on the network
// then ends (its request is cancelled) and the new sequence checks with the
// new credentials. After the console refused the login, loginRefused() holds
// until the user submits credentials again.
//
// The states of a sequence: idle (no timer of the chain on, no check) ->
// probing (Timer1, and Timer2 once the first probe went) -> checking
// (checkRunning_, Timer2 off) -> idle. A repeated check (periodic.h) runs the
// same chain from a clean state: probe counter 0, the flag back to
// kConnectivityUnknown, the progress at 0.
#pragma once

#include "engine/board.h"
#include "engine/statusrows.h"
#include "platform/dialogs.h"
#include "platform/http.h"
#include "platform/shell.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <array>
#include <functional>
#include <string>
#include <vector>

namespace engine {

class TFred;

// The connectivity flag before any probe failed (any text but
// kConnectivityFailed lets a check run), and once one did.
inline const QString kConnectivityUnknown = QStringLiteral("si connexion ok cet edit change dpuis le thread");
inline const QString kConnectivityFailed = QStringLiteral("erreur");
// The skin folder and the sound names before a skin is applied: together
// they name no file ("YX"), so the built-in skin plays no sound.
inline const QString kNoSkinFolder = QStringLiteral("Y");
inline const QString kNoSoundName = QStringLiteral("X");

// The values the checks keep between their steps and after they end.
struct WorkingValues {
    std::string parcelNumber;                   // copied from KIALA before each check
    QString connectivity = kConnectivityUnknown; // kConnectivityFailed once a probe failed
    std::string detailsAddress;                 // the details page, for the view button
    QString parcelNote = QStringLiteral("Numéro kiala");
    std::string currentSnapshot;                // this run's snapshot, normalised
    QString skinFolder = kNoSkinFolder;         // folder of the applied skin, with a trailing separator
    std::array<QString, kStatusKeyCount> soundNames = {kNoSoundName, kNoSoundName, kNoSoundName,
                                                       kNoSoundName, kNoSoundName, kNoSoundName,
                                                       kNoSoundName, kNoSoundName, kNoSoundName};
};

class Watch : public QObject {
    Q_OBJECT
public:
    Watch(Board& board, http::Client& client, dialogs::Dialogs& dialogs, shell::Shell& shell,
          QObject* parent = nullptr);
    ~Watch() override;

    WorkingValues& values() { return values_; }
    void setSoundPlayer(SoundPlayer* player) { player_ = player; }

    // Start-up: fills the credential fields from the settings and chooses how
    // the first check begins. Returns false when the window must stay hidden
    // (the delayed start). Throws on the first error (settings that cannot be
    // read, a status sound that fails), which ends the start-up there.
    bool Start(const QStringList& arguments);

    // The three beginnings Start() chooses from; they throw like Start().
    void StartCheckSequence();
    void AskCredentials();
    void StartDelayed();

    // Entry points (guarded: they never throw).
    void SubmitCredentials();       // the "OK" button
    void AcknowledgeHistory();      // the view button
    // The donation button: opens page (the donation page).
    void Donate(const QString& page);
    void Timer1Timer();             // probe timer
    void Timer2Timer();             // check timer
    void Timer3Timer();             // progress timer
    void Timer4Timer();             // delayed start, second stage
    void Timer5Timer();             // delayed start, first stage

    // The checks, as the check timer runs them (they throw on the failures
    // they leave to the error handler).
    void VerifKiala();
    void VerifFree();

    // Shows a status; detail replaces "%1" in its message. Without its
    // sound when withSound is false (a repeated check that puts back what
    // the board showed).
    void ShowStatus(const StatusRow& row, const QString& detail = {}, bool withSound = true);
    // Hides the credential prompt (a check went through after it was shown).
    void HideCredentialPrompt();
    void PlayStatusSound(const QString& path);
    QString SoundPath(StatusKey key) const;
    void NoConnexion();

    bool checkRunning() const { return checkRunning_; }
    // The console refused the login, and neither has the user submitted
    // credentials since nor has a login gone through: no check logs in again
    // by itself.
    bool loginRefused() const { return loginRefused_; }
    // The history snapshot the board's verdict was drawn from: the one of the
    // last tracker check whose verdict was shown. Empty before any.
    const std::string& shownSnapshot() const { return shownSnapshot_; }
    // Whether the program goes on after the view and donation buttons have
    // opened their page (checks are repeated); without it, they close it.
    void setKeepsWatching(std::function<bool()> keepsWatching) { keepsWatching_ = std::move(keepsWatching); }
    bool isShutDown() const { return shutDown_; }
    int probeTicks() const { return probeTicks_; }
    std::size_t liveProbes() const { return probes_.size(); }

    // Stops the timers, cancels the requests in progress and ends the probes
    // (joined within joinMs): the program is closing. From then on probe
    // reports are dropped. Returns the number of probes still running at the
    // deadline (blocked in the system); the program must then end without
    // running static destructors under them.
    std::size_t shutDown(int joinMs = kProbeJoinMs);
    static constexpr int kProbeJoinMs = 3000;

    QTimer Timer1, Timer2, Timer3, Timer4, Timer5;

    // Runs a handler under the application-wide error handler: an error that
    // leaves it is shown in the error box and the program goes on.
    void Guarded(const std::function<void()>& handler);

    // A sequence run again while the window stays open (engine/periodic.h):
    // what it finds is judged before the board shows any of it.
    class Quiet {
    public:
        virtual ~Quiet() = default;
        // A status the sequence shows, in order.
        virtual void status(const StatusRow& row) = 0;
        // An error that left one of the sequence's handlers; returns false to
        // let it reach the error box.
        virtual bool error(const QString& message) = 0;
        // The user started a sequence of the usual kind (credential prompt)
        // before the quiet one ended: from then on it shows what it finds.
        virtual void superseded() = 0;
    };
    // Starts the sequence again from a clean state (probe count,
    // connectivity flag, progress): two probes, then the check, the progress
    // bar shown, no status and no WAIT sound. Until the sequence ends, the
    // statuses it would show and the errors that leave its handlers go to
    // quiet, and probe reports that come after its end are dropped.
    void StartQuietSequence(Quiet& quiet);
    // No sequence runs or waits to start: the probe, check and delayed-start
    // timers are off and no check runs.
    bool sequenceIdle() const;
    // The status the board shows; null before the first one.
    const StatusRow* shownRow() const { return shownRow_; }

Q_SIGNALS:
    // The sequence came to rest: its check ended (or a failed probe kept it
    // from running) and no timer will start another.
    void sequenceEnded();

private:
    void startProbe();
    // Opens address in the browser; when no browser can be opened, a box
    // says so with the address. Returns whether it opened.
    bool openPage(const QString& address);
    bool keepsWatching() const { return keepsWatching_ && keepsWatching_(); }
    void probeFailed(int sequence);
    void beginSequence();
    void SequenceGuarded(const std::function<void()>& handler);

    Board& board_;
    http::Client& http_;
    dialogs::Dialogs& dialogs_;
    shell::Shell& shell_;
    SoundPlayer* player_ = nullptr;
    WorkingValues values_;
    bool checkRunning_ = false;
    bool loginRefused_ = false;
    std::string shownSnapshot_;
    std::function<bool()> keepsWatching_;
    bool shutDown_ = false;
    int probeTicks_ = 0;
    std::vector<TFred*> probes_;
    const StatusRow* shownRow_ = nullptr;
    Quiet* quiet_ = nullptr;
    int sequence_ = 0;      // sequences started in this run
    int quietSequence_ = 0; // the last quiet one, 0 before any
};

// Snapshot helpers, exposed for tests.
std::string NormaliseLineBreaks(std::string_view text);
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);
// The newest event of a history snapshot, as text, that the snapshot before
// did not hold: the history's lines (each paragraph, table row, list item or
// line break of the page) without their tags, the last of the new ones, or
// the first when the new ones head the list (a site that lists the newest
// first). Empty when the snapshot holds no new line.
QString NewestHistoryLine(std::string_view before, std::string_view after);

} // namespace engine
