// SPDX-License-Identifier: GPL-2.0-or-later
// The parcel tracker check and the acknowledgement of its history.
#include "engine/FonctionsChaine.h"
#include "engine/watch.h"
#include "platform/ansi.h"
#include "settings/endpoints.h"
#include "settings/settings.h"

#include <QFile>
#include <QSaveFile>

namespace engine {
namespace {

// Markers, as the CP1252 bytes of the pages.
constexpr std::string_view kTryAgain = "R\xE9" "essayez";
constexpr std::string_view kGuid = "guid=";
constexpr std::string_view kLinkEnd = "\">";
constexpr std::string_view kHistory = "parcelhistory\">";
constexpr std::string_view kDivEnd = "</div>";
constexpr std::string_view kAtRelayPoint = "Colis livr\xE9 au Point Relais Kiala";
constexpr std::string_view kCollected = "Colis retir\xE9 par le client";

constexpr std::string_view kPartner = "33600103";
// The reference before the user acknowledged anything: the snapshot of an
// empty history, so the first history found shows as a change.
constexpr std::string_view kEmptySnapshot = "<html><body></body></html>";

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A page of the tracking site that lacks the marker the check cuts its value
// at: a site that changed, or an error page served as a page.
class PageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QString inDataFolder(const char* name) { return settings::DataFolder() + QLatin1String(name); }

void writeFile(const QString& path, std::string_view bytes) {
    QSaveFile file(path);
    file.setDirectWriteFallback(true); // a writable file in a folder that is not
    if (!file.open(QIODevice::WriteOnly)
        || file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())
        || !file.commit())
        throw FileError("Cannot create file \"" + path.toStdString() + "\". " + file.errorString().toStdString());
}

std::string readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError("Cannot open file \"" + path.toStdString() + "\". " + file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError("Cannot read file \"" + path.toStdString() + "\". " + file.errorString().toStdString());
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

std::string NormaliseLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

void Watch::VerifKiala() {
    values_.parcelNumber = settings::ReadSetting(settings::key::Kiala);
    const std::string site = settings::ReadEndpoints().tracking;

    std::string page;
    try {
        page = http_.get(site + "/tnt/order?searchid=" + values_.parcelNumber + "&partner=" + std::string(kPartner));
    } catch (const http::Cancelled&) {
        throw;
    } catch (const http::Error&) {
        ShowStatus(rows::ConnectionFailed);
        return;
    }

    if (CountMarker(kTryAgain, page) > 0) {
        ShowStatus(rows::NumberNotValid);
    } else {
        // A repeated check judges what it finds against what was shown: a
        // page without its markers would pass for an empty history, so it
        // fails instead. The user's own checks go on with empty values.
        if (quiet_ && CountMarker(kGuid, page) == 0)
            throw PageError("The order search page has no parcel link (guid=)");
        const std::string guid = Between(kGuid, kLinkEnd, page);
        values_.detailsAddress = site + "/tnt/orderdetails?guid=" + guid;
        const std::string details = http_.get(values_.detailsAddress);
        if (quiet_ && CountMarker(kHistory, details) == 0)
            throw PageError("The parcel details page has no history (parcelhistory)");
        const std::string history = Between(kHistory, kDivEnd, details);

        const QString latest = inDataFolder("kialabis.htm");
        writeFile(latest, std::string("<html><body>").append(history).append("</body></html>"));
        values_.currentSnapshot = NormaliseLineBreaks(readFile(latest));

        const QString reference = inDataFolder("kiala.htm");
        if (!QFile::exists(reference))
            writeFile(reference, kEmptySnapshot);
        const bool same = EqualIgnoringAsciiCase(values_.currentSnapshot, NormaliseLineBreaks(readFile(reference)));
        ShowStatus(same ? rows::Unchanged : rows::Changed);

        if (CountMarker(kAtRelayPoint, history) > 0)
            ShowStatus(rows::AtRelayPoint);
        if (CountMarker(kCollected, history) > 0)
            ShowStatus(rows::Collected);
    }
    board_.setProgressVisible(false);
    board_.repaintNow();
}

void Watch::AcknowledgeHistory() {
    Guarded([this] {
        // Not seen, not acknowledged: without a browser nothing changes.
        if (!openPage(QString::fromLatin1(values_.detailsAddress)))
            return;
        settings::WriteSetting(settings::key::Changement, "non");
        writeFile(inDataFolder("kiala.htm"), values_.currentSnapshot);
        if (!keepsWatching())
            board_.closeWindow();
    });
}

void Watch::Donate(const QString& page) {
    Guarded([this, &page] {
        if (openPage(page) && !keepsWatching())
            board_.closeWindow();
    });
}

namespace {

// The text of a piece of page: tags dropped, the usual entities read, blanks
// folded, CP1252 bytes as characters.
QString plainText(std::string_view html) {
    std::string text;
    text.reserve(html.size());
    bool inTag = false;
    for (const char c : html) {
        if (c == '<')
            inTag = true;
        else if (c == '>')
            inTag = false;
        else if (!inTag)
            text += c;
    }
    QString out = ansi::toUnicode(text);
    static const std::pair<const char*, const char*> entities[] = {
        {"&nbsp;", " "}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"},
        {"&eacute;", "é"}, {"&egrave;", "è"}, {"&agrave;", "à"}, {"&ccedil;", "ç"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : entities)
        out.replace(QLatin1String(entity), QString::fromUtf8(character));
    return out.simplified();
}

// The lines of a history: each paragraph, table row, list item, division or
// line break ends one; empty ones are left out.
QStringList historyLines(std::string_view snapshot) {
    std::string lower(snapshot);
    for (char& c : lower)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    QStringList lines;
    std::size_t start = 0;
    const auto cut = [&](std::size_t end) {
        const QString line = plainText(snapshot.substr(start, end - start));
        if (!line.isEmpty())
            lines << line;
    };
    for (std::size_t i = 0; i < lower.size(); ++i) {
        const bool lineBreak = lower[i] == '\n';
        const bool endTag = lower.compare(i, 4, "</p>") == 0 || lower.compare(i, 5, "</tr>") == 0
                            || lower.compare(i, 5, "</li>") == 0 || lower.compare(i, 6, "</div>") == 0
                            || lower.compare(i, 3, "<br") == 0;
        if (lineBreak || endTag) {
            cut(i);
            start = i;
            if (endTag) {
                const std::size_t close = lower.find('>', i);
                start = close == std::string::npos ? lower.size() : close + 1;
                i = start - 1;
            }
        }
    }
    cut(snapshot.size());
    return lines;
}

} // namespace

QString NewestHistoryLine(std::string_view before, std::string_view after) {
    const QStringList old = historyLines(before);
    const QStringList now = historyLines(after);
    QStringList added;
    for (const QString& line : now)
        if (!old.contains(line, Qt::CaseInsensitive))
            added << line;
    if (added.isEmpty())
        return {};
    // New lines at the head of a list that had lines: the site lists the
    // newest first.
    if (!old.isEmpty() && added.size() < now.size() && now.front() == added.front())
        return added.front();
    return added.back();
}

} // namespace engine
