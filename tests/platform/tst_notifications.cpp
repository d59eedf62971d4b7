// SPDX-License-Identifier: GPL-2.0-or-later
// Desktop notifications over a private session bus with a recording
// notification service, and the clock that counts suspended time.
#include "tests.h"

#include "platform/notifications.h"
#include "platform/singleinstance.h"
#include "platform/trace.h"
#include "platform/wakeclock.h"
#include "tests/notifyservice.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

namespace {

const QString kBody = QStringLiteral("première ligne\r\n\r\ntroisième ligne");

QImage icon() {
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(QColor(40, 160, 60, 200));
    return image;
}

} // namespace

void TestNotifications::notifyReachesTheService() {
    PrivateBus bus;
    QVERIFY2(!bus.address.isEmpty(), "dbus-daemon did not start");
    NotificationService service;
    QVERIFY(service.registerOn(bus.address));
    notifications::DesktopNotifier notifier(QStringLiteral("PakVista"), QStringLiteral("org.example.pakvista"),
                                            bus.address);
    notifier.setIcon(icon());
    int activated = 0;
    notifier.setOnActivated([&] { ++activated; });

    notifier.notify(QStringLiteral("Colis signalé !"), kBody);
    QVERIFY(QTest::qWaitFor([&] { return service.calls.size() == 1; }, 10000));
    const NotificationService::Call first = service.calls.front();
    QCOMPARE(first.appName, QStringLiteral("PakVista"));
    QCOMPARE(first.appIcon, QStringLiteral("org.example.pakvista"));
    QCOMPARE(first.summary, QStringLiteral("Colis signalé !"));
    QCOMPARE(first.body, QStringLiteral("première ligne\n\ntroisième ligne"));
    QCOMPARE(first.replacesId, 0u);
    QCOMPARE(first.actions.value(0), QStringLiteral("default"));
    QCOMPARE(first.actions.size(), 2);
    QCOMPARE(first.image, QSize(48, 48));
    QCOMPARE(first.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.example.pakvista"));
    QCOMPARE(first.timeout, -1);

    // The next one replaces it, once its number came back.
    QTest::qWait(200);
    notifier.notify(QStringLiteral("Tiens, encore là ?"), QStringLiteral("x"));
    QVERIFY(QTest::qWaitFor([&] { return service.calls.size() == 2; }, 10000));
    QCOMPARE(service.calls[1].replacesId, first.id);

    // A click on it runs the default action; on someone else's, nothing.
    service.invoke(first.id, QStringLiteral("default"));
    QVERIFY(QTest::qWaitFor([&] { return activated == 1; }, 10000));
    service.invoke(first.id + 100, QStringLiteral("default"));
    service.invoke(first.id, QStringLiteral("other"));
    QTest::qWait(300);
    QCOMPARE(activated, 1);
    // Closed on the desktop: the next one is a new one, and clicks on the
    // closed one do nothing.
    service.CloseNotification(first.id);
    QTest::qWait(200);
    service.invoke(first.id, QStringLiteral("default"));
    notifier.notify(QStringLiteral("Bonne nouvelle :"), QStringLiteral("y"));
    QVERIFY(QTest::qWaitFor([&] { return service.calls.size() == 3; }, 10000));
    QCOMPARE(service.calls[2].replacesId, 0u);
    QCOMPARE(activated, 1);
}

void TestNotifications::nothingFailsWithoutAService_data() {
    QTest::addColumn<bool>("busRuns");
    QTest::newRow("no session bus") << false;
    QTest::newRow("a bus without a notification service") << true;
}

void TestNotifications::nothingFailsWithoutAService() {
    QFETCH(bool, busRuns);
    PrivateBus bus;
    QVERIFY2(!bus.address.isEmpty(), "dbus-daemon did not start");
    QTemporaryFile traceFile;
    QVERIFY(traceFile.open());
    qputenv("PAKVISTA_TRACE", QFile::encodeName(traceFile.fileName()));
    trace::reopen();
    {
        notifications::DesktopNotifier notifier(QStringLiteral("PakVista"), QStringLiteral("org.example.pakvista"),
                                                busRuns ? bus.address : bus.nowhere());
        notifier.setIcon(icon());
        notifier.notify(QStringLiteral("Colis signalé !"), kBody);
        notifier.notify(QStringLiteral("Tiens, encore là ?"), kBody);
        // The failed calls come back while the event loop runs.
        QTest::qWait(500);
        if (busRuns) {
            // A service that comes later gets the next one.
            NotificationService service;
            QVERIFY(service.registerOn(bus.address));
            notifier.notify(QStringLiteral("Bonne nouvelle :"), kBody);
            QVERIFY(QTest::qWaitFor([&] { return service.calls.size() == 1; }, 10000));
            QCOMPARE(service.calls.front().replacesId, 0u);
        }
    }
    qunsetenv("PAKVISTA_TRACE");
    trace::reopen();
    // Traced all the same.
    QCOMPARE(traceFile.readAll().count("\tnotify\t"), busRuns ? 3 : 2);
}

void TestNotifications::anotherServiceNumbersAfresh() {
    PrivateBus bus;
    QVERIFY2(!bus.address.isEmpty(), "dbus-daemon did not start");
    NotificationService service;
    QVERIFY(service.registerOn(bus.address));
    notifications::DesktopNotifier notifier(QStringLiteral("PakVista"), QStringLiteral("org.example.pakvista"),
                                            bus.address);
    int activated = 0;
    notifier.setOnActivated([&] { ++activated; });
    notifier.notify(QStringLiteral("Colis signalé !"), kBody);
    QVERIFY(QTest::qWaitFor([&] { return service.calls.size() == 1; }, 10000));
    const uint ours = service.calls.front().id;

    // The service restarts (a new owner of its name), numbering from 1
    // again; another program's notification gets the number ours had.
    service.unregister();
    NotificationService restarted;
    QVERIFY(restarted.registerOn(bus.address));
    QCOMPARE(restarted.Notify(QStringLiteral("Autre"), 0, {}, QStringLiteral("autre"), {}, {}, {}, -1), ours);
    restarted.invoke(ours, QStringLiteral("default"));
    // Ours comes next: a new one, replacing nothing; a click on it counts.
    notifier.notify(QStringLiteral("Tiens, encore là ?"), kBody);
    QVERIFY(QTest::qWaitFor([&] { return restarted.calls.size() == 2; }, 10000));
    QCOMPARE(restarted.calls[1].replacesId, 0u);
    QCOMPARE(activated, 0);
    restarted.invoke(restarted.calls[1].id, QStringLiteral("default"));
    QVERIFY(QTest::qWaitFor([&] { return activated == 1; }, 10000));
}

void TestNotifications::aStoppedBusHoldsNothing() {
    PrivateBus bus;
    QVERIFY2(!bus.address.isEmpty(), "dbus-daemon did not start");
    NotificationService service;
    QVERIFY(service.registerOn(bus.address));
    // A timer of the calling thread: it must go on ticking however the bus
    // does.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    for (const bool connectedFirst : {true, false}) {
        notifications::DesktopNotifier notifier(QStringLiteral("PakVista"), QStringLiteral("org.example.pakvista"),
                                                bus.address);
        const qsizetype before = service.calls.size();
        if (connectedFirst) {
            notifier.notify(QStringLiteral("Colis signalé !"), kBody);
            QVERIFY(QTest::qWaitFor([&] { return service.calls.size() == before + 1; }, 10000));
        }
        // The bus hangs: notifying, then ending the notifier, holds nothing.
        bus.stop();
        notifier.notify(QStringLiteral("Tiens, encore là ?"), kBody);
        const int at = ticks;
        QVERIFY(QTest::qWaitFor([&] { return ticks >= at + 20; }, 20000));
        if (connectedFirst) {
            // The call waits on the bus, not on this thread: it arrives once
            // the bus answers.
            bus.resume();
            QVERIFY(QTest::qWaitFor([&] { return service.calls.size() == before + 2; }, 20000));
            QVERIFY(notifier.shutDown());
        } else {
            // Still connecting when it ends: the thread is left to the bus.
            QVERIFY(!notifier.shutDown(100));
            bus.resume();
        }
    }
}

void TestSingleInstance::oneProgramPerSession() {
    QTemporaryDir runtime;
    QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString key = singleinstance::sessionKey(QStringLiteral("PakVista"));
    {
        singleinstance::Guard first(key);
        QVERIFY(first.claim("raise"));
        QSignalSpy received(&first, &singleinstance::Guard::messageReceived);
        // A later program of the session hands its message over and ends.
        singleinstance::Guard second(key);
        QVERIFY(!second.claim("raise"));
        QVERIFY(received.wait(10000));
        QCOMPARE(received.front().front().toByteArray(), QByteArray("raise"));
        // A program of another session (another display) is alone in it.
        singleinstance::Guard elsewhere(singleinstance::sessionKey(QStringLiteral("PakVista")) + QStringLiteral("-2"));
        QVERIFY(elsewhere.claim("raise"));
    }
    // The lock of a program that ended without a word (killed) holds nobody.
    {
        QFile stale(runtime.filePath(key + QStringLiteral(".lock")));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        // A process number nobody has: above the kernel's largest.
        stale.write("2147483646\nPakVista\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    singleinstance::Guard after(key);
    QVERIFY(after.claim("raise"));
    qputenv("XDG_RUNTIME_DIR", saved);
}

void TestWakeClock::alarm() {
    wakeclock::BootClock clock;
    QSignalSpy spy(&clock, &wakeclock::Clock::alarm);
    const qint64 start = clock.now();
    QVERIFY(clock.asleep() >= 0);
    clock.arm(start + 150);
    QVERIFY(spy.wait(5000));
    QVERIFY(clock.now() >= start + 150);
    QCOMPARE(spy.size(), 1);
    // Once per arm: nothing more comes.
    QTest::qWait(300);
    QCOMPARE(spy.size(), 1);

    // A time already past goes off at once; a new time replaces the old one.
    clock.arm(clock.now() - 1000);
    QVERIFY(spy.wait(5000));
    clock.arm(clock.now() + 60000);
    clock.arm(clock.now() + 100);
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.size(), 3);
    // Disarmed: nothing.
    clock.arm(clock.now() + 100);
    clock.disarm();
    QTest::qWait(400);
    QCOMPARE(spy.size(), 3);
}
