// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/statusrows.h"

namespace engine::rows {

using enum StatusKey;
// Holds the texts and effects of each status as constant rows, and turns a row into the summary
// and body of a desktop notification. Watch::ShowStatus() reads the rows field by field, and "%1"
// marks where a caller's detail goes. The values are given by position, so a change to the order
// of StatusRow's fields must be made in every row. A row's address is its identity, so each must
// remain a single object.
constexpr auto Show = Visibility::Show;
constexpr auto Hide = Visibility::Hide;
constexpr auto Keep = Visibility::Keep;
// In the picture column: ShowStatus() leaves the picture already on the board.
constexpr std::optional<StatusKey> Same = std::nullopt;

// picture, title, message, width, box height, credentials, view, donation, caption, CHANGEMENT, sound,
// notification body

const StatusRow ConnectionFailed{
    NOWEB, "Connexion impossible !",
    "Vérifiez que vous êtes bien connecté(e) à internet et qu'aucun \"pare-feu\" ne bloque ce logiciel.\r\n\r\n"
    "Aucune inquiétude à avoir : il s'agit uniquement d'interroger le site de votre fournisseur et d'acheminer "
    "les informations vers votre ordinateur.",
    137, 175, Keep, Keep, Keep, false, nullptr, NOWEB,
    "PakVista n'a pas pu joindre le site de suivi."};

// For a search page that carries the "try again" marker. It has no sound, and the details page is
// not fetched.
const StatusRow NumberNotValid{
    NOLIEN, "Attention :",
    "le numéro de colis Kiala enregistré n'est pas valide ou bien pas encore disponible ! Cela peut être le cas "
    "si Free n'a pas encore effectué l'envoi. Dans ce cas il vous faut patienter...",
    137, 137, Keep, Keep, Keep, false, nullptr, std::nullopt,
    "Le site de Kiala ne reconnaît pas encore le numéro de colis enregistré."};

// Shows the view button but leaves its caption alone; the rows that set the caption are Changed
// and AtRelayPoint.
const StatusRow Unchanged{
    NOCHANGE, "Aucun changement :",
    "l'historique du colis n'a pas changé. Il vous faut encore patienter...\r\n\r\n"
    "Si cela vous semble anormalement long, vous devriez joindre Kiala.",
    137, 140, Keep, Show, Keep, false, nullptr, NOCHANGE,
    "L'historique du colis n'a pas changé."};

// The one row that writes CHANGEMENT; "oui" stays until AcknowledgeHistory() writes "non".
const StatusRow Changed{
    CHANGE, "Bonne nouvelle :",
    "l'historique du colis semble avoir changé ! Cliquez sur le bouton ci-dessous pour vérifier ! S'il vous "
    "semble que rien n'a été modifié, ce logiciel nécessite alors peut-être une mise à jour...",
    137, 135, Keep, Show, Keep, true, "oui", CHANGE,
    "Nouvelle étape du colis : %1"};

// VerifKiala() shows this after Unchanged or Changed in the same check, so it replaces their text,
// while a "oui" just written by Changed stays.
const StatusRow AtRelayPoint{
    OKCOLIS, "Colis signalé !",
    "Le site de Kiala indique que votre colis est arrivé ! Cliquez sur le bouton ci-dessous pour vérifier les "
    "informations fournies, notamment les horaires d'ouverture de votre point de retrait !",
    137, 135, Keep, Show, Keep, true, nullptr, OKCOLIS,
    "Votre colis est arrivé au point relais : %1"};

// Shown last by VerifKiala(), so it wins when the history also has the relay point line. It must
// hide the view button, which Unchanged or Changed has just shown.
const StatusRow Collected{
    UNDON, "Tiens, encore là ?",
    "Le site de Kiala indique que vous avez retiré votre colis ! Vous voilà ravi(e), à tel point que vous avez "
    "envie de remercier l'auteur de ce logiciel en lui faisant un don, c'est cela ?",
    137, 135, Keep, Hide, Show, false, nullptr, UNDON,
    "Le site de Kiala indique que votre colis a été retiré."};

// Picture and sound are separate choices: this shows BADPASS but plays the NOWEB sound.
const StatusRow LoginRefused{
    BADPASS, "Erreur d'identification !",
    "Le login ou le mot de passe semble incorrect. Merci de corriger ces informations :",
    137, 137, Show, Keep, Keep, false, nullptr, NOWEB,
    "Free a refusé l'identifiant ou le mot de passe : saisissez-les à nouveau dans la fenêtre de PakVista."};

const StatusRow OfferGone{
    NOLIEN, "Bonne nouvelle :",
    "le lien pour migrer vers la Freebox HD V5 semble avoir disparu de votre console \"Free\".\r\n\r\n"
    "Cela signifie que votre demande a été validée et qu'un envoi via Kiala va être effectué !",
    137, 160, Keep, Keep, Keep, false, nullptr, NOLIEN,
    "Le lien de migration vers la Freebox HD V5 a disparu de votre console Free : votre demande a été validée."};

const StatusRow OfferShown{
    OKLIEN, "Aucun changement :",
    "le lien pour migrer vers la Freebox HD V5 est toujours présent dans votre console \"Free\".\r\n\r\n"
    "Cela signifie que votre demande est en cours de validation... ou que vous n'avez pas demandé la Freebox "
    "HD V5 !",
    137, 175, Keep, Keep, Keep, false, nullptr, OKLIEN,
    "Le lien de migration vers la Freebox HD V5 est toujours présent dans votre console Free."};

const StatusRow ParcelFound{
    NOCHANGE, "Colis en préparation",
    "Dans votre console de suivi \"Free\", un numéro de colis Kiala vous a été assigné. Il ne vous permettra "
    "de consulter le suivi du colis qu'une fois ce dernier réellement pris en charge par les réseaux Kiala !",
    137, 160, Keep, Keep, Keep, false, nullptr, NOLIEN,
    "Un numéro de colis Kiala vous a été assigné dans votre console Free."};

// Gives no notice, so NoticeBody() would fall back on the message.
const StatusRow NoCredentials{
    Same, "Aucune information...",
    "Merci d'indiquer l'identifiant et le mot de passe fournis par le fournisseur \"Free\" :",
    137, 137, Show, Keep, Keep, false, nullptr, BADPASS};

// For a failed probe; ConnectionFailed is for a tracker search request that failed.
const StatusRow NoConnection{
    NOWEB, "Connexion impossible !",
    "Vérifiez que vous êtes bien connecté(e) à internet et qu'aucun \"pare-feu\" ne bloque ce logiciel.\r\n\r\n"
    "Cliquez sur la croix (en haut à droite) pour quitter, faites les réglages nécessaires sur votre "
    "ordinateur puis réessayez.",
    137, 175, Keep, Keep, Keep, false, nullptr, NOWEB,
    "PakVista n'a pas pu joindre internet."};

// Hides the prompt that led here. No sound of its own, because SubmitCredentials() plays the WAIT
// sound itself.
const StatusRow Searching{
    Same, "Recherche en cours...", "Merci de patienter pendant la mise à jour des données.",
    0, 70, Hide, Keep, Keep, false, nullptr, std::nullopt};

const StatusRow WaitingForSystem{
    Same, "Initialisation...",
    "PakVista attend quelques secondes avant de s'activer pour être sûr que le système soit prêt.",
    0, 100, Keep, Keep, Keep, false, nullptr, std::nullopt};

// Leaves the prompt alone, unlike Searching: a delayed start is only chosen when both credentials
// are stored.
const StatusRow SearchingAfterDelay{
    Same, "Recherche en cours...", "Merci de patienter pendant la mise à jour des données.",
    130, 67, Keep, Keep, Keep, false, nullptr, std::nullopt};

// The notice says "trois", so it has to change together with Periodic::kFailuresTold.
const StatusRow ChecksFailing{
    NOWEB, "Suivi interrompu :",
    "les dernières vérifications ont échoué (réseau ou site indisponible). PakVista réessaie à chaque "
    "échéance.\r\n\r\n%1",
    137, 175, Keep, Keep, Keep, false, nullptr, NOWEB,
    "Les trois dernières vérifications ont échoué. %1"};

} // namespace engine::rows

namespace engine {

// "Bonne nouvelle :" gives "Bonne nouvelle": the colon is cut first, then the space before it.
// "Connexion impossible !" stays as it is.
QString NoticeSummary(const StatusRow& row) {
    QString title = QString::fromUtf8(row.title);
    if (title.endsWith(QLatin1Char(':')))
        title.chop(1);
    return title.trimmed();
}

QString NoticeBody(const StatusRow& row, const QString& detail) {
    QString body = QString::fromUtf8(row.notice ? row.notice : row.message);
    if (!body.contains(QLatin1String("%1")))
        return body;
    if (detail.trimmed().isEmpty()) {
        // The longer pattern goes first: "Nouvelle étape du colis : %1" becomes "Nouvelle étape du
        // colis.". Removing " %1" first would leave the colon hanging. The second replacement
        // serves ChecksFailing, whose sentence already ends before the placeholder.
        body.replace(QLatin1String(" : %1"), QLatin1String("."));
        body.replace(QLatin1String(" %1"), QString());
        return body;
    }
    QString sentence = detail.trimmed();
    // A detail without end punctuation gets a full stop, so "Colis livré" ends the body as "Colis
    // livré."; one that ends in ".", "!" or "?" is kept.
    if (!sentence.endsWith(QLatin1Char('.')) && !sentence.endsWith(QLatin1Char('!'))
        && !sentence.endsWith(QLatin1Char('?')))
        sentence += QLatin1Char('.');
    return body.arg(sentence);
}

} // namespace engine
