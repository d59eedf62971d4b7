// SPDX-License-Identifier: GPL-2.0-or-later
#include "skins/UpdatePeau.h"

#include "platform/ansi.h"
#include "platform/profile.h"
#include "settings/settings.h"
#include "skins/confined.h"
#include "skins/picture.h"
#include "skins/skinfile.h"
#include "skins/skinfolder.h"

#include <QFileInfo>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

namespace skins {
namespace {

using engine::StatusKey;

constexpr std::string_view kInterface = "INTERFACE";
constexpr std::string_view kSounds = "SONS";

struct PictureEntry {
    std::string_view key;
    Holder holder;
};

// Every picture of a skin, in the order it is applied.
constexpr PictureEntry kPictures[] = {
    {"WAIT", Holder::Image1},      {"CLOSE", Holder::Image2},     {"CLOSE", Holder::MyImage1},
    {"CLOSEOVER", Holder::Image3}, {"CLOSECLIC", Holder::Image4}, {"NOLIEN", Holder::Image5},
    {"NOCHANGE", Holder::Image6},  {"CHANGE", Holder::Image7},    {"OKCOLIS", Holder::Image8},
    {"UNDON", Holder::Image9},     {"NOWEB", Holder::Image10},    {"OKLIEN", Holder::Image11},
    {"BADPASS", Holder::Image12},  {"FOND", Holder::Image13},
};

// The status sound names, in the order they are taken.
constexpr StatusKey kSoundOrder[] = {StatusKey::NOWEB,    StatusKey::BADPASS, StatusKey::WAIT,
                                     StatusKey::OKLIEN,   StatusKey::NOLIEN,  StatusKey::CHANGE,
                                     StatusKey::NOCHANGE, StatusKey::OKCOLIS, StatusKey::UNDON};

// The window grows to the background only from these sizes on.
constexpr int kMinHeight = 210;
constexpr int kMinWidth = 170;

const QString kMissingSkin =
    QStringLiteral("\r\nVisiblement le thème n'existe plus, merci d'en choisir un autre.");
const QString kStandardRestored =
    QStringLiteral("Peau \"Grenouille\" rétablie. Mais manque de peau :-) elle nécessite la fermeture\r\n"
                   "du logiciel ! Ou alors vous pouvez toujours en choisir une autre  !");

// The items of a comma text: separated by a comma, blanks around it being
// part of the separator, or by blanks alone; a comma with nothing after it
// ends the text with an empty item.
QStringList commaItems(const QString& text) {
    const auto blank = [](QChar c) { return c.unicode() >= 1 && c.unicode() <= ' '; };
    QStringList items;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && blank(text.at(i)))
        ++i;
    while (i < n) {
        const qsizetype start = i;
        while (i < n && !blank(text.at(i)) && text.at(i) != u',')
            ++i;
        items.append(text.mid(start, i - start));
        while (i < n && blank(text.at(i)))
            ++i;
        if (i < n && text.at(i) == u',') {
            if (i + 1 == n)
                items.append(QString());
            ++i;
            while (i < n && blank(text.at(i)))
                ++i;
        }
    }
    return items;
}

int decimalItem(const QStringList& items, qsizetype index) {
    if (index >= items.size())
        throw Error(QStringLiteral("List index out of bounds (%1)").arg(index));
    bool ok = false;
    const int value = items.at(index).toInt(&ok, 10);
    if (!ok)
        throw Error(QStringLiteral("'%1' is not a valid integer value").arg(items.at(index)));
    return value;
}

// A sound name of the skin as the engine joins it to the skin folder, as the
// file is named on disk (its case may differ from the name in peau.ini); a
// name that would lead out of the folder is dropped, so that status has no
// sound.
QString soundName(const QString& skinFolder, const QString& value) {
    const QString name = SkinFileName(value);
    if (name.isEmpty())
        return name;
    const std::optional<QString> found = FindInside(skinFolder, name);
    return found ? found->mid(skinFolder.size()) : QString();
}

// The skin asked for has gone: its folder, or the peau.ini in it, was
// deleted.
void tellGoneSkin(dialogs::Dialogs& dialogs) {
    dialogs.beep(dialogs::Beep::Plain);
    dialogs.information(kMissingSkin);
}

// The skin that PEAU names has gone. The user is told once and the built-in
// skin comes back for good.
void forgetGoneSkin(dialogs::Dialogs& dialogs) {
    tellGoneSkin(dialogs);
    settings::WriteSetting(settings::key::Peau, "");
}

// Takes what a skin gives the window and gives it later, all at once.
class Staged : public Target {
  public:
    explicit Staged(qreal ratio) : ratio_(ratio) {}
    qreal pictureRatio() const override { return ratio_; }
    void setPicture(Holder holder, const QImage& picture) override {
        calls_.push_back([=](Target& t) { t.setPicture(holder, picture); });
    }
    void setWindowWidth(int width) override {
        calls_.push_back([=](Target& t) { t.setWindowWidth(width); });
    }
    void setWindowHeight(int height) override {
        calls_.push_back([=](Target& t) { t.setWindowHeight(height); });
    }
    void setBackgroundSize(QSize size) override {
        calls_.push_back([=](Target& t) { t.setBackgroundSize(size); });
    }
    void moveCloseButton(QPoint topLeft) override {
        calls_.push_back([=](Target& t) { t.moveCloseButton(topLeft); });
    }
    void moveCopyright(QPoint topLeft) override {
        calls_.push_back([=](Target& t) { t.moveCopyright(topLeft); });
    }
    void setProgressStartColor(const QColor& color) override {
        calls_.push_back([=](Target& t) { t.setProgressStartColor(color); });
    }
    void setProgressEndColor(const QColor& color) override {
        calls_.push_back([=](Target& t) { t.setProgressEndColor(color); });
    }
    void giveTo(Target& target) const {
        for (const auto& call : calls_)
            call(target);
    }

  private:
    qreal ratio_;
    std::vector<std::function<void(Target&)>> calls_;
};

enum class Outcome { Applied, Gone };

// Applies the skin `name` (not empty): UpdatePeau without the setting.
Outcome applySkin(const QString& name, Target& target, engine::WorkingValues& values,
                  const PictureSource& source);

} // namespace

std::optional<StatusKey> HeldStatus(Holder holder) {
    switch (holder) {
    case Holder::Image1:
        return StatusKey::WAIT;
    case Holder::Image5:
        return StatusKey::NOLIEN;
    case Holder::Image6:
        return StatusKey::NOCHANGE;
    case Holder::Image7:
        return StatusKey::CHANGE;
    case Holder::Image8:
        return StatusKey::OKCOLIS;
    case Holder::Image9:
        return StatusKey::UNDON;
    case Holder::Image10:
        return StatusKey::NOWEB;
    case Holder::Image11:
        return StatusKey::OKLIEN;
    case Holder::Image12:
        return StatusKey::BADPASS;
    case Holder::Image2:
    case Holder::MyImage1:
    case Holder::Image3:
    case Holder::Image4:
    case Holder::Image13:
        return std::nullopt;
    }
    return std::nullopt;
}

quint32 RGBToColor(int red, int green, int blue) {
    return quint32(red) + quint32(green) * 256u + quint32(blue) * 65536u;
}

QColor ColorOf(quint32 color) {
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

QColor ParseColor(const QString& text) {
    const QStringList items = commaItems(text);
    const int red = decimalItem(items, 0);
    const int green = decimalItem(items, 1);
    const int blue = decimalItem(items, 2);
    return ColorOf(RGBToColor(red, green, blue));
}

namespace {

Outcome applySkin(const QString& name, Target& target, engine::WorkingValues& values,
                  const PictureSource& source) {
    const QString folder = SkinFolderOf(name);
    if (!IsPlainName(name) || !QFileInfo(folder).isDir())
        return Outcome::Gone;
    const QString skinFolder = folder + QLatin1Char('/');
    const std::optional<QString> iniPath = SkinIniOf(skinFolder);
    if (!iniPath)
        return Outcome::Gone;
    values.skinFolder = skinFolder;

    // Read once, then asked for every key.
    if (!FileInside(skinFolder, iniPath->mid(skinFolder.size())))
        throw OpenError(*iniPath, QStringLiteral("No such file in the skin folder"));
    const QByteArray ini = ReadSkinFile(*iniPath, kMaxSkinIniBytes, QStringLiteral("Skin file"));
    const auto read = [&ini](std::string_view section, std::string_view key) {
        return ansi::toUnicode(
            profile::readStringFrom(std::string_view(ini.constData(), std::size_t(ini.size())), section, key, ""));
    };
    const qreal ratio = target.pictureRatio();
    SkinPictures pictures(skinFolder, source, {}, ratio);
    // By the picture's cache key and whether its colour is made see-through:
    // one copy per file and use, which the holders then share.
    std::map<std::pair<qint64, bool>, QImage> shown;
    QSize background;
    for (const PictureEntry& entry : kPictures) {
        const SkinPictures::Picture picture = pictures.load(SkinFileName(read(kInterface, entry.key)));
        // The status pictures are shown by a transparent picture control;
        // its see-through colour is found in the bitmap's own pixels, before
        // it is scaled for the screen.
        const bool transparent = picture.bitmap && HeldStatus(entry.holder);
        auto [made, added] = shown.try_emplace({picture.image.cacheKey(), transparent});
        if (added)
            made->second = ForScreen(transparent ? WithTransparentColor(picture.image) : picture.image, ratio);
        target.setPicture(entry.holder, made->second);
        if (entry.holder == Holder::Image13)
            background = picture.image.deviceIndependentSize().toSize();
    }

    if (background.height() >= kMinHeight)
        target.setWindowHeight(background.height());
    if (background.width() >= kMinWidth)
        target.setWindowWidth(background.width());
    target.setBackgroundSize(background);
    target.moveCloseButton(QPoint(background.width() - 33, 15));
    target.moveCopyright(QPoint(background.width() - 27, background.height() - 32));

    const QString start = read(kInterface, "PROGRESSOMB");
    const QString end = read(kInterface, "PROGRESSCLAR");
    for (StatusKey key : kSoundOrder)
        values.soundNames[static_cast<std::size_t>(key)] =
            soundName(skinFolder, read(kSounds, engine::name(key)));

    if (!start.isEmpty())
        target.setProgressStartColor(ParseColor(start));
    if (!end.isEmpty())
        target.setProgressEndColor(ParseColor(end));
    return Outcome::Applied;
}

} // namespace

void UpdatePeau(Target& target, engine::WorkingValues& values, dialogs::Dialogs& dialogs) {
    UpdatePeau(target, values, dialogs, ConfinedPictures());
}

void UpdatePeau(Target& target, engine::WorkingValues& values, dialogs::Dialogs& dialogs,
                const PictureSource& source) {
    const QString name = ansi::toUnicode(settings::ReadSetting(settings::key::Peau));
    if (name.isEmpty())
        return;
    if (applySkin(name, target, values, source) == Outcome::Gone)
        forgetGoneSkin(dialogs);
}

void ApplyStoredSkin(Target& target, engine::WorkingValues& values, dialogs::Dialogs& dialogs) {
    ApplyStoredSkin(target, values, dialogs, ConfinedPictures());
}

void ApplyStoredSkin(Target& target, engine::WorkingValues& values, dialogs::Dialogs& dialogs,
                     const PictureSource& source) {
    const QString name = ansi::toUnicode(settings::ReadSetting(settings::key::Peau));
    if (name.isEmpty())
        return;
    Staged staged(target.pictureRatio());
    engine::WorkingValues trial = values;
    Outcome outcome;
    try {
        outcome = applySkin(name, staged, trial, source);
    } catch (const Error&) {
        // Forgotten as a skin that has gone is, its error being the notice;
        // a settings file that cannot be written says so at its next write.
        try {
            settings::WriteSetting(settings::key::Peau, "");
        } catch (const profile::WriteError&) {
        }
        throw;
    }
    if (outcome == Outcome::Gone) {
        forgetGoneSkin(dialogs);
        return;
    }
    staged.giveTo(target);
    values.skinFolder = trial.skinFolder;
    values.soundNames = trial.soundNames;
}

void MenuItemClick(const QString& name, Target& target, engine::WorkingValues& values,
                   dialogs::Dialogs& dialogs) {
    MenuItemClick(name, target, values, dialogs, ConfinedPictures());
}

void MenuItemClick(const QString& name, Target& target, engine::WorkingValues& values,
                   dialogs::Dialogs& dialogs, const PictureSource& source) {
    // A name the settings file cannot hold is refused before anything.
    const std::string stored = ansi::encode(name);
    if (applySkin(name, target, values, source) == Outcome::Gone) {
        tellGoneSkin(dialogs);
        return;
    }
    settings::WriteSetting(settings::key::Peau, stored);
}

void Peaustandard1Click(dialogs::Dialogs& dialogs) {
    settings::WriteSetting(settings::key::Peau, "");
    dialogs.beep(dialogs::Beep::Plain);
    dialogs.information(kStandardRestored);
}

} // namespace skins
