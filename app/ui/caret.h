// The text cursor of fields and areas: accent blue, 2 wide, blinking while the input has focus.
// The toolkit's own cursor inverts the pixels beneath it and takes no colour, so inputs hide it
// (width 0) and paint this one over their text.
#pragma once

#include "core/platform/scheduler.h"

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace kestro {

inline constexpr QRgb kCaretColour = 0xFF2563EB;
inline constexpr double kCaretWidth = 2;

class Caret {
public:
    static constexpr int kBlinkMs = 500;

    // owner: the input whose focus decides; canvas: the widget the caret is painted on.
    explicit Caret(QWidget *owner, QWidget *canvas = nullptr);

    // Shown at once and blinking from now (focus gained, text or position changed).
    void restart();
    // Hidden until the next restart (focus lost).
    void stop();
    bool shown() const { return _on && _owner && _owner->hasFocus(); }

    // Paints the caret with its top at the given point when it is shown.
    void paint(QPainter &painter, const QPointF &top, double height) const;

private:
    QPointer<QWidget> _owner;
    QPointer<QWidget> _canvas;
    Timer _blink;
    bool _on = false;
};

} // namespace kestro
