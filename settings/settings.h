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
// again, so what one part writes the next reader sees at once. Every key, its
// section, default and rule are in keys.h.
#pragma once

#include "settings/keys.h"

#include <QString>
#include <QStringList>
#include <map>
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

// The value of a key under its rule (keys.h): its default when it is
// missing; at most 2047 bytes.
std::string ReadSetting(const Key& key);
// A Number key's value under its rule.
long long ReadNumber(const Key& key);
// Writes the key; an empty value leaves "key=". Throws profile::WriteError
// when the file cannot be written.
void WriteSetting(const Key& key, std::string_view value);

// Settings access as a service, for the parts that are handed theirs (the
// window): File() is Pakvista.ini through the functions above; tests hand in
// a MemoryStore.
class Store {
public:
    virtual ~Store() = default;
    virtual std::string read(const Key& key) const = 0; // under the key's rule
    virtual void write(const Key& key, std::string_view value) = 0;
    long long number(const Key& key) const { return CheckedNumber(key, read(key)); }
};

Store& File();

// Values kept in memory; a write fails with profile::WriteError while
// failWrites is set.
class MemoryStore : public Store {
public:
    std::string read(const Key& key) const override;
    void write(const Key& key, std::string_view value) override;
    std::map<std::string, std::string> values; // "SECTION/NAME" -> stored text
    bool failWrites = false;
};

// LOGIN, stored with the password's rule (Unit2.h) so that a login with
// outer blanks or quotes reads back as typed and unscrambles the password
// right. A plainly stored login, as older files hold it, reads as it is.
std::string ReadLogin();
void WriteLogin(const std::string& login);

} // namespace settings
