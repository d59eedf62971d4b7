// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/pages.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <initializer_list>
#include <utility>

namespace sim::pages {

namespace {

using Values = std::initializer_list<std::pair<QByteArrayView, QByteArrayView>>;

// Replaces each {{NAME}} of a template by its value, in one pass: text that
// comes in as a value is never read as a placeholder itself.
QByteArray fill(const QByteArray& tpl, Values values) {
    // Walks the template from left to right. For a{{X}}b with X as 1, open is 1 and close is 4,
    // the name is the one byte at 3, and pos moves to 6; the output grows from a to a1 and ends as
    // a1b.
    QByteArray out;
    // The extra kilobyte only saves reallocations; longer values make the array grow.
    out.reserve(tpl.size() + 1024);
    qsizetype pos = 0;
    while (true) {
        const qsizetype open = tpl.indexOf("{{", pos);
        // Without an opening mark, close becomes -1 too, so one test ends the loop both for a
        // template with no more placeholders and for a mark that is never closed. The rest is then
        // copied as it stands.
        const qsizetype close = open < 0 ? -1 : tpl.indexOf("}}", open + 2);
        if (close < 0)
            break;
        out.append(QByteArrayView(tpl).sliced(pos, open - pos));
        const QByteArrayView key = QByteArrayView(tpl).sliced(open + 2, close - open - 2);
        bool known = false;
        for (const auto& [name, value] : values) {
            // Names are compared byte by byte, case included, and the first pair that matches
            // wins.
            if (name == key) {
                out.append(value);
                known = true;
                break;
            }
        }
        // A name without a value stays in the page with its braces, which makes a forgotten pair
        // visible.
        if (!known)
            out.append(QByteArrayView(tpl).sliced(open, close + 2 - open));
        // The search goes on behind the placeholder in the template, not in the output. A value
        // that holds placeholders of its own must therefore be filled before it is passed in.
        pos = close + 2;
    }
    out.append(QByteArrayView(tpl).sliced(pos));
    return out;
}

// Replaces the characters one at a time in a single pass, so the ampersand of a replacement is not
// escaped again. A single quote stays as it is: the result suits text and double-quoted
// attributes. Other bytes pass through, in whatever encoding they come.
QByteArray escaped(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// ---------------------------------------------------------------- console

const char* const kConsoleLayout =
    R"HTML(<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN" "http://www.w3.org/TR/html4/loose.dtd">
<html lang="fr">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=windows-1252">
<meta http-equiv="Pragma" content="no-cache">
<meta http-equiv="Expires" content="0">
<meta name="robots" content="noindex, nofollow">
<title>{{TITLE}}</title>
<link rel="stylesheet" type="text/css" href="/css/console.css">
<link rel="shortcut icon" href="/favicon.ico">
<style type="text/css">
body { margin: 0; font: 11px Verdana, Arial, Helvetica, sans-serif; color: #333; background: #e8e8e8; }
#page { width: 780px; margin: 0 auto; background: #fff; }
#entete { height: 72px; background: #c00 url(/img/bandeau.gif) no-repeat right top; }
#menu { background: #900; }
#menu ul { margin: 0; padding: 4px 6px; list-style: none; }
#menu li { display: inline; padding: 0 8px; }
#menu a { color: #fff; font-weight: bold; text-decoration: none; }
.cadre { border: 1px solid #ccc; margin: 8px; padding: 6px 10px; }
.colonne { float: left; width: 48%; }
.tableau th { text-align: left; background: #f0f0f0; }
.offre { border: 2px solid #c00; background: #fff4f4; }
.erreur { color: #c00; font-weight: bold; }
#pied { clear: both; padding: 8px; font-size: 9px; color: #999; text-align: center; }
</style>
<script type="text/javascript" src="/js/console.js"></script>
{{SCRIPT}}
</head>
<body>
<div id="page">
<div id="entete"><a href="/"><img src="/img/logo.gif" width="140" height="60" alt="Console de gestion" border="0"></a></div>
<div id="menu">
<ul>
{{MENU}}
</ul>
</div>
<div id="contenu">
{{BODY}}
</div>
<div id="pied">
<div class="liens"><a href="/aide/mentions.html">Mentions légales</a> &middot; <a href="/aide/cgv.html">Conditions générales de vente</a> &middot; <a href="/aide/contact.html">Nous contacter</a></div>
<div class="copyright">&copy; 2026 Fournisseur d’accès &ndash; Tous droits réservés</div>
</div>
</div>
<script type="text/javascript">
var _mesure = _mesure || [];
_mesure.push(["page", document.title]);
(function () { var s = document.createElement("script"); s.src = "/js/mesure.js"; s.async = true; document.body.appendChild(s); })();
</script>
</body>
</html>
)HTML";

// For the pages shown without a session: login form, expired session and goodbye. It has no
// placeholder, so it only needs converting.
const char* const kPublicMenu = R"HTML(<li><a href="/">Accueil</a></li>
<li><a href="/login/login.pl">Espace abonné</a></li>
<li><a href="/aide/">Assistance</a></li>)HTML";

// The menu of a signed-in subscriber. The console page leaves the logout
// entry out: its own logout button is the one the checks read.
const char* const kSubscriberMenu = R"HTML(<li><a href="/console.pl?{{QUERY}}">Accueil</a></li>
<li><a href="/suivi/suivi.pl?{{QUERY}}">Suivi ADSL</a></li>
<li><a href="/facture/liste.pl?{{QUERY}}">Factures</a></li>
<li><a href="/aide/">Assistance</a></li>)HTML";

// Starts with a line break so that it can be appended straight to kSubscriberMenu, whose last
// entry has none.
const char* const kLogoutEntry = R"HTML(
<li><a href="/login/logout.pl?{{QUERY}}">Déconnexion</a></li>)HTML";

// Stops an empty form in the browser only; a client that posts directly does not run it.
const char* const kLoginScript = R"HTML(<script type="text/javascript">
function verifier(f) {
    if (f.login.value == "" || f.pass.value == "") {
        alert("Merci de saisir votre identifiant et votre mot de passe.");
        return false;
    }
    return true;
}
</script>)HTML";

// ERROR stands directly before the form on the same line, so an empty value leaves no blank line.
// The form is sent as multipart/form-data, with the hidden field link beside login and pass.
const char* const kLoginBody = R"HTML(<div class="cadre" id="identification">
<h1>Identification</h1>
{{ERROR}}<form method="post" action="/login/login.pl" enctype="multipart/form-data" onsubmit="return verifier(this);">
<input type="hidden" name="link" value="">
<table cellspacing="0" cellpadding="4">
<tr><td><label for="login">Identifiant</label></td><td><input type="text" id="login" name="login" size="16" maxlength="32"></td></tr>
<tr><td><label for="pass">Mot de passe</label></td><td><input type="password" id="pass" name="pass" size="16" maxlength="32"></td></tr>
<tr><td></td><td><input type="submit" value="Connexion"></td></tr>
</table>
</form>
<p><a href="/aide/oubli.html">Identifiant ou mot de passe oublié ?</a></p>
</div>)HTML";

// Ends with a line break because the form follows it directly in kLoginBody.
const char* const kLoginError =
    R"HTML(<div class="erreur" id="erreur">Identifiant ou mot de passe incorrect. Merci de vérifier votre saisie.</div>
)HTML";

// Two decoys of the logout link come before the button: a script string and
// a help link, neither ending with the session's query.
const char* const kConsoleScript = R"HTML(<script type="text/javascript">
var deconnexion = "/login/logout.pl?id=0&idt=0000000000000000";
function quitter(id, idt) {
    if (confirm("Voulez-vous vraiment quitter la console de gestion ?"))
        document.location.href = deconnexion.replace("id=0&idt=0000000000000000", "id=" + id + "&idt=" + idt);
}
</script>)HTML";

// QUERY stands in seven links, and fill replaces each of them. The logout button comes last,
// behind the help link whose fragment also contains logout.pl. OFFER shares its line with the next
// block, so leaving the offer out changes nothing else.
const char* const kConsoleBody = R"HTML(<div class="cadre" id="bienvenue">
<h1>Bienvenue dans votre console de gestion</h1>
<p>Identifiant : <b>{{LOGIN}}</b></p>
<p>Pour quitter la console, utilisez le bouton de déconnexion (voir <a href="/aide/securite.html#logout.pl?id=VOTRE_ID">la rubrique sécurité</a>) plutôt que de fermer la fenêtre.</p>
</div>
{{OFFER}}<div class="cadre" id="rubriques">
<div class="colonne">
<h2>Mon abonnement</h2>
<ul>
<li><a href="/abonnement/infos.pl?{{QUERY}}">Mes informations</a></li>
<li><a href="/suivi/suivi.pl?{{QUERY}}">Suivi de ma ligne ADSL et de mes envois</a></li>
<li><a href="/facture/liste.pl?{{QUERY}}">Mes factures</a></li>
</ul>
</div>
<div class="colonne">
<h2>Ma Freebox</h2>
<ul>
<li><a href="/freebox/tv.pl?{{QUERY}}">Télévision</a></li>
<li><a href="/freebox/wifi.pl?{{QUERY}}">Réseau sans fil</a></li>
<li><a href="/freebox/telephone.pl?{{QUERY}}">Téléphonie</a></li>
</ul>
</div>
<div style="clear: both"></div>
</div>
<div class="cadre" id="deconnexion">
<a href="/login/logout.pl?{{QUERY}}"><img src="/img/btn_decon.gif" width="120" height="24" alt="Se déconnecter" border="0"></a>
</div>)HTML";

// Has a QUERY of its own, which console() fills before the block goes into the body. The closing
// line break belongs to the block and disappears with it.
const char* const kOffer = R"HTML(<div class="cadre offre" id="offre">
<div class="titre"><b>Offre réservée aux abonnés</b></div>
<p>Migrez votre Freebox par une FBX HD V5 et profitez de la télévision en haute définition, sans frais de mise en service.</p>
<p><a href="/migration/v5.pl?{{QUERY}}">Découvrir l’offre</a></p>
</div>
)HTML";

// The follow-up page carries the tracking address in a script whether a
// parcel was sent or not; only a page naming a parcel says "Kiala".
const char* const kFollowUpScript = R"HTML(<script type="text/javascript">
var suiviColis = "http://suivi.example/tnt/order?partner=33600103&searchid=";
function suivre(numero) {
    window.open(suiviColis + encodeURIComponent(numero), "suivi", "width=760,height=560,scrollbars=yes");
    return false;
}
</script>)HTML";

// HELP and SHIPPING must agree on whether a parcel was sent; followUp() picks both from the same
// flag. The help comes first on the page, ahead of the real parcel number.
const char* const kFollowUpBody = R"HTML(<div class="cadre" id="ligne">
<h1>Suivi de votre ligne ADSL</h1>
<div class="colonne">
<table class="tableau" cellspacing="0" cellpadding="3">
<tr><th>Numéro de ligne</th><td>04 72 00 00 00</td></tr>
<tr><th>Type d’accès</th><td>Dégroupage total</td></tr>
<tr><th>Date d’activation</th><td>02/12/2026</td></tr>
<tr><th>Statut</th><td class="ok">Ligne active, synchronisée</td></tr>
</table>
</div>
<div class="colonne">
<table class="tableau" cellspacing="0" cellpadding="3">
<tr><th>Débit descendant</th><td>7 616 kb/s</td></tr>
<tr><th>Débit montant</th><td>832 kb/s</td></tr>
<tr><th>Atténuation</th><td>28,5 dB</td></tr>
<tr><th>Marge de bruit</th><td>9,0 dB</td></tr>
</table>
</div>
<div style="clear: both"></div>
</div>
<div class="cadre" id="aide">
<h2>Besoin d’aide ?</h2>
{{HELP}}
</div>
<div class="cadre" id="expedition">
<h2>Expédition de vos équipements</h2>
{{SHIPPING}}
</div>)HTML";

// Carries a sample number in a link shaped like the real one. As the help precedes the shipping
// table, a reader that takes the first searchid link of the page gets KX0000000000 instead of the
// subscriber's parcel.
const char* const kHelpWithParcel =
    R"HTML(<p>Vos équipements sont acheminés par Kiala jusqu’au Point Relais de votre choix. Le numéro de colis figure dans le courriel d’expédition ; par exemple, le colis <a href="http://suivi.example/tnt/order?partner=33600103&searchid=KX0000000000">KX0000000000</a> se suit en cliquant sur son numéro.</p>)HTML";

// Must not contain the word "Kiala", which would make a page without a parcel look like one with a
// parcel. The same holds for kNoShipping.
const char* const kHelpWithoutParcel =
    R"HTML(<p>Vos équipements vous seront expédiés dès l’activation de votre ligne. Un courriel vous indiquera alors le numéro de votre colis.</p>)HTML";

// Names the carrier in the row of the parcel itself, next to the number, which appears once in the
// link's address and once as its text.
const char* const kShipping = R"HTML(<table class="tableau" cellspacing="0" cellpadding="3">
<tr><th>Date d’envoi</th><th>Équipement</th><th>Transporteur</th><th>Numéro de colis</th></tr>
<tr><td>10/12/2026</td><td>Freebox HD (boîtier ADSL et boîtier TV)</td><td>Kiala</td><td><a href="http://suivi.example/tnt/order?partner=33600103&searchid={{NUMBER}}">{{NUMBER_TEXT}}</a></td></tr>
</table>
<p>Cliquez sur le numéro du colis pour suivre son acheminement.</p>)HTML";

const char* const kNoShipping = R"HTML(<p>Aucun envoi en cours.</p>)HTML";

const char* const kExpiredBody = R"HTML(<div class="cadre" id="session">
<h1 class="erreur">Session expirée</h1>
<p>Pour votre sécurité, votre session expirée a été fermée : merci de vous identifier à nouveau.</p>
<p><a href="/login/login.pl">Retour à la page d’identification</a></p>
</div>)HTML";

const char* const kGoodbyeBody = R"HTML(<div class="cadre" id="aurevoir">
<h1>Vous êtes déconnecté</h1>
<p>Merci de votre visite. À bientôt sur votre console de gestion.</p>
<p><a href="/login/login.pl">Se reconnecter</a></p>
</div>)HTML";

// Puts a console page together. The title and script come as UTF-8 literals and are converted
// here; the menu and body must already be Windows-1252 and filled, since fill copies values
// unchanged. Converting them a second time would spoil the accents, because a lone byte E9 is not
// valid UTF-8. A null script leaves its line empty.
QByteArray consolePage(const char* title, const QByteArray& menu, const char* script,
                       const QByteArray& body) {
    // The pairs hold views, not copies. The temporary arrays behind them live until the end of
    // this full expression, which covers the call; a list of pairs kept in a variable would point
    // to freed memory.
    return fill(windows1252(kConsoleLayout), {{"TITLE", windows1252(title)},
                                              {"SCRIPT", script ? windows1252(script) : QByteArray()},
                                              {"MENU", menu},
                                              {"BODY", body}});
}

// ----------------------------------------------------------------- tracker

const char* const kTrackerLayout =
    R"HTML(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="fr" lang="fr">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=windows-1252" />
<meta name="description" content="Suivez l’acheminement de votre colis jusqu’au Point Relais." />
<meta name="viewport" content="width=1000" />
<title>{{TITLE}}</title>
<link rel="stylesheet" type="text/css" href="/tnt/css/tnt.css" />
{{LINKS}}<style type="text/css">
body { margin: 0; font: 12px Arial, Helvetica, sans-serif; color: #444; }
#wrapper { width: 960px; margin: 0 auto; }
#header { height: 90px; border-bottom: 4px solid #f39200; }
#nav ul { list-style: none; margin: 0; padding: 0; }
#nav li { float: left; margin-right: 18px; }
.box { border: 1px solid #ddd; border-radius: 4px; margin: 12px 0; padding: 10px; }
#parcelhistory p.event { margin: 3px 0; }
#parcelhistory .date { display: inline-block; width: 120px; color: #888; }
.message.warning { background: #fff7e0; border: 1px solid #f39200; padding: 8px; }
#footer { border-top: 1px solid #ddd; margin-top: 20px; padding: 10px 0; font-size: 11px; }
</style>
<script type="text/javascript" src="/tnt/js/jquery-1.4.2.min.js"></script>
{{SCRIPT}}
</head>
<body>
<div id="wrapper">
<div id="header">
<div class="logo"><a href="/tnt/"><img src="/tnt/img/logo.png" width="180" height="60" alt="Kiala" /></a></div>
<div id="nav">
<ul>
<li><a href="/tnt/">Suivre un colis</a></li>
<li><a href="/tnt/relais">Trouver un Point Relais</a></li>
<li><a href="/tnt/faq">Questions fréquentes</a></li>
<li><a href="/tnt/contact">Contact</a></li>
</ul>
</div>
</div>
<div id="main">
<div class="search box">
<form action="/tnt/order" method="get">
<div><input type="hidden" name="partner" value="33600103" />
<label for="searchid">Numéro de colis</label> <input type="text" id="searchid" name="searchid" value="{{SEARCHID}}" size="20" />
<input type="submit" value="Rechercher" /></div>
</form>
</div>
<div class="content">
{{BODY}}
</div>
</div>
<div id="footer">
<div class="links"><a href="/tnt/cgu">Conditions d’utilisation</a> | <a href="/tnt/confidentialite">Confidentialité</a> | <a href="/tnt/contact">Contact</a></div>
<div class="copy">&copy; 2026 Kiala &ndash; Tous droits réservés</div>
</div>
</div>
<script type="text/javascript">
//<![CDATA[
$(function () { $("#searchid").focus(); });
//]]>
</script>
</body>
</html>
)HTML";

// SEARCHID is filled here separately from the layout's placeholder of the same name, since the
// finished body is not searched again.
const char* const kUnknownBody = R"HTML(<h1>Résultat de votre recherche</h1>
<div class="message warning">
<p><strong>Numéro inconnu. Réessayez plus tard.</strong></p>
<p>Le colis <strong>{{SEARCHID}}</strong> n’a pas encore été confié à notre réseau par l’expéditeur, ou le numéro saisi est erroné.</p>
</div>)HTML";

// Decoys of the details link: an RSS address and a script string.
const char* const kFoundLinks =
    R"HTML(<link rel="alternate" type="application/rss+xml" title="Suivi par RSS" href="/tnt/rss?partner=33600103&amp;guid=00000000-0000-0000-0000-000000000000" />
)HTML";

// The address in the string stops right after "guid=", and the guid is added only when the
// function runs. Only the link in kFoundBody has the parcel's guid behind it.
const char* const kFoundScript = R"HTML(<script type="text/javascript">
//<![CDATA[
var detailsUrl = "/tnt/orderdetails?guid=";
function details(guid) { document.location.href = detailsUrl + guid; return false; }
//]]>
</script>)HTML";

// Holds the real details link, with the guid that names the parcel. The table shows the number and
// the status as text, and neither takes the place of the guid in the address.
const char* const kFoundBody = R"HTML(<h1>Résultat de votre recherche</h1>
<table class="results box" cellspacing="0">
<tr><th>Numéro de colis</th><th>Expéditeur</th><th>Statut</th><th></th></tr>
<tr><td>{{NUMBER_TEXT}}</td><td>Fournisseur d’accès</td><td>{{STATUS}}</td><td><a href="/tnt/orderdetails?guid={{GUID}}">Détails du colis</a></td></tr>
</table>
<p class="hint">Les informations de suivi sont mises à jour plusieurs fois par jour.</p>)HTML";

// Decoys of the history marker: a script string and a hidden block holding
// the history of an older parcel.
const char* const kDetailsScript = R"HTML(<script type="text/javascript">
//<![CDATA[
var historyBox = '<div class="box" id="parcelhistory">';
function toggleHistory() { $("#parcelhistory").toggle(); return false; }
//]]>
</script>)HTML";

// The decoy block has parcelhistory as its class, the real one as its id. HISTORY fills the real
// block edge to edge, so a parcel without events leaves it empty. The relay box below is there in
// every state and names the relay as well, so words found outside the history say nothing about
// the parcel's progress.
const char* const kDetailsBody = R"HTML(<h1>Détails du colis {{NUMBER_TEXT}}</h1>
<div class="box summary">
<div class="row"><span class="label">Statut :</span> <span class="value">{{STATUS}}</span></div>
<div class="row"><span class="label">Expéditeur :</span> <span class="value">Fournisseur d’accès</span></div>
<div class="row"><span class="label">Service :</span> <span class="value">Livraison en Point Relais</span></div>
</div>
<div style="display: none" class="parcelhistory">
<p class="event"><span class="date">03/02/2025 10:02</span> Colis livré au Point Relais Kiala</p>
<p class="event"><span class="date">05/02/2025 17:45</span> Colis retiré par le client</p>
</div>
<h2>Historique <a href="#" onclick="return toggleHistory();">(masquer)</a></h2>
<div class="box" id="parcelhistory">{{HISTORY}}</div>
<div class="box" id="relay">
<h2>Votre Point Relais Kiala</h2>
<div class="address">
<div class="name">Tabac-Presse du Marché</div>
<div class="street">12, place du Marché</div>
<div class="city">69003 Lyon</div>
</div>
<table class="hours" cellspacing="0">
<tr><th>Lundi - vendredi</th><td>07h00 - 12h30</td><td>14h30 - 19h30</td></tr>
<tr><th>Samedi</th><td>08h00 - 12h30</td><td>Fermé</td></tr>
<tr><th>Dimanche</th><td colspan="2">Fermé</td></tr>
</table>
<p class="note">Munissez-vous d’une pièce d’identité pour retirer votre colis.</p>
</div>)HTML";

const char* const kNotFoundBody = R"HTML(<h1>Colis introuvable</h1>
<div class="message warning">
<p>Aucun colis ne correspond à cette référence. Vérifiez l’adresse indiquée dans le courriel reçu, ou recherchez le colis par son numéro.</p>
</div>)HTML";

// What happens to a parcel in transit, one line per step; a long journey
// goes on with numbered steps.
const char* const kTransitEvents[] = {
    "Colis pris en charge par Kiala",
    "Colis en cours d'acheminement",
    "Colis arrivé au centre de tri de Lyon",
    "Colis trié et réexpédié vers l'agence de distribution",
    "Colis arrivé à l'agence de distribution de Lyon Gerland",
    "Colis chargé dans le véhicule de livraison",
    "Livraison reportée : Point Relais fermé exceptionnellement",
    "Colis en cours de livraison vers le Point Relais",
};
// The hidden block of kDetailsBody contains this same sentence, with an older date. A search over
// the whole page therefore finds it even while the parcel is in transit.
const char* const kRelayEvent = "Colis livré au Point Relais Kiala";
// Also worded as in the hidden block, for the same purpose.
const char* const kCollectedEvent = "Colis retiré par le client";

// The tracker's counterpart of consolePage: title, links and script are converted here, while the
// body must arrive converted and filled. The search number is escaped here for the search box, so
// callers pass it raw; escaping it beforehand would show the entities to the user. Null links or a
// null script become empty text.
QByteArray trackerPage(const char* title, const char* links, const char* script, const QByteArray& searchid,
                       const QByteArray& body) {
    return fill(windows1252(kTrackerLayout), {{"TITLE", windows1252(title)},
                                              {"LINKS", links ? windows1252(links) : QByteArray()},
                                              {"SCRIPT", script ? windows1252(script) : QByteArray()},
                                              {"SEARCHID", escaped(searchid)},
                                              {"BODY", body}});
}

// Gives the wording that the result table and the details page share, so the two pages cannot
// disagree about a state.
QByteArray statusText(Parcel state) {
    switch (state) {
    case Parcel::NotYet:
        return windows1252("En attente de prise en charge");
    case Parcel::InTransit:
        return windows1252("En cours d'acheminement");
    case Parcel::AtRelay:
        return windows1252("Disponible au Point Relais");
    case Parcel::Collected:
        return windows1252("Remis au destinataire");
    }
    // Reached only by a value outside the four states; the page then shows an empty status.
    return {};
}

} // namespace

// Encodes a UTF-8 literal for pages that declare windows-1252 and turns each line feed into CR LF.
// An é, U+00E9, becomes the byte E9; a curly apostrophe, U+2019, stands at index 18 of the table
// and becomes 0x80 + 18 = 0x92.
QByteArray windows1252(const char* utf8) {
    // The printable characters of 0x80-0x9F, where Windows-1252 differs from
    // Latin-1; everything else it shares with Unicode's first 256 code points.
    static const char16_t kHigh[32] = {u'€', 0,    u'‚', u'ƒ', u'„', u'…', u'†', u'‡', u'ˆ', u'‰', u'Š',
                                       u'‹', u'Œ', 0,    u'Ž', 0,    0,    u'‘', u'’', u'“', u'”', u'•',
                                       u'–', u'—', u'˜', u'™', u'š', u'›', u'œ', 0,    u'ž', u'Ÿ'};
    const QString text = QString::fromUtf8(utf8);
    QByteArray out;
    // The reserve of a sixteenth makes room for line breaks, which grow from one byte to two.
    out.reserve(text.size() + text.size() / 16);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Expects bare line feeds: a text already holding CR LF would come out with two carriage
        // returns. That is why text with finished line ends, such as the history, is joined on
        // after conversion.
        if (u == u'\n') {
            out += "\r\n";
        } else if (u < 0x80 || (u >= 0xa0 && u <= 0xff)) {
            out += static_cast<char>(u);
        } else {
            // Stays a question mark when the table has no match. A character beyond U+FFFF takes
            // two QChars and so gives two question marks.
            char byte = '?';
            for (int i = 0; i < 32; ++i)
                if (kHigh[i] != 0 && kHigh[i] == u)
                    byte = static_cast<char>(0x80 + i);
            out += byte;
        }
    }
    return out;
}

// The same form serves the first visit and a refused login; only the error block makes the
// difference.
QByteArray loginForm(bool refused) {
    const QByteArray body =
        fill(windows1252(kLoginBody), {{"ERROR", refused ? windows1252(kLoginError) : QByteArray()}});
    return consolePage("Console de gestion - Identification", windows1252(kPublicMenu), kLoginScript, body);
}

// Builds the page from the inside out: first the offer, then the body that holds it, then the
// menu, then the layout. The login is escaped because it is shown as text.
QByteArray console(const QByteArray& login, const QByteArray& query, bool offerShown) {
    // QUERY has to be filled now: once the offer is a value of the body, its placeholders are no
    // longer replaced.
    const QByteArray offer = offerShown ? fill(windows1252(kOffer), {{"QUERY", query}}) : QByteArray();
    const QByteArray body =
        fill(windows1252(kConsoleBody), {{"LOGIN", escaped(login)}, {"QUERY", query}, {"OFFER", offer}});
    const QByteArray menu = fill(windows1252(kSubscriberMenu), {{"QUERY", query}});
    return consolePage("Console de gestion - Accueil", menu, kConsoleScript, body);
}

// An empty number stands for a subscriber to whom nothing was sent. It switches both the help text
// and the shipping block, and with them the word "Kiala".
QByteArray followUp(const QByteArray& query, const QByteArray& number) {
    const bool sent = !number.isEmpty();
    const QByteArray shipping =
        sent ? fill(windows1252(kShipping), {{"NUMBER", number}, {"NUMBER_TEXT", escaped(number)}})
             : windows1252(kNoShipping);
    const QByteArray body =
        fill(windows1252(kFollowUpBody),
             {{"HELP", windows1252(sent ? kHelpWithParcel : kHelpWithoutParcel)}, {"SHIPPING", shipping}});
    // Joined before filling, so one QUERY pair serves the entries and the logout link alike. This
    // page has no logout button of its own, unlike the console page.
    const QByteArray menu =
        fill(windows1252(kSubscriberMenu) + windows1252(kLogoutEntry), {{"QUERY", query}});
    return consolePage("Console de gestion - Suivi ADSL", menu, kFollowUpScript, body);
}

QByteArray sessionExpired() {
    // Without a session there is no query to put into links, hence the public menu; the page needs
    // no script either.
    return consolePage("Console de gestion - Session expirée", windows1252(kPublicMenu), nullptr,
                       windows1252(kExpiredBody));
}

QByteArray goodbye() {
    return consolePage("Console de gestion - Déconnexion", windows1252(kPublicMenu), nullptr,
                       windows1252(kGoodbyeBody));
}

// The number appears twice, in the message and in the search box. Each place escapes it for
// itself: the body here, the box in trackerPage.
QByteArray orderUnknown(const QByteArray& searchid) {
    const QByteArray body = fill(windows1252(kUnknownBody), {{"SEARCHID", escaped(searchid)}});
    return trackerPage("Suivi de colis - Numéro inconnu", nullptr, nullptr, searchid, body);
}

// The only tracker page with both the extra head link and the script, the two decoys of the
// details link in its body.
QByteArray orderFound(const QByteArray& number, const QByteArray& guid, Parcel state) {
    const QByteArray body =
        fill(windows1252(kFoundBody),
             {{"NUMBER_TEXT", escaped(number)}, {"STATUS", statusText(state)}, {"GUID", guid}});
    return trackerPage("Suivi de colis - Résultat", kFoundLinks, kFoundScript, number, body);
}

// The history is expected as finished markup, as history() builds it, and goes in unescaped; the
// number is plain text and is escaped.
QByteArray details(const QByteArray& number, Parcel state, const QByteArray& history) {
    const QByteArray body =
        fill(windows1252(kDetailsBody),
             {{"NUMBER_TEXT", escaped(number)}, {"STATUS", statusText(state)}, {"HISTORY", history}});
    return trackerPage("Suivi de colis - Détails", nullptr, kDetailsScript, number, body);
}

QByteArray parcelNotFound() {
    // No number is known for a failed lookup, so the search box stays blank.
    return trackerPage("Suivi de colis - Colis introuvable", nullptr, nullptr, {},
                       windows1252(kNotFoundBody));
}

// Lists the transit events first, then the relay and collection events as far as the state has
// come. With two transit events, a collected parcel has four lines and one at the relay has three.
// transitEvents counts in the later states too, so it must still hold the steps already travelled.
QByteArray history(Parcel state, int transitEvents) {
    // Leaves without even the opening line break, so the history block stays empty.
    if (state == Parcel::NotYet)
        return {};
    QList<QByteArray> events;
    const qsizetype named = sizeof(kTransitEvents) / sizeof(kTransitEvents[0]);
    // Zero or a negative count adds no transit event.
    for (int i = 0; i < transitEvents; ++i) {
        // The eight named events serve the indexes 0 to 7. Index 8 reads "étape 9", since the
        // steps are counted from 1. The number and bracket are plain ASCII and need no conversion.
        events.append(i < named ? windows1252(kTransitEvents[i])
                                : windows1252("Colis en cours d'acheminement (étape ") +
                                      QByteArray::number(i + 1) + ")");
    }
    // A collected parcel has passed the relay, so it gets this event as well as the next one.
    if (state == Parcel::AtRelay || state == Parcel::Collected)
        events.append(windows1252(kRelayEvent));
    if (state == Parcel::Collected)
        events.append(windows1252(kCollectedEvent));

    // Fixed dates, so that the same state always reads the same.
    const QDateTime start(QDate(2026, 12, 12), QTime(8, 14), QTimeZone::utc());
    QByteArray out = "\r\n";
    for (qsizetype i = 0; i < events.size(); ++i) {
        // Events lie 16 hours 41 minutes apart: the first at 12/12/2026 08:14, the second at
        // 13/12/2026 00:55, the third the same day at 17:36. The uneven step makes both date and
        // time vary from line to line.
        const QDateTime when = start.addSecs(i * (16 * 3600 + 41 * 60));
        // The formatted date is digits and separators, so Latin-1 loses nothing. The events are
        // fixed texts already in Windows-1252 and go in without escaping.
        out += "<p class=\"event\"><span class=\"date\">" +
               when.toString(QStringLiteral("dd/MM/yyyy HH:mm")).toLatin1() + "</span> " + events[i] +
               "</p>\r\n";
    }
    return out;
}

// Stands outside both layouts: it links to the login form and to the tracker, and shows neither a
// menu nor a search box.
QByteArray home() {
    return windows1252(
        R"HTML(<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN" "http://www.w3.org/TR/html4/strict.dtd">
<html lang="fr">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=windows-1252">
<title>Accueil</title>
<style type="text/css">body { font: 13px Arial, sans-serif; margin: 40px; }</style>
<script type="text/javascript">var demarrage = new Date();</script>
</head>
<body>
<div id="page">
<h1>Bienvenue</h1>
<div class="contenu"><p>Le service est ouvert. Rendez-vous dans votre <a href="/login/login.pl">espace abonné</a> ou sur le <a href="/tnt/">suivi des colis</a>.</p></div>
<div id="pied">&copy; 2026</div>
</div>
</body>
</html>
)HTML");
}

// Shared by moved() and error(), which differ only in the three values. MESSAGE may contain
// markup, so whoever fills it escapes foreign text first.
const char* const kServerPage = R"HTML(<!DOCTYPE HTML PUBLIC "-//IETF//DTD HTML 2.0//EN">
<html><head>
<meta http-equiv="Content-Type" content="text/html; charset=windows-1252">
<title>{{TITLE}}</title>
</head><body>
<h1>{{HEADING}}</h1>
<p>{{MESSAGE}}</p>
<hr>
<address>Apache Server at 127.0.0.1</address>
</body></html>
)HTML";

// The message is built as markup around the address, so the address is escaped here: an ampersand
// in its query would otherwise stand bare in the double-quoted link.
QByteArray moved(const QByteArray& location) {
    return fill(windows1252(kServerPage),
                {{"TITLE", "302 Found"},
                 {"HEADING", "Found"},
                 {"MESSAGE", "The document has moved <a href=\"" + escaped(location) + "\">here</a>."}});
}

// Picks heading and message by status and sets the number before the heading in the title, so 404
// gives "404 Not Found".
QByteArray error(int status) {
    QByteArray heading;
    QByteArray message;
    switch (status) {
    case 400:
        heading = "Bad Request";
        message = "Your browser sent a request that this server could not understand.";
        break;
    case 404:
        heading = "Not Found";
        message = "The requested URL was not found on this server.";
        break;
    case 405:
        heading = "Method Not Allowed";
        message = "The requested method is not allowed for this URL.";
        break;
    case 411:
        heading = "Length Required";
        message = "A request of the requested method requires a valid Content-length.";
        break;
    case 413:
        heading = "Request Entity Too Large";
        message =
            "The requested resource does not allow request data, or the amount of data exceeds the limit.";
        break;
    case 431:
        heading = "Request Header Fields Too Large";
        message = "Your browser sent a request whose header fields exceed this server's limit.";
        break;
    // Any other status gets the text of an internal error but keeps its own number in the title:
    // 503 reads "503 Internal Server Error".
    default:
        heading = "Internal Server Error";
        message =
            "The server encountered an internal error or misconfiguration and was unable to complete your "
            "request.";
        break;
    }
    return fill(
        windows1252(kServerPage),
        {{"TITLE", QByteArray::number(status) + " " + heading}, {"HEADING", heading}, {"MESSAGE", message}});
}

// Opens the page and its archives block without closing them, so that rows from fillerRows() can
// follow directly, as many blocks as wanted.
QByteArray fillerStart() {
    return windows1252(
        R"HTML(<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN" "http://www.w3.org/TR/html4/loose.dtd">
<html lang="fr">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=windows-1252">
<title>Archives</title>
<style type="text/css">.ligne { border-bottom: 1px dotted #ccc; }</style>
</head>
<body>
<div id="archives">
)HTML");
}

QByteArray fillerRows() {
    // 512 rows of exactly 128 bytes: 64 KiB that can follow itself.
    QByteArray out;
    // 512 times 128 is 65536 bytes, the exact final size, so the array does not have to grow.
    out.reserve(512 * 128);
    for (int i = 0; i < 512; ++i) {
        // Padding the number to four digits, 0000 to 0511, keeps the text before the filling
        // equally long in each row.
        QByteArray row = "<div class=\"ligne\"><span class=\"n\">" +
                         QByteArray::number(i).rightJustified(4, '0') +
                         "</span> Lorem ipsum dolor sit amet, consectetur adipiscing elit.";
        // The closing tag takes six bytes and the line end two, which leaves 120 for the rest. The
        // text is 103 bytes long and gets 17 blanks. leftJustified does not shorten by default, so
        // a text of more than 120 bytes would break the fixed row size.
        row = row.leftJustified(128 - 8, ' ') + "</div>\r\n";
        out += row;
    }
    return out;
}

} // namespace sim::pages
