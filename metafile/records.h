// SPDX-License-Identifier: GPL-2.0-or-later
// The two record readers of the metafile player: each checks its format's
// headers, then walks the records, reads each one through libuemf and our
// bounded reader, and plays it on the device. Internal to the player.
#pragma once

#include "metafile/bytes.h"
#include "metafile/device.h"
#include "metafile/metafile.h"

#include <QByteArray>
#include <QRectF>
#include <QSize>
#include <QString>
#include <optional>

namespace metafile {

struct EmfHeader {
    QSize pixels;            // the frame at 96 dots per inch
    QRectF frame;            // the frame in reference device pixels
    double pixelsPerMmX = 0; // of the reference device
    double pixelsPerMmY = 0;
    qint64 bytes = 0;        // the records' length, as the header gives it
    int handles = 0;
};

struct WmfHeader {
    QSize pixels;   // the placeable frame at 96 dots per inch
    QRectF frame;   // the placeable frame in logical units
    int objects = 0;
    qint64 firstRecord = 0;
};

// Both throw Error naming `path` when the headers are not of their
// format, are cut, or give a size beyond kMaxSide.
EmfHeader readEmfHeader(const QByteArray& data, const QString& path);
WmfHeader readWmfHeader(const QByteArray& data, const QString& path);

// Play every record up to the end-of-file record; throw Error when a
// record does not fit in the file or the picture costs too much.
void playEmf(const QByteArray& data, const EmfHeader& header, Device& device, const QString& path);
void playWmf(const QByteArray& data, const WmfHeader& header, Device& device, const QString& path);

// The enhanced metafile that a WMF carries in its comment records, as
// Windows writes it when it turns an EMF into a WMF (LibreOffice writes it
// too): an application that reads the WMF draws that EMF instead. Nothing
// when the WMF carries none or its pieces do not add up.
std::optional<QByteArray> embeddedEmf(const QByteArray& data, const WmfHeader& header);

// The EMF+ records of an EMF's comments, as far as the player draws them
// (emfplusrecords.cpp), and which of the EMF records beside them to play.
class EmfPlus {
  public:
    explicit EmfPlus(Device& device);
    // Plays the records of one comment, after its "EMF+" identifier.
    void play(Bytes records);
    // Whether the EMF record met now is played: not when it stands in for
    // an EMF+ record drawn.
    bool playsEmf() const;

  private:
    bool fill(quint16 type, quint16 flags, Bytes data);

    Device& device_;
    bool seen_ = false;       // the EMF+ header was met
    bool understood_ = true;  // no record met places fills otherwise
    bool skipping_ = false;   // an EMF+ fill was drawn, no GetDC since
};

// The error for a file that is not a valid metafile of `kind`.
Error invalidMetafile(const QString& path, const char* kind, const QString& reason);

} // namespace metafile
