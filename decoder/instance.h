// SPDX-License-Identifier: GPL-2.0-or-later
// One decoder instance: its settings, the open stream (input and output) and
// the thread that plays it. The entry points of one instance come from one
// thread at a time; only the playing thread runs beside them, and it shares
// the player mode, the error code, the position, the volume and the play
// requests with them.
#pragma once

#include "decoder/PakVista.h"
#include "decoder/input.h"
#include "decoder/output.h"
#include "decoder/playcontrol.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace decoder {

class DecoderInstance {
public:
    DecoderInstance() = default;
    ~DecoderInstance(); // stops and closes the stream
    DecoderInstance(const DecoderInstance&) = delete;
    DecoderInstance& operator=(const DecoderInstance&) = delete;

    // Records `code` for lastError() and returns false, for the entry's result.
    bool refuse(int code);
    int lastError() const { return lastError_; }
    int mode() const;

    // Settings: kept until the stream operation that uses them.
    bool setInputMode(int32_t mode);
    bool setOutputMode(int32_t mode);
    void setInputName(std::string name) { inputName_ = std::move(name); }
    void setOutputName(std::string name) { outputName_ = std::move(name); }
    void setOutputDevice(std::string device) { outputDevice_ = std::move(device); }
    void setDeviceNumber(int32_t number) { deviceNumber_ = number; }
    void setBuffers(int32_t count, int32_t size);
    void setLimits(int32_t startMs, int32_t endMs);
    void setOutputCallbacks(const OutputCallbacks& callbacks) { outputCallbacks_ = callbacks; }
    void setInputCallbacks(const InputCallbacks& callbacks) { inputCallbacks_ = callbacks; }
    void useOutputCallbacks(bool use) { useOutputCallbacks_ = use; }
    // Volume halves as ESGetVolume delivers them: left low, right high.
    uint32_t volume() const { return volume_; }
    void setVolume(uint32_t volume) { volume_ = volume; }

    // The stream.
    bool open();
    bool initStream();
    bool play();
    bool pause();
    bool resume();
    bool stop();
    bool close();
    bool position(int32_t* ms);
    bool setPosition(int32_t ms);
    bool size(int32_t* ms);
    bool canSetPosition() const;
    bool format(int32_t* sampleRate, int32_t* channels, int32_t* bits);
    bool frames(int32_t* frames, int32_t* format);

private:
    bool isOpen() const;
    StreamFormat streamFormat() const;
    int64_t toFrames(int32_t ms) const;
    int32_t toMs(int64_t frames) const;
    void setMode(int mode);
    void joinPlayingThread();

    // What one run of the playing thread plays: frames [start, end) read
    // `bufferFrames` at a time.
    struct Span {
        int64_t start;
        int64_t end;
        int64_t bufferFrames;
    };
    void playThread(Span span);
    int playSpan(Span span); // the error code that ended playing

    // Settings, read and written by the caller's thread only.
    int32_t inputMode_ = ES_INPUT_FILE;
    int32_t outputMode_ = ES_OUTPUT_DEVICE;
    std::string inputName_;
    std::string outputName_;
    std::string outputDevice_;
    int32_t deviceNumber_ = 0;
    int32_t bufferCount_ = 8;
    int32_t bufferSize_ = 16384;
    int32_t startMs_ = 0;
    int32_t endMs_ = 0;
    OutputCallbacks outputCallbacks_;
    InputCallbacks inputCallbacks_;
    bool useOutputCallbacks_ = false;

    // The stream. While the playing thread runs it alone uses input_ and output_.
    std::unique_ptr<SoundInput> input_;
    int32_t streamOutputMode_ = ES_OUTPUT_DEVICE;
    std::unique_ptr<SoundOutput> output_;
    int64_t nextStart_ = -1; // set by setPosition() while nothing plays
    std::thread thread_;
    PlayControl control_;

    // Shared with the playing thread.
    mutable std::mutex modeMutex_;
    int mode_ = ES_MODE_CLOSED;
    std::atomic<int> lastError_ = ES_ERR_NONE;
    std::atomic<uint32_t> volume_ = 0xFFFFFFFF;
    std::atomic<int64_t> position_ = 0;     // frames, where the listener is
    std::atomic<int64_t> seekRequest_ = -1; // frame to jump to, -1 for none
};

} // namespace decoder
