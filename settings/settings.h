// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's settings, Pakvista.ini, and where the tool's files lie.
//
// The program folder (the executable's) holds the decoder module and the
// built-in skins. The files the tool writes, Pakvista.ini and the history
// snapshots, lie in the data folder: the program folder itself when the user
// may write it (a copy unpacked in the user's home, the build tree, the demo),
// otherwise $XDG_CONFIG_HOME/PakVista/ (~/.config/PakVista/ by default), as
// for a copy installed by the system's package manager.
//
// Every settings access opens the file, reads or writes one key and closes it
// again, so what one part writes the next reader sees at once. All the tool's
// own keys sit in the section CONFIGURATION; the endpoints and network limits
// have sections of their own (see endpoints.h).
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

namespace settings {

// The folder of the running executable, with a trailing separator.
QString ProgramFolder();
// Points the program folder elsewhere (tests, the demo); the data folder is
// chosen again for it.
void SetProgramFolder(const QString& folder);

// Where the writable files lie, with a trailing separator: ProgramFolder()
// when it belongs to the user and its owner may write it, otherwise
// $XDG_CONFIG_HOME/PakVista/, created readable by its owner only.
QString DataFolder();
// The folders that hold skin packages, in the order their skins are listed:
// ProgramFolder() + "peaux/", then, when the data lies outside the program
// folder, $XDG_DATA_HOME/PakVista/peaux/ (~/.local/share/PakVista/peaux/).
// Each ends with a separator; they need not exist.
QStringList SkinFolders();

QString SettingsFile(); // DataFolder() + "Pakvista.ini"

// The path that starts the program at executable from outside, such as a
// logon entry: the launcher bin/pakvista of an installed copy when it leads to
// executable (its path outlives upgrades and moves of the program folder),
// otherwise executable itself.
QString LauncherPath(const QString& executable);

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
