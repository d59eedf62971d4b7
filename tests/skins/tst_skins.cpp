// SPDX-License-Identifier: GPL-2.0-or-later
// The skins: the picture loader with every format and every broken file, the
// list of installed skins, and UpdatePeau applying a skin folder to a
// recording window, with every way it can fail and the state it leaves.
#include "tests/testmain.h"

#include "fixtures.h"
#include "tst_helper.h"
#include "tst_metafiles.h"
#include "platform/ansi.h"
#include "platform/profile.h"
#include "settings/settings.h"
#include "skins/UpdatePeau.h"
#include "skins/confined.h"
#include "skins/drawing.h"
#include "skins/picture.h"
#include "skins/skinfile.h"
#include "skins/skinfolder.h"
#include "skins/skinmenu.h"
#include "skins/samples/metafiles.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cmath>
#include <map>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

using fixtures::errorOf;
using fixtures::writeFile;
using skins::Holder;

namespace {

// Writes skin folders and pictures into a temporary program folder, runs the skin code on them and
// checks both the result and the state left behind. Most tests take a complete skin, change one
// line of its peau.ini, choose it through setPeau and then build an Applied, whose construction
// makes the call. RecordingTarget turns the calls on the window into lines of text, so that their
// order is compared along with their values. The shared state is the settings file and the skins
// folder, which init moves to a fresh place for each row; the setting must therefore be written
// after init and before the Applied is built.
const char* const kHolderNames[] = {"Image1",  "Image2",  "MyImage1", "Image3", "Image4",
                                    "Image5",  "Image6",  "Image7",   "Image8", "Image9",
                                    "Image10", "Image11", "Image12",  "Image13"};

// Gives the one spelling of a size that the expected events use: QSize(355, 210) becomes
// "355x210". Changing it means changing the event lists as well.
QString sizeText(QSize size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// The window, as the events it receives.
struct RecordingTarget : skins::Target {
    // Each setter appends one line, so comparing the whole list also checks the order of the
    // calls. The expected lists are matched character by character, so the wording of these
    // strings is part of the tests.
    QStringList events;
    // The last picture given to each holder. An event keeps just the size and one pixel, so the
    // tests of transparency, scaling and sharing read the picture from here. Reading a holder that
    // was never set through [] adds a null image.
    std::map<Holder, QImage> images;
    // The device pixels to one pixel of the skin that the window reports. It has to be set before
    // a skin is applied, as picturesAreScaledForTheScreen does; Applied leaves it at 1.
    qreal ratio = 1.0;

    qreal pictureRatio() const override { return ratio; }

    // Storing a QImage shares its pixel data and keeps its cacheKey. The tests that check for one
    // decoded picture behind several holders depend on that, so the picture must not be converted
    // or changed here.
    void setPicture(Holder holder, const QImage& picture) override {
        images[holder] = picture;
        // The holder's number is the index into kHolderNames, so that array must stay in the order
        // of the enumeration. The colour is that of the top-left pixel without its alpha: an 18 x
        // 18 picture filled with (2, 0, 0) and given to Image2 is noted as "Image2 18x18 #020000".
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
    // QColor::name() gives lower-case "#rrggbb" and leaves alpha out, so 97, 155, 151 is recorded
    // as "start #619b97".
    void setProgressStartColor(const QColor& c) override { events << QStringLiteral("start ") + c.name(); }
    void setProgressEndColor(const QColor& c) override { events << QStringLiteral("end ") + c.name(); }

    // Counts calls of setPicture by the start of their event; none of the other events begins with
    // these two words. A complete skin gives 14 although its peau.ini names 13 pictures, since the
    // CLOSE picture goes to both Image2 and MyImage1.
    qsizetype pictures() const {
        return std::count_if(events.begin(), events.end(), [](const QString& e) {
            return e.startsWith(u"Image") || e.startsWith(u"MyImage");
        });
    }
};

// What the complete skin's pictures record, in the order they are applied. The red value numbers
// the picture: 1 is WAIT, 2 is CLOSE (twice), 5 is NOLIEN, 9 is UNDON, 12 is BADPASS and 13 is
// FOND, the background. A failure at NOLIEN thus comes after five events: Image1, Image2,
// MyImage1, Image3 and Image4.
const QStringList kPictureEvents = {
    u"Image1 196x196 #010000"_s,  u"Image2 18x18 #020000"_s,    u"MyImage1 18x18 #020000"_s,
    u"Image3 18x18 #030000"_s,    u"Image4 18x18 #040000"_s,    u"Image5 196x196 #050000"_s,
    u"Image6 196x196 #060000"_s,  u"Image7 195x196 #070000"_s,  u"Image8 196x195 #080000"_s,
    u"Image9 196x196 #090000"_s,  u"Image10 196x196 #0a0000"_s, u"Image11 196x196 #0b0000"_s,
    u"Image12 196x196 #0c0000"_s, u"Image13 355x210 #0d0000"_s,
};

// Copies the names into a QStringList, so that one QCOMPARE checks all of them against a list and
// the order of the status keys is kept.
QStringList soundNames(const engine::WorkingValues& values) {
    return QStringList(values.soundNames.begin(), values.soundNames.end());
}

// In the order of the status keys: WAIT, NOWEB, BADPASS, NOLIEN, OKLIEN,
// NOCHANGE, CHANGE, OKCOLIS, UNDON.
const QStringList kSkinSounds = {u"wait.ogg"_s,   u"noweb.ogg"_s,   u"badpass.ogg"_s,
                                 u"nolien.ogg"_s, u"oklien.ogg"_s,  u"nochange.ogg"_s,
                                 u"change.ogg"_s, u"okcolis.ogg"_s, u"undon.ogg"_s};
// The names a fresh WorkingValues holds before any skin is applied; its skinFolder starts as "Y"
// in the same way. Finding these markers after a call shows that the call did not touch the
// values, whereas a skin without sounds leaves empty names.
const QStringList kBuiltInSounds = QStringList(9, QStringLiteral("X"));

// One call of UpdatePeau and what it left.
struct Applied {
    RecordingTarget target;
    engine::WorkingValues values;
    dialogs::RecordingDialogs dialogs;
    // Members are initialised in the order they are declared, so this one must stay last: its
    // initialiser calls UpdatePeau with the three members above. Merely declaring an Applied
    // applies the skin, hence setPeau and all files must be in place before it. The text is empty
    // when nothing was thrown.
    QString error = errorOf([this] { skins::UpdatePeau(target, values, dialogs); });
};

// An expected message with its %1 filled in.
QString filled(QString text, const QString& path) {
    // Replaces each %1 and leaves a text without one unchanged, so rows whose message names no
    // path go through the same call. Other markers such as %2 stay as they are, which
    // keepsToTheSkinFolder needs. The text is taken by value because replace() changes it in
    // place.
    return text.replace(u"%1"_s, path);
}

// Stores the name as the program does, in its 8-bit encoding: "Été" becomes the bytes C9 74 E9. It
// writes the setting only and applies nothing.
void setPeau(const QString& name) {
    settings::WriteSetting(settings::key::Peau, ansi::encode(name));
}

// Pictures drawn by the helper that misbehaves when a picture asks it to
// (a file holding "MISBEHAVE crash"), with a short wall time, no cache.
skins::PictureSource misbehavingPictures() {
    // The CPU limit of 10 seconds is kept far above the wall time of 1.5 seconds. A helper that
    // sleeps uses hardly any CPU time, so the wall limit is the one that ends it, and the row
    // expecting "took more than" depends on that.
    skins::HelperLimits limits;
    limits.cpuSeconds = 10;
    limits.wall = std::chrono::milliseconds(1500);
    // The limits are captured by value because the function that makes a drawer is called after
    // misbehavingPictures has returned. The null second member stands for no cache, so a picture
    // is not answered from an earlier drawing.
    return {[limits] { return std::make_unique<skins::HelperDrawer>(QStringLiteral(PAKVISTA_MISBEHAVING_HELPER), limits); },
            nullptr};
}

// The complete skin `name` with the line `from` of its peau.ini made `to`,
// and pictures that make the helper crash or stall (crash.png, sleep.png)
// and one that is no picture (junk.png); nothing when `from` is empty.
QString writeBrokenSkin(const QString& name, const QByteArray& from, const QByteArray& to) {
    // An empty `from` means a skin that does not exist: no folder is written, and the caller meets
    // the notice about a missing skin instead of an error.
    if (from.isEmpty())
        return QString();
    const QString folder = fixtures::writeCompleteSkin(name);
    writeFile(folder + u"crash.png"_s, "MISBEHAVE crash");
    writeFile(folder + u"sleep.png"_s, "MISBEHAVE sleep");
    writeFile(folder + u"junk.png"_s, "no picture at all");
    QByteArray ini = fixtures::completeSkinIni();
    // replace() changes each match and does nothing when there is none, so `from` must be spelled
    // exactly as in the fixture. Picture and sound keys share names: "WAIT=wait.png" has to
    // include the extension to leave the sound line "WAIT=wait.ogg" alone.
    writeFile(folder + u"peau.ini"_s, ini.replace(from, to));
    return folder;
}

// A file of `size` bytes that takes no room on the disk.
bool writeSparse(const QString& path, qint64 size) {
    // The folder is created first because opening a file for writing does not create missing
    // parents. A listed skin can thus be made from nothing but the path of its peau.ini.
    QDir().mkpath(QFileInfo(path).path());
    QFile sparse(path);
    // Growing an empty file with resize() leaves a hole that reads as zero bytes, so a file of 1
    // GiB is made at once. False means that the file could not be opened or grown.
    return sparse.open(QIODevice::WriteOnly) && sparse.resize(size);
}

bool makeFifo(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    // mkfifo fails when the name is already taken, so a test that turns an existing peau.ini into
    // a FIFO has to remove the file first. encodeName gives the path in the form the system call
    // expects.
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// An icon of one or two entries, each given as the bytes of its image (a PNG
// file or a bitmap header and its rows) and the width and height its
// directory entry gives (0 for 256 and more).
QByteArray icon(const std::vector<std::tuple<QByteArray, int, int>>& entries) {
    // The six bytes of an icon file's header: a reserved zero, the type 1 for icons and the number
    // of entries, each a 16-bit little-endian value. An empty list leaves just this header, with a
    // count of 0.
    QByteArray ico(6, '\0');
    qToLittleEndian<quint16>(1, ico.data() + 2);
    qToLittleEndian<quint16>(quint16(entries.size()), ico.data() + 4);
    // The first image follows the header and the whole directory, whose entries take 16 bytes
    // each: offset 22 with one entry, 38 with two. The offset then grows by the size of each
    // image, in the order in which the images are collected.
    quint32 offset = quint32(6 + 16 * entries.size());
    QByteArray images;
    for (const auto& [image, width, height] : entries) {
        QByteArray entry(16, '\0');
        // The directory has one byte for each dimension, so 256 cannot be written and 0 takes its
        // place. The value is what the test claims and need not agree with the image, which is
        // what several rows are about.
        entry[0] = char(width);
        entry[1] = char(height);
        // One colour plane and 32 bits per pixel, followed by the size of the image and where it
        // starts. The bytes at 2 and 3, the number of colours and a reserved one, stay zero.
        qToLittleEndian<quint16>(1, entry.data() + 4);
        qToLittleEndian<quint16>(32, entry.data() + 6);
        qToLittleEndian<quint32>(quint32(image.size()), entry.data() + 8);
        qToLittleEndian<quint32>(offset, entry.data() + 12);
        ico += entry;
        images += image;
        offset += quint32(image.size());
    }
    return ico + images;
}

// A 32-bit bitmap header (BITMAPINFOHEADER) of width x height, its rows
// and mask left out.
QByteArray bitmapHeader(qint32 width, qint32 height) {
    // Fields not set stay zero, which also means no compression. The height is written as given:
    // in an icon it counts the rows of the colours and of the mask together, so a caller passes 64
    // for a picture 32 pixels high.
    QByteArray header(40, '\0');
    qToLittleEndian<quint32>(40, header.data());
    qToLittleEndian<qint32>(width, header.data() + 4);
    qToLittleEndian<qint32>(height, header.data() + 8);
    qToLittleEndian<quint16>(1, header.data() + 12);
    qToLittleEndian<quint16>(32, header.data() + 14);
    return header;
}

} // namespace

// Qt Test runs the slots on one object in the order they are written, with init before each row.
// Since each row gets a new folder, no test may count on files or settings that another one left.
class TestSkins : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;

    // Ends in a slash so that a file name can be appended directly. The same text, slash included,
    // appears in the expected error messages.
    QString program() const { return dir_->path() + QLatin1Char('/'); }
    // Asks the skin code for its folder instead of building the path here. The answer follows the
    // program folder that init has set, and it ends in a separator, as the tests append a skin's
    // name directly.
    QString peaux() const { return skins::SkinsFolder(); }

  private Q_SLOTS:
    void init() {
        // The new folder exists before the assignment deletes the old one with everything in it.
        // The program folder must be switched right after that, or settings and skins would still
        // point at the deleted place.
        dir_ = std::make_unique<QTemporaryDir>();
        fixtures::useProgramFolder(dir_->path());
    }

    // ---- The picture loader --------------------------------------------

    void loadsEveryFormat_data() {
        // Each row gives the bytes, the name to save them under, the expected size, and one point
        // with the exact colour expected there.
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QColor>("color");
        const QColor teal(0, 128, 128);
        // The point (29, 19) is the last pixel of the 30 x 20 picture, so a loader that loses a
        // row or a column is noticed.
        QTest::newRow("bmp") << fixtures::solidPicture({30, 20}, teal, "bmp") << u"a.bmp"_s << QSize(30, 20)
                             << QPoint(29, 19) << teal;
        QTest::newRow("ico") << fixtures::solidPicture({32, 32}, teal, "ico") << u"a.ico"_s << QSize(32, 32)
                             << QPoint(5, 5) << teal;
        QTest::newRow("png") << fixtures::solidPicture({7, 9}, teal, "png") << u"a.png"_s << QSize(7, 9)
                             << QPoint(3, 3) << teal;
        // The same PNG data as before under the name a.PNG: the loader must choose the format
        // without regard to the case of the extension.
        QTest::newRow("extension in upper case") << fixtures::solidPicture({7, 9}, teal, "png") << u"a.PNG"_s
                                                 << QSize(7, 9) << QPoint(0, 0) << teal;
        QTest::newRow("extension in mixed case") << fixtures::solidPicture({7, 9}, teal, "bmp") << u"a.Bmp"_s
                                                 << QSize(7, 9) << QPoint(0, 0) << teal;
        const QColor red(255, 0, 0), green(0, 160, 0), blue(0, 0, 255), none(0, 0, 0, 0);
        const QSize sample = fixtures::kSampleSize;
        // Both sample metafiles hold the same shapes in the same frame of 160 x 80 pixels, so one
        // set of points serves both formats. A difference between the two players shows up as one
        // failing row.
        for (const auto& [name, data] :
             {std::pair{"wmf", fixtures::sampleWmf()}, std::pair{"emf", fixtures::sampleEmf()}}) {
            // The name is put in upper case, giving a.WMF and a.EMF, so these rows also cover
            // metafile extensions in capitals.
            const QString file = QStringLiteral("a.") + QString::fromLatin1(name).toUpper();
            QTest::addRow("%s rectangle", name) << data << file << sample << QPoint(30, 25) << red;
            QTest::addRow("%s ellipse", name) << data << file << sample << QPoint(80, 30) << green;
            QTest::addRow("%s polygon", name) << data << file << sample << QPoint(40, 68) << blue;
            QTest::addRow("%s pie", name) << data << file << sample << QPoint(140, 30) << QColor(200, 100, 0);
            // Places that no record paints must stay transparent black, alpha included. A player
            // that filled its canvas with white first would pass the rows for the shapes and fail
            // here.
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
        // The comparison is exact and includes alpha, so even a small shift in colour fails. The
        // sampled points lie inside a shape or well beside it, not on an edge.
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
        // Overwrites bytes in a copy and keeps the length, so just the chosen field is wrong. The
        // length of each patch is given since the bytes contain NULs. In the BMP, 18 is the
        // 14-byte file header plus the 4-byte size field, and 60 EA 00 00 is 60000, low byte
        // first. In the EMF, 32 is the right side of the frame: 0x10000000 hundredths of a
        // millimetre are 268435456 / 2540 inches, at 96 pixels each 10145592 pixels.
        const auto patched = [](QByteArray data, qsizetype at, QByteArray bytes) {
            return data.replace(at, bytes.size(), bytes);
        };

        // A valid PNG under an extension that is not known: the name alone decides, and the
        // contents are not used to guess the format.
        QTest::newRow("unknown extension") << png << u"a.gif"_s << u"Unknown picture file extension (.gif)"_s;
        QTest::newRow("no extension") << png << u"a"_s << u"Unknown picture file extension (.)"_s;
        // The extension is taken from the last part of the path. Searching the whole path for its
        // last dot would give ".d/b" here instead of nothing.
        QTest::newRow("dot in a folder name only")
            << png << u"a.png.d/b"_s << u"Unknown picture file extension (.)"_s;
        QTest::newRow("empty file") << QByteArray() << u"a.png"_s << u"Cannot read picture \"%1\""_s;
        // The extension selects the reader, and the reader does not fall back to another format
        // when the data disagree. The next row tests the opposite mix.
        QTest::newRow("bmp named png") << bmp << u"a.png"_s << u"Cannot read picture \"%1\""_s;
        QTest::newRow("png named bmp") << png << u"a.bmp"_s << u"Cannot read picture \"%1\""_s;
        QTest::newRow("truncated png")
            << png.left(png.size() / 2) << u"a.png"_s << u"Cannot read picture \"%1\""_s;
        // Sixty bytes keep the 14-byte file header and the 40-byte bitmap header, so the picture
        // can still be identified and the message is "truncated", not "cannot read". The next row
        // does the same with an icon whose directory is whole but whose image data end 100 bytes
        // early.
        QTest::newRow("truncated bmp") << bmp.left(60) << u"a.bmp"_s << u"Picture \"%1\" is truncated"_s;
        QTest::newRow("truncated ico")
            << ico.left(ico.size() - 100) << u"a.ico"_s << u"Picture \"%1\" is truncated"_s;
        QTest::newRow("junk ico") << QByteArray(300, '\x01') << u"a.ico"_s << u"Cannot read picture \"%1\""_s;
        // Width and height of the BITMAPINFOHEADER.
        QTest::newRow("bmp claiming 60000 x 60000")
            << patched(bmp, 18, QByteArray("\x60\xEA\0\0\x60\xEA\0\0", 8)) << u"a.bmp"_s
            << u"Cannot read picture \"%1\""_s;
        // A PNG whose header claims 25 million pixels. The message gives the claimed size, so the
        // refusal rests on the header.
        QTest::newRow("png claiming 5000 x 5000") << fixtures::pngClaiming({5000, 5000}) << u"a.png"_s
                                                  << u"Picture \"%1\" is too large (5000 x 5000 pixels)"_s;
        // The size an icon's directory gives is not the size of its image:
        // the image's own header is read before anything is decoded.
        QTest::newRow("ico wrapping a png of 5600 x 5600")
            << icon({{fixtures::pngClaiming({5600, 5600}), 0, 0}}) << u"a.ico"_s
            << u"Picture \"%1\" is too large (5600 x 5600 pixels)"_s;
        // The header's height of 64 counts colour rows and mask rows, hence the 32 in the message.
        // The directory's width of 0 would mean 256, but the message reports the 60000 of the
        // bitmap header.
        QTest::newRow("ico bitmap entry 60000 pixels wide")
            << icon({{bitmapHeader(60000, 64) + QByteArray(64, '\0'), 0, 32}}) << u"a.ico"_s
            << u"Picture \"%1\" is too large (60000 x 32 pixels)"_s;
        // Skipping 22 bytes, the 6-byte header and one 16-byte entry, leaves the image of the
        // valid icon, which is reused as the first entry. Checking the first entry alone would
        // accept this file, so the size of each image has to be looked at.
        QTest::newRow("ico whose second entry wraps a png of 5000 x 5000")
            << icon({{ico.mid(22), 32, 32}, {fixtures::pngClaiming({5000, 5000}), 0, 0}}) << u"a.ico"_s
            << u"Picture \"%1\" is too large (5000 x 5000 pixels)"_s;
        // An icon header with a count of 0 is well formed but offers nothing to choose, which must
        // end in an error and not in an empty picture.
        QTest::newRow("ico of no entry") << icon({}) << u"a.ico"_s << u"Cannot read picture \"%1\""_s;
        QTest::newRow("ico bitmap entry of no height")
            << icon({{bitmapHeader(16, 0) + QByteArray(64, '\0'), 0, 0}}) << u"a.ico"_s
            << u"Cannot read picture \"%1\""_s;
        QTest::newRow("wmf junk") << QByteArray(300, 'x') << u"a.wmf"_s
                                  << u"\"%1\" is not a valid Windows metafile: it has no placeable header"_s;
        // The placeable header takes 22 bytes; without it the metafile has no frame and so no size
        // in pixels. The next row keeps those 22 bytes and damages the first word after them, the
        // type in the standard header.
        QTest::newRow("wmf without its placeable header")
            << wmf.mid(22) << u"a.wmf"_s
            << u"\"%1\" is not a valid Windows metafile: it has no placeable header"_s;
        QTest::newRow("wmf with a wrong header after the placeable one")
            << patched(wmf, 22, QByteArray("\x07\0", 2)) << u"a.wmf"_s
            << u"\"%1\" is not a valid Windows metafile: its header is wrong"_s;
        // The end record is 6 bytes long, so cutting 10 also takes 4 bytes from the record before
        // it, which then no longer fits. The next row cuts exactly 6: the remaining records are
        // whole, but the end is missing, and the message differs.
        QTest::newRow("truncated wmf") << wmf.left(wmf.size() - 10) << u"a.wmf"_s
                                       << u"\"%1\" is not a valid Windows metafile: a record does not fit"_s;
        QTest::newRow("wmf without its end record")
            << wmf.left(wmf.size() - 6) << u"a.wmf"_s
            << u"\"%1\" is not a valid Windows metafile: it is truncated"_s;
        // Right and bottom of the placeable frame, with one unit per inch.
        QTest::newRow("wmf claiming a huge frame")
            << patched(wmf, 10, QByteArray("\x30\x75\x30\x75\x01\x00", 6)) << u"a.wmf"_s
            << u"Picture \"%1\" is too large (2880000 x 2880000 pixels)"_s;
        // In the placeable header, right and bottom come at offsets 10 and 12, after the key (4
        // bytes), a handle, left and top (2 each). Zeros there leave a frame without area. The row
        // above writes 0x7530, that is 30000 units, with one unit per inch: at 96 pixels per inch
        // that makes 2880000.
        QTest::newRow("wmf with an empty frame")
            << patched(wmf, 10, QByteArray("\0\0\0\0", 4)) << u"a.wmf"_s
            << u"\"%1\" is not a valid Windows metafile: its frame is empty"_s;
        // The header's largest record, smaller than the records that follow.
        QTest::newRow("wmf lying about its largest record")
            << patched(wmf, 22 + 12, QByteArray("\x04\0\0\0", 4)) << u"a.wmf"_s
            << u"\"%1\" is not a valid Windows metafile: a record does not fit"_s;
        QTest::newRow("emf junk") << QByteArray(300, 'x') << u"a.emf"_s
                                  << u"\"%1\" is not a valid enhanced metafile: its header is wrong"_s;
        // Removing the last 8 bytes leaves the header whole. The next row stops at 60 bytes,
        // inside the header record itself, which takes at least 88; both cases must be found
        // before a field beyond the end is read.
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
        // The two metafile kinds are not interchangeable either: each player checks the start of
        // the data, and the extension decides which one is asked.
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
        // Only the start is compared, so a message may carry further detail after it. A picture
        // that loads gives an empty message, which fails as well, since no row expects an empty
        // text.
        QVERIFY2(message.startsWith(filled(error, path)), qPrintable(message));
    }

    // Text depends on the fonts of the machine, so the test looks at where the ink lies and how
    // much there is, not at exact pixels.
    void drawsWmfText() {
        QVERIFY(writeFile(program() + u"a.wmf"_s, fixtures::textWmf()));
        const QImage image = skins::LoadPicture(program() + u"a.wmf"_s);
        QCOMPARE(image.size(), QSize(100, 40));
        // Ink on the line of text, none below it.
        const auto inked = [&image](QRect area) {
            int count = 0;
            // QRect's bottom() and right() are the last row and column inside the rectangle, hence
            // the <= in both loops. A pixel counts as ink when it is more than half opaque.
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    count += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
            return count;
        };
        // The first area covers columns 8 to 67 and rows 0 to 23; twenty pixels are few enough for
        // a thin font. The second covers rows 26 to 39, down to the bottom of the picture. Rows 24
        // and 25 between them are not checked.
        QVERIFY(inked(QRect(8, 0, 60, 24)) > 20);
        QCOMPARE(inked(QRect(0, 26, 100, 14)), 0);
    }

    void drawsWmfBitmap_data() {
        QTest::addColumn<int>("sourceY");
        QTest::addColumn<int>("sourceHeight");
        QTest::addColumn<QColor>("top");
        QTest::addColumn<QColor>("bottom");
        // The bitmap has a red row above a blue one. Its rows are stored from the bottom up, so
        // source row 0 is the blue one. A player that counted from the top would swap the colours
        // of the next two rows, while this one would still pass.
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
        // The two points lie in the upper and the lower half of the 60 x 60 picture. A single
        // source row is stretched over both halves, so both show its colour. The point (5, 5) is
        // outside the drawn bitmap and must stay transparent.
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
        // Each file starts from an intact copy, so exactly one position is overwritten and damage
        // does not add up. A value may equal the byte already there; that file is intact and
        // simply loads. With three values per byte, the number of loads is three times the size of
        // the sample.
        for (qsizetype at = 0; at < data.size(); ++at) {
            for (char value : {'\x00', '\x7F', '\xFF'}) {
                QByteArray damaged = data;
                damaged[at] = value;
                QVERIFY(writeFile(path, damaged));
                failed += errorOf([&path] { skins::LoadPicture(path); }).isEmpty() ? 0 : 1;
            }
        }
        // Without this check, a loader that accepted anything would pass. At least one damaged
        // file has to be refused, which shows that the damage reaches the checks.
        QVERIFY(failed > 0);
    }

    void refusesWhatIsNoFile_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("size"); // of a sparse file; -1: none, -2: a folder, -3: a FIFO,
                                          // -4: a link to a device, -5: a link to a file of the kernel
        QTest::addColumn<QString>("error");
        // The text after the path is the system's own reason, kept apart from "Not a regular file"
        // in the rows below, where something does exist under that name.
        QTest::newRow("missing file")
            << u"absent.png"_s << qint64(-1) << u"Cannot open file \"%1\". No such file or directory"_s;
        QTest::newRow("folder") << u"folder.png"_s << qint64(-2)
                                << u"Cannot open file \"%1\". Not a regular file"_s;
        // Neither blocks: a FIFO without a writer, a device without an end.
        QTest::newRow("FIFO") << u"fifo.bmp"_s << qint64(-3) << u"Cannot open file \"%1\". Not a regular file"_s;
        QTest::newRow("device") << u"zero.wmf"_s << qint64(-4)
                                << u"Cannot open file \"%1\". Not a regular file"_s;
        // It claims no size and never ends: read up to the cap, not beyond.
        QTest::newRow("file of the kernel")
            << u"pagemap.png"_s << qint64(-5) << u"Picture file \"%1\" is too large (more than 33554432 bytes)"_s;
        QTest::newRow("sparse file of 1 GiB")
            << u"huge.bmp"_s << qint64(1024) * 1024 * 1024
            << u"Picture file \"%1\" is too large (more than 33554432 bytes)"_s;
        // One byte over the limit of 32 MiB, the smallest size to be refused. The file holds
        // nothing but zeros, so the message shows that the size is judged before the contents.
        QTest::newRow("picture over the size cap")
            << u"big.png"_s << skins::kMaxPictureFileBytes + 1
            << u"Picture file \"%1\" is too large (more than 33554432 bytes)"_s;
        // Metafiles have a lower limit, 4 MiB instead of 32. This file would pass as a bitmap, so
        // the limit has to be chosen by the extension.
        QTest::newRow("metafile over its size cap")
            << u"big.emf"_s << skins::kMaxMetafileBytes + 1
            << u"Picture file \"%1\" is too large (more than 4194304 bytes)"_s;
    }
    void refusesWhatIsNoFile() {
        QFETCH(QString, file);
        QFETCH(qint64, size);
        QFETCH(QString, error);
        const QString path = program() + file;
        // The negative sizes are codes for what to create. For -1 no branch applies and nothing is
        // created, which is the missing file. The macros inside the branches return from the test
        // when a preparation fails.
        if (size == -2)
            QVERIFY(QDir().mkpath(path));
        else if (size == -3)
            QVERIFY(makeFifo(path));
        else if (size == -4)
            QVERIFY(QFile::link(u"/dev/zero"_s, path));
        else if (size == -5)
            QVERIFY(QFile::link(u"/proc/self/pagemap"_s, path));
        else if (size >= 0)
            QVERIFY(writeSparse(path, size));
        // The whole message must match here, unlike in refusesBrokenPictures. If the file were
        // opened in a way that waits, the FIFO row would hang instead of failing.
        QCOMPARE(errorOf([&path] { skins::LoadPicture(path); }), filled(error, path));
    }

    // ---- The skin menu ---------------------------------------------------

    void listsInstalledSkins_data() {
        QTest::addColumn<QStringList>(
            "entries"); // "skin:", "bare:" (no peau.ini), "file:", "upper:" (PEAU.INI)
        QTest::addColumn<QStringList>("listed");
        // Nothing is written for this row, so the skins folder does not exist either. The list
        // must be empty and no error may come of it.
        QTest::newRow("no peaux folder") << QStringList() << QStringList();
        // By plain character codes "Hibou" would come first, as capitals sort before small
        // letters. The expected order shows that the sorting ignores case.
        QTest::newRow("folders with peau.ini, by name whatever the case")
            << QStringList{u"skin:zebre"_s, u"skin:Hibou"_s, u"skin:abeille"_s}
            << QStringList{u"abeille"_s, u"Hibou"_s, u"zebre"_s};
        QTest::newRow("folder without peau.ini left out")
            << QStringList{u"bare:vide"_s, u"skin:Hibou"_s} << QStringList{u"Hibou"_s};
        QTest::newRow("plain file left out")
            << QStringList{u"file:notes.txt"_s, u"skin:Hibou"_s} << QStringList{u"Hibou"_s};
        QTest::newRow("hidden folder left out")
            << QStringList{u"skin:.cachee"_s, u"skin:Hibou"_s} << QStringList{u"Hibou"_s};
        QTest::newRow("PEAU.INI found whatever its case")
            << QStringList{u"upper:Majuscule"_s, u"skin:Hibou"_s} << QStringList{u"Hibou"_s, u"Majuscule"_s};
        QTest::newRow("Peau.ini found whatever its case")
            << QStringList{u"mixed:Mixte"_s, u"skin:Hibou"_s} << QStringList{u"Hibou"_s, u"Mixte"_s};
        // The limit itself is still allowed and one byte more is not, as the next row shows. The
        // file holds only zero bytes, so being listed depends on the kind and size of peau.ini,
        // not on its contents.
        QTest::newRow("peau.ini of 1 MiB listed") << QStringList{u"full:Pleine"_s} << QStringList{u"Pleine"_s};
        QTest::newRow("peau.ini over 1 MiB left out")
            << QStringList{u"big:Grosse"_s, u"skin:Hibou"_s} << QStringList{u"Hibou"_s};
        QTest::newRow("peau.ini a FIFO left out")
            << QStringList{u"fifo:Tube"_s, u"skin:Hibou"_s} << QStringList{u"Hibou"_s};
        QTest::newRow("peau.ini a folder left out")
            << QStringList{u"folder:Dossier"_s, u"skin:Hibou"_s} << QStringList{u"Hibou"_s};
        // The link leads to a valid peau.ini in the program folder. It is the place of the target
        // that keeps the skin out of the list, not a missing or unreadable file.
        QTest::newRow("peau.ini a link out of the skin left out")
            << QStringList{u"outside:Dehors"_s, u"skin:Hibou"_s} << QStringList{u"Hibou"_s};
        QTest::newRow("name with blanks and accents")
            << QStringList{u"skin:Été chaud"_s} << QStringList{u"Été chaud"_s};
    }
    void listsInstalledSkins() {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, listed);
        for (const QString& entry : entries) {
            // The part before the colon is the kind, the part after it the folder: "skin:Hibou"
            // gives "skin" and "Hibou". An unknown kind falls to the last branch and becomes a
            // plain file, so a misspelt one would not be reported.
            const QString kind = entry.section(QLatin1Char(':'), 0, 0);
            const QString path = peaux() + entry.section(QLatin1Char(':'), 1);
            if (kind == u"skin")
                QVERIFY(writeFile(path + QStringLiteral("/peau.ini"), "[INTERFACE]\r\n"));
            else if (kind == u"upper")
                QVERIFY(writeFile(path + QStringLiteral("/PEAU.INI"), "[INTERFACE]\r\n"));
            else if (kind == u"mixed")
                QVERIFY(writeFile(path + QStringLiteral("/Peau.ini"), "[INTERFACE]\r\n"));
            else if (kind == u"full")
                QVERIFY(writeSparse(path + QStringLiteral("/peau.ini"), skins::kMaxSkinIniBytes));
            else if (kind == u"big")
                QVERIFY(writeSparse(path + QStringLiteral("/peau.ini"), skins::kMaxSkinIniBytes + 1));
            else if (kind == u"fifo")
                QVERIFY(makeFifo(path + QStringLiteral("/peau.ini")));
            else if (kind == u"folder")
                QVERIFY(QDir().mkpath(path + QStringLiteral("/peau.ini")));
            else if (kind == u"outside")
                QVERIFY(writeFile(program() + QStringLiteral("peau.ini"), "[INTERFACE]\r\n") &&
                        QDir().mkpath(path) &&
                        QFile::link(program() + QStringLiteral("peau.ini"), path + QStringLiteral("/peau.ini")));
            else if (kind == u"bare")
                QVERIFY(QDir().mkpath(path));
            else
                QVERIFY(writeFile(path, "x"));
        }
        // Compares the order as well as the names, which is why the entries of the first filled
        // row are deliberately unsorted.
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
        // Spells out the path in addition to comparing it with the fixture's answer: the stored
        // folder must end in a slash.
        QCOMPARE(applied.values.skinFolder, peaux() + QStringLiteral("Hibou/"));
        QCOMPARE(soundNames(applied.values), kSkinSounds);
        QVERIFY(applied.dialogs.boxes.empty());
    }

    // The width is set from 170 pixels up and the height from 210 up; below that, the window keeps
    // what it has. The rows at 169 x 209 and 170 x 210 stand on both sides of the limits. The
    // background size and the two positions follow the picture in each case, also when the window
    // keeps its size.
    void windowFollowsBackground_data() {
        QTest::addColumn<QSize>("background");
        QTest::addColumn<QStringList>("events"); // after the pictures, before the colours
        QTest::newRow("design size 355 x 210")
            << QSize(355, 210)
            << QStringList{u"height 210"_s, u"width 355"_s, u"background 355x210"_s, u"close 322,15"_s,
                           u"copyright 328,178"_s};
        // The width of 300 is over its limit and the height of 200 is under the other one, so only
        // a width event comes. The positions still use the true size: 300 - 33 = 267 and 200 - 32
        // = 168.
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
        // Skips the 14 picture events and compares as many as the row lists. The two colour events
        // that follow are left to appliesWholeSkin.
        QCOMPARE(applied.target.events.mid(kPictureEvents.size(), events.size()), events);
    }

    void leavesMissingSkinAlone_data() {
        QTest::addColumn<QString>("peau");
        QTest::addColumn<bool>("told");
        // An empty name means the built-in skin, an ordinary state, so nothing is said. The other
        // rows name a skin that cannot be used, and the user is told.
        QTest::newRow("no skin chosen") << QString() << false;
        QTest::newRow("skin folder deleted") << QStringLiteral("Parti") << true;
        QTest::newRow("skin name is a plain file") << QStringLiteral("fichier") << true;
        // This name and the next would resolve to folders that exist, so testing for existence is
        // not enough: the name itself has to be refused. Both kinds of separator are refused too,
        // although Hibou/sous is a complete skin.
        QTest::newRow("name climbing out") << QStringLiteral("..") << true;
        QTest::newRow("name of the skins folder itself") << QStringLiteral(".") << true;
        QTest::newRow("name with a separator") << QStringLiteral("Hibou/sous") << true;
        QTest::newRow("name with a Windows separator") << QStringLiteral("Hibou\\sous") << true;
        QTest::newRow("skin folder without peau.ini") << QStringLiteral("Vide") << true;
    }
    void leavesMissingSkinAlone() {
        QFETCH(QString, peau);
        QFETCH(bool, told);
        // Whatever the name, a real skin lies where it could lead.
        fixtures::writeCompleteSkin(QStringLiteral("Hibou"));
        fixtures::writeCompleteSkin(QStringLiteral("Hibou/sous"));
        QVERIFY(writeFile(peaux() + QStringLiteral("fichier"), "x"));
        // A valid peau.ini directly in the skins folder gives the name "." something to find.
        // Without it, that row would pass merely because the file is missing.
        QVERIFY(writeFile(peaux() + QStringLiteral("peau.ini"), fixtures::completeSkinIni()));
        QVERIFY(QDir().mkpath(peaux() + QStringLiteral("Vide/sous")));
        setPeau(peau);
        Applied applied;
        QCOMPARE(applied.error, QString());
        QCOMPARE(applied.target.events, QStringList());
        // "Y" and the built-in sound names are the starting values, so the working values were not
        // touched at all. A skin that is gone is a notice, not an error, which is why the error
        // text above is empty.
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
        // Told once: the built-in skin is the chosen one from now on, and the
        // next start says nothing.
        QCOMPARE(profile::readString(settings::SettingsFile(), "CONFIGURATION", "PEAU", "(absent)"), std::string());
        // A second call with the setting as the first one left it. It must act like the row with
        // no skin chosen: no error, no beep, no box and no event.
        Applied again;
        QCOMPARE(again.error, QString());
        QVERIFY(again.dialogs.boxes.empty() && again.dialogs.beeps.empty());
        QCOMPARE(again.target.events, QStringList());
    }

    // UpdatePeau works through the skin in a fixed order: pictures, sizes, sounds, start colour,
    // end colour. It stops where it fails and what was applied before stays, so each row states
    // how far it got. ApplyStoredSkin behaves differently, as storedSkinThatFailsIsForgotten
    // shows.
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
        // A missing key reads as an empty file name. That name has no extension, hence this
        // message rather than one about a missing file.
        QTest::newRow("missing picture key")
            << QByteArray("NOLIEN=nolien.png\r\n") << QByteArray() << u"Unknown picture file extension (.)"_s
            << 5 << false << QStringList();
        QTest::newRow("unknown picture extension")
            << QByteArray("CLOSE=close.bmp") << QByteArray("CLOSE=close.gif")
            << u"Unknown picture file extension (.gif)"_s << 1 << false << QStringList();
        // The background is read last of the pictures, so 13 events are already there. The sounds
        // are taken after it and still have their built-in names.
        QTest::newRow("missing background")
            << QByteArray("FOND=fond.bmp") << QByteArray("FOND=absent.bmp")
            << u"Cannot open file \"%1absent.bmp\". No such file or directory"_s << 13 << false
            << QStringList();
        // With the items 0 and 1 present, the first one missing has index 2, which the message
        // gives. All pictures and the sounds are in place by then.
        QTest::newRow("start colour of two items")
            << QByteArray("97, 155, 151") << QByteArray("97, 155") << u"List index out of bounds (2)"_s << 14
            << true << QStringList();
        QTest::newRow("start colour not decimal")
            << QByteArray("97, 155, 151") << QByteArray("97, 0x9b, 151")
            << u"'0x9b' is not a valid integer value"_s << 14 << true << QStringList();
        // The start colour is applied before the end colour is parsed, so its event remains. In
        // the row for the start colour no colour event is expected at all.
        QTest::newRow("end colour not decimal")
            << QByteArray("10 20 30") << QByteArray("10 20 $1E") << u"'$1E' is not a valid integer value"_s
            << 14 << true << QStringList{u"start #619b97"_s};
        QTest::newRow("end colour of one item")
            << QByteArray("10 20 30") << QByteArray("10") << u"List index out of bounds (1)"_s << 14 << true
            << QStringList{u"start #619b97"_s};
        // A colour that is absent or blank is no error: the bar keeps the one it has and no event
        // is recorded. The next row blanks only the start colour, and the end colour is applied
        // all the same.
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
        // Guards the table itself. If the fixture's text changed, replace() would find nothing,
        // and the row would run an undamaged skin and fail in a confusing way.
        QVERIFY(ini.contains(from));
        QVERIFY(writeFile(folder + QStringLiteral("peau.ini"), ini.replace(from, to)));
        setPeau(QStringLiteral("Hibou"));
        Applied applied;
        QCOMPARE(applied.error, filled(error, folder));
        QCOMPARE(applied.target.pictures(), pictures);
        // The pictures that did arrive must be the first ones of the complete list, in order. The
        // count alone would not notice one that was skipped.
        QCOMPARE(applied.target.events.mid(0, pictures), kPictureEvents.mid(0, pictures));
        QCOMPARE(applied.target.events.filter(QRegularExpression(QStringLiteral("^(start|end) "))), colors);
        // The skin folder is switched before the first picture.
        QCOMPARE(applied.values.skinFolder, folder);
        // The names are taken together: either all nine are the skin's or all nine are the
        // built-in ones.
        QCOMPARE(soundNames(applied.values), sounds ? kSkinSounds : kBuiltInSounds);
    }

    void withoutSoundsEmptiesEverySoundName() {
        const QString folder = fixtures::writeCompleteSkin(QStringLiteral("Muet"));
        QByteArray ini = fixtures::completeSkinIni();
        // Cuts peau.ini at the heading of the sounds; the interface part before it stays whole, so
        // the skin still loads.
        QVERIFY(writeFile(folder + QStringLiteral("peau.ini"), ini.left(ini.indexOf("[SONS]"))));
        setPeau(QStringLiteral("Muet"));
        Applied applied;
        QCOMPARE(applied.error, QString());
        // A key that is not there gives an empty name and not the built-in one. A skin without
        // sounds is silent and does not keep the sounds that were set before.
        QCOMPARE(soundNames(applied.values), QStringList(9, QString()));
    }

    void keepsToTheSkinFolder_data() {
        QTest::addColumn<QString>("wait");  // WAIT's picture; %1 is the program folder
        QTest::addColumn<QString>("error"); // %1 is the skin folder; empty: it loads
        // The two-argument arg() fills both places in one pass, so "%1" can be put back as a
        // marker for the skin folder. Two separate calls would replace the marker that the first
        // had just inserted.
        const QString outside = QStringLiteral("Cannot open file \"%1%2\". No such file in the skin folder");
        QTest::newRow("climbing out")
            << u"../../outside.png"_s << outside.arg(u"%1"_s, u"../../outside.png"_s);
        // Backslashes are turned into slashes before the name is checked, and the message shows
        // the result. The expected text is therefore the same as in the row above.
        QTest::newRow("climbing out with Windows separators")
            << u"..\\..\\outside.png"_s << outside.arg(u"%1"_s, u"../../outside.png"_s);
        QTest::newRow("climbing out from a subfolder")
            << u"sub/../../Autre/wait.png"_s << outside.arg(u"%1"_s, u"sub/../../Autre/wait.png"_s);
        // Two folders occur here. In the name, %1 is the program folder; in the message, %1 is the
        // skin folder and %2 the program folder. The message joins them, skin folder first,
        // because it puts the folder in front of whatever name was given.
        QTest::newRow("absolute") << u"%1outside.png"_s << outside.arg(u"%1"_s, u"%2outside.png"_s);
        QTest::newRow("drive letter") << u"C:\\outside.png"_s << outside.arg(u"%1"_s, u"C:/outside.png"_s);
        QTest::newRow("symbolic link out") << u"link.png"_s << outside.arg(u"%1"_s, u"link.png"_s);
        QTest::newRow("symbolic link to a folder out")
            << u"linkdir/wait.png"_s << outside.arg(u"%1"_s, u"linkdir/wait.png"_s);
        QTest::newRow("subfolder") << u"sub/wait.png"_s << QString();
        QTest::newRow("subfolder with a Windows separator") << u"sub\\wait.png"_s << QString();
        // The path leaves the subfolder and ends inside the skin, so it is allowed: what counts is
        // where a name leads, not whether it contains "..". The last row applies the same rule to
        // a symbolic link whose target is in the skin.
        QTest::newRow("out and back in") << u"sub/../wait.png"_s << QString();
        QTest::newRow("symbolic link inside") << u"inside.png"_s << QString();
    }
    void keepsToTheSkinFolder() {
        QFETCH(QString, wait);
        QFETCH(QString, error);
        const QString folder = fixtures::writeCompleteSkin(QStringLiteral("Hibou"));
        // The second skin really has a wait.png. Refused names thus lead to pictures that could be
        // loaded, and the error comes from their place, not from a missing file.
        fixtures::writeCompleteSkin(QStringLiteral("Autre"));
        const QByteArray picture = fixtures::solidPicture({196, 196}, QColor(1, 0, 0), "png");
        QVERIFY(writeFile(program() + QStringLiteral("outside.png"), picture));
        QVERIFY(writeFile(folder + QStringLiteral("sub/wait.png"), picture));
        QVERIFY(QFile::link(program() + QStringLiteral("outside.png"), folder + QStringLiteral("link.png")));
        QVERIFY(QFile::link(peaux() + QStringLiteral("Autre"), folder + QStringLiteral("linkdir")));
        QVERIFY(QFile::link(folder + QStringLiteral("wait.png"), folder + QStringLiteral("inside.png")));
        QByteArray ini = fixtures::completeSkinIni();
        // The row's path is filled in first and then encoded as the text of peau.ini is. Including
        // the .png in the replaced text leaves the sound key of the same name alone.
        QVERIFY(writeFile(folder + QStringLiteral("peau.ini"),
                          ini.replace("WAIT=wait.png", "WAIT=" + QByteArray::fromStdString(ansi::encode(
                                                                     filled(wait, program()))))));
        setPeau(QStringLiteral("Hibou"));
        Applied applied;
        // %2 is filled before %1. For the absolute name this gives the skin folder, then the
        // program folder, then outside.png.
        QCOMPARE(applied.error, filled(QString(error).replace(u"%2"_s, program()), folder));
        // WAIT is the first picture applied, so a refusal there leaves no picture at all in the
        // window.
        QCOMPARE(applied.target.pictures(), error.isEmpty() ? 14 : 0);
    }

    // Sounds are treated more mildly than pictures: a name that leads out of the skin becomes
    // empty, and the rest of the skin is applied without an error.
    void keepsSoundsToTheSkinFolder_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("kept");
        QTest::newRow("plain name") << QByteArray("wait.ogg") << u"wait.ogg"_s;
        // A name inside the skin is kept although no such file exists. Only the place of a sound
        // is judged, not whether the file is there.
        QTest::newRow("missing file") << QByteArray("absent.ogg") << u"absent.ogg"_s;
        QTest::newRow("empty") << QByteArray() << u""_s;
        // The stored name has slashes, also when peau.ini was written with backslashes.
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
        // 64 KiB of repeatable junk. The largest product, 65535 * 7919, is about 519 million and
        // fits an int. As 251 is prime, each run of 251 bytes holds each value from 0 to 250 once,
        // among them NUL, line ends, brackets and equals signs.
        QByteArray junk(64 * 1024, '\0');
        for (int i = 0; i < junk.size(); ++i)
            junk[i] = char((i * 7919) % 251);
        // The first picture has no usable name: a value cut to 2047 bytes has
        // lost its extension, a NUL ends the value.
        const QString noName = QStringLiteral("Unknown picture file extension (.)");
        const QString tooLarge = QStringLiteral("Skin file \"%1peau.ini\" is too large (more than 1048576 bytes)");
        QTest::addColumn<QString>("error"); // %1 is the skin folder
        QTest::newRow("binary junk") << junk << noName;
        // About a million bytes stay under the limit of 1048576, so the file is read and the long
        // line reaches the parser. The rows with 10 MiB have the same shape but are refused by
        // size before anything is parsed.
        QTest::newRow("line of 1000000 bytes")
            << QByteArray("[INTERFACE]\r\nWAIT=") + QByteArray(1000000, 'a') + ".png\r\n" << noName;
        // The overlong heading does not match INTERFACE, so the valid WAIT line below it belongs
        // to another section and is not found.
        QTest::newRow("section name of 1000000 bytes")
            << QByteArray("[") + QByteArray(1000000, 'I') + "]\r\nWAIT=wait.png\r\n" << noName;
        QTest::newRow("10 MiB line") << QByteArray("[INTERFACE]\r\nWAIT=") +
                                            QByteArray(10 * 1024 * 1024, 'a') + ".png\r\n"
                                     << tooLarge;
        QTest::newRow("10 MiB section name")
            << QByteArray("[") + QByteArray(10 * 1024 * 1024, 'I') + "]\r\nWAIT=wait.png\r\n" << tooLarge;
        // The length of 29 is needed because the text contains a NUL, at which a plain literal
        // would end. The value read is "wa", which has no extension.
        QTest::newRow("NUL inside the value") << QByteArray("[INTERFACE]\r\nWAIT=wa\0it.png\r\n", 29) << noName;
        QTest::newRow("empty file") << QByteArray() << noName;
    }
    void survivesAnyPeauIni() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, error);
        const QString folder = fixtures::writeCompleteSkin(QStringLiteral("Hibou"));
        QVERIFY(writeFile(folder + QStringLiteral("peau.ini"), ini));
        setPeau(QStringLiteral("Hibou"));
        Applied applied;
        QCOMPARE(applied.error, filled(error, folder));
        // Each row ends in an error, yet the skin folder is already switched, even when peau.ini
        // itself was refused for its size.
        QCOMPARE(applied.values.skinFolder, folder);
    }

    // peau.ini is read once, only when it is a regular file of the skin, and
    // never beyond 1 MiB; what is refused is an error that names it, the
    // skin stays chosen and nothing of it is applied.
    void refusesAPeauIniThatIsNoSkinFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error"); // %1 is the skin folder; empty: it applies
        const QString tooLarge = QStringLiteral("Skin file \"%1peau.ini\" is too large (more than 1048576 bytes)");
        QTest::newRow("1 MiB exactly") << u"full"_s << QString();
        // One byte above the limit. Together with the row before, it fixes the limit exactly.
        QTest::newRow("1 MiB and a byte") << u"sparse:1048577"_s << tooLarge;
        QTest::newRow("sparse file of 1 GiB") << u"sparse:1073741824"_s << tooLarge;
        QTest::newRow("FIFO") << u"fifo"_s << u"Cannot open file \"%1peau.ini\". Not a regular file"_s;
        QTest::newRow("folder") << u"folder"_s << u"Cannot open file \"%1peau.ini\". Not a regular file"_s;
        // The link leads out of the skin, and this is found before the kind of the target matters:
        // the message is not the one about regular files that the FIFO and the folder get.
        QTest::newRow("link to a file of the kernel")
            << u"kernel"_s << u"Cannot open file \"%1peau.ini\". No such file in the skin folder"_s;
        QTest::newRow("link to a device")
            << u"device"_s << u"Cannot open file \"%1peau.ini\". No such file in the skin folder"_s;
    }
    void refusesAPeauIniThatIsNoSkinFile() {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        const QString folder = fixtures::writeCompleteSkin(QStringLiteral("Hibou"));
        const QString ini = folder + QStringLiteral("peau.ini");
        // The name has to be free: mkfifo and link() fail when it is taken, and a folder cannot
        // replace a file.
        QVERIFY(QFile::remove(ini));
        if (kind == u"full") {
            // The complete skin's peau.ini, made up to 1 MiB with comments.
            QByteArray bytes = fixtures::completeSkinIni();
            // Each comment line is 2 + 1021 + 2 = 1025 bytes long. The loop stops when another
            // would not fit, so at most 1024 bytes are left to fill.
            const QByteArray comment = "; " + QByteArray(1021, 'x') + "\r\n";
            while (bytes.size() + comment.size() <= skins::kMaxSkinIniBytes)
                bytes += comment;
            // Fills the rest with a line of semicolons, also a comment, and its line end. Two
            // bytes are set aside for the line end, and the check below confirms that the total is
            // exactly the limit.
            bytes += QByteArray(skins::kMaxSkinIniBytes - bytes.size() - 2, ';') + "\r\n";
            QCOMPARE(bytes.size(), skins::kMaxSkinIniBytes);
            QVERIFY(writeFile(ini, bytes));
        } else if (kind.startsWith(u"sparse:")) {
            // The size follows the colon: "sparse:1048577" gives 1048577.
            QVERIFY(writeSparse(ini, kind.section(QLatin1Char(':'), 1).toLongLong()));
        } else if (kind == u"fifo") {
            QVERIFY(makeFifo(ini));
        } else if (kind == u"folder") {
            QVERIFY(QDir().mkpath(ini));
        } else if (kind == u"kernel") {
            QVERIFY(QFile::link(u"/proc/self/pagemap"_s, ini));
        } else {
            QVERIFY(QFile::link(u"/dev/zero"_s, ini));
        }
        setPeau(QStringLiteral("Hibou"));
        Applied applied;
        QCOMPARE(applied.error, filled(error, folder));
        QCOMPARE(applied.target.pictures(), error.isEmpty() ? 14 : 0);
        // A peau.ini that is refused does not clear the choice, unlike a skin that is gone. The
        // error is thrown to the caller, and no box is shown.
        QCOMPARE(settings::ReadSetting(settings::key::Peau), std::string("Hibou"));
        QVERIFY(applied.dialogs.boxes.empty());
        // The menu and UpdatePeau must agree: a skin whose peau.ini would be refused is not
        // offered, and one that applies is.
        QCOMPARE(skins::InstalledSkins().contains(u"Hibou"_s), error.isEmpty());
    }

    // A file of the kernel claims no size and never ends: it is read up to
    // the cap and no further.
    void readsNoFurtherThanTheCap() {
        // The file reports a size of 0, so asking for the size first would not help; the limit has
        // to hold while reading. The last argument is the name for the kind of file that begins
        // the message.
        const QString error = errorOf([] { skins::ReadSkinFile(u"/proc/self/pagemap"_s, 4096, u"Skin file"_s); });
        QCOMPARE(error, u"Skin file \"/proc/self/pagemap\" is too large (more than 4096 bytes)"_s);
        // Exactly 4096 bytes with a limit of 4096 come back whole, so the limit is the largest
        // size allowed.
        QVERIFY(writeFile(program() + u"a.ini"_s, QByteArray(4096, 'a')));
        QCOMPARE(skins::ReadSkinFile(program() + u"a.ini"_s, 4096, u"Skin file"_s), QByteArray(4096, 'a'));
    }

    // ---- File names without regard to case -----------------------------

    void matchesNamesWithoutCase_data() {
        QTest::addColumn<QByteArray>("wait");  // the WAIT picture's name in peau.ini
        QTest::addColumn<QString>("setup");    // files added to the complete skin
        QTest::addColumn<QString>("picture");  // Image1's event, or the error (%1 is the skin folder)
        QTest::newRow("exact name") << QByteArray("wait.png") << QString() << u"Image1 196x196 #010000"_s;
        QTest::newRow("name in another case")
            << QByteArray("Wait.PNG") << QString() << u"Image1 196x196 #010000"_s;
        // Folder and file are each matched without regard to case, after the backslash has become
        // a slash. The added picture is filled with 99, hence #63 in the event.
        QTest::newRow("folder and name in another case")
            << QByteArray("IMAGES\\WAIT.png") << u"images/wait.png"_s << u"Image1 196x196 #630000"_s;
        // Both wait.png and WAIT.png exist in this row and the next, which needs a file system
        // that tells them apart. The exact spelling wins, and the differing colours show which
        // file was read.
        QTest::newRow("exact name before one in another case")
            << QByteArray("WAIT.png") << u"WAIT.png"_s << u"Image1 196x196 #630000"_s;
        QTest::newRow("exact lower-case name kept")
            << QByteArray("wait.png") << u"WAIT.png"_s << u"Image1 196x196 #010000"_s;
        // When nothing matches, the message gives the name as peau.ini spells it.
        QTest::newRow("missing either way")
            << QByteArray("Absent.png") << QString()
            << u"Cannot open file \"%1Absent.png\". No such file or directory"_s;
        // The link is found as link.png, and the rule about the skin folder is then applied to
        // where it leads. Matching without case must not open a way around that rule.
        QTest::newRow("link out found in another case")
            << QByteArray("LINK.png") << u"link"_s
            << u"Cannot open file \"%1LINK.png\". No such file in the skin folder"_s;
        QTest::newRow("climbing out in another case")
            << QByteArray("..\\..\\OUTSIDE.PNG") << QString()
            << u"Cannot open file \"%1../../OUTSIDE.PNG\". No such file in the skin folder"_s;
    }
    void matchesNamesWithoutCase() {
        QFETCH(QByteArray, wait);
        QFETCH(QString, setup);
        QFETCH(QString, picture);
        const QString folder = fixtures::writeCompleteSkin(QStringLiteral("Hibou"));
        // Red 99 sets this picture apart from the skin's own WAIT picture, whose red is 1.
        const QByteArray other = fixtures::solidPicture({196, 196}, QColor(99, 0, 0), "png");
        QVERIFY(writeFile(program() + u"outside.png"_s, other));
        if (setup == u"link")
            QVERIFY(QFile::link(program() + u"outside.png"_s, folder + u"link.png"_s));
        else if (!setup.isEmpty())
            QVERIFY(writeFile(folder + setup, other));
        QByteArray ini = fixtures::completeSkinIni();
        QVERIFY(writeFile(folder + u"peau.ini"_s, ini.replace("WAIT=wait.png", "WAIT=" + wait)));
        setPeau(QStringLiteral("Hibou"));
        Applied applied;
        // The column holds either an event or an error message, and its start tells which.
        if (picture.startsWith(u"Image1 ")) {
            QCOMPARE(applied.error, QString());
            // value(0) gives an empty string when there is no event, so the comparison fails with
            // a message instead of stopping the program.
            QCOMPARE(applied.target.events.value(0), picture);
        } else {
            QCOMPARE(applied.error, filled(picture, folder));
        }
    }

    void findsPeauIniAndSoundsWithoutCase() {
        const QString folder = fixtures::writeCompleteSkin(QStringLiteral("Hibou"));
        // Renamed and not copied, so that just one file matches. The changed text must be written
        // under the new name below; otherwise there would be two files to choose from.
        QVERIFY(QFile::rename(folder + u"peau.ini"_s, folder + u"Peau.INI"_s));
        // Folder and file are lower case on disk, while peau.ini says SONS\Wait.OGG. The result
        // must be sons/wait.ogg, the spelling with which the file can be opened.
        QVERIFY(writeFile(folder + u"sons/wait.ogg"_s, "OggS"));
        QVERIFY(writeFile(folder + u"Change.Ogg"_s, "OggS"));
        QByteArray ini = fixtures::completeSkinIni();
        ini.replace("WAIT=wait.ogg", "WAIT=SONS\\Wait.OGG").replace("CHANGE=change.ogg", "CHANGE=change.ogg");
        QVERIFY(writeFile(folder + u"Peau.INI"_s, ini));
        QCOMPARE(skins::InstalledSkins(), QStringList{u"Hibou"_s});
        setPeau(QStringLiteral("Hibou"));
        Applied applied;
        QCOMPARE(applied.error, QString());
        QCOMPARE(applied.target.pictures(), 14);
        // The names the files have on disk, which the sound player is given.
        QCOMPARE(applied.values.soundNames[std::size_t(engine::StatusKey::WAIT)], u"sons/wait.ogg"_s);
        QCOMPARE(applied.values.soundNames[std::size_t(engine::StatusKey::CHANGE)], u"Change.Ogg"_s);
        // A missing sound keeps its name: that status plays nothing.
        QCOMPARE(applied.values.soundNames[std::size_t(engine::StatusKey::NOWEB)], u"noweb.ogg"_s);
    }

    // ---- One budget for the pictures of a skin --------------------------

    void pictureNamedByEveryKeyIsDecodedOnce() {
        // 2048 x 1024 pixels: the whole budget, once.
        const QString folder = fixtures::writeCompleteSkin(QStringLiteral("Hibou"));
        // 2048 * 1024 is 2097152 pixels, the whole budget of a skin. If the file were counted
        // twice, the second time would already exceed it.
        QVERIFY(writeFile(folder + u"tout.png"_s, fixtures::solidPicture({2048, 1024}, QColor(7, 0, 0), "png")));
        QByteArray ini = "[INTERFACE]\r\n";
        for (const char* key : {"WAIT", "CLOSE", "CLOSEOVER", "CLOSECLIC", "NOLIEN", "NOCHANGE", "CHANGE", "OKCOLIS",
                                "UNDON", "NOWEB", "OKLIEN", "BADPASS", "FOND"})
            ini += QByteArray(key) + (QByteArrayView(key) == "FOND" ? "=TOUT.png\r\n" : "=tout.png\r\n");
        QVERIFY(writeFile(folder + u"peau.ini"_s, ini));
        setPeau(QStringLiteral("Hibou"));
        Applied applied;
        QCOMPARE(applied.error, QString());
        QCOMPARE(applied.target.images.size(), std::size_t(14));
        // One picture, handed to every holder.
        const qint64 decoded = applied.target.images.begin()->second.cacheKey();
        for (const auto& [holder, image] : applied.target.images)
            QCOMPARE(image.cacheKey(), decoded);
        QVERIFY(applied.target.events.contains(u"width 2048"_s));
    }

    void skinOverTheBudgetFails() {
        // Thirteen pictures of 424 x 424: the twelfth takes the skin over 2 Mi
        // pixels; it is refused before it is decoded, by a message naming it.
        const QString folder = peaux() + u"Lourde/"_s;
        // One picture has 424 * 424 = 179776 pixels. Eleven make 1977536 and fit; the twelfth,
        // BADPASS, brings the sum to 2157312, above 2097152. The keys are written in the order in
        // which the skin code reads them.
        QByteArray ini = "[INTERFACE]\r\n";
        int red = 1;
        for (const char* key : {"WAIT", "CLOSE", "CLOSEOVER", "CLOSECLIC", "NOLIEN", "NOCHANGE", "CHANGE", "OKCOLIS",
                                "UNDON", "NOWEB", "OKLIEN", "BADPASS", "FOND"}) {
            // Each key gets a file of its own. One file shared by several keys would be counted
            // once and the budget would not be reached.
            const QByteArray name = QByteArray(key).toLower() + ".png";
            ini += QByteArray(key) + "=" + name + "\r\n";
            QVERIFY(writeFile(folder + QString::fromLatin1(name),
                              fixtures::solidPicture({424, 424}, QColor(red++, 0, 0), "png")));
        }
        QVERIFY(writeFile(folder + u"peau.ini"_s, ini));
        setPeau(QStringLiteral("Lourde"));
        Applied applied;
        QCOMPARE(applied.error,
                 u"The pictures of the skin are too large: with \"%1badpass.png\" (424 x 424 pixels) they would "
                 "cover 2157312 pixels, more than 2097152"_s.arg(folder));
        // Eleven pictures were accepted, but CLOSE fills two holders, so twelve events were
        // recorded.
        QCOMPARE(applied.target.pictures(), 12);
        QCOMPARE(soundNames(applied.values), kBuiltInSounds);
    }

    void metafilesShareOneBudget() {
        const QByteArray wmf = fixtures::sampleWmf(), emf = fixtures::sampleEmf();
        QVERIFY(writeFile(program() + u"a.wmf"_s, wmf));
        QVERIFY(writeFile(program() + u"b.emf"_s, emf));
        const qint64 wmfWork = skins::MetafileWork(wmf.size(), fixtures::kSampleSize);
        const qint64 emfWork = skins::MetafileWork(emf.size(), fixtures::kSampleSize);
        // The work is the size of the file times the sum of its pixels and a fixed cost per byte.
        // With 160 x 80 that is 12800 plus the fixed cost for each byte of the file, an estimate
        // that needs no drawing.
        QCOMPARE(wmfWork, wmf.size() * (160 * 80 + skins::kMetafileByteCost));
        // The second number is the budget for metafile work, set one below what both files need
        // together. The first file fits and the second fails by exactly one unit, which checks the
        // comparison at its limit.
        skins::SkinPictures pictures(program(), skins::ConfinedPictures(),
                                     {skins::kMaxSkinPixels, wmfWork + emfWork - 1});
        const QImage a = pictures.load(u"a.wmf"_s).image;
        QCOMPARE(pictures.metafileWork(), wmfWork);
        QCOMPARE(pictures.pixels(), qint64(fixtures::kSampleSize.width()) * fixtures::kSampleSize.height());
        // The same file under another name costs nothing more.
        QCOMPARE(pictures.load(u"A.WMF"_s).image.cacheKey(), a.cacheKey());
        QCOMPARE(pictures.metafileWork(), wmfWork);
        QCOMPARE(errorOf([&] { pictures.load(u"b.emf"_s); }),
                 u"The metafiles of the skin would take too long to draw: with \"%1b.emf\" (%2 bytes over 160 x 80 "
                 "pixels) their drawing work would reach %3, more than %4"_s.arg(program())
                     .arg(emf.size())
                     .arg(wmfWork + emfWork)
                     .arg(wmfWork + emfWork - 1));
        // The refused file is not added to the sum, so it takes nothing away from the pictures
        // that may follow.
        QCOMPARE(pictures.metafileWork(), wmfWork);
    }

    // A metafile whose records may each fill a large frame: refused from its
    // headers, before it is drawn.
    void metafileOverTheWorkBudgetIsNotDrawn() {
        const QSize frame(1000, 1000);
        std::vector<metafiles::Shape> shapes;
        QByteArray wmf;
        // Starts with an empty file, whose work is 0, so the body runs at least once. The number
        // of shapes goes 2, 6, 14, 30 and so on until the file's work exceeds the budget, so the
        // test follows the constant if it changes.
        while (skins::MetafileWork(wmf.size(), frame) <= skins::kMaxSkinMetafileWork) {
            shapes.push_back({metafiles::Shape::Kind::Rectangle, {200, 0, 0}, QRect(QPoint(), frame), {}});
            // resize() fills the new half with default shapes, which the next line overwrites with
            // copies of the first. Each shape is then a rectangle over the whole frame.
            shapes.resize(shapes.size() * 2);
            std::fill(shapes.begin(), shapes.end(), shapes.front());
            wmf = metafiles::writeWmf(frame, shapes);
        }
        const QString folder = fixtures::writeCompleteSkin(QStringLiteral("Hibou"));
        QVERIFY(writeFile(folder + u"fond.wmf"_s, wmf));
        QByteArray ini = fixtures::completeSkinIni();
        QVERIFY(writeFile(folder + u"peau.ini"_s, ini.replace("FOND=fond.bmp", "FOND=fond.wmf")));
        setPeau(QStringLiteral("Hibou"));
        Applied applied;
        // Compares the message up to the size of the frame; the totals after it depend on the
        // constants and are checked in metafilesShareOneBudget.
        QVERIFY2(applied.error.startsWith(u"The metafiles of the skin would take too long to draw: with \"%1fond.wmf\" "
                                          "(%2 bytes over 1000 x 1000 pixels)"_s.arg(folder).arg(wmf.size())),
                 qPrintable(applied.error));
        // The metafile is the background, the last picture read, so the 13 events before it are
        // already there.
        QCOMPARE(applied.target.pictures(), 13);
    }

    // ---- Bitmaps shown by the transparent status picture ---------------

    void statusBitmapsAreTransparent() {
        const QString folder = fixtures::writeCompleteSkin(QStringLiteral("Hibou"));
        // A red square on white: white is the bottom-left pixel's colour.
        QImage bitmap(196, 196, QImage::Format_RGB32);
        // The white ground reaches the bottom-left pixel, whose colour a status bitmap treats as
        // see-through. The red square from 50 to 149 stays clear of the edges.
        bitmap.fill(Qt::white);
        for (int y = 50; y < 150; ++y)
            for (int x = 50; x < 150; ++x)
                bitmap.setPixelColor(x, y, Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(bitmap.save(&buffer, "bmp"));
        QVERIFY(writeFile(folder + u"wait.bmp"_s, bytes));
        QVERIFY(writeFile(folder + u"nolien.bmp"_s, bytes));
        QVERIFY(writeFile(folder + u"fond.bmp"_s, bytes));
        QByteArray ini = fixtures::completeSkinIni();
        // WAIT and NOLIEN name two files with equal contents; UNDON names the first again, in
        // capitals. Image9 must therefore share the picture of Image1.
        ini.replace("WAIT=wait.png", "WAIT=wait.bmp")
            .replace("NOLIEN=nolien.png", "NOLIEN=nolien.bmp")
            .replace("UNDON=undon.png", "UNDON=WAIT.BMP");
        QVERIFY(writeFile(folder + u"peau.ini"_s, ini));
        setPeau(QStringLiteral("Hibou"));
        Applied applied;
        QCOMPARE(applied.error, QString());
        for (Holder status : {Holder::Image1, Holder::Image5}) {
            const QImage& shown = applied.target.images[status];
            // (0, 195) is the bottom-left pixel itself and (10, 10) is another pixel of the same
            // colour: each becomes see-through. The square in the middle keeps its colour and
            // stays opaque.
            QCOMPARE(shown.pixelColor(0, 195).alpha(), 0);
            QCOMPARE(shown.pixelColor(10, 10).alpha(), 0);
            QCOMPARE(shown.pixelColor(100, 100), QColor(Qt::red));
        }
        // One file, one see-through copy, whatever the keys that name it.
        QCOMPARE(applied.target.images[Holder::Image9].cacheKey(), applied.target.images[Holder::Image1].cacheKey());
        // The background and the close button are no status pictures: opaque.
        QCOMPARE(applied.target.images[Holder::Image13].pixelColor(10, 10), QColor(Qt::white));
        // (0, 17) is the bottom-left pixel of the 18 x 18 close button, the one that would turn
        // see-through if the button were treated as a status picture.
        QCOMPARE(applied.target.images[Holder::Image2].pixelColor(0, 17).alpha(), 255);
        // A PNG keeps its own alpha: its white stays white.
        QVERIFY(writeFile(folder + u"wait.png"_s, fixtures::solidPicture({196, 196}, Qt::white, "png")));
        // Puts the complete peau.ini back, so that WAIT names wait.png again and the picture just
        // written is the one read.
        QVERIFY(writeFile(folder + u"peau.ini"_s, fixtures::completeSkinIni()));
        Applied png;
        QCOMPARE(png.target.images[Holder::Image1].pixelColor(0, 195), QColor(Qt::white));
    }

    // On a screen of more than one device pixel to a pixel, every picture
    // comes scaled smoothly to device pixels, at its own size in the skin's
    // pixels, and the key colour stays exact: a status bitmap's see-through
    // colour is taken out before it is scaled (no white rim), and the
    // background's key-colour part is exactly the key colour or not at all
    // (no blend with it, which would show as a dark rim of the outline).
    void picturesAreScaledForTheScreen_data() {
        QTest::addColumn<double>("ratio");
        QTest::newRow("1.25") << 1.25;
        QTest::newRow("1.5") << 1.5;
        QTest::newRow("2") << 2.0;
    }

    void picturesAreScaledForTheScreen() {
        QFETCH(double, ratio);
        const QString folder = fixtures::writeCompleteSkin(QStringLiteral("Hibou"));
        // A red disc on white (the see-through colour) as a status bitmap,
        // the same disc on the key colour as the background.
        const auto disc = [](QColor around) {
            // Painted without antialiasing, so the source has just two colours. Any soft edge
            // found later comes from the scaling.
            QImage image(355, 210, QImage::Format_RGB32);
            image.fill(around);
            QPainter p(&image);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::red);
            p.drawEllipse(QPoint(100, 100), 60, 60);
            return image;
        };
        const auto encoded = [](const QImage& image, const char* format) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, format);
            return bytes;
        };
        QVERIFY(writeFile(folder + u"wait.bmp"_s, encoded(disc(Qt::white), "bmp")));
        QVERIFY(writeFile(folder + u"fond.bmp"_s, encoded(disc(QColor::fromRgb(skins::kKeyColour)), "bmp")));
        QVERIFY(writeFile(folder + u"peau.ini"_s, fixtures::completeSkinIni().replace("WAIT=wait.png", "WAIT=wait.bmp")));
        setPeau(QStringLiteral("Hibou"));
        // Applied cannot be used here: it calls UpdatePeau while it is built, before the ratio
        // could be set, and it does not pass a picture source.
        RecordingTarget target;
        target.ratio = ratio;
        engine::WorkingValues values;
        dialogs::RecordingDialogs dialogs;
        QCOMPARE(errorOf([&] { skins::UpdatePeau(target, values, dialogs, skins::LocalPictures()); }), QString());
        // The window is still told the size in the skin's pixels. A ratio of 2 doubles the pixels
        // of the pictures but not these numbers.
        QVERIFY(target.events.contains(u"background 355x210"_s));
        QVERIFY(target.events.contains(u"width 355"_s));
        for (const auto& [holder, image] : target.images)
            QCOMPARE(image.devicePixelRatio(), ratio);
        for (Holder holder : {Holder::Image1, Holder::Image13})
            QCOMPARE(target.images[holder].deviceIndependentSize().toSize(), QSize(355, 210));
        const QImage status = target.images[Holder::Image1].convertToFormat(QImage::Format_ARGB32);
        const QImage background = target.images[Holder::Image13].convertToFormat(QImage::Format_ARGB32);
        // Sizes are rounded to whole device pixels: at 1.25, 443.75 x 262.5 becomes 444 x 263.
        // Divided by the ratio this is 355.2 x 210.4, which the check above rounds back to 355 x
        // 210.
        QCOMPARE(status.size(), (QSizeF(355, 210) * ratio).toSize());
        int edge = 0, key = 0;
        for (int y = 0; y < status.height(); ++y)
            for (int x = 0; x < status.width(); ++x) {
                // The status: red, more or less see-through, never whitish.
                const QRgb shown = status.pixel(x, y);
                if (qAlpha(shown) > 0) {
                    // A small tolerance of 5 allows for rounding in the scaled colour. White mixed
                    // into the edge would raise green and blue far more than that.
                    QVERIFY2(qRed(shown) >= 250 && qGreen(shown) <= 5 && qBlue(shown) <= 5,
                             qPrintable(u"status pixel %1, %2: %3"_s.arg(x).arg(y).arg(shown, 8, 16)));
                    // Counts the pixels that are partly see-through, the soft edge of the disc.
                    // They are allowed for the status picture, while the background below may have
                    // none.
                    edge += qAlpha(shown) < 255;
                }
                // The background: exactly key or red, opaque.
                const QRgb back = background.pixel(x, y);
                key += back == skins::kKeyColour;
                QVERIFY2(back == skins::kKeyColour || (qAlpha(back) == 255 && qRed(back) >= 250 && qGreen(back) <= 5
                                                       && qBlue(back) <= 5),
                         qPrintable(u"background pixel %1, %2: %3"_s.arg(x).arg(y).arg(back, 8, 16)));
            }
        // Smooth: the disc's edge is soft; its outline in the key colour
        // takes what the disc leaves, to within the edge's width.
        QVERIFY(edge > 0);
        // The disc covers pi * 60 * 60 / (355 * 210), about 0.152 of the picture, so the key
        // colour should fill about 0.848 at each ratio. The 0.01 allowed leaves room for edge
        // pixels falling to either side.
        const double keyShare = double(key) / (background.width() * background.height());
        const double expected = 1.0 - M_PI * 60 * 60 / (355.0 * 210.0);
        QVERIFY2(std::abs(keyShare - expected) < 0.01, qPrintable(QString::number(keyShare)));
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
        // Simple is 200 pixels high, under the limit of 210, so no height event is expected. Its
        // nine empty names mean that it has no sounds.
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
        // Lists plain files only, so a sample skin has to keep its files directly in its folder to
        // be copied whole.
        const QStringList files = QDir(built).entryList(QDir::Files);
        QVERIFY(files.contains(u"peau.ini"_s));
        QVERIFY(QDir().mkpath(peaux() + skin));
        for (const QString& file : files)
            QVERIFY(QFile::copy(built + file, peaux() + skin + QLatin1Char('/') + file));
        QVERIFY(skins::InstalledSkins().contains(skin));
        setPeau(skin);
        Applied applied;
        QCOMPARE(applied.error, QString());
        // Everything after the pictures is compared here, colours included, so an unexpected extra
        // event fails too.
        QCOMPARE(applied.target.events.mid(kPictureEvents.size()), events);
        QCOMPARE(soundNames(applied.values), sounds);
        // Status pictures at their size, the close button's at theirs.
        for (const QString& e : applied.target.events.mid(0, kPictureEvents.size()))
            QVERIFY2(e.contains(u" 196x196 "_s) || e.contains(u" 18x18 "_s) || e.startsWith(u"Image13 "_s),
                     qPrintable(e));
        // The background's corners are the see-through key colour.
        const QImage fond = skins::LoadPicture(built + QString::fromStdString(profile::readString(
                                                           built + u"peau.ini"_s, "INTERFACE", "FOND", "")));
        // The middle must differ from the corners; otherwise a background filled with the
        // see-through colour throughout would pass.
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
        // The setting holds single-byte characters: É is C9 and é is E9. The escape ends at the t,
        // which is no hexadecimal digit.
        QCOMPARE(settings::ReadSetting(settings::key::Peau), std::string("\xC9t\xE9"));
        QCOMPARE(target.pictures(), 14);
        QCOMPARE(values.skinFolder, peaux() + QStringLiteral("Été/"));
    }

    // A skin chosen in the menu is stored only once it was applied.
    void menuEntryLeavesPeauWhenApplyingFails_data() {
        QTest::addColumn<QString>("skin");
        QTest::addColumn<QByteArray>("from"); // a line of the complete skin's peau.ini
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QString>("error"); // the start of the error; empty: the notice of a gone skin
        QTest::newRow("missing picture") << u"Cassee"_s << QByteArray("NOLIEN=nolien.png")
                                         << QByteArray("NOLIEN=absent.png") << u"Cannot open file"_s;
        // A helper that crashes must reach the caller as an ordinary error, just like a missing
        // file, and must not take the program down with it.
        QTest::newRow("picture that crashes the helper")
            << u"Cassee"_s << QByteArray("WAIT=wait.png") << QByteArray("WAIT=crash.png")
            << u"Cannot draw picture"_s;
        QTest::newRow("colour that is none") << u"Cassee"_s << QByteArray("97, 155, 151") << QByteArray("97")
                                             << u"List index out of bounds (1)"_s;
        // The empty `from` makes writeBrokenSkin write nothing, so the chosen skin has no folder.
        // The empty error then selects the branch that expects the notice.
        QTest::newRow("skin gone") << u"Partie"_s << QByteArray() << QByteArray() << QString();
    }
    void menuEntryLeavesPeauWhenApplyingFails() {
        QFETCH(QString, skin);
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QString, error);
        writeBrokenSkin(skin, from, to);
        // Only the stored name matters, so no skin called Avant is created. It must still be there
        // after each failure, also after the notice, unlike in leavesMissingSkinAlone, where the
        // missing skin is the stored one.
        setPeau(u"Avant"_s);
        RecordingTarget target;
        engine::WorkingValues values;
        dialogs::RecordingDialogs dialogs;
        const QString message =
            errorOf([&] { skins::MenuItemClick(skin, target, values, dialogs, misbehavingPictures()); });
        if (error.isEmpty()) {
            QCOMPARE(message, QString());
            QCOMPARE(dialogs.boxes.size(), 1u);
            QCOMPARE(dialogs.boxes[0].text,
                     QStringLiteral("\r\nVisiblement le thème n'existe plus, merci d'en choisir un autre."));
        } else {
            QVERIFY2(message.startsWith(error), qPrintable(message));
        }
        QCOMPARE(settings::ReadSetting(settings::key::Peau), std::string("Avant"));
    }

    // The skin of an earlier run comes back whole at start, or not at all.
    void storedSkinIsAppliedWhole() {
        const QString folder = fixtures::writeCompleteSkin(QStringLiteral("Hibou"));
        setPeau(QStringLiteral("Hibou"));
        // Serves as the reference. The expected events are thus not listed again, and both ways of
        // applying a skin must stay in step, down to the order of the calls.
        Applied updated; // UpdatePeau, as the menu applies it
        RecordingTarget target;
        engine::WorkingValues values;
        dialogs::RecordingDialogs dialogs;
        skins::ApplyStoredSkin(target, values, dialogs);
        QCOMPARE(target.events, updated.target.events);
        QCOMPARE(values.skinFolder, folder);
        QCOMPARE(soundNames(values), kSkinSounds);
        QVERIFY(dialogs.boxes.empty());
        QCOMPARE(settings::ReadSetting(settings::key::Peau), std::string("Hibou"));
    }

    // A stored skin that fails at start leaves the built-in skin, says why
    // and is forgotten: the next start is the built-in skin's, silent.
    void storedSkinThatFailsIsForgotten_data() {
        QTest::addColumn<QByteArray>("from"); // a line of the complete skin's peau.ini
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QString>("error"); // its start; %1 is the skin folder
        QTest::newRow("missing background") << QByteArray("FOND=fond.bmp") << QByteArray("FOND=absent.bmp")
                                            << u"Cannot open file \"%1absent.bmp\""_s;
        // junk.png exists and has a known extension, but its contents are no PNG. The failure
        // comes from reading the picture, not from finding it.
        QTest::newRow("picture that is none") << QByteArray("NOWEB=noweb.png") << QByteArray("NOWEB=junk.png")
                                              << u"Cannot read picture \"%1junk.png\""_s;
        QTest::newRow("picture that crashes the helper")
            << QByteArray("WAIT=wait.png") << QByteArray("WAIT=crash.png")
            << u"Cannot draw picture \"%1crash.png\": the picture helper crashed"_s;
        // The helper is ended after the 1.5 seconds set in misbehavingPictures, so this row takes
        // at least that long.
        QTest::newRow("picture that stalls the helper")
            << QByteArray("WAIT=wait.png") << QByteArray("WAIT=sleep.png")
            << u"Cannot draw picture \"%1sleep.png\": the picture helper took more than"_s;
        // The colours come last, so this row fails after all pictures were read. The window must
        // still receive nothing, which means that the whole skin is loaded before any of it is
        // applied.
        QTest::newRow("end colour that is none") << QByteArray("10 20 30") << QByteArray("10 20 $1E")
                                                 << u"'$1E' is not a valid integer value"_s;
    }
    void storedSkinThatFailsIsForgotten() {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QString, error);
        const QString folder = writeBrokenSkin(u"Hibou"_s, from, to);
        setPeau(u"Hibou"_s);
        RecordingTarget target;
        engine::WorkingValues values;
        dialogs::RecordingDialogs dialogs;
        const QString message =
            errorOf([&] { skins::ApplyStoredSkin(target, values, dialogs, misbehavingPictures()); });
        // The reason reaches the caller as an exception and is not shown in a box here. The start
        // is enough, since the limit in the message about a stalled helper follows it.
        QVERIFY2(message.startsWith(filled(error, folder)), qPrintable(message));
        // Nothing of it reached the window or the working values.
        QCOMPARE(target.events, QStringList());
        QCOMPARE(values.skinFolder, QStringLiteral("Y"));
        QCOMPARE(soundNames(values), kBuiltInSounds);
        QVERIFY(dialogs.boxes.empty());
        // The key is present but empty: the failing skin was forgotten, while
        // menuEntryLeavesPeauWhenApplyingFails keeps the earlier choice.
        QCOMPARE(profile::readString(settings::SettingsFile(), "CONFIGURATION", "PEAU", "(absent)"), std::string());
        // The next start.
        RecordingTarget next;
        QCOMPARE(errorOf([&] { skins::ApplyStoredSkin(next, values, dialogs, misbehavingPictures()); }), QString());
        QCOMPARE(next.events, QStringList());
        // The dialogs are the same as in the first call, so this covers both starts: neither
        // showed a box or beeped.
        QVERIFY(dialogs.boxes.empty() && dialogs.beeps.empty());
    }

    void menuEntryOutsideCp1252IsRefused() {
        settings::WriteSetting(settings::key::Peau, "Hibou");
        RecordingTarget target;
        engine::WorkingValues values;
        dialogs::RecordingDialogs dialogs;
        // The character has no place in the 8-bit encoding. The name is stored only after a skin
        // was applied, but it has to be encoded before that: no event may be recorded, and the old
        // choice stays.
        QVERIFY_THROWS_EXCEPTION(ansi::EncodingError,
                                 skins::MenuItemClick(QStringLiteral("猫"), target, values, dialogs));
        QCOMPARE(settings::ReadSetting(settings::key::Peau), std::string("Hibou"));
        QCOMPARE(target.events, QStringList());
    }

    void standardEntryClearsTheSkin() {
        settings::WriteSetting(settings::key::Peau, "Hibou");
        dialogs::RecordingDialogs dialogs;
        // The handler is given no window, so it can only clear the setting and show its message;
        // the skin on screen stays until the program is started again.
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
        // Blanks next to a comma belong to the separator and do not make empty items, while two
        // commas in a row do, as a later row shows.
        QTest::newRow("blanks around commas") << u" 97 ,155 ,  151 "_s << u"#619b97"_s;
        QTest::newRow("tab as a blank") << u"97\t155\t151"_s << u"#619b97"_s;
        QTest::newRow("items after the third ignored") << u"1,2,3,junk"_s << u"#010203"_s;
        QTest::newRow("signed items") << u"+1,2,3"_s << u"#010203"_s;
        // The items are added up as red + 256 * green + 65536 * blue without a range check. 300 is
        // 0x12C: 0x2C stays in red and the 1 moves into green, which gives #2c0100.
        QTest::newRow("item over 255 carries into the next") << u"300,0,0"_s << u"#2c0100"_s;
        QTest::newRow("two items") << u"1,2"_s << u"List index out of bounds (2)"_s;
        QTest::newRow("empty item between commas") << u"1,,3"_s << u"'' is not a valid integer value"_s;
        // The comma opens a third item, which is empty, so the error is about its value. "1,2" has
        // no third item at all and fails on the index.
        QTest::newRow("trailing comma makes an empty item")
            << u"1,2,"_s << u"'' is not a valid integer value"_s;
        QTest::newRow("hexadecimal item") << u"0x10,0,0"_s << u"'0x10' is not a valid integer value"_s;
        // Items must fit a 32-bit integer; a larger one is refused like text that is no number,
        // not cut down.
        QTest::newRow("beyond a 32-bit integer")
            << u"1,2,99999999999"_s << u"'99999999999' is not a valid integer value"_s;
    }
    void colorTexts() {
        QFETCH(QString, text);
        QFETCH(QString, color);
        QString got;
        // If parsing throws, the assignment does not happen and `got` stays empty. The next line
        // then compares the error with the column, which holds a colour name or a message.
        const QString error = errorOf([&] { got = skins::ParseColor(text).name(); });
        QCOMPARE(error.isEmpty() ? got : error, color);
    }
};

// One program runs the three test classes. TestSkins is defined in this source file and not in a
// header, so the code that moc generates for it has to be included below, after the class.
PAKVISTA_TEST_MAIN(TestSkins, TestMetafiles, TestHelper)
#include "tst_skins.moc"
