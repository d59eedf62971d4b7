// SPDX-License-Identifier: GPL-2.0-or-later
// The parcel tracker check and the acknowledgement of its history.
#include "engine/FonctionsChaine.h"
#include "engine/watch.h"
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
        const std::string guid = Between(kGuid, kLinkEnd, page);
        values_.detailsAddress = site + "/tnt/orderdetails?guid=" + guid;
        const std::string details = http_.get(values_.detailsAddress);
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
        shell_.open(QString::fromLatin1(values_.detailsAddress));
        settings::WriteSetting(settings::key::Changement, "non");
        writeFile(inDataFolder("kiala.htm"), values_.currentSnapshot);
        board_.closeWindow();
    });
}

} // namespace engine
