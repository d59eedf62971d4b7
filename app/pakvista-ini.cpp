// SPDX-License-Identifier: GPL-2.0-or-later
// pakvista-ini FILE SECTION KEY VALUE: writes one value of a settings file
// the way the program does (used by the demo script).
#include "platform/profile.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: pakvista-ini FILE SECTION KEY VALUE\n");
        return 2;
    }
    try {
        profile::writeString(QString::fromLocal8Bit(argv[1]), argv[2], argv[3], argv[4]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pakvista-ini: %s\n", e.what());
        return 1;
    }
    return 0;
}
