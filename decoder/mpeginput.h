// SPDX-License-Identifier: GPL-2.0-or-later
// MPEG audio (MP1, MP2, MP3) decoded by libmpg123. The length comes from a
// scan of the frames when the input can seek, and reading goes on to the
// decoder's real end whatever the length says: a VBR file without a Xing
// frame has no length in its header.
#pragma once

#include "decoder/input.h"

namespace decoder {

class MpegInput {
public:
    // `format`: libsndfile's SF_FORMAT_* for the file, which the stream reports.
    // nullptr when libmpg123 is missing or cannot decode the file.
    static std::unique_ptr<SoundInput> openFile(const std::string& path, int format);
    // The source stands at its start. nullptr when decoding fails; the source
    // is then closed.
    static std::unique_ptr<SoundInput> openSource(std::unique_ptr<CallbackSource> source, int format);
};

} // namespace decoder
