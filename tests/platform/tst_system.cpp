// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests.h"

#include "platform/system.h"

#include <QTest>
#include <condition_variable>
#include <mutex>
#include <thread>

// Checks which Qt platform plugin is picked for a described session, and how the program's other
// threads are counted and waited for. Each table row describes a session through its variables and
// a flag for a command-line choice. The X11 plugin is expected only where an X display exists, the
// session shows a sign of Wayland and the user chose nothing. The thread test holds a thread at a
// condition variable, so that the count and the wait have something certain to see.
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

// A thread that is running is counted and waited for; once it ended, it is
// not. (Other threads of the test program may end meanwhile, so the count
// after is compared with the count before as a bound.)
void TestSystem::waitsForAThreadToEnd() {
    const int before = sys::otherThreads();
    std::mutex mutex;
    std::condition_variable released;
    // The waiting thread tests this flag, so a spurious wake-up does not release it, nor is a
    // notify sent before it waits lost.
    bool go = false;
    std::thread thread([&] {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return go; });
    });
    QVERIFY(sys::otherThreads() >= 1);
    // A limit of 0 must report failure here: the thread cannot end while go is false.
    QVERIFY(!sys::waitForOtherThreadsToEnd(0));
    {
        std::lock_guard lock(mutex);
        go = true;
    }
    released.notify_one();
    thread.join();
    QVERIFY(QTest::qWaitFor([&] { return sys::otherThreads() <= before; }, 10000));
}
