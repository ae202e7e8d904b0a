/*
 * Paints a coloured band with three dots and turns left-button presses on it into calls to the
 * host. A press records its position and the dot under it; a move past the slop asks for a window
 * drag, and a release over the same dot without a drag asks for close or minimise. Drawing and hit
 * testing use the same centre and pitch constants, so a dot reacts where it is drawn.
 */
#include "title_strip.h"

#include "ground.h"

#include <QMouseEvent>
#include <QPainter>

namespace kestro {

namespace {

struct DotLook {
    const char *key;
    QRgb color;
};
// Indexed by the values of Dot, so the order must stay close, minimise, zoom.
constexpr DotLook kDots[3] = {
    {"window-close", 0xFFFF5F57},
    {"window-minimize", 0xFFFEBC2E},
    {"window-zoom", 0xFFCDCDCD},
};

} // namespace

TitleStrip::TitleStrip(HostCall host, QWidget *parent)
    : QWidget(parent), _host(std::move(host)), _color(QColor::fromRgba(kGroundBlue))
{
    setFixedHeight(kHeight);
    // The dots are keyed children for finding them; the band handles every pointer event itself.
    for (int i = 0; i < 3; ++i) {
        _dots[i] = new QWidget(this);
        _dots[i]->setObjectName(QString::fromLatin1(kDots[i].key));
        _dots[i]->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    layoutDots();
}

void TitleStrip::setColor(const QColor &color)
{
    if (color == _color)
        return;
    _color = color;
    update();
}

QRect TitleStrip::tapRect(Dot dot) const
{
    // Zoom, for example: 18 + 2 * 20 = 58, so its area covers x 48 to 67; neighbouring areas touch
    // without overlapping.
    const int centre = kFirstDotCentre + static_cast<int>(dot) * kDotPitch;
    return {centre - kDotPitch / 2, 0, kDotPitch, kHeight};
}

void TitleStrip::layoutDots()
{
    for (int i = 0; i < 3; ++i)
        _dots[i]->setGeometry(tapRect(static_cast<Dot>(i)));
}

void TitleStrip::resizeEvent(QResizeEvent *)
{
    layoutDots();
}

TitleStrip::Dot TitleStrip::dotAt(const QPoint &pos) const
{
    for (int i = 0; i < 3; ++i) {
        if (tapRect(static_cast<Dot>(i)).contains(pos))
            return static_cast<Dot>(i);
    }
    return Dot::None;
}

void TitleStrip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), _color);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal cy = kHeight / 2.0;
    for (int i = 0; i < 3; ++i) {
        const qreal cx = kFirstDotCentre + i * kDotPitch;
        p.setBrush(QColor::fromRgba(kDots[i].color));
        p.drawEllipse(QPointF(cx, cy), kDot / 2.0, kDot / 2.0);
    }
}

void TitleStrip::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    _pressed = true;
    _dragging = false;
    _pressPos = event->position().toPoint();
    _pressedDot = dotAt(_pressPos);
}

void TitleStrip::mouseMoveEvent(QMouseEvent *event)
{
    // Once a drag has started, further moves are ignored: one press asks for at most one drag.
    if (!_pressed || _dragging)
        return;
    // 2 across and 1 down make 3 and start a drag; 1 and 1 do not.
    if ((event->position().toPoint() - _pressPos).manhattanLength() < kDragSlop)
        return;
    // A drag, also one that starts on a dot: the host moves the window; no tap follows.
    _dragging = true;
    if (_host)
        _host(QStringLiteral("windowDrag"));
}

void TitleStrip::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !_pressed)
        return;
    const bool tap = !_dragging && _pressedDot != Dot::None && dotAt(event->position().toPoint()) == _pressedDot;
    // The press is cleared before the host is called, so a call that leads back into this widget
    // finds none pending.
    const Dot dot = _pressedDot;
    _pressed = false;
    _dragging = false;
    _pressedDot = Dot::None;
    if (!tap || !_host)
        return;
    if (dot == Dot::Close)
        _host(QStringLiteral("windowClose"));
    else if (dot == Dot::Minimize)
        _host(QStringLiteral("windowMinimize"));
    // The zoom dot has no action.
}

} // namespace kestro
