// SPDX-License-Identifier: GPL-2.0-or-later
// PakVista: keeps an eye on one parcel.
#include "app/firstpaint.h"
#include "app/nodisplay.h"
#include "app/programclock.h"
#include "platform/dialogs.h"
#include "platform/msgwindow.h"
#include "platform/notifications.h"
#include "platform/shell.h"
#include "platform/singleinstance.h"
#include "platform/system.h"
#include "platform/trace.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kUsage =
    "Usage: pakvista [-start]\n"
    "Keeps an eye on one parcel: follows it on the tracking site and shows in a\n"
    "small window whether its history changed.\n"
    "\n"
    "  -start      wait a few seconds before showing the window (start at logon)\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Settings and snapshots lie beside the program when its folder is writable,\n"
    "otherwise in $XDG_CONFIG_HOME/PakVista (~/.config/PakVista).\n";

// --help and --version as the first argument, answered before any window or
// display is needed. Returns false for every other command line.
bool answerInformationOption(int argc, char** argv) {
    if (argc < 2)
        return false;
    if (std::strcmp(argv[1], "--help") == 0)
        std::fputs(kUsage, stdout);
    else if (std::strcmp(argv[1], "--version") == 0)
        std::fputs("PakVista " PAKVISTA_VERSION "\n", stdout);
    else
        return false;
    return true;
}

// The application-wide error handler: an error that leaves any event handler
// is shown in the error box and the event loop goes on.
class Application : public QApplication {
public:
    using QApplication::QApplication;
    dialogs::Dialogs* dialogs = nullptr;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            if (dialogs)
                dialogs->applicationError(QString::fromUtf8(e.what()));
            return false;
        }
    }
};

// A widget as the focus trace names it: its object name, or its class.
QString focusName(const QObject* o) {
    return o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : o->objectName();
}

} // namespace

int main(int argc, char** argv) {
    if (answerInformationOption(argc, argv))
        return 0;
    notifications::keepBusRuleBreachesNonFatal();
#if defined(__SANITIZE_ADDRESS__)
    // The leak check runs after every other exit handler. Qt stops its own
    // threads (its D-Bus connection manager's) in its exit handlers and stops
    // waiting for them once they left their loop; each drops its last hold
    // on its thread data only as it ends, a moment later. Registered before
    // Qt starts any of them, this handler runs after Qt's and lets them end,
    // so that the check finds what the process really left.
    std::atexit([] { sys::waitForOtherThreadsToEnd(2000); });
#endif
    const sys::DisplaySession display = sys::DisplaySession::fromEnvironment(argc, argv);
    DisplayGuard displayGuard(display);
    const std::string platform = sys::preferredPlatform(display);
    if (!platform.empty())
        qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platform));
    Application app(argc, argv);
    displayGuard.started();
    app.setApplicationName(QStringLiteral("PakVista"));
    app.setApplicationVersion(QStringLiteral(PAKVISTA_VERSION));

    // With a trace, where the keyboard goes: the window, then the widget in
    // it, or "-" when none of the program's windows has it (those who type
    // into the program wait for it).
    if (trace::enabled())
        QObject::connect(&app, &QApplication::focusChanged, &app, [](QWidget*, QWidget* now) {
            if (now)
                trace::event("focus", {focusName(now->window()), focusName(now)});
            else
                trace::event("focus", {QStringLiteral("-")});
        });

    dialogs::QtDialogs dialogs;
    dialogs.setApplicationTitle(dialogs::applicationTitle(QFileInfo(app.applicationFilePath()).fileName()));
    shell::DesktopShell shell;
    app.dialogs = &dialogs;
    // Errors leaving the sound player's hidden window go the same way.
    msgwindow::setErrorHandler([&dialogs](const QString& message) { dialogs.applicationError(message); });

    // One program per session: a later start raises the running one's
    // window and ends; a start at logon ends without a word.
    const bool atLogon = app.arguments().value(1) == QLatin1String("-start");
    singleinstance::Guard session(singleinstance::sessionKey(QStringLiteral("PakVista")));
    if (!session.claim(atLogon ? "logon" : "raise"))
        return 0;

    // The program ends when its window closes, whatever other window (a
    // message box) closed last; started at logon the window is a tool window,
    // which Qt does not count among the windows that keep it running.
    app.setQuitOnLastWindowClosed(false);

    // Named after the desktop entry and the installed icon (packaging/linux).
    notifications::DesktopNotifier notifier(QStringLiteral("PakVista"), QStringLiteral("org.example.pakvista"));
    registry::AutostartFolder logonStart;
    TForm1 form({dialogs, shell, notifier, logonStart, settings::File(), programClock()});
    QObject::connect(&session, &singleinstance::Guard::messageReceived, &form, [&form](const QByteArray& message) {
        if (message == "raise")
            form.raiseWindow();
    });
    notifier.setIcon(form.windowIcon().pixmap(48, 48).toImage());
    FirstPaint::announce(form);
    if (form.FormCreate(app.arguments().mid(1)))
        form.show();
    const int code = app.exec();
    const bool busHeld = !notifier.shutDown();
    if (form.probesStillRunning() || busHeld) {
        // A probe blocked in the system, or a bus that does not answer, would
        // hold the static destructors.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
