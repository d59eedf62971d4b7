// SPDX-License-Identifier: GPL-2.0-or-later
// Writes one of the tool's files over and over, alternating between two
// contents, until it is killed; the crash-safety test kills it at random
// moments and checks that each file still holds one whole content.
//
//   pakvista-crashwriter settings|snapshots|autostart FOLDER
//
// Before the loop it writes each content once and keeps a copy of the
// result beside each file, FILE.a and FILE.b, then prints "ready".
#include "fixture.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <cstdio>
#include <functional>

namespace {

// Settings: a long value in a large file, so that each write takes a while.
constexpr int kOtherKeys = 200;
constexpr std::size_t kValueBytes = 2000;
// Snapshots: a long history.
constexpr int kTransitSteps = 99;

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: pakvista-crashwriter settings|snapshots|autostart FOLDER\n");
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QDir folder(QString::fromLocal8Bit(argv[2]));
    settings::SetProgramFolder(folder.path());

    std::function<void(bool)> write;
    QStringList files;
    std::optional<sim::Simulator> site;
    RecordingBoard board;
    dialogs::RecordingDialogs dialogs;
    shell::RecordingShell shell;
    http::Client client;
    engine::Watch watch(board, client, dialogs, shell);
    std::optional<registry::RunKey> runKey;
    if (mode == QLatin1String("settings")) {
        QFile large(settings::SettingsFile());
        if (!large.open(QIODevice::WriteOnly))
            return 1;
        large.write("[CONFIGURATION]\r\n");
        for (int i = 0; i < kOtherKeys; ++i)
            large.write(QByteArray("KEY") + QByteArray::number(i) + '=' + QByteArray(kValueBytes, 'x') + "\r\n");
        large.close();
        write = [](bool second) { settings::WriteSetting(settings::key::Kiala, std::string(kValueBytes, second ? 'B' : 'A')); };
        files << settings::SettingsFile();
    } else if (mode == QLatin1String("snapshots")) {
        site.emplace();
        profile::writeString(settings::SettingsFile(), "ADRESSES", "SUIVI", site->baseUrl().toStdString());
        settings::WriteSetting(settings::key::Kiala, site->parcelNumber().toStdString());
        write = [&](bool second) {
            site->setParcel(sim::Parcel::InTransit, second ? kTransitSteps : kTransitSteps - 1);
            watch.VerifKiala();
            watch.AcknowledgeHistory();
        };
        files << folder.filePath(QStringLiteral("kialabis.htm")) << folder.filePath(QStringLiteral("kiala.htm"));
    } else if (mode == QLatin1String("autostart")) {
        runKey.emplace(folder.filePath(QStringLiteral("autostart")));
        write = [&](bool second) {
            runKey->writeValue(QStringLiteral("PakVista"),
                               second ? QStringLiteral("/opt/b/PakVista") : QStringLiteral("/opt/a/PakVista"),
                               {QStringLiteral("-start")});
        };
        files << folder.filePath(QStringLiteral("autostart/PakVista.desktop"));
    } else {
        std::fprintf(stderr, "unknown mode\n");
        return 2;
    }

    for (const bool second : {false, true}) {
        write(second);
        for (const QString& file : files) {
            const QString copy = file + (second ? QStringLiteral(".b") : QStringLiteral(".a"));
            QFile::remove(copy);
            if (!QFile::copy(file, copy))
                return 1;
        }
    }
    if (!dialogs.boxes.empty())
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    for (bool second = false;; second = !second)
        write(second);
}
