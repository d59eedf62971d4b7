// SPDX-License-Identifier: GPL-2.0-or-later
// One decoder instance: its settings, the open stream (input and output) and
// the run of the thread that plays it. The entry points of one instance come
// from one thread at a time (the caller's); the playing thread shares only
// its run (playrun.h) with them.
//
// No entry point waits on a sound server: a device is opened by a thread of
// its own (ESInitStream gives up after half a second), played, paused and
// stopped by the playing thread, and closed by a thread of its own. A stop
// waits a few milliseconds for the playing thread; a thread that a hung
// server keeps waiting longer is left to end on its own, with the device it
// holds, and the next run opens the device again.
#pragma once

#include "decoder/PakVista.h"
#include "decoder/input.h"
#include "decoder/output.h"
#include "decoder/playrun.h"

#include <atomic>
#include <cstdint>
#include <memory>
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
    // The last refusal, or the failure a playing thread ended with.
    int lastError();
    int mode();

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
    uint32_t volume() const { return *volume_; }
    // Heard soon: a playing thread hands what its device still queues over
    // again at the new volume.
    void setVolume(uint32_t volume);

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
    bool isOpen() const { return input_ != nullptr; }
    const SoundInfo& info() const { return input_->input->info(); }
    StreamFormat streamFormat() const { return {info().sampleRate, info().channels}; }
    int64_t toFrames(int32_t ms) const;
    int32_t toMs(int64_t frames) const;
    // Takes the end of the run into the mode and the error code.
    void refresh();
    // Asks the run to stop and is done with it: joined, its output back for
    // the next run, or, when its device keeps it waiting, left to end on its own.
    void endRun();

    // Settings.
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
    SharedVolume volume_ = std::make_shared<std::atomic<uint32_t>>(0xFFFFFFFF);

    // The stream.
    int mode_ = ES_MODE_CLOSED;
    int lastError_ = ES_ERR_NONE;
    std::shared_ptr<SharedInput> input_;
    int32_t streamOutputMode_ = ES_OUTPUT_DEVICE;
    std::string deviceName_;                // the device of the stream, opened again by a run that lacks it
    std::unique_ptr<SoundOutput> output_;   // between runs
    int64_t position_ = 0;                  // frames, between runs
    int64_t nextStart_ = -1;                // set by setPosition() while nothing plays
    std::shared_ptr<PlayRun> run_;
    std::thread thread_;
};

} // namespace decoder
