// SPDX-License-Identifier: GPL-2.0-or-later
// A tracker check over 127.0.0.1 against curl fetching the same two pages
// (order search and details) in one process, both against the site
// simulator. Each is timed 21 times; the ratio is of the medians.
// Goal: at most 1.5.
#include "engine/watch.h"
#include "platform/profile.h"
#include "settings/settings.h"
#include "sim/simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Times two ways of fetching the same pages and prints the ratio of their medians. main puts the
// simulator's address and parcel number into settings in a temporary folder, then runs the check
// through a board that ignores what it is told. The check has to run first, because curl's second
// address is the details address it leaves in the watch's values.
constexpr int kRuns = 21;

// The checks' window, reduced to nothing.
class NullBoard : public engine::Board {
public:
    void setStatusPicture(engine::StatusKey) override {}
    void setTitle(const QString&) override {}
    void setMessageWidth(int) override {}
    void setMessage(const QString&) override {}
    void setBoxHeight(int) override {}
    void setViewCaption(const QString&) override {}
    void setControlVisible(engine::Control, bool) override {}
    void setProgressVisible(bool) override {}
    // Stays 0 whatever setProgressPosition was given.
    int progressPosition() const override { return 0; }
    void setProgressPosition(int) override {}
    void repaintNow() override {}
    QString login() const override { return {}; }
    QString password() const override { return {}; }
    void setCredentials(const QString&, const QString&) override {}
    void showWindow() override {}
    void closeWindow() override {}
};

// Sorts the timed runs and takes the middle one: with 21 samples, index 10 has ten on either side,
// so a few slow runs hardly move the result.
double medianMs(const std::function<void()>& run) {
    std::vector<double> ms;
    run(); // warms up
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer clock;
        clock.start();
        run();
        ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    sim::Simulator site;
    QTemporaryDir dir;
    // Set before the settings are written below, so that they land in the temporary folder.
    settings::SetProgramFolder(dir.path());
    const std::string base = site.baseUrl().toStdString();
    profile::writeString(settings::SettingsFile(), "ADRESSES", "SUIVI", base);
    settings::WriteSetting(settings::key::Kiala, site.parcelNumber().toStdString());

    NullBoard board;
    http::Client client;
    dialogs::RecordingDialogs dialogs;
    shell::RecordingShell shell;
    engine::Watch watch(board, client, dialogs, shell);
    const double check = medianMs([&] { watch.VerifKiala(); });
    // A failed check would be timed as well, so a recorded box or a missing details address ends
    // the benchmark.
    if (!dialogs.boxes.empty() || watch.values().detailsAddress.empty()) {
        std::fprintf(stderr, "the tracker check failed\n");
        return 1;
    }

    const QString search = site.baseUrl() + QStringLiteral("/tnt/order?searchid=") + QString::fromLatin1(site.parcelNumber())
                           + QStringLiteral("&partner=33600103");
    const QString details = QString::fromStdString(watch.values().detailsAddress);
    const double curl = medianMs([&] {
        QProcess p;
        // Each -o pairs with one address; -f turns an HTTP error into a non-zero exit code. The
        // time includes starting the process.
        p.start(QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("-o"), QStringLiteral("/dev/null"), search,
                                         QStringLiteral("-o"), QStringLiteral("/dev/null"), details});
        if (!p.waitForFinished() || p.exitCode() != 0) {
            std::fprintf(stderr, "curl failed\n");
            std::exit(1);
        }
    });
    // A check of 3 ms against 2 ms gives 1.50; a higher ratio still exits with 0.
    std::printf("%-34s %7.2f ms  vs %7.2f ms  ratio %.2f (goal <= 1.50)\n", "tracker check vs curl, 2 pages", check,
                curl, check / curl);
    return 0;
}
