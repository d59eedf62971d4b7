// SPDX-License-Identifier: GPL-2.0-or-later
// The password scrambler.
//
// The password is stored shifted: every byte moves up by a number built from
// the login (a fixed leading digit, then the login's 8th and 9th characters),
// modulo 256. Both operations hand their result back through `out`, which they
// leave untouched when they fail; the failure is told to the user with a beep
// and a warning box.
//
// A shifted password can hold bytes that a settings line cannot keep (NUL, CR,
// LF, outer blanks, outer quotes). Such a password is stored as a quoted line
// of hexadecimal digits led by a blank, `" 0A41..."`, which reads back as a
// value starting with a blank: a form that a plainly stored password never
// reads back as. Every other password is stored plainly, as it always was.
#pragma once

#include "platform/dialogs.h"

#include <optional>
#include <string>

namespace settings {

inline constexpr char kScramblerLeadingDigit = '7';

// A text as a settings value that reads back exactly: plainly when it can,
// otherwise in the quoted hexadecimal form above.
std::string EncodeStored(const std::string& text);
// The text a value read back holds; nullopt for a broken hexadecimal form.
std::optional<std::string> DecodeStored(const std::string& value);

// The shift for a login, or nullopt when its key text is not a decimal number
// (an empty login, or an 8th or 9th character that is not a digit). Logins of
// one to seven characters use the leading digit alone.
std::optional<int> PasswordShift(const std::string& login);

// Scrambles password and gives the text to store under PASS.
void ScramblePassword(const std::string& login, const std::string& password, std::string& out,
                      dialogs::Dialogs& dialogs);
// Turns the stored PASS text back into the password. An empty stored text
// gives nothing and says nothing.
void UnscramblePassword(const std::string& login, const std::string& stored, std::string& out,
                        dialogs::Dialogs& dialogs);

} // namespace settings
