// SPDX-License-Identifier: GPL-2.0-or-later
// The current user's list of programs started at logon.
//
// On this desktop a value of that list is an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/NAME.desktop (~/.config/autostart by default),
// whose Exec line is the value's command line. An entry is present when its
// file exists and does not say Hidden=true or X-GNOME-Autostart-enabled=false
// (how desktops switch an entry off). Writes are atomic: a temporary file, then a rename.
#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace registry {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RunKey {
public:
    // Opens the list without creating anything; throws Error when it cannot
    // be read (its folder is not a folder).
    explicit RunKey(QString folder = defaultFolder());

    static QString defaultFolder();
    const QString& folder() const { return folder_; }

    bool valueExists(const QString& name) const;
    // Writes the entry that starts program with arguments at logon.
    void writeValue(const QString& name, const QString& program, const QStringList& arguments);
    // Removes the entry; removing one that is not there is no error.
    void deleteValue(const QString& name);

    // The Exec line for a command: the program in double quotes, then each
    // argument, quoted when it holds a reserved character, as the desktop
    // entry format wants.
    static QString execLine(const QString& program, const QStringList& arguments);

private:
    QString entryPath(const QString& name) const;
    QString folder_;
};

} // namespace registry
