// SPDX-License-Identifier: GPL-2.0-or-later
// One run of a playing thread: from ESPlay to the end of the sound or a stop.
//
// A run holds everything its thread uses (the input, shared with the
// instance; the output; the volume; its requests and results), so that the
// thread never touches the instance: a device kept waiting by a hung sound
// server may hold the thread long after the instance stopped waiting for it
// (or was freed). Such a thread ends on its own once the device returns, and
// frees what the run still holds.
#pragma once

#include "decoder/input.h"
#include "decoder/output.h"
#include "decoder/playcontrol.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace decoder {

// The open stream's input, shared by the instance and its runs. A run reads
// it under the lock and only while it is there: closing the stream takes it
// away on the caller's thread (its close callback runs there).
struct SharedInput {
    std::mutex mutex;
    std::unique_ptr<SoundInput> input;
};

// 0xFFFF (each half) plays unchanged, 0 is silent; see PakVista.h.
using SharedVolume = std::shared_ptr<std::atomic<uint32_t>>;

class PlayRun {
public:
    // Frames [start, end) read `bufferFrames` at a time; end -1: to the
    // input's own end (a length in a header may be an estimate).
    struct Span {
        int64_t start = 0;
        int64_t end = -1;
        int64_t bufferFrames = 1;
    };

    // `output` may be null: the run then opens one with `reopen` first.
    PlayRun(std::shared_ptr<SharedInput> input, std::unique_ptr<SoundOutput> output,
            std::function<std::unique_ptr<SoundOutput>()> reopen, bool mayHang, SharedVolume volume, int channels,
            Span span);
    PlayRun(const PlayRun&) = delete;
    PlayRun& operator=(const PlayRun&) = delete;

    // The playing thread.
    void play();

    // From the caller's thread.
    PlayControl& control() { return control_; }
    void requestSeek(int64_t frame);
    // Where the listener is, in frames.
    int64_t position() const { return position_; }
    // True when the thread's output may keep it waiting (a device).
    bool mayHang() const { return mayHang_; }
    // The error code the sound ended with, once it has ended.
    std::optional<int> ended() const;
    // Waits until the thread is done with the output and the input, at most
    // `limit` (for ever without one); true when it is.
    bool waitFinished(std::optional<std::chrono::milliseconds> limit);
    // The output, for the next run, once the thread is done with it.
    std::unique_ptr<SoundOutput> takeOutput();

private:
    class VolumeFeed;

    int playSpan();
    void report(int code);
    // Reads at most `frames` under the input's lock: -2 when the input is gone.
    int64_t read(int16_t* samples, int64_t frames);
    bool seek(int64_t frame);

    std::shared_ptr<SharedInput> input_;
    std::unique_ptr<SoundOutput> output_;
    std::function<std::unique_ptr<SoundOutput>()> reopen_;
    const bool mayHang_;
    SharedVolume volume_;
    const int channels_;
    const Span span_;
    PlayControl control_;
    std::atomic<int64_t> position_;
    std::atomic<int64_t> seekRequest_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable finishedChanged_;
    std::optional<int> ended_;
    bool finished_ = false;
};

} // namespace decoder
