// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up, peak memory and idle figures of the program against a bare Qt
// Widgets window of the same size (bench_bare_window), on a real X server
// (run it under xvfb-run).
//
//   bench_startup [--prompt] [PROGRAM]
//       --prompt   the start-up at the credential prompt alone
//       PROGRAM    another build of PakVista to measure
//
// Each run starts the program afresh with PAKVISTA_FIRST_PAINT set and times
// it from the start of the process to its "first paint" line; the peak
// memory is its VmHWM at that moment. The program and its references run
// alternately, 11 times each, and the figures are medians.
//
//  - start-up: the program with no settings (the credential prompt), from a
//    temporary program folder, against the floor (bench_floor_window: the
//    prompt's kinds of controls, Qt Network and its access manager) and the
//    bare window; three rounds, each with its own medians;
//  - full check: the program with stored credentials and parcel number
//    against the site simulator; its peak memory once the tracker check has
//    shown its status, then the wake-ups of all its threads while idle;
//  - the decoder module's libraries: the bare window with libsndfile and
//    libasound loaded at start (a third run in each round), and a dlopen of
//    both in this process;
//  - skins: the program with stored credentials (the check sequence starts)
//    in the built-in skin, in each sample skin and in the largest skin the
//    skin budget allows (every picture noise, so nothing compresses, the
//    pixels and the metafile records of a skin at their caps), each against
//    the bare window: the window must appear within 1 s whatever the skin.
//    A skin's first start (an empty picture cache: the picture helper draws
//    every picture) and a start from the cache are measured apart; then the
//    picture helper alone, drawing all the skin's pictures: its time and its
//    own peak memory.
#include "platform/profile.h"
#include "settings/Unit2.h"
#include "sim/simulator.h"
#include "platform/ansi.h"
#include "skins/confined.h"
#include "skins/picture.h"
#include "skins/samples/metafiles.h"
#include "skins/skinfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <dlfcn.h>

namespace {

constexpr int kRuns = 11;
constexpr int kRounds = 3;
constexpr int kCheckRuns = 5;
constexpr int kSkinRuns = 7;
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
    std::printf("%-36s %7.1f %-3s vs %7.1f %-3s  ratio %.2f (goal <= %.2f)\n", what, value, unit, reference, unit,
                value / reference, goal);
}

QProcessEnvironment baseEnvironment(const QString& folder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("PAKVISTA_FIRST_PAINT"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), folder + QStringLiteral("/cache"));
    env.remove(QStringLiteral("PAKVISTA_TRACE"));
    return env;
}

QString g_program = QStringLiteral(PAKVISTA_BINARY);

// A program folder holding a copy of the program and of the decoder module
// and the picture helper beside it (the helper when the program has one).
QString programIn(const QTemporaryDir& dir) {
    const QString program = dir.filePath(QStringLiteral("PakVista"));
    const QString module = dir.filePath(QStringLiteral("PakVista.dll"));
    const QString builtModule = QFileInfo(g_program).dir().filePath(QStringLiteral("PakVista.dll"));
    if ((!QFile::exists(program) && !QFile::copy(g_program, program))
        || (!QFile::exists(module) && !QFile::copy(builtModule, module))) {
        std::fprintf(stderr, "cannot copy the program and its decoder module\n");
        std::exit(1);
    }
    const QString helper = dir.filePath(QStringLiteral("pakvista-picture-helper"));
    const QString builtHelper = QFileInfo(g_program).dir().filePath(QStringLiteral("pakvista-picture-helper"));
    if (QFile::exists(builtHelper) && !QFile::exists(helper))
        QFile::copy(builtHelper, helper);
    return program;
}

// Medians of the samples of one program in one round.
struct Series {
    std::vector<double> ms, cpu, peak;
    void add(const Sample& s) {
        ms.push_back(s.ms);
        cpu.push_back(s.cpu);
        peak.push_back(s.peak);
    }
};

void startUp(const QString& bare, const QString& floor) {
    QTemporaryDir dir;
    const QString program = programIn(dir);
    const QProcessEnvironment env = baseEnvironment(dir.path());
    QProcessEnvironment preload = env;
    QStringList libraries;
    for (const char* l : kDecoderLibraries)
        libraries << QString::fromLatin1(l);
    preload.insert(QStringLiteral("LD_PRELOAD"), libraries.join(QLatin1Char(':')));

    launch(bare, dir.path(), env); // warms the caches
    launch(floor, dir.path(), env);
    launch(program, dir.path(), env);
    launch(bare, dir.path(), preload);
    for (int round = 1; round <= kRounds; ++round) {
        Series b, f, a, l;
        for (int i = 0; i < kRuns; ++i) {
            b.add(launch(bare, dir.path(), env));
            f.add(launch(floor, dir.path(), env));
            a.add(launch(program, dir.path(), env));
            l.add(launch(bare, dir.path(), preload));
        }
        std::printf("round %d of %d: medians of %d alternated runs; the program %.1f ms, %.1f MiB; the floor %.1f ms, "
                    "%.1f MiB; the bare window %.1f ms, %.1f MiB\n",
                    round, kRounds, kRuns, median(a.ms), median(a.peak), median(f.ms), median(f.peak), median(b.ms),
                    median(b.peak));
        report("  start-up to the first paint", median(a.ms), median(f.ms), "ms", 1.05);
        report("    of which CPU time", median(a.cpu), median(f.cpu), "ms", 1.05);
        report("  peak memory at the first paint", median(a.peak), median(f.peak), "MiB", 1.10);
        report("  start-up, to the bare window", median(a.ms), median(b.ms), "ms", 1.15);
        report("  peak memory, to the bare window", median(a.peak), median(b.peak), "MiB", 1.25);
        std::printf("  bare window + libsndfile, libasound  %+.1f ms (CPU %+.1f ms), %+.1f MiB at start-up\n",
                    median(l.ms) - median(b.ms), median(l.cpu) - median(b.cpu), median(l.peak) - median(b.peak));
    }
    if (QFile::exists(dir.filePath(QStringLiteral("Pakvista.ini"))))
        std::printf("warning: the credential prompt wrote settings\n");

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

// A picture of noise: every pixel its own colour, so that the file does not
// compress and decoding it costs the most.
bool writeNoise(const QString& path, QSize size, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(size.width() * 7919 + size.height());
    for (int y = 0; y < image.height(); ++y)
        random.fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), image.width());
    return image.save(path, format);
}

// The largest skin the budget allows: its pixels up to the cap, spread over
// thirteen distinct pictures in the three raster formats and a metafile;
// the metafile's drawing work up to the cap, as many small filled shapes as
// fit.
// Returns the pixels and the metafile bytes it holds.
std::pair<qint64, qint64> writeLargestSkin(const QString& folder) {
    QDir().mkpath(folder);
    const QSize metafileSize(196, 196);
    // The background as large as fits beside the twelve other pictures.
    const QSize picture(400, 400);
    qint64 left = skins::kMaxSkinPixels - 11 * qint64(picture.width()) * picture.height() -
                  qint64(metafileSize.width()) * metafileSize.height();
    const int side = static_cast<int>(std::sqrt(double(left)));
    const QSize background(side, side);
    const char* const keys[] = {"WAIT",   "CLOSE",   "CLOSEOVER", "CLOSECLIC", "NOLIEN", "NOCHANGE",
                                "CHANGE", "OKCOLIS", "UNDON",     "NOWEB",     "OKLIEN", "BADPASS"};
    const char* const formats[] = {"png", "bmp", "ico"};
    QByteArray ini = "[INTERFACE]\r\n";
    qint64 pixels = 0;
    for (int i = 0; i < 11; ++i) {
        // An icon entry is at most 256 pixels wide in its directory, but its
        // PNG image may be larger: the loader reads the image's own size.
        const char* format = formats[i % 3];
        const QString name = QStringLiteral("p%1.%2").arg(i).arg(QLatin1String(format));
        if (std::strcmp(format, "ico") == 0) {
            // An icon wrapping one PNG image.
            QByteArray png;
            const QString tmp = folder + QStringLiteral("tmp.png");
            writeNoise(tmp, picture, "png");
            QFile f(tmp);
            f.open(QIODevice::ReadOnly);
            png = f.readAll();
            f.close();
            QFile::remove(tmp);
            QByteArray ico(22, '\0');
            ico[2] = 1;
            ico[4] = 1;
            ico[10] = 1;
            ico[12] = 32;
            const quint32 length = quint32(png.size()), offset = 22;
            std::memcpy(ico.data() + 14, &length, 4);
            std::memcpy(ico.data() + 18, &offset, 4);
            QFile out(folder + name);
            out.open(QIODevice::WriteOnly);
            out.write(ico + png);
        } else {
            writeNoise(folder + name, picture, format);
        }
        pixels += qint64(picture.width()) * picture.height();
        ini += QByteArray(keys[i]) + "=" + name.toLatin1() + "\r\n";
    }
    // The last status picture: a metafile of small shapes up to the cap.
    std::vector<metafiles::Shape> shapes;
    QRandomGenerator random(42);
    QByteArray wmf;
    for (int batch = 4096;; batch = std::max(64, batch / 2)) {
        std::vector<metafiles::Shape> more = shapes;
        for (int i = 0; i < batch; ++i) {
            const int x = random.bounded(180), y = random.bounded(180);
            more.push_back({i % 2 ? metafiles::Shape::Kind::Ellipse : metafiles::Shape::Kind::Rectangle,
                            {std::uint8_t(random.bounded(256)), std::uint8_t(random.bounded(256)),
                             std::uint8_t(random.bounded(256))},
                            QRect(x, y, 4 + random.bounded(12), 4 + random.bounded(12)),
                            {}});
        }
        const QByteArray bigger = metafiles::writeWmf(metafileSize, more);
        if (skins::MetafileWork(bigger.size(), metafileSize) <= skins::kMaxSkinMetafileWork) {
            shapes = std::move(more);
            wmf = bigger;
        } else if (batch == 64) {
            break;
        }
    }
    QFile meta(folder + QStringLiteral("p11.wmf"));
    meta.open(QIODevice::WriteOnly);
    meta.write(wmf);
    meta.close();
    ini += "BADPASS=p11.wmf\r\n";
    pixels += qint64(metafileSize.width()) * metafileSize.height();
    writeNoise(folder + QStringLiteral("fond.png"), background, "png");
    pixels += qint64(background.width()) * background.height();
    ini += "FOND=fond.png\r\nPROGRESSOMB=10, 20, 30\r\nPROGRESSCLAR=200, 210, 220\r\n";
    QFile f(folder + QStringLiteral("peau.ini"));
    f.open(QIODevice::WriteOnly);
    f.write(ini);
    return {pixels, wmf.size()};
}

void copyFolder(const QString& from, const QString& to) {
    QDir().mkpath(to);
    for (const QString& file : QDir(from).entryList(QDir::Files))
        QFile::copy(from + QLatin1Char('/') + file, to + QLatin1Char('/') + file);
}

// Start-up to the first paint, kSkinRuns times against the bare window, the
// program given the environment runEnvironment() makes for each run.
void measureSkin(const QString& what, const QString& bare, const QString& program, const QString& folder,
                 const QProcessEnvironment& env, const std::function<QProcessEnvironment()>& runEnvironment) {
    std::vector<double> bareMs, appMs, bareCpu, appCpu, appMiB, bareMiB;
    for (int i = 0; i < kSkinRuns; ++i) {
        const Sample b = launch(bare, folder, env);
        const Sample a = launch(program, folder, runEnvironment());
        bareMs.push_back(b.ms);
        appMs.push_back(a.ms);
        bareCpu.push_back(b.cpu);
        appCpu.push_back(a.cpu);
        bareMiB.push_back(b.peak);
        appMiB.push_back(a.peak);
    }
    const double worst = *std::max_element(appMs.begin(), appMs.end());
    std::printf("%-42s %7.1f ms  vs %7.1f ms  ratio %.2f; slowest %.1f ms (goal < 1000 ms); "
                "CPU %.1f ms vs %.1f ms; peak %.1f MiB (ratio %.2f)\n",
                qPrintable(what), median(appMs), median(bareMs), median(appMs) / median(bareMs), worst,
                median(appCpu), median(bareCpu), median(appMiB), median(appMiB) / median(bareMiB));
}

// The picture helper beside the program drawing every picture of the skin in
// `folder`, as a first start has it do: the time from its start to its last
// answer, and its own peak memory then. Medians of kSkinRuns sessions.
void helperAlone(const QString& helper, const QString& folder) {
    if (!QFile::exists(helper))
        return; // a build without the helper
    const QString ini = folder + QStringLiteral("peau.ini");
    std::vector<double> ms, peak;
    for (int i = 0; i < kSkinRuns; ++i) {
        pid_t pid = -1;
        skins::PictureSource source{[&] {
                                        auto drawer = std::make_unique<skins::HelperDrawer>(helper);
                                        drawer->start();
                                        pid = drawer->pid();
                                        return drawer;
                                    },
                                    nullptr};
        QElapsedTimer clock;
        clock.start();
        skins::SkinPictures pictures(folder, source);
        for (const char* key : {"WAIT", "CLOSE", "CLOSEOVER", "CLOSECLIC", "NOLIEN", "NOCHANGE", "CHANGE",
                                "OKCOLIS", "UNDON", "NOWEB", "OKLIEN", "BADPASS", "FOND"}) {
            try {
                pictures.load(skins::SkinFileName(
                    ansi::toUnicode(profile::readString(ini, "INTERFACE", key, ""))));
            } catch (const skins::Error& e) {
                std::fprintf(stderr, "the picture helper failed: %s\n", e.what());
                std::exit(1);
            }
        }
        ms.push_back(clock.nsecsElapsed() / 1e6);
        peak.push_back(peakMiB(pid));
    }
    std::printf("%-42s %7.1f ms for the skin's pictures; its own peak %.1f MiB\n", "  the picture helper alone",
                median(ms), median(peak));
}

// Start-up to the first paint in each skin, the check sequence starting
// (stored credentials, nothing listening), against the bare window.
void skinStartUps(const QString& bare) {
    const QString samples = QStringLiteral(PAKVISTA_SKINS);
    const char* const skinNames[] = {"", "Hibou", "Simple", "largest"};
    for (const char* skin : skinNames) {
        QTemporaryDir dir;
        const QString program = programIn(dir);
        const QString ini = dir.filePath(QStringLiteral("Pakvista.ini"));
        for (const char* key : {"ABONNEMENT", "ADSL", "SUIVI", "SONDE"})
            profile::writeString(ini, "ADRESSES", key, "http://127.0.0.1:9");
        dialogs::RecordingDialogs quiet;
        std::string stored;
        settings::ScramblePassword("abcdefg12", "s3cret", stored, quiet);
        profile::writeString(ini, "CONFIGURATION", "LOGIN", "abcdefg12");
        profile::writeString(ini, "CONFIGURATION", "PASS", stored);
        profile::writeString(ini, "CONFIGURATION", "KIALA", "KX0042195637");
        QString what = QStringLiteral("start-up, built-in skin");
        if (std::strcmp(skin, "largest") == 0) {
            const auto [pixels, metafileBytes] = writeLargestSkin(dir.filePath(QStringLiteral("peaux/Grande/")));
            const qint64 work = skins::MetafileWork(metafileBytes, QSize(196, 196));
            profile::writeString(ini, "CONFIGURATION", "PEAU", "Grande");
            std::printf("largest skin: %lld pixels (cap %lld), a metafile of %lld bytes, drawing work %lld (cap %lld)\n",
                        static_cast<long long>(pixels), static_cast<long long>(skins::kMaxSkinPixels),
                        static_cast<long long>(metafileBytes), static_cast<long long>(work),
                        static_cast<long long>(skins::kMaxSkinMetafileWork));
            what = QStringLiteral("start-up, largest skin");
        } else if (*skin != '\0') {
            copyFolder(samples + QLatin1Char('/') + QLatin1String(skin),
                       dir.filePath(QStringLiteral("peaux/") + QLatin1String(skin)));
            profile::writeString(ini, "CONFIGURATION", "PEAU", skin);
            what = QStringLiteral("start-up, skin ") + QLatin1String(skin);
        }
        const QProcessEnvironment env = baseEnvironment(dir.path());
        launch(program, dir.path(), env); // warms the caches, the picture cache among them
        if (*skin != '\0') {
            // Each first start with a picture cache of its own, empty.
            int run = 0;
            measureSkin(what + QStringLiteral(", first start"), bare, program, dir.path(), env, [&] {
                QProcessEnvironment cold = env;
                cold.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cold-%1").arg(run++)));
                return cold;
            });
            what += QStringLiteral(", cached");
        }
        measureSkin(what, bare, program, dir.path(), env, [&] { return env; });
        if (*skin != '\0')
            helperAlone(dir.filePath(QStringLiteral("pakvista-picture-helper")),
                        dir.filePath(QStringLiteral("peaux/") +
                                     QLatin1String(std::strcmp(skin, "largest") == 0 ? "Grande" : skin) +
                                     QLatin1Char('/')));
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_startup needs an X server: run it under xvfb-run\n");
        return 1;
    }
    QStringList arguments = app.arguments().mid(1);
    // --prompt: the start-up figures at the credential prompt alone.
    const bool promptOnly = arguments.removeAll(QStringLiteral("--prompt")) > 0;
    // Another build of the program may be named, to compare two builds.
    if (!arguments.isEmpty())
        g_program = arguments.front();
    const QString bare = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_bare_window");
    startUp(bare, QCoreApplication::applicationDirPath() + QStringLiteral("/bench_floor_window"));
    if (promptOnly)
        return 0;
    fullCheck(bare);
    skinStartUps(bare);
    return 0;
}
