// SPDX-License-Identifier: GPL-2.0-or-later
// The sound device: an ALSA PCM opened without blocking, so that opening a
// missing or busy device fails at once and no write ever waits longer than
// it takes to notice a stop.
#pragma once

#include "decoder/output.h"

#include <memory>
#include <string>

namespace decoder {

// The device a stream plays on: `chosen` (ESSetOutputDev) when not empty,
// else card `cardNumber` when above 0, else $PAKVISTA_AUDIO_DEVICE when set,
// else "default".
std::string alsaDeviceName(const std::string& chosen, int cardNumber);

// `bufferBytes` of 16-bit frames queued on the device in periods of
// `periodBytes` (the nearest sizes the device offers). nullptr when the device
// cannot be opened or cannot play the format.
std::unique_ptr<SoundOutput> makeAlsaOutput(const std::string& device, StreamFormat format, int bufferBytes,
                                            int periodBytes);

} // namespace decoder
