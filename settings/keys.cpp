// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings/keys.h"

#include <QString>
#include <QUrl>
#include <charconv>

namespace settings {
namespace {

// Turns stored text into the value its key allows. Checked picks the rule by kind, and text that
// breaks it gives way to the key's fallback.
bool usableAddress(const std::string& value) {
    const QUrl url(QString::fromLatin1(value), QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
           && !url.host().isEmpty();
}

// Digits only: no sign, no blanks, no other base.
bool plainNumber(std::string_view text, long long& value) {
    // Eighteen digits fit in a long long. The first-character test refuses a minus sign, which
    // from_chars would accept.
    if (text.empty() || text.size() > 18 || text.front() < '0' || text.front() > '9')
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so "12x" fails only because of the end test.
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

long long CheckedNumber(const Key& key, std::string_view stored) {
    long long value = 0;
    if (plainNumber(stored, value) && value >= key.min && value <= key.max)
        return value;
    // The fallback skips the range test: INTERVALLE's "0" lies below its minimum of 5.
    long long fallback = 0;
    plainNumber(key.fallback, fallback);
    return fallback;
}

std::string Checked(const Key& key, const std::string& stored) {
    switch (key.kind) {
    case Kind::Text:
        return stored;
    case Kind::Number:
        return std::to_string(CheckedNumber(key, stored));
    case Kind::Address:
    case Kind::BaseAddress: {
        std::string value = usableAddress(stored) ? stored : std::string(key.fallback);
        if (key.kind == Kind::BaseAddress)
            while (!value.empty() && value.back() == '/')
                value.pop_back();
        return value;
    }
    }
    return stored;
}

} // namespace settings
