/*
 * Paints the wordmark, the logo tile, the power symbol and a dotted world map from shapes and
 * numbers held in the code. The K and O painters map a small design grid onto whatever box they
 * get, so the wordmark and the logo share the same K. Wordmark works in units of a design 25 high
 * and scales the painter to its height, placing K, letters and O from left to right. The map is
 * drawn through drawCached, because its dots depend on nothing but the box.
 */
#include "painters.h"

#include "ui/paint_util.h"
#include "ui/text_style.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace kestro {

namespace {
constexpr QRgb kWordBlue = 0xFF2071FF;
constexpr QRgb kLogoTile = 0xFFEFF6FF;
// This and the following measures are in wordmark design units, where kOH is the height of the
// whole mark. Wordmark::paintEvent scales them by its height / kOH.
constexpr double kKBox = 23.2;
constexpr double kKRaise = 0.85;
constexpr double kGapK = 0.6;
constexpr double kGapO = 2.9;
constexpr double kOW = 14.3;
constexpr double kOH = 25;
constexpr double kTextSize = 25;

// The world map, north up: one character per cell, '#' for a dot. Europe, Africa and Asia keep a
// channel of one cell between them, and Australia stands apart from the islands north of it.
const char *const kMap[DotMap::kRows] = {
    "....................##########......................................",
    "....................##########....................#########.........",
    ".##################...########.......####.....####################..",
    "####################..######.......########..#######################",
    "#####################.####........##########.#######################",
    ".#....################..........#..#########.#####################..",
    "........##############..........############.###################....",
    ".........############...........############.################.......",
    ".........############...........#########....###############.#......",
    ".........###########..................#...################..##......",
    "..........#########.............#####....#################.##.......",
    "...........#######.............#########..###############...........",
    "............###...............###########.###############...........",
    "............###...............###########..##..#########............",
    "..............##..............############......##..###.............",
    "................##.###........##############....#...###.............",
    "..................#####........############.........................",
    ".................#######...........#######..........######..........",
    ".................#########.........#######...........########.......",
    "..................#########.........######.............######.......",
    "..................#########.........#######...............####......",
    "...................#######..........#####.##.............#####......",
    "...................#######..........#####.#............########.....",
    "...................######...........####..#.............########....",
    "...................#####.............##.................########....",
    "...................###...............#..................##..###....#",
    "...................###.......................................##...##",
    "...................##.............................................#.",
    "..................###...............................................",
};

// Measuring and drawing both take their font from here; a difference between them would shift the
// O or cut it off.
TextStyle wordStyle(const QColor &color)
{
    return textStyle(color, kTextSize, {.family = QString::fromLatin1(kFamilyBarlow), .height = 1.0, .letterSpacing = 1.0, .weight = 700});
}

// Adds up the same parts as Wordmark::paintEvent steps through. A gap or part changed there must
// change here too, as the widget's fixed width comes from this sum. The white has no effect on the
// width.
double naturalWidth()
{
    return kKBox + kGapK + textWidth(QStringLiteral("ESTR"), wordStyle(Qt::white)) + kGapO + kOW;
}
} // namespace

// The grid is 29 x 29: in a box of 58 x 58 the stem runs from (14, 7) to (14, 51) and is 6.3 wide
// at strokeFactor 1.
void paintWordmarkK(QPainter &p, const QRectF &box, const QColor &color, double strokeFactor)
{
    const double sx = box.width() / 29.0, sy = box.height() / 29.0;
    // An uneven box stretches the shape, but the strokes take the mean scale and so keep one
    // thickness along their length.
    const double mean = (sx + sy) / 2;
    auto at = [&](double x, double y) { return QPointF(box.left() + x * sx, box.top() + y * sy); };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    QPen stem(color, 3.15 * mean * strokeFactor, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(stem);
    p.drawLine(at(7, 3.5), at(7, 25.5));
    QPen arms(color, 3.25 * mean * strokeFactor, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(arms);
    // At strokeFactor 1 the tip leaves a gap of 0.3 units to the stem: 10.5 - 1.625 against 7 +
    // 1.575. At 1.25, as in the wordmark, the two strokes overlap.
    QPainterPath chevron;
    chevron.moveTo(at(22.5, 3.5));
    chevron.lineTo(at(10.5, 14.5));
    chevron.lineTo(at(22.5, 25.5));
    p.drawPath(chevron);
    p.restore();
}

void paintWordmarkO(QPainter &p, const QRectF &box, const QColor &color)
{
    const double sx = box.width() / kOW, sy = box.height() / kOH;
    const double r = 1.75 * (sx + sy) / 2;
    QPainterPath ring;
    // With the odd-even rule the inner rectangle becomes a hole, so whatever lies behind shows
    // through the O.
    ring.setFillRule(Qt::OddEvenFill);
    ring.addRoundedRect(box, r, r);
    // The wall is 3.3 units thick on all sides, which leaves an opening of 7.7 x 18.4 in the 14.3
    // x 25 design.
    ring.addRoundedRect(QRectF(box.left() + 3.3 * sx, box.top() + 3.3 * sy, box.width() - 6.6 * sx, box.height() - 6.6 * sy), r, r);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(ring);
    p.restore();
}

// ---- Wordmark ----

Wordmark::Wordmark(double height, bool coloured, QWidget *parent) : QWidget(parent), _height(height), _coloured(coloured)
{
    // The letters are painted, so assistive tools would find no text without this name.
    setAccessibleName(QStringLiteral("KESTRO"));
    // sizeHint() reads _height, which the initializer list has already set.
    setFixedSize(sizeHint());
}

QColor Wordmark::colorFor(bool coloured)
{
    return coloured ? QColor::fromRgba(kWordBlue) : QColor(Qt::white);
}

double Wordmark::widthFor(double height)
{
    return naturalWidth() * height / kOH;
}

QSize Wordmark::sizeHint() const
{
    // Rounded up, so that a fraction of a pixel at the right or bottom edge is not cut off.
    return {int(std::ceil(widthFor(_height))), int(std::ceil(_height))};
}

void Wordmark::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double s = _height / kOH;
    // From here on coordinates are design units; a height of 50 doubles them.
    p.scale(s, s);
    const QColor c = colorFor(_coloured);
    double x = 0;
    // The box's top is (25 - 23.2) / 2 - 0.85 = 0.05, so the K sits slightly above the middle of
    // the mark.
    paintWordmarkK(p, QRectF(x, (kOH - kKBox) / 2 - kKRaise, kKBox, kKBox), c, 1.25);
    x += kKBox + kGapK;
    const TextStyle st = wordStyle(c);
    p.setFont(st.font());
    p.setPen(c);
    const double tw = textWidth(QStringLiteral("ESTR"), st);
    // The 2 extra units give the last letter room without moving the left-aligned text; x advances
    // by tw alone, so the O's place is unaffected.
    p.drawText(QRectF(x, 0, tw + 2, kOH), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ESTR"));
    x += tw + kGapO;
    paintWordmarkO(p, QRectF(x, 0, kOW, kOH), c);
}

// ---- Logo ----

Logo::Logo(QWidget *parent) : QWidget(parent)
{
    setFixedSize(40, 40);
}

void Logo::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kLogoTile));
    p.drawRoundedRect(QRectF(0, 0, 40, 40), 11.2, 11.2);
    // A margin of 6.4 on both sides of 27.2 fills the 40 of the tile, which centres the K's box.
    paintWordmarkK(p, QRectF(6.4, 6.4, 27.2, 27.2), QColor::fromRgba(kWordBlue), 1.0);
}

// ---- PowerGlyph ----

PowerGlyph::PowerGlyph(const QColor &ring, const QColor &bar, QWidget *parent) : QWidget(parent), _ring(ring), _bar(bar)
{
    setFixedSize(70, 70);
}

void PowerGlyph::setColors(const QColor &ring, const QColor &bar)
{
    // Setting the same colours again causes no repaint.
    if (ring == _ring && bar == _bar)
        return;
    _ring = ring;
    _bar = bar;
    update();
}

// Takes only the centre from box; the sizes are fixed, so a larger or smaller box does not scale
// the symbol.
void PowerGlyph::paint(QPainter &p, const QRectF &box, const QColor &ring, const QColor &bar)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = box.center();
    // Diameter of the stroke's middle line: with the 6.5 pen the ring reaches 63.5 + 6.5 = 70,
    // exactly the widget's size. Changing one of the three numbers means changing the others.
    const double d = 63.5;
    p.setPen(QPen(ring, 6.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // From 30 degrees right of the top, clockwise through 300 degrees: the gap is centred on the top.
    p.drawArc(QRectF(c.x() - d / 2, c.y() - d / 2, d, d), 60 * 16, -300 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(bar);
    // The bar reaches from 35 above the centre, level with the ring's outer edge, down to 10 above
    // it. The radius is half its width, which makes the ends round.
    p.drawRoundedRect(QRectF(c.x() - 3.25, c.y() - 22.5 - 12.5, 6.5, 25), 3.25, 3.25);
    p.restore();
}

void PowerGlyph::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, QRectF(0, 0, 70, 70), _ring, _bar);
}

// ---- DotMap ----

DotMap::DotMap(QWidget *parent) : QWidget(parent)
{
    // Clicks on the map go to the widget behind it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

bool DotMap::hasDot(int row, int col)
{
    // The range checks come first, so a row or column outside the map gives false without kMap
    // being read.
    return row >= 0 && row < kRows && col >= 0 && col < kCols && kMap[row][col] == '#';
}

int DotMap::dotCount()
{
    int n = 0;
    for (int i = 0; i < kRows; ++i)
        for (int j = 0; j < kCols; ++j)
            n += hasDot(i, j);
    return n;
}

// Spreads 68 columns and 29 rows, hence 67 and 28 steps, between margins of 14 at the sides, 44 at
// the top and 36 at the bottom. For a size of 363 x 360 the steps are 5 and 10, so row 1, column 2
// lies at (24, 54).
QPointF DotMap::dotCentre(int row, int col, const QSizeF &size)
{
    return {14 + col * (size.width() - 28) / 67.0, 44 + row * (size.height() - 80) / 28.0};
}

void DotMap::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintDotMap(p, rect());
}

// The fixed key is enough because colour and dots are constant and drawCached adds area and scale
// itself. Were the colour to become variable, it would have to go into the key.
void paintDotMap(QPainter &painter, const QRectF &box)
{
    // The map never changes: drawn once per size and scale, then blended.
    drawCached(painter, QStringLiteral("dotmap"), box, [&](QPainter &p) {
        // Drawing goes to p, which may belong to the cached picture; using painter here would
        // leave that picture empty.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // 0.17 * 255 is 43.35, so the white dots get an alpha of 43.
        p.setBrush(QColor(255, 255, 255, int(std::round(0.17 * 255))));
        for (int i = 0; i < DotMap::kRows; ++i)
            for (int j = 0; j < DotMap::kCols; ++j)
                if (DotMap::hasDot(i, j))
                    p.drawEllipse(box.topLeft() + DotMap::dotCentre(i, j, box.size()), 1.45, 1.45);
    });
}

} // namespace kestro
