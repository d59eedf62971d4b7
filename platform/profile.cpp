// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/profile.h"

#include <QFile>
#include <QSaveFile>
#include <vector>

namespace profile {
namespace {

struct Line {
    size_t begin;   // first byte of the line
    size_t end;     // one past its last byte, before the line break
    size_t next;    // first byte of the following line
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The lines of a file; a UTF-8 byte-order mark that some editors put in front
// of the first line is not part of it (a write keeps it where it is).
std::vector<Line> splitLines(std::string_view data) {
    std::vector<Line> lines;
    size_t pos = data.substr(0, kUtf8Bom.size()) == kUtf8Bom ? kUtf8Bom.size() : 0;
    while (pos < data.size()) {
        size_t end = data.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            lines.push_back({pos, data.size(), data.size()});
            break;
        }
        size_t next = end + 1;
        if (data[end] == '\r' && next < data.size() && data[next] == '\n')
            ++next;
        lines.push_back({pos, end, next});
        pos = next;
    }
    return lines;
}

// The name of a section line, or nullopt-like empty view with ok=false.
bool sectionName(std::string_view trimmed, std::string_view& name) {
    if (trimmed.empty() || trimmed.front() != '[')
        return false;
    trimmed.remove_prefix(1);
    const size_t close = trimmed.find(']');
    name = trim(trimmed.substr(0, close));
    return true;
}

// Where a section and a key sit in the file.
struct Location {
    bool sectionFound = false;
    size_t sectionLine = 0;  // index of the section header
    size_t lastEntry = 0;    // last non-blank line of the section (header if none)
    bool keyFound = false;
    size_t keyLine = 0;
    std::string_view value;  // raw text behind '=' on the key line
};

Location locate(std::string_view data, const std::vector<Line>& lines, std::string_view section,
                std::string_view key) {
    Location loc;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view text = trim(data.substr(lines[i].begin, lines[i].end - lines[i].begin));
        if (text.empty())
            continue;
        std::string_view name;
        if (sectionName(text, name)) {
            if (loc.sectionFound)
                break; // only the first occurrence of the section is searched
            if (sameName(name, section)) {
                loc.sectionFound = true;
                loc.sectionLine = loc.lastEntry = i;
            }
            continue;
        }
        if (!loc.sectionFound)
            continue;
        loc.lastEntry = i;
        if (text.front() == ';' || loc.keyFound)
            continue;
        const size_t eq = text.find('=');
        if (eq != std::string_view::npos && sameName(trim(text.substr(0, eq)), key)) {
            loc.keyFound = true;
            loc.keyLine = i;
            loc.value = text.substr(eq + 1);
        }
    }
    return loc;
}

enum class FileState { Missing, Read, Unreadable };

std::string readAll(const QString& file, FileState& state) {
    QFile f(file);
    if (!f.exists()) {
        state = FileState::Missing;
        return {};
    }
    if (!f.open(QIODevice::ReadOnly)) {
        state = FileState::Unreadable;
        return {};
    }
    state = FileState::Read;
    const QByteArray bytes = f.readAll();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::string cut(std::string_view value, size_t size) {
    value = value.substr(0, value.find('\0'));
    if (size == 0)
        return {};
    return std::string(value.substr(0, size - 1));
}

} // namespace

std::string readString(const QString& file, std::string_view section, std::string_view key,
                       std::string_view def, size_t size) {
    FileState state;
    return readStringFrom(readAll(file, state), section, key, def, size);
}

std::string readStringFrom(std::string_view data, std::string_view section, std::string_view key,
                           std::string_view def, size_t size) {
    const std::vector<Line> lines = splitLines(data);
    const Location loc = locate(data, lines, trim(section), trim(key));
    if (!loc.keyFound) {
        while (!def.empty() && def.back() == ' ')
            def.remove_suffix(1);
        return cut(def, size);
    }
    std::string_view value = trim(loc.value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return cut(value, size);
}

void writeString(const QString& file, std::string_view section, std::string_view key, std::string_view value) {
    section = trim(section);
    key = trim(key);
    const auto fail = [&](const char* why) {
        throw WriteError("Unable to write to " + file.toStdString() + ": " + why);
    };
    if (section.empty() || key.empty())
        fail("empty section or key name");
    if (section.find_first_of("]\r\n", 0) != std::string_view::npos || section.find('\0') != std::string_view::npos)
        fail("the section name cannot stand on one line");
    if (key.find_first_of("=[\r\n") != std::string_view::npos || key.find('\0') != std::string_view::npos
        || key.front() == ';')
        fail("the key name cannot stand on one line");
    if (value.find_first_of("\r\n") != std::string_view::npos || value.find('\0') != std::string_view::npos)
        fail("the value holds a line break or a NUL byte");

    FileState state;
    const std::string data = readAll(file, state);
    if (state == FileState::Unreadable)
        fail("the file cannot be read"); // rewriting it would lose its content
    const std::vector<Line> lines = splitLines(data);
    const Location loc = locate(data, lines, section, key);

    std::string entry;
    entry.reserve(key.size() + value.size() + 3);
    entry.append(key).append("=").append(value).append("\r\n");

    std::string out;
    out.reserve(data.size() + entry.size() + section.size() + 6);
    const auto endsLine = [&](size_t i) { return lines[i].next > lines[i].end; };
    if (loc.keyFound) {
        const Line& l = lines[loc.keyLine];
        out.append(data, 0, l.begin).append(entry).append(data, l.next);
    } else if (loc.sectionFound) {
        const Line& l = lines[loc.lastEntry];
        out.append(data, 0, l.next);
        if (!endsLine(loc.lastEntry))
            out.append("\r\n");
        out.append(entry).append(data, l.next);
    } else {
        out = data;
        if (!lines.empty() && !endsLine(lines.size() - 1))
            out.append("\r\n");
        out.append("[").append(section).append("]\r\n").append(entry);
    }

    QSaveFile save(file);
    // Where no temporary file can be made beside it (a folder that is not
    // writable holding a file that is), the file is written in place.
    save.setDirectWriteFallback(true);
    if (!save.open(QIODevice::WriteOnly))
        fail("cannot create a temporary file beside it");
    save.setPermissions(state == FileState::Missing ? (QFile::ReadOwner | QFile::WriteOwner) : QFile::permissions(file));
    if (save.write(out.data(), static_cast<qint64>(out.size())) != static_cast<qint64>(out.size()) || !save.commit())
        fail("the write did not complete");
}

} // namespace profile
