// Shared by the fuzz targets: a check that stops the run with a message, and
// a file in a temporary folder that lives as long as the process.
#pragma once

#include <QString>
#include <QTemporaryDir>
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
