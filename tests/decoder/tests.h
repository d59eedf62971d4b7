// SPDX-License-Identifier: GPL-2.0-or-later
// The test classes of the decoder module's test program, run by main.cpp.
#pragma once

namespace pulsetest {
class PulseServer;
}

// On files, the output callbacks and ALSA's null device.
int runDecoderTest(int argc, char** argv);
// On the paced sound server.
int runPacedServerTest(int argc, char** argv, pulsetest::PulseServer& server);
