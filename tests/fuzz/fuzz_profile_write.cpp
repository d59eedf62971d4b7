// SPDX-License-Identifier: GPL-2.0-or-later
// Writing a setting into any file, then reading it back: the value comes
// back as the reading rules give it (outer blanks, then one pair of outer
// quotes removed), or the write throws WriteError and leaves the file as it
// was.
#include "fuzz.h"
#include "platform/profile.h"

#include <QFile>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

std::string readBack(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

QByteArray contentOf(const QString& path) {
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string section = in.ConsumeRandomLengthString(32);
    const std::string key = in.ConsumeRandomLengthString(32);
    const std::string value = in.ConsumeRandomLengthString(64);
    const std::string before = in.ConsumeRemainingBytesAsString();

    const QString file = fuzzFile("write.ini", before);

    try {
        profile::writeString(file, section, key, value);
    } catch (const profile::WriteError&) {
        FUZZ_CHECK(contentOf(file) == QByteArray::fromStdString(before));
        return 0;
    }
    FUZZ_CHECK(profile::readString(file, section, key, "", 1 << 20) == readBack(value));
    return 0;
}
