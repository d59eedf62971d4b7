// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/statussound.h"

#include "sound/ElSounds.h"

#include <QFile>

void StatusSoundPlayer::play(const QString& path) {
    TElPlayer& player = manager_.GetPlayers().GetItems(0);
    if (player.PlayerMode() != 0)
        player.Close();
    // The module hands the name to the file system as it is.
    player.SetInputName(QFile::encodeName(path).toStdString());
    player.Open();
    player.InitStream();
    player.Play();
}
