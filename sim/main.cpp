// SPDX-License-Identifier: GPL-2.0-or-later
// pakvista-sim: the site simulator as a program, for trying PakVista by hand.
// Listens on 127.0.0.1, moves the parcel one step on at each order search,
// prints one line once ready and one line per request on stderr, and quits
// cleanly on SIGINT or SIGTERM.
#include "sim/simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The signal handler only writes a byte here; the event loop reads it.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where write() is allowed but Qt and stdio calls are not. The pipe does
// not block, so a full one makes the write fail instead of hanging the handler; the result can be
// ignored, since the bytes already waiting wake the event loop.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// Hands back the exit code 2, so that main can print and leave in one statement. A simulator that
// cannot start gives 1 instead.
int fail(const QString& message) {
    std::fprintf(stderr, "pakvista-sim: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pakvista-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Plays the provider console and the parcel tracking site on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (default 8081)."),
                                        QStringLiteral("N"), QStringLiteral("8081"));
    const QCommandLineOption loginOption(QStringLiteral("login"),
                                         QStringLiteral("Console login (default abcdefg12)."),
                                         QStringLiteral("L"), QStringLiteral("abcdefg12"));
    const QCommandLineOption passwordOption(QStringLiteral("password"),
                                            QStringLiteral("Console password (default s3cret)."),
                                            QStringLiteral("P"), QStringLiteral("s3cret"));
    const QCommandLineOption numberOption(
        QStringLiteral("number"),
        QStringLiteral("Parcel number on the follow-up page (default KX0042195637; empty: none)."),
        QStringLiteral("N"), QStringLiteral("KX0042195637"));
    const QCommandLineOption startOption(
        QStringLiteral("start"),
        QStringLiteral("Parcel state at start: notyet (default), transit, relay or collected."),
        QStringLiteral("state"), QStringLiteral("notyet"));
    const QCommandLineOption stepsOption(QStringLiteral("steps"),
                                         QStringLiteral("Transit steps (default 2)."), QStringLiteral("N"),
                                         QStringLiteral("2"));
    const QCommandLineOption noOfferOption(QStringLiteral("no-offer"),
                                           QStringLiteral("Leave the migration offer off the console page."));
    parser.addOptions(
        {portOption, loginOption, passwordOption, numberOption, startOption, stepsOption, noOfferOption});
    // Handles --help and unknown options itself and ends the program there; the code below sees
    // only options the parser knows.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().constFirst()));

    bool ok = false;
    // toUInt clears ok for text that is no unsigned number. The upper bound keeps the later cast
    // to quint16 from wrapping: 65537 would become port 1.
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535)
        return fail(QStringLiteral("bad port %1").arg(parser.value(portOption)));
    const int steps = parser.value(stepsOption).toInt(&ok);
    if (!ok || steps < 1 || steps > 99)
        return fail(QStringLiteral("bad number of steps %1 (1 to 99)").arg(parser.value(stepsOption)));
    const QString start = parser.value(startOption);
    sim::Parcel state;
    if (start == QStringLiteral("notyet"))
        state = sim::Parcel::NotYet;
    else if (start == QStringLiteral("transit"))
        state = sim::Parcel::InTransit;
    else if (start == QStringLiteral("relay"))
        state = sim::Parcel::AtRelay;
    else if (start == QStringLiteral("collected"))
        state = sim::Parcel::Collected;
    else
        return fail(QStringLiteral("bad start state %1 (notyet, transit, relay or collected)").arg(start));

    // The pipe must exist before the handlers are installed, or an early signal would write to
    // descriptor -1. O_NONBLOCK also lets the draining loop below come to an end.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(QStringLiteral("cannot create a pipe"));
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restarts slow system calls that a signal interrupts, where the system supports it, instead
    // of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        // Empties the pipe: the notifier fires as long as bytes are left. Several signals in a row
        // thus end in one quit.
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        QCoreApplication::quit();
    });

    // The inner block destroys the simulator before the pipe is closed and while the application
    // object still exists.
    int exitCode = 0;
    {
        // Declared outside the try block so that it outlives it; the constructor reports failure
        // by throwing.
        std::unique_ptr<sim::Simulator> simulator;
        try {
            simulator = std::make_unique<sim::Simulator>(static_cast<quint16>(port));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "pakvista-sim: %s\n", e.what());
            return 1;
        }
        simulator->setCredentials(parser.value(loginOption).toUtf8(), parser.value(passwordOption).toUtf8());
        simulator->setParcelNumber(parser.value(numberOption).toUtf8());
        simulator->setParcel(state, steps);
        // The option is a negative one, so its presence turns the offer off.
        simulator->setOfferShown(!parser.isSet(noOfferOption));
        simulator->setAdvanceOnSearch(true);
        simulator->setObserver([](const sim::Request& request) {
            // A status of 0 is printed as a dash.
            const QByteArray code = request.status ? QByteArray::number(request.status) : QByteArray("-");
            std::fprintf(stderr, "%s %s %s\n", request.method.constData(), request.path.constData(),
                         code.constData());
        });
        std::printf("pakvista-sim listening on %s\n", qPrintable(simulator->baseUrl()));
        // Output to a pipe or a file is buffered in full, so without the flush a script waiting
        // for the ready line would not see it while the simulator runs.
        std::fflush(stdout);
        exitCode = app.exec();
    }
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    return exitCode;
}
