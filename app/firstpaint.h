// SPDX-License-Identifier: GPL-2.0-or-later
// The start-up benchmark's hook: when PAKVISTA_FIRST_PAINT is set, the line
// "first paint" goes to standard output once the window has painted for the
// first time on the screen. Paints into a picture (QWidget::render, which the
// program uses to find its outline before the window is shown) do not count:
// only a paint while the window is exposed does. Without the variable nothing
// is installed.
#pragma once

#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <cstdio>

class FirstPaint : public QObject {
public:
    static void announce(QWidget& window) {
        if (qEnvironmentVariableIsSet("PAKVISTA_FIRST_PAINT"))
            window.installEventFilter(new FirstPaint(&window));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QWindow* handle = static_cast<QWidget*>(watched)->windowHandle();
        if (event->type() == QEvent::Paint && handle && handle->isExposed()) {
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
