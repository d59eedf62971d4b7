// SPDX-License-Identifier: GPL-2.0-or-later
// A picture control that also tells when the pointer enters and leaves it.
#pragma once

#include <QLabel>

class TMyImage : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

Q_SIGNALS:
    void OnMouseover(TMyImage* sender);
    void OnMouseOut(TMyImage* sender);
    void pressed(Qt::MouseButton button);
    void released(Qt::MouseButton button);
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
