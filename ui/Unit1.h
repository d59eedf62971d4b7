// SPDX-License-Identifier: GPL-2.0-or-later
// The main window: a borderless, shaped window that shows the status board
// over a background picture. It owns the controls and the components, lays
// them out and forwards their events to the watch, which holds the logic.
#pragma once

#include "engine/board.h"
#include "engine/periodic.h"
#include "engine/watch.h"
#include "platform/dialogs.h"
#include "platform/http.h"
#include "platform/notifications.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "settings/settings.h"
#include "platform/wakeclock.h"
#include "skins/UpdatePeau.h"
#include "sound/ElSounds.h"
#include "sound/statussound.h"
#include "ui/MyImg.h"
#include "ui/widgets.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <memory>

class TForm1 : public QWidget, public engine::Board, public skins::Target {
    Q_OBJECT
public:
    static constexpr int kWidth = 355;
    static constexpr int kHeight = 210;
    static constexpr QRgb kKeyColour = 0xFF303030; // RGB(48, 48, 48): see-through

    // The system services the window works through; the program hands in
    // the real ones, tests their recording or in-memory stand-ins.
    struct Services {
        dialogs::Dialogs& dialogs;
        shell::Shell& shell;
        notifications::Notifier& notifier;
        registry::LogonStart& logonStart;
        settings::Store& settings;
        // The clock the repeated checks are due on; the system's when null.
        wakeclock::Clock* clock = nullptr;
    };

    explicit TForm1(const Services& services, QWidget* parent = nullptr);
    ~TForm1() override;

    // The start-up sequence. Returns false when the window is to stay hidden
    // (the delayed start shows it later).
    bool FormCreate(const QStringList& arguments);

    engine::Watch& watch() { return watch_; }
    engine::Periodic& periodic() { return periodic_; }
    TElPlayerMan& soundPlayer() { return MP3; }
    http::Client& client() { return client_; }

    // "XP" on version 5.1, "" on version 3, "NOXP" on every other version.
    static QString WindowsFlavour(int major, int minor);
    static QString WindowsFlavour();

    // The window's outline: the rounded rectangle (unless the flavour is
    // "XP") less every pixel of the window, as drawn now, that has the key
    // colour, in the background, a picture or any control. It is made again
    // before every change of the window is painted, and before it is shown.
    // The second form, in the device pixels of a screen of `ratio` device
    // pixels to a pixel: the window drawn at that resolution, the rounded
    // rectangle too.
    QRegion windowShape();
    QRegion windowShape(qreal ratio);

    // engine::Board
    void setStatusPicture(engine::StatusKey key) override;
    void setTitle(const QString& title) override;
    void setMessageWidth(int width) override;
    void setMessage(const QString& message) override;
    void setBoxHeight(int height) override;
    void setViewCaption(const QString& caption) override;
    void setControlVisible(engine::Control control, bool visible) override;
    void statusShown() override;
    void setProgressVisible(bool visible) override;
    int progressPosition() const override;
    void setProgressPosition(int position) override;
    void repaintNow() override;
    QString login() const override;
    QString password() const override;
    void setCredentials(const QString& login, const QString& password) override;
    void showWindow() override;
    void closeWindow() override;

    // skins::Target
    void setPicture(skins::Holder holder, const QImage& picture) override;
    void setWindowWidth(int width) override;
    void setWindowHeight(int height) override;
    void setBackgroundSize(QSize size) override;
    void moveCloseButton(QPoint topLeft) override;
    void moveCopyright(QPoint topLeft) override;
    void setProgressStartColor(const QColor& color) override;
    void setProgressEndColor(const QColor& color) override;
    qreal pictureRatio() const override;

    // Controls, back to front, then the fields and buttons above them.
    QLabel* Image13;                    // background
    ui::ShapeBox* Shape2;               // box behind title and message
    QLabel* Image1;                     // status picture
    QLabel* Label5;                     // title
    QLabel* Label6;                     // message
    QLabel* Label7;                     // "Login :"
    QLabel* Label8;                     // "Pass :"
    ui::FlatButton* PngSpeedButton1;    // donation button
    ui::GradientProgressBar* ProgressBar1;
    QLabel* Label1;                     // ©
    TMyImage* MyImage1;                 // close button
    QLineEdit* Edit2;                   // login
    QLineEdit* Edit3;                   // password
    QPushButton* Button4;               // view button
    QPushButton* Button2;               // "OK"

    // The menus are built by ensureMenu(), just after the window's first
    // paint or at their first use, whichever comes first; null until then.
    QMenu* PopupMenu2 = nullptr;                 // right-click menu
    QAction* Verifiermaintenant1 = nullptr;      // "Vérifier maintenant": a check at once
    QAction* Verifiertouteslesheures1 = nullptr; // checks again every hour (INTERVALLE)
    QAction* N2 = nullptr;                       // separator
    QAction* Actifaudmarrage1 = nullptr;         // start at logon switch
    QAction* N1 = nullptr;                       // separator
    QAction* Changerdepeau1 = nullptr;           // skin change: the skin menu, or the notice without skins
    QMenu* PopupMenu1 = nullptr;                 // skin menu: "Grenouille", then the installed skins
    QAction* Peaustandard1 = nullptr;            // "Grenouille"
    // Builds the menus once; after a start-up that reached its last steps,
    // also the skin entries and the start-at-logon entry as the list holds it.
    void ensureMenu();

    // Picture holders: the status pictures by key, the close button's three
    // pictures, the start-at-logon menu bitmaps. A null status picture stands
    // for the built-in one, decoded when first shown: the first frame needs
    // only WAIT.
    std::array<QPixmap, engine::kStatusKeyCount> statusPictures;
    const QPixmap& statusPicture(engine::StatusKey key);
    QPixmap Image2, Image3, Image4;      // CLOSE, CLOSEOVER, CLOSECLIC
    QPixmap Image14, Image15;            // monitor on, off
    QPixmap background;                  // FOND

    // Window interaction.
    void Image1MouseDown(Qt::MouseButton button);
    void Image1MouseMove();
    void Image1MouseUp();
    void FormMouseDown(Qt::MouseButton button);
    void Label1Click();
    void PngSpeedButton1Click();
    void Changerdepeau1Click();
    void Actifaudmarrage1Click();
    // The Menu key or Shift+F10: the right-click menu at the window, its
    // first entry selected.
    void openMenuFromKeyboard();
    // The two check entries, as the settings and the sequence stand now.
    void refreshWatchEntries();
    // A notification was clicked: the window comes to the front.
    void raiseWindow();
    bool dragging() const { return dragging_; }

    // Probes still blocked in the system after the window closed: the
    // program must end without running static destructors under them.
    bool probesStillRunning() const { return stuckProbes_ > 0; }

    // The start-at-logon entry: its state and its reading at start-up.
    bool startEntryOn() const;
    void setStartEntry(bool on);
    void readStartEntry();

    // Start-up step 8: the skin menu from the installed skins.
    void buildSkinMenu();
    // The start-up steps left for ensureMenu(): the skin menu and the start
    // entry, read once the window has painted.
    bool menuStepsDue() const { return menuStepsDue_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenu();
    void afterFirstPaint();
    void FormActivate();
    void FormClose();
    void keepOnAScreen();
    void layoutControls();
    void fitMessage();
    void fitBox();
    QRect shapedArea() const;
    QImage rendered(QRect area, qreal ratio);
    QRegion outline(qreal ratio) const;
    void applyShape();
    void takeScreenshot();

    dialogs::Dialogs& dialogs_;
    shell::Shell& shell_;
    notifications::Notifier& notifier_;
    registry::LogonStart& logonStart_;
    settings::Store& settings_;
    http::Client client_;
    engine::Watch watch_;
    std::unique_ptr<wakeclock::Clock> ownClock_;
    wakeclock::Clock& clock_;
    engine::Periodic periodic_{watch_, clock_, notifier_, settings_};
    TElPlayerMan MP3;               // the sound player, one player
    StatusSoundPlayer statusSound_{MP3};
    bool activated_ = false;
    bool dragging_ = false;
    QPoint dragCursor_;   // cursor on the screen at the press
    QPoint dragWindow_;   // window position at the press
    bool rounded_ = true;
    mutable QRegion roundedOutline_; // in device pixels at roundedRatio_
    mutable qreal roundedRatio_ = 1.0;
    // The outline last set in device pixels, where the platform takes it (a
    // screen of more than one device pixel to a pixel); empty while the
    // window's mask holds it.
    QRegion deviceShape_;
    qreal deviceShapeRatio_ = 1.0;
    bool closing_ = false;
    std::size_t stuckProbes_ = 0;
    // The progress bar's strip, above the message box.
    static constexpr QRect kProgressPlace{25, 3, 150, 10};
    // Room kept between the status text and the box's lower border.
    static constexpr int kTextClearance = 4;
    int boxHeight_ = 67; // as the status asks; the box may be taller
    // The last picture a skin gave, as a pixmap.
    qint64 convertedKey_ = 0;
    QPixmap converted_;
    int screenshot_ = 0;
    bool screenshotRequested_ = false;
    bool menuStepsDue_ = false;
    bool firstPaintSeen_ = false;
};
