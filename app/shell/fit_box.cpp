/*
 * Derives one scale from the size of the box and the design size, then either moves the content as
 * a child or shows it through a graphics view. The switch is one-way: once the view exists, later
 * fits go through scaled(), even at scale 1.
 */
#include "shell/fit_box.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kestro {

namespace {
// Closer to 1 than this counts as unscaled (rounding of physical window sizes).
constexpr double kScaleTolerance = 0.004;
}

// The design size is read here, so the content must already have its final size.
FitBox::FitBox(QWidget *content, QWidget *parent) : QWidget(parent), _content(content), _design(content->size())
{
    _content->setParent(this);
    _content->setFixedSize(_design);
    resize(_design);
    plain();
}

void FitBox::resizeEvent(QResizeEvent *)
{
    scheduleFit();
}

void FitBox::scheduleFit()
{
    if (_fitQueued)
        return;
    _fitQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the fit, so that a resize caused by it can queue another.
        _fitQueued = false;
        fit();
    });
}

void FitBox::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Qt::white);
}

void FitBox::fit()
{
    if (width() <= 0 || height() <= 0 || _design.isEmpty())
        return;
    // The smaller ratio makes both sides fit: a 400 by 800 design in a 600 by 1000 box gets
    // min(1.5, 1.25) = 1.25.
    double s = std::min(width() / double(_design.width()), height() / double(_design.height()));
    if (std::abs(s - 1.0) < kScaleTolerance)
        s = 1;
    if (s == 1 && !_view)
        plain();
    else
        scaled(s);
}

void FitBox::plain()
{
    _scale = 1;
    _content->move((width() - _design.width()) / 2, (height() - _design.height()) / 2);
    _content->show();
}

void FitBox::scaled(double s)
{
    if (!_view) {
        _view = new QGraphicsView(this);
        _scene = new QGraphicsScene(_view);
        _view->setScene(_scene);
        _view->setFrameShape(QFrame::NoFrame);
        _view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _view->setBackgroundBrush(Qt::white);
        _view->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
        _view->setAlignment(Qt::AlignCenter);
        // A scene accepts only a widget without a parent, so the content leaves the box first.
        _content->setParent(nullptr);
        _proxy = _scene->addWidget(_content);
        _scene->setSceneRect(QRectF(QPointF(0, 0), QSizeF(_design)));
    }
    _scale = s;
    _view->setGeometry(rect());
    _view->setTransform(QTransform::fromScale(s, s));
    _view->centerOn(_design.width() / 2.0, _design.height() / 2.0);
    _view->show();
}

} // namespace kestro
