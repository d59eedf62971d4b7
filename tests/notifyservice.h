// SPDX-License-Identifier: GPL-2.0-or-later
// A private D-Bus session bus (a dbus-daemon of the test's own, with a
// configuration that starts no service by itself) and a recording desktop
// notification service to put on it.
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>
#include <csignal>
#include <sys/types.h>

class PrivateBus {
public:
    QString address; // empty when the daemon did not start

    PrivateBus() {
        const QString config = dir_.filePath(QStringLiteral("bus.conf"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return;
        f.write(QStringLiteral(
                    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig>\n"
                    "  <type>session</type>\n"
                    "  <listen>unix:dir=%1</listen>\n"
                    "  <auth>EXTERNAL</auth>\n"
                    "  <policy context=\"default\">\n"
                    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                    "    <allow eavesdrop=\"true\"/>\n"
                    "    <allow own=\"*\"/>\n"
                    "  </policy>\n"
                    "</busconfig>\n")
                    .arg(dir_.path())
                    .toUtf8());
        f.close();
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config, QStringLiteral("--print-address"),
                       QStringLiteral("--nofork")});
        if (daemon_.waitForReadyRead(10000))
            address = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        if (daemon_.state() != QProcess::NotRunning) {
            resume();
            daemon_.terminate();
            if (!daemon_.waitForFinished(3000))
                daemon_.kill();
        }
    }
    // The daemon stops answering (SIGSTOP), as a hung session bus, and
    // answers again (SIGCONT).
    void stop() { ::kill(static_cast<pid_t>(daemon_.processId()), SIGSTOP); }
    void resume() { ::kill(static_cast<pid_t>(daemon_.processId()), SIGCONT); }
    // An address where no bus listens.
    QString nowhere() const { return QStringLiteral("unix:path=") + dir_.filePath(QStringLiteral("none")); }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
};

// Owns org.freedesktop.Notifications on the bus it is given and records each
// notification; invoke() plays a user's click on one.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId;
        QString appIcon, summary, body;
        QStringList actions;
        QVariantMap hints;
        int timeout;
        uint id;
        QSize image; // of the image-data hint, empty without one
    };
    QList<Call> calls;

    // Registers on a connection of its own to the bus at address.
    bool registerOn(const QString& address) {
        bus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("notification-service-%1").arg(++connections())));
        return bus_->isConnected()
               && bus_->registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
               && bus_->registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~NotificationService() override { unregister(); }
    // Leaves the bus, as a notification service that ends; registerOn()
    // brings it back under a new owner, which numbers its notifications
    // afresh.
    void unregister() {
        if (bus_)
            QDBusConnection::disconnectFromBus(bus_->name());
        bus_.reset();
        lastId_ = 0;
    }
    void invoke(uint id, const QString& action) { Q_EMIT ActionInvoked(id, action); }
    QStringList summaries() const {
        QStringList out;
        for (const Call& c : calls)
            out << c.summary;
        return out;
    }

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
        Call call{appName, replacesId, appIcon, summary, body, actions, hints, timeout,
                  replacesId ? replacesId : ++lastId_, {}};
        const QVariant image = hints.value(QStringLiteral("image-data"));
        if (image.canConvert<QDBusArgument>()) {
            const QDBusArgument arg = image.value<QDBusArgument>();
            int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
            bool alpha = false;
            QByteArray data;
            arg.beginStructure();
            arg >> width >> height >> stride >> alpha >> bits >> channels >> data;
            arg.endStructure();
            if (data.size() == qsizetype(stride) * height && bits == 8 && channels == 4)
                call.image = QSize(width, height);
        }
        calls << call;
        return call.id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("PakVista tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("recorder");
    }
    void CloseNotification(uint id) { Q_EMIT NotificationClosed(id, 3); }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& action_key);
    void NotificationClosed(uint id, uint reason);

private:
    static int& connections() {
        static int n = 0;
        return n;
    }
    std::unique_ptr<QDBusConnection> bus_;
    uint lastId_ = 0;
};
