// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// Metafiles as a skin author sees them: pakvista-picture draws them as the
// skin loader does. The player itself is tested in tests/metafile.
class TestMetafiles : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    QString file(const QString& name) const;

  private Q_SLOTS:
    void init();
    void toolDrawsAsTheLoader_data();
    void toolDrawsAsTheLoader();
};
