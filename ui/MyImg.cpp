// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/MyImg.h"

#include <QMouseEvent>

void TMyImage::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    Q_EMIT OnMouseover(this);
}

void TMyImage::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    Q_EMIT OnMouseOut(this);
}

void TMyImage::mousePressEvent(QMouseEvent* event) {
    Q_EMIT pressed(event->button());
}

void TMyImage::mouseReleaseEvent(QMouseEvent* event) {
    // A click is a left press and release inside the control; it comes
    // before the release itself.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
    Q_EMIT released(event->button());
}
