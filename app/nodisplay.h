// SPDX-License-Identifier: GPL-2.0-or-later
// Without a graphical display the program says so in its own words on
// standard error and ends with exit code 1, instead of Qt's abort (exit 134)
// and its advice to reinstall.
//
// With neither DISPLAY nor WAYLAND_DISPLAY set (and no platform chosen by
// the user) it stops before Qt tries. When a display is named but cannot be
// opened, Qt reports a fatal error while the application is made: a message
// handler in place for that time turns it into the same message; what Qt
// said on the way is kept and shown only when the start goes on.
#pragma once

#include "platform/system.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

class DisplayGuard {
public:
    // Ends the program at once when there is plainly no display.
    explicit DisplayGuard(const sys::DisplaySession& session) : session_(session) {
        if (session.qpaPlatform.empty() && !session.platformArgument && session.display.empty()
            && session.waylandDisplay.empty())
            fail();
        current_ = this;
        previous_ = qInstallMessageHandler(handle);
    }
    // Once the application is made: Qt's messages go their usual way again.
    void started() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
        for (const Held& m : held_) {
            const QMessageLogContext context(nullptr, 0, nullptr, m.category.constData());
            if (previous_)
                previous_(m.type, context, m.text);
            else
                std::fprintf(stderr, "%s\n", m.text.toLocal8Bit().constData());
        }
        held_.clear();
    }
    ~DisplayGuard() {
        if (current_ == this)
            started();
    }
    DisplayGuard(const DisplayGuard&) = delete;
    DisplayGuard& operator=(const DisplayGuard&) = delete;

private:
    struct Held {
        QtMsgType type;
        QByteArray category;
        QString text;
    };

    [[noreturn]] void fail() const {
        const std::string& p = session_.qpaPlatform;
        if (!p.empty() && p.rfind("xcb", 0) != 0 && p.rfind("wayland", 0) != 0)
            std::fprintf(stderr, "PakVista: the display platform \"%s\" cannot be started\n",
                         session_.qpaPlatform.c_str());
        else
            std::fputs("PakVista: no graphical display found (DISPLAY and WAYLAND_DISPLAY are not set or "
                       "cannot be opened)\n",
                       stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtFatalMsg)
            current_->fail();
        current_->held_.append({type, QByteArray(context.category ? context.category : "default"), text});
    }

    static inline DisplayGuard* current_ = nullptr;
    sys::DisplaySession session_;
    QtMessageHandler previous_ = nullptr;
    QList<Held> held_;
};
