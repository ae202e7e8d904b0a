/*
 * Plays the announcement in rounds and draws it. restart() sets up a first round and a repeating
 * one; playRound() shows the bar, fades it in and starts either the hold timer or the marquee run.
 * Whichever was started calls endRound() when it ends, which fades the bar out and hides it once
 * that fade finishes. _shown stays true from the start of a round to the end of its fade-out,
 * which keeps rounds from overlapping. paintEvent() only reads the fade and run values that the
 * animations move.
 */
#include "ui/announcement_bar.h"

#include "i18n/i18n.h"
#include "ui/text_style.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace kestro {

namespace {

constexpr double kTextSize = 12.5;
constexpr double kRadius = 14;
// The text slot starts at 10 + 16 + 8 = 34, while available() takes kChrome = 44 off the width,
// right padding included; a change here needs kChrome changed too.
constexpr double kPadX = 10;
constexpr double kIcon = 16;
constexpr double kIconGap = 8;
constexpr double kSlotHeight = 18;
const QColor kFill(0, 0, 0, 77);          // black at 30 %
const QColor kBorder(255, 255, 255, 46);  // white at 18 %

TextStyle barStyle()
{
    return textStyle(Qt::white, kTextSize);
}

// An outlined megaphone in a 16 x 16 box.
void paintMegaphone(QPainter &p, const QRectF &box)
{
    const double s = box.width() / 16.0;
    auto pt = [&](double x, double y) { return QPointF(box.left() + x * s, box.top() + y * s); };
    QPainterPath horn;
    horn.moveTo(pt(2, 6));
    horn.lineTo(pt(5, 6));
    horn.lineTo(pt(12, 2.5));
    horn.lineTo(pt(12, 13.5));
    horn.lineTo(pt(5, 10));
    horn.lineTo(pt(2, 10));
    horn.closeSubpath();
    QPainterPath handle;
    handle.moveTo(pt(5, 10));
    handle.lineTo(pt(6.5, 14));
    handle.lineTo(pt(8.5, 14));
    handle.lineTo(pt(7.5, 11));
    QPen pen(Qt::white, 1.4 * s);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(horn);
    p.drawPath(handle);
    p.drawLine(pt(14, 6.5), pt(14, 9.5));
}

} // namespace

AnnouncementBar::AnnouncementBar(const QString &text, bool scroll, int every, QWidget *parent)
    : QWidget(parent), _text(text), _scroll(scroll), _every(every), _fade(0, this), _run(0, this)
{
    setAttribute(Qt::WA_TransparentForMouseEvents); // clicks reach what lies beneath
    setAttribute(Qt::WA_TranslucentBackground);
    // Needed here: setShown(false) in restart() returns at once while _shown is still false and
    // would not set the height.
    setFixedHeight(0);
    restart();
}

AnnouncementBar::~AnnouncementBar()
{
    // The timers and both animations cancel themselves; nothing may call back into a dying bar.
    _fade.onFinished = {};
    _run.onFinished = {};
}

void AnnouncementBar::setAnnouncement(const QString &text, bool scroll, int every)
{
    if (text == _text && scroll == _scroll && every == _every)
        return;
    _text = text;
    _scroll = scroll;
    _every = every;
    restart();
}

QString AnnouncementBar::shownText() const
{
    return noticeText(_text);
}

double AnnouncementBar::fadeValue() const
{
    return _fade.value();
}

double AnnouncementBar::runValue() const
{
    return _run.value();
}

double AnnouncementBar::available() const
{
    return std::max(0.0, width() - kChrome);
}

double AnnouncementBar::textWidth() const
{
    return kestro::textWidth(shownText(), barStyle());
}

qint64 AnnouncementBar::marqueeMs(double textWidth, double available)
{
    // Text 200 wide in a slot of 316: 516 / 45 = 11.467 s, so 11467 ms.
    return std::llround((textWidth + available) / kMarqueeSpeed * 1000.0);
}

double AnnouncementBar::marqueeOffset(double r, double textWidth, double available)
{
    // With text 200 and slot 316, r = 0 gives 316, r = 0.5 gives 58 and r = 1 gives -200.
    return available - r * (textWidth + available);
}

QSize AnnouncementBar::sizeHint() const
{
    return {width(), _shown ? kHeight : 0};
}

void AnnouncementBar::restart()
{
    _firstRound.cancel();
    _rounds.cancel();
    _hold.cancel();
    // Stop both animations where they are; a bar on screen hides at once.
    _run.onFinished = {};
    _run.set(_run.value());
    _fade.onFinished = {};
    _fade.set(_shown ? 0.0 : _fade.value());
    setShown(false);

    auto &scheduler = Scheduler::instance();
    _firstRound = scheduler.after(kFirstRoundMs, [this] { playRound(); });
    // Later rounds keep their own beat from creation, whatever the length of earlier rounds.
    const qint64 periodMs = std::max<qint64>(1, _every) * 1000;
    _rounds = scheduler.every(periodMs, [this] { playRound(); });
}

void AnnouncementBar::playRound()
{
    // Rounds never overlap: a firing while one is under way is skipped.
    if (_shown || available() <= 0)
        return;
    setShown(true);
    // endRound() leaves a handler that hides the bar; if kept, it would fire at the end of this
    // fade-in.
    _fade.onFinished = {};
    _fade.animateTo(1, int(std::llround((1 - _fade.value()) * kFadeMs)), Easing::Linear);
    if (_scroll) {
        _runMs = marqueeMs(textWidth(), available());
        _run.onFinished = {};
        // Back to 0 first: an earlier run leaves value and target at 1, and animateTo(1) would
        // then return without a run or an onFinished.
        _run.set(0);
        _run.onFinished = [this] { endRound(); };
        _run.animateTo(1, int(_runMs), Easing::Linear);
    } else {
        // The hold counts from the start of the fade-in, so 5750 of its 6000 ms are at full
        // opacity.
        _hold = Scheduler::instance().after(kHoldMs, [this] { endRound(); });
    }
}

void AnnouncementBar::endRound()
{
    if (!_shown)
        return;
    _fade.onFinished = [this] { setShown(false); };
    // A very short marquee can end during the fade-in: from 0.4 the way back takes 100 ms, not
    // 250.
    _fade.animateTo(0, int(std::llround(_fade.value() * kFadeMs)), Easing::Linear);
}

void AnnouncementBar::setShown(bool shown)
{
    if (_shown == shown)
        return;
    _shown = shown;
    setFixedHeight(shown ? kHeight : 0); // hidden, the bar takes no room
    updateGeometry();
    update();
}

void AnnouncementBar::paintEvent(QPaintEvent *)
{
    if (!_shown)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(fadeValue());

    // Half a pixel in, so the 1-pixel border lies inside the widget instead of being cut in half
    // at its edge.
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(kBorder, 1));
    p.setBrush(kFill);
    p.drawRoundedRect(pill, kRadius, kRadius);

    const double midY = height() / 2.0;
    paintMegaphone(p, QRectF(kPadX, midY - kIcon / 2, kIcon, kIcon));

    const TextStyle style = barStyle();
    const QString text = shownText();
    const QRectF slot(kPadX + kIcon + kIconGap, midY - kSlotHeight / 2, available(), kSlotHeight);
    p.setFont(style.font());
    p.setPen(style.color);
    if (_scroll) {
        // Keeps the moving text off the icon and the right padding.
        p.setClipRect(slot);
        const double width = textWidth();
        const double x = slot.left() + marqueeOffset(runValue(), width, slot.width());
        p.drawText(QRectF(x, slot.top(), width + 1, slot.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    } else {
        const QString shown = QFontMetricsF(p.font()).elidedText(text, Qt::ElideRight, slot.width());
        p.drawText(slot, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
}

} // namespace kestro
