// SPDX-License-Identifier: GPL-2.0-or-later
// The start-up benchmark's hook: when PAKVISTA_FIRST_PAINT is set, the line
// "first paint" goes to standard output once the window has painted for the
// first time. Without the variable nothing is installed.
#pragma once

#include <QEvent>
#include <QWidget>
#include <cstdio>

class FirstPaint : public QObject {
public:
    static void announce(QWidget& window) {
        if (qEnvironmentVariableIsSet("PAKVISTA_FIRST_PAINT"))
            window.installEventFilter(new FirstPaint(&window));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            std::fputs("first paint\n", stdout);
            std::fflush(stdout);
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    using QObject::QObject;
};
