// SPDX-License-Identifier: GPL-2.0-or-later
// The player's input callbacks as a byte source for the decoders: reading,
// seeking and telling the length, with the offsets the player handles
// (32-bit, so such an input is at most 2 GiB long).
//
// Decoders seek while they read a header. An input that cannot set its
// position (canSetPos false) is read forward only; its first bytes are kept
// so that those seeks can look back, and a seek forward reads and drops.
#pragma once

#include "decoder/PakVista.h"

#include <cstdint>
#include <memory>
#include <vector>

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

class CallbackSource {
public:
    static constexpr int64_t headBytes = 64 * 1024;

    // Calls the open callback; nullptr when it fails. `procs` must be complete().
    static std::unique_ptr<CallbackSource> open(const InputCallbacks& procs);
    ~CallbackSource(); // calls the close callback
    CallbackSource(const CallbackSource&) = delete;
    CallbackSource& operator=(const CallbackSource&) = delete;

    bool canSetPosition() const { return canSetPos_ != 0; }
    // The input's length in bytes, or -1.
    int64_t length();
    // SEEK_SET, SEEK_CUR or SEEK_END; the new position, or -1.
    int64_t seek(int64_t offset, int whence);
    // Up to `count` bytes; 0 at the end or when the input failed (failed()).
    int64_t read(void* buffer, int64_t count);
    int64_t tell() const { return position_; }
    // A read came to nothing because the input failed, not because it ended.
    bool failed() const { return failed_; }

private:
    CallbackSource() = default;
    int64_t readSource(char* bytes, int64_t count);
    int64_t seekForward(int64_t target);

    InputCallbacks procs_;
    int32_t userData_ = 0;
    ESResult canSetPos_ = 0;
    int64_t position_ = 0;       // where the decoder reads next
    int64_t sourcePosition_ = 0; // where a forward-only input stands
    std::vector<char> head_;     // a forward-only input's first bytes
    bool failed_ = false;
};

} // namespace decoder
