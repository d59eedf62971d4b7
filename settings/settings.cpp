// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings/settings.h"

#include "platform/profile.h"
#include "settings/Unit2.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <mutex>
#include <unistd.h>

namespace settings {
namespace {

// Settles which folder holds the tool's files and reads and writes the keys of Pakvista.ini there.
// The public folder functions take g_mutex and call the lower-case helpers, which cache both
// folders; the mutex is not recursive, so the helpers must not lock it. IniStore passes Store
// calls to ReadSetting and WriteSetting, while MemoryStore applies the same key rules to a map.
const QString kAppFolder = QStringLiteral("PakVista");

std::mutex g_mutex;
QString g_programFolder;
QString g_dataFolder; // chosen for g_programFolder, empty until first asked

// A program folder keeps the data when it belongs to the user and its owner
// may write it. The owner's write bit is read rather than asked of the system,
// which lets root write anywhere: a folder marked read-only (chmod a-w) then
// keeps its data out for root as for anyone. access() still answers for a
// read-only mount.
bool keepsData(const QString& folder) {
    const QFileInfo info(folder);
    return info.isDir() && info.ownerId() == ::geteuid() && info.permission(QFileDevice::WriteOwner)
           && ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

// $XDG_CONFIG_HOME/PakVista/, made owner-only when it is created.
QString userDataFolder() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QDir parent(config);
    // The mode is set only on creation; an existing folder keeps its own. If creation fails, the
    // path is still returned and a later write reports the trouble.
    if (!parent.exists(kAppFolder) && QDir().mkpath(config))
        parent.mkdir(kAppFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return parent.filePath(kAppFolder) + QLatin1Char('/');
}

// Callers hold g_mutex.
const QString& programFolder() {
    if (g_programFolder.isEmpty())
        g_programFolder = QDir(QCoreApplication::applicationDirPath()).absolutePath() + QLatin1Char('/');
    return g_programFolder;
}

const QString& dataFolder() {
    // Chosen once and cached, so a later change of permissions does not move the data.
    if (g_dataFolder.isEmpty())
        g_dataFolder = keepsData(programFolder()) ? programFolder() : userDataFolder();
    return g_dataFolder;
}

} // namespace

QString ProgramFolder() {
    std::lock_guard lock(g_mutex);
    // The copy is made while the lock is still held.
    return programFolder();
}

void SetProgramFolder(const QString& folder) {
    std::lock_guard lock(g_mutex);
    g_programFolder = QDir(folder).absolutePath() + QLatin1Char('/');
    // An empty folder makes dataFolder() choose again for the new program folder.
    g_dataFolder.clear();
}

QString DataFolder() {
    std::lock_guard lock(g_mutex);
    return dataFolder();
}

QStringList SkinFolders() {
    std::lock_guard lock(g_mutex);
    QStringList folders{programFolder() + QStringLiteral("peaux/")};
    if (dataFolder() != programFolder())
        folders << QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/')
                       + kAppFolder + QStringLiteral("/peaux/");
    return folders;
}

// DataFolder() takes g_mutex, so this must not be called with it held.
QString SettingsFile() { return DataFolder() + QStringLiteral("Pakvista.ini"); }

QString LauncherPath(const QString& executable) {
    const QFileInfo program(executable);
    // For /usr/lib/pakvista/pakvista the cleaned path is /usr/bin/pakvista.
    const QFileInfo launcher(QDir::cleanPath(program.absolutePath() + QStringLiteral("/../../bin/pakvista")));
    // Canonical paths follow symbolic links. exists() comes first because a missing file has an
    // empty canonical path, and two empty ones would match.
    if (launcher.exists() && launcher.canonicalFilePath() == program.canonicalFilePath())
        return launcher.filePath();
    return executable;
}

std::string ReadSetting(const Key& key) {
    return Checked(key, profile::readString(SettingsFile(), key.section, key.name, key.fallback));
}

long long ReadNumber(const Key& key) {
    return CheckedNumber(key, profile::readString(SettingsFile(), key.section, key.name, key.fallback));
}

void WriteSetting(const Key& key, std::string_view value) {
    profile::writeString(SettingsFile(), key.section, key.name, value);
}

std::string ReadLogin() {
    const std::string value = ReadSetting(key::Login);
    return DecodeStored(value).value_or(value);
}

void WriteLogin(const std::string& login) { WriteSetting(key::Login, EncodeStored(login)); }

namespace {

class IniStore final : public Store {
public:
    std::string read(const Key& key) const override { return ReadSetting(key); }
    void write(const Key& key, std::string_view value) override { WriteSetting(key, value); }
};

std::string slot(const Key& key) { return std::string(key.section) + '/' + std::string(key.name); }

} // namespace

Store& File() {
    // Built on the first call and shared by every caller until the program ends.
    static IniStore store;
    return store;
}

std::string MemoryStore::read(const Key& key) const {
    const auto found = values.find(slot(key));
    // The fallback goes through Checked as well, so a base address loses its trailing slashes here
    // too.
    return Checked(key, found != values.end() ? found->second : std::string(key.fallback));
}

void MemoryStore::write(const Key& key, std::string_view value) {
    // Thrown before the map is touched, so the earlier value stays.
    if (failWrites)
        throw profile::WriteError("Unable to write to " + SettingsFile().toStdString() + ": the store refuses writes");
    values[slot(key)] = std::string(value);
}

} // namespace settings
