// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up, peak memory and idle figures of the program against a bare Qt
// Widgets window of the same size (bench_bare_window), on a real X server
// (run it under xvfb-run).
//
//   bench_startup [PROGRAM]     PROGRAM: another build of PakVista to measure
//
// Each run starts the program afresh with PAKVISTA_FIRST_PAINT set and times
// it from the start of the process to its "first paint" line; the peak
// memory is its VmHWM at that moment. The program and the bare window run
// alternately, 11 times each, and the figures are medians.
//
//  - start-up: the program with no settings (the credential prompt), from a
//    temporary program folder;
//  - full check: the program with stored credentials and parcel number
//    against the site simulator; its peak memory once the tracker check has
//    shown its status, then the wake-ups of all its threads while idle;
//  - the decoder module's libraries: the bare window with libsndfile and
//    libasound loaded at start (a third run in each round), and a dlopen of
//    both in this process.
#include "platform/profile.h"
#include "settings/Unit2.h"
#include "sim/simulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <dlfcn.h>

namespace {

constexpr int kRuns = 11;
constexpr int kCheckRuns = 5;
constexpr int kIdleSeconds = 5;
const char* const kDecoderLibraries[] = {"libsndfile.so.1", "libasound.so.2"};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A field of /proc/<pid>/status, in its own unit (kB or a count).
qint64 statusField(const QString& path, const QByteArray& name) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').front().toLongLong();
    return -1;
}

double peakMiB(qint64 pid) {
    return statusField(QStringLiteral("/proc/%1/status").arg(pid), "VmHWM") / 1024.0;
}

// Context switches of every thread of a process: each one is a wake-up.
qint64 contextSwitches(qint64 pid) {
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString status = tasks.filePath(task) + QStringLiteral("/status");
        total += statusField(status, "voluntary_ctxt_switches") + statusField(status, "nonvoluntary_ctxt_switches");
    }
    return total;
}

// CPU time of every thread of a process so far, in ms: the start-up's own
// work, which the machine's load does not stretch as it does the wall clock.
double cpuMs(qint64 pid) {
    qint64 ns = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (f.open(QIODevice::ReadOnly))
            ns += f.readAll().split(' ').front().toLongLong();
    }
    return ns / 1e6;
}

struct Sample {
    double ms = 0;
    double cpu = 0;
    double peak = 0;
};

// Starts program, waits for its first paint, then for ready() (polled while
// the program runs), measures, calls after() and kills it.
Sample launch(const QString& program, const QString& folder, const QProcessEnvironment& env,
              const std::function<bool()>& ready = [] { return true; },
              const std::function<void(qint64 pid)>& after = {}) {
    QProcess p;
    p.setProgram(program);
    p.setWorkingDirectory(folder);
    p.setProcessEnvironment(env);
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start();
    QByteArray out;
    while (!out.contains("first paint\n")) {
        if (!p.waitForReadyRead(20000)) {
            std::fprintf(stderr, "%s never painted\n", qPrintable(program));
            std::exit(1);
        }
        out += p.readAllStandardOutput();
    }
    Sample s;
    s.ms = clock.nsecsElapsed() / 1e6;
    s.cpu = cpuMs(p.processId());
    QElapsedTimer waited;
    waited.start();
    while (!ready()) {
        if (waited.elapsed() > 30000) {
            std::fprintf(stderr, "%s: the check never ended\n", qPrintable(program));
            std::exit(1);
        }
        QThread::msleep(20);
    }
    s.peak = peakMiB(p.processId());
    if (after)
        after(p.processId());
    p.kill();
    p.waitForFinished();
    return s;
}

void report(const char* what, double value, double reference, const char* unit, double goal) {
    std::printf("%-34s %7.1f %-3s vs %7.1f %-3s  ratio %.2f (goal <= %.2f)\n", what, value, unit, reference, unit,
                value / reference, goal);
}

QProcessEnvironment baseEnvironment(const QString& folder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("PAKVISTA_FIRST_PAINT"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    env.remove(QStringLiteral("PAKVISTA_TRACE"));
    return env;
}

QString g_program = QStringLiteral(PAKVISTA_BINARY);

// A program folder holding a copy of the program and of the decoder module
// beside it.
QString programIn(const QTemporaryDir& dir) {
    const QString program = dir.filePath(QStringLiteral("PakVista"));
    const QString module = dir.filePath(QStringLiteral("PakVista.dll"));
    const QString builtModule = QFileInfo(g_program).dir().filePath(QStringLiteral("PakVista.dll"));
    if ((!QFile::exists(program) && !QFile::copy(g_program, program))
        || (!QFile::exists(module) && !QFile::copy(builtModule, module))) {
        std::fprintf(stderr, "cannot copy the program and its decoder module\n");
        std::exit(1);
    }
    return program;
}

void startUp(const QString& bare) {
    QTemporaryDir dir;
    const QString program = programIn(dir);
    const QProcessEnvironment env = baseEnvironment(dir.path());
    QProcessEnvironment preload = env;
    QStringList libraries;
    for (const char* l : kDecoderLibraries)
        libraries << QString::fromLatin1(l);
    preload.insert(QStringLiteral("LD_PRELOAD"), libraries.join(QLatin1Char(':')));

    launch(bare, dir.path(), env); // warms the caches
    launch(program, dir.path(), env);
    launch(bare, dir.path(), preload);
    std::vector<double> bareMs, bareCpu, bareMiB, appMs, appCpu, appMiB, loadedMs, loadedCpu, loadedMiB;
    for (int i = 0; i < kRuns; ++i) {
        const Sample b = launch(bare, dir.path(), env);
        const Sample a = launch(program, dir.path(), env);
        const Sample l = launch(bare, dir.path(), preload);
        bareMs.push_back(b.ms);
        bareCpu.push_back(b.cpu);
        bareMiB.push_back(b.peak);
        appMs.push_back(a.ms);
        appCpu.push_back(a.cpu);
        appMiB.push_back(a.peak);
        loadedMs.push_back(l.ms);
        loadedCpu.push_back(l.cpu);
        loadedMiB.push_back(l.peak);
    }
    if (QFile::exists(dir.filePath(QStringLiteral("Pakvista.ini"))))
        std::printf("warning: the credential prompt wrote settings\n");
    report("start-up to the first paint", median(appMs), median(bareMs), "ms", 1.15);
    report("  of which CPU time", median(appCpu), median(bareCpu), "ms", 1.15);
    report("peak memory at the first paint", median(appMiB), median(bareMiB), "MiB", 1.25);

    std::printf("bare window + libsndfile, libasound  %+.1f ms (CPU %+.1f ms), %+.1f MiB at start-up\n",
                median(loadedMs) - median(bareMs), median(loadedCpu) - median(bareCpu),
                median(loadedMiB) - median(bareMiB));
    QElapsedTimer clock;
    clock.start();
    for (const char* l : kDecoderLibraries)
        if (!dlopen(l, RTLD_NOW | RTLD_LOCAL))
            std::printf("cannot load %s: %s\n", l, dlerror());
    std::printf("dlopen of libsndfile and libasound     %.1f ms in a running process\n", clock.nsecsElapsed() / 1e6);
}

void fullCheck(const QString& bare) {
    sim::Simulator site;
    std::vector<double> bareMiB, appMiB;
    double wakeups = -1;
    for (int i = 0; i < kCheckRuns; ++i) {
        QTemporaryDir dir;
        const QString program = programIn(dir);
        const QString ini = dir.filePath(QStringLiteral("Pakvista.ini"));
        const std::string base = site.baseUrl().toStdString();
        for (const char* key : {"ABONNEMENT", "ADSL", "SUIVI"})
            profile::writeString(ini, "ADRESSES", key, base);
        profile::writeString(ini, "ADRESSES", "SONDE", base + "/sonde");
        dialogs::RecordingDialogs quiet;
        std::string stored;
        settings::ScramblePassword("abcdefg12", "s3cret", stored, quiet);
        profile::writeString(ini, "CONFIGURATION", "LOGIN", "abcdefg12");
        profile::writeString(ini, "CONFIGURATION", "PASS", stored);
        profile::writeString(ini, "CONFIGURATION", "KIALA", site.parcelNumber().toStdString());

        QProcessEnvironment env = baseEnvironment(dir.path());
        const QString trace = dir.filePath(QStringLiteral("trace.txt"));
        env.insert(QStringLiteral("PAKVISTA_TRACE"), trace);
        const auto checked = [&] {
            QFile f(trace);
            return f.open(QIODevice::ReadOnly) && f.readAll().contains("\tstatus\tCHANGE\t");
        };
        const auto idle = [&](qint64 pid) {
            if (i > 0)
                return;
            QThread::sleep(1); // the progress bar hides itself
            const qint64 before = contextSwitches(pid);
            QThread::sleep(kIdleSeconds);
            wakeups = static_cast<double>(contextSwitches(pid) - before) / kIdleSeconds;
        };
        bareMiB.push_back(launch(bare, dir.path(), env).peak);
        appMiB.push_back(launch(program, dir.path(), env, checked, idle).peak);
    }
    report("peak memory of a full check", median(appMiB), median(bareMiB), "MiB", 1.25);
    std::printf("%-34s %7.1f per second over %d s (goal 0)\n", "idle wake-ups after a check", wakeups, kIdleSeconds);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_startup needs an X server: run it under xvfb-run\n");
        return 1;
    }
    // Another build of the program may be named, to compare two builds.
    if (argc > 1)
        g_program = QString::fromLocal8Bit(argv[1]);
    const QString bare = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_bare_window");
    startUp(bare);
    fullCheck(bare);
    return 0;
}
