// Soft shadows of rounded shapes, blurred once per shape and colour and then drawn from a cache, so
// no frame ever blurs.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>

namespace kestro {

struct ShadowSpec {
    QColor color;
    double dy = 0;    // offset down
    double blur = 0;  // blur radius as designers give it
};

// Draws the shadow of a rounded rectangle (radius r) placed at rect.
void drawShadow(QPainter &painter, const QRectF &rect, double radius, const ShadowSpec &shadow);

// Draws the shadow of any closed path, blurred once per path, colour and device scale (the key names
// the path; a caller keeps one key per shape).
void drawPathShadow(QPainter &painter, const QString &key, const QPainterPath &path, const ShadowSpec &shadow);

// Number of blurred pictures kept (tests).
int shadowCacheSize();

} // namespace kestro
