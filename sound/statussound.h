// SPDX-License-Identifier: GPL-2.0-or-later
// Status sounds: plays the sound file of a status through the first player of
// a player manager, closing the sound still open first.
#pragma once

#include "engine/board.h"

class TElPlayerMan;

class StatusSoundPlayer final : public engine::SoundPlayer {
public:
    explicit StatusSoundPlayer(TElPlayerMan& manager) : manager_(manager) {}

    // Errors of the player (TElSException) reach the caller.
    void play(const QString& path) override;

private:
    TElPlayerMan& manager_;
};
