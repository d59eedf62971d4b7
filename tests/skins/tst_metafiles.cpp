// SPDX-License-Identifier: GPL-2.0-or-later
// pakvista-picture, run as a skin author runs it, draws a metafile exactly as
// the skin loader does, or prints the loader's error.
#include "tst_metafiles.h"

#include "fixtures.h"
#include "skins/drawing.h"
#include "skins/picture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using fixtures::writeFile;

void TestMetafiles::init() {
    dir_ = std::make_unique<QTemporaryDir>();
}

QString TestMetafiles::file(const QString& name) const {
    return dir_->filePath(name);
}

// ---- pakvista-picture ---------------------------------------------------------------

void TestMetafiles::toolDrawsAsTheLoader_data() {
    QTest::addColumn<QString>("picture"); // a file of the corpus, or a name for junk
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error"); // %1 is the picture's path
    QTest::newRow("WMF") << u"inkscape/shapes.wmf"_s << 0 << QString();
    QTest::newRow("EMF") << u"libreoffice/text.emf"_s << 0 << QString();
    QTest::newRow("junk named EMF") << u"junk.emf"_s << 1
                                    << u"pakvista-picture: \"%1\" is not a valid enhanced metafile: it is truncated"_s;
    QTest::newRow("unknown extension") << u"junk.svg"_s << 1
                                       << u"pakvista-picture: Unknown picture file extension (.svg)"_s;
}

void TestMetafiles::toolDrawsAsTheLoader() {
    QFETCH(QString, picture);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    QString path = QDir(QStringLiteral(PAKVISTA_METAFILE_CORPUS)).filePath(picture);
    if (!QFile::exists(path)) {
        path = file(picture);
        QVERIFY(writeFile(path, "junk"));
    }
    const QString out = file(u"out.png"_s);
    QProcess tool;
    tool.start(QStringLiteral(PAKVISTA_PICTURE_TOOL), {path, out});
    QVERIFY(tool.waitForFinished(120'000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), exitCode);
    if (exitCode != 0) {
        // Its last line (Qt may say things of its own before).
        const QStringList lines = QString::fromUtf8(tool.readAllStandardError()).trimmed().split(u'\n');
        QCOMPARE(lines.back(), QString(error).replace(u"%1"_s, path));
        QVERIFY(!QFile::exists(out));
        return;
    }
    const QImage written(out);
    const QImage loaded = skins::LoadPicture(path);
    QCOMPARE(written.size(), loaded.size());
    QCOMPARE(written.convertToFormat(QImage::Format_ARGB32), loaded.convertToFormat(QImage::Format_ARGB32));
}
