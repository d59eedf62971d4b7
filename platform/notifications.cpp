// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/notifications.h"

#include "platform/trace.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace notifications {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

// The "image-data" hint: width, height, row stride, alpha, bits per sample,
// channels, RGBA bytes.
struct ImageData {
    QImage image;
};

QDBusArgument& operator<<(QDBusArgument& out, const ImageData& data) {
    const QImage rgba = data.image.convertToFormat(QImage::Format_RGBA8888);
    out.beginStructure();
    out << rgba.width() << rgba.height() << static_cast<int>(rgba.bytesPerLine()) << true << 8 << 4
        << QByteArray(reinterpret_cast<const char*>(rgba.constBits()), static_cast<qsizetype>(rgba.sizeInBytes()));
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, ImageData&) { return in; }

QString plainLines(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1String("\n\r"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace
} // namespace notifications

Q_DECLARE_METATYPE(notifications::ImageData)

namespace notifications {

void Notifier::notify(const QString& summary, const QString& body) {
    trace::event("notify", {summary});
    doNotify(summary, body);
}

DesktopNotifier::DesktopNotifier(QString appName, QString iconName, QString busAddress, QObject* parent)
    : QObject(parent), appName_(std::move(appName)), iconName_(std::move(iconName)),
      busAddress_(std::move(busAddress)) {}

void DesktopNotifier::doNotify(const QString& summary, const QString& body) {
    // The bus is reached at the first notification, not at start-up.
    QDBusConnection bus = busAddress_.isEmpty()
                              ? QDBusConnection::sessionBus()
                              : QDBusConnection::connectToBus(busAddress_, QStringLiteral("pakvista:") + busAddress_);
    if (!bus.isConnected())
        return;
    if (!subscribed_) {
        subscribed_ = true;
        qDBusRegisterMetaType<ImageData>();
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(uint, QString)));
        bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(onNotificationClosed(uint, uint)));
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), iconName_);
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    // The program plays its own status sound.
    hints.insert(QStringLiteral("suppress-sound"), true);
    if (!icon_.isNull())
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(ImageData{icon_}));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << appName_ << last_ << iconName_ << summary << plainLines(body)
         << QStringList{kDefaultAction, QStringLiteral("Afficher PakVista")} << hints << -1;
    // Without a service the call fails (or times out) later; nothing waits.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isValid()) {
            last_ = reply.value();
            shown_.insert(last_);
        }
        w->deleteLater();
    });
}

void DesktopNotifier::onActionInvoked(uint id, const QString& action) {
    if (action == kDefaultAction && shown_.count(id))
        activated();
}

void DesktopNotifier::onNotificationClosed(uint id, uint) {
    shown_.erase(id);
    if (id == last_)
        last_ = 0;
}

} // namespace notifications
