// SPDX-License-Identifier: GPL-2.0-or-later
// Where the skins live and which of their file names may be used.
#pragma once

#include <QString>
#include <optional>

namespace skins {

// The folder of the installed skins: program folder + "peaux/".
QString SkinsFolder();
// The folder of the skin called name (a plain name): in the first of the
// skin folders (settings::SkinFolders) that has it, in SkinsFolder() when
// none has it. No trailing separator.
QString SkinFolderOf(const QString& name);

// A skin name is a folder name: not empty, no separator, not "." or "..".
bool IsPlainName(const QString& name);

// A file name from a skin's peau.ini, with the Windows separators it may
// hold turned into "/".
QString SkinFileName(const QString& name);

// folder + name when that file lies inside folder (which ends with "/"): the
// name is relative and does not climb out with "..", and when the file exists
// its real path, symbolic links resolved, lies inside the folder's real path.
// std::nullopt otherwise.
std::optional<QString> FileInside(const QString& folder, const QString& name);

} // namespace skins
