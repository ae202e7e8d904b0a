// Country flags drawn with simple vector shapes for the round country badge, and the fall-backs for
// codes without a drawing.
#pragma once

#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPainter;

namespace kestro {

class CountryFlag : public QWidget {
public:
    static constexpr int kWidth = 34;
    static constexpr int kHeight = 22;

    // code: a code that has() accepts; the second flag is kept for the badge's call and not read.
    explicit CountryFlag(const QString &code, bool unused = false, QWidget *parent = nullptr);

    QString code() const { return _code; }
    QSize sizeHint() const override { return {kWidth, kHeight}; }

    // Whether a flag is drawn for the code (any letter case).
    static bool has(const QString &code);
    // The two regional-indicator symbols of a two-letter A-Z code (any letter case), else "".
    static QString emoji(const QString &code);
    // The codes with a drawing, upper case, in table order.
    static QStringList codes();
    // Draws the flag of code into rect; a code without a drawing draws nothing and gives false.
    static bool paint(QPainter &painter, const QString &code, const QRectF &rect);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _code;
};

} // namespace kestro
