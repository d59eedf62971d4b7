// SPDX-License-Identifier: GPL-2.0-or-later
// Scrambling a password, storing it under PASS, reading PASS back and
// unscrambling gives the password back for every login whose shift is
// defined; for any other login the scrambler says so and gives nothing.
#include "fuzz.h"
#include "platform/profile.h"
#include "settings/Unit2.h"
#include "settings/settings.h"

#include <fuzzer/FuzzedDataProvider.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool folder = (settings::SetProgramFolder(fuzzFolder().path()), true);
    (void)folder;
    FuzzedDataProvider in(data, size);
    const std::string login = in.ConsumeRandomLengthString(12);
    const std::string password = in.ConsumeRemainingBytesAsString();

    dialogs::RecordingDialogs dialogs;
    std::string stored;
    settings::ScramblePassword(login, password, stored, dialogs);
    if (!settings::PasswordShift(login)) {
        FUZZ_CHECK(stored.empty() && dialogs.boxes.size() == 1);
        return 0;
    }
    FUZZ_CHECK(dialogs.boxes.empty());
    // The stored text is what PASS holds as written; the scrambler reads it
    // back as the settings file gives it. A value reads back cut to 2047
    // bytes: a longer one cannot round-trip.
    if (stored.size() >= profile::kDefaultSize)
        return 0;
    settings::WriteSetting(settings::key::Pass, stored);
    std::string back;
    settings::UnscramblePassword(login, settings::ReadSetting(settings::key::Pass), back, dialogs);
    FUZZ_CHECK(dialogs.boxes.empty());
    FUZZ_CHECK(back == password);
    return 0;
}
