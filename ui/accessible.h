// SPDX-License-Identifier: GPL-2.0-or-later
// What assistive technologies (a screen reader, through AT-SPI) read of the
// window's own controls: Qt describes its standard widgets itself; these
// give a role, and an action where there is one, to the controls that are
// drawn by hand or that react to clicks without being buttons.
#pragma once

#include <QAccessible>
#include <functional>

class QWidget;

namespace ui {

// A control that is read as `role` and offers one action, "Press", that runs
// press, as a click on it does (a picture that closes the window, a label
// that opens a link). Call it before the window is first shown.
void setPressable(QWidget* widget, QAccessible::Role role, std::function<void()> press);

// A control that only decorates (a background, a frame): not read at all.
void setDecorative(QWidget* widget);

// Makes the descriptions here the ones Qt gives; idempotent. The widgets
// drawn by hand (the progress bar) call it as they are made, before anything
// can ask for their description.
void installAccessibility();

// The window itself, read as a frame, named by its title.
void setMainWindow(QWidget* window);

} // namespace ui
