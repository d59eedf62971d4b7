// SPDX-License-Identifier: GPL-2.0-or-later
#include "skins/picturecache.h"

#include "skins/picture.h"
#include "skins/skinfile.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>

namespace skins {
namespace {

// Where an entry records its key, its size and its pixel ratio.
const QString kRecordText = QStringLiteral("PakVista");
// The most entries kept, whatever their sizes.
constexpr qsizetype kMaxEntries = 4096;
// The largest entry read: a picture of the largest size, stored.
constexpr qint64 kMaxEntryBytes = qint64(kMaxPictureSide) * kMaxPictureSide * 4 + 1024 * 1024;

// Writes the text that ties an entry to its key, such as "<key> 36x36 2000" for 36 x 36 device
// pixels at a ratio of 2. The ratio is rounded to a whole number of thousandths, so find() can
// parse it and rebuild exactly the same text.
QString record(const QByteArray& key, QSize size, qreal ratio) {
    return QStringLiteral("%1 %2x%3 %4")
        .arg(QString::fromLatin1(key))
        .arg(size.width())
        .arg(size.height())
        .arg(qRound(ratio * protocol::kRatioOne));
}

// The size the PNG header of an entry gives: 8-bit RGB or RGBA, as entries
// are written, within the loader's caps; an empty size otherwise.
QSize headerSize(const QByteArray& png) {
    // The length is given because the text holds zero bytes: eight bytes of signature, the chunk
    // length 13 and the chunk type.
    static const QByteArray kSignature("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
    // 33 bytes are the signature, then the whole IHDR chunk: length, type, 13 bytes of data and
    // checksum. The fixed offsets below stay inside them.
    if (png.size() < 33 || !png.startsWith(kSignature))
        return {};
    const quint32 width = qFromBigEndian<quint32>(png.constData() + 16);
    const quint32 height = qFromBigEndian<quint32>(png.constData() + 20);
    const auto depth = quint8(png.at(24)), colour = quint8(png.at(25));
    // The sides are compared unsigned, before the conversion to int, so a huge value cannot turn
    // negative and pass. Colour type 2 is RGB, 6 is RGBA.
    if (width < 1 || height < 1 || width > quint32(kMaxPictureSide) || height > quint32(kMaxPictureSide) ||
        depth != 8 || (colour != 2 && colour != 6))
        return {};
    return QSize(int(width), int(height));
}

} // namespace

PictureCache::PictureCache(const QString& folder, const QByteArray& drawer, qint64 capBytes)
    : folder_(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')), drawer_(drawer),
      capBytes_(capBytes) {}

QString PictureCache::DefaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/PakVista/");
}

// Hashes the request's numbers, the drawer and the picture's bytes. The request's name is left
// out, so the same bytes under two names share one entry.
QByteArray PictureCache::keyOf(const protocol::Request& request) const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QString what = QStringLiteral("picture %1 %2 %3x%4 %5 ")
                             .arg(protocol::kVersion)
                             .arg(int(request.format))
                             .arg(request.size.width())
                             .arg(request.size.height())
                             .arg(request.ratio);
    hash.addData(what.toUtf8());
    hash.addData(drawer_);
    // Marks where the drawer ends: without it, drawer "ab" with data "c" would hash like drawer
    // "a" with data "bc".
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(request.data);
    return hash.result().toHex();
}

QString PictureCache::entryPath(const QByteArray& key) const {
    return folder_ + QString::fromLatin1(key) + QStringLiteral(".png");
}

// Each failed check leaves the image null, and the one test near the end then removes the entry.
// The ratio comes from the entry's record, since a picture may have been answered at another ratio
// than the one asked for.
std::optional<QImage> PictureCache::find(const QByteArray& key) const {
    const QString path = entryPath(key);
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QByteArray png;
    try {
        png = ReadSkinFile(path, kMaxEntryBytes, QStringLiteral("Cached picture"));
    } catch (const Error&) {
        QFile::remove(path);
        return std::nullopt;
    }
    const QSize size = headerSize(png);
    QImage image;
    if (size.isValid()) {
        QBuffer buffer(&png);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        // Keeps the reader to the PNG decoder, whatever the content looks like.
        reader.setAutoDetectImageFormat(false);
        const QString kept = reader.text(kRecordText);
        const qsizetype ratioAt = kept.lastIndexOf(QLatin1Char(' '));
        bool ratioRead = false;
        const int ratio = kept.mid(ratioAt + 1).toInt(&ratioRead);
        // The parsed ratio only serves to rebuild the record; the whole text must then match, key
        // and size included, before any pixel is decoded.
        if (ratioRead && ratio >= int(protocol::kRatioOne / 2) && ratio <= int(protocol::kMaxRatio) &&
            kept == record(key, size, qreal(ratio) / protocol::kRatioOne)) {
            image = reader.read();
            if (image.size() == size)
                image.setDevicePixelRatio(qreal(ratio) / protocol::kRatioOne);
            else
                image = QImage();
        }
    }
    if (image.isNull()) {
        QFile::remove(path);
        return std::nullopt;
    }
    // Just used: the last to go when the folder is trimmed.
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0);
    return image;
}

void PictureCache::store(const QByteArray& key, const QImage& picture) const {
    if (!QDir().mkpath(folder_))
        return;
    QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A copy, so that the added text does not reach the caller's picture.
    QImage kept = picture;
    kept.setText(kRecordText, record(key, picture.size(), picture.devicePixelRatio()));
    // Returning before commit() leaves an entry already there as it was.
    QSaveFile file(entryPath(key));
    if (!file.open(QIODevice::WriteOnly) || !kept.save(&file, "PNG") || !file.commit())
        return;
    trim();
}

void PictureCache::trim() const {
    // The newest first.
    const QFileInfoList entries =
        QDir(folder_).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Time);
    // Removed entries still count in the total, so everything older than the first one over the
    // cap goes too. With a cap of 64 MiB and sizes of 40, 30 and 1 MiB, newest first, only the
    // first stays.
    qint64 total = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        total += entries.at(i).size();
        if (total > capBytes_ || i >= kMaxEntries)
            QFile::remove(entries.at(i).filePath());
    }
}

} // namespace skins
