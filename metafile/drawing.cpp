// SPDX-License-Identifier: GPL-2.0-or-later
// Shapes drawn with the selected pen and brush, in the raster operation of
// the state, and the path bracket that collects shapes instead.
#include "metafile/context.h"

#include <QPainterPathStroker>
#include <algorithm>
#include <numbers>

namespace metafile {

void Device::Impl::pathGrew() {
    if (figure.elementCount() > kMaxPathElements)
        tooLong();
}

bool Device::Impl::applyRop2(QColor& color) {
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    switch (st.rop2) {
    case 1: color = Qt::black; break;
    case 4: color = QColor(255 - color.red(), 255 - color.green(), 255 - color.blue()); break;
    case 6: color = Qt::white; mode = QPainter::CompositionMode_Difference; break;
    case 7: mode = QPainter::CompositionMode_Difference; break;
    case 9: mode = QPainter::CompositionMode_Multiply; break;
    case 11: return false;
    case 15: mode = QPainter::CompositionMode_Screen; break;
    case 16: color = Qt::white; break;
    default: break;
    }
    painter.setCompositionMode(mode);
    return true;
}

void Device::Impl::fillPicture(const QPainterPath& shape, const Brush& brush) {
    if (brush.kind == Brush::Kind::Null)
        return;
    QColor color = brush.color;
    if (!applyRop2(color))
        return;
    Brush b = brush;
    b.color = color;
    painter.setTransform(QTransform());
    if (b.kind == Brush::Kind::Hatched && st.bkMode == kOpaque)
        painter.fillPath(shape, st.bkColor);
    painter.fillPath(shape, qbrush(b));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void Device::Impl::strokeLogical(const QPainterPath& shape, const QTransform& t) {
    QPen pen = qpen(t);
    if (pen.style() == Qt::CustomDashLine) {
        // Every dash is a shape of its own: count them, and draw a line
        // that would have too many of them solid.
        double pattern = 0;
        for (qreal d : pen.dashPattern())
            pattern += d;
        const double unit = pen.isCosmetic() ? 1.0 : pen.widthF() * scaleOf(t);
        const double dashes = t.map(shape).length() / std::max(pattern * unit, 1e-6);
        constexpr double kMaxDashes = 100'000;
        spend(qint64(std::min(dashes, kMaxDashes)) * 16);
        if (!(dashes <= kMaxDashes))
            pen.setStyle(Qt::SolidLine);
    }
    if (pen.style() != Qt::NoPen) {
        painter.setTransform(t);
        if (pen.style() != Qt::SolidLine && st.bkMode == kOpaque && pen.isCosmetic()) {
            QPen gaps = pen;
            gaps.setStyle(Qt::SolidLine);
            gaps.setColor(st.bkColor);
            painter.strokePath(shape, gaps);
        }
        painter.strokePath(shape, pen);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void Device::Impl::draw(QPainterPath shape, bool fill, bool stroke) {
    const QTransform t = full();
    if (!usable(t))
        return;
    if (inPath) {
        figure.addPath(t.map(shape));
        spend(shape.elementCount());
        pathGrew();
        return;
    }
    flushPending();
    shape.setFillRule(st.polyFillMode == kAlternate ? Qt::OddEvenFill : Qt::WindingFill);
    const QPainterPath mapped = t.map(shape);
    const double penReach = st.pen.style == kPsNull ? 0 : std::max(1.0, st.pen.width * scaleOf(t));
    const QRectF bounds = mapped.controlPointRect().adjusted(-penReach, -penReach, penReach, penReach);
    spendArea(bounds, shape.elementCount());
    if (!reasonable(bounds))
        return;
    applyClip();
    if (fill)
        fillPicture(mapped, st.brush);
    if (stroke)
        strokeLogical(shape, t);
}

std::optional<QPainterPath> Device::Impl::takePath() {
    if (!pathReady)
        return std::nullopt;
    pathReady = false;
    QPainterPath picture = std::exchange(figure, QPainterPath());
    picture.setFillRule(st.polyFillMode == kAlternate ? Qt::OddEvenFill : Qt::WindingFill);
    return picture;
}

// ---- Arcs ----

double Device::Impl::angleOf(const QRectF& box, QPointF p) {
    const QPointF c = box.center();
    const double rx = std::max(box.width() / 2, 1e-9), ry = std::max(box.height() / 2, 1e-9);
    return std::atan2(-(p.y() - c.y()) / ry, (p.x() - c.x()) / rx) * 180 / std::numbers::pi;
}

double Device::Impl::sweep(const QRectF& box, QPointF start, QPointF end, double& startAngle) const {
    startAngle = angleOf(box, start);
    double s = angleOf(box, end) - startAngle;
    const QTransform t = full();
    // Counter-clockwise on the screen is counter-clockwise in logical
    // units only when the mapping keeps the orientation.
    const bool flipped = (t.m11() * t.m22() - t.m12() * t.m21()) < 0;
    const bool counterClockwise = (st.arcDirection != kAdClockwise) != flipped;
    if (counterClockwise) {
        while (s <= 0) s += 360;
        while (s > 360) s -= 360;
    } else {
        while (s >= 0) s -= 360;
        while (s < -360) s += 360;
    }
    return s;
}

QPainterPath Device::Impl::arcPath(const QRectF& box, QPointF start, QPointF end) const {
    const QRectF b = box.normalized();
    double a = 0;
    const double s = sweep(b, start, end, a);
    QPainterPath p;
    p.arcMoveTo(b, a);
    p.arcTo(b, a, s);
    return p;
}

// ---- Drawing ---------------------------------------------------------------

void Device::moveTo(QPointF p) {
    d_->st.current = p;
    if (d_->inPath) {
        const QTransform t = d_->full();
        d_->figure.moveTo(t.map(p));
        d_->pathGrew();
    }
}

void Device::lineTo(QPointF p) {
    QPainterPath shape(d_->st.current);
    shape.lineTo(p);
    d_->st.current = p;
    if (d_->inPath) {
        const QTransform t = d_->full();
        if (d_->figure.elementCount() == 0)
            d_->figure.moveTo(t.map(shape.elementAt(0)));
        d_->figure.lineTo(t.map(p));
        d_->pathGrew();
        return;
    }
    d_->drawFromCurrent(shape);
}

void Device::polyline(const QPolygonF& points) {
    if (points.size() < 2)
        return;
    QPainterPath shape;
    shape.addPolygon(points);
    d_->draw(shape, false, true);
}

void Device::polylineTo(const QPolygonF& points) {
    if (points.isEmpty())
        return;
    if (d_->inPath) {
        for (const QPointF& p : points)
            lineTo(p);
        return;
    }
    QPainterPath shape(d_->st.current);
    for (const QPointF& p : points)
        shape.lineTo(p);
    d_->st.current = points.back();
    d_->draw(shape, false, true);
}

void Device::polygon(const QPolygonF& points) {
    if (points.size() < 2)
        return;
    QPainterPath shape;
    shape.addPolygon(points);
    shape.closeSubpath();
    d_->draw(shape, true, true);
}

void Device::polyPolygon(const std::vector<QPolygonF>& polygons) {
    QPainterPath shape;
    for (const QPolygonF& polygon : polygons) {
        if (polygon.size() < 2)
            continue;
        shape.addPolygon(polygon);
        shape.closeSubpath();
    }
    if (!shape.isEmpty())
        d_->draw(shape, true, true);
}

void Device::polyPolyline(const std::vector<QPolygonF>& polylines) {
    QPainterPath shape;
    for (const QPolygonF& line : polylines) {
        if (line.size() >= 2)
            shape.addPolygon(line);
    }
    if (!shape.isEmpty())
        d_->draw(shape, false, true);
}

void Device::polyBezier(const QPolygonF& points) {
    if (points.size() < 4)
        return;
    QPainterPath shape(points[0]);
    for (qsizetype i = 1; i + 2 < points.size(); i += 3)
        shape.cubicTo(points[i], points[i + 1], points[i + 2]);
    d_->draw(shape, false, true);
}

void Device::polyBezierTo(const QPolygonF& points) {
    if (points.size() < 3)
        return;
    const QTransform t = d_->full();
    if (d_->inPath) {
        if (d_->figure.elementCount() == 0)
            d_->figure.moveTo(t.map(d_->st.current));
        for (qsizetype i = 0; i + 2 < points.size(); i += 3)
            d_->figure.cubicTo(t.map(points[i]), t.map(points[i + 1]), t.map(points[i + 2]));
        d_->st.current = points[(points.size() / 3) * 3 - 1];
        d_->spend(points.size());
        d_->pathGrew();
        return;
    }
    QPainterPath shape(d_->st.current);
    for (qsizetype i = 0; i + 2 < points.size(); i += 3)
        shape.cubicTo(points[i], points[i + 1], points[i + 2]);
    d_->st.current = points[(points.size() / 3) * 3 - 1];
    d_->draw(shape, false, true);
}

void Device::polyDraw(const QPolygonF& points, const QByteArray& types) {
    constexpr int kClose = 1, kLineTo = 2, kBezierTo = 4, kMoveTo = 6;
    const qsizetype n = std::min<qsizetype>(points.size(), types.size());
    QPainterPath shape(d_->st.current);
    for (qsizetype i = 0; i < n; ++i) {
        const int type = static_cast<quint8>(types[i]);
        switch (type & ~kClose) {
        case kMoveTo: shape.moveTo(points[i]); break;
        case kLineTo: shape.lineTo(points[i]); break;
        case kBezierTo:
            if (i + 2 < n) {
                shape.cubicTo(points[i], points[i + 1], points[i + 2]);
                i += 2;
            }
            break;
        default: break;
        }
        if (type & kClose)
            shape.closeSubpath();
    }
    if (n > 0)
        d_->st.current = points[n - 1];
    d_->draw(shape, false, true);
}

void Device::rectangle(const QRectF& box) {
    QPainterPath shape;
    shape.addRect(box.normalized());
    d_->draw(shape, true, true);
}

void Device::roundRect(const QRectF& box, QSizeF corner) {
    QPainterPath shape;
    shape.addRoundedRect(box.normalized(), std::abs(corner.width()) / 2, std::abs(corner.height()) / 2);
    d_->draw(shape, true, true);
}

void Device::ellipse(const QRectF& box) {
    QPainterPath shape;
    shape.addEllipse(box.normalized());
    d_->draw(shape, true, true);
}

void Device::arc(const QRectF& box, QPointF start, QPointF end) {
    d_->draw(d_->arcPath(box, start, end), false, true);
}

void Device::arcTo(const QRectF& box, QPointF start, QPointF end) {
    const QPainterPath arc = d_->arcPath(box, start, end);
    QPainterPath shape(d_->st.current);
    // An empty box has no arc: the line goes to its centre.
    shape.lineTo(arc.isEmpty() ? box.center() : QPointF(arc.elementAt(0)));
    shape.connectPath(arc);
    d_->st.current = shape.currentPosition();
    d_->draw(shape, false, true);
}

void Device::chord(const QRectF& box, QPointF start, QPointF end) {
    QPainterPath shape = d_->arcPath(box, start, end);
    shape.closeSubpath();
    d_->draw(shape, true, true);
}

void Device::pie(const QRectF& box, QPointF start, QPointF end) {
    const QRectF b = box.normalized();
    double a = 0;
    const double s = d_->sweep(b, start, end, a);
    QPainterPath shape(b.center());
    shape.arcTo(b, a, s);
    shape.closeSubpath();
    d_->draw(shape, true, true);
}

void Device::angleArc(QPointF center, double radius, double startDegrees, double sweepDegrees) {
    if (!finite(radius) || !finite(startDegrees) || !finite(sweepDegrees))
        return;
    const QRectF box(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
    QPainterPath arc;
    arc.arcMoveTo(box, startDegrees);
    arc.arcTo(box, startDegrees, std::clamp(sweepDegrees, -3600.0, 3600.0));
    QPainterPath shape(d_->st.current);
    // A radius of nothing has no arc: the line goes to the centre.
    shape.lineTo(arc.isEmpty() ? center : QPointF(arc.elementAt(0)));
    shape.connectPath(arc);
    d_->st.current = shape.currentPosition();
    d_->draw(shape, false, true);
}

void Device::setPixel(QPointF p, QColor color) {
    const QTransform t = d_->full();
    if (!usable(t))
        return;
    d_->flushPending();
    const QPointF at = t.map(p);
    d_->spend(1);
    if (!d_->pictureRect().contains(at))
        return;
    d_->applyClip();
    d_->painter.setTransform(QTransform());
    d_->painter.fillRect(QRectF(std::floor(at.x()), std::floor(at.y()), 1, 1), color);
}

// ---- Paths -----------------------------------------------------------------

void Device::beginPath() {
    d_->inPath = true;
    d_->pathReady = false;
    d_->figure = QPainterPath();
}

void Device::endPath() {
    if (d_->inPath) {
        d_->inPath = false;
        d_->pathReady = true;
    }
}

void Device::abortPath() {
    d_->inPath = false;
    d_->pathReady = false;
    d_->figure = QPainterPath();
}

void Device::closeFigure() {
    if (d_->inPath)
        d_->figure.closeSubpath();
}

void Device::fillPath() {
    const auto shape = d_->takePath();
    if (!shape)
        return;
    d_->flushPending();
    const QRectF bounds = shape->controlPointRect();
    d_->spendArea(bounds, shape->elementCount());
    if (!Impl::reasonable(bounds))
        return;
    d_->applyClip();
    d_->fillPicture(*shape, d_->st.brush);
}

void Device::strokePath() {
    const auto shape = d_->takePath();
    if (!shape)
        return;
    d_->flushPending();
    const QTransform t = d_->full();
    if (!usable(t))
        return;
    const QRectF bounds = shape->controlPointRect();
    d_->spendArea(bounds.adjusted(-8, -8, 8, 8), shape->elementCount());
    if (!Impl::reasonable(bounds))
        return;
    d_->applyClip();
    d_->strokeLogical(t.inverted().map(*shape), t);
}

void Device::strokeAndFillPath() {
    const auto shape = d_->takePath();
    if (!shape)
        return;
    d_->flushPending();
    const QTransform t = d_->full();
    if (!usable(t))
        return;
    const QRectF bounds = shape->controlPointRect();
    d_->spendArea(bounds.adjusted(-8, -8, 8, 8), shape->elementCount());
    if (!Impl::reasonable(bounds))
        return;
    d_->applyClip();
    d_->fillPicture(*shape, d_->st.brush);
    d_->strokeLogical(t.inverted().map(*shape), t);
}

void Device::flattenPath() {
    // Curves stay curves: the painter draws them as finely as the picture needs.
}

void Device::widenPath() {
    if (!d_->pathReady)
        return;
    const QTransform t = d_->full();
    if (!usable(t))
        return;
    const QPen pen = d_->qpen(t);
    d_->painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (pen.style() == Qt::NoPen)
        return;
    QPainterPathStroker stroker(pen);
    const double scale = scaleOf(t);
    stroker.setWidth(pen.isCosmetic() ? 1.0 : pen.widthF() * scale);
    d_->spend(d_->figure.elementCount() * 64);
    d_->figure = stroker.createStroke(d_->figure);
    d_->pathGrew();
}

} // namespace metafile
