/*
 * Draws small country flags from rectangles, discs, stars and lines placed as fractions of a given
 * width and height, so one drawing serves different sizes. A table pairs upper-case codes with
 * drawing functions; the lookup, the code list and the painting all go through it. Painting moves
 * the origin to the target rectangle and clips to it first, so a drawing starts at (0, 0) and may
 * overshoot its edges. The emoji text is computed from the letters alone.
 */
#include "ui/flags.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace kestro {

namespace {

using FlagFn = std::function<void(QPainter &, double w, double h)>;

QBrush paintOf(QRgb argb)
{
    return QBrush(QColor::fromRgba(argb));
}

// Rectangles are filled without anti-aliasing: overlapping bands then meet without a half-covered
// seam, and the flag covers its whole area.
void fillFraction(QPainter &p, double w, double h, QRgb color, double left, double top, double width, double height)
{
    // Restored afterwards, so discs and stars drawn next keep their smooth edges.
    const bool smooth = p.testRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRectF(left * w, top * h, width * w, height * h), paintOf(color));
    p.setRenderHint(QPainter::Antialiasing, smooth);
}

// n equal horizontal bands; each a little taller than 1/n so no seam shows between them.
void bands(QPainter &p, double w, double h, std::initializer_list<QRgb> colors)
{
    // A double, so i++ / n is not an integer division. Three colours start at 0, 1/3 and 2/3; the
    // last band ends at 1.01, and the clip set in paint() cuts the excess.
    const double n = double(colors.size());
    int i = 0;
    for (const QRgb c : colors)
        fillFraction(p, w, h, c, 0, i++ / n, 1, 1 / n + 0.01);
}

void stripes(QPainter &p, double w, double h, std::initializer_list<QRgb> colors)
{
    const double n = double(colors.size());
    int i = 0;
    for (const QRgb c : colors)
        fillFraction(p, w, h, c, i++ / n, 0, 1 / n + 0.01, 1);
}

// Leaves its pen and brush set on the painter; paint() saves and restores around the whole
// drawing.
void disc(QPainter &p, QPointF centre, double radius, QRgb color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(paintOf(color));
    p.drawEllipse(centre, radius, radius);
}

// A five-pointed star of ten points, alternating the outer radius and 0.4 of it, starting straight up
// and going clockwise in steps of 36 degrees.
void star(QPainter &p, QPointF centre, QRgb color, double outer)
{
    QPainterPath path;
    for (int k = 0; k < 10; ++k) {
        const double r = k % 2 == 0 ? outer : outer * 0.4;
        const double a = -M_PI / 2 + k * M_PI / 5;
        const QPointF pt(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
        if (k == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    path.closeSubpath();
    p.fillPath(path, paintOf(color));
}

// Points on a circle, the first straight up, then every 72 degrees clockwise.
QPointF onCircle(QPointF centre, double radius, int index)
{
    const double a = -M_PI / 2 + index * 2 * M_PI / 5;
    return {centre.x() + radius * std::cos(a), centre.y() + radius * std::sin(a)};
}

constexpr QRgb kWhite = 0xFFFFFFFF;

// The circle is two half pies plus two discs of half the radius on the dividing line: the red one
// bulges into the blue half and the blue one into the red, which makes the curved border.
void paintKr(QPainter &p, double w, double h)
{
    fillFraction(p, w, h, kWhite, 0, 0, 1, 1);
    const QPointF centre(w / 2, h / 2);
    const double r = 0.25 * h;
    constexpr QRgb red = 0xFFCD2E3A;
    constexpr QRgb blue = 0xFF0047A0;

    p.save();
    p.translate(centre);
    p.rotate(-0.56 * 180 / M_PI); // counter-clockwise
    p.setPen(Qt::NoPen);
    const QRectF box(-r, -r, 2 * r, 2 * r);
    p.setBrush(paintOf(red));
    // Pie angles are in sixteenths of a degree and run counter-clockwise from the right, so 0 to
    // 180 * 16 is the upper half.
    p.drawPie(box, 0, 180 * 16);    // upper half
    p.setBrush(paintOf(blue));
    p.drawPie(box, 180 * 16, 180 * 16); // lower half
    disc(p, QPointF(-r / 2, 0), r / 2, red);
    disc(p, QPointF(r / 2, 0), r / 2, blue);
    p.restore();

    struct Trigram {
        double dx, dy, turn;
        bool broken[3];
    };
    // Centre offsets as fractions of the width and height, the turn in radians, and which of the
    // three bars are split, from the top down before turning.
    static const Trigram trigrams[] = {
        {-0.27, -0.25, -0.56, {false, false, false}},
        {0.27, -0.25, 0.56, {true, false, true}},
        {-0.27, 0.25, 0.56, {false, true, false}},
        {0.27, 0.25, -0.56, {true, true, true}},
    };
    const double len = 0.25 * h, thick = 0.042 * h, gap = 0.05 * h, step = 0.068 * h;
    for (const Trigram &t : trigrams) {
        p.save();
        p.translate(centre.x() + t.dx * w, centre.y() + t.dy * h);
        p.rotate(t.turn * 180 / M_PI); // positive is clockwise
        for (int i = 0; i < 3; ++i) {
            // The bars are centred at -step, 0 and step, which leaves 0.026 h between them.
            const double y = (i - 1) * step - thick / 2;
            if (t.broken[i]) {
                const double half = (len - gap) / 2;
                p.fillRect(QRectF(-len / 2, y, half, thick), paintOf(0xFF111827));
                p.fillRect(QRectF(gap / 2, y, half, thick), paintOf(0xFF111827));
            } else {
                p.fillRect(QRectF(-len / 2, y, len, thick), paintOf(0xFF111827));
            }
        }
        p.restore();
    }
}

// Painted from back to front: the ground, the white and then the red diagonals, the white cross
// and the red cross. Each red part is narrower than the white beneath it, so a white edge stays
// visible: 0.04 w beside the upright bar, 0.08 h beside the level one.
void paintGb(QPainter &p, double w, double h)
{
    fillFraction(p, w, h, 0xFF012169, 0, 0, 1, 1);
    for (const auto &[color, width] : {std::pair<QRgb, double>{kWhite, 0.22}, {0xFFC8102E, 0.08}}) {
        QPen pen(QColor::fromRgba(color), width * h);
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        p.drawLine(QPointF(0, 0), QPointF(w, h));
        p.drawLine(QPointF(w, 0), QPointF(0, h));
    }
    p.setPen(Qt::NoPen);
    fillFraction(p, w, h, kWhite, 0.4, 0, 0.2, 1);
    fillFraction(p, w, h, kWhite, 0, 0.32, 1, 0.36);
    fillFraction(p, w, h, 0xFFC8102E, 0.44, 0, 0.12, 1);
    fillFraction(p, w, h, 0xFFC8102E, 0, 0.4, 1, 0.2);
}

// Simplified to nine stripes and twelve dots. A stripe is 1/9 high plus 0.01 of overlap, hence
// 0.1211, and the blue field ends where the sixth stripe starts.
void paintUs(QPainter &p, double w, double h)
{
    for (int i = 0; i < 9; ++i)
        fillFraction(p, w, h, i % 2 == 0 ? 0xFFB22234 : kWhite, 0, i / 9.0, 1, 0.1211);
    fillFraction(p, w, h, 0xFF3C3B6E, 0, 0, 0.44, 5 / 9.0);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col)
            disc(p, QPointF((0.065 + 0.102 * col) * w, (0.11 + 0.165 * row) * h), 0.036 * h, kWhite);
}

void paintSg(QPainter &p, double w, double h)
{
    constexpr QRgb red = 0xFFEF3340;
    bands(p, w, h, {red, kWhite});
    const double r = 0.16 * h;
    const QPointF moon(0.19 * w, 0.25 * h);
    // The red disc covers the right part of the white one and leaves a crescent, 0.6 r wide at its
    // left. It has the band's colour, so it does not show where it reaches past the moon.
    disc(p, moon, r, kWhite);
    disc(p, QPointF(moon.x() + 0.45 * r, moon.y()), 0.85 * r, red);
    for (int i = 0; i < 5; ++i)
        star(p, onCircle(QPointF(0.34 * w, 0.25 * h), 0.105 * h, i), kWhite, 0.042 * h);
}

// The drawing functions by upper-case code, in table order, built at first use.
const std::vector<std::pair<QString, FlagFn>> &paintTable()
{
    static const std::vector<std::pair<QString, FlagFn>> table{
        {QStringLiteral("JP"), [](QPainter &p, double w, double h) {
             fillFraction(p, w, h, kWhite, 0, 0, 1, 1);
             disc(p, QPointF(w / 2, h / 2), 0.3 * h, 0xFFBC002D);
         }},
        {QStringLiteral("CN"), [](QPainter &p, double w, double h) {
             fillFraction(p, w, h, 0xFFDE2910, 0, 0, 1, 1);
             constexpr QRgb yellow = 0xFFFFDE00;
             star(p, QPointF(0.17 * w, 0.27 * h), yellow, 0.2 * h);
             for (const auto &[x, y] : {std::pair{0.34, 0.1}, {0.4, 0.24}, {0.4, 0.42}, {0.34, 0.56}})
                 star(p, QPointF(x * w, y * h), yellow, 0.07 * h);
         }},
        {QStringLiteral("DE"), [](QPainter &p, double w, double h) { bands(p, w, h, {0xFF000000, 0xFFDD0000, 0xFFFFCE00}); }},
        {QStringLiteral("FR"), [](QPainter &p, double w, double h) { stripes(p, w, h, {0xFF0055A4, kWhite, 0xFFEF4135}); }},
        {QStringLiteral("IT"), [](QPainter &p, double w, double h) { stripes(p, w, h, {0xFF009246, kWhite, 0xFFCE2B37}); }},
        {QStringLiteral("NL"), [](QPainter &p, double w, double h) { bands(p, w, h, {0xFFAE1C28, kWhite, 0xFF21468B}); }},
        {QStringLiteral("RU"), [](QPainter &p, double w, double h) { bands(p, w, h, {kWhite, 0xFF0039A6, 0xFFD52B1E}); }},
        {QStringLiteral("SG"), paintSg},
        {QStringLiteral("HK"), [](QPainter &p, double w, double h) {
             fillFraction(p, w, h, 0xFFDE2910, 0, 0, 1, 1);
             // Neighbouring centres are about 0.2 h apart and the discs are 0.18 h across, so they
             // do not touch.
             for (int i = 0; i < 5; ++i)
                 disc(p, onCircle(QPointF(w / 2, h / 2), 0.17 * h, i), 0.09 * h, kWhite);
         }},
        {QStringLiteral("TW"), [](QPainter &p, double w, double h) {
             fillFraction(p, w, h, 0xFFFE0000, 0, 0, 1, 1);
             fillFraction(p, w, h, 0xFF000095, 0, 0, 0.5, 0.5);
             disc(p, QPointF(0.25 * w, 0.25 * h), 0.15 * h, kWhite);
         }},
        {QStringLiteral("US"), paintUs},
        {QStringLiteral("KR"), paintKr},
        {QStringLiteral("GB"), paintGb},
    };
    return table;
}

// Case is ignored. The result points into the static table, so it stays valid; null means there is
// no drawing for the code.
const FlagFn *findFlag(const QString &code)
{
    const QString upper = code.toUpper();
    for (const auto &[key, fn] : paintTable())
        if (key == upper)
            return &fn;
    return nullptr;
}

} // namespace

CountryFlag::CountryFlag(const QString &code, bool unused, QWidget *parent)
    : QWidget(parent), _code(code.toUpper())
{
    Q_UNUSED(unused);
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_TranslucentBackground);
}

bool CountryFlag::has(const QString &code)
{
    return findFlag(code) != nullptr;
}

// Shifts each letter by a fixed distance: J (74) becomes U+1F1EF and P (80) becomes U+1F1F5. The
// result is empty for characters outside A to Z or a length other than two; the table is not
// consulted.
QString CountryFlag::emoji(const QString &code)
{
    const QString upper = code.toUpper();
    if (upper.size() != 2)
        return {};
    QString out;
    for (const QChar ch : upper) {
        if (ch < QLatin1Char('A') || ch > QLatin1Char('Z'))
            return {};
        const char32_t indicator = ch.unicode() + 127397; // regional indicator symbol letter
        // These code points lie above U+FFFF, so each adds two QChars to the text.
        out += QString::fromUcs4(&indicator, 1);
    }
    return out;
}

QStringList CountryFlag::codes()
{
    QStringList list;
    for (const auto &entry : paintTable())
        list << entry.first;
    return list;
}

// False for an unknown code, with the painter untouched. Otherwise its state is restored on
// return.
bool CountryFlag::paint(QPainter &painter, const QString &code, const QRectF &rect)
{
    const FlagFn *fn = findFlag(code);
    if (!fn)
        return false;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.translate(rect.topLeft());
    // Intersecting keeps the caller's own clip in force.
    painter.setClipRect(QRectF(0, 0, rect.width(), rect.height()), Qt::IntersectClip);
    (*fn)(painter, rect.width(), rect.height());
    painter.restore();
    return true;
}

void CountryFlag::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A code without a drawing is a caller's mistake; it shows nothing rather than failing.
    paint(painter, _code, QRectF(0, 0, kWidth, kHeight));
}

} // namespace kestro
