// SPDX-License-Identifier: GPL-2.0-or-later
#include "pulseserver.h"
#include "tests.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The sound server of the paced tests, which ALSA reaches through
    // "default" in this whole process, beside "null" and a device with one
    // rate only (fixedrateplugin.cpp): set before ALSA is first used.
    pulsetest::PulseServer server({}, "pcm_type.pakvista_fixedrate { lib \"" PAKVISTA_FIXEDRATE_PLUGIN "\" }\n"
                                      "pcm.fixedrate { type pakvista_fixedrate rate 48000 "
                                      "file \"@FOLDER@/fixedrate.raw\" }\n");
    if (server.isRunning())
        server.useInThisProcess();
    return runDecoderTest(argc, argv) + runPacedServerTest(argc, argv, server);
}
