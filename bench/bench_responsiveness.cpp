// SPDX-License-Identifier: GPL-2.0-or-later
// How late the waiting thread's timers tick while a request stalls, and
// while desktop notifications go to a session bus that hangs.
//
// A request to a server that accepts and never answers waits in the client's
// local event loop; meanwhile a 10 ms timer of the same thread records how
// late each tick comes. Goal: worst lateness under 20 ms.
// Then the same timer runs while notifications are handed to a notifier
// whose bus (a private dbus-daemon) is stopped with SIGSTOP before its first
// connection. Goal: worst lateness under 50 ms.
#include "platform/http.h"
#include "platform/notifications.h"
#include "sim/simulator.h"
#include "tests/notifyservice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    sim::Simulator site;
    site.setFault(sim::Route::Probe, sim::Fault::Stall);
    http::Limits limits;
    limits.timeoutMs = 3000;
    http::Client client(limits);

    constexpr int kPeriodMs = 10;
    std::vector<qint64> lateness;
    QElapsedTimer clock;
    qint64 expected = kPeriodMs;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        lateness.push_back(std::max<qint64>(0, now - expected));
        expected = now + kPeriodMs;
    });
    clock.start();
    timer.start(kPeriodMs);
    try {
        client.get(site.baseUrl().toStdString() + "/sonde");
    } catch (const http::Error&) {
    }
    timer.stop();
    std::sort(lateness.begin(), lateness.end());
    const qint64 worst = lateness.empty() ? -1 : lateness.back();
    const qint64 median = lateness.empty() ? -1 : lateness[lateness.size() / 2];
    std::printf("stalled request of %.1f s: %zu ticks of %d ms, median lateness %lld ms, worst %lld ms; "
                "ratio to the 20 ms goal %.2f (goal <= 1.00)\n",
                clock.elapsed() / 1000.0, lateness.size(), kPeriodMs, static_cast<long long>(median),
                static_cast<long long>(worst), worst / 20.0);

    // A hung session bus.
    PrivateBus bus;
    if (bus.address.isEmpty()) {
        std::printf("hung bus: dbus-daemon did not start\n");
        return 1;
    }
    bus.stop();
    lateness.clear();
    {
        notifications::DesktopNotifier notifier(QStringLiteral("PakVista"), QStringLiteral("org.example.pakvista"),
                                                bus.address);
        QElapsedTimer busClock;
        busClock.start();
        expected = clock.elapsed() + kPeriodMs;
        timer.start(kPeriodMs);
        for (int i = 0; i < 5; ++i) {
            notifier.notify(QStringLiteral("Colis signalé !"), QStringLiteral("Votre colis est arrivé."));
            QTest::qWait(400);
        }
        timer.stop();
        // Ending it while the bus still hangs holds nothing either.
        notifier.shutDown(100);
        std::sort(lateness.begin(), lateness.end());
        const qint64 busWorst = lateness.empty() ? -1 : lateness.back();
        std::printf("hung session bus, 5 notifications over %.1f s: %zu ticks of %d ms, worst lateness %lld ms; "
                    "ratio to the 50 ms goal %.2f (goal <= 1.00)\n",
                    busClock.elapsed() / 1000.0, lateness.size(), kPeriodMs, static_cast<long long>(busWorst),
                    busWorst / 50.0);
    }
    bus.resume();
    return 0;
}
