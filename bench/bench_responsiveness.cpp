// SPDX-License-Identifier: GPL-2.0-or-later
// How late the waiting thread's timers tick while a request stalls.
//
// A request to a server that accepts and never answers waits in the client's
// local event loop; meanwhile a 10 ms timer of the same thread records how
// late each tick comes. Goal: worst lateness under 20 ms.
#include "platform/http.h"
#include "sim/simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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
    return 0;
}
