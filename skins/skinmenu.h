// SPDX-License-Identifier: GPL-2.0-or-later
// The skin menu's entries: the installed skins.
#pragma once

#include <QStringList>

namespace skins {

// The names of the folders under each skin folder (settings::SkinFolders)
// that hold a "peau.ini" (its name matched without regard to case), a regular
// file of at most kMaxSkinIniBytes: the installed skins, then the user's own, each
// sorted by name without regard to case as the Windows listing gives them. Hidden
// entries are left out. The window appends one menu entry per name, after
// "Grenouille", with the name as its caption.
QStringList InstalledSkins();

} // namespace skins
