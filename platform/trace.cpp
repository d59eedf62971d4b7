// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/trace.h"

#include <QByteArray>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace trace {
namespace {

// Appends timestamped lines to a file chosen by the environment, with times measured from the
// initialization of this static. One Sink holds the file behind a mutex: the first call to enabled
// opens it, event formats its line outside the lock and writes it under the lock, and reopen
// switches files.
const auto g_start = std::chrono::steady_clock::now();

struct Sink {
    std::mutex mutex;
    std::FILE* file = nullptr;
    bool opened = false;

    // Callers hold the mutex. `opened` is set even when no file results, so a failed open is not
    // retried on each event, only through reopen.
    void open() {
        if (file)
            std::fclose(file);
        file = nullptr;
        const char* path = std::getenv("PAKVISTA_TRACE");
        if (path && *path)
            file = std::fopen(path, "ab");
        opened = true;
    }
    ~Sink() {
        if (file)
            std::fclose(file);
    }
};

Sink& sink() {
    static Sink s;
    return s;
}

void appendEscaped(QByteArray& out, const QString& field) {
    // Bytes of a multi-byte UTF-8 character are above 0x7F, so none matches a case.
    for (const char c : field.toUtf8()) {
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
}

} // namespace

bool enabled() {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    if (!s.opened)
        s.open();
    return s.file != nullptr;
}

void event(const char* kind, std::initializer_list<QString> fields) {
    if (!enabled())
        return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start);
    QByteArray line = QByteArray::number(static_cast<qlonglong>(ms.count()));
    line += '\t';
    line += kind;
    for (const QString& field : fields) {
        line += '\t';
        appendEscaped(line, field);
    }
    line += '\n';
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    // Checked again because reopen may have changed the file since enabled released the lock.
    if (s.file) {
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), s.file);
        std::fflush(s.file);
    }
}

void reopen() {
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    s.open();
}

} // namespace trace
