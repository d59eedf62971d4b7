// SPDX-License-Identifier: GPL-2.0-or-later
// A bounded view of a picture file's bytes: every read checks its range in
// 64-bit arithmetic, so that no count or offset taken from a file can lead a
// read outside the record it belongs to. Used by the metafile player and by
// the header checks of the picture loader.
#pragma once

#include <QtEndian>
#include <QtGlobal>
#include <cstring>

namespace metafile {

class Bytes {
  public:
    Bytes() = default;
    Bytes(const char* data, qint64 size) : data_(data), size_(data != nullptr && size > 0 ? size : 0) {}

    qint64 size() const { return size_; }
    const char* data() const { return data_; }
    bool empty() const { return size_ == 0; }

    // Whether [at, at + length) lies inside the view.
    bool holds(qint64 at, qint64 length) const {
        return at >= 0 && length >= 0 && at <= size_ && length <= size_ - at;
    }
    // Whether `count` items of `itemBytes` each fit from `at`.
    bool holdsArray(qint64 at, qint64 count, qint64 itemBytes) const {
        return holds(at, 0) && count >= 0 && itemBytes > 0 && count <= (size_ - at) / itemBytes;
    }

    // The part [at, at + length), or an empty view when it does not fit.
    Bytes mid(qint64 at, qint64 length) const { return holds(at, length) ? Bytes(data_ + at, length) : Bytes(); }
    // From `at` to the end, or an empty view.
    Bytes from(qint64 at) const { return holds(at, 0) ? Bytes(data_ + at, size_ - at) : Bytes(); }

    // Reads give 0 outside the view; callers check holds() first where a
    // missing field must not be taken for a zero.
    quint8 u8(qint64 at) const { return holds(at, 1) ? static_cast<quint8>(data_[at]) : 0; }
    quint16 u16(qint64 at) const { return holds(at, 2) ? qFromLittleEndian<quint16>(data_ + at) : 0; }
    qint16 i16(qint64 at) const { return holds(at, 2) ? qFromLittleEndian<qint16>(data_ + at) : 0; }
    quint32 u32(qint64 at) const { return holds(at, 4) ? qFromLittleEndian<quint32>(data_ + at) : 0; }
    qint32 i32(qint64 at) const { return holds(at, 4) ? qFromLittleEndian<qint32>(data_ + at) : 0; }
    float f32(qint64 at) const {
        const quint32 bits = u32(at);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

  private:
    const char* data_ = nullptr;
    qint64 size_ = 0;
};

} // namespace metafile
