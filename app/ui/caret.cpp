/*
 * Flips a flag on a repeating timer and repaints the canvas each time; painting also asks whether
 * the owner has focus.
 */
#include "ui/caret.h"

#include <QPainter>

namespace kestro {

Caret::Caret(QWidget *owner, QWidget *canvas) : _owner(owner), _canvas(canvas ? canvas : owner) {}

void Caret::restart()
{
    _on = true;
    _blink = Scheduler::instance().every(kBlinkMs, [this] {
        _on = !_on;
        // The canvas is held weakly and is null here once that widget is gone.
        if (_canvas)
            _canvas->update();
    });
    if (_canvas)
        _canvas->update();
}

void Caret::stop()
{
    _blink.cancel();
    _on = false;
    if (_canvas)
        _canvas->update();
}

void Caret::paint(QPainter &painter, const QPointF &top, double height) const
{
    if (!shown())
        return;
    painter.fillRect(QRectF(top.x(), top.y(), kCaretWidth, height), QColor::fromRgba(kCaretColour));
}

} // namespace kestro
