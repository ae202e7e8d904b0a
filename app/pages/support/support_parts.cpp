/*
 * Supplies the shell and card pieces shared by the support pages. A framed page owns one frame of
 * fixed page size; subclasses replace its rows through setRows and may then call revealMessage for
 * a line among them.
 */
#include "support_parts.h"

#include "ui/widgets.h"

#include <QLayout>

namespace kestro {

namespace {

constexpr int kTopGap = 17; // 12 below the header, which covers the body's first 5
constexpr double kHeadingSize = 15.5;

} // namespace

CardStyle supportCardStyle(int gapBelow)
{
    CardStyle style;
    style.margin = QMargins(15, 0, 15, gapBelow);
    return style;
}

PlainLabel *cardHeading(const QString &text)
{
    LabelOptions o;
    o.weight = 700;
    return new PlainLabel(text, QColor::fromRgba(kTextPrimary), kHeadingSize, o);
}

QWidget *topGap()
{
    auto *gap = new QWidget;
    gap->setFixedHeight(kTopGap);
    return gap;
}

FramedPage::FramedPage(const QString &title, std::function<void()> onBack, QWidget *parent)
    : Page(parent), _onBack(std::move(onBack))
{
    setFixedSize(kPageW, kPageH);
    // Receives a copy of the back action; the member is kept because retitle needs it for the next
    // frame.
    _frame = new PageFrame(title, _onBack, this);
    _frame->setGeometry(0, 0, kPageW, kPageH);
}

void FramedPage::retitle(const QString &title)
{
    auto *next = new PageFrame(title, _onBack, this);
    next->setGeometry(0, 0, kPageW, kPageH);
    QLayout *rows = _frame->column()->layout();
    // Collected first, because taking widgets out while counting through the layout would shift
    // the indexes and skip some.
    QList<QWidget *> moving;
    for (int i = 0; i < rows->count(); ++i) {
        if (QWidget *w = rows->itemAt(i)->widget())
            moving << w;
    }
    for (QWidget *w : moving)
        next->addChild(w);
    // Only after the move: deleting the frame earlier would delete the rows still inside it.
    delete _frame;
    _frame = next;
    // Qt keeps a child hidden when it is added to a visible parent, until it is shown.
    _frame->show();
}

void FramedPage::revealMessage(QWidget *line, const QString &message)
{
    _message.shown(_frame->scrollArea(), line, message);
}

void FramedPage::setRows(const QList<QWidget *> &rows)
{
    QList<QWidget *> all{topGap()};
    all += rows;
    _frame->setChildren(all);
}

} // namespace kestro
