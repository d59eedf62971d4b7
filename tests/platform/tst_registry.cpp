// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests.h"

#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// What makes the autostart folder fail: a file where the folder should be
// (nothing can be read or written), an entry that is a folder (it cannot be
// removed). The window's answer to each failure is tested with a failing list
// of its own.
void TestRegistry::autostartFolderFailures() {
    QTemporaryDir config;
    const QString folder = config.filePath(QStringLiteral("autostart"));
    registry::AutostartFolder list(folder);
    QVERIFY(!list.has(QStringLiteral("PakVista"))); // no folder yet: no entry, no error
    list.remove(QStringLiteral("PakVista"));        // removing what is not there is no error

    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY_THROWS_EXCEPTION(registry::Error, list.has(QStringLiteral("PakVista")));
    QVERIFY_THROWS_EXCEPTION(registry::Error,
                             list.add(QStringLiteral("PakVista"), QStringLiteral("/p/PakVista"), {QStringLiteral("-start")}));

    QVERIFY(blocker.remove());
    QVERIFY(QDir(config.path()).mkpath(QStringLiteral("autostart/PakVista.desktop/inside")));
    QVERIFY_THROWS_EXCEPTION(registry::Error, list.remove(QStringLiteral("PakVista")));
}
