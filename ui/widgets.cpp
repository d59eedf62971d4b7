// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/widgets.h"

#include "ui/accessible.h"

#include <QAccessible>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace ui {

// Paints three small widgets by hand with QPainter. The progress bar alone keeps state: its
// setters store a position or two colours and request a repaint, and its paintEvent() reads them
// when Qt next paints. It also reports position changes to assistive technologies.
void ShapeBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal corner = std::min(width(), height()) / 4.0;
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor(255, 255, 225));
    // The half-pixel inset centres the 1-pixel outline on whole pixels, inside the widget. The
    // radii are half of corner: a box 200 by 40 gives corner 10 and radii of 5.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), corner / 2, corner / 2);
}

GradientProgressBar::GradientProgressBar(QWidget* parent) : QWidget(parent) {
    ui::installAccessibility(); // read as a progress bar with its value
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void GradientProgressBar::setPosition(int position) {
    // Clamping comes before the comparison, so 150 on a full bar neither repaints nor announces
    // anything.
    position = std::clamp(position, 0, 100);
    if (position != position_) {
        position_ = position;
        update();
        // A screen reader that follows the bar hears it move.
        QAccessibleValueChangeEvent changed(this, position_);
        QAccessible::updateAccessibility(&changed);
    }
}

void GradientProgressBar::setColors(const QColor& start, const QColor& end) {
    start_ = start;
    end_ = end;
    update();
}

void GradientProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    p.setPen(QColor(90, 90, 90));
    p.setBrush(QColor(250, 250, 250));
    p.drawRect(frame);
    // Leaves one pale pixel between the outline and the segments on each side.
    const QRect inner = frame.adjusted(2, 2, -1, -1);
    const int filled = inner.width() * position_ / 100;
    if (filled <= 0)
        return;
    QLinearGradient gradient(inner.topLeft(), inner.bottomLeft());
    gradient.setColorAt(0, end_);
    gradient.setColorAt(0.5, start_);
    gradient.setColorAt(1, end_);
    constexpr int kSegment = 7, kGap = 2;
    // The last segment is cut to the filled width. For a widget 204 wide, inner is 200; position
    // 50 fills 100, so segments start at 0, 9 and so on to 99, the last 1 pixel wide.
    for (int x = 0; x < filled; x += kSegment + kGap)
        p.fillRect(QRect(inner.left() + x, inner.top(), std::min(kSegment, filled - x), inner.height()), gradient);
}

FlatButton::FlatButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
}

void FlatButton::paintEvent(QPaintEvent* event) {
    // Under the pointer or while pressed, the style paints the button; otherwise only its text is
    // drawn.
    if (underMouse() || isDown()) {
        QPushButton::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setPen(palette().color(QPalette::ButtonText));
    p.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace ui
