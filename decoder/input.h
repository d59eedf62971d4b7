// SPDX-License-Identifier: GPL-2.0-or-later
// The sound a stream decodes: a file, or the player's input callbacks through
// libsndfile's virtual I/O. Decoding streams: a read decodes only the frames
// asked for.
#pragma once

#include "decoder/PakVista.h"

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>

namespace decoder {

struct InputCallbacks {
    ESInputOpenProc open = nullptr;
    ESInputCloseProc close = nullptr;
    ESInputGetSizeProc getSize = nullptr;
    ESInputSeekProc seek = nullptr;
    ESInputReadProc read = nullptr;
    void* user = nullptr;

    bool complete() const { return open && close && getSize && seek && read; }
};

class SoundInput {
public:
    // nullptr when the file is missing, unreadable or not a sound libsndfile knows.
    static std::unique_ptr<SoundInput> openFile(const std::string& path);
    // Calls the open callback, then reads through the others; nullptr when any
    // of that fails. `callbacks` must be complete().
    static std::unique_ptr<SoundInput> openCallbacks(const InputCallbacks& callbacks);

    ~SoundInput(); // closes the sound, then calls the close callback
    SoundInput(const SoundInput&) = delete;
    SoundInput& operator=(const SoundInput&) = delete;

    const SF_INFO& info() const { return info_; }
    bool seekable() const;
    // The next frame read() decodes.
    int64_t frame() const { return frame_; }

    // Up to `frames` interleaved 16-bit frames; 0 at the end, -1 when the
    // sound is damaged or the input fails.
    int64_t read(int16_t* samples, int64_t frames);
    bool seek(int64_t frame);

private:
    struct Callbacks;

    SoundInput() = default;
    bool start(SNDFILE* file);

    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    int64_t frame_ = 0;
    std::unique_ptr<Callbacks> callbacks_;
};

} // namespace decoder
