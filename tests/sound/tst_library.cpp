// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests.h"

#include "platform/library.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Tests how library::Library opens, hands over and closes a shared library. The data rows put
// either no file or a bad one at a temporary path and require a LoadError naming both the path and
// the loader's reason; symbolsAndRelease then follows a real module through lookup, move and
// close.
void TestLibrary::loadFailuresExplainThemselves_data() {
    QTest::addColumn<QByteArray>("content"); // of the file at the path; null: no file
    QTest::addColumn<QByteArray>("reason");  // part of the message
    QTest::newRow("missing file") << QByteArray() << QByteArray("No such file");
    // Longer than an ELF header, so the loader objects to the content and not to a short file.
    QTest::newRow("not a library") << QByteArray(1024, 'x') << QByteArray("invalid ELF header");
}

void TestLibrary::loadFailuresExplainThemselves() {
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("PakVista.dll"));
    if (!content.isNull()) {
        // The block's end closes the file, which flushes the bytes to disk before the load.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    try {
        library::Library loaded(QFile::encodeName(path).toStdString());
        QFAIL("loaded");
    } catch (const library::LoadError& e) {
        const QByteArray message = e.what();
        QVERIFY2(message.contains(QFile::encodeName(path)) && message.contains(reason), message.constData());
    }
}

void TestLibrary::symbolsAndRelease() {
    QVERIFY_THROWS_EXCEPTION(library::LoadError, library::Library(std::string()));

    library::Library loaded(RECMODULE);
    QVERIFY(loaded.isLoaded());
    QVERIFY(loaded.symbol("ESInitModule"));
    QVERIFY(!loaded.symbol("NoSuchEntry"));
    library::Library moved = std::move(loaded);
    // The moved-from object is used on purpose: it must report itself unloaded and answer a lookup
    // with null.
    QVERIFY(!loaded.isLoaded());
    QVERIFY(!loaded.symbol("ESInitModule"));
    QVERIFY(moved.symbol("ESInitModule"));
    moved.close();
    QVERIFY(!moved.isLoaded());
}
