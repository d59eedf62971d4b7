// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/watch.h"

#include "platform/trace.h"
#include "settings/settings.h"

#include <QFileInfo>

namespace engine {

namespace {
// Carries out a StatusRow: ShowStatus() sets the board from it, writes CHANGEMENT, remembers what
// was shown and plays the sound. While a quiet check runs, the row goes to its receiver instead
// and none of that happens. Handlers run inside Guarded() or SequenceGuarded(), which turn
// exceptions into an error box or, for a quiet check, offer them to the receiver first.
void apply(Board& board, Control control, Visibility v) {
    if (v == Visibility::Keep)
        return;
    board.setControlVisible(control, v == Visibility::Show);
    if (control == Control::CredentialPrompt)
        trace::event("prompt", {v == Visibility::Show ? QStringLiteral("shown") : QStringLiteral("hidden")});
}
} // namespace

void Watch::ShowStatus(const StatusRow& row, const QString& detail, bool withSound) {
    if (quiet_) {
        quiet_->status(row);
        return;
    }
    const QString title = QString::fromUtf8(row.title);
    trace::event("status", {row.picture ? QString::fromLatin1(name(*row.picture)) : QStringLiteral("-"), title});
    if (row.picture)
        board_.setStatusPicture(*row.picture);
    board_.setTitle(title);
    if (row.messageWidth > 0)
        board_.setMessageWidth(row.messageWidth);
    // The placeholder is looked for first because QString::arg() warns about a text that has none.
    QString message = QString::fromUtf8(row.message);
    if (message.contains(QLatin1String("%1")))
        message = message.arg(detail);
    board_.setMessage(message);
    board_.setBoxHeight(row.boxHeight);
    if (row.viewCaption)
        board_.setViewCaption(QString::fromUtf8(kViewCaption));
    if (row.changement)
        settings::WriteSetting(settings::key::Changement, row.changement);
    apply(board_, Control::CredentialPrompt, row.credentials);
    apply(board_, Control::ViewButton, row.viewButton);
    apply(board_, Control::DonationButton, row.donationButton);
    board_.statusShown();
    // Rows are known by address, here and in the comparison below, so callers must pass the
    // objects of engine::rows and not copies.
    shownRow_ = &row;
    // The verdict of a tracker check comes from the history it read.
    if (&row == &rows::Unchanged || &row == &rows::Changed)
        shownSnapshot_ = values_.currentSnapshot;
    if (row.sound && withSound)
        PlayStatusSound(SoundPath(*row.sound));
}

void Watch::HideCredentialPrompt() { apply(board_, Control::CredentialPrompt, Visibility::Hide); }

bool Watch::openPage(const QString& address) {
    if (shell_.open(address))
        return true;
    dialogs_.beep(dialogs::Beep::Plain);
    dialogs_.warning(QStringLiteral("Aucun navigateur n'a pu être ouvert pour afficher cette page :\r\n%1")
                         .arg(address));
    return false;
}

// Folder and file name are joined as they are, so the folder must end with its separator;
// soundNames must follow the order of StatusKey.
QString Watch::SoundPath(StatusKey key) const {
    return values_.skinFolder + values_.soundNames[static_cast<std::size_t>(key)];
}

// Stops Timer4 even when there is no file or player: Timer4Timer() counts on this to fire once.
void Watch::PlayStatusSound(const QString& path) {
    Timer4.stop();
    if (!QFileInfo(path).isFile())
        return;
    if (player_) {
        trace::event("sound", {path});
        player_->play(path);
    }
}

void Watch::NoConnexion() {
    board_.setProgressVisible(false);
    Timer3.stop();
    ShowStatus(rows::NoConnection);
}

void Watch::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const http::Cancelled&) {
        // The program is closing: the handler just ends.
    } catch (const std::exception& e) {
        dialogs_.applicationError(QString::fromUtf8(e.what()));
    }
}

// The receiver's error() returns true when it has taken the message; otherwise the box shows it. A
// cancelled request ends the handler silently, as when SubmitCredentials() cancels a running
// check.
void Watch::SequenceGuarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const http::Cancelled&) {
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        if (!quiet_ || !quiet_->error(message))
            dialogs_.applicationError(message);
    }
}

} // namespace engine
