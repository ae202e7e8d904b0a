/*
 * Builds the small widgets that screens are put together from: rounded cards, labels that break
 * and cut their own lines, pills, radio marks, a slim scroll thumb and status lines. Size hints
 * and painting work from the same stored look but compute it separately, so a change to one has to
 * be matched in the other. Ending the copied state and hiding the thumb are delayed through
 * Scheduler. Scrolling to a new status message is queued on the event loop instead, so that the
 * layout can settle first.
 */
#include "ui/kit.h"

#include "ui/icons.h"
#include "ui/paint_util.h"

#include <QChildEvent>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLayoutItem>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QTextLayout>
#include <QtMath>

#include <cmath>
#include <limits>

namespace kestro {

// ---- Card ----

namespace {

// The border of a card that clips its rows, drawn over them: a marked row that touches the card's
// top or bottom leaves the rounded border whole.
class CardBorder : public QWidget {
public:
    explicit CardBorder(Card *card) : QWidget(card), _card(card)
    {
        setObjectName(QStringLiteral("card-border"));
        // The border lies over the whole card, so it has to let clicks through to the rows beneath
        // it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The style is read from the card at each paint, so a border changed by setLook needs no
        // copy here.
        const CardStyle &style = _card->style();
        const double bw = style.borderWidth;
        if (bw <= 0)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(style.border, bw));
        p.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the path moves in by half the width. With a border of 2
        // and a radius of 12 the path is inset by 1 with radius 11, and the stroke's outer edge
        // falls on the card's edge.
        p.drawRoundedRect(_card->cardRect().adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2), style.radius - bw / 2,
                          style.radius - bw / 2);
    }

private:
    Card *_card;
};

} // namespace

Card::Card(const CardStyle &style, QWidget *parent) : QWidget(parent), _style(style)
{
    _body = new QVBoxLayout(this);
    // The margin is the space between the widget's edge and the drawn card, and the padding the
    // space inside the card. A margin of 8 with a padding of 16 starts the content 24 pixels in.
    const QMargins m = style.margin + style.padding;
    _body->setContentsMargins(m);
    _body->setSpacing(style.spacing);
    if (style.clip)
        _border = new CardBorder(this);
    placeShadow();
}

void Card::placeShadow()
{
    if (!_style.shadow)
        return; // an effect already placed shows nothing now
    // A widget holds a single graphics effect, so one set by other code is left in place and
    // paintEvent draws the shadow instead.
    if (graphicsEffect() && graphicsEffect() != _outer)
        return; // another effect draws the card: the shadow stays inside the box
    const double reach = shadowReach(*_style.shadow);
    // The effect is kept while its reach covers the new shadow: after a reach of 20, a shadow
    // reaching 12 only repaints, while one reaching 30 gets a new effect.
    if (_outer && reach <= _outerReach) {
        _outer->update();
        return;
    }
    _outerReach = reach;
    // The callback reads the style and card rectangle when it is called, so a later colour change
    // or resize needs no new effect. It gives an empty list once the shadow is gone from the style
    // or another effect has taken this one's place.
    _outer = new OuterShadows(this, [this] {
        QList<ShadowShape> shapes;
        if (_style.shadow && shadowOutside())
            shapes << ShadowShape{cardRect(), _style.radius, *_style.shadow};
        return shapes;
    }, reach);
}

// Decides who draws the shadow: the effect's callback gives a shape only when this is true, and
// paintEvent draws one only when it is false, so the two do not double it.
bool Card::shadowOutside() const
{
    return _outer && graphicsEffect() == _outer;
}

void Card::childEvent(QChildEvent *event)
{
    QWidget::childEvent(event);
    // The border stays over every row added later.
    if (_border && event->added() && event->child() != _border && event->child()->isWidgetType())
        _border->raise();
}

Card *Card::add(QWidget *widget, Qt::Alignment alignment)
{
    _body->addWidget(widget, 0, alignment);
    return this;
}

Card *Card::addSpacing(int space)
{
    _body->addSpacing(space);
    return this;
}

Card *Card::addLayout(QLayout *layout)
{
    _body->addLayout(layout);
    return this;
}

// Changes colours, border and shadow only. The layout margins were fixed in the constructor and do
// not include the border width, so a wider border grows inward over the padding and the content
// does not move.
void Card::setLook(const QColor &fill, const QColor &border, double borderWidth, std::optional<ShadowSpec> shadow)
{
    _style.fill = fill;
    _style.border = border;
    _style.borderWidth = borderWidth;
    _style.shadow = shadow;
    placeShadow();
    update();
}

QRectF Card::cardRect() const
{
    return QRectF(rect().marginsRemoved(_style.margin));
}

void Card::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    // This shadow is painted by the card itself, so it is cut off at the widget's box and shows
    // only as far as the style's margin leaves room.
    if (_style.shadow && !shadowOutside())
        drawShadow(p, card, _style.radius, *_style.shadow);
    const double bw = _style.borderWidth;
    // The same half-width inset as in CardBorder, so on a clipping card the two strokes fall on
    // each other. Without a border the fill takes the full card rectangle.
    const QRectF inner = card.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
    p.setPen(bw > 0 ? QPen(_style.border, bw) : QPen(Qt::NoPen));
    p.setBrush(_style.fill);
    p.drawRoundedRect(bw > 0 ? inner : card, _style.radius - bw / 2, _style.radius - bw / 2);
}

void Card::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The border widget exists only for a clipping card, so this return also guards the use of
    // _border below.
    if (!_style.clip)
        return;
    _border->setGeometry(rect());
    _border->raise();
    // Children are clipped through a mask of the rounded shape, set once per size (hard edge; the
    // card's own border keeps the corners smooth).
    QPainterPath path;
    path.addRoundedRect(cardRect(), _style.radius, _style.radius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

Card *noteCard(const QString &text, double size, const QString &objectName)
{
    CardStyle style;
    style.fill = QColor::fromRgba(0xFFE6F7F3);
    style.borderWidth = 0;
    style.radius = 12;
    style.padding = QMargins(14, 10, 14, 10);
    auto *card = new Card(style);
    LabelOptions options;
    options.weight = 600;
    card->add(new PlainLabel(text, QColor::fromRgba(0xFF0B6B5A), size, options));
    if (!objectName.isEmpty())
        card->setObjectName(objectName);
    return card;
}

namespace {

class GlyphCircle : public QWidget {
public:
    GlyphCircle(char16_t glyph, double diameter, double glyphSize)
        : _glyph(glyph), _diameter(diameter), _glyphSize(glyphSize)
    {
        // The widget takes whole pixels and the circle keeps its exact size: a diameter of 39.5
        // gives a widget of 40.
        setFixedSize(qCeil(diameter), qCeil(diameter));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0x1A2563EB));
        const QRectF box(0, 0, _diameter, _diameter);
        p.drawEllipse(box);
        icons::paint(p, box, _glyph, _glyphSize, QColor::fromRgba(kAccent));
    }

private:
    char16_t _glyph;
    double _diameter;
    double _glyphSize;
};

} // namespace

Card *emptyCard(const EmptyCardOptions &options, const CardStyle &style)
{
    CardStyle s = style;
    // A padding of exactly 16, 14, 16, 14 is taken as not chosen by the caller and replaced with
    // the roomier one; any other padding is kept.
    if (s.padding == QMargins(16, 14, 16, 14))
        s.padding = QMargins(20, 24, 20, 24);
    auto *card = new Card(s);
    if (options.glyph) {
        card->add(new GlyphCircle(options.glyph, options.circle, options.glyphSize), Qt::AlignHCenter);
        card->addSpacing(12);
    }
    LabelOptions centred;
    centred.alignment = Qt::AlignHCenter | Qt::AlignVCenter;
    if (!options.title.isEmpty()) {
        LabelOptions o = centred;
        o.weight = 600;
        card->add(new PlainLabel(options.title, QColor::fromRgba(kTextPrimary), 14.5, o));
    }
    if (!options.text.isEmpty()) {
        // The gap belongs between title and text, so a card with text alone gets none.
        if (!options.title.isEmpty())
            card->addSpacing(6);
        card->add(new PlainLabel(options.text, QColor::fromRgba(kTextSecondary), 13, centred));
    }
    if (options.action) {
        card->addSpacing(16);
        // Adding the action to the layout makes it a child of the card, which then deletes it
        // along with itself.
        card->add(options.action);
    }
    return card;
}

// ---- PlainLabel ----

PlainLabel::PlainLabel(const QString &text, const QColor &color, double size, const LabelOptions &options, QWidget *parent)
    : QLabel(parent), _full(text), _shown(capText(text)), _options(options), _size(size)
{
    setTextFormat(Qt::PlainText);
    TextStyleOptions so;
    so.weight = options.weight;
    so.height = options.lineHeight;
    if (!options.family.isEmpty())
        so.family = options.family;
    textStyle(color, size, so).applyTo(this);
    setAlignment(options.alignment);
    setWordWrap(options.wrap);
    if (options.selectable)
        setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The format has to be settled before the text is set below, because labelText() gives markup
    // in this case and plain text in the others.
    if (selectableLines())
        setTextFormat(Qt::RichText);
    QLabel::setText(labelText());
}

// Tells whether the toolkit lays out the text as rich text, which is how a selectable label gets a
// fixed line height. A limit on the number of lines rules this out, since the markup has no way to
// cut the text.
bool PlainLabel::selectableLines() const
{
    return _options.selectable && _options.lineHeight && _options.maxLines <= 0;
}

QString PlainLabel::labelText() const
{
    if (!selectableLines())
        return _shown;
    // The toolkit's own text layout keeps selection; the text is escaped, so nothing in it is read as
    // markup, and every space and line break stays as it is.
    const double step = _size * *_options.lineHeight;
    // The step is written in pixels with two decimals: a size of 14 with a factor of 1.5 gives
    // 21.00px.
    return QStringLiteral("<p style=\"white-space:pre-wrap; line-height:%1px; -qt-line-height-type:fixed;\">")
               .arg(step, 0, 'f', 2)
        + _shown.toHtmlEscaped() + QStringLiteral("</p>");
}

void PlainLabel::setPlainText(const QString &text)
{
    // The comparison uses the text as given, not the capped one, so a change that capText removes
    // still updates the stored full text.
    if (_full == text)
        return;
    _full = text;
    _shown = capText(text);
    // The old lines have to go before elide() runs, since it asks linesFor() for the current width
    // and would get the previous text back.
    _laid.reset();
    QLabel::setText(labelText());
    elide();
    updateGeometry();
    update();
}

// Distance from one line to the next: size times factor when a factor is set, so 13 with 1.5 gives
// 19.5, otherwise the font's own spacing.
double PlainLabel::lineStep() const
{
    if (_options.lineHeight)
        return _size * *_options.lineHeight;
    return fontMetrics().lineSpacing();
}

QList<PlainLabel::Line> PlainLabel::linesFor(int width) const
{
    // Layout passes ask for the same width many times; the lines are laid out once per width.
    if (_laid && _laid->width == width)
        return _laid->lines;
    QList<Line> lines;
    const QFontMetricsF fm(font());
    const QStringList paragraphs = _shown.split(QChar(u'\n'));
    // Without a limit the cap is the largest int, so the test for the last line does not come true
    // in practice.
    const int cap = _options.maxLines > 0 ? _options.maxLines : std::numeric_limits<int>::max();
    for (int pi = 0; pi < paragraphs.size(); ++pi) {
        const QString &paragraph = paragraphs[pi];
        QTextLayout layout(paragraph, font());
        QTextOption option;
        option.setWrapMode(_options.wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(std::max(1, width));
            // True when the line being laid out is the last one allowed. With maxLines 2 and the
            // text "a", "b", "c" on separate lines, "b" is the last line and becomes "b…" because
            // "c" is still to come.
            const bool last = lines.size() + 1 == cap;
            if (last || !_options.wrap) {
                // The rest of the text goes on this line, cut to the width when it does not fit.
                const QString rest = paragraph.mid(line.textStart());
                const bool more = last && pi + 1 < paragraphs.size();
                const QChar ellipsis(0x2026);
                // When paragraphs are left over, room for the ellipsis is taken off the width
                // first, so adding it afterwards does not push the line past the edge.
                QString shown = fm.elidedText(rest, Qt::ElideRight, width - (more ? fm.horizontalAdvance(ellipsis) : 0));
                // A line that was too long already ends in an ellipsis from elidedText, and a
                // second one must not follow it.
                if (more && !shown.endsWith(ellipsis))
                    shown += ellipsis;
                lines << Line{shown, fm.horizontalAdvance(shown)};
                break;
            }
            const QString text = paragraph.mid(line.textStart(), line.textLength());
            lines << Line{text, line.naturalTextWidth()};
        }
        layout.endLayout();
        if (paragraph.isEmpty())
            lines << Line{QString(), 0};
        if (lines.size() >= cap)
            break;
    }
    // Only the latest width is kept, and the key holds neither text nor font. Whatever changes one
    // of those has to reset _laid, as setPlainText and changeEvent do.
    _laid = Laid{width, lines};
    return lines;
}

void PlainLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        _laid.reset();
    QLabel::changeEvent(event);
}

QSize PlainLabel::sizeHint() const
{
    if (!paintsLines())
        return QLabel::sizeHint();
    double widest = 0;
    const QFontMetricsF fm(font());
    // The preferred width is that of the longest paragraph left unwrapped, so wrapping starts only
    // when the layout gives less than this.
    for (const QString &paragraph : _shown.split(QChar(u'\n')))
        widest = std::max(widest, fm.horizontalAdvance(paragraph));
    const QMargins m = contentsMargins();
    const int w = qCeil(widest) + m.left() + m.right();
    return QSize(w, heightForWidth(w));
}

QSize PlainLabel::minimumSizeHint() const
{
    QSize size = paintsLines() ? QSize(0, qCeil(lineStep())) : QLabel::minimumSizeHint();
    // A label that is elided or painted line by line can be squeezed, so it reports no minimum
    // width and long text does not force its parent wider.
    if (!_options.wrap || _options.lineHeight)
        size.setWidth(0);
    return size;
}

bool PlainLabel::hasHeightForWidth() const
{
    return _options.wrap;
}

int PlainLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    if (paintsLines()) {
        const int inner = std::max(1, width - m.left() - m.right());
        // The sum is rounded up, not each line: three lines of 19.5 make 58.5 and so 59 pixels,
        // plus the margins. The margins are taken off the width first, because paintEvent lays out
        // the lines in the contents rectangle.
        return qCeil(linesFor(inner).size() * lineStep()) + m.top() + m.bottom();
    }
    if (!_options.wrap)
        return QLabel::heightForWidth(width);
    const int natural = QLabel::heightForWidth(width);
    if (_options.maxLines <= 0)
        return natural;
    // The toolkit's height is capped at maxLines lines: with a spacing of 17 and a limit of 2 the
    // result is at most 34 plus margins, and shorter text keeps its own height.
    return std::min(natural, fontMetrics().lineSpacing() * _options.maxLines + m.top() + m.bottom());
}

void PlainLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void PlainLabel::paintEvent(QPaintEvent *event)
{
    if (!paintsLines()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QRect box = contentsRect();
    const QList<Line> lines = linesFor(box.width());
    const double step = lineStep();
    const QFontMetricsF fm(font());
    // Each line sits in the middle of its step, as text does with a line-height factor.
    const double baselineInStep = (step - fm.height()) / 2 + fm.ascent();
    double top = box.top();
    const double total = lines.size() * step;
    if (_options.alignment & Qt::AlignVCenter)
        top += std::max(0.0, (box.height() - total) / 2);
    else if (_options.alignment & Qt::AlignBottom)
        top += std::max(0.0, box.height() - total);
    for (const Line &line : lines) {
        double x = box.left();
        if (_options.alignment & Qt::AlignHCenter)
            x += (box.width() - line.width) / 2;
        else if (_options.alignment & Qt::AlignRight)
            x += box.width() - line.width;
        p.drawText(QPointF(x, top + baselineInStep), line.text);
        top += step;
    }
}

void PlainLabel::elide()
{
    if (_options.lineHeight)
        return; // painted from the full text, or laid out by the toolkit with its selection
    // Before the first layout there may be no width yet; resizeEvent calls this again once there
    // is one.
    const int width = contentsRect().width();
    if (width <= 0)
        return;
    QString shown = _shown;
    if (!_options.wrap || _options.maxLines > 0) {
        QStringList texts;
        for (const Line &line : linesFor(width))
            texts << line.text;
        shown = texts.join(QChar(u'\n'));
    }
    // setText asks for a new layout pass and this runs inside resizeEvent, so the text is set only
    // when it differs.
    if (text() != shown)
        QLabel::setText(shown);
}

// ---- RadioMark ----

void paintRadioMark(QPainter &p, const QRectF &box, bool selected)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (selected) {
        icons::paint(p, box, icons::CheckCircle, box.height(), QColor::fromRgba(kAccent));
    } else {
        // The ring and its pen scale with the box: a box of 20 gives a ring of 16 with a pen of 2,
        // so the outer edge measures 18 and stays inside.
        const double d = box.height() * 0.8;
        const QRectF ring(box.center().x() - d / 2, box.center().y() - d / 2, d, d);
        p.setPen(QPen(QColor::fromRgba(kMuted), box.height() * 0.1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(ring);
    }
    p.restore();
}

RadioMark::RadioMark(bool selected, double size, QWidget *parent) : QWidget(parent), _selected(selected), _size(size)
{
    setFixedSize(qCeil(size), qCeil(size));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RadioMark::setSelected(bool selected)
{
    if (_selected == selected)
        return;
    _selected = selected;
    update();
}

void RadioMark::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintRadioMark(p, QRectF(0, 0, _size, _size), _selected);
}

// ---- CopyFeedback ----

CopyFeedback::CopyFeedback(int milliseconds, QObject *parent) : QObject(parent), _milliseconds(milliseconds) {}

// Triggering again while already copied stores a new timer but emits nothing, so listeners see
// true and false strictly in turn.
void CopyFeedback::trigger()
{
    _timer = Scheduler::instance().after(_milliseconds, [this] { reset(); });
    if (!_copied) {
        _copied = true;
        emit changed(true);
    }
}

// Runs when the time is up and can also be called early. It cancels the pending timer and emits
// only if the copied state was on.
void CopyFeedback::reset()
{
    _timer.cancel();
    if (_copied) {
        _copied = false;
        emit changed(false);
    }
}

// ---- CopyPill ----

CopyPill::CopyPill(const QString &text, std::function<void()> onTap, const CopyPillLook &look, QWidget *parent)
    : QWidget(parent), _text(text), _onTap(std::move(onTap)), _look(look)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CopyPill::setText(const QString &text)
{
    if (_text == text)
        return;
    _text = text;
    updateGeometry();
    update();
}

void CopyPill::setLook(const CopyPillLook &look)
{
    _look = look;
    updateGeometry();
    update();
}

QSize CopyPill::sizeHint() const
{
    TextStyleOptions so;
    so.weight = _look.weight;
    const TextStyle style = textStyle(_look.color, _look.size, so);
    // The icon is as wide as the text size plus a gap of 3, so a size of 12 adds 15. paintEvent
    // moves the text by the same amount, and the two have to agree or the text is cut.
    const double iconW = _look.icon ? _look.size + 3 : 0;
    const double w = textWidth(_text, style) + iconW + _look.padding.left() + _look.padding.right();
    const double h = QFontMetricsF(style.font()).height() + _look.padding.top() + _look.padding.bottom();
    return QSize(qCeil(w), qCeil(h));
}

void CopyPill::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moving in by half a pixel keeps the thin antialiased outline within the widget, where its
    // outer half would otherwise be clipped.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(_look.border.alpha() ? QPen(_look.border, 0.75) : QPen(Qt::NoPen));
    p.setBrush(_look.fill);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    TextStyleOptions so;
    so.weight = _look.weight;
    const TextStyle style = textStyle(_look.color, _look.size, so);
    double x = _look.padding.left();
    if (_look.icon) {
        icons::paint(p, QRectF(x, 0, _look.size, height()), icons::ContentCopy, _look.size, _look.color);
        x += _look.size + 3;
    }
    p.setFont(style.font());
    p.setPen(_look.color);
    // The extra pixel gives the text a little slack over its measured width.
    p.drawText(QRectF(x, 0, width() - x - _look.padding.right() + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, _text);
}

void CopyPill::mouseReleaseEvent(QMouseEvent *event)
{
    // The tap counts on release inside the pill, so dragging off before letting go cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
        _onTap();
}

// ---- TextPill ----

TextPill::TextPill(const QString &text, const PillLook &look, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), _text(text), _look(look), _onTap(std::move(onTap))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (_onTap)
        setCursor(Qt::PointingHandCursor);
    // The size is fixed from the text and look given here, so sizeHint() must depend on nothing
    // set later in the constructor.
    setFixedSize(sizeHint());
}

QSize TextPill::sizeHint() const
{
    const TextStyle style = textStyle(_look.color, _look.size, {.weight = _look.weight});
    // A height of 0 or less means the text's own height plus 8, so a font 16 high gives a pill of
    // 24.
    const double height = _look.height > 0 ? _look.height : QFontMetricsF(style.font()).height() + 8;
    return {int(std::ceil(textWidth(_text, style) + 2 * _look.padX)), int(std::ceil(height))};
}

void TextPill::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(_look.border.alpha() ? QPen(_look.border, 1) : QPen(Qt::NoPen));
    p.setBrush(_look.fill);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    drawStyledText(p, QRectF(rect()), _text, textStyle(_look.color, _look.size, {.weight = _look.weight}), Qt::AlignCenter);
}

void TextPill::mouseReleaseEvent(QMouseEvent *event)
{
    if (_onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        _onTap();
}

void copyToClipboard(const QString &text)
{
    // The clipboard pointer is checked first, and without one the call does nothing.
    if (auto *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

namespace {

// The slim thumb over the right edge of a scroll area's viewport.
class OverlayThumb : public QWidget {
public:
    static constexpr int kStrip = 10;   // width of the strip that takes drags
    static constexpr double kThumb = 6; // drawn width
    static constexpr int kMinLength = 28;
    static constexpr qint64 kLinger = 1000; // ms the thumb stays after a scroll or the pointer left

    // The thumb is a child of the area, not of its viewport, so it stays put while the content
    // scrolls. It follows the area's own scroll bar, which remains the one holder of range and
    // position.
    explicit OverlayThumb(QScrollArea *area) : QWidget(area), _area(area), _bar(area->verticalScrollBar())
    {
        setObjectName(QStringLiteral("overlay-thumb"));
        connect(_bar, &QScrollBar::valueChanged, this, [this] {
            place();
            flash();
        });
        // A range change only moves or hides the strip; it does not reveal the thumb as a scroll
        // does.
        connect(_bar, &QScrollBar::rangeChanged, this, [this] { place(); });
        area->viewport()->installEventFilter(this);
        place();
    }

    // Whether the thumb is drawn now: while the pointer is over the area or the thumb is dragged, and
    // for a moment after each scroll.
    bool shown() const { return _shown; }

    void place()
    {
        QWidget *vp = _area->viewport();
        const QRect v = vp->geometry();
        // QRect::right() is the last pixel inside, hence the + 1: a viewport 300 wide at x 0 ends
        // at 299, and the strip covers 290 to 299.
        setGeometry(v.right() + 1 - kStrip, v.top(), kStrip, v.height());
        setVisible(_bar->maximum() > _bar->minimum());
        raise();
        update();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
            place();
            break;
        case QEvent::Enter:
            setShown(true);
            _hide.cancel();
            break;
        case QEvent::Leave:
            hideSoon();
            break;
        default:
            break;
        }
        // The events are only watched, so the viewport still handles them itself.
        return false;
    }

    // Going from the viewport onto the strip sends the viewport a leave event, which starts the
    // hide timer; entering here cancels it.
    void enterEvent(QEnterEvent *) override
    {
        setShown(true);
        _hide.cancel();
    }
    void leaveEvent(QEvent *) override { hideSoon(); }

    void setShown(bool shown)
    {
        if (_shown == shown)
            return;
        _shown = shown;
        update();
    }
    void flash()
    {
        setShown(true);
        hideSoon();
    }
    void hideSoon()
    {
        // A drag may go well outside the strip, so no hiding is started during it;
        // mouseReleaseEvent does that afterwards.
        if (_dragging)
            return;
        _hide = Scheduler::instance().after(kLinger, [this] { setShown(false); });
    }

    QRectF thumbRect() const
    {
        const double track = height() - 4;
        const double range = _bar->maximum() - _bar->minimum();
        const double page = _bar->pageStep();
        // The thumb takes the visible share of the track, but at least kMinLength. In a strip 204
        // high the track is 200, and a range of 300 with a page of 100 gives 200 * 100 / 400 = 50.
        const double length = std::max<double>(kMinLength, track * page / std::max(1.0, range + page));
        const double at = range > 0 ? (_bar->value() - _bar->minimum()) / range : 0;
        // The value moves the thumb over the track left beside its own length: halfway in that
        // example, the top is at 2 + 0.5 * (200 - 50) = 77.
        return QRectF(width() - kThumb - 2, 2 + at * (track - length), kThumb, length);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        if (!_shown)
            return;
        p.setBrush(QColor(15, 23, 42, _dragging ? 110 : 70));
        const QRectF r = thumbRect();
        p.drawRoundedRect(r, r.width() / 2, r.width() / 2);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        const QRectF r = thumbRect();
        const double y = event->position().y();
        // Only the height of the press matters: the test uses the thumb's own centre for x, so the
        // full width of the strip can grab it.
        if (!r.contains(QPointF(r.center().x(), y))) {
            // A press beside the thumb pages towards it.
            _bar->setValue(_bar->value() + (y < r.top() ? -_bar->pageStep() : _bar->pageStep()));
            return;
        }
        _dragging = true;
        // Remembers how far below the thumb's top the press was, so the thumb does not jump under
        // the pointer on the first move.
        _grab = y - r.top();
        update();
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!_dragging)
            return;
        const QRectF r = thumbRect();
        const double track = height() - 4 - r.height();
        // In a very low area the minimum length can fill the whole track, which leaves nothing to
        // drag over and would make the division below fail.
        if (track <= 0)
            return;
        // The reverse of thumbRect(): with 150 of free track and a grab of 13, a pointer at 120
        // gives (120 - 13 - 2) / 150 = 0.7, which is value 210 in a range of 0 to 300. Beyond the
        // ends it stops at 0 or 1.
        const double at = std::clamp((event->position().y() - _grab - 2) / track, 0.0, 1.0);
        _bar->setValue(_bar->minimum() + qRound(at * (_bar->maximum() - _bar->minimum())));
    }

    void mouseReleaseEvent(QMouseEvent *) override
    {
        // The flag has to be cleared first, because hideSoon() returns at once while it is set.
        _dragging = false;
        update();
        if (!underMouse())
            hideSoon();
    }

private:
    QScrollArea *_area;
    QScrollBar *_bar;
    Timer _hide;
    bool _shown = false;
    bool _dragging = false;
    double _grab = 0;
};

} // namespace

void useOverlayScrollbar(QScrollArea *area)
{
    // The thumb is found by its object name, so a second call for the same area changes nothing.
    // Renaming it in the constructor would break this test.
    if (!area || area->findChild<QWidget *>(QStringLiteral("overlay-thumb"), Qt::FindDirectChildrenOnly))
        return;
    // The policy only hides the toolkit's bar; it goes on tracking range and value, which the
    // thumb reads and sets.
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    new OverlayThumb(area);
}

IconTile::IconTile(char16_t glyph, const IconTileLook &look, QWidget *parent)
    : QWidget(parent), _glyph(glyph), _look(look)
{
    setFixedSize(look.size, look.size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_look.fill);
    p.drawRoundedRect(QRectF(rect()), _look.radius, _look.radius);
    // A glyph of 0, which tagGlyph gives for an unknown name, leaves a plain tile.
    if (_glyph)
        icons::paint(p, QRectF(rect()), _glyph, _look.glyphSize, _look.glyphColor);
}

StatusSlot::StatusSlot(const StatusLineOptions &options, QWidget *parent) : QWidget(parent), _options(options)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setObjectName(QStringLiteral("status-slot"));
}

void StatusSlot::setMessage(const QString &text, bool error)
{
    // _set lets the first call through even when its message equals the initial field values, so
    // the line is built. After that, repeating the same message neither rebuilds it nor scrolls.
    if (_set && text == _text && error == _error)
        return;
    _set = true;
    _text = text;
    _error = error;
    clearLayout(layout());
    QWidget *line = statusLine(text, error, _options);
    layout()->addWidget(line);
    // A new message is brought into sight in the page's scroll area.
    QScrollArea *scroll = nullptr;
    // Walks outward to the nearest enclosing scroll area. If there is none the pointer stays null
    // and bringIntoView returns without doing anything.
    for (QWidget *w = parentWidget(); w && !scroll; w = w->parentWidget())
        scroll = qobject_cast<QScrollArea *>(w);
    if (!text.isEmpty())
        bringIntoView(scroll, line);
}

QScrollArea *groundScrollArea(QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which goes with the horizontal bar being switched
    // off.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useOverlayScrollbar(area);
    QPalette ground = area->palette();
    ground.setColor(QPalette::Window, QColor::fromRgba(kSubPageGround));
    area->setPalette(ground);
    area->viewport()->setPalette(ground);
    area->viewport()->setAutoFillBackground(true);
    return area;
}

void bringIntoView(QScrollArea *scroll, QWidget *target)
{
    if (!scroll || !target)
        return;
    // The call below runs later, and either widget may be deleted by then, for example when the
    // next status message replaces the line.
    QPointer<QWidget> shown = target;
    QPointer<QScrollArea> area = scroll;
    // Queued because a widget just added has no final position yet. With target as the context
    // object, the call is dropped if target is destroyed first.
    QMetaObject::invokeMethod(
        target,
        [shown, area] {
            if (!shown || !area)
                return;
            // The scroll area learns the column's new height from its pending layout requests.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            area->ensureWidgetVisible(shown, 0, 16);
        },
        Qt::QueuedConnection);
}

// Empties the layout but keeps the layout object itself for reuse. Widgets are deleted at once, so
// it must not run from inside an event handler of one of them.
void clearLayout(QLayout *layout)
{
    if (!layout)
        return;
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget())
            delete w;
        else if (QLayout *child = item->layout())
            clearLayout(child);
        delete item;
    }
}

} // namespace kestro
