// The power button's pictures (spinner, success sequence, waving dots, end sequence, halo pulse, ring),
// the ground ripple, the bottom-sheet outline and the header's scan glyph. Every painter is a pure
// function of its inputs (times in seconds, progress values 0..1), so a test can render any moment.
//
// Button painters draw on a square canvas; offsets are from its centre, y grows downward, angles
// run clockwise from the positive x axis (-90 is the top).
#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace kestro {

inline constexpr QRgb kSlate = 0xFF3E546F;
inline constexpr QRgb kGreen = 0xFF4BE160;
// The button's drawing canvas, centred in its 190 x 190 tap target.
inline constexpr double kButtonCanvas = 187;
inline constexpr double kButtonStroke = 6.5;

// The common cubic-Bezier curves by their control points, and the elastic spring.
namespace curves {
double cubic(double x1, double y1, double x2, double y2, double t);
double easeIn(double t);
double easeOut(double t);
double easeInOut(double t);
double easeInCubic(double t);
double easeOutCubic(double t);
double elasticOut(double t, double period = 0.4);
} // namespace curves

// (t - a) / (b - a) clamped to 0..1.
double interval(double t, double a, double b);

// The arc that grows while a connect starts: sweep progress 0..1 of a 76 degree arc from the top.
void paintSpinner(QPainter &painter, const QRectF &canvas, double progress);
// The success sequence at t seconds (0..1.95); spinPhase is where the spinner was at success (0..1).
void paintDone(QPainter &painter, const QRectF &canvas, double t, double spinPhase);
// The disconnect's dots: spin is the repeating 1 s phase, entry the entry progress (0..1).
void paintDots(QPainter &painter, const QRectF &canvas, double spin, double entry);
// The dots drawing back into the dark power symbol, t seconds (0..0.45).
void paintEnd(QPainter &painter, const QRectF &canvas, double t);
// A soft ring that swells out of the button ring and fades (progress 0..1, clamped).
void paintHalo(QPainter &painter, const QRectF &canvas, double progress, double strength);
// The button ring: a circle on the canvas edge (the stroke's outer edge touches it).
void paintButtonRing(QPainter &painter, const QRectF &canvas, const QColor &color);
// The fading power symbol of a starting connect: scaled about the centre, at an opacity.
void paintFadingPower(QPainter &painter, const QRectF &canvas, const QColor &ring, const QColor &bar, double scale,
                      double opacity);

// A disc of radius around centre, filled with a vertical gradient over the whole page.
void paintRipple(QPainter &painter, const QSizeF &page, const QPointF &centre, double radius, const QColor &top,
                 const QColor &bottom);
// The ripple's radius at controller value v: toward blue or toward slate.
double rippleRadius(bool towardBlue, double v, const QSizeF &page, const QPointF &centre);

// The white bottom sheet with its raised right end (shifts are 0 on the fixed page).
QPainterPath sheetPath(const QSizeF &page, double dy = 0, double dx = 0);
void paintSheet(QPainter &painter, const QSizeF &page, double dy = 0, double dx = 0);

// The header's scan glyph in a box (drawn 19.5 x 19.5).
void paintScanIcon(QPainter &painter, const QRectF &box, const QColor &color = Qt::white);

} // namespace kestro
