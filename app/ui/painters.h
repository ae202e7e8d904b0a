// The product's drawn marks and the dotted world map behind the main, sign-in and boot screens.
#pragma once

#include <QColor>
#include <QWidget>

namespace kestro {

// Draws the wordmark's first letter in box: round-capped strokes on a 29 x 29 design square.
void paintWordmarkK(QPainter &painter, const QRectF &box, const QColor &color, double strokeFactor);
// Draws the wordmark's last letter in box: filled rounded shapes on a 14.3 x 25 design box.
void paintWordmarkO(QPainter &painter, const QRectF &box, const QColor &color);

class Wordmark : public QWidget {
public:
    Wordmark(double height, bool coloured, QWidget *parent = nullptr);
    static QColor colorFor(bool coloured);
    // Width of the mark at a height (the row's proportions).
    static double widthFor(double height);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    double _height;
    bool _coloured;
};

class Logo : public QWidget {
public:
    explicit Logo(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent *) override;
};

class PowerGlyph : public QWidget {
public:
    PowerGlyph(const QColor &ring, const QColor &bar, QWidget *parent = nullptr);
    void setColors(const QColor &ring, const QColor &bar); // repaints only on a change
    static void paint(QPainter &painter, const QRectF &box, const QColor &ring, const QColor &bar);
    QSize sizeHint() const override { return {70, 70}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor _ring, _bar;
};

class DotMap : public QWidget {
public:
    static constexpr int kRows = 29;
    static constexpr int kCols = 68;
    explicit DotMap(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {400, 240}; }
    // Whether cell (row, col) holds a dot; and the number of dots.
    static bool hasDot(int row, int col);
    static int dotCount();
    // Centre of a cell's dot for a painted size.
    static QPointF dotCentre(int row, int col, const QSizeF &size);

protected:
    void paintEvent(QPaintEvent *) override;
};

// Draws the dot map in box (its design size is 400 x 240).
void paintDotMap(QPainter &painter, const QRectF &box);

} // namespace kestro
