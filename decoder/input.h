// SPDX-License-Identifier: GPL-2.0-or-later
// The sound a stream decodes: a file, or the player's input callbacks.
// libsndfile decodes every format but MPEG audio, which libmpg123 decodes
// itself, so that a file without a length in its header (a VBR MP3 without
// a Xing frame) plays to its real end. Decoding streams: a read decodes only
// the frames asked for, as 16-bit samples at the source's level whatever the
// source's sample format.
#pragma once

#include "decoder/callbackio.h"

#include <cstdint>
#include <memory>
#include <string>

namespace decoder {

struct SoundInfo {
    int64_t frames = 0; // the length; reading may go on past an estimate
    int sampleRate = 0;
    int channels = 0;
    int format = 0;     // libsndfile's SF_FORMAT_* of the source
    bool seekable = false;
};

class SoundInput {
public:
    // nullptr when the file is missing, unreadable or not a sound the module knows.
    static std::unique_ptr<SoundInput> openFile(const std::string& path);
    // Calls the open callback, then reads through the others; nullptr when any
    // of that fails. `callbacks` must be complete().
    static std::unique_ptr<SoundInput> openCallbacks(const InputCallbacks& callbacks);

    // A subclass closes its decoder; the close callback comes after, here.
    virtual ~SoundInput();
    SoundInput(const SoundInput&) = delete;
    SoundInput& operator=(const SoundInput&) = delete;

    const SoundInfo& info() const { return info_; }
    bool seekable() const { return info_.seekable && (!source_ || source_->canSetPosition()); }
    // The next frame read() decodes.
    int64_t frame() const { return frame_; }

    // Up to `frames` interleaved 16-bit frames; 0 at the end, -1 when the
    // sound is damaged or the input fails.
    int64_t read(int16_t* samples, int64_t frames);
    bool seek(int64_t frame);

protected:
    SoundInput() = default;
    virtual int64_t decode(int16_t* samples, int64_t frames) = 0;
    virtual bool seekTo(int64_t frame) = 0;

    SoundInfo info_;
    std::unique_ptr<CallbackSource> source_; // input callbacks, if any

private:
    int64_t frame_ = 0;
};

} // namespace decoder
