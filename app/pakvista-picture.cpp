// SPDX-License-Identifier: GPL-2.0-or-later
// pakvista-picture FILE OUT.png: draws a picture exactly as the skin loader
// does (BMP, ICO, PNG, WMF or EMF, chosen by the file's extension, within the
// loader's limits, by the picture helper beside this tool, confined as the
// program has it) and writes it as PNG, so that a skin author sees what the
// program will show. Prints the loader's error and exits with 1 when the
// picture cannot be loaded; 2 for a wrong command line or an unwritable OUT.
#include "skins/confined.h"

#include <QGuiApplication>
#include <QImage>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pakvista-picture FILE OUT.png\n");
        return 2;
    }
    // Pictures are drawn off screen: no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    const QString in = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    const QString helper =
        QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(skins::kPictureHelperName);
    QImage picture;
    try {
        picture = skins::LoadPictureConfined(in, helper);
    } catch (const skins::Error& e) {
        std::fprintf(stderr, "pakvista-picture: %s\n", e.what());
        return 1;
    }
    if (!picture.save(out, "PNG")) {
        std::fprintf(stderr, "pakvista-picture: cannot write \"%s\"\n", argv[2]);
        return 2;
    }
    return 0;
}
