// SPDX-License-Identifier: GPL-2.0-or-later
// The current user's list of programs started at logon.
//
// On this desktop a value of that list is an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/NAME.desktop (~/.config/autostart by default),
// whose Exec line is the value's command line. An entry is present when its
// file exists and does not say Hidden=true or X-GNOME-Autostart-enabled=false
// (how desktops switch an entry off). Writes are atomic: a temporary file, then a rename.
#pragma once

#include <QMap>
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

// The start-at-logon list as a service, handed to the window as its dialogs
// and shell are. Each use opens the list afresh and releases it after; each
// throws Error when the list cannot be read or written.
class LogonStart {
public:
    virtual ~LogonStart() = default;
    virtual bool has(const QString& name) const = 0;
    virtual void add(const QString& name, const QString& program, const QStringList& arguments) = 0;
    virtual void remove(const QString& name) = 0;
};

// The XDG autostart folder (RunKey).
class AutostartFolder final : public LogonStart {
public:
    explicit AutostartFolder(QString folder = {}) : folder_(std::move(folder)) {}
    bool has(const QString& name) const override { return open().valueExists(name); }
    void add(const QString& name, const QString& program, const QStringList& arguments) override {
        open().writeValue(name, program, arguments);
    }
    void remove(const QString& name) override { open().deleteValue(name); }

private:
    RunKey open() const { return folder_.isEmpty() ? RunKey() : RunKey(folder_); }
    QString folder_; // empty: the user's, looked up at each use
};

// Entries kept in memory, for tests; every use fails while failing is set.
class MemoryLogonStart final : public LogonStart {
public:
    bool has(const QString& name) const override {
        check();
        return entries.contains(name);
    }
    void add(const QString& name, const QString& program, const QStringList& arguments) override {
        check();
        entries.insert(name, QStringList{program} + arguments);
    }
    void remove(const QString& name) override {
        check();
        entries.remove(name);
    }
    QMap<QString, QStringList> entries; // name -> program and arguments
    bool failing = false;

private:
    void check() const {
        if (failing)
            throw Error("the logon list cannot be used");
    }
};

} // namespace registry
