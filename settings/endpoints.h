// SPDX-License-Identifier: GPL-2.0-or-later
// Web addresses and network limits, read from Pakvista.ini.
//
// Section ADRESSES holds the base address (scheme, host, optional port) of
// each site the tool talks to; SONDE, SITE and AUTEUR are whole addresses.
// Section RESEAU holds the network limits. A missing, empty or unusable value
// gives the default of the key table (keys.h).
#pragma once

#include "platform/http.h"
#include "settings/settings.h"

#include <string>

namespace settings {

struct Endpoints {
    std::string subscription; // ABONNEMENT: provider subscription console
    std::string adsl;         // ADSL: provider follow-up host
    std::string tracking;     // SUIVI: parcel tracking site
    std::string probe;        // SONDE: probe reference page
    std::string site;         // SITE: the program's web site
    std::string author;       // AUTEUR: the author's web site
};

Endpoints ReadEndpoints(const Store& store = File());
http::Limits ReadNetworkLimits(const Store& store = File());

} // namespace settings
