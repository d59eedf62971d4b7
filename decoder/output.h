// SPDX-License-Identifier: GPL-2.0-or-later
// Where a playing thread sends its 16-bit interleaved samples: the sound
// device, a WAV file or the player's output callbacks. An output is made on
// a thread of the module or the caller's (ESInitStream, ESPlay) and then used
// by one playing thread at a time, from begin() to end().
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

// What the playing thread hands over with each buffer.
class Feed {
public:
    virtual ~Feed() = default;
    // Called on each piece of the buffer just before it goes out, so that
    // what changed meanwhile (the volume) applies from that piece on.
    virtual void prepare(int16_t* samples, int64_t frames) = 0;
    // True once the rest of the buffer is no longer wanted (a new position).
    virtual bool superseded() const = 0;
    // Changes whenever prepare() would change the samples otherwise (a new
    // volume): a device that still queues samples prepared before hands
    // them over again, prepared anew.
    virtual uint64_t version() const { return 0; }
};

class SoundOutput {
public:
    enum class Result { Done, Stopped, Paused, Superseded, Failed };

    virtual ~SoundOutput() = default;

    // True for an output that a sound server can keep waiting for as long as
    // it likes (a device): nobody waits for its thread or for its closing.
    virtual bool mayHang() const { return false; }

    // Before the first buffer of a run; false when the output cannot start.
    virtual bool begin() = 0;
    // Hands over `frames` frames, counting in `written` those handed over. A
    // device output waits for room, and gives up as soon as the control asks
    // for a stop (Stopped) or a pause (Paused), or the feed is superseded
    // (Superseded).
    virtual Result write(int16_t* samples, int64_t frames, PlayControl& control, Feed& feed,
                         int64_t& written) = 0;
    // After the last buffer of a sound played to its end: waits until every
    // frame handed over has been played; a stop or a pause cuts it short.
    virtual Result drain(PlayControl&, Feed&) { return Result::Done; }
    // Ends the run, whatever ended it: what is still queued is dropped.
    virtual Result end() = 0;
    // Frames handed over but not played yet.
    virtual int64_t queuedFrames() { return 0; }

    // A pause: hold() stops the output, keeping what it queues (or the
    // frames themselves, to hand over again once it plays on) when it can,
    // else dropping it: the frames dropped, which the playing thread hands
    // over again. release() readies it to play on; false when it cannot.
    virtual int64_t hold() { return 0; }
    virtual bool release() { return true; }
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
// output once per buffer, action(false) in end().
std::unique_ptr<SoundOutput> makeCallbackOutput(const OutputCallbacks& callbacks, StreamFormat format);

// Frees an output: at once, or on a thread of the module's own for one that
// may hang, since closing a device can wait on its server; it waits for that
// thread a few milliseconds, which a live server needs.
void dispose(std::unique_ptr<SoundOutput> output);

} // namespace decoder
