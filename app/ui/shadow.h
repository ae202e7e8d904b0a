// Soft shadows of rounded shapes, blurred once per shape and colour and then drawn from a cache, so
// no frame ever blurs.
#pragma once

#include <QColor>
#include <QGraphicsEffect>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <functional>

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

// How far a shadow reaches beyond the shape that casts it, on its worst side.
double shadowReach(const ShadowSpec &shadow);

// Where the shadow of a shape placed at rect can be seen: the shape moved by the offset and grown to
// where the blurred edge fades below one grey level of the shadow's colour. A parent that cuts into
// this area leaves a hard edge in the shadow.
QRectF visibleShadowArea(const QRectF &rect, const ShadowSpec &shadow);

struct ShadowShape {
    QRectF rect;
    double radius = 0;
    ShadowSpec shadow;
};

// Paints a control's shadows outside its own box: a widget cannot paint beyond its geometry, so
// the shadows are drawn by this effect into the parent, under the widget, before the widget paints
// itself. shapes() gives the shadows in the widget's coordinates; reach is how far any of them can
// fall outside the box (the repaint area). Call update() on the widget when the shapes change.
class OuterShadows : public QGraphicsEffect {
public:
    using Shapes = std::function<QList<ShadowShape>()>;
    OuterShadows(QWidget *widget, Shapes shapes, double reach);
    // The shadows as they are now, in the widget's coordinates.
    QList<ShadowShape> shapes() const { return _shapes ? _shapes() : QList<ShadowShape>(); }

protected:
    QRectF boundingRectFor(const QRectF &rect) const override;
    void draw(QPainter *painter) override;

private:
    Shapes _shapes;
    double _reach;
};

} // namespace kestro
