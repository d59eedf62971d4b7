// SPDX-License-Identifier: GPL-2.0-or-later
// Applying a skin whatever its files hold: peau.ini of any bytes and a
// picture of any bytes under each extension the loader knows (WMF and EMF
// through the metafile player). Applying either succeeds or throws the
// loader's error; loading a picture either gives a picture within the
// loader's size limit, for a metafile the size its headers give, or throws.
#include "fuzz.h"
#include "settings/settings.h"
#include "skins/UpdatePeau.h"
#include "skins/metafile.h"
#include "skins/picture.h"

#include <QDir>
#include <QGuiApplication>
#include <fuzzer/FuzzedDataProvider.h>
#include <string_view>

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

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Pictures need the GUI part of Qt; offscreen, nothing shows.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    settings::SetProgramFolder(fuzzFolder().path());
    QDir(fuzzFolder().path()).mkpath(QStringLiteral("peaux/Fuzz"));
    settings::WriteSetting("PEAU", "Fuzz");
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
                FUZZ_CHECK(skins::metafile::wmfSize(bytes, path) == image.size());
            if (std::string_view(extension) == "emf")
                FUZZ_CHECK(skins::metafile::emfSize(bytes, path) == image.size());
        } catch (const skins::Error&) {
        }
    }

    Window window;
    engine::WorkingValues values;
    dialogs::RecordingDialogs dialogs;
    try {
        skins::UpdatePeau(window, values, dialogs);
        FUZZ_CHECK(values.skinFolder.endsWith(QStringLiteral("peaux/Fuzz/")));
    } catch (const skins::Error&) {
    }
    return 0;
}
