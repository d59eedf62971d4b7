// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// Declares a Qt Test object whose private slots run in the order written. Qt calls init before
// each test row, and each slot ending in _data beforehand, to fill the rows of the slot it is
// named after. The folder sits behind a unique pointer, so it can be replaced between rows.
class TestHelper : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    QString file(const QString& name) const;

  private Q_SLOTS:
    void init();
    void helperIsConfined();
    void helperThatCannotStartFails_data();
    void helperThatCannotStartFails();
    void helperThatMisbehavesFails_data();
    void helperThatMisbehavesFails();
    void sandboxRefuses_data();
    void sandboxRefuses();
    void memoryIsLimited_data();
    void memoryIsLimited();
    void skinPicturesComeFromTheCacheOnceDrawn();
    void metafilesAreDrawnAtTheScreensRatio_data();
    void metafilesAreDrawnAtTheScreensRatio();
    void cacheKeyFollowsWhatThePictureDependsOn_data();
    void cacheKeyFollowsWhatThePictureDependsOn();
    void untrustedCacheEntryIsDrawnAgain_data();
    void untrustedCacheEntryIsDrawnAgain();
    void cacheKeepsToItsCap();
};
