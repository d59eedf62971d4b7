// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/Unit1.h"

#include "platform/system.h"
#include "platform/trace.h"
#include "platform/windowshape.h"
#include "settings/endpoints.h"
#include "settings/settings.h"
#include "skins/skinmenu.h"
#include "ui/accessible.h"
#include "ui/art/art.h"

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace {

using engine::StatusKey;

// Password fields show a star per character.
class StarStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == QStyle::SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

// With a trace, a menu says when it opens and closes, which entry is
// active and which one is chosen, so that whoever drives it with the
// keyboard (the end-to-end tests) knows what the next key acts on. The
// entries are named by their text.
void traceMenu(QMenu* menu) {
    if (!trace::enabled())
        return;
    const QString name = menu->objectName();
    QObject::connect(menu, &QMenu::aboutToShow, menu, [name] { trace::event("menu", {QStringLiteral("shown"), name}); });
    QObject::connect(menu, &QMenu::aboutToHide, menu, [name] { trace::event("menu", {QStringLiteral("hidden"), name}); });
    // A menu also hears of the entries of the menus it opened: only its own.
    QObject::connect(menu, &QMenu::hovered, menu, [menu, name](QAction* entry) {
        if (menu->actions().contains(entry))
            trace::event("menu", {QStringLiteral("active"), name, entry->text()});
    });
    QObject::connect(menu, &QMenu::triggered, menu, [menu, name](QAction* entry) {
        if (menu->actions().contains(entry))
            trace::event("menu", {QStringLiteral("chosen"), name, entry->text()});
    });
}

// The system's texts break lines with CR LF (or LF CR); a label wants LF.
QString forDisplay(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1String("\n\r"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

const QString kRunValue = QStringLiteral("PakVista");
const QString kRegistryStartError =
    QStringLiteral("Ooops ! Un problème est survenu au cours de l'utilisation de votre base de registre !\r\n"
                   "Si demandée, l'exécution de PakVista au démarrage est peut-être annulée.");
const QString kRegistrySwitchError =
    QStringLiteral("Ooops ! Un problème est survenu au cours de l'utilisation de votre base\r\n"
                   "de registre ! L'opération demandée n'a peut-être pas été effectuée !");
const QString kSkinNotice =
    QStringLiteral("Le clic droit de la souris permettra de changer de peau dans une prochaine mise à jour\n\r"
                   "du logiciel. Voulez-vous vérifier si une nouvelle version de PakVista est disponible ?");

// A built-in picture as drawn, at 1 or 2 device pixels to a pixel. Read as
// PNG alone: guessing the format would load every image plugin to probe the
// data.
QImage artImage(std::string_view name, bool doubled) {
    const QString file = QStringLiteral(":/art/%1%2.png")
                             .arg(QLatin1String(name.data(), static_cast<qsizetype>(name.size())),
                                  doubled ? QStringLiteral("@2x") : QString());
    QImageReader reader(file, "png");
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (doubled)
        image.setDevicePixelRatio(2);
    return image;
}

// A built-in picture for a screen of `ratio` device pixels to a pixel: the
// picture drawn at its size at 1, the one drawn at twice its size at 2, and
// between or beyond them the latter scaled smoothly, the key colour kept
// exact. At 1 nothing else is read.
QPixmap picture(std::string_view name, qreal ratio = 1.0) {
    if (ratio == 1.0)
        return QPixmap::fromImage(artImage(name, false));
    return QPixmap::fromImage(skins::ForScreen(artImage(name, true), ratio));
}

// A 16 x 16 menu bitmap: magenta is see-through. On a screen of more than
// one device pixel to a pixel, the one drawn at twice its size, its magenta
// made see-through before it is scaled so that no edge turns pink.
QPixmap menuPicture(std::string_view name, qreal ratio) {
    if (ratio == 1.0)
        return picture(name);
    QImage image = artImage(name, true).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] == 0xFFFF00FF)
                line[x] = 0;
    }
    return QPixmap::fromImage(skins::ForScreen(image, ratio));
}

QIcon menuBitmap(const QPixmap& bitmap) {
    if (bitmap.hasAlphaChannel())
        return QIcon(bitmap);
    QPixmap p = bitmap;
    p.setMask(p.createMaskFromColor(QColor(255, 0, 255), Qt::MaskInColor));
    return QIcon(p);
}

// The program's icon: at 16, 32 and 48 pixels on the window's way to the
// screen; with `all`, at every size window managers, panels, docks and task
// switchers ask for, the small ones also in their forms for dense screens
// (16 to 256, 44 and 96).
QIcon programIcon(bool all) {
    QIcon icon;
    const std::initializer_list<int> first = {16, 32, 48};
    const std::initializer_list<int> every = {16, 22, 24, 32, 44, 48, 64, 96, 128, 256};
    for (int size : all ? every : first)
        icon.addPixmap(picture("icon" + std::to_string(size)));
    return icon;
}

QLabel* label(QWidget* parent, const QString& text, QRect box) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(box);
    l->setAttribute(Qt::WA_TranslucentBackground);
    l->setFocusPolicy(Qt::NoFocus);
    return l;
}

} // namespace

TForm1::TForm1(const Services& services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      dialogs_(services.dialogs),
      shell_(services.shell),
      notifier_(services.notifier),
      logonStart_(services.logonStart),
      settings_(services.settings),
      client_(settings::ReadNetworkLimits(settings_)),
      watch_(*this, client_, dialogs_, shell_),
      ownClock_(services.clock ? nullptr : std::make_unique<wakeclock::BootClock>()),
      clock_(services.clock ? *services.clock : *ownClock_) {
    art::init();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(dialogs_.applicationTitle());
    // Its other sizes come once the window has painted (event()): they are
    // no part of its way to the screen.
    setWindowIcon(programIcon(false));
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgb(kKeyColour));
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    // The window's font; the nearest sans-serif font stands in where it is
    // missing (Debian has none of that name). The text's room is measured in
    // whichever font stands in.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);

    const qreal ratio = pictureRatio();
    background = picture("FOND", ratio);
    Image2 = picture("CLOSE", ratio);
    Image3 = picture("CLOSEOVER", ratio);
    Image4 = picture("CLOSECLIC", ratio);
    Image14 = menuPicture("MONITORON", ratio);
    Image15 = menuPicture("MONITOROFF", ratio);

    layoutControls();
    MP3.GetPlayers().Add();
    watch_.setSoundPlayer(&statusSound_);
    notifier_.setOnActivated([this] { raiseWindow(); });

    // Centred on the screen at creation.
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - QPoint(kWidth / 2, kHeight / 2));
}

TForm1::~TForm1() {
    notifier_.setOnActivated({});
    watch_.shutDown();
}

void TForm1::layoutControls() {
    Image13 = label(this, QString(), QRect(0, 0, kWidth, kHeight));
    Image13->setPixmap(background);
    Image13->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Shape2 = new ui::ShapeBox(this);
    Shape2->setGeometry(16, 16, 169, 67);

    // The status picture: WAIT unless a status or a skin gives another one
    // before the window is shown (see event()), so that the prompt's start
    // does not decode a picture it never shows.
    Image1 = label(this, QString(), QRect(152, 8, 196, 196));
    Image1->setAlignment(Qt::AlignCenter);

    Label5 = label(this, QStringLiteral("Recherche en cours..."), QRect(32, 27, 128, 13));
    QFont bold = font();
    bold.setBold(true);
    Label5->setFont(bold);
    Label5->adjustSize();

    Label6 = label(this, QStringLiteral("Merci de patienter pendant la mise à jour des données."),
                   QRect(32, 47, 130, 26));
    Label6->setWordWrap(true);
    Label6->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setMessageWidth(130);

    Label7 = label(this, QStringLiteral("Login :"), QRect(32, 99, 0, 0));
    Label7->adjustSize();
    Label8 = label(this, QStringLiteral("Pass :"), QRect(34, 123, 0, 0));
    Label8->adjustSize();

    PngSpeedButton1 = new ui::FlatButton(QStringLiteral("Pourquoi faire un don..."), this);
    PngSpeedButton1->setGeometry(32, 165, 137, 25);
    PngSpeedButton1->setFocusPolicy(Qt::NoFocus);

    // The bar has a strip of its own above the message box, where no status
    // text ever goes: a check that runs while a status is shown (checking
    // again, or the rest of a check after its first status) leaves the
    // message readable.
    ProgressBar1 = new ui::GradientProgressBar(this);
    ProgressBar1->setGeometry(kProgressPlace);
    ProgressBar1->setAccessibleName(QStringLiteral("Vérification en cours"));

    Label1 = label(this, QStringLiteral("©"), QRect(327, 179, 11, 20));
    Label1->setAlignment(Qt::AlignCenter);
    QFont big = font();
    big.setPixelSize(16);
    Label1->setFont(big);
    Label1->setToolTip(QStringLiteral("PakVista, par l'équipe PakVista"));
    Label1->setCursor(QCursor(picture("CURSOR"), art::kCursorHotSpot.x(), art::kCursorHotSpot.y()));

    MyImage1 = new TMyImage(this);
    MyImage1->setGeometry(322, 14, 18, 18);
    MyImage1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    MyImage1->setPixmap(Image2);
    MyImage1->setToolTip(QStringLiteral("Fermer"));

    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setGeometry(72, 96, 89, 21);
    Edit3 = new QLineEdit(this);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    Edit3->setGeometry(72, 120, 89, 21);
    Edit3->setEchoMode(QLineEdit::Password);
    auto* stars = new StarStyle;
    stars->setParent(Edit3);
    Edit3->setStyle(stars);

    Button4 = new QPushButton(QStringLiteral("Vérifier sur Kiala"), this);
    Button4->setObjectName(QStringLiteral("Button4"));
    Button4->setGeometry(37, 165, 113, 25);
    Button2 = new QPushButton(QStringLiteral("OK"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(48, 168, 75, 25);
    // The fields are named by their labels, for a screen reader too.
    Label7->setBuddy(Edit2);
    Label8->setBuddy(Edit3);
    // Return on a focused button presses it, as Space does.
    Button2->setAutoDefault(true);
    Button4->setAutoDefault(true);
    setTabOrder(Edit2, Edit3);
    setTabOrder(Edit3, Button4);
    setTabOrder(Button4, Button2);

    for (QWidget* w : {static_cast<QWidget*>(Label7), static_cast<QWidget*>(Label8),
                       static_cast<QWidget*>(PngSpeedButton1), static_cast<QWidget*>(Edit2),
                       static_cast<QWidget*>(Edit3), static_cast<QWidget*>(Button4), static_cast<QWidget*>(Button2)})
        w->hide();

    connect(Button2, &QPushButton::clicked, this, [this] { watch_.SubmitCredentials(); });
    // Return in either field submits the prompt, as "OK" does.
    for (QLineEdit* field : {Edit2, Edit3})
        connect(field, &QLineEdit::returnPressed, this, [this] { watch_.SubmitCredentials(); });
    connect(Button4, &QPushButton::clicked, this, [this] { watch_.AcknowledgeHistory(); });
    connect(MyImage1, &TMyImage::clicked, this, [this] { close(); });
    connect(MyImage1, &TMyImage::OnMouseover, this, [this] { MyImage1->setPixmap(Image3); });
    connect(MyImage1, &TMyImage::OnMouseOut, this, [this] { MyImage1->setPixmap(Image2); });
    connect(MyImage1, &TMyImage::pressed, this, [this] { MyImage1->setPixmap(Image4); });
    connect(MyImage1, &TMyImage::released, this, [this] { MyImage1->setPixmap(Image3); });
    connect(PngSpeedButton1, &QPushButton::clicked, this, &TForm1::PngSpeedButton1Click);

    // The status picture is the drag handle; the background and the bare
    // window open the menu; every other control keeps its clicks to itself,
    // also those it does not use (a right click on a button).
    Image1->installEventFilter(this);
    Image13->installEventFilter(this);
    Label1->installEventFilter(this);
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w != Image1 && w != Image13)
            w->setAttribute(Qt::WA_NoMousePropagation);

    // The menu from the keyboard: the Menu key or Shift+F10, whichever
    // control has the focus.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &TForm1::openMenuFromKeyboard);
    }

    // What a screen reader reads: the pictures and the box only decorate
    // (the title and the message tell the status); the close picture is a
    // button and the © label a link, each with the action of its click.
    ui::setMainWindow(this);
    for (QWidget* w : {static_cast<QWidget*>(Image13), static_cast<QWidget*>(Shape2), static_cast<QWidget*>(Image1)})
        ui::setDecorative(w);
    ui::setPressable(MyImage1, QAccessible::Button, [this] { close(); });
    ui::setPressable(Label1, QAccessible::Link, [this] { Label1Click(); });
}

void TForm1::openMenuFromKeyboard() {
    ensureMenu();
    if (PopupMenu2->isVisible())
        return;
    // At the window, not at the pointer, which may be anywhere; the first
    // entry is selected, so that the arrows and Return work at once.
    PopupMenu2->popup(mapToGlobal(rect().center()));
    for (QAction* a : PopupMenu2->actions())
        if (!a->isSeparator() && a->isEnabled() && a->isVisible()) {
            PopupMenu2->setActiveAction(a);
            break;
        }
}

void TForm1::ensureMenu() {
    if (PopupMenu2)
        return;
    buildMenu();
    if (menuStepsDue_) {
        buildSkinMenu();
        readStartEntry();
    }
}

void TForm1::buildMenu() {
    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    Actifaudmarrage1 = PopupMenu2->addAction(QString());
    N1 = PopupMenu2->addSeparator();
    // The check entries between the entries of old: the start entry stays
    // the first, the skin entry the last.
    Verifiermaintenant1 = PopupMenu2->addAction(QStringLiteral("Vérifier maintenant"));
    Verifiertouteslesheures1 = PopupMenu2->addAction(QStringLiteral("Vérifier toutes les heures"));
    Verifiertouteslesheures1->setCheckable(true);
    N2 = PopupMenu2->addSeparator();
    Changerdepeau1 = PopupMenu2->addAction(QStringLiteral("Changer la \"peau\" de PakVista"));
    connect(PopupMenu2, &QMenu::aboutToShow, this, &TForm1::refreshWatchEntries);
    connect(Verifiermaintenant1, &QAction::triggered, this, [this] { periodic_.checkNow(); });
    connect(Verifiertouteslesheures1, &QAction::triggered, this, [this](bool on) {
        watch_.Guarded([this, on] { periodic_.setHourly(on); });
        refreshWatchEntries();
    });
    setStartEntry(false);
    connect(Actifaudmarrage1, &QAction::triggered, this, &TForm1::Actifaudmarrage1Click);
    connect(Changerdepeau1, &QAction::triggered, this, &TForm1::Changerdepeau1Click);
    traceMenu(PopupMenu2);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Peaustandard1 = PopupMenu1->addAction(QStringLiteral("Grenouille"));
    traceMenu(PopupMenu1);
    connect(Peaustandard1, &QAction::triggered, this,
            [this] { watch_.Guarded([this] { skins::Peaustandard1Click(dialogs_); }); });
}

void TForm1::buildSkinMenu() {
    ensureMenu();
    const QStringList names = skins::InstalledSkins();
    for (const QString& name : names) {
        // A '&' in a caption shows as itself, not as an accelerator.
        QAction* entry = PopupMenu1->addAction(QString(name).replace(QLatin1Char('&'), QLatin1String("&&")));
        connect(entry, &QAction::triggered, this, [this, name] {
            watch_.Guarded([this, &name] { skins::MenuItemClick(name, *this, watch_.values(), dialogs_); });
        });
    }
    // With installed skins, the skin entry of the right-click menu opens the
    // skin menu; without any it keeps its notice.
    if (!names.isEmpty())
        Changerdepeau1->setMenu(PopupMenu1);
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    const QEvent::Type type = e->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return QWidget::eventFilter(watched, e);
    const auto* mouse = static_cast<QMouseEvent*>(e);
    if (watched == Image1) {
        if (type == QEvent::MouseButtonPress)
            Image1MouseDown(mouse->button());
        else if (type == QEvent::MouseMove)
            Image1MouseMove();
        else
            Image1MouseUp();
        return true;
    }
    if (watched == Image13 && type == QEvent::MouseButtonPress) {
        FormMouseDown(mouse->button());
        return true;
    }
    if (watched == Label1 && type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton
        && Label1->rect().contains(mouse->position().toPoint())) {
        Label1Click();
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

void TForm1::mousePressEvent(QMouseEvent* event) { FormMouseDown(event->button()); }

void TForm1::Image1MouseDown(Qt::MouseButton button) {
    if (button == Qt::LeftButton) {
        dragCursor_ = QCursor::pos();
        dragWindow_ = pos();
        dragging_ = true;
    } else if (button == Qt::RightButton) {
        ensureMenu();
        PopupMenu2->popup(QCursor::pos());
    }
}

void TForm1::Image1MouseMove() {
    if (!dragging_)
        return;
    const QPoint cursor = QCursor::pos();
    move(cursor.x() + dragWindow_.x() - dragCursor_.x(), cursor.y() + dragWindow_.y() - dragCursor_.y());
}

void TForm1::Image1MouseUp() { dragging_ = false; }

void TForm1::FormMouseDown(Qt::MouseButton button) {
    if (button == Qt::RightButton) {
        ensureMenu();
        PopupMenu2->popup(QCursor::pos());
    }
}

void TForm1::Label1Click() {
    shell_.open(QString::fromStdString(settings_.read(settings::key::Auteur)));
}

void TForm1::PngSpeedButton1Click() {
    const QUrl site(QString::fromStdString(settings_.read(settings::key::Site)));
    watch_.Donate(site.resolved(QUrl(QStringLiteral("/donation.htm"))).toString());
}

void TForm1::Changerdepeau1Click() {
    // The notice has no owner window: the window stays usable meanwhile.
    // The shell outlives the window, so the answer may come at any time.
    dialogs_.askYesNo(QStringLiteral("Fonctionnalité indisponible"), kSkinNotice,
                      [&shell = shell_, &store = settings_](bool yes) {
                          if (yes)
                              shell.open(QString::fromStdString(store.read(settings::key::Site)));
                      });
}

bool TForm1::startEntryOn() const { return Actifaudmarrage1 && Actifaudmarrage1->data().toInt() == 1; }

void TForm1::setStartEntry(bool on) {
    ensureMenu();
    Actifaudmarrage1->setData(on ? 1 : 0);
    Actifaudmarrage1->setText(on ? QStringLiteral("PakVista est lancé au démarrage")
                                 : QStringLiteral("PakVista est lancé manuellement"));
    Actifaudmarrage1->setIcon(menuBitmap(on ? Image14 : Image15));
}

void TForm1::readStartEntry() {
    ensureMenu();
    setStartEntry(false);
    try {
        if (logonStart_.has(kRunValue))
            setStartEntry(true);
    } catch (const registry::Error&) {
        dialogs_.beep(dialogs::Beep::Error);
        dialogs_.warning(kRegistryStartError);
    }
}

void TForm1::Actifaudmarrage1Click() {
    ensureMenu(); // the entry holds the state the click turns over
    const bool on = !startEntryOn();
    bool failed = false;
    if (on) {
        try {
            logonStart_.add(kRunValue, settings::LauncherPath(QCoreApplication::applicationFilePath()),
                            {QStringLiteral("-start")});
            dialogs_.beep(dialogs::Beep::Information);
        } catch (const registry::Error&) {
            failed = true;
            dialogs_.beep(dialogs::Beep::Error);
            dialogs_.warning(kRegistrySwitchError);
        }
    } else {
        try {
            logonStart_.remove(kRunValue);
        } catch (const registry::Error&) {
            failed = true;
            dialogs_.beep(dialogs::Beep::Plain);
            dialogs_.warning(kRegistrySwitchError);
        }
    }
    dialogs_.beep(dialogs::Beep::Information);
    if (!failed) {
        setStartEntry(on);
        return;
    }
    // After a failure the entry shows what the list really holds, so that
    // it never says the program starts at logon when nothing was written;
    // when the list cannot even be read, the entry keeps its state.
    bool written = !on;
    try {
        written = logonStart_.has(kRunValue);
    } catch (const registry::Error&) {
    }
    setStartEntry(written);
}

void TForm1::refreshWatchEntries() {
    ensureMenu();
    Verifiertouteslesheures1->setChecked(periodic_.intervalMinutes() != 0);
    Verifiermaintenant1->setEnabled(periodic_.canCheckNow());
}

void TForm1::raiseWindow() {
    if (!isVisible())
        return; // the delayed start shows it in its own time
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

QString TForm1::WindowsFlavour(int major, int minor) {
    if (major == 5 && minor == 1)
        return QStringLiteral("XP");
    if (major == 3)
        return QString();
    return QStringLiteral("NOXP");
}

QString TForm1::WindowsFlavour() {
    // The version that decides the outline is the Windows version; on any
    // other system the outline is the one of the versions after XP.
    const std::optional<sys::OsVersion> v = sys::windowsVersion();
    return v ? WindowsFlavour(v->major, v->minor) : QStringLiteral("NOXP");
}

QRect TForm1::shapedArea() const {
    // The outline set at start-up stays whatever the skin's size: nothing
    // beyond it is ever shown.
    return rounded_ ? rect() & QRect(0, 0, kWidth + 1, kHeight + 1) : rect();
}

QImage TForm1::rendered(QRect area, qreal ratio) {
    // Every control as it is drawn now, including what the current outline
    // cuts away: the outline is made from this, not from what it already lets
    // through. At a ratio other than 1, in device pixels.
    QImage image((QSizeF(area.size()) * ratio).toSize(), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(kKeyColour);
    render(&image, QPoint(), QRegion(area),
           QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);
    return image;
}

QRegion TForm1::outline(qreal ratio) const {
    const QSize size = (QSizeF(width(), height()) * ratio).toSize();
    if (!rounded_)
        return QRegion(QRect(QPoint(0, 0), size));
    if (roundedOutline_.isEmpty() || roundedRatio_ != ratio) {
        // From (0, 0) to (356, 211), corner ellipses of 42 x 42, drawn in
        // device pixels.
        const QSize device = (QSizeF(kWidth + 1, kHeight + 1) * ratio).toSize();
        QBitmap bitmap(device);
        bitmap.clear();
        QPainter p(&bitmap);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::color1);
        p.scale(ratio, ratio);
        p.drawRoundedRect(QRectF(0, 0, kWidth + 1, kHeight + 1), 21, 21);
        p.end();
        roundedOutline_ = QRegion(bitmap);
        roundedRatio_ = ratio;
    }
    return roundedOutline_;
}

QRegion TForm1::windowShape() { return windowShape(1.0); }

QRegion TForm1::windowShape(qreal ratio) {
    // 1 for every pixel that is not the key colour; 1 must read as black
    // (Qt::color1) for the bitmap to take it as part of the region.
    QImage opaque = rendered(shapedArea(), ratio).createMaskFromColor(kKeyColour, Qt::MaskOutColor);
    opaque.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    opaque.setDevicePixelRatio(1);
    return QRegion(QBitmap::fromImage(opaque)) & outline(ratio);
}

void TForm1::applyShape() {
    // On a screen of more than one device pixel to a pixel the outline
    // follows the window's device pixels where the platform lets us set it
    // so; Qt's own mask, in the window's pixels, would step in stairs.
    const qreal ratio = devicePixelRatioF();
    if (ratio != 1.0 && windowshape::CanSetDevicePixels(windowHandle())) {
        const QRegion shape = windowShape(ratio);
        if (shape == deviceShape_ && ratio == deviceShapeRatio_)
            return;
        if (!mask().isEmpty())
            clearMask();
        windowshape::SetDevicePixels(windowHandle(), shape);
        deviceShape_ = shape;
        deviceShapeRatio_ = ratio;
        update();
        return;
    }
    deviceShape_ = QRegion();
    const QRegion shape = windowShape();
    if (shape == mask())
        return;
    setMask(shape);
    // What the old outline cut away was never painted: paint it now that it
    // may show.
    update();
}

bool TForm1::FormCreate(const QStringList& arguments) {
    bool shown = true;
    watch_.Guarded([&] {
        // The decoder module beside the program; without it the start-up
        // ends here and no check starts in this run.
        TElPlayer& player = MP3.GetPlayers().GetItems(0);
        player.SetPathToDLL(QFile::encodeName(settings::ProgramFolder() + QStringLiteral("PakVista.dll")).toStdString());
        player.Initialize();
        // The pointing-hand cursor was given to the © label with the layout.
        setProgressVisible(false);
        rounded_ = WindowsFlavour() != QLatin1String("XP");
        // The skin chosen in an earlier run comes back before the check
        // sequence starts, so that its first status is shown and heard in it;
        // a skin that fails shows its error, is forgotten, and the start-up
        // goes on in the built-in skin.
        watch_.Guarded([this] { skins::ApplyStoredSkin(*this, watch_.values(), dialogs_); });
        // The outline is made as the window is shown (see event()), from
        // what the start-up left on it.
        shown = watch_.Start(arguments);
        if (!shown) {
            // Started at logon: no taskbar entry for the whole run.
            setWindowFlag(Qt::Tool, true);
        }
        // The skin menu and the start entry wait for the first paint (or a
        // menu opened before it): nothing of them shows before.
        menuStepsDue_ = true;
        if (PopupMenu2) {
            buildSkinMenu();
            readStartEntry();
        }
    });
    return shown;
}

bool TForm1::event(QEvent* e) {
    // Whatever changed on the window (a status, a picture, a skin, a control
    // shown or hidden, a progress bar segment), the outline follows the
    // key-colour pixels before the change is painted. Until the window is
    // first mapped a request paints nothing (the first paint comes with its
    // exposure): the outline made as it was shown stands until just after
    // that first paint, when it is made again.
    if (e->type() == QEvent::UpdateRequest && !closing_ && testAttribute(Qt::WA_Mapped))
        applyShape();
    if (e->type() == QEvent::Show) {
        // The status picture of the design-time board when no status or skin
        // gave one.
        if (Image1->pixmap().isNull())
            Image1->setPixmap(statusPicture(StatusKey::WAIT));
        // Sent before the window is put on the screen: it appears with its
        // outline.
        applyShape();
        if (!qEnvironmentVariableIsEmpty("PAKVISTA_SCREENSHOTS") && !screenshotRequested_)
            takeScreenshot(); // the board as it first appears
    }
    // Once the window has painted on the screen (not into a picture), what
    // the first paint did not need follows in a queued call.
    if (e->type() == QEvent::Paint && !firstPaintSeen_ && windowHandle() && windowHandle()->isExposed()) {
        firstPaintSeen_ = true;
        QMetaObject::invokeMethod(this, &TForm1::afterFirstPaint, Qt::QueuedConnection);
    }
    if (e->type() == QEvent::WindowActivate && !activated_) {
        activated_ = true;
        FormActivate();
    }
    return QWidget::event(e);
}

void TForm1::afterFirstPaint() {
    // The outline again, should anything have changed between the showing
    // and the first paint; then the menus, which the first right-click or
    // Menu key finds ready.
    if (!closing_)
        applyShape();
    ensureMenu();
    // The icon's every size, for the icon themes that ask for more than
    // the first three.
    setWindowIcon(programIcon(true));
}

void TForm1::FormActivate() {
    if (Edit2->isVisible())
        Edit2->setFocus();
    else
        setFocus();
    watch_.Guarded([this] {
        const std::string top = settings_.read(settings::key::PosTop);
        if (!top.empty())
            move(x(), sys::StrToInt(top));
        const std::string left = settings_.read(settings::key::PosLeft);
        if (!left.empty())
            move(sys::StrToInt(left), y());
        keepOnAScreen();
    });
}

void TForm1::keepOnAScreen() {
    // A position saved on a larger screen, or on a monitor that is gone:
    // the whole window comes back in view, on the screen that shows most of
    // it, moved no further than needed; a window on no screen at all goes to
    // the centre of the main screen. The saved values stay as they are until
    // the window closes.
    const QRect frame = frameGeometry();
    const QScreen* best = nullptr;
    qint64 shown = 0;
    for (const QScreen* s : QGuiApplication::screens()) {
        const QRect part = s->availableGeometry().intersected(frame);
        const qint64 area = part.isEmpty() ? 0 : qint64(part.width()) * part.height();
        if (area > shown) {
            shown = area;
            best = s;
        }
    }
    if (!best) {
        if (const QScreen* s = QGuiApplication::primaryScreen())
            move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
        return;
    }
    const QRect area = best->availableGeometry();
    // The frame is the window itself here (no border): its size is the window's.
    const int left = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
    const int top = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
    if (left != frame.left() || top != frame.top())
        move(pos() + QPoint(left - frame.left(), top - frame.top()));
}

void TForm1::FormClose() {
    watch_.Guarded([this] {
        settings_.write(settings::key::PosTop, std::to_string(y()));
        settings_.write(settings::key::PosLeft, std::to_string(x()));
    });
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!closing_) {
        closing_ = true;
        FormClose();
        // A check suspended in a network wait unwinds once its request is
        // cancelled; the program ends when control is back in the main loop.
        stuckProbes_ = watch_.shutDown();
        // Closing this window, and only this one, ends the program, in every
        // start mode (the program does not quit when its last window closes).
        QCoreApplication::quit();
    }
    event->accept();
}

const QPixmap& TForm1::statusPicture(StatusKey key) {
    QPixmap& held = statusPictures[static_cast<std::size_t>(key)];
    if (held.isNull())
        held = picture(engine::name(key), pictureRatio());
    return held;
}

void TForm1::setStatusPicture(StatusKey key) { Image1->setPixmap(statusPicture(key)); }

void TForm1::setTitle(const QString& title) {
    Label5->setText(forDisplay(title));
    Label5->adjustSize();
    fitBox();
}

void TForm1::statusShown() {
    // The demo keeps a picture of each status as it is shown.
    if (!qEnvironmentVariableIsEmpty("PAKVISTA_SCREENSHOTS"))
        takeScreenshot();
}

void TForm1::setMessageWidth(int width) {
    Label6->setFixedWidth(width);
    fitMessage();
}

void TForm1::setMessage(const QString& message) {
    Label6->setText(forDisplay(message));
    fitMessage();
}

void TForm1::fitMessage() {
    // The label's height follows its wrapped text, also when a shorter text
    // follows a longer one: a label never reports less than its minimum
    // height, which the previous text set.
    Label6->setMinimumHeight(0);
    Label6->setFixedHeight(Label6->heightForWidth(Label6->width()));
    fitBox();
}

void TForm1::setBoxHeight(int height) {
    boxHeight_ = height;
    fitBox();
}

void TForm1::fitBox() {
    // The box is as tall as the status asks, or taller when its title and
    // message need more room with the fonts at hand (the heights were set
    // for narrower fonts than the ones that stand in for the window's).
    const int textBottom = std::max(Label5->geometry().bottom(), Label6->geometry().bottom()) + 1;
    const int needed = textBottom + kTextClearance + 1 - Shape2->y();
    const int room = height() - Shape2->y() - kTextClearance;
    Shape2->resize(Shape2->width(), std::max(boxHeight_, std::min(needed, room)));
}

void TForm1::setViewCaption(const QString& caption) { Button4->setText(caption); }

void TForm1::setControlVisible(engine::Control control, bool visible) {
    switch (control) {
    case engine::Control::CredentialPrompt:
        for (QWidget* w : {static_cast<QWidget*>(Button2), static_cast<QWidget*>(Label7),
                           static_cast<QWidget*>(Label8), static_cast<QWidget*>(Edit2), static_cast<QWidget*>(Edit3)})
            w->setVisible(visible);
        break;
    case engine::Control::ViewButton:
        Button4->setVisible(visible);
        break;
    case engine::Control::DonationButton:
        PngSpeedButton1->setVisible(visible);
        break;
    }
}

void TForm1::setProgressVisible(bool visible) { ProgressBar1->setVisible(visible); }
int TForm1::progressPosition() const { return ProgressBar1->position(); }
void TForm1::setProgressPosition(int position) { ProgressBar1->setPosition(position); }
void TForm1::repaintNow() { repaint(); }
QString TForm1::login() const { return Edit2->text(); }
QString TForm1::password() const { return Edit3->text(); }

void TForm1::setCredentials(const QString& login, const QString& password) {
    Edit2->setText(login);
    Edit3->setText(password);
}

void TForm1::showWindow() { show(); }

void TForm1::setPicture(skins::Holder holder, const QImage& image) {
    // A skin gives the same picture to every key that names the same file:
    // the holders then share one pixmap.
    if (image.cacheKey() != convertedKey_) {
        converted_ = QPixmap::fromImage(image);
        convertedKey_ = image.cacheKey();
    }
    const QPixmap p = converted_;
    switch (holder) {
    case skins::Holder::Image2:
        Image2 = p;
        break;
    case skins::Holder::MyImage1:
        MyImage1->setPixmap(p);
        break;
    case skins::Holder::Image3:
        Image3 = p;
        break;
    case skins::Holder::Image4:
        Image4 = p;
        break;
    case skins::Holder::Image13:
        background = p;
        Image13->setPixmap(p);
        break;
    default:
        // WAIT is held by the status picture itself and shown at once.
        statusPictures[static_cast<std::size_t>(*skins::HeldStatus(holder))] = p;
        if (holder == skins::Holder::Image1)
            Image1->setPixmap(p);
    }
}

qreal TForm1::pictureRatio() const { return devicePixelRatioF(); }

void TForm1::setWindowWidth(int width) { setFixedWidth(width); }
void TForm1::setWindowHeight(int height) { setFixedHeight(height); }
void TForm1::setBackgroundSize(QSize size) { Image13->resize(size); }
void TForm1::moveCloseButton(QPoint topLeft) { MyImage1->move(topLeft); }
void TForm1::moveCopyright(QPoint topLeft) { Label1->move(topLeft); }
void TForm1::setProgressStartColor(const QColor& color) { ProgressBar1->setColors(color, ProgressBar1->endColor()); }
void TForm1::setProgressEndColor(const QColor& color) { ProgressBar1->setColors(ProgressBar1->startColor(), color); }
void TForm1::closeWindow() { close(); }

void TForm1::takeScreenshot() {
    const QString folder = qEnvironmentVariable("PAKVISTA_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    screenshotRequested_ = true;
    if (!isVisible()) {
        // Shown during start-up: the window appears once control is back in
        // the event loop.
        QTimer::singleShot(0, this, [this] {
            if (isVisible())
                takeScreenshot();
        });
        return;
    }
    QDir().mkpath(folder);
    // Numbered on from the screenshots already there, so that runs add up.
    if (screenshot_ == 0)
        screenshot_ = static_cast<int>(QDir(folder).entryList({QStringLiteral("status-*.png")}, QDir::Files).size());
    const QString path =
        QDir(folder).filePath(QStringLiteral("status-%1.png").arg(++screenshot_, 2, 10, QLatin1Char('0')));
    // What the desktop shows: the window as drawn, see-through (a zero alpha)
    // beyond its outline and wherever it has the key colour. The see-through
    // pixels keep their colour.
    QImage shot = rendered(rect(), 1.0).convertToFormat(QImage::Format_ARGB32);
    const QRegion kept = outline(1.0);
    for (int y = 0; y < shot.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(shot.scanLine(y));
        for (int x = 0; x < shot.width(); ++x)
            if ((line[x] | 0xFF000000) == kKeyColour || !kept.contains(QPoint(x, y)))
                line[x] &= RGB_MASK;
    }
    if (shot.save(path))
        std::printf("screenshot: %s\n", qPrintable(QDir::toNativeSeparators(path)));
    std::fflush(stdout);
}
