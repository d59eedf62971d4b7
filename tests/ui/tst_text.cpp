// SPDX-License-Identifier: GPL-2.0-or-later
// The status texts as they are drawn: in every status, in the built-in skin
// and each sample skin, with the fonts that stand in for the window's, at
// the device pixel ratio this run was started with (CTest runs the program
// at 1, 1.5 and 2 through QT_SCALE_FACTOR). The ink of the title and the
// message, found by drawing the window with and without them, must lie
// inside the rounded box, clear of its border, and clear of the progress
// bar, which a check may show over any status.
#include "tests/testmain.h"

#include "engine/statusrows.h"
#include "platform/profile.h"
#include "settings/settings.h"
#include "skins/confined.h"
#include "tests/ui/plainwindow.h"
#include "ui/Unit1.h"

#include <QPainterPath>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

namespace {

using engine::StatusRow;
using namespace engine::rows;

using Window = PlainWindow;

// The window as drawn, whatever its outline lets through, at its device
// pixel ratio.
QImage drawn(TForm1& form) {
    const qreal ratio = form.devicePixelRatioF();
    QImage image((QSizeF(form.size()) * ratio).toSize(), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::magenta);
    form.render(&image, QPoint(), QRegion(form.rect()),
                QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);
    return image;
}

// Where two pictures of the window differ, in the window's own pixels.
QRectF difference(const QImage& a, const QImage& b) {
    QRect box;
    for (int y = 0; y < a.height(); ++y) {
        const auto* la = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (la[x] != lb[x])
                box |= QRect(x, y, 1, 1);
    }
    const qreal ratio = a.devicePixelRatio();
    return box.isEmpty() ? QRectF() : QRectF(box.x() / ratio, box.y() / ratio, box.width() / ratio, box.height() / ratio);
}

// The inside of the box as ui::ShapeBox draws it, less its 1-pixel border
// and two pixels of clearance: text that touches the border is not inside.
QPainterPath inside(const QRect& box) {
    const qreal corner = std::min(box.width(), box.height()) / 4.0;
    QPainterPath path;
    const qreal radius = std::max(0.0, corner / 2 - 3);
    path.addRoundedRect(QRectF(box).adjusted(3, 3, -3, -3), radius, radius);
    return path;
}

QString text(const QRectF& r) {
    return QStringLiteral("(%1, %2)-(%3, %4)").arg(r.left()).arg(r.top()).arg(r.right()).arg(r.bottom());
}

} // namespace

class TestStatusText : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private Q_SLOTS:
    void initTestCase() {
        // The ratio asked for is the one the window is drawn at.
        const double asked = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), asked);
        settings::SetProgramFolder(dir_.path());
        // The picture helper lies beside the program; its pictures are
        // cached in the test's folder.
        QVERIFY(QFile::link(QStringLiteral(PAKVISTA_PICTURE_HELPER),
                            dir_.filePath(QLatin1String(skins::kPictureHelperName))));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("cache"))));
        // Nothing listens here: no test may reach a real site.
        for (const char* key : {"ABONNEMENT", "ADSL", "SUIVI", "SONDE"})
            profile::writeString(settings::SettingsFile(), "ADRESSES", key, "http://127.0.0.1:9");
        for (const QString& skin : {QStringLiteral("Hibou"), QStringLiteral("Simple")}) {
            const QString from = QStringLiteral(PAKVISTA_SAMPLE_SKINS "/") + skin + QLatin1Char('/');
            const QString to = dir_.filePath(QStringLiteral("peaux/") + skin + QLatin1Char('/'));
            QVERIFY(QDir().mkpath(to));
            for (const QString& file : QDir(from).entryList(QDir::Files))
                QVERIFY(QFile::copy(from + file, to + file));
        }
    }

    void textInsideItsBox_data() {
        QTest::addColumn<QString>("skin");
        QTest::addColumn<QList<const StatusRow*>>("shown"); // in this order, after the board at start
        const std::pair<const char*, QList<const StatusRow*>> boards[] = {
            {"at start", {}},
            {"searching", {&Searching}},
            {"searching after the prompt", {&NoCredentials, &Searching}},
            {"waiting for the system", {&WaitingForSystem}},
            {"searching after the delay", {&WaitingForSystem, &SearchingAfterDelay}},
            {"no credentials", {&NoCredentials}},
            {"login refused", {&LoginRefused}},
            {"no connection", {&NoConnection}},
            {"connection failed", {&ConnectionFailed}},
            {"number not valid", {&NumberNotValid}},
            {"unchanged", {&Unchanged}},
            {"changed", {&Changed}},
            {"at the relay point", {&Changed, &AtRelayPoint}},
            {"collected", {&Unchanged, &Collected}},
            {"offer gone", {&OfferGone}},
            {"offer shown", {&OfferShown}},
            {"parcel found", {&OfferShown, &ParcelFound}},
            {"unchanged after collected", {&Collected, &Unchanged}},
        };
        for (const QString& skin : {QString(), QStringLiteral("Hibou"), QStringLiteral("Simple")})
            for (const auto& [name, shown] : boards)
                QTest::addRow("%s, %s", skin.isEmpty() ? "built-in skin" : qPrintable(skin), name) << skin << shown;
    }

    void textInsideItsBox() {
        QFETCH(QString, skin);
        QFETCH(QList<const StatusRow*>, shown);
        settings::WriteSetting(settings::key::Peau, skin.toStdString());
        Window w;
        // The skin as the start-up applies it; the sounds are not this test's.
        w.form.watch().Guarded([&] { skins::UpdatePeau(w.form, w.form.watch().values(), w.dialogs); });
        QVERIFY(w.dialogs.boxes.empty());
        for (QString& sound : w.form.watch().values().soundNames)
            sound.clear();
        for (const StatusRow* row : shown)
            w.form.watch().ShowStatus(*row);
        // A check may run over any status: the bar is shown.
        w.form.setProgressVisible(true);
        w.form.setProgressPosition(50);
        w.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        QCOMPARE(w.form.devicePixelRatioF(), QGuiApplication::primaryScreen()->devicePixelRatio());
        // The pictures are drawn for the screen: 1:1 in device pixels.
        for (const QLabel* picture : {w.form.Image1, w.form.Image13})
            QCOMPARE(picture->pixmap().devicePixelRatio(), w.form.devicePixelRatioF());

        // No label cuts its own text.
        const QFontMetrics title(w.form.Label5->font()), message(w.form.Label6->font());
        QVERIFY(w.form.Label5->width() >= title.horizontalAdvance(w.form.Label5->text()));
        QVERIFY(w.form.Label6->height()
                >= message.boundingRect(QRect(0, 0, w.form.Label6->width(), 100000), Qt::TextWordWrap,
                                        w.form.Label6->text())
                       .height());

        const QImage with = drawn(w.form);
        w.form.Label5->hide();
        w.form.Label6->hide();
        const QImage without = drawn(w.form);
        const QRectF ink = difference(with, without);
        QVERIFY(!ink.isEmpty());

        const QRect box = w.form.Shape2->geometry();
        QVERIFY2(inside(box).contains(ink),
                 qPrintable(QStringLiteral("text %1 outside the box %2").arg(text(ink), text(box))));
        QVERIFY2(!ink.intersects(w.form.ProgressBar1->geometry()),
                 qPrintable(QStringLiteral("text %1 under the bar %2").arg(text(ink), text(w.form.ProgressBar1->geometry()))));
        // The box is never shorter than its status asks.
        QVERIFY(box.height() >= (shown.isEmpty() ? 67 : shown.back()->boxHeight));
    }
};

PAKVISTA_TEST_MAIN(TestStatusText)
#include "tst_text.moc"
