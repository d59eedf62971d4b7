// SPDX-License-Identifier: GPL-2.0-or-later
// The reference of the start-up figures: a bare Qt Widgets window of the
// program's size, with the same first-paint hook.
#include "app/firstpaint.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(355, 210);
    FirstPaint::announce(window);
    window.show();
    return app.exec();
}
