// SPDX-License-Identifier: GPL-2.0-or-later
#include "pulseserver.h"
#include "tests.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The sound servers of the paced tests, one after the other, each reached
    // through ALSA's "default" in this whole process while it runs, beside
    // "null" and a device with one rate only (fixedrateplugin.cpp). ALSA
    // reads its configuration again when ALSA_CONFIG_PATH names another.
    const std::string devices = "pcm_type.pakvista_fixedrate { lib \"" PAKVISTA_FIXEDRATE_PLUGIN "\" }\n"
                                "pcm.fixedrate { type pakvista_fixedrate rate 48000 "
                                "file \"@FOLDER@/fixedrate.raw\" }\n";
    int failed = 0;
    {
        pulsetest::PulseServer server({}, devices);
        if (server.isRunning())
            server.useInThisProcess();
        failed += runDecoderTest(argc, argv) + runPacedServerTest(argc, argv, server);
    }
    for (const pulsetest::Route route : {pulsetest::Route::PipeWireAlsa, pulsetest::Route::PipeWirePulse}) {
        pulsetest::PulseServer server({}, devices, route);
        if (server.isRunning())
            server.useInThisProcess();
        failed += runPacedServerTest(argc, argv, server);
    }
    return failed;
}
