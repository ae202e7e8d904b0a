/*
 * Paints the pieces of the connect screen as plain widgets that hold only the state last handed to
 * them. Setters store new content and ask for a repaint, most of them skipping unchanged values,
 * while the button's picture instead pulls a fresh frame through a callback on each paint. Pieces
 * whose width follows their text measure it in sizeHint with the same style that paintEvent draws
 * with, so the two must change together. The bottom row shares its width in a fixed order: contact
 * pill at the left, membership text at the right, and the status line in what remains.
 */
#include "main_parts.h"

#include "pages/page.h"

#include "i18n/i18n.h"
#include "ui/button_painters.h"
#include "ui/icons.h"
#include "ui/paint_util.h"
#include "ui/painters.h"
#include "ui/text_style.h"

#include <QPainter>
#include <algorithm>

namespace kestro {

namespace {


// Caption
constexpr QRgb kCaptionError = 0xFFFFC2C2;
constexpr double kCaptionSize = 14;
constexpr double kEmblem = 20;
constexpr double kEmblemBolt = 12;
constexpr double kEmblemGap = 6;

// Split-mode chip
constexpr double kChipHeight = 26;
constexpr double kChipPad = 10;
constexpr double kChipDisc = 19;
constexpr double kChipGap = 6;
constexpr double kChipIcon = 13.5;
constexpr QRgb kChipFill = 0xFFF1F5F9;
constexpr QRgb kChipBorder = 0xFFE2E8F0;
constexpr QRgb kSmartDisc = 0xFF4BE160;
constexpr QRgb kGlobalDisc = 0xFF1D5BFF;

// Speed pill
constexpr double kSpeedSize = 12;
constexpr double kSpeedPadH = 14;
constexpr double kSpeedPadV = 6;
constexpr double kSpeedArrow = 13;
constexpr double kSpeedArrowGap = 4;
// Floor for each value's width: while both numbers measure under this, changing digits neither
// resize the pill nor move the arrows.
constexpr double kSpeedValueMin = 66;
constexpr double kSpeedSeparatorGap = 10;

// Bottom row and status bar
constexpr double kRowInset = 16;
constexpr double kPillHeight = 24;
constexpr double kPillPad = 14;
constexpr double kStatusGap = 6;
constexpr double kStatusSize = 12.5;
constexpr QRgb kStatusDone = 0xFF19735A;
constexpr double kMemberSize = 13;
constexpr QRgb kMemberColor = 0xDE000000; // black at 87 %
constexpr QRgb kStatusBarFill = 0xEE262B33;
constexpr QRgb kStatusBarText = 0xFF52B2F6;
constexpr double kStatusBarSize = 13;
constexpr double kStatusBarRadius = 10;

// The style helpers serve both measuring and painting. They are functions rather than constants,
// so each call builds a fresh style.
TextStyle speedStyle() { return textStyle(whiteAt(0.94), kSpeedSize, {.weight = 600}); }
TextStyle chipStyle() { return textStyle(QColor::fromRgba(kTextPrimary), 12.5, {.weight = 600}); }
TextStyle pillStyle() { return textStyle(QColor::fromRgba(kAccent), 12.5, {.weight = 500}); }

// The contact pill: an outlined, fully rounded label.
class ContactPill : public QWidget {
public:
    explicit ContactPill(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("contact")); }
    QString text() const { return L(QStringLiteral("联系客服")); }
    QSize sizeHint() const override
    {
        // Rounded up, because truncating the fractional text width could leave the label short of
        // room.
        return {int(std::ceil(textWidth(text(), pillStyle()) + 2 * kPillPad)), int(kPillHeight)};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(kAccent), 1));
        p.setBrush(Qt::NoBrush);
        // A 1 px pen is centred on the path, so the half-pixel inset keeps the whole outline
        // inside the widget and on pixel boundaries.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        drawStyledText(p, rect(), text(), pillStyle(), Qt::AlignCenter);
    }
};

} // namespace

// ---- PowerPicture

PowerPicture::PowerPicture(std::function<PowerFrame()> frame, QWidget *parent) : QWidget(parent), _frame(std::move(frame))
{
    setObjectName(QStringLiteral("power-picture"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(kBox, kBox);
}

// Draws from the box centre outwards and reads nothing from the widget, which lets it be static
// and paint into any painter. The paint order is the stacking order: halo, then ring, then glyph.
// The glyph kind decides which of the frame's fields are read; the others may hold anything.
void PowerPicture::paintFrame(QPainter &p, const QRectF &box, const PowerFrame &f)
{
    const QPointF c = box.center();
    const QRectF canvas(c.x() - kButtonCanvas / 2, c.y() - kButtonCanvas / 2, kButtonCanvas, kButtonCanvas);
    // The halo progress is optional, and it is dereferenced only when set; an unset value means no
    // halo.
    if (f.haloProgress)
        paintHalo(p, canvas, *f.haloProgress, f.haloStrength);
    paintButtonRing(p, canvas, f.ring);
    switch (f.glyph) {
    case PowerGlyphKind::Done:
        paintDone(p, canvas, f.t, f.phase);
        break;
    case PowerGlyphKind::Dots:
        paintDots(p, canvas, f.phase, f.entry);
        break;
    case PowerGlyphKind::End:
        paintEnd(p, canvas, f.t);
        break;
    case PowerGlyphKind::Spinner:
        // The fading power glyph is drawn before the rotation is applied, so it stays upright
        // underneath while the spinner turns above it.
        if (f.fading)
            paintFadingPower(p, canvas, f.glyphRing, f.glyphBar, f.fadeScale, f.fadeOpacity);
        p.save();
        // Rotation acts about the painter's origin, so the centre is moved there and back. Without
        // the two translations the spinner would orbit the box's top left corner. The save and
        // restore keep the turn from leaking into later painting.
        p.translate(c);
        p.rotate(f.rotation);
        p.translate(-c);
        paintSpinner(p, canvas, f.sweep);
        p.restore();
        break;
    case PowerGlyphKind::Power:
        PowerGlyph::paint(p, QRectF(c.x() - 35, c.y() - 35, 70, 70), f.glyphRing, f.glyphBar);
        break;
    }
}

void PowerPicture::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The frame is fetched at paint time and not cached, so the picture changes only when
    // something calls update() on this widget.
    paintFrame(p, rect(), _frame());
}

// ---- CaptionRow

CaptionRow::CaptionRow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("caption"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CaptionRow::setCaption(const Caption &caption)
{
    // Compares all three fields that affect the painting, so repeated calls with the same caption
    // cost no repaint. A new field that changes the look has to be added here too.
    if (caption.text == _caption.text && caption.error == _caption.error && caption.emblem == _caption.emblem)
        return;
    _caption = caption;
    // Painted text: the name carries it for screen readers and for the developer runner.
    setAccessibleName(caption.text);
    update();
}

void CaptionRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const TextStyle style = textStyle(_caption.error ? QColor::fromRgba(kCaptionError) : QColor(Qt::white), kCaptionSize);
    const double emblem = _caption.emblem ? kEmblem + kEmblemGap : 0;
    // One spare pixel guards against rounding in the measured width, and the cap keeps a long
    // caption within what the emblem leaves.
    const double text = std::min(textWidth(_caption.text, style) + 1, width() - emblem);
    // Centres emblem and text as one group. In a 400 wide row with text measuring 100, the emblem
    // takes 20 + 6 = 26 and the text 101, so the group starts at 136.5 and the text at 162.5.
    double x = (width() - emblem - text) / 2;
    if (_caption.emblem) {
        const QRectF shield(x, (height() - kEmblem) / 2, kEmblem, kEmblem);
        icons::paint(p, shield, icons::Shield, kEmblem, QColor::fromRgba(kGreen));
        // The smaller bolt goes over the shield in the same box, so it must be painted second.
        icons::paint(p, shield, icons::Bolt, kEmblemBolt, Qt::white);
        x += emblem;
    }
    drawStyledText(p, QRectF(x, 0, text, height()), _caption.text, style, Qt::AlignCenter);
}

// ---- ModeChip

ModeChip::ModeChip(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mode-chip"));
}

QString ModeChip::label() const
{
    return L(_smart ? QStringLiteral("智能") : QStringLiteral("全局"));
}

void ModeChip::setSmart(bool smart)
{
    if (smart == _smart)
        return;
    _smart = smart;
    // The two labels can differ in width. This notifies a parent layout only; an owner that places
    // the chip by hand has to read sizeHint again.
    updateGeometry();
    update();
}

QSize ModeChip::sizeHint() const
{
    return {int(std::ceil(2 * kChipPad + kChipDisc + kChipGap + textWidth(label(), chipStyle()))), int(kChipHeight)};
}

void ModeChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half of the 0.75 pen, so the border is not cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375);
    p.setPen(QPen(QColor::fromRgba(kChipBorder), 0.75));
    p.setBrush(QColor::fromRgba(kChipFill));
    p.drawRoundedRect(box, kChipHeight / 2, kChipHeight / 2);
    const QRectF disc(kChipPad, (height() - kChipDisc) / 2, kChipDisc, kChipDisc);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(_smart ? kSmartDisc : kGlobalDisc));
    p.drawEllipse(disc);
    icons::paint(p, disc, _smart ? icons::Bolt : icons::Public, kChipIcon, Qt::white);
    const double left = disc.right() + kChipGap;
    drawStyledText(p, QRectF(left, 0, width() - left, height()), label(), chipStyle(), Qt::AlignLeft | Qt::AlignVCenter);
}

// ---- SpeedPill

SpeedPill::SpeedPill(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("speed-pill"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SpeedPill::setSpeedText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    // The split is computed once per text change and kept, so sizeHint and paintEvent agree on the
    // layout. It must always be renewed together with the text.
    _parts = speedParts(text);
    updateGeometry();
    update();
}

QSize SpeedPill::sizeHint() const
{
    const TextStyle st = speedStyle();
    double inner = 0;
    if (_parts) {
        const double down = std::max(kSpeedValueMin, textWidth(_parts->first, st) + 1);
        const double up = std::max(kSpeedValueMin, textWidth(_parts->second, st) + 1);
        // Two arrows with their gaps, both values, and a 1 px separator with a gap on each side.
        // With both values at the 66 minimum this is 34 + 132 + 20 + 1 = 187, and the padding
        // below makes the pill 215 wide.
        inner = 2 * (kSpeedArrow + kSpeedArrowGap) + down + up + 2 * kSpeedSeparatorGap + 1;
    } else {
        inner = textWidth(_text, st) + 1;
    }
    return {int(std::ceil(inner + 2 * kSpeedPadH)), int(std::ceil(st.lineHeight() + 2 * kSpeedPadV))};
}

void SpeedPill::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(whiteAt(0.22), 1));
    p.setBrush(whiteAt(0.14));
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    const TextStyle st = speedStyle();
    const QRectF inner = QRectF(rect()).adjusted(kSpeedPadH, kSpeedPadV, -kSpeedPadH, -kSpeedPadV);
    // Text that did not split into two values is shown whole and centred.
    if (!_parts) {
        drawStyledText(p, inner, _text, st, Qt::AlignCenter);
        return;
    }
    double x = inner.left();
    const double mid = inner.center().y();
    // Both lambdas capture x by reference and advance it past what they drew, so the calls below
    // must stay in left-to-right order.
    auto arrow = [&](char16_t glyph, const QColor &colour) {
        icons::paint(p, QRectF(x, mid - kSpeedArrow / 2, kSpeedArrow, kSpeedArrow), glyph, kSpeedArrow, colour);
        x += kSpeedArrow + kSpeedArrowGap;
    };
    auto value = [&](const QString &text) {
        // Has to match the width formula in sizeHint, or the second value would run into the
        // padding or leave a gap.
        const double w = std::max(kSpeedValueMin, textWidth(text, st) + 1);
        drawStyledText(p, QRectF(x, inner.top(), w, inner.height()), text, st, Qt::AlignLeft | Qt::AlignVCenter);
        x += w;
    };
    arrow(icons::ArrowDownward, QColor::fromRgba(kGreen));
    value(_parts->first);
    x += kSpeedSeparatorGap;
    p.fillRect(QRectF(x, mid - 6, 1, 12), whiteAt(0.25));
    x += 1 + kSpeedSeparatorGap;
    arrow(icons::ArrowUpward, whiteAt(0.85));
    value(_parts->second);
}

// ---- BottomRow

BottomRow::BottomRow(std::function<void()> onContact, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("bottom-row"));
    // The row keeps the widget that tappable returns, and places, hides and measures that one
    // rather than the pill directly.
    _contact = tappable(std::move(onContact), new ContactPill(this));
}

// Applies everything without comparing, so each call lays out and repaints.
void BottomRow::setContent(bool contactShown, const QString &status, bool statusBold, const QString &member)
{
    _contact->setVisible(contactShown);
    _status = status;
    _bold = statusBold;
    _member = member;
    // The pill's label is looked up on each measurement, so its width is taken anew here as well
    // as on resize.
    layoutPill();
    update();
}

void BottomRow::resizeEvent(QResizeEvent *) { layoutPill(); }

void BottomRow::layoutPill()
{
    const QSize s = _contact->sizeHint();
    _contact->setGeometry(int(kRowInset), (height() - s.height()) / 2, s.width(), s.height());
}

void BottomRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A hidden pill gives its width back to the texts.
    double left = kRowInset + (_contact->isVisible() ? _contact->width() : 0);
    double right = width() - kRowInset;
    if (!_member.isEmpty()) {
        const TextStyle st = textStyle(QColor::fromRgba(kMemberColor), kMemberSize);
        // Its own width, leaving the status line at least a quarter of the row.
        const double w = std::min(textWidth(_member, st) + 2, 0.75 * (right - left));
        // Text of up to two lines may need more than the row's height. The box then grows equally
        // above and below, keeping the text centred.
        const double h = std::max(double(height()), styledTextHeight(_member, st, w, 2));
        drawStyledText(p, QRectF(right - w, (height() - h) / 2, w, h), _member, st, Qt::AlignRight | Qt::AlignVCenter, 2);
        // The status line gets the rest. In a 400 wide row with a 90 wide pill, left is 106 and
        // right 384, so a long membership text is capped at 208.5 and right becomes 175.5. After
        // the two 6 px gaps the status has 57.5.
        right -= w;
    }
    if (_status.isEmpty())
        return;
    left += kStatusGap;
    right -= kStatusGap;
    const TextStyle st = _bold ? textStyle(QColor::fromRgba(kStatusDone), kStatusSize, {.weight = 700})
                               : textStyle(QColor::fromRgba(kTextSecondary), kStatusSize);
    // Keeps the width from going negative in a very narrow row.
    const double w = std::max(0.0, right - left);
    const double h = std::max(double(height()), styledTextHeight(_status, st, w, 2));
    drawStyledText(p, QRectF(left, (height() - h) / 2, w, h), _status, st, Qt::AlignCenter, 2);
}

// ---- StatusBar

StatusBar::StatusBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("status-bar"));
}

void StatusBar::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    update();
}

void StatusBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kStatusBarFill));
    p.drawRoundedRect(rect(), kStatusBarRadius, kStatusBarRadius);
    drawStyledText(p, QRectF(rect()).adjusted(12, 0, -12, 0), _text,
                   textStyle(QColor::fromRgba(kStatusBarText), kStatusBarSize), Qt::AlignCenter, 2);
}

// ---- SheetLayer

SheetLayer::SheetLayer(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sheet"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SheetLayer::setStepShift(double dx)
{
    // Exact comparison is enough, as it only saves a repaint when the same shift is set again.
    if (dx == _dx)
        return;
    _dx = dx;
    update();
}

void SheetLayer::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintSheet(p, size(), 0, _dx);
}

// ---- HeaderIcon

HeaderIcon::HeaderIcon(char16_t glyph, double size, QWidget *parent) : QWidget(parent), _glyph(glyph), _size(size)
{
    // The widget's box is fixed at 44 whatever the glyph size; painting centres the glyph in it.
    resize(44, 44);
}

void HeaderIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box((width() - _size) / 2, (height() - _size) / 2, _size, _size);
    if (_glyph)
        icons::paint(p, box, _glyph, _size, Qt::white);
    else
        paintScanIcon(p, box);
}

} // namespace kestro
