// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a setting out of any file: the value is at most size - 1 bytes of
// one line, without a NUL, whatever the file holds.
#include "fuzz.h"
#include "platform/profile.h"

#include <fuzzer/FuzzedDataProvider.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string section = in.ConsumeRandomLengthString(32);
    const std::string key = in.ConsumeRandomLengthString(32);
    const size_t bufferSize = in.ConsumeIntegralInRange<size_t>(0, profile::kDefaultSize);
    const std::string bytes = in.ConsumeRemainingBytesAsString();

    const QString file = fuzzFile("read.ini", bytes);

    const std::string value = profile::readString(file, section, key, "  default  ", bufferSize);
    FUZZ_CHECK(value.size() < std::max<size_t>(bufferSize, 1));
    FUZZ_CHECK(value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    return 0;
}
