// SPDX-License-Identifier: GPL-2.0-or-later
// Every key of Pakvista.ini in one table: its section, its name, its default
// and what a value that does not fit reads as. Every reader and writer names
// its key from here, and the README's settings table says the same (a test
// holds the two together).
//
// The rules, by kind of key:
// - Text: read as stored (at most 2047 bytes); a missing key reads as its
//   default.
// - Number: plain decimal digits within [min, max]; anything else (missing,
//   empty, a sign, blanks inside, out of range) reads as the default.
// - Address: an http:// or https:// address with a host; anything else reads
//   as the default. A base address loses its trailing slashes, so that paths
//   can be appended.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace settings {

enum class Kind { Text, Number, Address, BaseAddress };

struct Key {
    std::string_view section;
    std::string_view name;
    std::string_view fallback; // the default, as stored text
    Kind kind = Kind::Text;
    long long min = 0, max = 0; // Number: the accepted range
};

namespace key {

inline constexpr std::string_view kConfiguration = "CONFIGURATION";
inline constexpr std::string_view kAddresses = "ADRESSES";
inline constexpr std::string_view kNetwork = "RESEAU";

// The tool's own values.
inline constexpr Key Login{kConfiguration, "LOGIN", ""};           // console login (see ReadLogin)
inline constexpr Key Pass{kConfiguration, "PASS", ""};             // scrambled password (Unit2.h)
inline constexpr Key Kiala{kConfiguration, "KIALA", ""};           // the parcel number, once found
inline constexpr Key Changement{kConfiguration, "CHANGEMENT", ""}; // "oui" when something new was found, "non" once seen
inline constexpr Key PosTop{kConfiguration, "POSTOP", ""};         // window top, saved at close; empty: screen centre
inline constexpr Key PosLeft{kConfiguration, "POSLEFT", ""};       // window left, likewise
inline constexpr Key Peau{kConfiguration, "PEAU", ""};             // chosen skin; empty: the built-in one
// Minutes between checks while the window stays open; 0 checks once per start.
inline constexpr Key Intervalle{kConfiguration, "INTERVALLE", "0", Kind::Number, 5, 1440};

// Endpoints: the sites the tool talks to and the pages it opens.
inline constexpr Key Abonnement{kAddresses, "ABONNEMENT", "https://subscribe.free.fr", Kind::BaseAddress};
inline constexpr Key Adsl{kAddresses, "ADSL", "https://adsl.free.fr", Kind::BaseAddress};
inline constexpr Key Suivi{kAddresses, "SUIVI", "http://www.kiala.fr", Kind::BaseAddress};
inline constexpr Key Sonde{kAddresses, "SONDE", "http://www.example.com/", Kind::Address};
inline constexpr Key Site{kAddresses, "SITE", "https://pakvista.example.org/", Kind::Address};
inline constexpr Key Auteur{kAddresses, "AUTEUR", "https://pakvista.example.org/auteur/", Kind::Address};

// Network limits.
inline constexpr Key Delai{kNetwork, "DELAI", "20000", Kind::Number, 500, 600000};          // ms without a byte
inline constexpr Key DureeMax{kNetwork, "DUREEMAX", "60000", Kind::Number, 1000, 3600000}; // ms for a whole request
inline constexpr Key TailleMax{kNetwork, "TAILLEMAX", "8388608", Kind::Number, 4096, 512LL * 1024 * 1024}; // bytes

} // namespace key

inline constexpr std::array kKeys = {
    &key::Login, &key::Pass, &key::Kiala, &key::Changement, &key::PosTop, &key::PosLeft, &key::Peau,
    &key::Intervalle, &key::Abonnement, &key::Adsl, &key::Suivi, &key::Sonde, &key::Site, &key::Auteur,
    &key::Delai, &key::DureeMax, &key::TailleMax,
};

// The value a stored text reads as under the key's rule (the stored text
// itself for a Text key).
std::string Checked(const Key& key, const std::string& stored);
// A Number key's stored text as a number under its rule.
long long CheckedNumber(const Key& key, std::string_view stored);

} // namespace settings
