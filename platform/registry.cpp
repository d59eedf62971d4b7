// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace registry {
namespace {

// An argument as the Exec key wants it: quoted when it holds a reserved
// character, with ", `, $ and \ escaped inside the quotes.
QString quoteArgument(const QString& arg, bool always = false) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument is not plain: it comes out as "" and keeps its place on the command line
    // instead of vanishing.
    bool plain = !always && !arg.isEmpty();
    for (const QChar c : arg)
        plain = plain && !reserved.contains(c);
    if (plain)
        return arg;
    QString out = QStringLiteral("\"");
    for (const QChar c : arg) {
        // Only these four need a backslash inside the quotes; for the other reserved characters
        // the quotes are enough. So a b becomes "a b", and a$b becomes "a\$b".
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('"');
}

// A value of a desktop entry: backslashes doubled, line breaks escaped.
QString entryValue(QString value) {
    // Backslashes go first: done later, this would double the ones that the replacements below put
    // in, and a line break would read back as a backslash and an n.
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    value.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    value.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    return value;
}

} // namespace

// A folder that does not exist yet is accepted, since writeValue() creates it; only a path taken
// by something other than a folder is refused.
RunKey::RunKey(QString folder) : folder_(std::move(folder)) {
    const QFileInfo info(folder_);
    if (info.exists() && !info.isDir())
        throw Error("Cannot open the autostart folder " + folder_.toStdString() + ": it is not a folder");
}

QString RunKey::defaultFolder() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path counts as unset, as the XDG base directory specification asks.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}

QString RunKey::entryPath(const QString& name) const {
    // The name becomes a file name, so a slash could lead out of the folder, and a leading dot
    // would make a hidden file.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        throw Error("Invalid value name: " + name.toStdString());
    return folder_ + QLatin1Char('/') + name + QStringLiteral(".desktop");
}

// True means present and not switched off: an entry whose file exists but is disabled gives false,
// just like a missing one.
bool RunKey::valueExists(const QString& name) const {
    QFile file(entryPath(name));
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly))
        return true; // present, whatever it holds
    // Desktops switch an entry off with Hidden=true or, for GNOME's,
    // X-GNOME-Autostart-enabled=false.
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const qsizetype eq = raw.indexOf('=');
        if (eq < 0)
            continue;
        // The split is at the first '=' and both sides are trimmed, so "Hidden = true" matches
        // too, also with a CR at the line's end.
        const QByteArray key = raw.left(eq).trimmed(), value = raw.mid(eq + 1).trimmed();
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return false;
    }
    return true;
}

// Percent signs are doubled last, over the whole line, so the program's path is covered as well:
// /opt/a%b gives "/opt/a%%b".
QString RunKey::execLine(const QString& program, const QStringList& arguments) {
    // The program in double quotes, as the command line of a Run value has it.
    QString line = quoteArgument(program, true);
    for (const QString& arg : arguments)
        line += QLatin1Char(' ') + quoteArgument(arg);
    // '%' starts a field code in Exec: a literal one is written twice.
    line.replace(QLatin1Char('%'), QLatin1String("%%"));
    return line;
}

void RunKey::writeValue(const QString& name, const QString& program, const QStringList& arguments) {
    const QString path = entryPath(name);
    if (!QDir().mkpath(folder_))
        throw Error("Cannot create the autostart folder " + folder_.toStdString());
    // Exec is escaped twice, first as an argument and then as an entry value: a$b becomes "a\$b"
    // and stands in the file as "a\\$b". Both texts go into one arg() call, which replaces the
    // markers in a single pass; with chained calls a %2 inside the name would be taken for a
    // marker.
    const QString content = QStringLiteral("[Desktop Entry]\n"
                                           "Type=Application\n"
                                           "Name=%1\n"
                                           "Exec=%2\n"
                                           "Terminal=false\n"
                                           "X-GNOME-Autostart-enabled=true\n")
                                .arg(entryValue(name), entryValue(execLine(program, arguments)));
    const QByteArray bytes = content.toUtf8();
    // QSaveFile puts the new content in place only at commit(), so a failed write leaves an
    // earlier entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Error("Cannot write the autostart entry " + path.toStdString() + ": " + file.errorString().toStdString());
}

void RunKey::deleteValue(const QString& name) {
    const QString path = entryPath(name);
    QFile file(path);
    // Deleting an entry that is not there succeeds silently; only a failed removal throws.
    if (file.exists() && !file.remove())
        throw Error("Cannot remove the autostart entry " + path.toStdString() + ": " + file.errorString().toStdString());
}

} // namespace registry
