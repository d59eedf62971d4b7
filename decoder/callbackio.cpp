// SPDX-License-Identifier: GPL-2.0-or-later
#include "decoder/callbackio.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace decoder {

// The callbacks are copied in before the open callback runs, because that callback writes straight
// into the new object's userData_ and canSetPos_.
std::unique_ptr<CallbackSource> CallbackSource::open(const InputCallbacks& procs) {
    std::unique_ptr<CallbackSource> source(new CallbackSource);
    source->procs_ = procs;
    if (!procs.open(procs.user, &source->userData_, &source->canSetPos_)) {
        // Not opened: nothing to close.
        source->procs_.close = nullptr;
        return nullptr;
    }
    return source;
}

CallbackSource::~CallbackSource() {
    if (procs_.close)
        procs_.close(procs_.user, userData_);
}

int64_t CallbackSource::length() {
    int32_t size = 0;
    return procs_.getSize(procs_.user, userData_, &size) ? size : -1;
}

int64_t CallbackSource::seek(int64_t offset, int whence) {
    // The callback takes a 32-bit position, so an offset outside that range is refused before the
    // cast below could change it.
    if (offset < std::numeric_limits<int32_t>::min() || offset > std::numeric_limits<int32_t>::max())
        return -1;
    if (!canSetPos_) {
        const int64_t end = whence == SEEK_END ? length() : 0;
        if (whence == SEEK_END && end < 0)
            return -1;
        return seekForward(whence == SEEK_SET ? offset : whence == SEEK_CUR ? position_ + offset : end + offset);
    }
    // Goes in as the offset and comes back as the new position, written over it by the callback.
    auto position = static_cast<int32_t>(offset);
    if (!procs_.seek(procs_.user, userData_, &position, whence))
        return -1;
    position_ = position;
    return position_;
}

int64_t CallbackSource::read(void* buffer, int64_t count) {
    auto* bytes = static_cast<char*>(buffer);
    int64_t got = 0;
    if (!canSetPos_) {
        // With 65536 bytes kept and position_ at 65000, a read of 1000 takes 536 from the head and
        // the other 464 from the input, provided the input stands at 65536.
        const auto kept = static_cast<int64_t>(head_.size());
        if (position_ < kept) {
            got = std::min(count, kept - position_);
            std::copy_n(head_.begin() + position_, got, bytes);
            position_ += got;
        }
        if (got == count)
            return got;
        // Past the head, only where the input stands can be read.
        if (position_ != sourcePosition_) {
            failed_ = true;
            return got;
        }
    }
    const int64_t more = readSource(bytes + got, count - got);
    position_ += more;
    return got + more;
}

int64_t CallbackSource::readSource(char* bytes, int64_t count) {
    int32_t got = 0;
    const auto wanted = static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
    if (!procs_.read(procs_.user, userData_, bytes, wanted, &got)) {
        failed_ = true;
        return 0;
    }
    // A count reported outside 0 to wanted would carry the head copy and the positions past the
    // buffer.
    got = std::clamp(got, 0, wanted);
    if (!canSetPos_) {
        // Only what falls inside the first headBytes is kept: at sourcePosition_ 65000, a read of
        // 1000 adds 536 bytes.
        const int64_t kept = std::clamp<int64_t>(headBytes - sourcePosition_, 0, got);
        head_.insert(head_.end(), bytes, bytes + kept);
        sourcePosition_ += got;
    }
    return got;
}

int64_t CallbackSource::seekForward(int64_t target) {
    // With the input at 100000 and 65536 bytes kept, a target of 70000 is refused, as those bytes
    // are gone.
    if (target < 0 || (target < sourcePosition_ && target > static_cast<int64_t>(head_.size())))
        return -1;
    std::vector<char> dropped(4096);
    // Dropped bytes go through readSource() too, so the head has no gaps. An end or a failure on
    // the way leaves position_ unchanged.
    while (sourcePosition_ < target) {
        if (readSource(dropped.data(), std::min<int64_t>(4096, target - sourcePosition_)) == 0)
            return -1;
    }
    position_ = target;
    return position_;
}

} // namespace decoder
