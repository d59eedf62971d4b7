// SPDX-License-Identifier: GPL-2.0-or-later
// Small widgets of the window: the rounded message box, the segmented
// gradient progress bar and the flat button.
#pragma once

#include <QColor>
#include <QPushButton>
#include <QWidget>

namespace ui {

// A rounded rectangle, pale yellow with a black 1-pixel outline; the corner
// ellipse is a quarter of the smaller side, so the corners follow the height.
class ShapeBox : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override;
};

// A progress bar of segments filled with a horizontal gradient.
class GradientProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit GradientProgressBar(QWidget* parent = nullptr);
    int position() const { return position_; }
    void setPosition(int position);
    void setColors(const QColor& start, const QColor& end);
    QColor startColor() const { return start_; }
    QColor endColor() const { return end_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int position_ = 0;
    QColor start_{97, 155, 151};
    QColor end_{194, 217, 214};
};

// A button drawn without a frame until the pointer is over it.
class FlatButton : public QPushButton {
    Q_OBJECT
public:
    explicit FlatButton(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace ui
