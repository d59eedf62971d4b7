#pragma once

#include <QObject>

class TestMarkers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void markers_data();
    void markers();
    void linearOnHostilePages();
};
