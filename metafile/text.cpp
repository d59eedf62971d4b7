// SPDX-License-Identifier: GPL-2.0-or-later
// Text: the selected font at the size the mapping gives, its glyphs placed
// where the record's advances put them, characters of 8-bit records decoded
// in the font's character set.
#include "metafile/context.h"
#include "metafile/metafile.h"
#include "platform/ansi.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>

namespace metafile {

namespace {

// The families of the fonts installed, case-folded.
const QSet<QString>& installedFamilies() {
    static const QSet<QString> families = [] {
        QSet<QString> all;
        for (const QString& family : QFontDatabase::families())
            all.insert(family.toCaseFolded());
        return all;
    }();
    return families;
}

// The font as Qt's font engine holds it for the painter's text, which
// rounds its size to whole pixels: the same engine, and its glyph cache,
// unless the engine was made for a screen of another density.
QRawFont rawFontOf(const QFont& font, double pixels) {
    QRawFont raw = QRawFont::fromFont(font);
    if (raw.isValid() && std::abs(raw.pixelSize() - pixels) > 0.5)
        raw.setPixelSize(pixels);
    return raw;
}

} // namespace

QString Device::Impl::familyOf(const QString& face) {
    // Qt asks fontconfig about a family the first time it meets its name,
    // which takes about a millisecond: a picture may name 32 families of
    // its own; past that, a name that is not an installed family is drawn
    // in sans-serif, as a face that is not installed would be.
    constexpr size_t kOwnFaces = 32;
    constexpr qint64 kLookUpWork = 200'000;
    if (face.isEmpty())
        return QStringLiteral("sans-serif");
    const QString key = face.toCaseFolded();
    if (const auto known = families.find(key); known != families.end())
        return known->second;
    QString family = face;
    if (families.size() >= kOwnFaces && !installedFamilies().contains(key))
        family = QStringLiteral("sans-serif");
    spend(family == face ? kLookUpWork : 1000);
    families.emplace(key, family);
    return family;
}

QFont Device::Impl::qfont(double pixelSize) {
    const Font& f = st.font;
    QFont font;
    font.setFamilies({familyOf(f.face)});
    font.setPointSizeF(pixelSize * 72.0 / 96.0);
    font.setWeight(QFont::Weight(std::clamp(f.weight <= 0 ? 400 : f.weight, 1, 1000)));
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    font.setStrikeOut(f.strikeOut);
    font.setKerning(false);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferOutline | QFont::PreferAntialias));
    return font;
}

// ---- Text ------------------------------------------------------------------

namespace {

// Qt draws glyphs of up to 64 pixels through its glyph cache, where the font
// engine rasterizes each glyph with the painter's transform, and larger ones
// as outlines. The font engine's rasterizer fails on glyphs stretched far out
// of their shape (one stretched 30000 : 1 crashed it) and has no use for
// glyphs larger than the picture: text whose glyph frame stretches one way
// more than 64 times the other, or whose em is larger than the picture, is
// filled as outlines and never reaches the glyph cache.
bool glyphsFitTheCache(const QTransform& frame, double fontPixels, QSize picture) {
    const double a = frame.m11(), b = frame.m12(), c = frame.m21(), e = frame.m22();
    // The frame's largest and smallest stretch: its singular values.
    const double sum = a * a + b * b + c * c + e * e, det = std::abs(a * e - b * c);
    const double root = std::sqrt(std::max(sum * sum - 4 * det * det, 0.0));
    const double largest = std::sqrt((sum + root) / 2);
    const double smallest = det / std::max(largest, 1e-300);
    constexpr double kMaxAspect = 64;
    const double side = std::max({picture.width(), picture.height(), 64});
    return finite(largest) && smallest > 0 && largest <= kMaxAspect * smallest && fontPixels * largest <= side;
}

} // namespace

QString Device::decodeAnsi(const QByteArray& bytes) const {
    const char* codec = nullptr;
    switch (d_->st.font.charSet) {
    case 0: case 1: case 2: case 255: break; // ANSI, default, symbol, OEM: Windows-1252
    case 77: codec = "macintosh"; break;
    case 128: codec = "Shift_JIS"; break;
    case 129: codec = "windows-949"; break;
    case 134: codec = "GBK"; break;
    case 136: codec = "Big5"; break;
    case 161: codec = "windows-1253"; break;
    case 162: codec = "windows-1254"; break;
    case 163: codec = "windows-1258"; break;
    case 177: codec = "windows-1255"; break;
    case 178: codec = "windows-1256"; break;
    case 186: codec = "windows-1257"; break;
    case 204: codec = "windows-1251"; break;
    case 222: codec = "windows-874"; break;
    case 238: codec = "windows-1250"; break;
    default: break;
    }
    if (codec != nullptr) {
        QStringDecoder decoder(codec);
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    return ansi::toUnicode(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

void Device::text(QPointF reference, const QString& text, const std::vector<double>& advances, quint32 options,
                  const std::optional<QRectF>& box, const std::vector<double>& verticalAdvances) {
    Impl& d = *d_;
    State& st = d.st;
    const QTransform t = d.full();
    if (!usable(t))
        return;
    d.flushPending();
    const bool updateCp = (st.textAlign & kTaUpdateCp) != 0;
    if (updateCp)
        reference = st.current;

    // The glyphs' own frame: x along the baseline, y down, in pixels of the
    // font's size. It follows the world transform (mirrored into the
    // screen's orientation when the mapping mode turns the y axis up, so that
    // text stays upright), the escapement and the mapping's scale.
    const QTransform p = d.pageToPicture();
    const double fx = p.m11() < 0 ? -1 : 1, fy = p.m22() < 0 ? -1 : 1;
    const QTransform& w = st.world;
    const QTransform worldOnScreen(w.m11(), w.m12() * fx * fy, w.m21() * fx * fy, w.m22(), 0, 0);
    const QTransform glyphs = QTransform().rotate(-double(st.font.escapement) / 10.0) * worldOnScreen *
                              QTransform::fromScale(std::abs(p.m11()), std::abs(p.m22()));
    const double k = scaleOf(glyphs);
    if (!(k > 1e-9) || !finite(k))
        return;
    QTransform frame(glyphs.m11() / k, glyphs.m12() / k, glyphs.m21() / k, glyphs.m22() / k, 0, 0);

    double emLogical = std::abs(double(st.font.height));
    double pixels = emLogical * k;
    if (st.font.height == 0)
        pixels = 13 * d.ratio; // the default font's size on the screen
    double fontPixels = std::max(pixels, 0.1);
    QFont font = d.qfont(fontPixels);
    if (st.font.height > 0) {
        // A positive height is the cell's: ascent and descent together.
        const QFontMetricsF probe(font, d.painter.device());
        const double cell = probe.ascent() + probe.descent();
        if (cell > 0) {
            fontPixels = std::max(pixels * pixels / cell, 0.1);
            font = d.qfont(fontPixels);
        }
    }
    const QFontMetricsF metrics(font, d.painter.device());
    if (st.font.width != 0 && metrics.averageCharWidth() > 0) {
        const double stretch = std::abs(double(st.font.width)) * k / metrics.averageCharWidth();
        if (finite(stretch) && stretch > 0.01 && stretch < 100)
            frame = QTransform::fromScale(stretch, 1) * frame;
    }
    if (pixels > 4.0 * kMaxSide)
        return;

    // Where each character starts along the baseline, in the frame's pixels.
    QList<QString> pieces;
    std::vector<double> starts, rises;
    double pen = 0, rise = 0;
    // With ETO_GLYPH_INDEX the units are the font's glyph numbers, drawn
    // through the font file itself.
    const bool glyphIndices = (options & kEtoGlyphIndex) != 0;
    QRawFont raw = rawFontOf(font, fontPixels);
    if (glyphIndices && !raw.isValid())
        return;
    const auto naturalAdvance = [&](qsizetype u) {
        if (!glyphIndices)
            return metrics.horizontalAdvance(text[u]);
        const QList<QPointF> advance = raw.advancesForGlyphIndexes(QList<quint32>{text[u].unicode()});
        return advance.isEmpty() ? 0.0 : advance.front().x();
    };
    const bool spaced = !advances.empty() || st.charExtra != 0 || glyphIndices;
    if (spaced) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const qsizetype units =
                (!glyphIndices && text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
            pieces.append(text.mid(i, units));
            starts.push_back(pen);
            rises.push_back(rise);
            double advance = 0;
            for (qsizetype u = i; u < i + units; ++u) {
                advance += u < qsizetype(advances.size()) ? advances[u] * k : naturalAdvance(u);
                if (u < qsizetype(verticalAdvances.size()))
                    rise += verticalAdvances[u] * k;
            }
            pen += advance + st.charExtra * k;
            i += units - 1;
        }
    } else {
        pieces.append(text);
        starts.push_back(0);
        rises.push_back(0);
        pen = metrics.horizontalAdvance(text);
    }
    const double total = pen;
    // Characters are charged as they are drawn; each one is looked at.
    d.spend(qint64(text.size()) * 16);
    if (!spaced)
        d.spend(qint64(text.size()) * qint64(std::min(pixels, 4096.0) * std::min(pixels, 4096.0)));

    double x0 = 0;
    switch (st.textAlign & kTaCenter) {
    case kTaRight: x0 = -total; break;
    case kTaCenter: x0 = -total / 2; break;
    default: break;
    }
    double y0 = 0;
    switch (st.textAlign & kTaBaseline) {
    case kTaBaseline: break;
    case kTaBottom: y0 = -metrics.descent(); break;
    default: y0 = metrics.ascent(); break; // TA_TOP
    }

    const QPointF origin = t.map(reference);
    const QTransform place(frame.m11(), frame.m12(), frame.m21(), frame.m22(), origin.x(), origin.y());
    if (!finite(place) || std::abs(origin.x()) > kFarAway || std::abs(origin.y()) > kFarAway)
        return;

    if (updateCp) {
        double move = 0;
        if ((st.textAlign & kTaCenter) == 0)
            move = total;
        else if ((st.textAlign & kTaCenter) == kTaRight)
            move = -total;
        st.current = t.inverted().map(place.map(QPointF(move, 0)));
    }

    // The outline of piece `i`, in the frame's pixels.
    const auto outlineOf = [&](qsizetype i) {
        QPainterPath outline;
        const QPointF at(x0 + starts[i], y0 - rises[i]);
        if (glyphIndices)
            outline = raw.pathForGlyph(pieces[i].front().unicode()).translated(at);
        else
            outline.addText(at, font, pieces[i]);
        return outline;
    };
    if (d.inPath) {
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const QPainterPath outline = outlineOf(i);
            d.figure.addPath(place.map(outline));
            d.spend(outline.elementCount());
            d.pathGrew();
        }
        return;
    }

    d.applyClip();
    if (box && (options & (kEtoOpaque | kEtoClipped))) {
        const QRectF area = box->normalized();
        if ((options & kEtoOpaque) && !area.isEmpty()) {
            QPainterPath rect;
            rect.addPolygon(t.map(QPolygonF(area)));
            rect.closeSubpath();
            d.spendArea(rect.controlPointRect(), 4);
            d.painter.setTransform(QTransform());
            d.painter.fillPath(rect, st.bkColor);
        }
        if (options & kEtoClipped) {
            // The text alone is clipped to the box: the state's clip is
            // given back to the painter before the next drawing.
            QRegion inside = d.mapRegion(QRegion(rectOf(std::floor(area.left()), std::floor(area.top()),
                                                        std::floor(area.right()), std::floor(area.bottom()))),
                                         t);
            if (const auto current = d.clipRegion())
                inside = inside.intersected(*current);
            d.painter.setTransform(QTransform());
            d.painter.setClipRegion(inside);
            d.painterClipSet = false;
        }
    }
    d.painter.setTransform(place);
    if (st.bkMode == kOpaque) {
        const QRectF cell(x0, y0 - metrics.ascent(), total, metrics.ascent() + metrics.descent());
        d.spendArea(place.mapRect(cell), 4);
        d.painter.fillRect(cell, st.bkColor);
    }
    QColor color = st.textColor;
    if (!glyphsFitTheCache(frame, fontPixels, d.size)) {
        if (d.applyRop2(color)) {
            QPainterPath outlines;
            for (qsizetype i = 0; i < pieces.size(); ++i) {
                d.spend(2000); // an outline of glyphs takes about 10 us
                outlines.addPath(outlineOf(i));
            }
            const QPainterPath mapped = d.cutToPicture(d.visiblePart(place.map(outlines), d.pictureRect()));
            if (Impl::reasonable(mapped.controlPointRect())) {
                d.spend(d.rasterWork(mapped, Impl::Raster::Antialiased));
                d.painter.setTransform(QTransform());
                d.painter.fillPath(mapped, color);
            }
        }
    } else if (d.applyRop2(color)) {
        d.painter.setFont(font);
        d.painter.setPen(color);
        if (!spaced) {
            // The text starts on a whole pixel of the picture, as GDI puts it.
            const QPointF at = place.map(QPointF(x0, y0));
            d.painter.setTransform(QTransform(frame.m11(), frame.m12(), frame.m21(), frame.m22(), std::round(at.x()),
                                              std::round(at.y())));
            d.painter.drawText(QPointF(0, 0), text);
        } else {
            // Each glyph starts on a whole pixel of the picture, as GDI puts
            // it. The glyphs the font has are drawn in one run; a character
            // it lacks is drawn as text, in a font that has it. Glyphs that
            // cannot reach the picture are left out.
            const QTransform linear(frame.m11(), frame.m12(), frame.m21(), frame.m22(), 0, 0);
            const QTransform back = linear.inverted();
            const double reach = fontPixels * stretchOf(linear) * 2 + 2;
            const QRectF seen = d.pictureRect().adjusted(-reach, -reach, reach, reach);
            const qint64 glyphWork = qint64(std::min(pixels, 4096.0) * std::min(pixels, 4096.0)) + 16;
            QList<quint32> indexes;
            QList<QPointF> positions;
            for (qsizetype i = 0; i < pieces.size(); ++i) {
                const QPointF at = place.map(QPointF(x0 + starts[i], y0 - rises[i]));
                if (!seen.contains(at))
                    continue;
                d.spend(glyphWork);
                const QPointF whole(std::round(at.x()), std::round(at.y()));
                quint32 glyph = 0;
                if (glyphIndices) {
                    glyph = pieces[i].front().unicode();
                } else {
                    quint32 found[2] = {0, 0}; // a piece is one or two units: at most two glyphs
                    int count = 2;
                    if (raw.isValid() &&
                        raw.glyphIndexesForChars(pieces[i].constData(), int(pieces[i].size()), found, &count) &&
                        count == 1)
                        glyph = found[0];
                }
                if (glyph == 0 && !glyphIndices) {
                    // Laid out on its own, with a fallback font: some 20 us.
                    d.spend(4000);
                    d.painter.setTransform(linear * QTransform::fromTranslate(whole.x(), whole.y()));
                    d.painter.drawText(QPointF(0, 0), pieces[i]);
                    continue;
                }
                indexes.append(glyph);
                positions.append(back.map(whole));
            }
            if (!indexes.isEmpty()) {
                QGlyphRun run;
                run.setRawFont(raw);
                run.setGlyphIndexes(indexes);
                run.setPositions(positions);
                run.setUnderline(font.underline());
                run.setStrikeOut(font.strikeOut());
                d.painter.setTransform(linear);
                d.painter.drawGlyphRun(QPointF(0, 0), run);
            }
        }
    }
    d.painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

} // namespace metafile
