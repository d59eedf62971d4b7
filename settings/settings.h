// The tool's settings: Pakvista.ini in the program folder.
//
// Every access opens the file, reads or writes one key and closes it again, so
// what one part writes the next reader sees at once. All the tool's own keys
// sit in the section CONFIGURATION; the endpoints and network limits have
// sections of their own (see endpoints.h).
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace settings {

// The folder of the running executable, with a trailing separator.
QString ProgramFolder();
// Points the program folder elsewhere (tests, the demo).
void SetProgramFolder(const QString& folder);

QString SettingsFile(); // ProgramFolder() + "Pakvista.ini"

inline constexpr std::string_view kSection = "CONFIGURATION";

// The value of CONFIGURATION/key, the empty text when it is missing; at most
// 2047 bytes.
std::string ReadSetting(std::string_view key);
// Writes CONFIGURATION/key; an empty value leaves "key=". Throws
// profile::WriteError when the file cannot be written.
void WriteSetting(std::string_view key, std::string_view value);

// LOGIN, stored with the password's rule (Unit2.h) so that a login with
// outer blanks or quotes reads back as typed and unscrambles the password
// right. A plainly stored login, as older files hold it, reads as it is.
std::string ReadLogin();
void WriteLogin(const std::string& login);

} // namespace settings
