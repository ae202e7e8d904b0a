// Small painting helpers shared by the controls.
#pragma once

#include "ui/text_style.h"

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace kestro {

// Draws text in a style inside rect, wrapped to at most maxLines lines, the last one ending with an
// ellipsis when the text does not fit. Gives the height used.
double drawStyledText(QPainter &painter, const QRectF &rect, const QString &text, const TextStyle &style,
                      Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter, int maxLines = 1);

// Height the text needs in a width (at most maxLines lines).
double styledTextHeight(const QString &text, const TextStyle &style, double width, int maxLines);

// Number of Unicode code points.
int codePoints(const QString &text);

// An opaque colour of the low 24 bits (0xRRGGBB).
QColor rgbColor(qint64 rgb);

} // namespace kestro
