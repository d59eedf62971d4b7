// SPDX-License-Identifier: GPL-2.0-or-later
// Status sounds: plays the sound file of a status through the first player of
// a player manager, closing the sound still open first.
//
// Without a sound device every status that has a sound fails the same way:
// the first "Output device failure" of the run reaches the caller (and the
// user), the later ones go to the diagnostic trace only.
#pragma once

#include "engine/board.h"

class TElPlayerMan;

class StatusSoundPlayer final : public engine::SoundPlayer {
public:
    explicit StatusSoundPlayer(TElPlayerMan& manager) : manager_(manager) {}

    // Errors of the player (TElSException) reach the caller, an output
    // device failure only the first time.
    void play(const QString& path) override;

private:
    void start(const QString& path);

    TElPlayerMan& manager_;
    bool deviceFailureShown_ = false;
};
