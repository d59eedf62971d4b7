// SPDX-License-Identifier: GPL-2.0-or-later
// Desktop notifications.
//
// DesktopNotifier hands a notification to the desktop's notification service
// (org.freedesktop.Notifications on the session bus): a summary, a body, the
// program's icon and a default action, which the desktop runs when the user
// clicks the notification. Without a session bus, or without a service on
// it, nothing is shown and nothing fails; no call ever waits for the bus.
// Each notification replaces the one before it, so the desktop keeps at most
// one of the program's.
//
// RecordingNotifier records the notifications instead (tests).
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <set>
#include <vector>

namespace notifications {

class Notifier {
public:
    virtual ~Notifier() = default;

    // Shows a notification; traced as "notify" with the summary. The body's
    // line breaks may be CR LF.
    void notify(const QString& summary, const QString& body);

    // Runs when the user activates one of the notifications (on the UI
    // thread).
    void setOnActivated(std::function<void()> activated) { activated_ = std::move(activated); }

protected:
    virtual void doNotify(const QString& summary, const QString& body) = 0;
    void activated() const {
        if (activated_)
            activated_();
    }

private:
    std::function<void()> activated_;
};

class DesktopNotifier final : public QObject, public Notifier {
    Q_OBJECT
public:
    // appName: the program's name; iconName: its icon in the desktop's icon
    // theme, which is also the name of its desktop entry. busAddress: the
    // session bus when empty, otherwise the bus at that address (tests).
    DesktopNotifier(QString appName, QString iconName, QString busAddress = {}, QObject* parent = nullptr);

    // The picture sent with each notification (the icon name alone shows
    // nothing where the icon is not installed).
    void setIcon(const QImage& icon) { icon_ = icon; }

protected:
    void doNotify(const QString& summary, const QString& body) override;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);

private:
    QString appName_, iconName_, busAddress_;
    QImage icon_;
    bool subscribed_ = false;
    uint last_ = 0;         // the notification the next one replaces
    std::set<uint> shown_;  // ours, still on the desktop
};

class RecordingNotifier final : public Notifier {
public:
    struct Shown {
        QString summary, body;
    };
    std::vector<Shown> shown;
    // The user clicks the last notification.
    void activate() const { activated(); }

protected:
    void doNotify(const QString& summary, const QString& body) override { shown.push_back({summary, body}); }
};

} // namespace notifications
