// SPDX-License-Identifier: GPL-2.0-or-later
// Hidden message windows: an object that receives numbered messages through a
// window procedure, on the thread that created it.
//
// Each window has a handle, a pointer-sized number that stays unique for the
// life of the process. Any thread may post a message to a handle; the message
// is delivered on the window's own thread by its event loop, and a message
// posted to a window that no longer exists is dropped.
//
// The only message with a meaning here is the query whether the desktop
// session may end (kQueryEndSession): a window created on the application's
// thread receives it when the session manager asks the application to save
// its state, and a result of 0 asks the session manager to cancel the end.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

namespace msgwindow {

using Handle = std::uintptr_t;
using Result = std::intptr_t;
using WindowProc = std::function<Result(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)>;

inline constexpr unsigned kQueryEndSession = 0x0011;

class MessageWindow : public QObject {
    Q_OBJECT
public:
    explicit MessageWindow(WindowProc procedure);
    ~MessageWindow() override;

    Handle handle() const { return handle_; }

protected:
    bool event(QEvent* event) override;

private:
    // Runs the window procedure; an error that leaves it goes to the error
    // handler and the message is answered with 0.
    Result dispatch(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

    WindowProc procedure_;
    Handle handle_;
};

// Posts a message to the window with that handle, from any thread. Returns
// false when no window has that handle.
bool post(Handle window, unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

// The application-wide error handler, which receives the message of every
// error that leaves a window procedure. Set it once at start-up, before any
// window exists; without one the message goes to Qt's warning output.
using ErrorHandler = std::function<void(const QString& message)>;
void setErrorHandler(ErrorHandler handler);

} // namespace msgwindow
