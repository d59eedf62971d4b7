// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests.h"

#include "platform/system.h"

#include <QTest>

void TestSystem::preferredPlatform_data() {
    QTest::addColumn<QString>("qpa");
    QTest::addColumn<bool>("argument");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("X11 desktop: Qt's choice") << "" << false << ":0" << "" << "x11" << "";
    QTest::newRow("Wayland with XWayland: X11") << "" << false << ":0" << "wayland-0" << "wayland" << "xcb";
    QTest::newRow("Wayland session type only, with X11") << "" << false << ":1" << "" << "wayland" << "xcb";
    QTest::newRow("pure Wayland: Qt's choice") << "" << false << "" << "wayland-0" << "wayland" << "";
    QTest::newRow("user chose by variable") << "wayland" << false << ":0" << "wayland-0" << "wayland" << "";
    QTest::newRow("user chose by argument") << "" << true << ":0" << "wayland-0" << "wayland" << "";
}

void TestSystem::preferredPlatform() {
    QFETCH(QString, qpa);
    QFETCH(bool, argument);
    QFETCH(QString, display);
    QFETCH(QString, wayland);
    QFETCH(QString, session);
    QFETCH(QString, chosen);
    const sys::DisplaySession s{qpa.toStdString(), argument, display.toStdString(), wayland.toStdString(),
                                session.toStdString()};
    QCOMPARE(QString::fromStdString(sys::preferredPlatform(s)), chosen);
}
