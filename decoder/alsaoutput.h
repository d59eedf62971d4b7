// SPDX-License-Identifier: GPL-2.0-or-later
// The sound device: an ALSA PCM opened without blocking, so that a missing or
// busy device fails at once, with a short queue (tens of milliseconds), so
// that a volume, a pause or a new position is heard soon after the call.
//
// A device may sit on a sound server (PulseAudio or PipeWire behind
// "default"), whose plugin waits for the server's answers: a hung server
// keeps the calls of such a device waiting for as long as it likes. So the
// caller's thread never calls it: it is opened by a thread of its own
// (openAlsaOutputWithin), played and stopped by the playing thread, and
// closed by dispose().
#pragma once

#include "decoder/output.h"

#include <chrono>
#include <memory>
#include <string>

namespace decoder {

// The device a stream plays on: `chosen` (ESSetOutputDev) when not empty,
// else card `cardNumber` when above 0, else $PAKVISTA_AUDIO_DEVICE when set,
// else "default".
std::string alsaDeviceName(const std::string& chosen, int cardNumber);

// Opens and sets up `device` for `format`: at the format's own rate, through
// ALSA's converter ("plug") when the device itself cannot take the format.
// nullptr when the device cannot be opened or cannot play the format. Can
// wait on a sound server: call it on a thread of the module's own.
std::unique_ptr<SoundOutput> openAlsaOutput(const std::string& device, StreamFormat format);

// The same, on a thread of its own; gives up after `patience` (nullptr),
// and whatever that thread opens later is closed there.
std::unique_ptr<SoundOutput> openAlsaOutputWithin(const std::string& device, StreamFormat format,
                                                  std::chrono::milliseconds patience);

} // namespace decoder
