// SPDX-License-Identifier: GPL-2.0-or-later
// Where a playing thread sends its 16-bit interleaved samples: the sound
// device, a WAV file or the player's output callbacks. An output is made on
// the caller's thread (ESInitStream, ESPlay) and then used by one playing
// thread at a time, from begin() to finish().
#pragma once

#include "decoder/PakVista.h"
#include "decoder/playcontrol.h"

#include <cstdint>
#include <memory>
#include <string>

namespace decoder {

struct StreamFormat {
    int sampleRate = 0;
    int channels = 0;
};

class SoundOutput {
public:
    enum class Result { Done, Stopped, Failed };

    virtual ~SoundOutput() = default;

    // Before the first buffer of a run; false when the output cannot start.
    virtual bool begin() = 0;
    // Hands over `frames` frames. A device output waits for room, and gives up
    // with Stopped as soon as the control asks for a stop.
    virtual Result write(int16_t* samples, int64_t frames, PlayControl& control) = 0;
    // After the last buffer of a run, stopped or not. With `drain` what is
    // queued plays out first (a stop still cuts it short).
    virtual Result finish(bool drain, PlayControl& control) = 0;
    // Frames handed over but not heard yet.
    virtual int64_t queuedFrames() { return 0; }

    // Between buffers: holds the output while the control says Pause; false
    // when the control says Stop.
    bool carryOn(const PlayControl& control);

protected:
    virtual void pause() {}
    virtual void resume() {}
};

struct OutputCallbacks {
    ESOutputProc output = nullptr;
    ESOutputActionProc action = nullptr;
    void* user = nullptr;
};

// A 16-bit PCM WAV file at `path`, created at once; nullptr when it cannot be.
// Each run after the first writes the file anew.
std::unique_ptr<SoundOutput> makeFileOutput(const std::string& path, StreamFormat format);
// The output callbacks, called on the playing thread: action(true) in begin(),
// output once per buffer, action(false) in finish().
std::unique_ptr<SoundOutput> makeCallbackOutput(const OutputCallbacks& callbacks, StreamFormat format);

} // namespace decoder
