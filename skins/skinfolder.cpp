// SPDX-License-Identifier: GPL-2.0-or-later
#include "skins/skinfolder.h"

#include "settings/settings.h"

#include <QDir>
#include <QFileInfo>

namespace skins {

QString SkinsFolder() {
    return settings::ProgramFolder() + QStringLiteral("peaux/");
}

QString SkinFolderOf(const QString& name) {
    for (const QString& folder : settings::SkinFolders())
        if (QFileInfo(folder + name).isDir())
            return folder + name;
    return SkinsFolder() + name;
}

bool IsPlainName(const QString& name) {
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\'));
}

QString SkinFileName(const QString& name) {
    QString converted = name;
    converted.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return converted;
}

std::optional<QString> FileInside(const QString& folder, const QString& name) {
    const bool absolute = name.startsWith(QLatin1Char('/')) || (name.size() >= 2 && name.at(1) == u':');
    const QString path = folder + name;
    if (absolute || !QDir::cleanPath(path).startsWith(QDir::cleanPath(folder) + QLatin1Char('/')))
        return std::nullopt;
    const QFileInfo file(path);
    if (file.exists()) {
        const QString realFolder = QFileInfo(folder).canonicalFilePath();
        if (realFolder.isEmpty() || !file.canonicalFilePath().startsWith(realFolder + QLatin1Char('/')))
            return std::nullopt;
    }
    return path;
}

} // namespace skins
