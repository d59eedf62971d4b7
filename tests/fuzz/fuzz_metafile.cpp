// SPDX-License-Identifier: GPL-2.0-or-later
// The metafile player on any bytes, as a WMF and as an EMF, for a screen of
// 1, 1.5 or 2 device pixels to a pixel (as the first byte says): drawing
// either gives a picture of the size that the headers give at that ratio,
// within the largest side, or throws the player's error.
#include "fuzz.h"
#include "metafile/metafile.h"

#include <QGuiApplication>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Text needs the GUI part of Qt and its fonts; offscreen, nothing shows.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: the font caches it holds stay reachable at exit, where
    // the leak check runs (Qt frees some of them only at thread exit).
    static const auto* app = new QGuiApplication(*argc, *argv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString path = QStringLiteral("fuzz.wmf");
    const double ratio = size > 0 ? 1.0 + (data[0] % 3) * 0.5 : 1.0;
    for (const bool emf : {false, true}) {
        try {
            const QImage picture =
                emf ? metafile::drawEmf(bytes, path, ratio) : metafile::drawWmf(bytes, path, ratio);
            const QSize header = emf ? metafile::emfSize(bytes, path) : metafile::wmfSize(bytes, path);
            FUZZ_CHECK(!picture.isNull() && picture.devicePixelRatio() <= ratio);
            FUZZ_CHECK((QSizeF(header) * picture.devicePixelRatio()).toSize() == picture.size());
            FUZZ_CHECK(picture.width() <= metafile::kMaxSide && picture.height() <= metafile::kMaxSide);
        } catch (const metafile::Error&) {
        }
    }
    // Let Qt's font cache trim itself, as the program's event loop lets it.
    QCoreApplication::processEvents();
    return 0;
}
