// SPDX-License-Identifier: GPL-2.0-or-later
#include "skins/skinfolder.h"

#include "settings/settings.h"

#include <QDir>
#include <QFileInfo>

namespace skins {

// Turns skin names and the file names a skin uses into paths, refusing file names that lead out of
// the skin's folder. FileInside checks the text of the name first and then the real paths, because
// a symbolic link can leave the folder where the text does not. FindInside builds on it and looks
// for a missing name again part by part, ignoring case. Names are simply appended, so a folder
// passed in must end with a slash.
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

namespace {

bool isAbsolute(const QString& name) {
    return name.startsWith(QLatin1Char('/')) || (name.size() >= 2 && name.at(1) == u':');
}

// The name without "." and ".." parts, when it stays inside the folder.
std::optional<QString> relativeInside(const QString& folder, const QString& name) {
    if (isAbsolute(name))
        return std::nullopt;
    const QString cleanFolder = QDir::cleanPath(folder);
    const QString path = QDir::cleanPath(folder + name);
    // The added slash keeps a sibling such as "Simple2" from passing for "Simple", and also
    // refuses the folder itself.
    if (!path.startsWith(cleanFolder + QLatin1Char('/')))
        return std::nullopt;
    return path.mid(cleanFolder.size() + 1);
}

// The real path of an existing file lies inside the folder's real path.
bool reallyInside(const QString& folder, const QString& path) {
    const QFileInfo file(path);
    // A missing file has no canonical path to compare, so it passes and the caller still gets a
    // path.
    if (!file.exists())
        return true;
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    return !realFolder.isEmpty() && file.canonicalFilePath().startsWith(realFolder + QLatin1Char('/'));
}

} // namespace

std::optional<QString> FileInside(const QString& folder, const QString& name) {
    if (!relativeInside(folder, name))
        return std::nullopt;
    const QString path = folder + name;
    if (!reallyInside(folder, path))
        return std::nullopt;
    return path;
}

std::optional<QString> FindInside(const QString& folder, const QString& name) {
    const std::optional<QString> exact = FileInside(folder, name);
    if (!exact || QFileInfo::exists(*exact))
        return exact;
    // Has a value here, since FileInside already succeeded with the same arguments.
    const std::optional<QString> relative = relativeInside(folder, name);
    QString found = folder;
    const QStringList parts = relative->split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (!QFileInfo::exists(found + part)) {
            const QStringList entries = QDir(found).entryList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            // If several entries differ only in case, the first in name order wins.
            const auto same = std::find_if(entries.begin(), entries.end(), [&part](const QString& entry) {
                return entry.compare(part, Qt::CaseInsensitive) == 0;
            });
            if (same == entries.end())
                return exact; // missing either way: the name as given
            found += *same;
        } else {
            found += part;
        }
        // Compares addresses, not text, so a repeated part as in "a/b/a" is not taken for the
        // last.
        if (&part != &parts.back())
            found += QLatin1Char('/');
    }
    // The path found may differ from the one checked above, and a matched entry may be a link
    // leading out.
    if (!reallyInside(folder, found))
        return std::nullopt;
    return found;
}

std::optional<QString> SkinIniOf(const QString& skinFolder) {
    const QString exact = skinFolder + QStringLiteral("peau.ini");
    const QFileInfo file(exact);
    // exists() follows links, so a dangling link needs the second test to count as the exact name.
    if (file.exists() || file.isSymLink())
        return exact;
    const QStringList entries =
        QDir(skinFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries)
        if (entry.compare(QLatin1String("peau.ini"), Qt::CaseInsensitive) == 0)
            return skinFolder + entry;
    return std::nullopt;
}

} // namespace skins
