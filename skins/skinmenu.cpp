#include "skins/skinmenu.h"

#include "skins/skinfolder.h"

#include <QDir>
#include <QFileInfo>

namespace skins {

QStringList InstalledSkins() {
    const QString folder = SkinsFolder();
    QStringList skins;
    // Plain files are listed too; they hold no peau.ini, so they add nothing.
    const QStringList entries = QDir(folder).entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot,
                                                       QDir::Name | QDir::IgnoreCase);
    for (const QString& entry : entries) {
        if (QFileInfo(folder + entry + QStringLiteral("/peau.ini")).isFile())
            skins.append(entry);
    }
    return skins;
}

} // namespace skins
