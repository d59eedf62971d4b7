// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <memory>

class TestMetafiles : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    QString file(const QString& name) const;

  private Q_SLOTS:
    void init();
    void drawsAsItsProducer_data();
    void drawsAsItsProducer();
    void mapsLogicalUnits_data();
    void mapsLogicalUnits();
    void drawsDegenerateShapes();
    void drawsEveryDib_data();
    void drawsEveryDib();
    void leavesCompressedDibsOut_data();
    void leavesCompressedDibsOut();
    void drawsMaskedBitmaps_data();
    void drawsMaskedBitmaps();
    void drawsGlyphIndices();
    void drawsTheEmfThatAWmfCarries();
    void textReachesNothingButThePicture();
    void stopsWhatCostsTooMuch_data();
    void stopsWhatCostsTooMuch();
    void toolDrawsAsTheLoader_data();
    void toolDrawsAsTheLoader();
};
