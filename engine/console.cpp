// SPDX-License-Identifier: GPL-2.0-or-later
// The provider console check: log in, report the migration offer, look for
// the parcel number on the follow-up page, hand over to the tracker check,
// log out.
#include "engine/FonctionsChaine.h"
#include "engine/watch.h"
#include "platform/ansi.h"
#include "settings/endpoints.h"
#include "settings/settings.h"

namespace engine {
namespace {

constexpr std::string_view kLogoutButton = "btn_decon.gif";
constexpr std::string_view kOffer = "Freebox par une FBX HD V5";
constexpr std::string_view kLogoutLink = "logout.pl?";
constexpr std::string_view kLinkEnd = "\">";
constexpr std::string_view kKiala = "Kiala";
constexpr std::string_view kParcelLink = "partner=33600103&searchid=";

} // namespace

void Watch::VerifFree() {
    http::Form form;
    form.addText("login", ansi::encode(board_.login()));
    form.addText("pass", ansi::encode(board_.password()));
    form.addText("link", "");
    http_.setFollowRedirects(true, 15);
    const settings::Endpoints sites = settings::ReadEndpoints();

    std::string page;
    try {
        page = http_.post(sites.subscription + "/login/login.pl", form);
    } catch (const http::Cancelled&) {
        // A cancellation passes on to the caller, so it is not shown as a failed connection. Only
        // the login request turns an http::Error into a status; one thrown by a later request
        // leaves this function.
        throw;
    } catch (const http::Error&) {
        ShowStatus(rows::ConnectionFailed);
        return;
    }

    std::string query;
    // The logout button is the sign of a successful login: a page without it counts as a refusal,
    // whatever else it says.
    if (CountMarker(kLogoutButton, page) == 0) {
        // Periodic::start reads this through loginRefused() and skips timed checks while no parcel
        // number is stored, so a refused password is not sent again and again.
        loginRefused_ = true;
        ShowStatus(rows::LoginRefused);
    } else {
        loginRefused_ = false;
        ShowStatus(CountMarker(kOffer, page) == 0 ? rows::OfferGone : rows::OfferShown);
        // From a link ending in logout.pl?a=1&b=2"> this takes a=1&b=2. The follow-up page and the
        // logout below are both requested with it; after a refused login it stays empty.
        query = Between(kLogoutLink, kLinkEnd, page);
        const std::string follow = http_.get(sites.adsl + "/suivi/suivi.pl?" + query);
        if (CountMarker(kKiala, follow) == 0) {
            values_.parcelNote = QStringLiteral("Le n° de colis Kiala n'est pas disponible.");
        } else {
            const std::string number = Between(kParcelLink, kLinkEnd, follow);
            ShowStatus(rows::ParcelFound);
            values_.parcelNote = QStringLiteral("Le n° de colis Kiala est présent !");
            values_.parcelNumber = number;
            settings::WriteSetting(settings::key::Kiala, number);
            settings::WriteSetting(settings::key::Changement, "oui");
            VerifKiala();
        }
    }
    board_.setProgressVisible(false);
    board_.repaintNow();
    http_.get(sites.subscription + "/login/logout.pl?" + query);
    Timer1.stop();
    Timer2.stop();
    Timer3.stop();
}

} // namespace engine
