// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/msgwindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QSessionManager>
#include <QThread>
#include <mutex>
#include <unordered_map>

namespace msgwindow {
namespace {

const QEvent::Type kMessageEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class MessageEvent : public QEvent {
public:
    MessageEvent(unsigned msg, std::uintptr_t w, std::intptr_t l)
        : QEvent(kMessageEventType), message(msg), wParam(w), lParam(l) {}
    const unsigned message;
    const std::uintptr_t wParam;
    const std::intptr_t lParam;
};

// The living windows by handle. A window leaves the table before it is
// destroyed, under the same lock that post() holds while it queues an event,
// so an event is never queued for a destroyed window (and Qt drops the events
// still queued for a window when it is destroyed).
struct Registry {
    std::mutex mutex;
    std::unordered_map<Handle, MessageWindow*> windows;
    Handle lastHandle = 0;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

ErrorHandler& errorHandler() {
    static ErrorHandler handler;
    return handler;
}

void reportError(const QString& message) {
    if (const ErrorHandler& handler = errorHandler())
        handler(message);
    else
        qWarning("%s", qUtf8Printable(message));
}

} // namespace

MessageWindow::MessageWindow(WindowProc procedure) : procedure_(std::move(procedure)) {
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        handle_ = ++r.lastHandle;
        r.windows.emplace(handle_, this);
    }
#ifndef QT_NO_SESSIONMANAGER
    // The session manager's request arrives on the application's thread and
    // carries a manager that must be answered there and then.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app && app->thread() == QThread::currentThread()) {
        connect(
            app, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager& manager) {
                if (dispatch(kQueryEndSession, 0, 0) == 0)
                    manager.cancel();
            },
            Qt::DirectConnection);
    }
#endif
}

MessageWindow::~MessageWindow() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.windows.erase(handle_);
}

bool MessageWindow::event(QEvent* event) {
    if (event->type() != kMessageEventType)
        return QObject::event(event);
    const auto* message = static_cast<const MessageEvent*>(event);
    dispatch(message->message, message->wParam, message->lParam);
    return true;
}

Result MessageWindow::dispatch(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    try {
        return procedure_(message, wParam, lParam);
    } catch (const std::exception& e) {
        reportError(QString::fromUtf8(e.what()));
    } catch (...) {
        reportError(QStringLiteral("Unknown error in a window procedure"));
    }
    return 0;
}

bool post(Handle window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.windows.find(window);
    if (it == r.windows.end())
        return false;
    QCoreApplication::postEvent(it->second, new MessageEvent(message, wParam, lParam));
    return true;
}

void setErrorHandler(ErrorHandler handler) { errorHandler() = std::move(handler); }

} // namespace msgwindow
