// SPDX-License-Identifier: GPL-2.0-or-later
// Where the skins live and which of their file names may be used.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace skins {

// A peau.ini is a few hundred bytes; a larger one than this is not a skin's.
inline constexpr qint64 kMaxSkinIniBytes = 1024 * 1024;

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

// As FileInside, but a name is matched without regard to case when the file
// of that exact name is missing, as on the platform the skins come from: each
// part of the name that is missing stands for the first entry of its folder
// (by name) that equals it ignoring case. The path given is the one found on
// disk, folder + the name as it is there; folder + name, unchanged, when no
// such file exists either way.
std::optional<QString> FindInside(const QString& folder, const QString& name);

// The skin's "peau.ini" (its name matched without regard to case when the
// exact name is missing), whatever it is; std::nullopt when the skin folder
// has no entry of that name. Whether it may be read is for FileInside and
// ReadSkinFile to tell.
std::optional<QString> SkinIniOf(const QString& skinFolder);

} // namespace skins
