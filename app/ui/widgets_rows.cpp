// NavRow, ToggleRow, RySwitch, Segmented and PickRow.
#include "i18n/i18n.h"
#include "ui/icons.h"
#include "ui/paint_util.h"
#include "ui/shadow.h"
#include "ui/widgets.h"

#include <QMouseEvent>
#include <QPainterPath>

namespace kestro {

namespace {
constexpr double kRowPadH = 16;
constexpr double kChevronSize = 19;
constexpr double kTitleGap = 12;
constexpr double kValueToChevron = 6;
constexpr double kTrailingGap = 8;
constexpr double kDividerIndent = 16;
constexpr int kSwitchMs = 150;
constexpr int kSegmentMs = 160;
constexpr double kSegmentH = 28;
constexpr double kSegmentPad = 12;
constexpr QRgb kTrack = 0xFFF1F5F9;

// The alpha grows with on, so the shadow fades together with its segment: 0.11 halfway, 0.22 when
// fully selected.
ShadowSpec segmentShadow(double on)
{
    QColor c = QColor::fromRgba(kAccent);
    c.setAlphaF(float(0.22 * on));
    return {c, 1, 4};
}

TextStyle titleStyle()
{
    return textStyle(QColor::fromRgba(kTextPrimary), 14.5, {.weight = 500});
}

// The line lies inside the row's own bottom edge and is inset on both sides: a 360 wide row gets a
// line of 328.
void paintBottomDivider(QPainter &p, const QWidget *w)
{
    QColor c = QColor::fromRgba(kLine);
    c.setAlphaF(0.75f);
    p.fillRect(QRectF(kDividerIndent, w->height() - 0.75, w->width() - 2 * kDividerIndent, 0.75), c);
}
} // namespace

// ---- NavRow ----

NavRow::NavRow(const QString &title, NavRowOptions options, QWidget *parent)
    : RowWidget(parent), _title(L(title)), _o(std::move(options))
{
    // The row becomes the parent of the trailing widget and deletes it along with itself.
    if (_o.trailing)
        _o.trailing->setParent(this);
    if (_o.onTap)
        tappable(_o.onTap, this);
}

void NavRow::resizeEvent(QResizeEvent *)
{
    if (!_o.trailing)
        return;
    const QSize s = _o.trailing->sizeHint();
    // The chevron's space is taken off exactly as in paintEvent. For a width of 360 with a
    // chevron, right is 360 - 16 - 19 = 325, and a 40 wide trailing widget starts at 285.
    const double right = width() - kRowPadH - (_o.chevron ? kChevronSize : 0);
    _o.trailing->setGeometry(int(right - s.width()), (height() - s.height()) / 2, s.width(), s.height());
}

void NavRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const TextStyle title = titleStyle();
    // The title claims its width first, up to the whole row inside the padding; the value gets
    // only what is left over.
    const double titleW = std::min(textWidth(_title, title) + 1, width() - 2 * kRowPadH);
    drawStyledText(p, QRectF(kRowPadH, 0, titleW, height()), _title, title);
    double right = width() - kRowPadH;
    if (_o.chevron) {
        icons::paint(p, QRectF(right - kChevronSize, (height() - kChevronSize) / 2, kChevronSize, kChevronSize),
                     icons::ChevronRight, kChevronSize, QColor::fromRgba(kMuted));
        right -= kChevronSize;
    }
    // Finds where the value must end. With the 40 wide widget of the example that is 325 - 40 - 8
    // = 277, with only a chevron 325 - 6 = 319, and with neither the row's padding.
    if (_o.trailing)
        right -= _o.trailing->sizeHint().width() + kTrailingGap;
    else if (_o.chevron)
        right -= kValueToChevron;
    if (!_o.value.isEmpty()) {
        const double left = kRowPadH + titleW + kTitleGap;
        const TextStyle value = textStyle(_o.valueColor.value_or(QColor::fromRgba(kTextSecondary)), 13.5,
                                          {.weight = _o.valueWeight});
        // A long title can use up the row. The value is then left out, as its rectangle would have
        // no width.
        if (right > left)
            drawStyledText(p, QRectF(left, 0, right - left, height()), _o.value, value,
                           Qt::AlignRight | Qt::AlignVCenter, 2);
    }
    paintBottomDivider(p, this);
}

// ---- RySwitch ----

RySwitch::RySwitch(bool value, std::function<void(bool)> onChanged, QWidget *parent)
    : QWidget(parent), _value(value), _onChanged(std::move(onChanged)), _pos(value ? 1 : 0, this)
{
    setFixedSize(40, 24);
    setCursor(Qt::PointingHandCursor);
}

// Moves the knob without calling _onChanged, so an owner can call it from its own change handler
// without starting a loop. An equal value returns early and leaves a running animation alone.
void RySwitch::setValue(bool value)
{
    if (value == _value)
        return;
    _value = value;
    _pos.animateTo(value ? 1 : 0, kSwitchMs);
}

void RySwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double t = _pos.value();
    p.setPen(Qt::NoPen);
    p.setBrush(mixColor(QColor::fromRgba(kMuted), QColor::fromRgba(kAccent), t));
    p.drawRoundedRect(QRectF(0, 0, 40, 24), 12, 12);
    // The knob travels 16: from x 2 to 22 at t = 0, and from 18 to 38 at t = 1, which keeps a rim
    // of 2 at either end of the 40 wide track.
    const QRectF knob(2 + t * 16, 2, 20, 20);
    drawShadow(p, knob, 10, {QColor(0, 0, 0, 38), 1, 1.5});
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
}

void RySwitch::mouseReleaseEvent(QMouseEvent *event)
{
    // Only reports the wanted value; _value and the knob stay as they are until setValue is
    // called. An owner that refuses the change simply does not call it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onChanged)
        _onChanged(!_value);
}

// ---- ToggleRow ----

ToggleRow::ToggleRow(const QString &title, bool value, std::function<void(bool)> onChanged, QWidget *parent)
    : RowWidget(parent), _title(L(title)), _switch(new RySwitch(value, std::move(onChanged), this))
{
}

void ToggleRow::resizeEvent(QResizeEvent *)
{
    _switch->move(int(width() - kRowPadH - _switch->width()), (height() - _switch->height()) / 2);
}

void ToggleRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The 52 is the switch's 40 plus a gap of 12. In a 360 wide row the title may run to 292 and
    // the switch starts at 304.
    drawStyledText(p, QRectF(kRowPadH, 0, width() - 2 * kRowPadH - 52, height()), _title, titleStyle());
    paintBottomDivider(p, this);
}

// ---- Segmented ----

int Segmented::matchIndex(const QList<SegmentOption> &options, const QString &current)
{
    // The current choice may be given as an option's value, as its raw label, or as a text whose
    // translation equals that of the label. The first option that fits in any of these ways wins,
    // even if a later one matches by value. The result is -1 when none does.
    const QString translated = L(current);
    for (int i = 0; i < options.size(); ++i) {
        const SegmentOption &o = options[i];
        if (o.value == current || o.label == current || L(o.label) == translated)
            return i;
    }
    return -1;
}

Segmented::Segmented(QList<SegmentOption> options, const QString &current, std::function<void(QString)> onChanged,
                     bool expand, QWidget *parent)
    : QWidget(parent), _options(std::move(options)), _onChanged(std::move(onChanged)), _expand(expand)
{
    // Without tracking, Qt sends move events only while a button is held, and the hover cursor in
    // mouseMoveEvent would not change.
    setMouseTracking(true);
    // _labels and _on run parallel to _options: one index addresses all three, so they must keep
    // the same length and order.
    for (const SegmentOption &o : _options) {
        _labels << L(o.label);
        _on.push_back(std::make_unique<AnimatedValue>(0, this));
    }
    _selected = matchIndex(_options, current);
    // Set directly, not animated, so the control first appears with its choice already filled.
    if (_selected >= 0)
        _on[size_t(_selected)]->set(1);
    setFixedHeight(int(kSegmentH + 4));
    if (expand)
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    else
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The selected segment's shadow spills over the track's edge: the part outside is drawn under
    // the control, the part over the track in paintEvent.
    new OuterShadows(this, [this] { return segmentShadows(); }, shadowReach(segmentShadow(1)));
}

// During a change two segments can be above 0, the one fading out and the one fading in, and both
// get a shadow. The effect outside the track and paintEvent both use this list, so their halves
// meet at the edge.
QList<ShadowShape> Segmented::segmentShadows() const
{
    QList<ShadowShape> out;
    for (int i = 0; i < _labels.size(); ++i) {
        const double on = _on[size_t(i)]->value();
        if (on > 0) {
            const QRectF r = segmentRect(i);
            out.push_back({r, r.height() / 2, segmentShadow(on)});
        }
    }
    return out;
}

// Changes the selection without calling _onChanged. A text that matches no option gives -1: the
// old segment fades out and none fades in.
void Segmented::setCurrent(const QString &current)
{
    const int next = matchIndex(_options, current);
    if (next == _selected)
        return;
    if (_selected >= 0)
        _on[size_t(_selected)]->animateTo(0, kSegmentMs);
    _selected = next;
    if (_selected >= 0)
        _on[size_t(_selected)]->animateTo(1, kSegmentMs);
}

static TextStyle segmentStyle(bool selected)
{
    return selected ? textStyle(Qt::white, 12.5, {.weight = 600})
                    : textStyle(QColor::fromRgba(kTextSecondary), 12.5, {.weight = 500});
}

// Expanded segments share the inner width equally: 304 wide with three options gives 300 / 3 = 100
// each. Otherwise each is measured in the heavier selected style, chosen or not, so that a new
// selection does not shift its neighbours.
QList<double> Segmented::segmentWidths() const
{
    QList<double> widths;
    const double inner = width() - 4;
    for (int i = 0; i < _labels.size(); ++i)
        widths << (_expand ? inner / qMax<qsizetype>(1, _labels.size())
                           : textWidth(_labels[i], segmentStyle(true)) + 2 * kSegmentPad);
    return widths;
}

// Uses the same sum as segmentWidths when not expanded, plus 2 at each end, so at this width the
// segments fill the track exactly.
QSize Segmented::sizeHint() const
{
    double w = 4;
    for (const QString &label : _labels)
        w += textWidth(label, segmentStyle(true)) + 2 * kSegmentPad;
    return {int(std::ceil(w)), int(kSegmentH + 4)};
}

// Painting, hover and clicks all take their geometry from here. With widths of 100, index 2 starts
// at 2 + 100 + 100 = 202. An index past the end gives a rectangle of zero width.
QRectF Segmented::segmentRect(int index) const
{
    const QList<double> widths = segmentWidths();
    double x = 2;
    for (int i = 0; i < index && i < widths.size(); ++i)
        x += widths[i];
    return QRectF(x, 2, index < widths.size() ? widths[index] : 0, kSegmentH);
}

void Segmented::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half the 0.75 pen, so the whole stroke stays within the widget.
    const QRectF track(0.375, 0.375, width() - 0.75, height() - 0.75);
    QColor border = QColor::fromRgba(kLine);
    border.setAlphaF(0.7f);
    p.setPen(QPen(border, 0.75));
    p.setBrush(QColor::fromRgba(kTrack));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // Only the part over the track: the effect below the widget already drew the part outside it.
    p.save();
    QPainterPath inside;
    inside.addRoundedRect(track, track.height() / 2, track.height() / 2);
    p.setClipPath(inside);
    for (const ShadowShape &s : segmentShadows())
        drawShadow(p, s.rect, s.radius, s.shadow);
    // Lifts the clip again before the segments and labels are drawn.
    p.restore();
    for (int i = 0; i < _labels.size(); ++i) {
        const QRectF r = segmentRect(i);
        const double on = _on[size_t(i)]->value();
        if (on > 0) {
            QColor fill = QColor::fromRgba(kAccent);
            fill.setAlphaF(float(on));
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        }
        // The weight switches at once with _selected, while the colour follows on and so fades
        // with the fill.
        TextStyle st = segmentStyle(i == _selected);
        st.color = mixColor(QColor::fromRgba(kTextSecondary), Qt::white, on);
        drawStyledText(p, r.adjusted(6, 0, -6, 0), _labels[i], st, Qt::AlignCenter, 1);
    }
}

void Segmented::mouseMoveEvent(QMouseEvent *event)
{
    for (int i = 0; i < _labels.size(); ++i)
        if (segmentRect(i).contains(event->position())) {
            // A click on the selected segment does nothing, so it shows the plain arrow.
            setCursor(i == _selected ? Qt::ArrowCursor : Qt::PointingHandCursor);
            return;
        }
    setCursor(Qt::ArrowCursor);
}

void Segmented::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    for (int i = 0; i < _labels.size(); ++i) {
        if (segmentRect(i).contains(event->position())) {
            // Hands over the option's value, not its label, and leaves _selected alone: the
            // picture changes once setCurrent is called.
            if (i != _selected && _onChanged)
                _onChanged(_options[i].value);
            return;
        }
    }
}

// ---- PickRow ----

bool PickRow::inlineLayout(const QStringList &translatedLabels)
{
    int total = 0;
    for (const QString &l : translatedLabels)
        total += codePoints(l);
    // Four labels that count 4 each make 16 and still fit beside the title; five labels are
    // stacked however short they are. The labels come in translated, so the same row may be laid
    // out differently in another language.
    return total <= 16 && translatedLabels.size() <= 4;
}

PickRow::PickRow(const QString &title, const QString &current, const QList<SegmentOption> &options,
                 std::function<void(QString)> onChanged, QWidget *parent)
    : RowWidget(parent), _title(L(title))
{
    QStringList labels;
    for (const SegmentOption &o : options)
        labels << L(o.label);
    // The order is fixed: the layout decides whether the control expands, and applyRowHeight needs
    // both the decision and the finished control's height.
    _inlineRow = inlineLayout(labels);
    _segmented = new Segmented(options, current, std::move(onChanged), !_inlineRow, this);
    applyRowHeight();
}

void PickRow::applyRowHeight()
{
    if (_inlineRow || !_segmented) {
        RowWidget::applyRowHeight();
        return;
    }
    // Stacked: title, 8 of space, the full-width choice; the height follows the content.
    const double titleH = styledTextHeight(_title, titleStyle(), kPageW, 1);
    // With a title height of 20 and the control's 32 this is 12 + 20 + 8 + 32 + 12 = 84.
    // resizeEvent and paintEvent place their parts by the same 12 and 8.
    setFixedHeight(int(std::ceil(12 + titleH + 8 + _segmented->height() + 12)));
}

void PickRow::resizeEvent(QResizeEvent *)
{
    if (_inlineRow) {
        const QSize s = _segmented->sizeHint();
        const double titleW = textWidth(_title, titleStyle());
        // The control gets at most what the title leaves. In a 360 wide row with a title of 100,
        // room is 360 - 32 - 100 - 12 = 216, so a control that asks for 180 gets it and starts at
        // 164.
        const double room = width() - 2 * kRowPadH - titleW - kTitleGap;
        const int w = int(std::min<double>(s.width(), std::max(0.0, room)));
        _segmented->setGeometry(int(width() - kRowPadH - w), (height() - s.height()) / 2, w, s.height());
    } else {
        const double titleH = styledTextHeight(_title, titleStyle(), width(), 1);
        _segmented->setGeometry(int(kRowPadH), int(12 + titleH + 8), int(width() - 2 * kRowPadH), _segmented->height());
    }
}

void PickRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (_inlineRow)
        drawStyledText(p, QRectF(kRowPadH, 0, width() - 2 * kRowPadH, height()), _title, titleStyle());
    else
        drawStyledText(p, QRectF(kRowPadH, 12, width() - 2 * kRowPadH, height()), _title, titleStyle(),
                       Qt::AlignLeft | Qt::AlignTop);
    paintBottomDivider(p, this);
}

} // namespace kestro
