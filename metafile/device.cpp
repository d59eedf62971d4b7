// SPDX-License-Identifier: GPL-2.0-or-later
// The device's set-up and its accounting: the picture's budget of records
// and drawing work.
#include "metafile/context.h"
#include "metafile/metafile.h"

#include <algorithm>

namespace metafile {

// Two hundred thousand records, and drawing work worth a dozen fills of the
// largest picture (thousands of the pictures a skin has): far beyond what a
// drawing program writes, small enough that a hostile file is stopped within
// about a second.
const Budget kPictureBudget{200'000, 200'000'000};

// ---- Budget ----------------------------------------------------------------

void Device::Impl::spend(qint64 amount) {
    work += std::max<qint64>(amount, 1);
    if (work > budget)
        tooLong();
}

void Device::Impl::tooLong() const {
    throw Error(QStringLiteral("Picture \"%1\" takes too long to draw: it was stopped").arg(fileName));
}

void Device::Impl::spendArea(const QRectF& bounds, qint64 elements) {
    const QRectF visible = bounds.adjusted(-2, -2, 2, 2).intersected(pictureRect());
    spend(qint64(visible.width() * visible.height()) + elements * 8);
}

bool Device::Impl::reasonable(const QRectF& r) {
    return finite(r.left()) && finite(r.right()) && finite(r.top()) && finite(r.bottom()) &&
           std::abs(r.left()) < kFarAway && std::abs(r.right()) < kFarAway && std::abs(r.top()) < kFarAway &&
           std::abs(r.bottom()) < kFarAway;
}

// ---- Device ----------------------------------------------------------------

Device::Device(QPainter& painter, QSize size, QString path, double ratio)
    : d_(std::make_unique<Impl>(painter, size, std::move(path))) {
    // At a higher ratio, fills and strokes cover the square of it more
    // pixels, while the points of shapes and the records stay as many; no
    // picture has more device pixels than the largest one: the budget grows
    // with the ratio.
    d_->ratio = ratio;
    d_->budget = qint64(double(kPictureBudget.work) * std::max(1.0, ratio));
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
}

Device::~Device() = default;

qint64 Device::maxBitmapPixels() {
    return qint64(kMaxSide) * kMaxSide;
}

void Device::setDeviceToPicture(const QTransform& transform, double pixelsPerMmX, double pixelsPerMmY) {
    d_->deviceToPicture = transform;
    d_->pixelsPerMmX = pixelsPerMmX;
    d_->pixelsPerMmY = pixelsPerMmY;
}

void Device::setPlaceableFrame(const QRectF& frame) {
    State& st = d_->st;
    st.mapMode = MapMode::Anisotropic;
    st.winOrg = frame.topLeft();
    st.winExt = frame.size();
    st.vpOrg = QPointF(0, 0);
    st.vpExt = QSizeF(d_->size);
}

void Device::countRecord() {
    if (++d_->records > kPictureBudget.records)
        d_->tooLong();
}

void Device::spend(qint64 work) {
    d_->spend(work);
}

void Device::tooLong() const {
    d_->tooLong();
}

void Device::finish() {
    d_->flushPending();
}

} // namespace metafile
