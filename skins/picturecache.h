// SPDX-License-Identifier: GPL-2.0-or-later
// The pictures the helper drew, kept as PNG files so that a skin costs the
// helper once: later starts read the PNG files, as fast as a skin of PNG
// pictures. An entry is named by a hash of everything its picture depends on:
// the picture's bytes and format, the size and pixel ratio it is drawn for,
// and who drew it (the protocol's version and the helper program's identity,
// so that a new helper, with a new player, draws again).
//
// The cache is our own output, yet it lies in the user's files: an entry is
// read only when it is a regular file within a size cap, whose PNG header
// gives a size within the loader's caps before anything is decoded, and
// whose own record of its key and size is the one asked for. Any other entry
// is removed and drawn again. Entries are written atomically (a temporary
// file renamed); the folder is kept under a size cap, the entries used
// longest ago removed first. A cache that cannot be read or written makes
// skins slower, never failing: its errors are not reported.
#pragma once

#include "skins/protocol.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

namespace skins {

class PictureCache {
  public:
    static constexpr qint64 kDefaultCapBytes = 64 * 1024 * 1024;

    // The entries in `folder` (made, owner-only, at the first entry),
    // made by the drawer `drawer` (anything that tells one drawer from
    // another), at most capBytes in all.
    PictureCache(const QString& folder, const QByteArray& drawer, qint64 capBytes = kDefaultCapBytes);

    // $XDG_CACHE_HOME/PakVista/ (~/.cache/PakVista/).
    static QString DefaultFolder();

    // The key of the picture a request asks for (its budget left aside).
    QByteArray keyOf(const protocol::Request& request) const;
    // The picture kept under the key; std::nullopt when there is none or it
    // cannot be trusted (it is then removed). A picture found is marked as
    // just used.
    std::optional<QImage> find(const QByteArray& key) const;
    // Keeps the picture under the key, then trims the folder to its cap.
    void store(const QByteArray& key, const QImage& picture) const;

    const QString& folder() const { return folder_; }
    // The file an entry is kept in.
    QString entryPath(const QByteArray& key) const;

  private:
    void trim() const;

    QString folder_;
    QByteArray drawer_;
    qint64 capBytes_;
};

} // namespace skins
