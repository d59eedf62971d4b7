// SPDX-License-Identifier: GPL-2.0-or-later
// Shared by the fuzz targets: a check that stops the run with a message, and
// files in a temporary folder that lives as long as the process.
#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <string>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                              \
    do {                                                                                                   \
        if (!(condition)) {                                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);             \
            std::abort();                                                                                  \
        }                                                                                                  \
    } while (false)

inline const QTemporaryDir& fuzzFolder() {
    static const QTemporaryDir dir;
    return dir;
}

// A file of the temporary folder holding exactly bytes.
inline QString fuzzFile(const char* name, const std::string& bytes) {
    const QString path = fuzzFolder().filePath(QLatin1String(name));
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(f.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size()));
    return path;
}
