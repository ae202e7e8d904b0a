/*
 * Paints the boot screen and animates the change from one boot step to the next. refresh()
 * compares the model's step, clamped to 1..3, with the one on show; when they differ, the current
 * BootStep becomes _leaving, a new one takes its place, and the switch and pill controllers start
 * together. paintEvent() reads those controllers to place and fade both steps and the pills. The
 * clock that moves a picture lives in its BootStep and ends with it.
 */
#include "boot_page.h"

#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/button_painters.h"
#include "ui/icons.h"
#include "ui/paint_util.h"
#include "ui/painters.h"
#include "ui/shadow.h"
#include "ui/widgets.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

namespace kestro {

namespace {


constexpr QRgb kBootTop = 0xFF184499;
constexpr QRgb kBootBottom = 0xFF102C60;
constexpr QRgb kCheckGreen = 0xFF4BE160;
constexpr int kMapTop = 10;
constexpr double kGlowSize = 260;
constexpr double kGlowCentreY = 112;
constexpr double kTopGap = 74;
constexpr double kWordmarkHeight = 28;
constexpr double kPillsHeight = 8;
constexpr double kPillsGap = 14;
constexpr double kBottomGap = 44;
constexpr double kStepSide = 48;
constexpr double kStepBottom = 16;
constexpr double kPicture = 190;
constexpr double kCaptionGap = 22;
constexpr double kCaptionSize = 19;
constexpr double kLineSize = 12.5;
constexpr double kSlide = 0.35; // of the step area's width
constexpr double kPillCurrent = 26;
constexpr double kPillOther = 8;
constexpr double kPillMargin = 4;
constexpr double kPillDone = 0.95;
constexpr double kPillLater = 0.30;

QColor greenAt(double opacity) { return withOpacity(QColor::fromRgba(kCheckGreen), opacity); }

TextStyle captionStyle() { return textStyle(Qt::white, kCaptionSize, {.letterSpacing = 0.6, .weight = 600}); }
TextStyle lineStyle() { return textStyle(whiteAt(0.65), kLineSize); }

} // namespace

int shownBootStep(int bootStep) { return std::clamp(bootStep, 1, 3); }

QString bootStepLine(int step)
{
    return L(QStringLiteral("正在准备")) + QLatin1Char(' ') + QString::number(shownBootStep(step)) + QStringLiteral("/3");
}

QString bootStepCaption(int step)
{
    switch (shownBootStep(step)) {
    case 1:
        return L(QStringLiteral("初始化"));
    case 2:
        return L(QStringLiteral("加载中…"));
    default:
        return L(QStringLiteral("准备就绪"));
    }
}

void paintBootPicture(QPainter &p, const QRectF &canvas, int step, double phase)
{
    const QPointF c = canvas.center();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);

    QRadialGradient halo(c, 62);
    halo.setColorAt(0, whiteAt(0.16));
    halo.setColorAt(1, whiteAt(0));
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawEllipse(c, 62.0, 62.0);

    // Two rings leave the disc every 1.2 s and fade as they grow.
    p.setBrush(Qt::NoBrush);
    // The rings run half a loop apart: at phase 0.7, m is 0.7 and 0.2, which gives radii of 75.2
    // and 47.2. A ring starts on the disc's edge at 36 and has faded to nothing at 92, so its jump
    // back is not seen.
    for (int k = 0; k < 2; ++k) {
        const double m = std::fmod(0.5 * k + phase, 1.0);
        p.setPen(QPen(whiteAt(0.45 * (1 - m)), 1.6));
        p.drawEllipse(c, 36 + 56 * m, 36 + 56 * m);
    }
    if (step == 2) {
        p.setPen(QPen(whiteAt(0.18), 1));
        p.drawEllipse(c, 70.0, 70.0);
    }

    QRadialGradient disc(c + QPointF(-0.3 * 36, -0.3 * 36), 36);
    disc.setColorAt(0, whiteAt(0.22));
    disc.setColorAt(1, whiteAt(0.08));
    p.setBrush(disc);
    p.setPen(QPen(whiteAt(0.88), 1.8));
    p.drawEllipse(c, 36.0, 36.0);
    icons::paint(p, QRectF(c.x() - 20, c.y() - 20, 40, 40), step == 2 ? icons::Public : icons::GppGood, 33, Qt::white);

    if (step == 2) {
        p.setPen(Qt::NoPen);
        for (int k = 0; k < 3; ++k) {
            // The -90 puts dot 0 at the top at phase 0; y grows downwards, so the dots run
            // clockwise. At phase 0.25 dot 0 has angle 0, the right-hand side. A whole loop is a
            // full turn, so the wrap from 1 to 0 shows no jump.
            const double angle = ((k / 3.0 + phase) * 360 - 90) * M_PI / 180;
            const QPointF at = c + QPointF(70 * std::cos(angle), 70 * std::sin(angle));
            p.setBrush(greenAt(0.26));
            p.drawEllipse(at, 9.5, 9.5);
            p.setBrush(greenAt(1));
            p.drawEllipse(at, 4.5, 4.5);
            p.setBrush(whiteAt(0.9));
            p.drawEllipse(at, 1.6, 1.6);
        }
    }
    p.restore();
}

void paintBootCheck(QPainter &p, const QRectF &canvas, double scale)
{
    const QPointF c = canvas.center();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Moving the origin before scaling makes the emblem grow about its centre; the other way round
    // the offset would be scaled as well.
    p.translate(c);
    p.scale(scale, scale);
    struct Disc {
        double size, fill, stroke, line;
    };
    const Disc discs[] = {{146, 0.08, 1.2, 0.22}, {110, 0.14, 1.4, 0.36}, {76, 0.22, 2, 0.92}};
    for (const Disc &d : discs) {
        const QRectF box(-d.size / 2, -d.size / 2, d.size, d.size);
        if (d.size == 76)
            drawShadow(p, box, d.size / 2, {greenAt(0.35), 0, 20});
        p.setBrush(greenAt(d.fill));
        p.setPen(QPen(greenAt(d.line), d.stroke));
        // The line straddles the ellipse's edge, so the ellipse is drawn in by half the line's
        // width: 144.8 plus a 1.2 line is again 146 across.
        p.drawEllipse(box.adjusted(d.stroke / 2, d.stroke / 2, -d.stroke / 2, -d.stroke / 2));
    }
    icons::paint(p, QRectF(-24, -24, 48, 48), icons::CheckCircleOutline, 42, QColor::fromRgba(kCheckGreen));
    p.restore();
}

// ---- BootStep

BootStep::BootStep(int step, QWidget *owner) : _step(step), _loop(kLoopMs, owner), _spring(kSpringMs, owner)
{
    // A step's number is fixed for its lifetime, so just one of the two clocks is started, and
    // paint() reads that one.
    if (step < 3)
        _loop.setMoving(true);
    else
        _spring.forward();
}

double BootStep::checkScale() const
{
    return 0.4 + 0.6 * curves::elasticOut(_spring.value(), 0.4);
}

void BootStep::paint(QPainter &p, const QRectF &area) const
{
    // A centred column: the picture, a gap and the caption, with the sides and the foot kept free.
    const QRectF inner = area.adjusted(kStepSide, 0, -kStepSide, -kStepBottom);
    const TextStyle style = captionStyle();
    const double captionHeight = style.lineHeight();
    const double column = kPicture + kCaptionGap + captionHeight;
    const double top = inner.top() + (inner.height() - column) / 2;
    const QRectF picture(inner.center().x() - kPicture / 2, top, kPicture, kPicture);
    if (_step < 3)
        paintBootPicture(p, picture, _step, phase());
    else
        paintBootCheck(p, picture, checkScale());
    drawStyledText(p, QRectF(inner.left(), picture.bottom() + kCaptionGap, inner.width(), captionHeight),
                   bootStepCaption(_step), style, Qt::AlignCenter);
}

// ---- BootPage

BootPage::BootPage(AppModel &model, QWidget *parent)
    : Page(parent), _model(model), _switch(kSwitchMs, this), _pills(kPillsMs, this)
{
    setObjectName(QStringLiteral("boot-page"));
    resize(kPageW, kPageH);
    auto *mark = new Wordmark(kWordmarkHeight, false, this);
    const QSize s = mark->sizeHint();
    mark->setGeometry((kPageW - s.width()) / 2, int(kTopGap), s.width(), s.height());
    // The old step must live until the switch ends, as paintEvent() still draws it; dropping it
    // here ends its clock too.
    _switch.onCompleted = [this] {
        _leaving.reset();
        update();
    };
    const int shown = step();
    _current = std::make_unique<BootStep>(shown, this);
    // From and to are equal at first, so the pills stand still on the first frame. Step 2, for
    // example, gives widths 8, 26, 8 and opacities 0.95, 0.95, 0.30.
    for (int i = 0; i < 3; ++i) {
        _pillToW[i] = _pillFromW[i] = i + 1 == shown ? kPillCurrent : kPillOther;
        _pillToA[i] = _pillFromA[i] = i + 1 <= shown ? kPillDone : kPillLater;
    }
}

int BootPage::step() const { return shownBootStep(_model.bootStep); }

void BootPage::refresh()
{
    const int shown = step();
    // A refresh that leaves the shown step as it is, such as a model step going from 3 to 4, must
    // not restart the animations.
    if (_current && _current->step() == shown)
        return;
    // The pills set out from where they stand now, even halfway through an earlier change.
    // pillWidth() and pillOpacity() read the old targets and the running controller, so they come
    // before the new targets and before forward().
    for (int i = 0; i < 3; ++i) {
        _pillFromW[i] = pillWidth(i);
        _pillFromA[i] = pillOpacity(i);
        _pillToW[i] = i + 1 == shown ? kPillCurrent : kPillOther;
        _pillToA[i] = i + 1 <= shown ? kPillDone : kPillLater;
    }
    _leaving = std::move(_current);
    _current = std::make_unique<BootStep>(shown, this);
    // Started only now, because a controller that finishes at once calls onCompleted from inside
    // forward(), and that has to find the old step already in _leaving.
    _pills.forward();
    _switch.forward();
    update();
}

double BootPage::pillWidth(int i) const
{
    // At rest the target counts, whatever value the controller holds. Halfway along the curve, a
    // pill going from 8 to 26 is 17 wide.
    const double e = _pills.running() ? curves::easeOut(_pills.value()) : 1;
    return _pillFromW[i] + (_pillToW[i] - _pillFromW[i]) * e;
}

double BootPage::pillOpacity(int i) const
{
    const double e = _pills.running() ? curves::easeOut(_pills.value()) : 1;
    return _pillFromA[i] + (_pillToA[i] - _pillFromA[i]) * e;
}

QRectF BootPage::stepArea() const
{
    const double top = kTopGap + kWordmarkHeight;
    // Built up from the foot of the page; this edge is also the top of the pills in paintEvent().
    // A 659 px page with a 16 px line puts it at 577.
    const double bottom = height() - kBottomGap - lineStyle().lineHeight() - kPillsGap - kPillsHeight;
    return QRectF(0, top, width(), bottom - top);
}

void BootPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient ground(0, 0, 0, height());
    ground.setColorAt(0, QColor::fromRgba(kBootTop));
    ground.setColorAt(1, QColor::fromRgba(kBootBottom));
    p.fillRect(rect(), ground);
    paintDotMap(p, QRectF(0, kMapTop, 400, 240));
    QRadialGradient glow(QPointF(width() / 2.0, kGlowCentreY), kGlowSize / 2);
    glow.setColorAt(0, whiteAt(0.18));
    glow.setColorAt(1, whiteAt(0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QPointF(width() / 2.0, kGlowCentreY), kGlowSize / 2, kGlowSize / 2);

    // The step switcher: the new step slides in from the right while the old one leaves to the left.
    const QRectF area = stepArea();
    const double v = _switch.running() ? _switch.value() : 1;
    if (_leaving && _switch.running()) {
        // At v = 0.5 this is 0.125: the old step is almost gone and stands 122.5 px to the left on
        // a 400 px page. The new step mirrors it with 0.875 and 17.5 px to the right.
        const double out = curves::easeInCubic(1 - v);
        p.save();
        p.setOpacity(out);
        p.translate(-kSlide * area.width() * (1 - out), 0);
        _leaving->paint(p, area);
        p.restore();
    }
    if (_current) {
        const double in = _leaving && _switch.running() ? curves::easeOutCubic(v) : 1;
        p.save();
        p.setOpacity(in);
        p.translate(kSlide * area.width() * (1 - in), 0);
        _current->paint(p, area);
        p.restore();
    }

    // The pills and the step line.
    double total = 0;
    // At rest the row is 26 + 8 + 8 plus six margins of 4, so 66 px, and starts at x = 167 on a
    // 400 px page. Both ends of a change have this sum and the pills share one curve, so the row
    // does not shift.
    for (int i = 0; i < 3; ++i)
        total += pillWidth(i) + 2 * kPillMargin;
    double x = (width() - total) / 2;
    const double pillTop = area.bottom();
    for (int i = 0; i < 3; ++i) {
        x += kPillMargin;
        p.setBrush(whiteAt(pillOpacity(i)));
        p.drawRoundedRect(QRectF(x, pillTop, pillWidth(i), kPillsHeight), kPillsHeight / 2, kPillsHeight / 2);
        x += pillWidth(i) + kPillMargin;
    }
    const TextStyle line = lineStyle();
    drawStyledText(p, QRectF(0, pillTop + kPillsHeight + kPillsGap, width(), line.lineHeight()), bootStepLine(step()),
                   line, Qt::AlignCenter);
}

} // namespace kestro
