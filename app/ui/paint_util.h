// Small painting helpers shared by the controls.
#pragma once

#include "ui/text_style.h"

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <functional>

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

// The scale of the device a painter actually paints on. A widget's painter reports the widget as its
// device even when the widget is rendered into a picture of another scale; the paint engine knows
// the picture.
double paintedScale(const QPainter &painter);

// Draws what paint draws inside area (painter coordinates) from a picture made once per key, area,
// device scale and place within the device pixel grid; every later call blends that picture pixel
// for pixel. For layers that stay the same for many frames. The picture is blended as one layer at
// the painter's opacity. Under a rotation, a shear or a mirrored or uneven scale, paint draws
// directly.
void drawCached(QPainter &painter, const QString &key, const QRectF &area, const std::function<void(QPainter &)> &paint);

// Blends a picture of device pixels made for the painter's device scale, its top left at a point in
// painter coordinates moved to the nearest whole device pixel: a plain blend, nothing resampled.
// Under any other transform than that scale the picture is drawn transformed.
void drawDevicePixels(QPainter &painter, const QPointF &topLeft, const QImage &picture, double scale);

// Number of pictures drawCached keeps (tests).
int cachedLayerCount();

} // namespace kestro
