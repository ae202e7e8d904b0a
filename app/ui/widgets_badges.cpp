// IconRow, StatusPill, SignalBars, NodeBadge and TagTile.
#include "ui/assets.h"
#include "ui/flags.h"
#include "i18n/format.h"
#include "ui/icons.h"
#include "ui/paint_util.h"
#include "ui/shadow.h"
#include "ui/widgets.h"

#include <QHash>
#include <QImage>
#include <QPainterPath>

namespace kestro {

namespace {
constexpr QRgb kChipFill = 0xFFF1F5F9;
constexpr QRgb kChipText = 0xFF475569;
constexpr QRgb kBarOrange = 0xFFF76B15;
constexpr QRgb kBarGreen = 0xFF30A46C;
constexpr QRgb kBadgeGrey = 0xFFF1F5F9;
const char *kPicturePrefix = "data:image/png;base64,";

// Tile colours by name, in the order the hash picks them.
const QList<std::pair<QString, QRgb>> &tileColours()
{
    // Entries are found by name and by position: moving one changes the colour of tags that fall
    // back to the hash, and the hash reaches only the first eight.
    static const QList<std::pair<QString, QRgb>> list = {
        {QStringLiteral("green"), 0x10A37F}, {QStringLiteral("red"), 0xE5484D},
        {QStringLiteral("blue"), 0x3E63DD},  {QStringLiteral("orange"), 0xF76B15},
        {QStringLiteral("purple"), 0x8E4EC6}, {QStringLiteral("sky"), 0x0090FF},
        {QStringLiteral("jade"), 0x30A46C},  {QStringLiteral("pink"), 0xD6409F},
    };
    return list;
}

ShadowSpec tileShadow(const QColor &colour)
{
    QColor c = colour;
    c.setAlphaF(0.22f);
    return {c, 2, 6};
}

// One cache shared by all tiles and kept until the program ends. It has no lock, so its callers
// must stay on one thread.
QHash<QString, QByteArray> &pictureCache()
{
    static QHash<QString, QByteArray> cache;
    return cache;
}
} // namespace

// ---- IconRow ----

IconRow::IconRow(QWidget *leading, const QString &title, IconRowOptions options, QWidget *parent)
    : QWidget(parent), _leading(leading), _title(title), _o(std::move(options))
{
    setFixedHeight(int(std::ceil(_o.height)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The row becomes the parent and deletes the leading widget with itself. Null is allowed; the
    // title then still starts after the reserved width.
    if (_leading)
        _leading->setParent(this);
    tappable(_o.onTap, this);
}

QSize IconRow::sizeHint() const
{
    return {kPageW, int(std::ceil(_o.height))};
}

void IconRow::resizeEvent(QResizeEvent *)
{
    if (!_leading)
        return;
    // Keeps the widget's own hinted height, centred, but caps its width at leadingWidth, because
    // the title starts right behind that column.
    const QSize s = _leading->sizeHint();
    _leading->setGeometry(16, (height() - s.height()) / 2, std::min(s.width(), int(_o.leadingWidth)), s.height());
}

void IconRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double chevron = 19;
    // The right edge of the space still free. It moves left past the chevron and then past the
    // value or chip, and the title gets what remains: 400 wide without a value gives 400 - 16 - 19
    // = 365, so with the default leading width the title runs from 56 to 365.
    double right = width() - 16 - chevron;
    icons::paint(p, QRectF(right, (height() - chevron) / 2, chevron, chevron), icons::ChevronRight, chevron,
                 QColor::fromRgba(kMuted));
    if (!_o.value.isEmpty()) {
        right -= 6;
        if (_o.chip) {
            const TextStyle st = textStyle(QColor::fromRgba(kChipText), 12, {.weight = 500});
            const double w = textWidth(_o.value, st) + 16;
            const QRectF chip(right - w, (height() - 22) / 2, w, 22);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(kChipFill));
            p.drawRoundedRect(chip, 11, 11);
            drawStyledText(p, chip, _o.value, st, Qt::AlignCenter);
            right = chip.left() - 8;
        } else {
            const TextStyle st = textStyle(QColor::fromRgba(kTextSecondary), 12.5, {.weight = 500});
            // A long value gets at most half of the space before the chevron, which keeps room for
            // the title: in a row 400 wide that is (365 - 6) / 2 = 179.5.
            const double w = std::min(textWidth(_o.value, st) + 1, right / 2);
            drawStyledText(p, QRectF(right - w, 0, w, height()), _o.value, st, Qt::AlignRight | Qt::AlignVCenter);
            right -= w + 8;
        }
    }
    const double left = 16 + _o.leadingWidth;
    // The lower bound of 0 keeps the title's rectangle from getting a negative width when the
    // value has used up the space.
    drawStyledText(p, QRectF(left, 0, std::max(0.0, right - left), height()), _title,
                   textStyle(QColor::fromRgba(kTextPrimary), 15, {.weight = 500}), Qt::AlignLeft | Qt::AlignVCenter, 2);
}

// ---- StatusPill ----

StatusPill::StatusPill(const QString &text, const QColor &color, QWidget *parent)
    : QWidget(parent), _text(text), _color(color)
{
}

QSize StatusPill::sizeHint() const
{
    // Has to be the same style as in paintEvent, or the measured width no longer fits the drawn
    // text. The 16 gives 8 on each side.
    const TextStyle st = textStyle(_color, 11.5, {.weight = 600});
    return {int(std::ceil(textWidth(_text, st) + 16)), 22};
}

void StatusPill::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = _color, border = _color;
    fill.setAlphaF(0.12f);
    border.setAlphaF(0.22f);
    p.setPen(QPen(border, 0.75));
    p.setBrush(fill);
    // Inset by half of the 0.75 pen, so the full border lies inside the widget instead of being
    // cut at its edge.
    const QRectF r = QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375);
    // At the hinted height of 22 the radius is 21.25 / 2 = 10.625, which makes the ends half
    // circles; the cap of 20 matters only above a height of 40.
    p.drawRoundedRect(r, std::min(20.0, r.height() / 2), std::min(20.0, r.height() / 2));
    drawStyledText(p, r, _text, textStyle(_color, 11.5, {.weight = 600}), Qt::AlignCenter);
}

// ---- SignalBars ----

SignalBars::SignalBars(int level, bool warn, QWidget *parent) : QWidget(parent), _level(level), _warn(warn)
{
    setFixedSize(28, 16);
}

QColor SignalBars::barColor(int level, bool warn, int i)
{
    // Level 3 lights bars 0, 1 and 2. Zero or a negative level lights none, 5 or more lights all
    // five, and warn changes only the lit ones.
    if (level > 0 && i < level)
        return QColor::fromRgba(warn ? kBarOrange : kBarGreen);
    return QColor::fromRgba(kLine);
}

void SignalBars::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    static const double heights[5] = {4, 7, 10, 13, 16};
    // Five bars of 4 with gaps of 2 take 28: left-aligned, bottom-aligned.
    for (int i = 0; i < 5; ++i) {
        p.setBrush(barColor(_level, _warn, i));
        p.drawRoundedRect(QRectF(i * 6.0, 16 - heights[i], 4, heights[i]), 1, 1);
    }
}

// ---- NodeBadge ----

NodeBadge::NodeBadge(const QString &code, double size, QWidget *parent)
    : QWidget(parent), _code(code.toUpper()), _size(size)
{
    setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
}

QSize NodeBadge::sizeHint() const
{
    return {int(std::ceil(_size)), int(std::ceil(_size))};
}

NodeBadge::Kind NodeBadge::kindFor(const QString &code)
{
    // The order decides: a drawable flag wins, then an emoji, and the bare code is the last
    // resort. The code is upper-cased here as well, since callers of this static method may pass
    // it in any case.
    const QString upper = code.toUpper();
    if (CountryFlag::has(upper))
        return Kind::Flag;
    return CountryFlag::emoji(upper).isEmpty() ? Kind::Text : Kind::Emoji;
}

QString NodeBadge::fallbackText(const QString &code)
{
    // Does not check for a flag itself; paintEvent comes here only after kindFor has ruled one
    // out.
    const QString upper = code.toUpper();
    const QString e = CountryFlag::emoji(upper);
    return e.isEmpty() ? upper : e;
}

void NodeBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of 0.3 is half of the ring's 0.6 pen, so the ring drawn last stays inside the
    // widget.
    const QRectF circle(0.3, 0.3, _size - 0.6, _size - 0.6);
    QPainterPath round;
    round.addEllipse(circle);
    if (kindFor(_code) == Kind::Flag) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(circle);
        p.save();
        p.setClipPath(round);
        // Cover the circle with the flag's 34 x 22 proportions.
        const double scale = std::max(circle.width() / CountryFlag::kWidth, circle.height() / CountryFlag::kHeight);
        // For a badge of 40 the circle is 39.4 across and the height decides: scale 39.4 / 22 =
        // 1.79, flag about 60.9 x 39.4, with the surplus width clipped equally at both sides.
        const QSizeF flag(CountryFlag::kWidth * scale, CountryFlag::kHeight * scale);
        CountryFlag::paint(p, _code, QRectF(circle.center() - QPointF(flag.width() / 2, flag.height() / 2), flag));
        // Ends the clip before the ring is drawn; otherwise the outer half of the ring's stroke
        // would be cut away.
        p.restore();
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(kBadgeGrey));
        p.drawEllipse(circle);
        // The text is drawn whole, even where it is wider than the circle.
        const TextStyle st = textStyle(QColor::fromRgba(kTextPrimary), 0.52 * _size);
        p.setFont(st.font());
        p.setPen(st.color);
        p.drawText(circle.adjusted(-_size, 0, _size, 0), Qt::AlignCenter | Qt::TextDontClip, fallbackText(_code));
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 0, 0, 26), 0.6));
    p.drawEllipse(circle);
}

// ---- TagTile ----

QColor TagTile::tileColor(const Tag &tag)
{
    for (const auto &[name, rgb] : tileColours())
        if (name == tag.color)
            return rgbColor(rgb);
    // A tag without a known colour name gets the same colour on every run. For the id "ab": 97,
    // then 97 * 31 + 98 = 3105, and 3105 % 8 = 1 picks red. The remainder by 9973 keeps h small
    // and non-negative, so the index is valid; an empty id gives 0, green.
    int h = 0;
    for (char32_t c : tag.id.toUcs4())
        h = int((qint64(h) * 31 + c) % 9973);
    return rgbColor(tileColours()[h % 8].second);
}

QString TagTile::letters(const QString &name)
{
    // Takes the first two ASCII letters and skips everything between them: "5G Net" gives "GN",
    // "a1" gives "A".
    QString out;
    for (QChar c : name) {
        if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))) {
            out += c.toUpper();
            if (out.size() == 2)
                break;
        }
    }
    // The test for an empty name also protects the at(0) below. A name such as "123" gets past it
    // and yields "1".
    if (!out.isEmpty() || name.isEmpty())
        return out;
    // The first character unchanged (a whole surrogate pair).
    return name.at(0).isHighSurrogate() && name.size() > 1 ? name.left(2) : name.left(1);
}

QByteArray TagTile::pictureBytes(const Tag &tag)
{
    const QString key = tag.id + QString::number(tag.icon.size());
    auto &cache = pictureCache();
    auto it = cache.find(key);
    if (it != cache.end())
        return *it;
    // Expects an icon that starts with the prefix: its length is cut off without a check, which
    // the constructor makes beforehand. The abort option turns malformed input into a failure
    // instead of partly decoded bytes.
    const auto decoded = QByteArray::fromBase64Encoding(tag.icon.mid(int(strlen(kPicturePrefix))).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray bytes = decoded ? *decoded : QByteArray();
    // A failed decode is stored too, as empty bytes, so a broken icon is not decoded again for
    // each new tile.
    cache.insert(key, bytes);
    return bytes;
}

TagTile::TagTile(const Tag &tag, double size, QWidget *parent) : QWidget(parent), _tag(tag), _size(size)
{
    setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
    // This id wins over any icon the tag carries. Like the picture case below, it returns before
    // the shadow is created, so only glyph and letter tiles have one.
    if (tag.id == QLatin1String("native_ip")) {
        _kind = Kind::Earth;
        _picture = earthPicture();
        return;
    }
    if (tag.icon.startsWith(QLatin1String(kPicturePrefix))) {
        const QByteArray bytes = pictureBytes(tag);
        // Both undecodable base64 and bytes that are no readable image fall through to the
        // coloured tile. Clearing the icon changes only this tile's own copy of the tag.
        if (!bytes.isEmpty() && _picture.loadFromData(bytes)) {
            _kind = Kind::Picture;
            return;
        }
        // Not drawable: the coloured tile of the same tag without its icon.
        _tag.icon.clear();
    }
    _kind = icons::tagGlyph(_tag.icon) ? Kind::Glyph : Kind::Letters;
    const ShadowSpec shadow = tileShadow(tileColor(_tag));
    // The callback takes shadow by value because the local is gone once the constructor returns;
    // the size is read through this at each call.
    new OuterShadows(
        this, [this, shadow]() -> QList<ShadowShape> { return {{QRectF(0, 0, _size, _size), 0.26 * _size, shadow}}; },
        shadowReach(shadow));
}

QSize TagTile::sizeHint() const
{
    return {int(std::ceil(_size)), int(std::ceil(_size))};
}

void TagTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, _size, _size);
    if (_kind == Kind::Earth || _kind == Kind::Picture) {
        // A null image has size 0, which would make the scale below a division by zero.
        if (_picture.isNull())
            return;
        // Cover the box, cropped to the centre.
        const QSizeF src = _picture.size();
        // The larger ratio fills the box in both directions. A 200 x 100 picture in a box of 40:
        // scale 0.4, used part 100 x 100, taken from x = 50.
        const double scale = std::max(box.width() / src.width(), box.height() / src.height());
        const QSizeF used(box.width() / scale, box.height() / scale);
        const QRectF from((src.width() - used.width()) / 2, (src.height() - used.height()) / 2, used.width(), used.height());
        p.drawImage(box, _picture, from);
        return;
    }
    const QColor colour = tileColor(_tag);
    const double radius = 0.26 * _size;
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(box, radius, radius);
    if (_kind == Kind::Glyph) {
        icons::paint(p, box, icons::tagGlyph(_tag.icon), 0.58 * _size, Qt::white);
        return;
    }
    const QString text = letters(_tag.name);
    // Counted in code points, so a surrogate pair gets the larger size of a single character: in a
    // tile of 40 that is 18.4, against 14.4 for two letters.
    const double size = (codePoints(text) <= 1 ? 0.46 : 0.36) * _size;
    drawStyledText(p, box, text, textStyle(Qt::white, size, {.weight = 900}), Qt::AlignCenter);
}

} // namespace kestro
