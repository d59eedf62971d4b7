// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/statussound.h"

#include "sound/ElSounds.h"

#include "platform/trace.h"

#include <QFile>

namespace {
constexpr std::uint8_t kOutputDeviceFailure = ES_ERR_OUTPUT;
} // namespace

void StatusSoundPlayer::play(const QString& path) {
    try {
        start(path);
    } catch (const TElSException& e) {
        if (e.ErrorCode == kOutputDeviceFailure) {
            if (deviceFailureShown_) {
                trace::event("error", {QString::fromUtf8(e.what())});
                return;
            }
            deviceFailureShown_ = true;
        }
        // Rethrows the same exception object: the first device failure gets here, and so does each
        // error with another code, however often it occurs.
        throw;
    }
}

void StatusSoundPlayer::start(const QString& path) {
    // With no player in the manager this throws std::out_of_range, which play does not catch.
    TElPlayer& player = manager_.GetPlayers().GetItems(0);
    // PlayerMode raises code 11 on a player without an instance, so the stored input name is then
    // left unchanged.
    if (player.PlayerMode() != 0)
        player.Close();
    // The module hands the name to the file system as it is.
    player.SetInputName(QFile::encodeName(path).toStdString());
    player.Open();
    player.InitStream();
    player.Play();
}
