// SPDX-License-Identifier: GPL-2.0-or-later
// The window on Qt's offscreen platform: layout, visibility per status, tab
// order and focus, position restore and save, the shape, the error handler.
#include "tests/testmain.h"

#include "engine/statusrows.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/trace.h"
#include "settings/Unit2.h"
#include "settings/settings.h"
#include "skins/confined.h"
#include "ui/Unit1.h"

#include <QAccessible>
#include <QBitmap>
#include <QBuffer>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <unistd.h>

namespace {

// One line of the trace file as traceLines splits it: kind is the second tab-separated field and
// fields holds what follows it. The first field is dropped, so a test that needs it must extend
// the parser too.
struct TraceLine {
    QString kind;
    QStringList fields;
};

// A window with its surroundings replaced by recorders, so a test can read which boxes, beeps and
// addresses it produced. The form is declared last because its constructor is given the other
// members: C++ builds members in declaration order and destroys them in reverse, so they exist
// before the form and outlive it. Moving the form up would hand it objects not yet built.
struct Window {
    dialogs::RecordingDialogs dialogs;
    shell::RecordingShell shell;
    notifications::RecordingNotifier notifier;
    registry::AutostartFolder autostart; // the user's, under the test's XDG_CONFIG_HOME
    registry::MemoryLogonStart memoryLogon;
    TForm1 form;

    // With memoryLogon, the window's start-at-logon list is one in memory.
    explicit Window(bool inMemoryLogon = false)
        : form{{dialogs, shell, notifier, inMemoryLogon ? static_cast<registry::LogonStart&>(memoryLogon) : autostart,
                settings::File()}} {
        // Runs in the constructor's body, after the form has been built, so the form cannot have
        // seen this title while it was being made. The error boxes are compared against it later.
        dialogs.setApplicationTitle(QStringLiteral("Pakvista"));
    }

    // Keeps only the boxes with the Error icon, in the order they came up. An empty result
    // therefore does not mean that nothing was shown: a warning or a question is still in
    // dialogs.boxes, and tests that want silence look there instead.
    QStringList errors() const {
        QStringList out;
        for (const auto& box : dialogs.boxes)
            if (box.icon == dialogs::Icon::Error)
                out << box.text;
        return out;
    }
    // Lets data rows name a control by text, since the form, and so its controls, does not exist
    // yet when the rows are made. The map is built anew for this window on each call. A name that
    // is not in it makes at() throw std::out_of_range instead of giving a null pointer, so a new
    // control has to be added here before a row can use it.
    QWidget* control(const char* name) {
        const std::map<std::string, QWidget*> controls = {
            {"Image13", form.Image13}, {"Shape2", form.Shape2}, {"Image1", form.Image1}, {"Label5", form.Label5},
            {"Label6", form.Label6}, {"Label7", form.Label7}, {"Label8", form.Label8},
            {"PngSpeedButton1", form.PngSpeedButton1}, {"ProgressBar1", form.ProgressBar1}, {"Label1", form.Label1},
            {"MyImage1", form.MyImage1}, {"Edit2", form.Edit2}, {"Edit3", form.Edit3}, {"Button4", form.Button4},
            {"Button2", form.Button2}};
        return controls.at(name);
    }
};

// The window's background colour, which windowLooks checks, and the colour that counts as
// see-through in the outline. The leading FF matters: the pictures compared with it are
// Format_RGB32, whose pixel() reports full alpha, so the same colour with a zero alpha byte would
// match nothing.
constexpr QRgb kKey = 0xFF303030; // RGB(48, 48, 48)

// Encodes through a buffer laid over the byte array, so no temporary file is needed. The format is
// a name Qt's image writers know, here "png" or "bmp", which writeSkin also uses as the file's
// extension.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Makes the folder first, because opening a file does not create the folders above it. False comes
// back when the file cannot be opened or when fewer bytes than given were accepted; a failed write
// returns -1, which cannot equal a size. An existing file is replaced whole.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A picture of one colour with a square of another.
QImage squareOn(QSize size, QColor ground, QRect square, QColor inside) {
    QImage image(size, QImage::Format_ARGB32);
    // fill() and setPixelColor() overwrite the alpha along with the colour; nothing is blended. A
    // ground of QColor(0, 0, 0, 0) thus gives a picture that is fully transparent outside the
    // square.
    image.fill(ground);
    // QRect's bottom() and right() are the last row and column inside it, hence <= and not <. A
    // default QRect() has top 0 and bottom -1, so the loop does not run and the picture stays one
    // plain colour, which is how callers ask for no square.
    for (int y = square.top(); y <= square.bottom(); ++y)
        for (int x = square.left(); x <= square.right(); ++x)
            image.setPixelColor(x, y, inside);
    return image;
}

// A skin of the given status picture for every status but NOLIEN, which
// has one without holes, on a background with a see-through strip at its
// bottom; the pictures in the formats named.
void writeSkin(const QString& folder, const QImage& wait, const char* waitFormat, const QImage& background) {
    // Transparent all round, with an opaque square over pixels 60 to 135 each way, in a colour
    // that is not the key colour. Whatever shows through around the square is the skin's
    // background.
    const QImage plain = squareOn({196, 196}, QColor(0, 0, 0, 0), QRect(60, 60, 76, 76), QColor(10, 120, 200));
    const QImage close = squareOn({18, 18}, Qt::red, QRect(), Qt::red);
    QByteArray ini = "[INTERFACE]\r\n";
    // These eight keys share one file, statut.png or statut.bmp, so going from one such status to
    // another leaves the holes where they are. It is a step to or from NOLIEN, with its own file,
    // that forces the outline to change.
    for (const char* key : {"WAIT", "NOCHANGE", "CHANGE", "OKCOLIS", "UNDON", "NOWEB", "OKLIEN", "BADPASS"})
        ini += QByteArray(key) + "=statut." + waitFormat + "\r\n";
    ini += "NOLIEN=plein.png\r\nCLOSE=fermer.png\r\nCLOSEOVER=fermer.png\r\nCLOSECLIC=fermer.png\r\n"
           "FOND=fond.png\r\n";
    writeFile(folder + QStringLiteral("statut.") + QLatin1String(waitFormat), encoded(wait, waitFormat));
    writeFile(folder + QStringLiteral("plein.png"), encoded(plain, "png"));
    writeFile(folder + QStringLiteral("fermer.png"), encoded(close, "png"));
    writeFile(folder + QStringLiteral("fond.png"), encoded(background, "png"));
    writeFile(folder + QStringLiteral("peau.ini"), ini);
}

// The window drawn as it is now, whatever its outline lets through.
QImage drawn(TForm1& form) {
    // Sized in the window's own units with a pixel ratio of 1, so pixel (x, y) here is the point
    // (x, y) of the mask and of the controls' geometry. wrongPixels and the colour checks below
    // index it directly on that basis.
    QImage image(form.size(), QImage::Format_RGB32);
    // A colour to betray places the window does not paint: without a fill the image would start
    // with undefined memory there, and two drawings of the same window could differ by chance.
    image.fill(Qt::magenta);
    // IgnoreMask makes the parts the outline cuts off get drawn as well. wrongPixels needs them:
    // it compares what is painted with what the mask keeps, and a picture already cut by the mask
    // could not show a pixel that was cut by mistake.
    form.render(&image, QPoint(), QRegion(form.rect()),
                QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);
    return image;
}

// Pixels whose place in the window's outline is wrong: a key-colour pixel
// kept, or any other pixel cut. The rounded corners are left out.
int wrongPixels(TForm1& form) {
    const QImage image = drawn(form);
    // A window without a mask gives an empty region, which contains no point. Every pixel outside
    // the corners that is not key-coloured then counts as wrong, so an outline that has not been
    // made yet shows up as a large number and not as 0.
    const QRegion shape = form.mask();
    int wrong = 0;
    // For a window of 355 x 210 the smaller value is the image's own size, so every row and column
    // is visited. The fixed limits come into play only if the window is larger than that.
    for (int y = 0; y < std::min(image.height(), 211); ++y)
        for (int x = 0; x < std::min(image.width(), 356); ++x) {
            // Leaves out a block at each corner: columns 0 to 21 and 335 to 354, rows 0 to 21 and
            // 190 to 209 in a 355 x 210 window. There the rounding cuts pixels of any colour, so
            // the colour rule below does not hold.
            const bool corner = (x < 22 || x > 334) && (y < 22 || y > 189);
            // Both mistakes come down to two equal answers. A key-colour pixel still in the
            // outline gives true == true, and another pixel cut from it gives false == false; a
            // correct pixel gives different answers. The == binds tighter than &&, so the corner
            // test applies to the whole comparison.
            if (!corner && shape.contains(QPoint(x, y)) == (image.pixel(x, y) == kKey))
                ++wrong;
        }
    return wrong;
}

// Gives an empty list when the file cannot be opened, just as for an empty file, so a caller must
// check that it found something before relying on what it found. Blank lines, such as the one
// split() yields after the last newline, are skipped.
QList<TraceLine> traceLines(const QString& path) {
    QList<TraceLine> lines;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& raw : f.readAll().split('\n'))
            if (!raw.isEmpty()) {
                // For a line "a<tab>sound<tab>b", with real tabs, value(1) is "sound" and mid(2)
                // is the one-element list "b". A line with fewer fields gives an empty kind and an
                // empty list, because value() and mid() accept positions past the end.
                QStringList fields = QString::fromUtf8(raw).split(QLatin1Char('\t'));
                lines.append({fields.value(1), fields.mid(2)});
            }
    return lines;
}

} // namespace

// All the tests share one temporary folder that plays the program's folder. initTestCase fills it
// once with the module and the helper, and init() removes the settings file and the skins before
// each test and each data row. Anything else a test leaves in the folder, or in the process
// environment, stays for the ones after it, so such a test has to put it back itself.
class TestWindow : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // A skin in the program folder's peaux/: a sample skin as built, or one
    // made here with key-colour holes in its status pictures and a
    // see-through strip along the bottom of its background.
    void installSkin(const QString& name) {
        // An empty name stands for the built-in skin. Nothing has to be undone for it, because
        // init() has just removed both the stored skin name and the installed skins.
        if (name.isEmpty())
            return;
        const QString folder = dir_.filePath(QStringLiteral("peaux/") + name + QLatin1Char('/'));
        // Names beginning with "Trous" are made on the spot: "Trous" gets PNG status pictures and
        // "TrousBmp", by its ending, BMP ones. Any other name must be a folder among the sample
        // skins.
        if (name.startsWith(QLatin1String("Trous"))) {
            // The hole covers pixels 40 to 69 each way, and the background's strip covers rows 190
            // to 209 over the full width. In the BMP the ground is also the colour of the
            // bottom-left pixel, so by the rule bitmapStatusPictureShowsTheBackground checks, the
            // ground gives way to the background there while the square keeps the key colour.
            const QImage holes = squareOn({196, 196}, QColor(230, 200, 40), QRect(40, 40, 30, 30), QColor(kKey));
            writeSkin(folder, holes, name.endsWith(QLatin1String("Bmp")) ? "bmp" : "png",
                      squareOn({355, 210}, QColor(90, 20, 120), QRect(0, 190, 355, 20), QColor(kKey)));
        } else {
            const QString built = QStringLiteral(PAKVISTA_SAMPLE_SKINS "/") + name + QLatin1Char('/');
            QDir().mkpath(folder);
            // QFile::copy refuses to overwrite an existing file. That works here because init()
            // emptied peaux/ before the test; a second call for the same sample skin within one
            // test would leave the first copies in place.
            for (const QString& file : QDir(built).entryList(QDir::Files))
                QFile::copy(built + file, folder + file);
        }
        // The stored name is the folder's name, and FormCreate applies the skin it finds stored.
        // Call this before FormCreate, or the window starts in the built-in skin.
        settings::WriteSetting(settings::key::Peau, name.toStdString());
    }

private Q_SLOTS:
    // Qt Test runs this once, before the first test. What it puts in the folder must outlive every
    // test, since init() does not renew it: a test that moves the module away has to bring it
    // back.
    void initTestCase() {
        // The decoder module and the picture helper lie beside the program;
        // the helper's pictures are cached in the test's folder.
        QVERIFY(QFile::copy(QStringLiteral(PAKVISTA_DECODER), dir_.filePath(QStringLiteral("PakVista.dll"))));
        QVERIFY(QFile::link(QStringLiteral(PAKVISTA_PICTURE_HELPER),
                            dir_.filePath(QLatin1String(skins::kPictureHelperName))));
        // Set before any window is made, so that no picture is decoded with the user's own cache
        // in force. It holds for the whole run.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("cache"))));
    }

    // Qt Test calls this before each test function and again before each of its data rows. Every
    // row thus begins with no login, no saved position and no skin, and a value it needs must be
    // written by the row itself.
    void init() {
        // The first time there is no such file and remove() returns false, which does no harm; the
        // result is left unread for that reason.
        QFile::remove(dir_.filePath(QStringLiteral("Pakvista.ini")));
        QDir(dir_.filePath(QStringLiteral("peaux"))).removeRecursively();
        settings::SetProgramFolder(dir_.path());
        // Nothing listens here: no test may reach a real site.
        for (const char* key : {"ABONNEMENT", "ADSL", "SUIVI", "SONDE"})
            profile::writeString(settings::SettingsFile(), "ADRESSES", key, "http://127.0.0.1:9");
    }

    // The board as the constructor leaves it, before FormCreate. A width or height of -1 means the
    // size depends on the font or the text and is not compared, though the position is. An empty
    // text likewise means there is no text to compare.
    void layout_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QRect>("box");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("text");
        QTest::newRow("background") << QByteArray("Image13") << QRect(0, 0, 355, 210) << true << QString();
        // The box is at least 67 high, taller when its text needs it (tst_text).
        QTest::newRow("box") << QByteArray("Shape2") << QRect(16, 16, 169, -1) << true << QString();
        QTest::newRow("status picture") << QByteArray("Image1") << QRect(152, 8, 196, 196) << true << QString();
        QTest::newRow("title") << QByteArray("Label5") << QRect(32, 27, -1, -1) << true << QStringLiteral("Recherche en cours...");
        QTest::newRow("message") << QByteArray("Label6") << QRect(32, 47, 130, -1) << true << QStringLiteral("Merci de patienter pendant la mise à jour des données.");
        QTest::newRow("login label") << QByteArray("Label7") << QRect(32, 99, -1, -1) << false << QStringLiteral("Login :");
        QTest::newRow("pass label") << QByteArray("Label8") << QRect(34, 123, -1, -1) << false << QStringLiteral("Pass :");
        QTest::newRow("donation button") << QByteArray("PngSpeedButton1") << QRect(32, 165, 137, 25) << false << QStringLiteral("Pourquoi faire un don...");
        // A strip of its own above the box, clear of every status text.
        QTest::newRow("progress bar") << QByteArray("ProgressBar1") << QRect(25, 3, 150, 10) << true << QString();
        QTest::newRow("copyright") << QByteArray("Label1") << QRect(327, 179, 11, 20) << true << QStringLiteral("©");
        QTest::newRow("close button") << QByteArray("MyImage1") << QRect(322, 14, 18, 18) << true << QString();
        QTest::newRow("login field") << QByteArray("Edit2") << QRect(72, 96, 89, 21) << false << QString();
        QTest::newRow("password field") << QByteArray("Edit3") << QRect(72, 120, 89, 21) << false << QString();
        QTest::newRow("view button") << QByteArray("Button4") << QRect(37, 165, 113, 25) << false << QStringLiteral("Vérifier sur Kiala");
        QTest::newRow("OK button") << QByteArray("Button2") << QRect(48, 168, 75, 25) << false << QStringLiteral("OK");
    }

    void layout() {
        QFETCH(QByteArray, name);
        QFETCH(QRect, box);
        QFETCH(bool, visible);
        QFETCH(QString, text);
        Window w;
        QWidget* c = w.control(name.constData());
        QCOMPARE(c->pos(), box.topLeft());
        // QRect keeps a size of -1 as given, so QRect(16, 16, 169, -1) still reports width 169 and
        // height -1: the width is compared and the height is skipped.
        if (box.width() > 0)
            QCOMPARE(c->width(), box.width());
        if (box.height() > 0)
            QCOMPARE(c->height(), box.height());
        // isVisible() would be false for every control here, because the window itself is not
        // shown. isVisibleTo() asks whether the control would appear if the window were, which is
        // the state the rows describe.
        QCOMPARE(c->isVisibleTo(&w.form), visible);
        // The text is read according to the control's real type. A control that is neither a label
        // nor a button passes through both branches unchecked, so a text given for a field in the
        // table above would go unnoticed.
        if (auto* label = qobject_cast<QLabel*>(c); label && !text.isEmpty())
            QCOMPARE(label->text(), text);
        // QAbstractButton covers the ordinary buttons and the donation button alike, whatever
        // their exact class, provided they derive from it.
        if (auto* button = qobject_cast<QAbstractButton*>(c); button && !text.isEmpty())
            QCOMPARE(button->text(), text);
    }

    void windowLooks() {
        Window w;
        QCOMPARE(w.form.size(), QSize(355, 210));
        QVERIFY(w.form.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(w.form.palette().color(QPalette::Window), QColor(48, 48, 48));
        QCOMPARE(w.form.background.size(), QSize(355, 210));
        // Goes through the keys by number, so a status key added to the engine is covered without
        // a change here. Each must yield a picture of the full size, which also rules out a null
        // one.
        for (std::size_t i = 0; i < engine::kStatusKeyCount; ++i)
            QCOMPARE(w.form.statusPicture(static_cast<engine::StatusKey>(i)).size(), QSize(196, 196));
        for (const QPixmap* p : {&w.form.Image2, &w.form.Image3, &w.form.Image4})
            QCOMPARE(p->size(), QSize(18, 18));
        QCOMPARE(w.form.Edit3->echoMode(), QLineEdit::Password);
        QVERIFY(w.form.Label5->font().bold());
        QVERIFY(w.form.Label6->wordWrap());
        QCOMPARE(w.form.Label1->cursor().hotSpot(), QPoint(12, 5));
        QCOMPARE(w.form.MyImage1->toolTip(), QStringLiteral("Fermer"));
        QVERIFY(!w.form.windowIcon().isNull());
        // The icon at each size window managers and panels ask for, drawn
        // for it, not scaled from another; past the three it starts with
        // once the window has painted.
        QCOMPARE(w.form.windowIcon().availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {48, 48}}));
        w.form.show();
        QList<QSize> iconSizes;
        for (int side : {16, 22, 24, 32, 44, 48, 64, 96, 128, 256})
            iconSizes << QSize(side, side);
        // Icons beyond the first three arrive only after the window has painted, so the list is
        // polled for up to 30 seconds. Lists are equal only in the same order: the sizes must be
        // reported from smallest to largest, as they were put into iconSizes.
        QTRY_COMPARE_WITH_TIMEOUT(w.form.windowIcon().availableSizes(), iconSizes, 30000);
        // The children stack as drawn: the fields and buttons above the pictures.
        const QObjectList kids = w.form.children();
        // In Qt, siblings that come later in children() lie over earlier ones, so comparing
        // positions in the list compares the stacking. Image13 has to come first, or it would
        // cover the status picture and the fields.
        QVERIFY(kids.indexOf(w.form.Image13) < kids.indexOf(w.form.Image1));
        QVERIFY(kids.indexOf(w.form.Image1) < kids.indexOf(w.form.Edit2));
    }

    // Of these versions only 5.1 gives "XP". 5.0 and 6.1 give "NOXP", so neither the major number
    // alone nor a simple "5.1 or later" would do, and major 3 gives an empty string.
    void flavour_data() {
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<QString>("flavour");
        QTest::newRow("5.1") << 5 << 1 << QStringLiteral("XP");
        QTest::newRow("5.0") << 5 << 0 << QStringLiteral("NOXP");
        QTest::newRow("3.x") << 3 << 51 << QString();
        QTest::newRow("6.1") << 6 << 1 << QStringLiteral("NOXP");
    }

    void flavour() {
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(QString, flavour);
        QCOMPARE(TForm1::WindowsFlavour(major, minor), flavour);
    }

    void shapeCutsCornersAndKeyColour() {
        Window w;
        w.form.FormCreate({});
        // Made as the window is shown, before it is on the screen.
        QVERIFY(w.form.mask().isEmpty());
        // The mask is read straight after show(), without waiting for events. The outline must be
        // ready by the time show() returns, so that the window does not appear as a full rectangle
        // first.
        w.form.show();
        const QRegion shape = w.form.mask();
        QVERIFY(!shape.isEmpty());
        QVERIFY(!shape.contains(QPoint(0, 0)));      // rounded corner
        // The last pixel of a 355 x 210 window, diagonally opposite the one above: coordinates run
        // from 0 to 354 and from 0 to 209.
        QVERIFY(!shape.contains(QPoint(354, 209)));
        QVERIFY(shape.contains(QPoint(177, 105)));    // middle
        // One row below the top edge but to the right of the curve. It shows that only the corners
        // are rounded off and that the straight edge between them is kept.
        QVERIFY(shape.contains(QPoint(30, 1)));
    }

    // init() has removed the settings file, so there is no login and the start-up ends in the
    // credential prompt instead of a check. Many tests below use FormCreate this way to reach a
    // quiet state with no check running.
    void startWithoutSettingsAsksForCredentials() {
        Window w;
        QVERIFY(w.form.FormCreate({}));
        QCOMPARE(w.form.Label5->text(), QStringLiteral("Aucune information..."));
        QVERIFY(w.form.Edit2->isVisibleTo(&w.form) && w.form.Button2->isVisibleTo(&w.form));
        QVERIFY(!w.form.ProgressBar1->isVisibleTo(&w.form));
        QCOMPARE(w.form.Shape2->height(), 137);
        w.form.show();
        // A widget counts as the application's focus widget only while its window is active, so
        // the focus cannot be read before this wait has succeeded.
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
        QCOMPARE(QApplication::focusWidget(), w.form.Edit2);
        // Tab order: login, password, view button, OK.
        QCOMPARE(w.form.Edit2->nextInFocusChain(), w.form.Edit3);
        // The chain runs through hidden widgets too, so the view button has its place between the
        // password field and OK even though Tab passes over it while it is hidden.
        QCOMPARE(w.form.Edit3->nextInFocusChain(), w.form.Button4);
        QCOMPARE(w.form.Button4->nextInFocusChain(), w.form.Button2);
    }

    void startUpEndsWhenTheDecoderModuleFails() {
        const QString module = dir_.filePath(QStringLiteral("PakVista.dll"));
        QVERIFY(QFile::rename(module, module + QStringLiteral(".away")));
        // Moves the module back on every way out, including the early return a failed check makes.
        // It is declared before the window, so it runs after the window is gone. Without it every
        // later test would start without the module, which initTestCase installs only once.
        const auto back = qScopeGuard([&] { QFile::rename(module + QStringLiteral(".away"), module); });
        Window w;
        // FormCreate still returns true here. Its result does not tell a failed start-up from a
        // good one; the error box and the untouched board do.
        QVERIFY(w.form.FormCreate({}));
        // Step 1 failed: the error box, then nothing of the later steps: the
        // design-time board, the progress bar still shown, no prompt, no
        // sequence, no skin entries.
        QCOMPARE(w.errors(), QStringList{QStringLiteral("Failed to load or initialize decoder module.")});
        QCOMPARE(w.form.Label5->text(), QStringLiteral("Recherche en cours..."));
        QVERIFY(w.form.ProgressBar1->isVisibleTo(&w.form));
        QVERIFY(!w.form.Edit2->isVisibleTo(&w.form));
        QVERIFY(!w.form.watch().Timer1.isActive() && !w.form.watch().Timer3.isActive());
        w.form.ensureMenu(); // as the first paint has it built
        // The menu holds a single entry here; with one skin installed and a full start-up,
        // storedSkinShownAndHeardFirst finds two.
        QCOMPARE(w.form.PopupMenu1->actions().size(), 1);
        // The design-time board shows WAIT, decoded as the window is shown.
        w.form.show();
        // Equal cache keys mean the label shares the very pixmap the form holds for WAIT. An
        // equal-looking picture decoded a second time would have another key.
        QCOMPARE(w.form.Image1->pixmap().cacheKey(), w.form.statusPicture(engine::StatusKey::WAIT).cacheKey());
    }

    void noFocusWithoutThePrompt() {
        Window w;
        w.form.watch().ShowStatus(engine::rows::Unchanged);
        w.form.show();
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
        // Either nothing has the focus or the window itself does; both are accepted. What must not
        // happen is that a hidden field or a button holds it, as keys would then go there.
        QVERIFY(QApplication::focusWidget() == nullptr || QApplication::focusWidget() == &w.form);
    }

    // The first column is a position in the rows array of the test below, so the two lists must be
    // kept in the same order: 0 is Unchanged and 3 is NoConnection.
    void statusesShowTheirControls_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("view");
        QTest::addColumn<bool>("donation");
        QTest::addColumn<int>("box");
        QTest::newRow("unchanged") << 0 << true << false << 140;
        QTest::newRow("changed") << 1 << true << false << 135;
        QTest::newRow("collected") << 2 << false << true << 135;
        QTest::newRow("no connection") << 3 << false << false << 175;
    }

    void statusesShowTheirControls() {
        QFETCH(int, row);
        QFETCH(bool, view);
        QFETCH(bool, donation);
        QFETCH(int, box);
        const engine::StatusRow* rows[] = {&engine::rows::Unchanged, &engine::rows::Changed,
                                           &engine::rows::Collected, &engine::rows::NoConnection};
        Window w;
        w.form.watch().ShowStatus(*rows[row]);
        QCOMPARE(w.form.Button4->isVisibleTo(&w.form), view);
        QCOMPARE(w.form.PngSpeedButton1->isVisibleTo(&w.form), donation);
        QCOMPARE(w.form.Shape2->height(), box);
        // The message is 130 wide at the start, as the layout rows have it, and 137 once one of
        // these statuses is shown.
        QCOMPARE(w.form.Label6->width(), 137);
        // A label would not treat a carriage return as part of a line break, so none may reach it
        // from the texts in the status rows.
        QVERIFY(!w.form.Label6->text().contains(QLatin1Char('\r')));
        QVERIFY(w.form.Label6->height() > 26); // grows with the wrapped text
        // The row's picture is dereferenced to get the index, so a status added to this test must
        // name one. Comparing cache keys checks that the label shares the form's pixmap for that
        // status.
        QCOMPARE(w.form.Image1->pixmap().cacheKey(),
                 w.form.statusPictures[static_cast<size_t>(*rows[row]->picture)].cacheKey());
    }

    void positionRestoredOnceAndSaved() {
        // Two spellings that must still be read as numbers: a leading blank is skipped, and a $
        // marks hexadecimal, so "$40" is 4 x 16 = 64. Top is y and left is x, which is why the
        // window is expected at (64, 120).
        settings::WriteSetting(settings::key::PosTop, " 120");
        settings::WriteSetting(settings::key::PosLeft, "$40");
        {
            Window w;
            w.form.show();
            QVERIFY(QTest::qWaitForWindowActive(&w.form));
            QCOMPARE(w.form.pos(), QPoint(64, 120));
            // The user moves the window after the saved position was applied. If activation
            // restored the position each time, coming back from another window would throw this
            // move away.
            w.form.move(200, 150);
            // A second activation moves nothing.
            QEvent activate(QEvent::WindowActivate);
            QApplication::sendEvent(&w.form, &activate);
            QCOMPARE(w.form.pos(), QPoint(200, 150));
            // Closing writes the position, as plain decimal numbers whatever spelling was read: y
            // 150 goes to the top and x 200 to the left. The window is then destroyed, so the
            // values checked below come from the settings and not from the form.
            w.form.close();
        }
        QCOMPARE(settings::ReadSetting(settings::key::PosTop), std::string("150"));
        QCOMPARE(settings::ReadSetting(settings::key::PosLeft), std::string("200"));
    }

    void positionOnAMonitorThatIsGone() {
        settings::WriteSetting(settings::key::PosTop, "-3000");
        settings::WriteSetting(settings::key::PosLeft, "5000");
        Window w;
        w.form.show();
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
        // Back in the middle of the screen; the saved values are left as they are.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(screen.contains(w.form.frameGeometry()));
        // The centre of a QRect is rounded to whole pixels, so two rectangles of odd and even
        // sizes can miss each other by one in each direction. manhattanLength() adds both
        // distances, hence the allowance of 2.
        QVERIFY((w.form.frameGeometry().center() - screen.center()).manhattanLength() <= 2);
        // The window has not been closed at this point, so the numbers read are still those
        // written above. Moving the window back by itself must not save anything, or the place on
        // the other monitor would be lost before the user has decided.
        QCOMPARE(settings::ReadSetting(settings::key::PosTop), std::string("-3000"));
        QCOMPARE(settings::ReadSetting(settings::key::PosLeft), std::string("5000"));
    }

    // Top is converted and applied before left is looked at. A bad top leaves the window where it
    // was, even though "10" is a good left; a good top with a bad left moves it to y = 77 and
    // leaves x alone.
    void badPositionGoesToTheErrorHandler_data() {
        QTest::addColumn<QByteArray>("top");
        QTest::addColumn<QByteArray>("left");
        QTest::addColumn<int>("movedTop"); // -1: not moved
        QTest::addColumn<QString>("error");
        QTest::newRow("bad top") << QByteArray("abc") << QByteArray("10") << -1 << QStringLiteral("'abc' is not a valid integer value.");
        QTest::newRow("good top, bad left") << QByteArray("77") << QByteArray("1.5") << 77 << QStringLiteral("'1.5' is not a valid integer value.");
    }

    void badPositionGoesToTheErrorHandler() {
        QFETCH(QByteArray, top);
        QFETCH(QByteArray, left);
        QFETCH(int, movedTop);
        QFETCH(QString, error);
        settings::WriteSetting(settings::key::PosTop, top.toStdString());
        settings::WriteSetting(settings::key::PosLeft, left.toStdString());
        Window w;
        // The place the window has before any saved position is applied. The coordinate whose
        // value failed must still have this number afterwards.
        const QPoint centre = w.form.pos();
        w.form.show();
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
        QCOMPARE(w.form.pos().y(), movedTop < 0 ? centre.y() : movedTop);
        QCOMPARE(w.form.pos().x(), centre.x());
        // Exactly one box: the first bad value ends the restoring, and a value that cannot be read
        // must not be reported again by later activations.
        QCOMPARE(w.dialogs.boxes.size(), size_t(1));
        QCOMPARE(w.dialogs.boxes[0].title, QStringLiteral("Pakvista"));
        QCOMPARE(w.dialogs.boxes[0].text, error);
    }

    // A message that ends in a letter or a digit gets a full stop; one that ends in "!", ")" or
    // "." is shown as it came. The digit row matters because a rule that looked for letters only
    // would leave "500" bare.
    void errorHandlerFullStop_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter gets a full stop") << QStringLiteral("Disk full") << QStringLiteral("Disk full.");
        QTest::newRow("after ! nothing") << QStringLiteral("Oops !") << QStringLiteral("Oops !");
        QTest::newRow("after ) nothing") << QStringLiteral("(x)") << QStringLiteral("(x)");
        QTest::newRow("after . nothing") << QStringLiteral("Done.") << QStringLiteral("Done.");
        QTest::newRow("after a digit") << QStringLiteral("HTTP/1.1 500") << QStringLiteral("HTTP/1.1 500.");
    }

    void errorHandlerFullStop() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        dialogs::RecordingDialogs d;
        d.applicationError(message);
        QCOMPARE(d.boxes.at(0).text, shown);
        QCOMPARE(d.boxes.at(0).icon, dialogs::Icon::Error);
    }

    void dragByThePictureOnly() {
        Window w;
        w.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        w.form.move(100, 100);
        // The pointer is put where the event below says the drag begins its path, so the starting
        // point is the same whether it is taken from the pointer or from an event.
        QCursor::setPos(400, 300);
        QTest::mousePress(w.form.Image1, Qt::LeftButton, {}, QPoint(50, 50));
        QVERIFY(w.form.dragging());
        QCursor::setPos(437, 281);
        // The pointer goes from (400, 300) to (437, 281), that is 37 right and 19 up, so the
        // window goes from (100, 100) to (137, 81). Within the picture the point moves by the same
        // amount, from (50, 50) to (87, 31).
        QMouseEvent move(QEvent::MouseMove, QPointF(87, 31), QPointF(437, 281), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(w.form.Image1, &move);
        QCOMPARE(w.form.pos(), QPoint(137, 81));
        QTest::mouseRelease(w.form.Image1, Qt::LeftButton, {}, QPoint(87, 31));
        QVERIFY(!w.form.dragging());
        // The pointer is moved again after the release and the same move event, with the left
        // button still marked as held, is sent once more. The window must go by its own dragging
        // state and not by the buttons the event names.
        QCursor::setPos(500, 400);
        QApplication::sendEvent(w.form.Image1, &move);
        QCOMPARE(w.form.pos(), QPoint(137, 81)); // no longer dragging
        // The background does not drag.
        QTest::mousePress(w.form.Image13, Qt::LeftButton, {}, QPoint(10, 150));
        QCursor::setPos(600, 500);
        QApplication::sendEvent(w.form.Image13, &move);
        QCOMPARE(w.form.pos(), QPoint(137, 81));
        // A left press on the background opens no menu either. The pointer is checked first
        // because the menu is built late and may not exist yet.
        QVERIFY(!w.form.PopupMenu2 || !w.form.PopupMenu2->isVisible());
    }

    // The points are in each control's own coordinates, and the press goes straight to that
    // control, whatever may lie over it in the window. Only the two pictures open the menu; the
    // controls lying on them keep the right-click from passing through to the picture beneath.
    void menuOpensOnPictureBackgroundAndBareWindow_data() {
        QTest::addColumn<QByteArray>("where");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<bool>("opens");
        QTest::newRow("status picture") << QByteArray("Image1") << QPoint(100, 100) << true;
        QTest::newRow("background") << QByteArray("Image13") << QPoint(20, 190) << true;
        QTest::newRow("title label") << QByteArray("Label5") << QPoint(5, 5) << false;
        QTest::newRow("message label") << QByteArray("Label6") << QPoint(5, 5) << false;
        QTest::newRow("box") << QByteArray("Shape2") << QPoint(160, 5) << false;
        QTest::newRow("close button") << QByteArray("MyImage1") << QPoint(5, 5) << false;
        QTest::newRow("copyright") << QByteArray("Label1") << QPoint(5, 5) << false;
        QTest::newRow("OK button") << QByteArray("Button2") << QPoint(5, 5) << false;
        QTest::newRow("view button") << QByteArray("Button4") << QPoint(5, 5) << false;
        QTest::newRow("donation button") << QByteArray("PngSpeedButton1") << QPoint(5, 5) << false;
        QTest::newRow("progress bar") << QByteArray("ProgressBar1") << QPoint(5, 5) << false;
    }

    void menuOpensOnPictureBackgroundAndBareWindow() {
        QFETCH(QByteArray, where);
        QFETCH(QPoint, at);
        QFETCH(bool, opens);
        Window w;
        w.control(where.constData())->show(); // the buttons show with their statuses
        w.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        // Built just after the first paint, or by the click if it comes first.
        const auto open = [&] { return w.form.PopupMenu2 && w.form.PopupMenu2->isVisible(); };
        // The menu is expected at the press, without waiting for the release.
        QTest::mousePress(w.control(where.constData()), Qt::RightButton, {}, at);
        QCOMPARE(open(), opens);
        // Put away before the next press; otherwise a menu left open by the right button would be
        // taken for one opened by the middle button.
        if (w.form.PopupMenu2)
            w.form.PopupMenu2->hide();
        QTest::mousePress(w.control(where.constData()), Qt::MiddleButton, {}, at);
        QVERIFY(!open());
    }

    // A right-click that comes before the first paint builds the menu, with
    // the entries the start-up left for it, and opens it at once.
    void rightClickBeforeTheFirstPaintOpensTheMenu() {
        // The logon list is kept in memory and starts empty, so the first entry's text does not
        // depend on what the user who runs the tests has in the autostart folder.
        Window w(true);
        QVERIFY(w.form.FormCreate({}));
        QVERIFY(!w.form.PopupMenu2);
        QTest::mousePress(w.form.Image13, Qt::RightButton, {}, QPoint(20, 190));
        QVERIFY(w.form.PopupMenu2 && w.form.PopupMenu2->isVisible());
        QCOMPARE(w.form.PopupMenu2->actions().size(), 6);
        QCOMPARE(w.form.Actifaudmarrage1->text(), QStringLiteral("PakVista est lancé manuellement"));
        w.form.PopupMenu2->hide();
    }

    // The menus are built once the window has painted, not before: the
    // first right-click or Menu key then finds them ready.
    void menuEntries() {
        Window w;
        QVERIFY(w.form.FormCreate({}));
        // Building the menu is work the start-up puts off, so it must still be missing here. If
        // this check fails, something in FormCreate has begun to need the menu and delays the
        // first paint.
        QVERIFY(!w.form.PopupMenu2);
        w.form.show();
        QTRY_VERIFY_WITH_TIMEOUT(w.form.PopupMenu2, 30000);
        const QList<QAction*> actions = w.form.PopupMenu2->actions();
        QCOMPARE(actions.size(), 6);
        // The entries of old, first and last, and the check entries between.
        QCOMPARE(actions[0]->text(), QStringLiteral("PakVista est lancé manuellement"));
        QVERIFY(actions[1]->isSeparator());
        QCOMPARE(actions[2]->text(), QStringLiteral("Vérifier maintenant"));
        QCOMPARE(actions[3]->text(), QStringLiteral("Vérifier toutes les heures"));
        QVERIFY(actions[3]->isCheckable());
        QVERIFY(actions[4]->isSeparator());
        QCOMPARE(actions[5]->text(), QStringLiteral("Changer la \"peau\" de PakVista"));
        QCOMPARE(w.form.Image14.size(), QSize(16, 16));
        QCOMPARE(w.form.Image15.size(), QSize(16, 16));
        QVERIFY(!actions[0]->icon().isNull());
    }

    // Any accepted interval shows as ticked, not just 60. A click writes 60 when the entry was off
    // and 0 when it was on, so an interval of 30 set by hand is not brought back by switching off
    // and on again.
    void hourlyEntry_data() {
        QTest::addColumn<QByteArray>("stored"); // null: no INTERVALLE
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QByteArray>("written"); // by a click on the entry
        QTest::newRow("missing: off") << QByteArray() << false << QByteArray("60");
        QTest::newRow("0: off") << QByteArray("0") << false << QByteArray("60");
        QTest::newRow("hourly: on") << QByteArray("60") << true << QByteArray("0");
        QTest::newRow("every half hour: on") << QByteArray("30") << true << QByteArray("0");
        QTest::newRow("out of range: off") << QByteArray("2") << false << QByteArray("60");
    }

    void hourlyEntry() {
        QFETCH(QByteArray, stored);
        QFETCH(bool, checked);
        QFETCH(QByteArray, written);
        Window w;
        // A null byte array means the key is left out, which differs from storing an empty text.
        // The value is written after the window was made, so the entry has to read the setting
        // later than that.
        if (!stored.isNull())
            settings::WriteSetting(settings::key::Intervalle, stored.toStdString());
        w.form.ensureMenu();
        // Stands in for opening the menu: the entry brings its tick up to date on this signal, and
        // no popup window is needed for it.
        Q_EMIT w.form.PopupMenu2->aboutToShow();
        QCOMPARE(w.form.Verifiertouteslesheures1->isChecked(), checked);
        w.form.Verifiertouteslesheures1->trigger();
        QCOMPARE(QByteArray::fromStdString(settings::ReadSetting(settings::key::Intervalle)), written);
        QCOMPARE(w.form.Verifiertouteslesheures1->isChecked(), !checked);
        QVERIFY(w.dialogs.boxes.empty());
    }

    void checkNowEntry() {
        Window w;
        // No check ran yet (here: no credentials, the prompt is up).
        QVERIFY(w.form.FormCreate({}));
        w.form.ensureMenu();
        Q_EMIT w.form.PopupMenu2->aboutToShow();
        QVERIFY(!w.form.Verifiermaintenant1->isEnabled());
        // Triggering a disabled QAction does nothing, so the sequence must still be idle
        // afterwards. An entry that was merely drawn grey would start a check here, without any
        // credentials.
        w.form.Verifiermaintenant1->trigger();
        QVERIFY(w.form.watch().sequenceIdle());
    }

    void aNotificationClickRaisesTheWindow() {
        Window w;
        w.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        // A second window takes the activation first. Without it the form would be active already
        // and the last wait would succeed even if the notification did nothing.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        w.notifier.activate();
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
    }

    // The pressed picture appears for whichever button goes down, but only the left one closes the
    // window, which is why the other two have rows of their own.
    void closeButtonPictures_data() {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<bool>("closes");
        QTest::newRow("left") << Qt::LeftButton << true;
        QTest::newRow("right") << Qt::RightButton << false;
        QTest::newRow("middle") << Qt::MiddleButton << false;
    }

    void closeButtonPictures() {
        QFETCH(Qt::MouseButton, button);
        QFETCH(bool, closes);
        Window w;
        w.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        // Compares cache keys, so the control must show the form's own pixmap; two pictures that
        // merely look alike would not pass for each other.
        const auto shows = [&](const QPixmap& p) { return w.form.MyImage1->pixmap().cacheKey() == p.cacheKey(); };
        QVERIFY(shows(w.form.Image2));
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(w.form.MyImage1, &enter);
        QVERIFY(shows(w.form.Image3));
        QTest::mousePress(w.form.MyImage1, button, {}, QPoint(5, 5));
        QVERIFY(shows(w.form.Image4));
        QTest::mouseRelease(w.form.MyImage1, button, {}, QPoint(5, 5));
        // After the release the hover picture comes back, not the resting one, because the pointer
        // has not left the control. Only the leave event below brings Image2 back.
        QVERIFY(shows(w.form.Image3));
        QCOMPARE(!w.form.isVisible(), closes);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(w.form.MyImage1, &leave);
        QVERIFY(shows(w.form.Image2));
    }

    void links() {
        profile::writeString(settings::SettingsFile(), "ADRESSES", "SITE", "https://site.test/pakvista/");
        profile::writeString(settings::SettingsFile(), "ADRESSES", "AUTEUR", "https://author.test/");
        Window w;
        w.form.show();
        QTest::mouseClick(w.form.Label1, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(w.shell.opened, std::vector<QString>{QStringLiteral("https://author.test/")});

        // The recorder answers the question with no. The box is still recorded, but no address may
        // be opened, so the count stays at the one link opened above.
        w.dialogs.nextAnswer = false;
        w.form.ensureMenu();
        w.form.Changerdepeau1->trigger();
        QCOMPARE(w.shell.opened.size(), size_t(1));
        QCOMPARE(w.dialogs.boxes.back().title, QStringLiteral("Fonctionnalité indisponible"));
        QCOMPARE(w.dialogs.boxes.back().text,
                 QStringLiteral("Le clic droit de la souris permettra de changer de peau dans une prochaine mise à "
                                "jour\n\rdu logiciel. Voulez-vous vérifier si une nouvelle version de PakVista est "
                                "disponible ?"));
        w.dialogs.nextAnswer = true;
        w.form.Changerdepeau1->trigger();
        QCOMPARE(w.shell.opened.back(), QStringLiteral("https://site.test/pakvista/"));
        QVERIFY(w.form.isVisible());

        // The button is hidden until a status calls for it, so it is shown by hand to receive the
        // click.
        w.form.PngSpeedButton1->show();
        QTest::mouseClick(w.form.PngSpeedButton1, Qt::LeftButton);
        // The page's name is appended to the SITE address as it stands, so that address has to end
        // in a slash.
        QCOMPARE(w.shell.opened.back(), QStringLiteral("https://site.test/donation.htm"));
        // The donation link closes the window after opening the page, unlike the skin entry, which
        // leaves it open. It therefore has to come last in this test.
        QVERIFY(!w.form.isVisible());
    }

    // Follows the entry through its file: switched on, read back by a second window, switched off,
    // then written by hand. The variable is set before the window is made, so that the user's own
    // autostart folder is left alone.
    void startAtLogon() {
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        const QString entry = config.filePath(QStringLiteral("autostart/PakVista.desktop"));
        Window w;
        w.form.readStartEntry(); // no autostart folder yet: off, no error
        QVERIFY(!w.form.startEntryOn());
        QVERIFY(w.dialogs.boxes.empty());

        w.form.Actifaudmarrage1Click();
        QVERIFY(w.form.startEntryOn());
        QCOMPARE(w.form.Actifaudmarrage1->text(), QStringLiteral("PakVista est lancé au démarrage"));
        // Switching on gives two beeps, while switching off, further down, gives one.
        QCOMPARE(w.dialogs.beeps, (std::vector{dialogs::Beep::Information, dialogs::Beep::Information}));
        QFile f(entry);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray desktop = f.readAll();
        // The leading newline in the text searched for makes sure that Exec begins a line of its
        // own. The path is quoted, and -start follows outside the quotes.
        QVERIFY(desktop.contains("\nExec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\" -start\n"));
        f.close();
        // A separate window that has not seen the click. It can only learn that the entry is on
        // from the file, which shows that the state was really written and not just remembered.
        Window again;
        again.form.readStartEntry();
        QVERIFY(again.form.startEntryOn());

        w.dialogs.beeps.clear();
        w.form.Actifaudmarrage1Click();
        QVERIFY(!w.form.startEntryOn());
        QVERIFY(!QFile::exists(entry));
        QCOMPARE(w.dialogs.beeps, std::vector{dialogs::Beep::Information});

        // An entry written by hand with any content counts; one a desktop
        // switched off (Hidden=true, or GNOME's enabled key false) does not.
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The content is not a desktop entry at all, yet the file counts, because it is there and
        // nothing in it says that it is off. Opening with WriteOnly alone truncates, so each pass
        // below replaces the file whole.
        f.write("junk");
        f.close();
        again.form.readStartEntry();
        QVERIFY(again.form.startEntryOn());
        // The first spelling has blanks around the equals sign and the second has none; both must
        // be understood. Everything else in the file looks like an entry that is on.
        for (const char* off : {"Hidden = true", "X-GNOME-Autostart-enabled=false"}) {
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("[Desktop Entry]\nExec=x\n") + off + "\n");
            f.close();
            again.form.readStartEntry();
            QVERIFY2(!again.form.startEntryOn(), off);
        }
        qunsetenv("XDG_CONFIG_HOME");
    }

    void startAtLogonFailures() {
        // Two messages for two moments: this one when the list cannot be read at the start, the
        // other when a click cannot change it. Their line breaks differ as well, so they cannot be
        // built from a common text without changing one.
        const QString startError =
            QStringLiteral("Ooops ! Un problème est survenu au cours de l'utilisation de votre base de registre "
                           "!\r\nSi demandée, l'exécution de PakVista au démarrage est peut-être annulée.");
        const QString switchError =
            QStringLiteral("Ooops ! Un problème est survenu au cours de l'utilisation de votre base\r\nde "
                           "registre ! L'opération demandée n'a peut-être pas été effectuée !");
        Window w(true);
        w.memoryLogon.failing = true;
        w.form.readStartEntry();
        QVERIFY(!w.form.startEntryOn());
        QCOMPARE(w.dialogs.beeps, std::vector{dialogs::Beep::Error});
        QCOMPARE(w.dialogs.boxes.back().title, QStringLiteral("Warning"));
        QCOMPARE(w.dialogs.boxes.back().text, startError);

        w.dialogs.beeps.clear();
        w.form.Actifaudmarrage1Click(); // switching on fails: the box, and the entry stays off
        // A failed switch-on gives the Error beep and then the Information one. A failed
        // switch-off, below, gives the Plain beep in the first place instead, so the two failures
        // are told apart by sound as well.
        QCOMPARE(w.dialogs.beeps, (std::vector{dialogs::Beep::Error, dialogs::Beep::Information}));
        QCOMPARE(w.dialogs.boxes.back().text, switchError);
        QVERIFY(!w.form.startEntryOn());
        QVERIFY(w.memoryLogon.entries.isEmpty());

        w.memoryLogon.failing = false;
        // Succeeds, so that the entry is truly on before the next failure. The switch-off can only
        // be tested from that state.
        w.form.Actifaudmarrage1Click();
        QVERIFY(w.form.startEntryOn());
        w.memoryLogon.failing = true;
        w.dialogs.beeps.clear();
        w.form.Actifaudmarrage1Click(); // switching off fails: a plain beep, the entry stays on
        QCOMPARE(w.dialogs.beeps, (std::vector{dialogs::Beep::Plain, dialogs::Beep::Information}));
        QCOMPARE(w.dialogs.boxes.back().text, switchError);
        QVERIFY(w.form.startEntryOn());
        w.memoryLogon.entries.clear();

        // Once the list works again, the next start reads it.
        w.memoryLogon.failing = false;
        // The entry is recognised by its name: the program it starts lies elsewhere and still
        // counts as on.
        w.memoryLogon.entries.insert(QStringLiteral("PakVista"), {QStringLiteral("/elsewhere/pakvista")});
        w.form.readStartEntry();
        QVERIFY(w.form.startEntryOn());
    }

    // An autostart folder that cannot be written: the box says so and the
    // entry stays off, as the list really is (here the configuration folder
    // is a plain file, which stops root as well as any user).
    void startAtLogonNotWritten_data() {
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::newRow("the configuration folder is a file") << false;
        QTest::newRow("the autostart folder is read-only") << true;
    }

    void startAtLogonNotWritten() {
        QFETCH(bool, readOnlyFolder);
        // Permission bits do not hold root back, so the write would succeed and the row would fail
        // for a reason of its own. The other row needs no such exception, since nobody can make a
        // folder inside a plain file.
        if (readOnlyFolder && geteuid() == 0)
            QSKIP("root writes a read-only folder anyway");
        QTemporaryDir home;
        QString config = home.filePath(QStringLiteral("config"));
        if (readOnlyFolder) {
            QVERIFY(QDir().mkpath(config + QStringLiteral("/autostart")));
            // Read and execute without write: the folder can still be entered and listed, so
            // reading the entry works, and it is only the creation of a file in it that fails.
            QVERIFY(QFile::setPermissions(config + QStringLiteral("/autostart"),
                                          QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        } else {
            QVERIFY(writeFile(config, "not a folder"));
        }
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        // Unsets the variable even when a check below returns early. Being declared before the
        // window, it acts after the window is gone, so the window sees one and the same folder all
        // its life.
        const auto unset = qScopeGuard([] { qunsetenv("XDG_CONFIG_HOME"); });
        Window w;
        w.form.readStartEntry();
        QVERIFY(!w.form.startEntryOn());
        // A missing list is not an error: reading it gives "off" without a box. The box may come
        // only with the click, when something really could not be done.
        QVERIFY(w.dialogs.boxes.empty());
        w.form.Actifaudmarrage1Click();
        QCOMPARE(w.dialogs.boxes.size(), size_t(1));
        QCOMPARE(w.dialogs.boxes[0].title, QStringLiteral("Warning"));
        QVERIFY(w.dialogs.boxes[0].text.startsWith(QStringLiteral("Ooops !")));
        QVERIFY(!w.form.startEntryOn());
        QCOMPARE(w.form.Actifaudmarrage1->text(), QStringLiteral("PakVista est lancé manuellement"));
        QVERIFY(!QFile::exists(config + QStringLiteral("/autostart/PakVista.desktop")));
    }

    // ---- The keyboard ------------------------------------------------------

    // Return submits the credential prompt from either field and on a
    // focused OK, as a click on OK does; keypad Enter too.
    void returnSubmitsThePrompt_data() {
        // The login is typed in every row; what varies is where the focus is, which key is used
        // and whether there is a password. The row without one must end as a click on OK would, in
        // the box that asks for both.
        QTest::addColumn<QByteArray>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("submitted");
        QTest::newRow("Return in the login field") << QByteArray("Edit2") << int(Qt::Key_Return) << QStringLiteral("s3cret") << true;
        QTest::newRow("Return in the password field") << QByteArray("Edit3") << int(Qt::Key_Return) << QStringLiteral("s3cret") << true;
        QTest::newRow("keypad Enter in the password field") << QByteArray("Edit3") << int(Qt::Key_Enter) << QStringLiteral("s3cret") << true;
        QTest::newRow("Return on OK") << QByteArray("Button2") << int(Qt::Key_Return) << QStringLiteral("s3cret") << true;
        QTest::newRow("Return without a password: the box OK shows") << QByteArray("Edit2") << int(Qt::Key_Return) << QString() << false;
    }

    void returnSubmitsThePrompt() {
        QFETCH(QByteArray, focus);
        QFETCH(int, key);
        QFETCH(QString, password);
        QFETCH(bool, submitted);
        Window w;
        QVERIFY(w.form.FormCreate({}));
        w.form.show();
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
        QTest::keyClicks(w.form.Edit2, QStringLiteral("abcdefg12"));
        w.form.Edit3->setText(password);
        QWidget* target = w.control(focus.constData());
        target->setFocus();
        // The key goes to the widget named, but what Return does may depend on who has the focus,
        // so the test goes on only once the focus has truly arrived.
        QVERIFY(QTest::qWaitFor([&] { return target->hasFocus(); }, 5000));
        QTest::keyClick(target, Qt::Key(key));
        if (submitted) {
            // The stored login shows that the prompt was accepted, and the title then shows that
            // the check has begun. A check that started without storing would pass the second test
            // and ask again at the next start.
            QCOMPARE(settings::ReadSetting(settings::key::Login), std::string("abcdefg12"));
            QCOMPARE(w.form.Label5->text(), QStringLiteral("Recherche en cours..."));
            QVERIFY(!w.form.Edit2->isVisibleTo(&w.form));
            QVERIFY(w.dialogs.boxes.empty());
        } else {
            QCOMPARE(w.dialogs.boxes.size(), size_t(1));
            QCOMPARE(w.dialogs.boxes[0].text, QStringLiteral("\r\nIdentifiant (Login) et mot de passe (Pass) requis !"));
            // Nothing may be stored from an incomplete prompt, not even the login that was filled
            // in.
            QCOMPARE(settings::ReadSetting(settings::key::Login), std::string());
        }
    }

    // The Menu key and Shift+F10 open the right-click menu at the window,
    // whichever control has the focus, with its first entry selected; the
    // arrows then reach every entry that can be used, the skins' menu too.
    void menuFromTheKeyboard_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("prompt"); // the login field has the focus
        QTest::newRow("Menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier) << false;
        QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier) << false;
        QTest::newRow("Menu key in the login field") << int(Qt::Key_Menu) << int(Qt::NoModifier) << true;
        QTest::newRow("Shift+F10 in the login field") << int(Qt::Key_F10) << int(Qt::ShiftModifier) << true;
    }

    void menuFromTheKeyboard() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, prompt);
        // One skin has to be installed, or the skins' menu would have no "Simple" entry for the
        // arrows to reach.
        installSkin(QStringLiteral("Simple"));
        Window w;
        QVERIFY(w.form.FormCreate({}));
        if (!prompt) {
            w.form.watch().ShowStatus(engine::rows::Searching); // hides the prompt
            w.form.watch().ShowStatus(engine::rows::Unchanged);
        }
        w.form.show();
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
        // Without the prompt there may be no focus widget at all; the window itself then gets the
        // key, as noFocusWithoutThePrompt allows.
        QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : &w.form;
        QCOMPARE(focus == w.form.Edit2, prompt);
        QTest::keyClick(focus, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QMenu* menu = w.form.PopupMenu2;
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        // A menu opened from the keyboard has no click to go by, so it appears at the middle of
        // the window and not wherever the pointer happens to be.
        QCOMPARE(menu->pos(), w.form.mapToGlobal(w.form.rect().center()));
        QCOMPARE(menu->activeAction(), w.form.Actifaudmarrage1);
        // Down through the whole menu, back to the first entry.
        QList<QAction*> reached{menu->activeAction()};
        // Presses Down until the selection is back at the first entry. With one entry in the list,
        // back() and front() are the same, so the size test is what lets the first step happen.
        // The limit of 10 lies above the six entries, so a selection that never returns ends the
        // loop instead of hanging the test.
        for (int i = 0; i < 10 && (reached.size() == 1 || reached.back() != reached.front()); ++i) {
            QTest::keyClick(menu, Qt::Key_Down);
            reached << menu->activeAction();
        }
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && a->isEnabled())
                QVERIFY2(reached.contains(a), qPrintable(a->text()));
        // Right opens the skins' menu, whose entries the arrows reach too.
        while (menu->activeAction() != w.form.Changerdepeau1)
            QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Right);
        QMenu* skins = w.form.PopupMenu1;
        QVERIFY(QTest::qWaitForWindowExposed(skins));
        // The selection may be empty when the skins' menu opens, hence the null test before its
        // text is read. Three presses at most: if "Simple" has not been reached by then, the
        // checks below fail.
        for (int i = 0; i < 3 && (!skins->activeAction() || skins->activeAction()->text() != QLatin1String("Simple")); ++i)
            QTest::keyClick(skins, Qt::Key_Down);
        QVERIFY(skins->activeAction());
        QCOMPARE(skins->activeAction()->text(), QStringLiteral("Simple"));
        // Escape closes one level at a time, so the first goes to the skins' menu and the second
        // to the menu that opened it.
        QTest::keyClick(skins, Qt::Key_Escape);
        QTest::keyClick(menu, Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return !menu->isVisible(); }, 5000));
        // Opened again with the same key, it comes back.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w.form, Qt::Key(key),
                        Qt::KeyboardModifiers(modifiers));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        menu->hide();
    }

    // ---- What a screen reader reads ---------------------------------------

    void accessibleControls_data() {
        // The names are what is read aloud, not always what is drawn: the fields take theirs from
        // the labels beside them, and the © is spelled out as a phrase. The title and the message
        // carry the texts of the credential prompt, because the test runs FormCreate without a
        // login.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("accessibleName");
        QTest::addColumn<bool>("press"); // offers the press action
        QTest::newRow("title") << QByteArray("Label5") << int(QAccessible::StaticText) << QStringLiteral("Aucune information...") << false;
        QTest::newRow("message") << QByteArray("Label6") << int(QAccessible::StaticText)
                                 << QStringLiteral("Merci d'indiquer l'identifiant et le mot de passe fournis par le fournisseur \"Free\" :") << false;
        QTest::newRow("login field") << QByteArray("Edit2") << int(QAccessible::EditableText) << QStringLiteral("Login :") << false;
        QTest::newRow("password field") << QByteArray("Edit3") << int(QAccessible::EditableText) << QStringLiteral("Pass :") << false;
        QTest::newRow("OK button") << QByteArray("Button2") << int(QAccessible::Button) << QStringLiteral("OK") << true;
        QTest::newRow("view button") << QByteArray("Button4") << int(QAccessible::Button) << QStringLiteral("Vérifier sur Kiala") << true;
        QTest::newRow("donation button") << QByteArray("PngSpeedButton1") << int(QAccessible::Button) << QStringLiteral("Pourquoi faire un don...") << true;
        QTest::newRow("close picture") << QByteArray("MyImage1") << int(QAccessible::Button) << QStringLiteral("Fermer") << true;
        QTest::newRow("copyright") << QByteArray("Label1") << int(QAccessible::Link) << QStringLiteral("PakVista, par l'équipe PakVista") << true;
        QTest::newRow("progress bar") << QByteArray("ProgressBar1") << int(QAccessible::ProgressBar) << QStringLiteral("Vérification en cours") << false;
    }

    void accessibleControls() {
        QFETCH(QByteArray, name);
        QFETCH(int, role);
        QFETCH(QString, accessibleName);
        QFETCH(bool, press);
        Window w;
        QVERIFY(w.form.FormCreate({}));
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&w.form);
        QVERIFY(window);
        // The interfaces belong to Qt's accessibility cache, so the test must not delete them.
        QAccessibleInterface* c = QAccessible::queryAccessibleInterface(w.control(name.constData()));
        QVERIFY(c);
        QCOMPARE(int(c->role()), role);
        QCOMPARE(c->text(QAccessible::Name), accessibleName);
        QVERIFY(window->indexOfChild(c) >= 0);
        QAccessibleActionInterface* actions = c->actionInterface();
        // A control without any actions has no action interface, so the pointer is tested first;
        // the expression is then false, which is what the rows without a press expect.
        QCOMPARE(actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction()), press);
    }

    void accessibleWindow() {
        profile::writeString(settings::SettingsFile(), "ADRESSES", "AUTEUR", "https://author.test/");
        Window w;
        QVERIFY(w.form.FormCreate({}));
        w.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        // Named by its title (the program's title, which the test's boxes get
        // only after the window is made).
        w.form.setWindowTitle(w.dialogs.applicationTitle());
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&w.form);
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Pakvista"));
        // The pictures and the box only decorate: they are not read.
        for (QWidget* decoration : {static_cast<QWidget*>(w.form.Image13), static_cast<QWidget*>(w.form.Image1),
                                    static_cast<QWidget*>(w.form.Shape2)})
            QCOMPARE(window->indexOfChild(QAccessible::queryAccessibleInterface(decoration)), -1);
        // Client is the role Qt gives a plain widget that says nothing about itself. No child may
        // have it, so a control added to the form needs a proper role or has to be left out of the
        // tree.
        for (int i = 0; i < window->childCount(); ++i)
            QVERIFY(window->child(i)->role() != QAccessible::Client);
        // The progress bar tells its value.
        w.form.setProgressPosition(35);
        // A screen reader gets the number through this interface and not from the picture of the
        // bar. The maximum is checked too, since 35 means 35 per cent only against 100.
        QAccessibleValueInterface* value =
            QAccessible::queryAccessibleInterface(w.form.ProgressBar1)->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->currentValue().toInt(), 35);
        QCOMPARE(value->maximumValue().toInt(), 100);
        // The label's link and the close picture do what a click does.
        QAccessible::queryAccessibleInterface(w.form.Label1)->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
        QCOMPARE(w.shell.opened, std::vector<QString>{QStringLiteral("https://author.test/")});
        // Left to the end because it closes the window, as the close picture does for a click.
        QAccessible::queryAccessibleInterface(w.form.MyImage1)->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
        QVERIFY(!w.form.isVisible());
    }

    // ---- Screens that change -------------------------------------------------

    // A position saved on a larger screen leaves part of the window off this
    // one: the window moves, no further than needed, until all of it shows.
    void positionPartlyOffTheScreen_data() {
        QTest::addColumn<QPoint>("saved"); // from the screen's bottom right (or top left when negative)
        QTest::addColumn<QPoint>("shown");
        const QRect s = QGuiApplication::primaryScreen()->availableGeometry();
        // The top-left position at which the window just fits into the far corner. QRect's
        // bottomRight() is the last pixel inside, hence the added (1, 1). On a screen of 800 x 600
        // at the origin: (799, 599) becomes (800, 600), less (355, 210) is (445, 390).
        const QPoint farCorner = s.bottomRight() + QPoint(1, 1) - QPoint(355, 210);
        QTest::newRow("178 x 106 pixels showing at the bottom right")
            << s.bottomRight() + QPoint(1, 1) - QPoint(178, 106) << farCorner;
        // Only x is out of range, so only x may change; y stays at the saved 50 below the top. A
        // window that was centred or pushed into a corner instead would fail here.
        QTest::newRow("off the right edge only") << QPoint(s.right() - 100, s.top() + 50) << QPoint(farCorner.x(), s.top() + 50);
        QTest::newRow("above and left of the screen") << s.topLeft() - QPoint(120, 40) << s.topLeft();
        QTest::newRow("inside: left where it is") << s.topLeft() + QPoint(10, 20) << s.topLeft() + QPoint(10, 20);
    }

    void positionPartlyOffTheScreen() {
        QFETCH(QPoint, saved);
        QFETCH(QPoint, shown);
        // The position is written in the form the program saves it in, decimal, with a minus sign
        // for the row that lies above and left of the screen.
        settings::WriteSetting(settings::key::PosTop, std::to_string(saved.y()));
        settings::WriteSetting(settings::key::PosLeft, std::to_string(saved.x()));
        Window w;
        w.form.show();
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
        QCOMPARE(w.form.pos(), shown);
        QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(w.form.frameGeometry()));
        // The saved values stay until the window closes.
        QCOMPARE(settings::ReadSetting(settings::key::PosLeft), std::to_string(saved.x()));
    }

    void execLineQuoting_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain path") << QStringLiteral("/opt/pv/PakVista") << QStringLiteral("\"/opt/pv/PakVista\" -start");
        QTest::newRow("blank in path") << QStringLiteral("/opt/my pv/PakVista") << QStringLiteral("\"/opt/my pv/PakVista\" -start");
        // Inside the quotes $, the backtick, the double quote and the backslash each get a
        // backslash in front. Read without the C++ escapes, /o/$x`"\/P becomes /o/\$x\`\"\\/P.
        QTest::newRow("reserved characters") << QStringLiteral("/o/$x`\"\\/P") << QStringLiteral("\"/o/\\$x\\`\\\"\\\\/P\" -start");
        // In an Exec line a percent sign begins a field code, so one that belongs to the path has
        // to be doubled to be taken literally.
        QTest::newRow("percent doubled") << QStringLiteral("/o/100%/P") << QStringLiteral("\"/o/100%%/P\" -start");
    }

    void execLineQuoting() {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(registry::RunKey::execLine(program, {QStringLiteral("-start")}), exec);
    }

    // ---- The skins on the window ----------------------------------------

    // The see-through parts follow every change: each status in turn, in
    // the built-in skin, in the sample skins and in skins whose pictures
    // have key-colour holes; the outline is checked against the window as
    // drawn after each one.
    void maskFollowsEveryStatus_data() {
        // The last two rows differ only in the picture format, and the difference counts: a BMP
        // has a colour that lets the background through, while a PNG goes by its own alpha.
        QTest::addColumn<QString>("skin");
        QTest::newRow("built-in skin") << QString();
        QTest::newRow("Hibou") << QStringLiteral("Hibou");
        QTest::newRow("Simple") << QStringLiteral("Simple");
        QTest::newRow("key-colour holes in a PNG") << QStringLiteral("Trous");
        QTest::newRow("key-colour holes in a BMP") << QStringLiteral("TrousBmp");
    }

    // A status shown after the window was shown but before it first painted
    // (its outline was made as it was shown): the outline follows it once
    // the window has painted. NOLIEN has no holes where WAIT has one.
    void maskFollowsAStatusShownBeforeTheFirstPaint() {
        installSkin(QStringLiteral("Trous"));
        Window w;
        QVERIFY(w.form.FormCreate({}));
        w.form.show();
        // No events have been handled since show(), so nothing has been painted. The mask made in
        // show() still has the hole of the WAIT picture, and the new status must not be forgotten
        // because it came in between.
        w.form.watch().ShowStatus(engine::rows::NumberNotValid);
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        int wrong = -1;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         wrong = wrongPixels(w.form);
                         return wrong == 0;
                     },
                     30000),
                 qPrintable(QStringLiteral("%1 pixels").arg(wrong)));
    }

    void maskFollowsEveryStatus() {
        QFETCH(QString, skin);
        installSkin(skin);
        Window w;
        QVERIFY(w.form.FormCreate({}));
        w.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        QVERIFY(w.errors().isEmpty());
        int wrong = -1;
        // Counts afresh on each poll and leaves the number in wrong, so that a failure can say how
        // many pixels were off at the last try. The outline may follow a status a little later,
        // hence the polling instead of a single look.
        const auto settled = [&] {
            wrong = wrongPixels(w.form);
            return wrong == 0;
        };
        QVERIFY2(QTest::qWaitFor(settled, 5000), qPrintable(QStringLiteral("at start: %1 pixels").arg(wrong)));
        using namespace engine::rows;
        // The order is part of the test: pictures with holes and without them take turns, the
        // prompt's fields come and go, and "changed" is shown twice, so that an outline kept from
        // another status would be noticed on the way back.
        const std::pair<const char*, const engine::StatusRow*> statuses[] = {
            {"searching", &Searching},     {"no parcel link", &NumberNotValid}, {"unchanged", &Unchanged},
            {"changed", &Changed},         {"at the relay point", &AtRelayPoint}, {"collected", &Collected},
            {"no connection", &NoConnection}, {"offer shown", &OfferShown},    {"no credentials", &NoCredentials},
            {"changed again", &Changed}};
        for (const auto& [name, row] : statuses) {
            w.form.watch().ShowStatus(*row);
            // The bar is on for one status and off again for the next, so the outline has to cope
            // with its coming and going as well. The string_view compares the characters; == on
            // the two char pointers would compare addresses.
            w.form.setProgressVisible(std::string_view(name) == "searching");
            QVERIFY2(QTest::qWaitFor(settled, 5000), qPrintable(QStringLiteral("%1: %2 pixels").arg(QLatin1String(name)).arg(wrong)));
        }
    }

    // The stored skin is applied before the check sequence starts: the
    // first status is shown and heard in it.
    void storedSkinShownAndHeardFirst_data() {
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<QString>("sound");
        QTest::newRow("check sequence") << true << QStringLiteral("peaux/Hibou/wait.ogg");
        QTest::newRow("credential prompt") << false << QStringLiteral("peaux/Hibou/badpass.ogg");
    }

    void storedSkinShownAndHeardFirst() {
        QFETCH(bool, credentials);
        QFETCH(QString, sound);
        installSkin(QStringLiteral("Hibou"));
        settings::WriteSetting(settings::key::Peau, "Hibou");
        // With a complete set of credentials the start-up goes straight to the check; without them
        // it shows the prompt. The two rows thus hear the first sound of two different ways
        // through FormCreate.
        if (credentials) {
            dialogs::RecordingDialogs quiet;
            std::string stored;
            // The password is stored scrambled together with the login, so both calls must use the
            // same login. The separate recorder keeps any box from this step out of the window's
            // own list.
            settings::ScramblePassword("abcdefg12", "s3cret", stored, quiet);
            settings::WriteLogin("abcdefg12");
            settings::WriteSetting(settings::key::Pass, stored);
            settings::WriteSetting(settings::key::Kiala, "KX0042195637");
        }
        const QString tracePath = dir_.filePath(QStringLiteral("trace.log"));
        // The trace lies outside what init() clears, so the file from the first row would still be
        // there for the second, and its first sound would be read again.
        QFile::remove(tracePath);
        // The variable comes first and reopen() after it, so that the trace is opened with the new
        // path. Both have to precede FormCreate, whose sounds are what the test reads.
        qputenv("PAKVISTA_TRACE", QFile::encodeName(tracePath));
        trace::reopen();
        // Ends the tracing on every way out. It is declared before the window and so runs after
        // the window has been destroyed.
        const auto untrace = qScopeGuard([] {
            qunsetenv("PAKVISTA_TRACE");
            trace::reopen();
        });
        Window w;
        QVERIFY(w.form.FormCreate({}));
        QVERIFY(w.errors().isEmpty());
        QStringList sounds;
        for (const TraceLine& line : traceLines(tracePath))
            if (line.kind == QLatin1String("sound"))
                sounds << line.fields.value(0);
        // first() on an empty list is not allowed, so a trace without any sound has to stop the
        // test here.
        QVERIFY(!sounds.isEmpty());
        QCOMPARE(sounds.first(), dir_.filePath(sound));
        // The status picture shown from the first frame is the skin's.
        const QImage wait(dir_.filePath(QStringLiteral("peaux/Hibou/wait.png")));
        // Images are compared pixel by pixel in one common format. A pixmap may hold its picture
        // in another format than the file gave, and without the conversion equal pictures could be
        // taken for different ones.
        QCOMPARE(w.form.Image1->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 wait.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        // The skin menu is built afterwards, once the window has painted.
        w.form.ensureMenu();
        QCOMPARE(w.form.PopupMenu1->actions().size(), 2);
    }

    // The first start reports the missing skin in one box and goes on to the prompt. It also
    // clears the stored name, and that is what keeps the second start silent.
    void storedSkinThatHasGoneIsToldOnce() {
        settings::WriteSetting(settings::key::Peau, "Partie");
        {
            Window w;
            QVERIFY(w.form.FormCreate({}));
            QCOMPARE(w.dialogs.boxes.size(), size_t(1));
            QCOMPARE(w.dialogs.boxes[0].text,
                     QStringLiteral("\r\nVisiblement le thème n'existe plus, merci d'en choisir un autre."));
            QCOMPARE(w.form.Label5->text(), QStringLiteral("Aucune information..."));
        }
        QCOMPARE(settings::ReadSetting(settings::key::Peau), std::string());
        Window again;
        QVERIFY(again.form.FormCreate({}));
        QVERIFY(again.dialogs.boxes.empty() && again.dialogs.beeps.empty());
    }

    // A file named by every key is decoded once and held once, however many
    // holders show it.
    void pictureNamedByEveryKeyIsHeldOnce() {
        // The skin is made here and not by installSkin, because every key has to name the same
        // file. Its name must therefore be stored by hand as well, further down.
        const QString folder = dir_.filePath(QStringLiteral("peaux/Une/"));
        QVERIFY(writeFile(folder + QStringLiteral("une.png"),
                          encoded(squareOn({355, 210}, QColor(20, 160, 60), QRect(10, 10, 50, 50), Qt::red), "png")));
        QByteArray ini = "[INTERFACE]\r\n";
        for (const char* key : {"WAIT", "CLOSE", "CLOSEOVER", "CLOSECLIC", "NOLIEN", "NOCHANGE", "CHANGE", "OKCOLIS",
                                "UNDON", "NOWEB", "OKLIEN", "BADPASS", "FOND"})
            ini += QByteArray(key) + "=une.png\r\n";
        QVERIFY(writeFile(folder + QStringLiteral("peau.ini"), ini));
        settings::WriteSetting(settings::key::Peau, "Une");
        Window w;
        QVERIFY(w.form.FormCreate({}));
        QVERIFY(w.errors().isEmpty());
        // Copies of a QPixmap share their data and its cache key, while decoding the same file
        // again gives a new key. Equal keys in all the holders thus prove a single decoded
        // picture, where comparing pixels would prove only that they look alike.
        const qint64 held = w.form.background.cacheKey();
        for (const QPixmap& p : w.form.statusPictures)
            QCOMPARE(p.cacheKey(), held);
        for (const QPixmap* p : {&w.form.Image2, &w.form.Image3, &w.form.Image4})
            QCOMPARE(p->cacheKey(), held);
        QCOMPARE(w.form.MyImage1->pixmap().cacheKey(), held);
    }

    // A BMP status picture is transparent as the platform's bitmaps are in a
    // transparent picture control: the colour of its bottom-left pixel lets
    // the background through.
    void bitmapStatusPictureShowsTheBackground() {
        const QString folder = dir_.filePath(QStringLiteral("peaux/Carte/"));
        // The bottom-left pixel is white like the rest of the ground, so the whole ground lets the
        // green background through. The red square at pixels 60 to 135 does not touch the corner
        // and stays.
        writeSkin(folder, squareOn({196, 196}, Qt::white, QRect(60, 60, 76, 76), Qt::red), "bmp",
                  squareOn({355, 210}, QColor(20, 160, 60), QRect(), Qt::black));
        settings::WriteSetting(settings::key::Peau, "Carte");
        Window w;
        QVERIFY(w.form.FormCreate({}));
        QVERIFY(w.errors().isEmpty());
        w.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        const QImage shown = drawn(w.form);
        // The points tested are given within the status picture; adding its position turns them
        // into points of the window as drawn. The first two lie in the white ground, below and to
        // the right of the square, and (98, 98) is in its middle.
        const QPoint picture = w.form.Image1->pos();
        QCOMPARE(shown.pixelColor(picture + QPoint(100, 180)), QColor(20, 160, 60));
        QCOMPARE(shown.pixelColor(picture + QPoint(190, 100)), QColor(20, 160, 60));
        QCOMPARE(shown.pixelColor(picture + QPoint(98, 98)), QColor(Qt::red));
        // The status pictures of other formats keep their own alpha.
        w.form.watch().ShowStatus(engine::rows::NumberNotValid); // NOLIEN, a PNG
        // This picture has an opaque square in the same place, so the colour changes from the
        // BMP's red to the PNG's own. A transparent colour carried over from the bitmap would not
        // explain it.
        QCOMPARE(drawn(w.form).pixelColor(picture + QPoint(98, 98)), QColor(10, 120, 200));
    }

    // The texts drawn on a sample skin's background, the donation button's
    // and the ©, stand out from what lies behind each of their pixels by a
    // contrast of at least 4.5:1 (the usual bar for small text).
    void textReadableOnTheBackground_data() {
        QTest::addColumn<QString>("skin");
        QTest::addColumn<QByteArray>("control");
        for (const char* skin : {"Hibou", "Simple"})
            for (const char* control : {"PngSpeedButton1", "Label1"})
                QTest::addRow("%s, %s", skin,
                              QByteArray(control) == "Label1" ? "©" : "donation button")
                    << QString::fromLatin1(skin) << QByteArray(control);
    }

    void textReadableOnTheBackground() {
        QFETCH(QString, skin);
        QFETCH(QByteArray, control);
        installSkin(skin);
        Window w;
        QVERIFY(w.form.FormCreate({}));
        QVERIFY(w.errors().isEmpty());
        w.form.watch().ShowStatus(engine::rows::Searching);
        w.form.watch().ShowStatus(engine::rows::Collected); // the donation button shows
        auto* c = w.control(control.constData());
        // The text's nominal colour from the palette. Drawn pixels cannot be used for it, since
        // smoothing mixes the edges of the letters with what lies behind them.
        const QColor ink = c->palette().color(c->foregroundRole());
        const QImage with = drawn(w.form);
        const QString text = control == "Label1" ? w.form.Label1->text() : w.form.PngSpeedButton1->text();
        // Only the text is taken away and the control stays. Hiding the control would also remove
        // whatever it draws beneath its text, and the text would be measured against the wrong
        // ground.
        if (control == "Label1")
            w.form.Label1->setText(QString());
        else
            w.form.PngSpeedButton1->setText(QString());
        const QImage behind = drawn(w.form);
        // Relative luminance as the web accessibility guidelines define it: each channel is made
        // linear first, then weighted, green most and blue least. Black gives 0 and white gives 1.
        const auto luminance = [](QColor colour) {
            const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
        };
        // Starts above any possible contrast: the highest, white on black, is (1 + 0.05) / (0 +
        // 0.05) = 21, so the first pixel found replaces it.
        double lowest = 100;
        int pixels = 0;
        const QRect area = c->geometry();
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (with.pixel(x, y) != behind.pixel(x, y)) {
                    const double a = luminance(ink), b = luminance(behind.pixelColor(x, y));
                    // The lighter of the two goes on top, so the ratio is at least 1 whether the
                    // text is light on dark or dark on light. The lowest value over all text
                    // pixels counts, so one bad patch of the background is enough to fail.
                    lowest = std::min(lowest, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
                    ++pixels;
                }
        // With no differing pixel the lowest contrast would still be 100 and the check below would
        // pass without having measured anything.
        QVERIFY2(pixels > 0, qPrintable(text));
        qInfo("%s: lowest contrast %.2f:1", qPrintable(text), lowest);
        QVERIFY2(lowest >= 4.5, qPrintable(QStringLiteral("%1: contrast %2:1").arg(text).arg(lowest, 0, 'f', 2)));
    }

    // The name is cut at its first dot, not at the last, then written with a capital and small
    // letters: "MY.TOOL.bin" becomes "MY" and then "My". A name without a dot is kept whole and
    // only its letters change.
    void applicationTitle() {
        QCOMPARE(dialogs::applicationTitle(QStringLiteral("PakVista")), QStringLiteral("Pakvista"));
        QCOMPARE(dialogs::applicationTitle(QStringLiteral("PakVista.exe")), QStringLiteral("Pakvista"));
        QCOMPARE(dialogs::applicationTitle(QStringLiteral("MY.TOOL.bin")), QStringLiteral("My"));
    }
};

PAKVISTA_TEST_MAIN(TestWindow)
#include "tst_ui.moc"
