#include "settings/settings.h"

#include "platform/profile.h"
#include "settings/Unit2.h"

#include <QCoreApplication>
#include <QDir>
#include <mutex>

namespace settings {
namespace {

std::mutex g_mutex;
QString g_folder;

} // namespace

QString ProgramFolder() {
    std::lock_guard lock(g_mutex);
    if (g_folder.isEmpty())
        g_folder = QDir(QCoreApplication::applicationDirPath()).absolutePath() + QLatin1Char('/');
    return g_folder;
}

void SetProgramFolder(const QString& folder) {
    std::lock_guard lock(g_mutex);
    g_folder = QDir(folder).absolutePath() + QLatin1Char('/');
}

QString SettingsFile() { return ProgramFolder() + QStringLiteral("Pakvista.ini"); }

std::string ReadSetting(std::string_view key) { return profile::readString(SettingsFile(), kSection, key, ""); }

void WriteSetting(std::string_view key, std::string_view value) {
    profile::writeString(SettingsFile(), kSection, key, value);
}

std::string ReadLogin() {
    const std::string value = ReadSetting("LOGIN");
    return DecodeStored(value).value_or(value);
}

void WriteLogin(const std::string& login) { WriteSetting("LOGIN", EncodeStored(login)); }

} // namespace settings
