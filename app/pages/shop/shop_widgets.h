// Small pieces the shop pages share: text labels, a painted pill, the copy row with its value box,
// the blue text link, and the rebuild of a page's column.
#pragma once

#include "ui/kit.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

class QBoxLayout;
class QScrollArea;

namespace kestro {

// A plain-text label in a colour, size and weight.
PlainLabel *shopLabel(const QString &text, QRgb color, double size, int weight = 400, int maxLines = 0,
                      Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);

// A label with a line through it (old prices).
class StruckLabel : public QWidget {
public:
    StruckLabel(const QString &text, const QColor &color, double size, QWidget *parent = nullptr);
    QString text() const { return _text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _text;
    QColor _color;
    double _size;
};

// A blue text that runs onTap; underlined when asked.
QWidget *linkText(const QString &text, std::function<void()> onTap, double size = 13, bool underline = false,
                  Qt::Alignment alignment = Qt::AlignHCenter);

// The label (grey, 12) over a rounded box with the value as selectable monospace text and a small
// white "复制" pill at its right. The highlighted look is a light blue box with large blue figures.
// onCopy gets the value.
QWidget *copyRow(const QString &objectName, const QString &label, const QString &value, bool highlight,
                 std::function<void(const QString &value)> onCopy);

// Replaces the widgets of a column (old ones are deleted later: a tap may be running inside one)
// and keeps the scroll position.
void replaceColumn(QBoxLayout *column, const QList<QWidget *> &widgets, QScrollArea *scroll = nullptr);

// A fixed vertical gap.
QWidget *gap(int height);

} // namespace kestro
