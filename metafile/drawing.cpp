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

// ---- What drawing costs ------------------------------------------------------

namespace {

// The pieces Qt cuts a cubic curve into, from the length of its control
// polygon in pixels.
qint64 curvePieces(QPointF a, QPointF b, QPointF c, QPointF d) {
    const double length = QLineF(a, b).length() + QLineF(b, c).length() + QLineF(c, d).length();
    return finite(length) ? qint64(std::clamp(std::sqrt(length), 1.0, 256.0)) : 256;
}

// The two halves of a cubic curve (de Casteljau).
struct Halves {
    QPointF first[4], second[4];
};
Halves split(const QPointF* p) {
    const QPointF ab = (p[0] + p[1]) / 2, bc = (p[1] + p[2]) / 2, cd = (p[2] + p[3]) / 2;
    const QPointF abc = (ab + bc) / 2, bcd = (bc + cd) / 2, middle = (abc + bcd) / 2;
    return {{p[0], ab, abc, middle}, {middle, bcd, cd, p[3]}};
}

QRectF boxOf(const QPointF* p) {
    const auto [left, right] = std::minmax({p[0].x(), p[1].x(), p[2].x(), p[3].x()});
    const auto [top, bottom] = std::minmax({p[0].y(), p[1].y(), p[2].y(), p[3].y()});
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

void addVisibleCurve(QPainterPath& out, const QPointF* p, const QRectF& keep, int depth) {
    // A box of no width or height still counts where it lies.
    const QRectF box = boxOf(p).adjusted(-1, -1, 1, 1);
    if (!box.intersects(keep)) {
        out.lineTo(p[3]);
        return;
    }
    constexpr double kSmall = 256;
    if (depth >= 32 || (box.width() <= kSmall && box.height() <= kSmall)) {
        out.cubicTo(p[1], p[2], p[3]);
        return;
    }
    const Halves h = split(p);
    addVisibleCurve(out, h.first, keep, depth + 1);
    addVisibleCurve(out, h.second, keep, depth + 1);
}

} // namespace

QPainterPath Device::Impl::visiblePart(const QPainterPath& path, const QRectF& keep) {
    const QRectF bounds = path.controlPointRect();
    bool curves = false;
    for (int i = 0; i < path.elementCount() && !curves; ++i)
        curves = path.elementAt(i).isCurveTo();
    if (!curves || keep.contains(bounds))
        return path;
    QPainterPath out;
    out.setFillRule(path.fillRule());
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            out.moveTo(e);
        } else if (e.isLineTo()) {
            out.lineTo(e);
        } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
            const QPointF p[4] = {out.currentPosition(), path.elementAt(i), path.elementAt(i + 1),
                                  path.elementAt(i + 2)};
            addVisibleCurve(out, p, keep, 0);
            i += 2;
        }
    }
    spend(out.elementCount());
    if (out.elementCount() > kMaxPathElements)
        tooLong();
    return out;
}

qint64 Device::Impl::rasterWork(const QPainterPath& path, Raster raster) {
    // Qt's rasterizers follow each edge of the outline through every row it
    // crosses. The antialiasing one (FreeType's) makes a cell for each pixel
    // an edge passes, and keeps those inside the picture in a pool of fixed
    // size; when the pool is full it starts again on smaller bands: its work
    // grows with the square of the cells kept. The aliased one sorts the
    // edges on each row: its work grows with the square of the edges a row
    // crosses. Measured with Qt 6.4: an outline that crosses 12000 pixels
    // takes 10 ms to fill, one of 200000 two seconds.
    const QRectF picture = pictureRect();
    const QRectF bounds = path.controlPointRect().intersected(picture);
    if (bounds.isEmpty())
        return qint64(path.elementCount()) * 8 + 1;
    const int firstRow = int(bounds.top()), lastRow = std::min(int(bounds.bottom()), size.height() - 1);
    if (raster == Raster::Aliased)
        rowEdges.assign(std::max(lastRow - firstRow + 2, 1), 0);
    double kept = 0, passed = 0;
    qint64 segments = 0;
    const auto segment = [&](QPointF a, QPointF b) {
        ++segments;
        const double top = std::min(a.y(), b.y()), bottom = std::max(a.y(), b.y());
        const double y0 = std::max(top, picture.top()), y1 = std::min(bottom, picture.bottom());
        if (!(y0 <= y1))
            return;
        // The share of the edge in the picture's rows, all of it passed
        // through, what lies in the picture's columns too kept.
        const double share = bottom > top ? (y1 - y0) / (bottom - top) : 1.0;
        const double width = std::abs(b.x() - a.x()) * share;
        passed += width + (y1 - y0) + 1;
        const double x0 = std::max(std::min(a.x(), b.x()), picture.left());
        const double x1 = std::min(std::max(a.x(), b.x()), picture.right());
        if (x0 <= x1)
            kept += std::min(width, x1 - x0) + (y1 - y0) + 1;
        if (raster == Raster::Aliased) {
            const int from = std::clamp(int(y0), firstRow, lastRow), to = std::clamp(int(y1), firstRow, lastRow);
            ++rowEdges[from - firstRow];
            --rowEdges[to - firstRow + 1];
        }
    };
    QPointF start, last;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            if (i > 0)
                segment(last, start);
            start = last = e;
        } else if (e.isLineTo()) {
            segment(last, e);
            last = e;
        } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
            const QPointF b = e, c = path.elementAt(i + 1), d = path.elementAt(i + 2);
            segment(last, b);
            segment(b, c);
            segment(c, d);
            segments += curvePieces(last, b, c, d);
            last = d;
            i += 2;
        }
    }
    segment(last, start);
    if (raster == Raster::Line) // the pixels along the outline, set one by one
        return segments * 8 + qint64(std::min(passed, 1e15));
    const qint64 area = qint64(bounds.width() + 2) * qint64(bounds.height() + 2);
    qint64 total = area + segments * 8 + qint64(std::min(passed * 4, 1e15));
    if (raster == Raster::Antialiased) {
        constexpr double kPool = 150'000; // past this, the work grows about linearly again
        total += qint64(std::min(kept * std::min(kept, kPool) / 64, 1e15));
    } else {
        qint64 crossing = 0, squares = 0;
        for (size_t row = 0; row + 1 < rowEdges.size(); ++row) {
            crossing += rowEdges[row];
            squares += crossing * crossing;
        }
        total += squares / 2;
    }
    return total;
}

QPainterPath Device::Impl::cutToPicture(const QPainterPath& path) {
    // An outline that reaches far beyond the picture costs the rasterizer
    // for every pixel its edges pass, seen or not: it is cut to the picture
    // first. Each figure is flattened and clipped to the window one side at
    // a time (Sutherland and Hodgman), which keeps the winding of every
    // point inside the window, so both fill rules fill the same pixels.
    const QRectF window = pictureRect().adjusted(-4, -4, 4, 4);
    const QRectF bounds = path.controlPointRect();
    const double margin = std::max({64.0, window.width() / 2, window.height() / 2});
    if (window.adjusted(-margin, -margin, margin, margin).contains(bounds))
        return path;
    spend(qint64(path.elementCount()) * 32);
    QPainterPath out;
    out.setFillRule(path.fillRule());
    const QList<QPolygonF> figures = path.toSubpathPolygons();
    QPolygonF in, cut;
    const auto side = [&](auto inside, auto crossing) {
        cut.clear();
        for (qsizetype k = 0; k < in.size(); ++k) {
            const QPointF a = in[k], b = in[(k + 1) % in.size()];
            if (inside(a))
                cut.append(a);
            if (inside(a) != inside(b))
                cut.append(crossing(a, b));
        }
        in.swap(cut);
    };
    const auto at = [](QPointF a, QPointF b, double t) { return a + (b - a) * t; };
    for (const QPolygonF& polygon : figures) {
        in = polygon;
        const double l = window.left(), r = window.right(), tp = window.top(), bt = window.bottom();
        side([&](QPointF p) { return p.x() >= l; },
             [&](QPointF a, QPointF b) { return at(a, b, (l - a.x()) / (b.x() - a.x())); });
        side([&](QPointF p) { return p.x() <= r; },
             [&](QPointF a, QPointF b) { return at(a, b, (r - a.x()) / (b.x() - a.x())); });
        side([&](QPointF p) { return p.y() >= tp; },
             [&](QPointF a, QPointF b) { return at(a, b, (tp - a.y()) / (b.y() - a.y())); });
        side([&](QPointF p) { return p.y() <= bt; },
             [&](QPointF a, QPointF b) { return at(a, b, (bt - a.y()) / (b.y() - a.y())); });
        if (in.size() >= 3) {
            out.addPolygon(in);
            out.closeSubpath();
        }
    }
    if (out.elementCount() > kMaxPathElements)
        tooLong();
    return out;
}

// ---- Fills and strokes -----------------------------------------------------------

void Device::Impl::fillPicture(const QPainterPath& shape, const Brush& brush) {
    if (brush.kind == Brush::Kind::Null)
        return;
    QColor color = brush.color;
    if (!applyRop2(color))
        return;
    const QPainterPath visible = cutToPicture(visiblePart(shape, pictureRect().adjusted(-2, -2, 2, 2)));
    if (!reasonable(visible.controlPointRect()))
        return;
    const bool background = brush.kind == Brush::Kind::Hatched && st.bkMode == kOpaque;
    spend(rasterWork(visible, Raster::Antialiased) * (background ? 2 : 1));
    Brush b = brush;
    b.color = color;
    painter.setTransform(QTransform());
    if (background)
        painter.fillPath(visible, st.bkColor);
    painter.fillPath(visible, qbrush(b));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

QPainterPath Device::Impl::outlineOf(const QPainterPath& shape, const QPen& pen, const QTransform& t) {
    // What the stroker makes: for each piece of line, its two sides and a
    // join (a round one is made of curves), and for each dash two caps.
    qint64 pieces = 0;
    for (int i = 0; i < shape.elementCount(); ++i) {
        const QPainterPath::Element e = shape.elementAt(i);
        if (e.isCurveTo() && i + 2 < shape.elementCount() && i > 0) {
            pieces += curvePieces(t.map(QPointF(shape.elementAt(i - 1))), t.map(QPointF(e)),
                                  t.map(QPointF(shape.elementAt(i + 1))), t.map(QPointF(shape.elementAt(i + 2))));
            i += 2;
        } else {
            ++pieces;
        }
    }
    // Measured with Qt 6.4: a join takes the stroker about 1.5 us, a round
    // one up to 7 us.
    const bool round = pen.joinStyle() == Qt::RoundJoin || pen.capStyle() == Qt::RoundCap;
    spend(pieces * (round ? 1500 : 400));
    QPainterPathStroker stroker(pen);
    stroker.setCurveThreshold(0.25 / std::max(scaleOf(t), 1e-9));
    const QPainterPath outline = t.map(stroker.createStroke(shape));
    if (outline.elementCount() > kMaxPathElements)
        tooLong();
    return outline;
}

void Device::Impl::strokeLogical(const QPainterPath& shape, const QTransform& t) {
    QPen pen = qpen(t);
    if (pen.style() == Qt::NoPen) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        return;
    }
    // What lies farther out than the pen reaches is not seen: curves there
    // are drawn as lines (see visiblePart).
    const double width = pen.isCosmetic() ? pen.widthF() : pen.widthF() * stretchOf(t);
    const double miter = pen.joinStyle() == Qt::MiterJoin ? std::max(pen.miterLimit(), 1.0) : 1.5;
    const double reach = width * miter / 2 + 2;
    const QPainterPath visible =
        visiblePart(shape, t.inverted().mapRect(pictureRect().adjusted(-reach, -reach, reach, reach)));
    const QPainterPath mapped = t.map(visible);
    if (!reasonable(mapped.controlPointRect().adjusted(-width, -width, width, width))) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        return;
    }
    if (pen.style() == Qt::CustomDashLine) {
        // Every dash is a shape of its own: count them, and draw a line
        // that would have too many of them solid.
        double pattern = 0;
        for (qreal d : pen.dashPattern())
            pattern += d;
        const double unit = pen.isCosmetic() ? pen.widthF() : pen.widthF() * scaleOf(t);
        const double dashes = mapped.length() / std::max(pattern * unit, 1e-6) * pen.dashPattern().size() / 2;
        constexpr double kMaxDashes = 100'000;
        // A dash of a cosmetic pen is a few pixels set; one of a wider pen
        // is an outline of its own, with its caps.
        spend(qint64(std::min(dashes, kMaxDashes)) * (pen.isCosmetic() ? 16 : 600));
        if (!(dashes <= kMaxDashes))
            pen.setStyle(Qt::SolidLine);
    }
    if (pen.isCosmetic()) {
        // One pixel wide: Qt sets the pixels along the line itself.
        spend(rasterWork(mapped, Raster::Line));
        painter.setTransform(t);
        if (pen.style() != Qt::SolidLine && st.bkMode == kOpaque) {
            QPen gaps = pen;
            gaps.setStyle(Qt::SolidLine);
            gaps.setColor(st.bkColor);
            painter.strokePath(visible, gaps);
        }
        painter.strokePath(visible, pen);
    } else {
        const QPainterPath outline =
            cutToPicture(visiblePart(outlineOf(visible, pen, t), pictureRect().adjusted(-2, -2, 2, 2)));
        spend(rasterWork(outline, Raster::Antialiased));
        painter.setTransform(QTransform());
        painter.fillPath(outline, pen.brush());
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
    spend(shape.elementCount() + 16);
    applyClip();
    if (fill)
        fillPicture(t.map(shape), st.brush);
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

void Device::fillDeviceShape(const QPainterPath& shape, const QColor& colour) {
    const QTransform t = d_->deviceToPicture;
    if (!usable(t))
        return;
    d_->flushPending();
    d_->spend(shape.elementCount() + 16);
    d_->applyClip();
    // In the colour given, whatever raster operation the EMF records set.
    const int rop = d_->st.rop2;
    d_->st.rop2 = 13; // R2_COPYPEN
    Brush brush;
    brush.color = colour;
    d_->fillPicture(t.map(shape), brush);
    d_->st.rop2 = rop;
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
    // The pixel of the picture it is in: ratio device pixels a side.
    const double r = d_->ratio;
    d_->painter.fillRect(QRectF(std::floor(at.x() / r) * r, std::floor(at.y() / r) * r, r, r), color);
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
    d_->spend(shape->elementCount() + 16);
    d_->applyClip();
    d_->fillPicture(*shape, d_->st.brush);
}

void Device::strokePath() { strokeAndMaybeFillPath(false); }

void Device::strokeAndFillPath() { strokeAndMaybeFillPath(true); }

void Device::strokeAndMaybeFillPath(bool fill) {
    const auto shape = d_->takePath();
    if (!shape)
        return;
    d_->flushPending();
    const QTransform t = d_->full();
    if (!usable(t))
        return;
    d_->spend(shape->elementCount() + 16);
    d_->applyClip();
    if (fill)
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
    QPen pen = d_->qpen(t);
    d_->painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (pen.style() == Qt::NoPen)
        return;
    // The path is in the picture's pixels: so is the pen. What the widened
    // path would add far outside the picture is never seen.
    const double width = pen.isCosmetic() ? pen.widthF() : pen.widthF() * scaleOf(t);
    pen.setCosmetic(false);
    pen.setWidthF(width);
    const double reach = width * std::max(pen.miterLimit(), 1.5) / 2 + 2;
    const QPainterPath visible =
        d_->visiblePart(d_->figure, d_->pictureRect().adjusted(-reach, -reach, reach, reach));
    d_->figure = d_->outlineOf(visible, pen, QTransform());
    d_->pathGrew();
}

} // namespace metafile
