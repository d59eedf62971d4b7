// SPDX-License-Identifier: GPL-2.0-or-later
// The program's close with a hung sound server (bench_sound --program-close,
// under xvfb-run): the real program with the skin "Hibou" against the site
// simulator, its check's status sound playing on the bench's own server,
// which then stops (SIGSTOP); from the click on the close button to the
// program's exit. Prints "close <median ms>" on its last line.
#include "tests/decoder/pulseserver.h"
#include "tests/e2e/run.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// One run; the close in milliseconds, or -1.
qint64 closeOnce(pulsetest::PulseServer& server) {
    pulsetest::SinkRecorder recorder(server);
    if (!recorder.waitForFrames(2205, 10000))
        return -1;
    Run run;
    run.installSampleSkins();
    run.storeCredentials();
    run.ini("CONFIGURATION", "KIALA", "KX0042195637");
    run.ini("CONFIGURATION", "PEAU", "Hibou");
    // The parcel at the relay point: the check ends on a status sound that plays a while.
    run.sim.terminate();
    run.sim.waitForFinished(3000);
    run.sim.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--start"),
                          QStringLiteral("relay")});
    run.sim.start();
    if (!run.sim.waitForReadyRead(10000))
        return -1;
    const std::string base = QString::fromUtf8(run.sim.readLine()).trimmed().section(QLatin1Char(' '), -1).toStdString();
    for (const char* key : {"ABONNEMENT", "ADSL", "SUIVI"})
        run.ini("ADRESSES", key, base);
    run.ini("ADRESSES", "SONDE", base + "/sonde");
    run.start();
    if (!run.waitFor(QStringLiteral("sound"), QStringLiteral("undon.ogg"), 20000) ||
        !QTest::qWaitFor([&] { return pulsetest::firstLoudFrame(recorder.samples(), 1) >= 0; }, 10000))
        return -1;
    server.hang();
    QTest::qWait(200);
    run.pointAtTheCloseButton();
    QElapsedTimer clock;
    clock.start();
    Run::clickHere();
    const bool ended = run.app.waitForFinished(60000);
    const qint64 ms = clock.elapsed();
    server.resume();
    return ended && run.app.exitCode() == 0 ? ms : -1;
}

} // namespace

int measureProgramClose(const char* self) {
    int argc = 1;
    char* argv[] = {const_cast<char*>(self), nullptr};
    QCoreApplication app(argc, argv);
    pulsetest::PulseServer server({22050, 1});
    if (!server.isRunning()) {
        std::fprintf(stderr, "bench_sound: %s\n", server.error().c_str());
        return 1;
    }
    for (const auto& [name, value] : server.environment())
        qputenv(name.c_str(), QByteArray::fromStdString(value));
    qunsetenv("PAKVISTA_AUDIO_DEVICE");
    qunsetenv("PAKVISTA_TRACE");
    std::vector<qint64> closes;
    for (int run = 0; run < 3; ++run) {
        const qint64 ms = closeOnce(server);
        if (ms < 0)
            return 1;
        closes.push_back(ms);
    }
    std::sort(closes.begin(), closes.end());
    std::printf("close %lld\n", static_cast<long long>(closes[closes.size() / 2]));
    return 0;
}
