// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/notifications.h"

#include "platform/trace.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <memory>
#include <map>

namespace notifications {

void keepBusRuleBreachesNonFatal() {
    if (qEnvironmentVariableIsEmpty("DBUS_FATAL_WARNINGS"))
        qputenv("DBUS_FATAL_WARNINGS", "0");
}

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

// Lives on the notifier's thread: everything that touches the bus.
class NotifierWorker : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    NotifierWorker(QString appName, QString iconName, QString busAddress)
        : appName_(std::move(appName)), iconName_(std::move(iconName)), busAddress_(std::move(busAddress)),
          name_(QStringLiteral("pakvista-notifications-%1").arg(reinterpret_cast<quintptr>(this), 0, 16)) {}
    ~NotifierWorker() override { disconnectBus(); }

    void notify(const QString& summary, const QString& body, const QImage& icon) {
        if (!connectBus())
            return;
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), iconName_);
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
        // The program plays its own status sound.
        hints.insert(QStringLiteral("suppress-sound"), true);
        if (!icon.isNull())
            hints.insert(QStringLiteral("image-data"), QVariant::fromValue(ImageData{icon}));
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        call << appName_ << last_ << iconName_ << summary << body
             << QStringList{kDefaultAction, QStringLiteral("Afficher PakVista")} << hints << -1;
        // Without a service the call fails (or times out) later.
        auto* watcher = new QDBusPendingCallWatcher(QDBusConnection(name_).asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            const QDBusPendingReply<uint> reply = *w;
            // Each number is kept with the service (the bus's unique name of
            // its owner) that gave it.
            const QString owner = reply.reply().service();
            if (reply.isValid() && !owner.isEmpty() && (owner_.isEmpty() || owner == owner_)) {
                last_ = reply.value();
                shown_[last_] = owner;
            }
            w->deleteLater();
        });
    }

Q_SIGNALS:
    void activated();

private Q_SLOTS:
    // Only a click on one of ours, told by the service that numbered it.
    void onActionInvoked(uint id, const QString& action) {
        const auto it = shown_.find(id);
        if (action == kDefaultAction && it != shown_.end() && calledFromDBus() && message().service() == it->second)
            Q_EMIT activated();
    }
    void onNotificationClosed(uint id, uint) {
        const auto it = shown_.find(id);
        if (it == shown_.end() || !calledFromDBus() || message().service() != it->second)
            return;
        shown_.erase(it);
        if (id == last_)
            last_ = 0;
    }
    // Another owner of the service's name (it restarted, or another service
    // took the name): the numbers of the one before mean nothing to it.
    void ownerChanged(const QString&, const QString&, const QString& newOwner) {
        owner_ = newOwner;
        for (auto it = shown_.begin(); it != shown_.end();)
            it = it->second == newOwner ? std::next(it) : shown_.erase(it);
        if (!shown_.count(last_))
            last_ = 0;
    }

private:
    // Connected to the bus, connecting first when needed: at the first
    // notification, and again after the bus went away.
    bool connectBus() {
        if (connected_ && QDBusConnection(name_).isConnected())
            return true;
        disconnectBus();
        QDBusConnection bus = busAddress_.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_)
                                                    : QDBusConnection::connectToBus(busAddress_, name_);
        connected_ = true; // the name is taken, connected or not
        if (!bus.isConnected())
            return false;
        qDBusRegisterMetaType<ImageData>();
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(uint, QString)));
        bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(onNotificationClosed(uint, uint)));
        ownerWatcher_ = std::make_unique<QDBusServiceWatcher>(kService, bus, QDBusServiceWatcher::WatchForOwnerChange);
        connect(ownerWatcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, this, &NotifierWorker::ownerChanged);
        return true;
    }
    void disconnectBus() {
        ownerWatcher_.reset();
        if (connected_)
            QDBusConnection::disconnectFromBus(name_);
        connected_ = false;
        owner_.clear();
        last_ = 0;
        shown_.clear();
    }

    QString appName_, iconName_, busAddress_;
    const QString name_; // of the connection
    bool connected_ = false;
    std::unique_ptr<QDBusServiceWatcher> ownerWatcher_;
    QString owner_;                // the service's owner, once a change told it
    uint last_ = 0;                // the notification the next one replaces
    std::map<uint, QString> shown_; // ours, still on the desktop: number, owner
};

DesktopNotifier::DesktopNotifier(QString appName, QString iconName, QString busAddress, QObject* parent)
    : QObject(parent), thread_(new QThread) {
    thread_->setObjectName(QStringLiteral("pakvista-notifications"));
    worker_ = new NotifierWorker(std::move(appName), std::move(iconName), std::move(busAddress));
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &NotifierWorker::activated, this, [this] { activated(); });
    thread_->start();
}

DesktopNotifier::~DesktopNotifier() { shutDown(); }

bool DesktopNotifier::shutDown(int waitMs) {
    if (!thread_)
        return true;
    disconnect(worker_, nullptr, this, nullptr);
    thread_->quit();
    if (!thread_->wait(QDeadlineTimer(waitMs))) {
        // Held by the bus: the thread and its worker go with the process, or
        // free themselves should the bus answer first.
        connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
        thread_ = nullptr;
        worker_ = nullptr;
        return false;
    }
    delete thread_; // its worker was deleted as it finished
    thread_ = nullptr;
    worker_ = nullptr;
    return true;
}

void DesktopNotifier::doNotify(const QString& summary, const QString& body) {
    if (!worker_)
        return;
    QMetaObject::invokeMethod(
        worker_, [worker = worker_, summary, body = plainLines(body), icon = icon_] { worker->notify(summary, body, icon); },
        Qt::QueuedConnection);
}

} // namespace notifications

#include "notifications.moc"
