// SPDX-License-Identifier: GPL-2.0-or-later
// Desktop notifications.
//
// DesktopNotifier hands a notification to the desktop's notification service
// (org.freedesktop.Notifications on the session bus): a summary, a body, the
// program's icon and a default action, which the desktop runs when the user
// clicks the notification. Without a session bus, or without a service on
// it, nothing is shown and nothing fails.
//
// The bus is reached from a thread of the notifier's own: connecting to a
// session bus waits for its answer (up to 25 s for a bus that hangs), and so
// do a few calls that subscribing to signals makes. The calling thread only
// hands each notification over and is never held.
//
// Each notification replaces the one before it, so the desktop keeps at most
// one of the program's. Only the numbers the service gave the program's own
// notifications are acted on (a click raises the window); they are
// forgotten when the service's owner changes (it restarted, or another
// service took its name), since the new one numbers afresh.
//
// RecordingNotifier records the notifications instead (tests).
#pragma once

#include <QImage>
#include <QThread>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

namespace notifications {

// libdbus ends the process when a caller breaks one of its rules, and Qt
// D-Bus breaks one (a reply awaited on a call that was never sent) when the
// bus goes away in the middle of a call. Call this first thing in main,
// before any thread starts: such a call then fails as it should instead.
void keepBusRuleBreachesNonFatal();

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

class NotifierWorker;

class DesktopNotifier final : public QObject, public Notifier {
    Q_OBJECT
public:
    // appName: the program's name; iconName: its icon in the desktop's icon
    // theme, which is also the name of its desktop entry. busAddress: the
    // session bus when empty, otherwise the bus at that address (tests).
    DesktopNotifier(QString appName, QString iconName, QString busAddress = {}, QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // Ends the bus thread, waiting at most waitMs for it. Returns false when
    // a bus that does not answer holds it: it is then left to end with the
    // process, which must end without running static destructors (they
    // would wait for the bus too). Later notifications are dropped.
    bool shutDown(int waitMs = kShutDownMs);
    static constexpr int kShutDownMs = 1000;

    // The picture sent with each notification (the icon name alone shows
    // nothing where the icon is not installed).
    void setIcon(const QImage& icon) { icon_ = icon; }

protected:
    void doNotify(const QString& summary, const QString& body) override;

private:
    QImage icon_;
    QThread* thread_ = nullptr;
    NotifierWorker* worker_ = nullptr;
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
