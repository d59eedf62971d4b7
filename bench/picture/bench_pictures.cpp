// SPDX-License-Identifier: GPL-2.0-or-later
// bench_pictures [--tool PATH] [--before PATH] [--only TEXT] [--keep DIR]:
// draws each hostile metafile of the player tests (tests/metafile/hostile.h)
// with pakvista-picture, as a skin author would, and prints its wall time and
// peak memory as ratios to what a picture may cost: 1 s and 200 MiB. With
// --before, the same files are drawn by another build of the tool too (one
// from an older commit), and both are printed side by side.
//
// Each run is limited to 60 s and 4 GiB of address space, so that a file
// that once took the machine's memory fails instead; such a run is printed
// with its end ("killed at 60 s", "signal 6").
#include "tests/metafile/hostile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <optional>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr double kWallLimit = 60;            // seconds before a run is killed
constexpr rlim_t kAddressSpace = rlim_t(4) << 30;
constexpr double kSecondsAim = 1.0;
constexpr double kMebibytesAim = 200.0;

struct Run {
    double seconds = 0;
    double cpu = 0; // user and system time: what the wall time would be on an idle core
    double mebibytes = 0;
    QString end; // "drawn", "refused", or how it ended otherwise
};

// Runs `tool IN OUT` with the limits above and measures it.
Run draw(const QString& tool, const QString& in, const QString& out) {
    QFile::remove(out);
    const QByteArray toolPath = QFile::encodeName(tool), inPath = QFile::encodeName(in),
                     outPath = QFile::encodeName(out);
    char* argv[] = {const_cast<char*>(toolPath.constData()), const_cast<char*>(inPath.constData()),
                    const_cast<char*>(outPath.constData()), nullptr};
    // The limits are set in a child of our own that then runs the tool.
    QElapsedTimer clock;
    clock.start();
    const pid_t child = fork();
    if (child == 0) {
        const rlimit space{kAddressSpace, kAddressSpace};
        setrlimit(RLIMIT_AS, &space);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execve(argv[0], argv, environ);
        _exit(127);
    }
    Run run;
    if (child < 0) {
        run.end = QStringLiteral("cannot start");
        return run;
    }
    int status = 0;
    rusage usage{};
    bool killed = false;
    for (;;) {
        const pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child)
            break;
        if (!killed && clock.elapsed() > kWallLimit * 1000) {
            ::kill(child, SIGKILL);
            killed = true;
        }
        QThread::msleep(5);
    }
    run.seconds = clock.elapsed() / 1000.0;
    run.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.mebibytes = usage.ru_maxrss / 1024.0;
    if (killed)
        run.end = QStringLiteral("killed at %1 s").arg(kWallLimit);
    else if (WIFSIGNALED(status))
        run.end = QStringLiteral("signal %1").arg(WTERMSIG(status));
    else if (WEXITSTATUS(status) == 0)
        run.end = QStringLiteral("drawn");
    else if (WEXITSTATUS(status) == 1)
        run.end = QStringLiteral("refused");
    else
        run.end = QStringLiteral("exit %1").arg(WEXITSTATUS(status));
    return run;
}

QString figures(const Run& run) {
    return QStringLiteral("%1 s (%2) cpu %3 s %4 MiB (%5) %6")
        .arg(run.seconds, 6, 'f', 2)
        .arg(run.seconds / kSecondsAim, 5, 'f', 2)
        .arg(run.cpu, 5, 'f', 2)
        .arg(run.mebibytes, 6, 'f', 0)
        .arg(run.mebibytes / kMebibytesAim, 5, 'f', 2)
        .arg(run.end, -14);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString tool = QStringLiteral(PAKVISTA_PICTURE_TOOL), before, only, keep;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--tool")
            tool = args[i + 1];
        else if (args[i] == u"--before")
            before = args[i + 1];
        else if (args[i] == u"--only")
            only = args[i + 1];
        else if (args[i] == u"--keep")
            keep = args[i + 1];
    }
    QTemporaryDir scratch;
    const QDir dir(keep.isEmpty() ? scratch.path() : keep);
    QDir().mkpath(dir.path());
    qputenv("QT_QPA_PLATFORM", "offscreen");

    std::printf("Hostile pictures drawn by pakvista-picture: wall time and peak memory, each with its ratio\n"
                "to 1 s and 200 MiB (a ratio above 1 misses the aim), and the processor time\n\n");
    std::printf("%-64s %-56s%s\n", "picture", "now", before.isEmpty() ? "" : "before");
    int missed = 0;
    for (const hostile::Picture& picture : hostile::pictures()) {
        if (!only.isEmpty() && !picture.file.contains(only) && !picture.name.contains(only))
            continue;
        const QString in = dir.filePath(picture.file);
        QFile file(in);
        if (!file.open(QIODevice::WriteOnly) || file.write(picture.data) != picture.data.size())
            return 2;
        file.close();
        const QString out = dir.filePath(picture.file + QStringLiteral(".png"));
        const Run now = draw(tool, in, out);
        missed += (now.seconds > kSecondsAim || now.mebibytes > kMebibytesAim) ? 1 : 0;
        const QString label = QStringLiteral("%1 (%2 KiB)").arg(picture.file).arg(picture.data.size() / 1024);
        QString line = QStringLiteral("%1 %2").arg(label, -64).arg(figures(now), -56);
        if (!before.isEmpty())
            line += figures(draw(before, in, out + QStringLiteral(".before.png")));
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    }
    std::printf("\n%d picture(s) over the aim\n", missed);
    return 0;
}
