// SPDX-License-Identifier: GPL-2.0-or-later
// A watch wired to a recording board, recording dialogs and shell, a real
// HTTP client and the site simulator, with a temporary program folder whose
// settings point at the simulator.
#pragma once

#include "engine/watch.h"
#include "platform/profile.h"
#include "settings/endpoints.h"
#include "settings/settings.h"
#include "sim/simulator.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <map>

// Puts a real engine::Watch and a real HTTP client between a simulated site and recorders that
// stand in for the window, dialogs, shell and sound player. WatchFixture's constructor chooses the
// temporary program folder first, then writes addresses and limits to the settings file there, and
// hands the limits to the client. A test then calls the watch's methods directly and reads the
// outcome from the recorders, the settings and the simulator's request list. The metatype
// declarations let the sim types serve as columns of Qt Test data tables.
Q_DECLARE_METATYPE(sim::Parcel)
Q_DECLARE_METATYPE(sim::Route)
Q_DECLARE_METATYPE(sim::Fault)

// The address of a port on 127.0.0.1 where nothing listens.
inline std::string refusedAddress() {
    // Listening without a port number makes the system pick a free one. Closing the server gives
    // it back, so the address refuses connections as long as no other process takes that port.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        qFatal("no free port");
    const quint16 port = server.serverPort();
    server.close();
    return "http://127.0.0.1:" + std::to_string(port);
}

// Every setter keeps the latest value, but just the picture, the title, the progress visibility
// and showWindow also append to calls. A sequence check therefore cannot see a change of message,
// size or control.
struct RecordingBoard : engine::Board {
    QStringList calls; // every call, in order, for sequence checks
    // Empty until the first picture is set, so a test can tell that none was shown.
    std::optional<engine::StatusKey> picture;
    QString title, message, viewCaption;
    int messageWidth = 130, boxHeight = 67, progress = 0;
    bool progressVisible = true, shown = true, closed = false;
    // These controls start hidden. Reading another one with [] before it was set inserts it as
    // false.
    std::map<engine::Control, bool> visible{{engine::Control::CredentialPrompt, false},
                                            {engine::Control::ViewButton, false},
                                            {engine::Control::DonationButton, false}};
    QString loginText, passwordText;

    void setStatusPicture(engine::StatusKey key) override {
        picture = key;
        calls << QStringLiteral("picture ") + QString::fromLatin1(engine::name(key));
    }
    void setTitle(const QString& t) override {
        title = t;
        calls << QStringLiteral("title ") + t;
    }
    void setMessageWidth(int w) override { messageWidth = w; }
    void setMessage(const QString& m) override { message = m; }
    void setBoxHeight(int h) override { boxHeight = h; }
    void setViewCaption(const QString& c) override { viewCaption = c; }
    void setControlVisible(engine::Control c, bool v) override { visible[c] = v; }
    void setProgressVisible(bool v) override {
        progressVisible = v;
        calls << (v ? QStringLiteral("progress shown") : QStringLiteral("progress hidden"));
    }
    int progressPosition() const override { return progress; }
    void setProgressPosition(int p) override { progress = p; }
    void repaintNow() override {}
    QString login() const override { return loginText; }
    QString password() const override { return passwordText; }
    void setCredentials(const QString& l, const QString& p) override {
        loginText = l;
        passwordText = p;
    }
    void showWindow() override {
        shown = true;
        calls << QStringLiteral("show window");
    }
    void closeWindow() override { closed = true; }

    // The titles shown, in order.
    QStringList titles() const {
        QStringList out;
        // The prefix "title " has six characters, so "title Bonne nouvelle :" yields "Bonne
        // nouvelle :".
        for (const QString& c : calls)
            if (c.startsWith(QLatin1String("title ")))
                out << c.mid(6);
        return out;
    }
};

struct RecordingPlayer : engine::SoundPlayer {
    QStringList played;
    bool fails = false; // every play fails, as a player without its module does
    void play(const QString& path) override {
        // Throws before recording, so a failed play leaves nothing in played.
        if (fails)
            throw std::runtime_error("Module not initialized");
        played << QFileInfo(path).fileName();
    }
};

struct WatchFixture {
    QTemporaryDir dir;
    sim::Simulator site;
    RecordingBoard board;
    dialogs::RecordingDialogs dialogs;
    shell::RecordingShell shell;
    http::Client client;
    RecordingPlayer player;
    // Declared after everything it is given: members are built in this order and destroyed in
    // reverse, so the watch goes first, while the board, client and player still exist.
    engine::Watch watch{board, client, dialogs, shell};

    static constexpr const char* kNumber = "KX0042195637";

    WatchFixture() {
        // Has to precede SettingsFile(), or the writes below would not go to the temporary folder.
        settings::SetProgramFolder(dir.path());
        site.setParcelNumber(kNumber);
        const std::string base = site.baseUrl().toStdString();
        const QString ini = settings::SettingsFile();
        for (const char* key : {"ABONNEMENT", "ADSL", "SUIVI"})
            profile::writeString(ini, "ADRESSES", key, base);
        profile::writeString(ini, "ADRESSES", "SONDE", base + "/sonde");
        // Short limits, so that the stalled-server cases end quickly.
        profile::writeString(ini, "RESEAU", "DELAI", "700");
        profile::writeString(ini, "RESEAU", "DUREEMAX", "3000");
        profile::writeString(ini, "RESEAU", "TAILLEMAX", "1048576");
        // Reads back the three values just written, so it must follow them; the size limit of
        // 1048576 bytes is 1 MiB.
        client.setLimits(settings::ReadNetworkLimits());
        // Every status sound exists, so each one that plays is recorded.
        QDir(dir.path()).mkdir(QStringLiteral("skin"));
        // The final slash is needed because file names are appended as they are, giving for
        // example "skin/OKLIEN.wav".
        watch.values().skinFolder = dir.filePath(QStringLiteral("skin")) + QLatin1Char('/');
        for (std::size_t i = 0; i < engine::kStatusKeyCount; ++i) {
            const QString name = QString::fromLatin1(engine::kStatusKeyNames[i]) + QStringLiteral(".wav");
            watch.values().soundNames[i] = name;
            QFile f(watch.values().skinFolder + name);
            (void)f.open(QIODevice::WriteOnly);
        }
        watch.setSoundPlayer(&player);
    }

    QString file(const char* name) const { return dir.filePath(QLatin1String(name)); }
    static QByteArray bytes(const QString& path) {
        QFile f(path);
        // The marker text keeps an absent file distinct from an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    void writeBytes(const char* name, const QByteArray& data) const {
        QFile f(file(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            qFatal("cannot write fixture file");
    }
    // Boxes with another icon are left out, so an empty list means no error was shown, not that no
    // box was.
    QStringList errors() const {
        QStringList out;
        for (const auto& b : dialogs.boxes)
            if (b.icon == dialogs::Icon::Error)
                out << b.text;
        return out;
    }
    // Matches the whole path, so a request redirected to "/r/tnt/order" is not counted under
    // "/tnt/order".
    std::vector<sim::Request> requestsTo(const char* path) const {
        std::vector<sim::Request> out;
        for (const sim::Request& r : site.requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }
};
