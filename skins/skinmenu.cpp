// SPDX-License-Identifier: GPL-2.0-or-later
#include "skins/skinmenu.h"

#include "settings/settings.h"
#include "skins/skinfile.h"
#include "skins/skinfolder.h"

#include <QDir>

namespace skins {

QStringList InstalledSkins() {
    QStringList skins;
    for (const QString& folder : settings::SkinFolders()) {
        // Plain files are listed too; they hold no peau.ini, so they add nothing.
        const QStringList entries = QDir(folder).entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot,
                                                           QDir::Name | QDir::IgnoreCase);
        for (const QString& entry : entries) {
            // A user's skin of the same name as an installed one is not listed:
            // the name applies the installed one.
            if (skins.contains(entry))
                continue;
            const QString skinFolder = folder + entry + QLatin1Char('/');
            const std::optional<QString> ini = SkinIniOf(skinFolder);
            if (ini && FileInside(skinFolder, ini->mid(skinFolder.size())) &&
                IsSmallRegularFile(*ini, kMaxSkinIniBytes))
                skins.append(entry);
        }
    }
    return skins;
}

} // namespace skins
