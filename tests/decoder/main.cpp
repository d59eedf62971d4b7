// SPDX-License-Identifier: GPL-2.0-or-later
#include "pulseserver.h"
#include "tests.h"

#include <QApplication>
#include <cstdio>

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
#if defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers the module runs several times slower than the
    // PipeWire graph's real-time cycles allow for frame-exact checks; the
    // module's code is the same on every route, and the release build runs
    // these.
    std::puts("The PipeWire routes of the paced-server tests run in the release build only.");
    return failed;
#endif
    for (const pulsetest::Route route : {pulsetest::Route::PipeWireAlsa, pulsetest::Route::PipeWirePulse}) {
        pulsetest::PulseServer server({}, devices, route);
        if (server.isRunning())
            server.useInThisProcess();
        failed += runPacedServerTest(argc, argv, server);
    }
    return failed;
}
