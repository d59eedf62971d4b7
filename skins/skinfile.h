// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a file that a skin names. A skin package is anyone's work: what it
// names may be a FIFO that never delivers, a device that never ends, a sparse
// file of a gigabyte or a link to a file of the kernel. Only a regular file is
// read, it is opened without blocking, and never more than a cap is read.
#pragma once

#include <QByteArray>
#include <QString>

namespace skins {

// The whole content of the file at path, which must be a regular file of at
// most maxBytes. Throws Error: "Cannot open file "<path>". <reason>" when it
// cannot be opened or is not a regular file, "<kind> "<path>" is too large
// (more than <maxBytes> bytes)" when it holds more, "Cannot read file ..."
// when reading fails. A FIFO or a device is refused at once.
QByteArray ReadSkinFile(const QString& path, qint64 maxBytes, const QString& kind);

// Whether path is a regular file of at most maxBytes, as far as its status
// tells; never opens it.
bool IsSmallRegularFile(const QString& path, qint64 maxBytes);

} // namespace skins
