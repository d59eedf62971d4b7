// SPDX-License-Identifier: GPL-2.0-or-later
// What the checks need from the window: the status board, the credential
// fields and the window itself. The window implements it; tests record it.
#pragma once

#include <QString>
#include <array>
#include <optional>
#include <string_view>

namespace engine {

// The status keys name the status pictures, the status sounds and their
// holders on the window.
enum class StatusKey { WAIT, NOWEB, BADPASS, NOLIEN, OKLIEN, NOCHANGE, CHANGE, OKCOLIS, UNDON };
inline constexpr std::size_t kStatusKeyCount = 9;
inline constexpr std::array<std::string_view, kStatusKeyCount> kStatusKeyNames = {
    "WAIT", "NOWEB", "BADPASS", "NOLIEN", "OKLIEN", "NOCHANGE", "CHANGE", "OKCOLIS", "UNDON"};
inline std::string_view name(StatusKey key) { return kStatusKeyNames[static_cast<std::size_t>(key)]; }

// Groups of controls that a status shows or hides.
enum class Control {
    CredentialPrompt, // "Login :" and "Pass :" labels, the two fields, the "OK" button
    ViewButton,       // "Vérifier sur Kiala"
    DonationButton,   // "Pourquoi faire un don..."
};

class Board {
public:
    virtual ~Board() = default;

    virtual void setStatusPicture(StatusKey key) = 0;
    virtual void setTitle(const QString& title) = 0;
    virtual void setMessageWidth(int width) = 0;
    virtual void setMessage(const QString& message) = 0;
    virtual void setBoxHeight(int height) = 0;
    virtual void setViewCaption(const QString& caption) = 0;
    virtual void setControlVisible(Control control, bool visible) = 0;
    // The whole status is on the board (its sound comes next).
    virtual void statusShown() {}

    virtual void setProgressVisible(bool visible) = 0;
    virtual int progressPosition() const = 0;
    virtual void setProgressPosition(int position) = 0;
    virtual void repaintNow() = 0;

    // The credential fields, as typed.
    virtual QString login() const = 0;
    virtual QString password() const = 0;
    virtual void setCredentials(const QString& login, const QString& password) = 0;

    // Shows the window (the delayed start keeps it hidden until then).
    virtual void showWindow() = 0;
    // Closes the window, which ends the program once control is back in the
    // main loop.
    virtual void closeWindow() = 0;
};

// Plays a status sound file (the player comes with the sound support).
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void play(const QString& path) = 0;
};

} // namespace engine
