#include "button_painters.h"

#include "ui/animation.h"
#include "ui/paint_util.h"
#include "ui/painters.h"
#include "ui/shadow.h"

#include <QImage>
#include <QLinearGradient>
#include <algorithm>
#include <array>
#include <map>
#include <vector>
#include <cmath>

namespace kestro {

namespace {

constexpr double kSpinnerSweep = 76;
constexpr double kGlyphRadius = 31.75;  // the power symbol's arc, measured on the stroke's middle
constexpr double kBarWidth = 6.5;
constexpr double kBarLength = 25;
constexpr double kBarTop = -35;
constexpr double kDotPitch = 20;
constexpr double kHaloBlurSigma = 4;
constexpr QRgb kSheetShadow = 0x24000000; // black at 14 %
constexpr double kSheetElevation = 10;

QPen roundPen(const QColor &color, double width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// An arc around c: start and sweep in degrees, clockwise from the positive x axis.
QPainterPath arc(const QPointF &c, double r, double start, double sweep)
{
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    QPainterPath path;
    path.arcMoveTo(box, -start);
    path.arcTo(box, -start, -sweep);
    return path;
}

double ringRadius(const QRectF &canvas) { return canvas.width() / 2 - kButtonStroke / 2; }

void drawBar(QPainter &p, const QPointF &c, double length, const QColor &color)
{
    if (length <= 0)
        return;
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(c.x() - kBarWidth / 2, c.y() + kBarTop, kBarWidth, length), kBarWidth / 2, kBarWidth / 2);
}

// The power ring opening out of a point: e = 0 is a dot 4 across below the centre, e = 1 the symbol's arc.
void drawOpeningRing(QPainter &p, const QPointF &c, double e, const QColor &color)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(color, 3 + 3.5 * e));
    p.drawPath(arc(c + QPointF(0, -6 * (1 - e)), 27.75 * e + 4, -90 + 30 * e, 360 - 60 * e));
}

QPointF lerp(const QPointF &a, const QPointF &b, double t) { return a + (b - a) * t; }

// Draws the leading share (0..1) of a polyline's length.
void drawPartialPolyline(QPainter &p, const std::array<QPointF, 3> &pts, double share)
{
    double total = 0;
    for (size_t i = 1; i < pts.size(); ++i)
        total += QLineF(pts[i - 1], pts[i]).length();
    double left = share * total;
    QPainterPath path(pts[0]);
    for (size_t i = 1; i < pts.size() && left > 0; ++i) {
        const double len = QLineF(pts[i - 1], pts[i]).length();
        if (len <= left) {
            path.lineTo(pts[i]);
            left -= len;
        } else {
            path.lineTo(lerp(pts[i - 1], pts[i], left / len));
            left = 0;
        }
    }
    p.drawPath(path);
}

// erf read from a table on a fine grid with linear interpolation (off by far less than one grey
// level); past +-4 it is +-1 to eight places. The halo evaluates it thousands of times a frame.
double tableErf(double x)
{
    constexpr int kPerUnit = 256;
    constexpr int kRange = 4;
    static const std::vector<double> table = [] {
        std::vector<double> t(2 * kRange * kPerUnit + 1);
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = std::erf(-kRange + double(i) / kPerUnit);
        return t;
    }();
    if (x <= -kRange)
        return -1;
    if (x >= kRange)
        return 1;
    const double at = (x + kRange) * kPerUnit;
    const size_t i = size_t(at);
    return table[i] + (table[i + 1] - table[i]) * (at - double(i));
}

// The largest reach of the halo's blurred ring from the centre: the final radius, half the first
// width and three blur widths.
constexpr double kGlowReach = 96.5 + 17 + 9.0 / 2 + 3 * kHaloBlurSigma;

// The halo's two white rings around c at radius R. The outer one is blurred: at the distance r from
// the centre it has the share 0.5 (erf((r - R + w/2) k) - erf((r - R - w/2) k)) of its opacity, the
// ring stroke convolved with a Gaussian across its width (the ring is large against the blur, so the
// bend is negligible). The inner one is a crisp line of lineWidth over it, its edges smoothed over
// one pixel. The colour per distance comes from a table made per frame; the pixels of the band are
// written into a picture kept per scale, which is then drawn unscaled: no gradient is evaluated per
// pixel, no outline is stroked and nothing is resampled.
void drawHaloRings(QPainter &p, const QPointF &c, double radius, double width, double opacity, double lineWidth,
                   double lineOpacity)
{
    const double scale = paintedScale(p);
    static std::map<double, QImage> pictures;
    QImage &picture = pictures[scale];
    const int side = 2 * int(std::ceil(kGlowReach * scale)) + 2;
    if (picture.width() != side)
        picture = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);

    const double reach = std::min(kGlowReach, radius + width / 2 + 3 * kHaloBlurSigma);
    const double inner = std::max(0.0, radius - width / 2 - 3 * kHaloBlurSigma);
    const double k = 1 / (kHaloBlurSigma * std::sqrt(2.0));
    // The table runs over the square of the distance, so a pixel needs no square root.
    constexpr int kTable = 4096;
    const double inner2 = inner * inner, reach2 = reach * reach;
    std::array<quint32, kTable + 1> table;
    for (int i = 0; i <= kTable; ++i) {
        const double r = std::sqrt(inner2 + (reach2 - inner2) * i / kTable);
        const double glow = 0.5 * (tableErf((r - radius + width / 2) * k) - tableErf((r - radius - width / 2) * k));
        const double line = std::clamp((lineWidth / 2 - std::abs(r - radius)) * scale + 0.5, 0.0, 1.0);
        // both white: the line over the glow
        const double a = 1 - (1 - std::clamp(glow * opacity, 0.0, 1.0)) * (1 - line * std::clamp(lineOpacity, 0.0, 1.0));
        const quint32 alpha = quint32(std::lround(std::clamp(a, 0.0, 1.0) * 255));
        table[i] = alpha << 24 | alpha << 16 | alpha << 8 | alpha; // white, premultiplied
    }
    const double toTable = kTable / (reach2 - inner2);
    const double mid = side / scale / 2; // the centre in the picture, logical
    const double step = 1 / scale;
    uchar *bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    for (int y = 0; y < side; ++y) {
        const double dy = (y + 0.5) * step - mid;
        const double dy2 = dy * dy;
        if (dy2 >= reach2)
            continue;
        const double outerX = std::sqrt(reach2 - dy2);
        const double innerX = dy2 < inner2 ? std::sqrt(inner2 - dy2) : 0.0;
        auto *row = reinterpret_cast<quint32 *>(bits + y * stride);
        const auto span = [&](double from, double to) {
            const int x0 = std::max(0, int(std::floor((mid + from) * scale - 0.5)));
            const int x1 = std::min(side - 1, int(std::ceil((mid + to) * scale - 0.5)));
            double dx = (x0 + 0.5) * step - mid;
            for (int x = x0; x <= x1; ++x, dx += step) {
                const double r2 = dx * dx + dy2;
                if (r2 >= inner2 && r2 <= reach2)
                    row[x] = table[size_t((r2 - inner2) * toTable)];
            }
        };
        span(-outerX, -innerX);
        span(innerX, outerX);
    }
    drawDevicePixels(p, QPointF(c.x() - mid, c.y() - mid), picture, scale);
}

} // namespace

// ---- curves

namespace curves {

double cubic(double x1, double y1, double x2, double y2, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    if (t <= 0 || t >= 1)
        return t;
    auto bez = [](double a, double b, double s) {
        const double u = 1 - s;
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    // Find s with x(s) = t by bisection (monotone in s for these curves), then give y(s).
    double lo = 0, hi = 1, s = t;
    for (int i = 0; i < 40; ++i) {
        s = (lo + hi) / 2;
        if (bez(x1, x2, s) < t)
            lo = s;
        else
            hi = s;
    }
    return bez(y1, y2, s);
}

double easeIn(double t) { return cubic(0.42, 0, 1, 1, t); }
double easeOut(double t) { return cubic(0, 0, 0.58, 1, t); }
double easeInOut(double t) { return cubic(0.42, 0, 0.58, 1, t); }
double easeInCubic(double t) { return cubic(0.55, 0.055, 0.675, 0.19, t); }
double easeOutCubic(double t) { return cubic(0.215, 0.61, 0.355, 1, t); }

double elasticOut(double t, double period)
{
    t = std::clamp(t, 0.0, 1.0);
    if (t <= 0 || t >= 1)
        return t;
    const double s = period / 4;
    return std::pow(2.0, -10 * t) * std::sin((t - s) * 2 * M_PI / period) + 1;
}

} // namespace curves

double interval(double t, double a, double b)
{
    return std::clamp((t - a) / (b - a), 0.0, 1.0);
}

// ---- button

void paintSpinner(QPainter &p, const QRectF &canvas, double progress)
{
    if (progress <= 0)
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(Qt::white, kButtonStroke));
    p.drawPath(arc(canvas.center(), ringRadius(canvas), -90, std::min(progress, 1.0) * kSpinnerSweep));
    p.restore();
}

void paintDone(QPainter &p, const QRectF &canvas, double t, double spinPhase)
{
    const QPointF c = canvas.center();
    const double r = ringRadius(canvas);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);

    // 1. The ring lights up at the very end (the button ring's picture, kept while its colour holds).
    paintButtonRing(p, canvas, mixColor(QColor::fromRgba(kSlate), Qt::white, interval(t, 1.5, 1.7)));

    // 2. The spinner's arc retracts into its head.
    if (t < 0.23) {
        const double sweep = (1 - interval(t, 0, 0.23)) * kSpinnerSweep;
        const double lead = spinPhase * 360 - 90 + kSpinnerSweep;
        if (sweep > 0) {
            p.setPen(roundPen(Qt::white, kButtonStroke));
            p.drawPath(arc(c, r, lead - sweep, sweep));
        }
    }

    // 3. The check mark is written, flattens into a line and shrinks to a point.
    if (t < 1.26) {
        static const std::array<QPointF, 3> check = {QPointF(-33, 14), QPointF(-4.5, 41.5), QPointF(35.5, -14.5)};
        static const std::array<QPointF, 3> line = {QPointF(-67, -6), QPointF(0, -6), QPointF(66, -6)};
        const QPointF point(0, -6);
        const double flat = curves::easeInOut(interval(t, 1.0, 1.13));
        const double shrink = curves::easeIn(interval(t, 1.13, 1.26));
        const double share = curves::easeOut(interval(t, 0.04, 0.23));
        if (shrink < 0.97 && share > 0) {
            std::array<QPointF, 3> pts;
            for (size_t i = 0; i < pts.size(); ++i)
                pts[i] = c + lerp(lerp(check[i], line[i], flat), point, shrink);
            p.setPen(roundPen(Qt::white, kButtonStroke));
            drawPartialPolyline(p, pts, share);
        }
    }

    // 4. The point opens into the power ring, then the bar grows green.
    if (t >= 1.26) {
        drawOpeningRing(p, c, curves::easeOut(interval(t, 1.26, 1.5)), Qt::white);
        drawBar(p, c, kBarLength * interval(t, 1.5, 1.7), QColor::fromRgba(kGreen));
    }
    p.restore();
}

void paintDots(QPainter &p, const QRectF &canvas, double spin, double entry)
{
    const QPointF c = canvas.center();
    const double e = 0.35 * entry;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);

    // 1. The lit symbol shrinks and fades.
    if (e < 0.12) {
        const double f = e / 0.12;
        p.save();
        p.translate(c);
        p.scale(1 - 0.4 * f, 1 - 0.4 * f);
        p.setOpacity(1 - f);
        p.setBrush(Qt::NoBrush);
        p.setPen(roundPen(Qt::white, kButtonStroke));
        p.drawPath(arc(QPointF(0, 0), kGlyphRadius, -60, 300));
        drawBar(p, QPointF(0, 0), kBarLength, QColor::fromRgba(kGreen));
        p.restore();
    }

    // 2. The dots pop up, overshoot and settle.
    double f = 1;
    if (e < 0.1)
        f = 0;
    else if (e < 0.2)
        f = 1.4 * (e - 0.1) / 0.1;
    else if (e < 0.3)
        f = 1.4 - 0.4 * (e - 0.2) / 0.1;
    if (f > 0) {
        // 3. and 4. A bump travels across the row in the first three quarters of each second.
        const double g = std::clamp((entry - 0.9) / 0.1, 0.0, 1.0);
        const double w = std::clamp(spin / 0.75, 0.0, 1.0);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        for (int i = 0; i < 5; ++i) {
            const double l = i - (7 * w - 1.5);
            const double g1 = std::exp(-l * l / 0.7688);
            const double g2 = std::exp(-(std::abs(l) - 1.5) * (std::abs(l) - 1.5) / 0.5);
            const QPointF at = c + QPointF((i - 2) * kDotPitch, 1 - 8 * g * (g1 - 0.22 * g2));
            p.drawEllipse(at, 4 * f, 4 * f);
        }
    }
    p.restore();
}

void paintEnd(QPainter &p, const QRectF &canvas, double t)
{
    const QPointF c = canvas.center();
    const QColor slate = QColor::fromRgba(kSlate);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (t < 0.1) {
        // 1. The dots draw together.
        const double e = curves::easeIn(t / 0.1);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        for (int i = 0; i < 5; ++i)
            p.drawEllipse(c + QPointF((i - 2) * kDotPitch * (1 - e), 1), 4 + 0.5 * e, 4 + 0.5 * e);
    } else if (t < 0.17) {
        // 2. One small ring fades.
        p.setOpacity(1 - interval(t, 0.1, 0.17));
        p.setBrush(Qt::NoBrush);
        p.setPen(roundPen(Qt::white, 3));
        p.drawEllipse(c, 4.0, 4.0);
    }
    if (t >= 0.17) {
        // 3. The dark symbol opens out of the point.
        drawOpeningRing(p, c, curves::easeOut(interval(t, 0.17, 0.41)), slate);
        drawBar(p, c, kBarLength * interval(t, 0.3, 0.41), slate);
    }
    p.restore();
}

void paintHalo(QPainter &p, const QRectF &canvas, double progress, double strength)
{
    const double v = std::clamp(progress, 0.0, 1.0);
    const double fade = std::pow(1 - v, 1.6);
    if (fade <= 0 || strength <= 0)
        return;
    const double radius = 96.5 + 17 * curves::easeOutCubic(v);
    // The outer ring blurred, the inner one crisp.
    drawHaloRings(p, canvas.center(), radius, 9 - 4 * v, 0.45 * strength * fade, 4 - 2.5 * v, strength * fade);
}

void paintButtonRing(QPainter &p, const QRectF &canvas, const QColor &color)
{
    if (color.alpha() == 0)
        return;
    const double r = ringRadius(canvas);
    const QPointF c = canvas.center();
    const double reach = r + kButtonStroke / 2 + 1;
    const auto stroke = [&](QPainter &q) {
        q.setRenderHint(QPainter::Antialiasing);
        q.setBrush(Qt::NoBrush);
        q.setPen(QPen(color, kButtonStroke));
        q.drawEllipse(c, r, r);
    };
    // The ring is slate or white through every animation but the short fades between the two: in
    // those two colours it is stroked once per size, scale and place within the pixel grid, then
    // blended. A fade's colour is new on every frame and is stroked directly.
    if (color.rgba() != kSlate && color.rgba() != QColor(Qt::white).rgba()) {
        p.save();
        stroke(p);
        p.restore();
        return;
    }
    drawCached(p, QStringLiteral("ring:%1:%2").arg(color.rgba(), 8, 16).arg(r),
               QRectF(c.x() - reach, c.y() - reach, 2 * reach, 2 * reach), stroke);
}

void paintFadingPower(QPainter &p, const QRectF &canvas, const QColor &ring, const QColor &bar, double scale,
                      double opacity)
{
    if (opacity <= 0)
        return;
    const QPointF c = canvas.center();
    p.save();
    p.translate(c);
    p.scale(scale, scale);
    p.setOpacity(p.opacity() * std::min(opacity, 1.0));
    PowerGlyph::paint(p, QRectF(-35, -35, 70, 70), ring, bar);
    p.restore();
}

// ---- page

void paintRipple(QPainter &p, const QSizeF &page, const QPointF &centre, double radius, const QColor &top,
                 const QColor &bottom)
{
    if (radius <= 0)
        return;
    QLinearGradient fill(0, 0, 0, page.height());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(centre, radius, radius);
    p.restore();
}

double rippleRadius(bool towardBlue, double v, const QSizeF &page, const QPointF &centre)
{
    const double far = std::hypot(page.width() / 2, std::max(centre.y(), page.height() - centre.y()));
    if (towardBlue)
        return 68 + std::max(520.0, far - 68 + 20) * curves::easeIn(v);
    return 45 + std::max(540.0, far - 45 + 20) * curves::easeInCubic(v);
}

QPainterPath sheetPath(const QSizeF &page, double dy, double dx)
{
    const double w = page.width(), h = page.height();
    QPainterPath path(QPointF(0, h));
    path.lineTo(0, 485 + dy);
    path.arcTo(QRectF(0, 458 + dy, 54, 54), 180, -90);
    path.lineTo(296 + dx, 458 + dy);
    path.cubicTo(QPointF(315 + dx, 458 + dy), QPointF(311 + dx, 424 + dy), QPointF(330 + dx, 424 + dy));
    path.lineTo(w, 424 + dy);
    path.lineTo(w, h);
    path.closeSubpath();
    return path;
}

void paintSheet(QPainter &p, const QSizeF &page, double dy, double dx)
{
    const QPainterPath path = sheetPath(page, dy, dx);
    const ShadowSpec shadow{QColor::fromRgba(kSheetShadow), kSheetElevation / 4, kSheetElevation};
    const double reach = shadowReach(shadow);
    const QRectF area = path.boundingRect().adjusted(-reach, -reach, reach, reach) & QRectF(QPointF(0, 0), page);
    const QString key = QStringLiteral("sheet:%1x%2:%3:%4").arg(page.width()).arg(page.height()).arg(dy).arg(dx);
    // The sheet stays the same through every animation of the page: its shadow and its fill are
    // drawn once per size, shift and scale and then blended as one picture.
    drawCached(p, key, area, [&](QPainter &q) {
        q.setRenderHint(QPainter::Antialiasing);
        drawPathShadow(q, key, path, shadow);
        q.setPen(Qt::NoPen);
        q.setBrush(Qt::white);
        q.drawPath(path);
    });
}

void paintScanIcon(QPainter &p, const QRectF &box, const QColor &color)
{
    const double s = box.width() - 4;
    const double c = 0.32 * s;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft() + QPointF(2, 2));
    p.setPen(roundPen(color, 2));
    p.setBrush(Qt::NoBrush);
    const QPointF corners[4][3] = {
        {{1, c}, {1, 1}, {c, 1}},
        {{s - c, 1}, {s - 1, 1}, {s - 1, c}},
        {{s - 1, s - c}, {s - 1, s - 1}, {s - c, s - 1}},
        {{c, s - 1}, {1, s - 1}, {1, s - c}},
    };
    for (const auto &bracket : corners)
        p.drawPolyline(bracket, 3);
    p.drawLine(QPointF(4, s / 2), QPointF(s - 4, s / 2));
    p.restore();
}

} // namespace kestro
