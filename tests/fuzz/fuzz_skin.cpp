// SPDX-License-Identifier: GPL-2.0-or-later
// Applying a skin whatever its files hold: peau.ini of any bytes and a
// picture of any bytes under each extension the loader knows (WMF and EMF
// through the metafile player), drawn in this process as the picture helper
// draws them (many more inputs a second than through a helper each), beside
// files that no skin may read (a FIFO,
// a link to a device, a sparse file over the size cap). Applying either
// succeeds or throws the loader's error; loading a picture either gives a
// picture within the loader's size limit, for a metafile the size its
// headers give, or throws; the pictures peau.ini names, loaded under a small
// budget, never take the skin over it, and a file named twice is the same
// picture.
#include "fuzz.h"
#include "settings/settings.h"
#include "skins/UpdatePeau.h"
#include "metafile/metafile.h"
#include "skins/drawing.h"
#include "skins/picture.h"
#include "skins/samples/metafiles.h"
#include "skins/skinfolder.h"

#include "platform/ansi.h"
#include "platform/profile.h"

#include <QDir>
#include <QGuiApplication>
#include <fuzzer/FuzzedDataProvider.h>
#include <string_view>

#include <sys/stat.h>

namespace {

// Takes what a skin gives the window, as the window would.
struct Window : skins::Target {
    void setPicture(skins::Holder, const QImage& picture) override {
        FUZZ_CHECK(!picture.isNull() && picture.width() <= 4096 && picture.height() <= 4096);
    }
    void setWindowWidth(int) override {}
    void setWindowHeight(int) override {}
    void setBackgroundSize(QSize) override {}
    void moveCloseButton(QPoint) override {}
    void moveCopyright(QPoint) override {}
    void setProgressStartColor(const QColor&) override {}
    void setProgressEndColor(const QColor&) override {}
};

constexpr const char* kExtensions[] = {"bmp", "ico", "png", "wmf", "emf"};
constexpr const char* kPictureKeys[] = {"WAIT",    "CLOSE", "CLOSEOVER", "CLOSECLIC", "NOLIEN",
                                        "NOCHANGE", "CHANGE", "OKCOLIS",  "UNDON",     "NOWEB",
                                        "OKLIEN",  "BADPASS", "FOND"};
// Small enough for the fuzzer's pictures to reach.
constexpr skins::SkinBudget kSmallBudget{128 * 128, 2560 * (64 * 64 + skins::kMetafileByteCost)};

QString skinFolder(const char* name) {
    return fuzzFolder().path() + QStringLiteral("/peaux/") + QLatin1String(name) + QLatin1Char('/');
}

// Applying the skin called name must fail with the loader's error, at once.
void refused(const char* name) {
    settings::WriteSetting(settings::key::Peau, name);
    Window window;
    engine::WorkingValues values;
    dialogs::RecordingDialogs dialogs;
    bool thrown = false;
    try {
        skins::UpdatePeau(window, values, dialogs, skins::LocalPictures());
    } catch (const skins::Error&) {
        thrown = true;
    }
    FUZZ_CHECK(thrown && dialogs.boxes.empty());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Pictures need the GUI part of Qt; offscreen, nothing shows.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: the font caches it holds stay reachable at exit, where
    // the leak check runs (Qt frees some of them only at thread exit).
    static const auto* app = new QGuiApplication(*argc, *argv);
    (void)app;
    settings::SetProgramFolder(fuzzFolder().path());
    const QString fuzz = skinFolder("Fuzz");
    QDir().mkpath(fuzz);
    // Files peau.ini may name, none of which may be read.
    FUZZ_CHECK(::mkfifo(QFile::encodeName(fuzz + QStringLiteral("fifo.png")).constData(), 0600) == 0);
    FUZZ_CHECK(QFile::link(QStringLiteral("/dev/zero"), fuzz + QStringLiteral("zero.bmp")));
    QFile sparse(fuzz + QStringLiteral("sparse.png"));
    FUZZ_CHECK(sparse.open(QIODevice::WriteOnly) && sparse.resize(skins::kMaxPictureFileBytes + 1));
    sparse.close();
    // Pictures that peau.ini may name beside the fuzzer's, which together
    // take a skin over the small budget: two of them over its pixels, two
    // metafiles over its drawing work.
    QImage square(60, 60, QImage::Format_RGB32);
    square.fill(Qt::red);
    FUZZ_CHECK(square.save(fuzz + QStringLiteral("wide.png"), "png"));
    FUZZ_CHECK(square.copy(0, 0, 40, 40).save(fuzz + QStringLiteral("tall.bmp"), "bmp"));
    FUZZ_CHECK(square.scaled(100, 100).save(fuzz + QStringLiteral("large.png"), "png"));
    std::vector<metafiles::Shape> shapes;
    for (int i = 0; i < 40; ++i)
        shapes.push_back({metafiles::Shape::Kind::Ellipse, {std::uint8_t(i), 0, 0}, QRect(i, i, 20, 20), {}});
    fuzzFile("peaux/Fuzz/m1.wmf", metafiles::writeWmf({64, 64}, shapes).toStdString());
    fuzzFile("peaux/Fuzz/m2.emf", metafiles::writeEmf({64, 64}, shapes).toStdString());
    // Skins whose peau.ini may not be read: over its cap, a FIFO.
    QDir().mkpath(skinFolder("Gros"));
    QFile big(skinFolder("Gros") + QStringLiteral("peau.ini"));
    FUZZ_CHECK(big.open(QIODevice::WriteOnly) && big.resize(skins::kMaxSkinIniBytes + 1));
    big.close();
    QDir().mkpath(skinFolder("Tube"));
    FUZZ_CHECK(::mkfifo(QFile::encodeName(skinFolder("Tube") + QStringLiteral("PEAU.INI")).constData(), 0600) == 0);
    refused("Gros");
    refused("Tube");
    settings::WriteSetting(settings::key::Peau, "Fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string ini = in.ConsumeRandomLengthString(4096);
    const std::string picture = in.ConsumeRemainingBytesAsString();

    fuzzFile("peaux/Fuzz/peau.ini", ini);
    for (const char* extension : kExtensions) {
        const std::string name = std::string("peaux/Fuzz/p.") + extension;
        const QString path = fuzzFile(name.c_str(), picture);
        try {
            const QImage image = skins::LoadPicture(path);
            FUZZ_CHECK(!image.isNull() && image.width() <= 4096 && image.height() <= 4096);
            // The size a metafile's headers give is the size it is drawn at.
            const QByteArray bytes(picture.data(), static_cast<qsizetype>(picture.size()));
            if (std::string_view(extension) == "wmf")
                FUZZ_CHECK(metafile::wmfSize(bytes, path) == image.size());
            if (std::string_view(extension) == "emf")
                FUZZ_CHECK(metafile::emfSize(bytes, path) == image.size());
        } catch (const skins::Error&) {
        }
    }

    // The pictures peau.ini names, under a budget the fuzzer's pictures can
    // exhaust.
    skins::SkinPictures pictures(skinFolder("Fuzz"), skins::LocalPictures(), kSmallBudget);
    for (const char* key : kPictureKeys) {
        const QString name = skins::SkinFileName(
            ansi::toUnicode(profile::readStringFrom(ini, "INTERFACE", key, "")));
        try {
            const qint64 first = pictures.load(name).image.cacheKey();
            FUZZ_CHECK(pictures.load(name).image.cacheKey() == first);
        } catch (const skins::Error&) {
        }
        FUZZ_CHECK(pictures.pixels() <= kSmallBudget.pixels);
        FUZZ_CHECK(pictures.metafileWork() <= kSmallBudget.metafileWork);
    }

    Window window;
    engine::WorkingValues values;
    dialogs::RecordingDialogs dialogs;
    try {
        skins::UpdatePeau(window, values, dialogs, skins::LocalPictures());
        FUZZ_CHECK(values.skinFolder.endsWith(QStringLiteral("peaux/Fuzz/")));
    } catch (const skins::Error&) {
    }
    return 0;
}
