// SPDX-License-Identifier: GPL-2.0-or-later
#include "skins/skinmenu.h"

#include "settings/settings.h"

#include <QDir>
#include <QFileInfo>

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
            if (!skins.contains(entry) && QFileInfo(folder + entry + QStringLiteral("/peau.ini")).isFile())
                skins.append(entry);
        }
    }
    return skins;
}

} // namespace skins
