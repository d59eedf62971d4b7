// SPDX-License-Identifier: GPL-2.0-or-later
// The skins: the picture loader with every format and every broken file, the
// list of installed skins, and UpdatePeau applying a skin folder to a
// recording window, with every way it can fail and the state it leaves.
#include "tests/testmain.h"

#include "fixtures.h"
#include "tst_metafiles.h"
#include "platform/ansi.h"
#include "platform/profile.h"
#include "settings/settings.h"
#include "skins/UpdatePeau.h"
#include "skins/picture.h"
#include "skins/skinfolder.h"
#include "skins/skinmenu.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

using fixtures::writeFile;
using skins::Holder;

namespace {

const char* const kHolderNames[] = {"Image1",  "Image2",  "MyImage1", "Image3", "Image4",
                                    "Image5",  "Image6",  "Image7",   "Image8", "Image9",
                                    "Image10", "Image11", "Image12",  "Image13"};

QString sizeText(QSize size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// The window, as the events it receives.
struct RecordingTarget : skins::Target {
    QStringList events;

    void setPicture(Holder holder, const QImage& picture) override {
        events << QStringLiteral("%1 %2 %3")
                      .arg(QLatin1String(kHolderNames[static_cast<int>(holder)]), sizeText(picture.size()),
                           QColor(picture.pixel(0, 0)).name());
    }
    void setWindowWidth(int width) override { events << QStringLiteral("width %1").arg(width); }
    void setWindowHeight(int height) override { events << QStringLiteral("height %1").arg(height); }
    void setBackgroundSize(QSize size) override { events << QStringLiteral("background ") + sizeText(size); }
    void moveCloseButton(QPoint p) override { events << QStringLiteral("close %1,%2").arg(p.x()).arg(p.y()); }
    void moveCopyright(QPoint p) override {
        events << QStringLiteral("copyright %1,%2").arg(p.x()).arg(p.y());
    }
    void setProgressStartColor(const QColor& c) override { events << QStringLiteral("start ") + c.name(); }
    void setProgressEndColor(const QColor& c) override { events << QStringLiteral("end ") + c.name(); }

    qsizetype pictures() const {
        return std::count_if(events.begin(), events.end(), [](const QString& e) {
            return e.startsWith(u"Image") || e.startsWith(u"MyImage");
        });
    }
};

const QStringList kPictureEvents = {
    u"Image1 196x196 #010000"_s,  u"Image2 18x18 #020000"_s,    u"MyImage1 18x18 #020000"_s,
    u"Image3 18x18 #030000"_s,    u"Image4 18x18 #040000"_s,    u"Image5 196x196 #050000"_s,
    u"Image6 196x196 #060000"_s,  u"Image7 195x196 #070000"_s,  u"Image8 196x195 #080000"_s,
    u"Image9 196x196 #090000"_s,  u"Image10 196x196 #0a0000"_s, u"Image11 196x196 #0b0000"_s,
    u"Image12 196x196 #0c0000"_s, u"Image13 355x210 #0d0000"_s,
};

QStringList soundNames(const engine::WorkingValues& values) {
    return QStringList(values.soundNames.begin(), values.soundNames.end());
}

// In the order of the status keys: WAIT, NOWEB, BADPASS, NOLIEN, OKLIEN,
// NOCHANGE, CHANGE, OKCOLIS, UNDON.
const QStringList kSkinSounds = {u"wait.ogg"_s,   u"noweb.ogg"_s,   u"badpass.ogg"_s,
                                 u"nolien.ogg"_s, u"oklien.ogg"_s,  u"nochange.ogg"_s,
                                 u"change.ogg"_s, u"okcolis.ogg"_s, u"undon.ogg"_s};
const QStringList kBuiltInSounds = QStringList(9, QStringLiteral("X"));

// The message of the skins::Error that `run` throws; empty when it throws none.
template <typename Run> QString errorOf(Run run) {
    try {
        run();
    } catch (const skins::Error& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// One call of UpdatePeau and what it left.
struct Applied {
    RecordingTarget target;
    engine::WorkingValues values;
    dialogs::RecordingDialogs dialogs;
    QString error = errorOf([this] { skins::UpdatePeau(target, values, dialogs); });
};

// An expected message with its %1 filled in.
QString filled(QString text, const QString& path) {
    return text.replace(u"%1"_s, path);
}

void setPeau(const QString& name) {
    settings::WriteSetting("PEAU", ansi::encode(name));
}

} // namespace

class TestSkins : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;

    QString program() const { return dir_->path() + QLatin1Char('/'); }
    QString peaux() const { return skins::SkinsFolder(); }

  private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        settings::SetProgramFolder(dir_->path());
    }

    // ---- The picture loader --------------------------------------------

    void loadsEveryFormat_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QColor>("color");
        const QColor teal(0, 128, 128);
        QTest::newRow("bmp") << fixtures::solidPicture({30, 20}, teal, "bmp") << u"a.bmp"_s << QSize(30, 20)
                             << QPoint(29, 19) << teal;
        QTest::newRow("ico") << fixtures::solidPicture({32, 32}, teal, "ico") << u"a.ico"_s << QSize(32, 32)
                             << QPoint(5, 5) << teal;
        QTest::newRow("png") << fixtures::solidPicture({7, 9}, teal, "png") << u"a.png"_s << QSize(7, 9)
                             << QPoint(3, 3) << teal;
        QTest::newRow("extension in upper case") << fixtures::solidPicture({7, 9}, teal, "png") << u"a.PNG"_s
                                                 << QSize(7, 9) << QPoint(0, 0) << teal;
        QTest::newRow("extension in mixed case") << fixtures::solidPicture({7, 9}, teal, "bmp") << u"a.Bmp"_s
                                                 << QSize(7, 9) << QPoint(0, 0) << teal;
        const QColor red(255, 0, 0), green(0, 160, 0), blue(0, 0, 255), none(0, 0, 0, 0);
        const QSize sample = fixtures::kSampleSize;
        for (const auto& [name, data] :
             {std::pair{"wmf", fixtures::sampleWmf()}, std::pair{"emf", fixtures::sampleEmf()}}) {
            const QString file = QStringLiteral("a.") + QString::fromLatin1(name).toUpper();
            QTest::addRow("%s rectangle", name) << data << file << sample << QPoint(30, 25) << red;
            QTest::addRow("%s ellipse", name) << data << file << sample << QPoint(80, 30) << green;
            QTest::addRow("%s polygon", name) << data << file << sample << QPoint(40, 68) << blue;
            QTest::addRow("%s pie", name) << data << file << sample << QPoint(140, 30) << QColor(200, 100, 0);
            QTest::addRow("%s see-through beside the pie", name)
                << data << file << sample << QPoint(120, 50) << none;
            QTest::addRow("%s see-through beside the shapes", name)
                << data << file << sample << QPoint(110, 70) << none;
        }
    }
    void loadsEveryFormat() {
        QFETCH(QByteArray, data);
        QFETCH(QString, file);
        QFETCH(QSize, size);
        QFETCH(QPoint, at);
        QFETCH(QColor, color);
        QVERIFY(writeFile(program() + file, data));
        const QImage image = skins::LoadPicture(program() + file);
        QCOMPARE(image.size(), size);
        QCOMPARE(image.pixelColor(at), color);
    }

    void refusesBrokenPictures_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("error"); // %1 is the file's path

        const QByteArray png = fixtures::solidPicture({40, 40}, Qt::red, "png");
        const QByteArray bmp = fixtures::solidPicture({40, 40}, Qt::red, "bmp");
        const QByteArray ico = fixtures::solidPicture({32, 32}, Qt::red, "ico");
        const QByteArray wmf = fixtures::sampleWmf();
        const QByteArray emf = fixtures::sampleEmf();
        const auto patched = [](QByteArray data, qsizetype at, QByteArray bytes) {
            return data.replace(at, bytes.size(), bytes);
        };

        QTest::newRow("unknown extension") << png << u"a.gif"_s << u"Unknown picture file extension (.gif)"_s;
        QTest::newRow("no extension") << png << u"a"_s << u"Unknown picture file extension (.)"_s;
        QTest::newRow("dot in a folder name only")
            << png << u"a.png.d/b"_s << u"Unknown picture file extension (.)"_s;
        QTest::newRow("empty file") << QByteArray() << u"a.png"_s << u"Cannot read picture \"%1\""_s;
        QTest::newRow("bmp named png") << bmp << u"a.png"_s << u"Cannot read picture \"%1\""_s;
        QTest::newRow("png named bmp") << png << u"a.bmp"_s << u"Cannot read picture \"%1\""_s;
        QTest::newRow("truncated png")
            << png.left(png.size() / 2) << u"a.png"_s << u"Cannot read picture \"%1\""_s;
        QTest::newRow("truncated bmp") << bmp.left(60) << u"a.bmp"_s << u"Picture \"%1\" is truncated"_s;
        QTest::newRow("truncated ico")
            << ico.left(ico.size() - 100) << u"a.ico"_s << u"Picture \"%1\" is truncated"_s;
        QTest::newRow("junk ico") << QByteArray(300, '\x01') << u"a.ico"_s << u"Cannot read picture \"%1\""_s;
        // Width and height of the BITMAPINFOHEADER.
        QTest::newRow("bmp claiming 60000 x 60000")
            << patched(bmp, 18, QByteArray("\x60\xEA\0\0\x60\xEA\0\0", 8)) << u"a.bmp"_s
            << u"Cannot read picture \"%1\""_s;
        QTest::newRow("png claiming 5000 x 5000") << fixtures::pngClaiming({5000, 5000}) << u"a.png"_s
                                                  << u"Picture \"%1\" is too large (5000 x 5000 pixels)"_s;
        QTest::newRow("wmf junk") << QByteArray(300, 'x') << u"a.wmf"_s
                                  << u"\"%1\" is not a valid Windows metafile: it has no placeable header"_s;
        QTest::newRow("wmf without its placeable header")
            << wmf.mid(22) << u"a.wmf"_s
            << u"\"%1\" is not a valid Windows metafile: it has no placeable header"_s;
        QTest::newRow("wmf with a wrong header after the placeable one")
            << patched(wmf, 22, QByteArray("\x07\0", 2)) << u"a.wmf"_s
            << u"\"%1\" is not a valid Windows metafile: its header is wrong"_s;
        QTest::newRow("truncated wmf") << wmf.left(wmf.size() - 10) << u"a.wmf"_s
                                       << u"\"%1\" is not a valid Windows metafile: a record does not fit"_s;
        QTest::newRow("wmf without its end record")
            << wmf.left(wmf.size() - 6) << u"a.wmf"_s
            << u"\"%1\" is not a valid Windows metafile: it is truncated"_s;
        // Right and bottom of the placeable frame, with one unit per inch.
        QTest::newRow("wmf claiming a huge frame")
            << patched(wmf, 10, QByteArray("\x30\x75\x30\x75\x01\x00", 6)) << u"a.wmf"_s
            << u"Picture \"%1\" is too large (2880000 x 2880000 pixels)"_s;
        QTest::newRow("wmf with an empty frame")
            << patched(wmf, 10, QByteArray("\0\0\0\0", 4)) << u"a.wmf"_s
            << u"\"%1\" is not a valid Windows metafile: its frame is empty"_s;
        // The header's largest record, smaller than the records that follow.
        QTest::newRow("wmf lying about its largest record")
            << patched(wmf, 22 + 12, QByteArray("\x04\0\0\0", 4)) << u"a.wmf"_s
            << u"\"%1\" is not a valid Windows metafile: a record does not fit"_s;
        QTest::newRow("emf junk") << QByteArray(300, 'x') << u"a.emf"_s
                                  << u"\"%1\" is not a valid enhanced metafile: its header is wrong"_s;
        QTest::newRow("truncated emf") << emf.left(emf.size() - 8) << u"a.emf"_s
                                       << u"\"%1\" is not a valid enhanced metafile: it is truncated"_s;
        QTest::newRow("emf shorter than its header")
            << emf.left(60) << u"a.emf"_s << u"\"%1\" is not a valid enhanced metafile: it is truncated"_s;
        // Right and bottom of the frame, in hundredths of a millimetre.
        QTest::newRow("emf claiming a huge frame")
            << patched(emf, 32, QByteArray("\0\0\0\x10\0\0\0\x10", 8)) << u"a.emf"_s
            << u"Picture \"%1\" is too large (10145592 x 10145592 pixels)"_s;
        // A record size that runs past the end of the data.
        QTest::newRow("emf record running past the end")
            << patched(emf, 108 + 4, QByteArray("\0\0\x01\0", 4)) << u"a.emf"_s
            << u"\"%1\" is not a valid enhanced metafile: a record does not fit"_s;
        QTest::newRow("wmf named emf")
            << wmf << u"a.emf"_s << u"\"%1\" is not a valid enhanced metafile: its header is wrong"_s;
        QTest::newRow("emf named wmf")
            << emf << u"a.wmf"_s << u"\"%1\" is not a valid Windows metafile: it has no placeable header"_s;
    }
    void refusesBrokenPictures() {
        QFETCH(QByteArray, data);
        QFETCH(QString, file);
        QFETCH(QString, error);
        const QString path = program() + file;
        QVERIFY(writeFile(path, data));
        const QString message = errorOf([&path] { skins::LoadPicture(path); });
        QVERIFY2(message.startsWith(filled(error, path)), qPrintable(message));
    }

    void drawsWmfText() {
        QVERIFY(writeFile(program() + u"a.wmf"_s, fixtures::textWmf()));
        const QImage image = skins::LoadPicture(program() + u"a.wmf"_s);
        QCOMPARE(image.size(), QSize(100, 40));
        // Ink on the line of text, none below it.
        const auto inked = [&image](QRect area) {
            int count = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    count += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
            return count;
        };
        QVERIFY(inked(QRect(8, 0, 60, 24)) > 20);
        QCOMPARE(inked(QRect(0, 26, 100, 14)), 0);
    }

    void drawsWmfBitmap_data() {
        QTest::addColumn<int>("sourceY");
        QTest::addColumn<int>("sourceHeight");
        QTest::addColumn<QColor>("top");
        QTest::addColumn<QColor>("bottom");
        QTest::newRow("whole bitmap") << 0 << 2 << QColor(Qt::red) << QColor(Qt::blue);
        QTest::newRow("bottom row") << 0 << 1 << QColor(Qt::blue) << QColor(Qt::blue);
        QTest::newRow("top row") << 1 << 1 << QColor(Qt::red) << QColor(Qt::red);
    }
    void drawsWmfBitmap() {
        QFETCH(int, sourceY);
        QFETCH(int, sourceHeight);
        QFETCH(QColor, top);
        QFETCH(QColor, bottom);
        QVERIFY(writeFile(program() + u"a.wmf"_s, fixtures::bitmapWmf(sourceY, sourceHeight)));
        const QImage image = skins::LoadPicture(program() + u"a.wmf"_s);
        QCOMPARE(image.size(), QSize(60, 60));
        QCOMPARE(image.pixelColor(30, 15), top);
        QCOMPARE(image.pixelColor(30, 45), bottom);
        QCOMPARE(image.pixelColor(5, 5).alpha(), 0);
    }

    // Every byte of a metafile set to 0x00, to 0x7F and to 0xFF in turn: each
    // damaged file either draws or fails with an Error, never worse.
    void survivesDamagedMetafiles_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("file");
        QTest::newRow("wmf") << fixtures::sampleWmf() << u"a.wmf"_s;
        QTest::newRow("emf") << fixtures::sampleEmf() << u"a.emf"_s;
    }
    void survivesDamagedMetafiles() {
        QFETCH(QByteArray, data);
        QFETCH(QString, file);
        const QString path = program() + file;
        int failed = 0;
        for (qsizetype at = 0; at < data.size(); ++at) {
            for (char value : {'\x00', '\x7F', '\xFF'}) {
                QByteArray damaged = data;
                damaged[at] = value;
                QVERIFY(writeFile(path, damaged));
                failed += errorOf([&path] { skins::LoadPicture(path); }).isEmpty() ? 0 : 1;
            }
        }
        QVERIFY(failed > 0);
    }

    void refusesWhatIsNoFile_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("size"); // of a sparse file; -1: none, -2: a folder
        QTest::addColumn<QString>("error");
        QTest::newRow("missing file")
            << u"absent.png"_s << qint64(-1) << u"Cannot open file \"%1\". No such file or directory"_s;
        QTest::newRow("folder") << u"folder.png"_s << qint64(-2)
                                << u"Cannot open file \"%1\". Not a regular file"_s;
        QTest::newRow("picture over the size cap")
            << u"big.png"_s << skins::kMaxPictureFileBytes + 1
            << u"Picture file \"%1\" is too large (more than 33554432 bytes)"_s;
        QTest::newRow("metafile over its size cap")
            << u"big.emf"_s << skins::kMaxMetafileBytes + 1
            << u"Picture file \"%1\" is too large (more than 4194304 bytes)"_s;
    }
    void refusesWhatIsNoFile() {
        QFETCH(QString, file);
        QFETCH(qint64, size);
        QFETCH(QString, error);
        const QString path = program() + file;
        if (size == -2) {
            QVERIFY(QDir().mkpath(path));
        } else if (size >= 0) {
            QFile sparse(path);
            QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(size));
        }
        QCOMPARE(errorOf([&path] { skins::LoadPicture(path); }), filled(error, path));
    }

    // ---- The skin menu ---------------------------------------------------

    void listsInstalledSkins_data() {
        QTest::addColumn<QStringList>(
            "entries"); // "skin:", "bare:" (no peau.ini), "file:", "upper:" (PEAU.INI)
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("no peaux folder") << QStringList() << QStringList();
        QTest::newRow("folders with peau.ini, by name whatever the case")
            << QStringList{u"skin:zebre"_s, u"skin:Hibou"_s, u"skin:abeille"_s}
            << QStringList{u"abeille"_s, u"Hibou"_s, u"zebre"_s};
        QTest::newRow("folder without peau.ini left out")
            << QStringList{u"bare:vide"_s, u"skin:Hibou"_s} << QStringList{u"Hibou"_s};
        QTest::newRow("plain file left out")
            << QStringList{u"file:notes.txt"_s, u"skin:Hibou"_s} << QStringList{u"Hibou"_s};
        QTest::newRow("hidden folder left out")
            << QStringList{u"skin:.cachee"_s, u"skin:Hibou"_s} << QStringList{u"Hibou"_s};
        QTest::newRow("peau.ini matched with its case")
            << QStringList{u"upper:Majuscule"_s, u"skin:Hibou"_s} << QStringList{u"Hibou"_s};
        QTest::newRow("name with blanks and accents")
            << QStringList{u"skin:Été chaud"_s} << QStringList{u"Été chaud"_s};
    }
    void listsInstalledSkins() {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, listed);
        for (const QString& entry : entries) {
            const QString kind = entry.section(QLatin1Char(':'), 0, 0);
            const QString path = peaux() + entry.section(QLatin1Char(':'), 1);
            if (kind == u"skin")
                QVERIFY(writeFile(path + QStringLiteral("/peau.ini"), "[INTERFACE]\r\n"));
            else if (kind == u"upper")
                QVERIFY(writeFile(path + QStringLiteral("/PEAU.INI"), "[INTERFACE]\r\n"));
            else if (kind == u"bare")
                QVERIFY(QDir().mkpath(path));
            else
                QVERIFY(writeFile(path, "x"));
        }
        QCOMPARE(skins::InstalledSkins(), listed);
    }

    // ---- UpdatePeau ------------------------------------------------------

    void appliesWholeSkin() {
        const QString folder = fixtures::writeCompleteSkin(QStringLiteral("Hibou"));
        setPeau(QStringLiteral("Hibou"));
        Applied applied;
        QCOMPARE(applied.error, QString());
        const QStringList after = {u"height 210"_s,   u"width 355"_s,         u"background 355x210"_s,
                                   u"close 322,15"_s, u"copyright 328,178"_s, u"start #619b97"_s,
                                   u"end #0a141e"_s};
        QCOMPARE(applied.target.events, kPictureEvents + after);
        QCOMPARE(applied.values.skinFolder, folder);
        QCOMPARE(applied.values.skinFolder, peaux() + QStringLiteral("Hibou/"));
        QCOMPARE(soundNames(applied.values), kSkinSounds);
        QVERIFY(applied.dialogs.boxes.empty());
    }

    void windowFollowsBackground_data() {
        QTest::addColumn<QSize>("background");
        QTest::addColumn<QStringList>("events"); // after the pictures, before the colours
        QTest::newRow("design size 355 x 210")
            << QSize(355, 210)
            << QStringList{u"height 210"_s, u"width 355"_s, u"background 355x210"_s, u"close 322,15"_s,
                           u"copyright 328,178"_s};
        QTest::newRow("300 x 200 keeps the height") << QSize(300, 200)
                                                    << QStringList{u"width 300"_s, u"background 300x200"_s,
                                                                   u"close 267,15"_s, u"copyright 273,168"_s};
        QTest::newRow("160 x 250 keeps the width") << QSize(160, 250)
                                                   << QStringList{u"height 250"_s, u"background 160x250"_s,
                                                                  u"close 127,15"_s, u"copyright 133,218"_s};
        QTest::newRow("169 x 209 keeps both")
            << QSize(169, 209)
            << QStringList{u"background 169x209"_s, u"close 136,15"_s, u"copyright 142,177"_s};
        QTest::newRow("170 x 210 at both thresholds")
            << QSize(170, 210)
            << QStringList{u"height 210"_s, u"width 170"_s, u"background 170x210"_s, u"close 137,15"_s,
                           u"copyright 143,178"_s};
        QTest::newRow("380 x 230 grows both")
            << QSize(380, 230)
            << QStringList{u"height 230"_s, u"width 380"_s, u"background 380x230"_s, u"close 347,15"_s,
                           u"copyright 353,198"_s};
    }
    void windowFollowsBackground() {
        QFETCH(QSize, background);
        QFETCH(QStringList, events);
        fixtures::writeCompleteSkin(QStringLiteral("Taille"), background);
        setPeau(QStringLiteral("Taille"));
        Applied applied;
        QCOMPARE(applied.error, QString());
        QCOMPARE(applied.target.events.mid(kPictureEvents.size(), events.size()), events);
    }

    void leavesMissingSkinAlone_data() {
        QTest::addColumn<QString>("peau");
        QTest::addColumn<bool>("told");
        QTest::newRow("no skin chosen") << QString() << false;
        QTest::newRow("skin folder deleted") << QStringLiteral("Parti") << true;
        QTest::newRow("skin name is a plain file") << QStringLiteral("fichier") << true;
        QTest::newRow("name climbing out") << QStringLiteral("..") << true;
        QTest::newRow("name of the skins folder itself") << QStringLiteral(".") << true;
        QTest::newRow("name with a separator") << QStringLiteral("Hibou/sous") << true;
        QTest::newRow("name with a Windows separator") << QStringLiteral("Hibou\\sous") << true;
    }
    void leavesMissingSkinAlone() {
        QFETCH(QString, peau);
        QFETCH(bool, told);
        // Whatever the name, a real skin lies where it could lead.
        fixtures::writeCompleteSkin(QStringLiteral("Hibou"));
        fixtures::writeCompleteSkin(QStringLiteral("Hibou/sous"));
        QVERIFY(writeFile(peaux() + QStringLiteral("fichier"), "x"));
        QVERIFY(writeFile(peaux() + QStringLiteral("peau.ini"), fixtures::completeSkinIni()));
        setPeau(peau);
        Applied applied;
        QCOMPARE(applied.error, QString());
        QCOMPARE(applied.target.events, QStringList());
        QCOMPARE(applied.values.skinFolder, QStringLiteral("Y"));
        QCOMPARE(soundNames(applied.values), kBuiltInSounds);
        QCOMPARE(applied.dialogs.beeps.size(), told ? 1u : 0u);
        QCOMPARE(applied.dialogs.boxes.size(), told ? 1u : 0u);
        if (told) {
            QCOMPARE(applied.dialogs.beeps[0], dialogs::Beep::Plain);
            QCOMPARE(applied.dialogs.boxes[0].icon, dialogs::Icon::Information);
            QCOMPARE(applied.dialogs.boxes[0].text,
                     QStringLiteral("\r\nVisiblement le thème n'existe plus, merci d'en choisir un autre."));
        }
    }

    void stopsAtTheFirstFailure_data() {
        QTest::addColumn<QByteArray>("from"); // a line of the complete skin's peau.ini
        QTest::addColumn<QByteArray>("to");   // what it becomes
        QTest::addColumn<QString>("error");   // %1 is the skin folder
        QTest::addColumn<int>("pictures");    // pictures applied before the error
        QTest::addColumn<bool>("sounds");     // sound names taken
        QTest::addColumn<QStringList>("colors");
        QTest::newRow("missing picture file")
            << QByteArray("NOLIEN=nolien.png") << QByteArray("NOLIEN=absent.png")
            << u"Cannot open file \"%1absent.png\". No such file or directory"_s << 5 << false
            << QStringList();
        QTest::newRow("missing picture key")
            << QByteArray("NOLIEN=nolien.png\r\n") << QByteArray() << u"Unknown picture file extension (.)"_s
            << 5 << false << QStringList();
        QTest::newRow("unknown picture extension")
            << QByteArray("CLOSE=close.bmp") << QByteArray("CLOSE=close.gif")
            << u"Unknown picture file extension (.gif)"_s << 1 << false << QStringList();
        QTest::newRow("missing background")
            << QByteArray("FOND=fond.bmp") << QByteArray("FOND=absent.bmp")
            << u"Cannot open file \"%1absent.bmp\". No such file or directory"_s << 13 << false
            << QStringList();
        QTest::newRow("start colour of two items")
            << QByteArray("97, 155, 151") << QByteArray("97, 155") << u"List index out of bounds (2)"_s << 14
            << true << QStringList();
        QTest::newRow("start colour not decimal")
            << QByteArray("97, 155, 151") << QByteArray("97, 0x9b, 151")
            << u"'0x9b' is not a valid integer value"_s << 14 << true << QStringList();
        QTest::newRow("end colour not decimal")
            << QByteArray("10 20 30") << QByteArray("10 20 $1E") << u"'$1E' is not a valid integer value"_s
            << 14 << true << QStringList{u"start #619b97"_s};
        QTest::newRow("end colour of one item")
            << QByteArray("10 20 30") << QByteArray("10") << u"List index out of bounds (1)"_s << 14 << true
            << QStringList{u"start #619b97"_s};
        QTest::newRow("no colours keep the bar's")
            << QByteArray("PROGRESSOMB=97, 155, 151\r\nPROGRESSCLAR=10 20 30\r\n") << QByteArray()
            << QString() << 14 << true << QStringList();
        QTest::newRow("blank colour keeps the bar's")
            << QByteArray("PROGRESSOMB=97, 155, 151") << QByteArray("PROGRESSOMB=  ") << QString() << 14
            << true << QStringList{u"end #0a141e"_s};
    }
    void stopsAtTheFirstFailure() {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QString, error);
        QFETCH(int, pictures);
        QFETCH(bool, sounds);
        QFETCH(QStringList, colors);
        const QString folder = fixtures::writeCompleteSkin(QStringLiteral("Hibou"));
        QByteArray ini = fixtures::completeSkinIni();
        QVERIFY(ini.contains(from));
        QVERIFY(writeFile(folder + QStringLiteral("peau.ini"), ini.replace(from, to)));
        setPeau(QStringLiteral("Hibou"));
        Applied applied;
        QCOMPARE(applied.error, filled(error, folder));
        QCOMPARE(applied.target.pictures(), pictures);
        QCOMPARE(applied.target.events.mid(0, pictures), kPictureEvents.mid(0, pictures));
        QCOMPARE(applied.target.events.filter(QRegularExpression(QStringLiteral("^(start|end) "))), colors);
        // The skin folder is switched before the first picture.
        QCOMPARE(applied.values.skinFolder, folder);
        QCOMPARE(soundNames(applied.values), sounds ? kSkinSounds : kBuiltInSounds);
    }

    void withoutSoundsEmptiesEverySoundName() {
        const QString folder = fixtures::writeCompleteSkin(QStringLiteral("Muet"));
        QByteArray ini = fixtures::completeSkinIni();
        QVERIFY(writeFile(folder + QStringLiteral("peau.ini"), ini.left(ini.indexOf("[SONS]"))));
        setPeau(QStringLiteral("Muet"));
        Applied applied;
        QCOMPARE(applied.error, QString());
        QCOMPARE(soundNames(applied.values), QStringList(9, QString()));
    }

    void keepsToTheSkinFolder_data() {
        QTest::addColumn<QString>("wait");  // WAIT's picture; %1 is the program folder
        QTest::addColumn<QString>("error"); // %1 is the skin folder; empty: it loads
        const QString outside = QStringLiteral("Cannot open file \"%1%2\". No such file in the skin folder");
        QTest::newRow("climbing out")
            << u"../../outside.png"_s << outside.arg(u"%1"_s, u"../../outside.png"_s);
        QTest::newRow("climbing out with Windows separators")
            << u"..\\..\\outside.png"_s << outside.arg(u"%1"_s, u"../../outside.png"_s);
        QTest::newRow("climbing out from a subfolder")
            << u"sub/../../Autre/wait.png"_s << outside.arg(u"%1"_s, u"sub/../../Autre/wait.png"_s);
        QTest::newRow("absolute") << u"%1outside.png"_s << outside.arg(u"%1"_s, u"%2outside.png"_s);
        QTest::newRow("drive letter") << u"C:\\outside.png"_s << outside.arg(u"%1"_s, u"C:/outside.png"_s);
        QTest::newRow("symbolic link out") << u"link.png"_s << outside.arg(u"%1"_s, u"link.png"_s);
        QTest::newRow("symbolic link to a folder out")
            << u"linkdir/wait.png"_s << outside.arg(u"%1"_s, u"linkdir/wait.png"_s);
        QTest::newRow("subfolder") << u"sub/wait.png"_s << QString();
        QTest::newRow("subfolder with a Windows separator") << u"sub\\wait.png"_s << QString();
        QTest::newRow("out and back in") << u"sub/../wait.png"_s << QString();
        QTest::newRow("symbolic link inside") << u"inside.png"_s << QString();
    }
    void keepsToTheSkinFolder() {
        QFETCH(QString, wait);
        QFETCH(QString, error);
        const QString folder = fixtures::writeCompleteSkin(QStringLiteral("Hibou"));
        fixtures::writeCompleteSkin(QStringLiteral("Autre"));
        const QByteArray picture = fixtures::solidPicture({196, 196}, QColor(1, 0, 0), "png");
        QVERIFY(writeFile(program() + QStringLiteral("outside.png"), picture));
        QVERIFY(writeFile(folder + QStringLiteral("sub/wait.png"), picture));
        QVERIFY(QFile::link(program() + QStringLiteral("outside.png"), folder + QStringLiteral("link.png")));
        QVERIFY(QFile::link(peaux() + QStringLiteral("Autre"), folder + QStringLiteral("linkdir")));
        QVERIFY(QFile::link(folder + QStringLiteral("wait.png"), folder + QStringLiteral("inside.png")));
        QByteArray ini = fixtures::completeSkinIni();
        QVERIFY(writeFile(folder + QStringLiteral("peau.ini"),
                          ini.replace("WAIT=wait.png", "WAIT=" + QByteArray::fromStdString(ansi::encode(
                                                                     filled(wait, program()))))));
        setPeau(QStringLiteral("Hibou"));
        Applied applied;
        QCOMPARE(applied.error, filled(QString(error).replace(u"%2"_s, program()), folder));
        QCOMPARE(applied.target.pictures(), error.isEmpty() ? 14 : 0);
    }

    void keepsSoundsToTheSkinFolder_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("kept");
        QTest::newRow("plain name") << QByteArray("wait.ogg") << u"wait.ogg"_s;
        QTest::newRow("missing file") << QByteArray("absent.ogg") << u"absent.ogg"_s;
        QTest::newRow("empty") << QByteArray() << u""_s;
        QTest::newRow("subfolder with a Windows separator")
            << QByteArray("sons\\wait.ogg") << u"sons/wait.ogg"_s;
        QTest::newRow("climbing out") << QByteArray("../../outside.ogg") << u""_s;
        QTest::newRow("absolute") << QByteArray("/etc/passwd") << u""_s;
        QTest::newRow("symbolic link out") << QByteArray("link.ogg") << u""_s;
    }
    void keepsSoundsToTheSkinFolder() {
        QFETCH(QByteArray, name);
        QFETCH(QString, kept);
        const QString folder = fixtures::writeCompleteSkin(QStringLiteral("Hibou"));
        QVERIFY(writeFile(program() + QStringLiteral("outside.ogg"), "OggS"));
        QVERIFY(QFile::link(program() + QStringLiteral("outside.ogg"), folder + QStringLiteral("link.ogg")));
        QByteArray ini = fixtures::completeSkinIni();
        QVERIFY(writeFile(folder + QStringLiteral("peau.ini"), ini.replace("WAIT=wait.ogg", "WAIT=" + name)));
        setPeau(QStringLiteral("Hibou"));
        Applied applied;
        QCOMPARE(applied.error, QString());
        QCOMPARE(applied.values.soundNames[static_cast<std::size_t>(engine::StatusKey::WAIT)], kept);
    }

    void survivesAnyPeauIni_data() {
        QTest::addColumn<QByteArray>("ini");
        QByteArray junk(64 * 1024, '\0');
        for (int i = 0; i < junk.size(); ++i)
            junk[i] = char((i * 7919) % 251);
        QTest::newRow("binary junk") << junk;
        QTest::newRow("10 MiB line") << QByteArray("[INTERFACE]\r\nWAIT=") +
                                            QByteArray(10 * 1024 * 1024, 'a') + ".png\r\n";
        QTest::newRow("10 MiB section name")
            << QByteArray("[") + QByteArray(10 * 1024 * 1024, 'I') + "]\r\nWAIT=wait.png\r\n";
        QTest::newRow("NUL inside the value") << QByteArray("[INTERFACE]\r\nWAIT=wa\0it.png\r\n", 29);
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("no peau.ini") << QByteArray();
    }
    void survivesAnyPeauIni() {
        QFETCH(QByteArray, ini);
        const QString folder = fixtures::writeCompleteSkin(QStringLiteral("Hibou"));
        if (QByteArrayView(QTest::currentDataTag()) == "no peau.ini")
            QVERIFY(QFile::remove(folder + QStringLiteral("peau.ini")));
        else
            QVERIFY(writeFile(folder + QStringLiteral("peau.ini"), ini));
        setPeau(QStringLiteral("Hibou"));
        Applied applied;
        // The first picture has no usable name: a value cut to 2047 bytes has
        // lost its extension, a NUL ends the value.
        QCOMPARE(applied.error, QStringLiteral("Unknown picture file extension (.)"));
        QCOMPARE(applied.values.skinFolder, folder);
    }

    // ---- The sample skins, as built --------------------------------------

    void sampleSkinsApply_data() {
        QTest::addColumn<QString>("skin");
        QTest::addColumn<QStringList>("events"); // after the pictures
        QTest::addColumn<QStringList>("sounds");
        QTest::newRow("Hibou") << u"Hibou"_s << QStringList{u"height 210"_s,         u"width 355"_s,
                                                            u"background 355x210"_s, u"close 322,15"_s,
                                                            u"copyright 328,178"_s,  u"start #3a548c"_s,
                                                            u"end #c4d0ec"_s}
                               << kSkinSounds;
        QTest::newRow("Simple") << u"Simple"_s << QStringList{u"width 300"_s,     u"background 300x200"_s,
                                                              u"close 267,15"_s,  u"copyright 273,168"_s,
                                                              u"start #708090"_s, u"end #d6dee6"_s}
                                << QStringList(9, QString());
    }
    void sampleSkinsApply() {
        QFETCH(QString, skin);
        QFETCH(QStringList, events);
        QFETCH(QStringList, sounds);
        // A copy, so that the settings file lands in the test's own folder.
        const QString built = QStringLiteral(PAKVISTA_SAMPLE_SKINS "/") + skin + QLatin1Char('/');
        const QStringList files = QDir(built).entryList(QDir::Files);
        QVERIFY(files.contains(u"peau.ini"_s));
        QVERIFY(QDir().mkpath(peaux() + skin));
        for (const QString& file : files)
            QVERIFY(QFile::copy(built + file, peaux() + skin + QLatin1Char('/') + file));
        QVERIFY(skins::InstalledSkins().contains(skin));
        setPeau(skin);
        Applied applied;
        QCOMPARE(applied.error, QString());
        QCOMPARE(applied.target.events.mid(kPictureEvents.size()), events);
        QCOMPARE(soundNames(applied.values), sounds);
        // Status pictures at their size, the close button's at theirs.
        for (const QString& e : applied.target.events.mid(0, kPictureEvents.size()))
            QVERIFY2(e.contains(u" 196x196 "_s) || e.contains(u" 18x18 "_s) || e.startsWith(u"Image13 "_s),
                     qPrintable(e));
        // The background's corners are the see-through key colour.
        const QImage fond = skins::LoadPicture(built + QString::fromStdString(profile::readString(
                                                           built + u"peau.ini"_s, "INTERFACE", "FOND", "")));
        QCOMPARE(fond.pixelColor(0, 0), QColor(48, 48, 48));
        QVERIFY(fond.pixelColor(fond.width() / 2, fond.height() / 2) != QColor(48, 48, 48));
    }

    // ---- The menu's handlers ---------------------------------------------

    void menuEntryStoresAndApplies() {
        fixtures::writeCompleteSkin(QStringLiteral("Été"));
        RecordingTarget target;
        engine::WorkingValues values;
        dialogs::RecordingDialogs dialogs;
        skins::MenuItemClick(QStringLiteral("Été"), target, values, dialogs);
        QCOMPARE(settings::ReadSetting("PEAU"), std::string("\xC9t\xE9"));
        QCOMPARE(target.pictures(), 14);
        QCOMPARE(values.skinFolder, peaux() + QStringLiteral("Été/"));
    }

    void menuEntryOutsideCp1252IsRefused() {
        settings::WriteSetting("PEAU", "Hibou");
        RecordingTarget target;
        engine::WorkingValues values;
        dialogs::RecordingDialogs dialogs;
        QVERIFY_THROWS_EXCEPTION(ansi::EncodingError,
                                 skins::MenuItemClick(QStringLiteral("猫"), target, values, dialogs));
        QCOMPARE(settings::ReadSetting("PEAU"), std::string("Hibou"));
        QCOMPARE(target.events, QStringList());
    }

    void standardEntryClearsTheSkin() {
        settings::WriteSetting("PEAU", "Hibou");
        dialogs::RecordingDialogs dialogs;
        skins::Peaustandard1Click(dialogs);
        QCOMPARE(profile::readString(settings::SettingsFile(), "CONFIGURATION", "PEAU", "(absent)"),
                 std::string());
        QCOMPARE(dialogs.beeps, std::vector<dialogs::Beep>{dialogs::Beep::Plain});
        QCOMPARE(dialogs.boxes.size(), 1u);
        QCOMPARE(dialogs.boxes[0].icon, dialogs::Icon::Information);
        QCOMPARE(dialogs.boxes[0].text,
                 QStringLiteral(
                     "Peau \"Grenouille\" rétablie. Mais manque de peau :-) elle nécessite la fermeture\r\n"
                     "du logiciel ! Ou alors vous pouvez toujours en choisir une autre  !"));
    }

    void colorTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("color"); // a colour name, or the error
        QTest::newRow("commas and blanks") << u"97, 155, 151"_s << u"#619b97"_s;
        QTest::newRow("blanks only") << u"97 155 151"_s << u"#619b97"_s;
        QTest::newRow("blanks around commas") << u" 97 ,155 ,  151 "_s << u"#619b97"_s;
        QTest::newRow("tab as a blank") << u"97\t155\t151"_s << u"#619b97"_s;
        QTest::newRow("items after the third ignored") << u"1,2,3,junk"_s << u"#010203"_s;
        QTest::newRow("signed items") << u"+1,2,3"_s << u"#010203"_s;
        QTest::newRow("item over 255 carries into the next") << u"300,0,0"_s << u"#2c0100"_s;
        QTest::newRow("two items") << u"1,2"_s << u"List index out of bounds (2)"_s;
        QTest::newRow("empty item between commas") << u"1,,3"_s << u"'' is not a valid integer value"_s;
        QTest::newRow("trailing comma makes an empty item")
            << u"1,2,"_s << u"'' is not a valid integer value"_s;
        QTest::newRow("hexadecimal item") << u"0x10,0,0"_s << u"'0x10' is not a valid integer value"_s;
        QTest::newRow("beyond a 32-bit integer")
            << u"1,2,99999999999"_s << u"'99999999999' is not a valid integer value"_s;
    }
    void colorTexts() {
        QFETCH(QString, text);
        QFETCH(QString, color);
        QString got;
        const QString error = errorOf([&] { got = skins::ParseColor(text).name(); });
        QCOMPARE(error.isEmpty() ? got : error, color);
    }
};

PAKVISTA_TEST_MAIN(TestSkins, TestMetafiles)
#include "tst_skins.moc"
