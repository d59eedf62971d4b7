// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings/endpoints.h"

#include "platform/profile.h"
#include "settings/settings.h"

#include <QUrl>
#include <charconv>

namespace settings {
namespace {

// Key, default, and where the value goes. A value is used when it parses as
// an http:// or https:// address with a host; base addresses lose a trailing
// slash so that paths can be appended.
struct AddressKey {
    const char* key;
    const char* fallback;
    bool base;
    std::string Endpoints::*field;
};

constexpr AddressKey kAddresses[] = {
    {"ABONNEMENT", "https://subscribe.free.fr", true, &Endpoints::subscription},
    {"ADSL", "https://adsl.free.fr", true, &Endpoints::adsl},
    {"SUIVI", "http://www.kiala.fr", true, &Endpoints::tracking},
    {"SONDE", "http://www.example.com/", false, &Endpoints::probe},
    {"SITE", "https://pakvista.example.org/", false, &Endpoints::site},
    {"AUTEUR", "https://pakvista.example.org/auteur/", false, &Endpoints::author},
};

// Limits: key, default, accepted range.
struct LimitKey {
    const char* key;
    long long fallback, min, max;
};
constexpr LimitKey kTimeout{"DELAI", 20000, 500, 600000};                         // ms without a byte
constexpr LimitKey kDeadline{"DUREEMAX", 60000, 1000, 3600000};                   // ms for a whole request
constexpr LimitKey kMaxBody{"TAILLEMAX", 8 * 1024 * 1024, 4096, 512 * 1024 * 1024}; // bytes

bool usable(const std::string& value) {
    const QUrl url(QString::fromLatin1(value), QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
           && !url.host().isEmpty();
}

long long readLimit(const LimitKey& k) {
    const std::string text = profile::readString(SettingsFile(), "RESEAU", k.key, "");
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < k.min || value > k.max)
        return k.fallback;
    return value;
}

} // namespace

Endpoints ReadEndpoints() {
    Endpoints e;
    for (const AddressKey& a : kAddresses) {
        std::string value = profile::readString(SettingsFile(), "ADRESSES", a.key, "");
        if (!usable(value))
            value = a.fallback;
        if (a.base)
            while (!value.empty() && value.back() == '/')
                value.pop_back();
        e.*a.field = value;
    }
    return e;
}

http::Limits ReadNetworkLimits() {
    http::Limits limits;
    limits.timeoutMs = static_cast<int>(readLimit(kTimeout));
    limits.deadlineMs = static_cast<int>(readLimit(kDeadline));
    limits.maxBodyBytes = readLimit(kMaxBody);
    return limits;
}

} // namespace settings
