// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings/endpoints.h"

#include "settings/settings.h"

namespace settings {
// Reads the web addresses and network limits through the given Store, so each value arrives with
// its key's default and rule already applied.
Endpoints ReadEndpoints(const Store& store) {
    // Filled by position: the order must follow the members of Endpoints.
    return {store.read(key::Abonnement), store.read(key::Adsl), store.read(key::Suivi),
            store.read(key::Sonde),      store.read(key::Site), store.read(key::Auteur)};
}

http::Limits ReadNetworkLimits(const Store& store) {
    http::Limits limits;
    limits.timeoutMs = static_cast<int>(store.number(key::Delai));
    limits.deadlineMs = static_cast<int>(store.number(key::DureeMax));
    limits.maxBodyBytes = store.number(key::TailleMax);
    return limits;
}

} // namespace settings
