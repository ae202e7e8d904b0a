/*
 * Builds the small widgets shared by the shop pages: labels, struck-through prices, links, copy
 * rows and spacers, plus the routine that swaps the contents of a page column. The factory
 * functions return widgets without a parent, so the caller has to put them into a layout or
 * otherwise own them. replaceColumn is the counterpart: it takes such widgets in and disposes of
 * the ones they replace.
 */
#include "pages/shop/shop_widgets.h"

#include "i18n/i18n.h"
#include "ui/text_style.h"

#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QTextEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QtMath>

namespace kestro {

namespace {

constexpr QRgb kCopyBox = 0xFFF1F5F9;
constexpr QRgb kCopyBoxHighlight = 0xFFEFF6FF;
// The leading 66 is the alpha, about 40 percent, so the colour has to go through QColor::fromRgba;
// the QColor constructor for a QRgb ignores alpha.
constexpr QRgb kCopyBorderHighlight = 0x662563EB;
constexpr double kCopyRadius = 10;
const char *const kMono = "Menlo";

// The value of a copy row: plain, selectable text that wraps anywhere (addresses have no blanks),
// as tall as its lines.
class ValueText : public QTextEdit {
public:
    ValueText(const QString &text, const QColor &color, double size, int weight, const QString &family)
    {
        setObjectName(QStringLiteral("copy-value"));
        setReadOnly(true);
        setAcceptRichText(false);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAnywhere);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setContextMenuPolicy(Qt::NoContextMenu);
        // Widget, viewport and style sheet are all made see-through so that the fill of the
        // surrounding box shows behind the text.
        setAttribute(Qt::WA_TranslucentBackground);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("background: transparent;"));
        TextStyleOptions o;
        o.weight = weight;
        o.family = family;
        const TextStyle style = textStyle(color, size, o);
        setFont(style.font());
        QPalette pal = palette();
        pal.setColor(QPalette::Text, color);
        setPalette(pal);
        // With no document margin the document's height is that of its lines alone, which
        // fitHeight relies on.
        document()->setDocumentMargin(0);
        setPlainText(capText(text));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // No layout has set a width yet, so 200 is a provisional one; resizeEvent measures again
        // with the real width.
        fitHeight(200);
    }
    QString text() const { return toPlainText(); }
    // The height is the one fitHeight fixed last, so the layout follows the wrapped text.
    QSize sizeHint() const override { return QSize(120, height()); }
    QSize minimumSizeHint() const override { return QSize(40, height()); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The base class runs first so that the viewport already has its new width when it is
        // read.
        QTextEdit::resizeEvent(event);
        fitHeight(viewport()->width());
    }

private:
    void fitHeight(int width)
    {
        // A viewport without width cannot wrap text, so the last height stays.
        if (width <= 0)
            return;
        document()->setTextWidth(width);
        const int h = qCeil(document()->size().height());
        // Setting the height causes another resize event. The width is unchanged then, the same
        // height comes out, and this test ends the cycle.
        if (h != height())
            setFixedHeight(h);
    }
};

} // namespace

PlainLabel *shopLabel(const QString &text, QRgb color, double size, int weight, int maxLines, Qt::Alignment alignment)
{
    LabelOptions o;
    o.weight = weight;
    o.maxLines = maxLines;
    o.alignment = alignment;
    return new PlainLabel(text, QColor::fromRgba(color), size, o);
}

// ---- StruckLabel

StruckLabel::StruckLabel(const QString &text, const QColor &color, double size, QWidget *parent)
    : QWidget(parent), _text(text), _color(color), _size(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Measured with the same colour and size that paintEvent uses, so the two have to change together.
// The width is rounded up plus one pixel, to keep the last glyph from being clipped.
QSize StruckLabel::sizeHint() const
{
    const TextStyle st = textStyle(_color, _size);
    return QSize(qCeil(textWidth(_text, st)) + 1, qCeil(QFontMetricsF(st.font()).height()));
}

void StruckLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QFont f = textStyle(_color, _size).font();
    // The strike line is set on a copy of the font just for painting; it does not alter the text's
    // width, so sizeHint can leave it out.
    f.setStrikeOut(true);
    p.setFont(f);
    p.setPen(_color);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, _text);
}

// ---- links and copy rows

QWidget *linkText(const QString &text, std::function<void()> onTap, double size, bool underline, Qt::Alignment alignment)
{
    // Links are short: one line at their natural width.
    LabelOptions o;
    o.weight = 600;
    o.wrap = false;
    o.alignment = alignment | Qt::AlignVCenter;
    auto *label = new PlainLabel(text, QColor::fromRgba(kAccent), size, o);
    if (underline) {
        // font() gives a copy, so the change has to be set back on the label.
        QFont f = label->font();
        f.setUnderline(true);
        label->setFont(f);
    }
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return tappable(std::move(onTap), label);
}

// A caption above a box that holds the value and a copy pill. The highlighted form differs in
// fill, border, text colour, size and weight, not in structure.
QWidget *copyRow(const QString &objectName, const QString &label, const QString &value, bool highlight,
                 std::function<void(const QString &value)> onCopy)
{
    auto *row = new QWidget;
    row->setObjectName(objectName);
    auto *v = new QVBoxLayout(row);
    v->setContentsMargins(0, 10, 0, 0);
    v->setSpacing(6);
    v->addWidget(shopLabel(label, kTextSecondary, 12));

    CardStyle style;
    style.radius = kCopyRadius;
    style.margin = QMargins();
    style.padding = QMargins(12, 10, 8, 10);
    style.fill = QColor::fromRgba(highlight ? kCopyBoxHighlight : kCopyBox);
    style.border = QColor::fromRgba(kCopyBorderHighlight);
    // The border colour is set either way; a width of 0 is what hides it on a plain row.
    style.borderWidth = highlight ? 1 : 0;
    auto *box = new Card(style);
    auto *h = new QHBoxLayout;
    h->setSpacing(8);
    auto *text = new ValueText(value, QColor::fromRgba(highlight ? kAccent : kTextPrimary), highlight ? 22 : 14,
                               highlight ? 800 : 400, QString::fromLatin1(kMono));
    // The stretch of 1 gives the text all spare width, while the pill keeps its natural size.
    h->addWidget(text, 1, Qt::AlignVCenter);
    CopyPillLook look;
    look.color = QColor::fromRgba(kAccent);
    look.fill = Qt::white;
    look.border = QColor::fromRgba(kLine);
    look.size = 13;
    look.icon = false;
    look.padding = QMargins(10, 4, 10, 4);
    // Callback and value are captured by copy, because the pill outlives this call. The callback
    // gets the value as passed in, not the displayed text, which went through capText.
    auto *pill = new CopyPill(L(QStringLiteral("复制")), [onCopy, value] { onCopy(value); }, look);
    pill->setObjectName(QStringLiteral("copy-button"));
    h->addWidget(pill, 0, Qt::AlignVCenter);
    box->addLayout(h);
    v->addWidget(box);
    return row;
}

// Empties the column and fills it with the given widgets while keeping the scroll position. None
// of the new widgets may still be in the column, since everything found there is scheduled for
// deletion.
void replaceColumn(QBoxLayout *column, const QList<QWidget *> &widgets, QScrollArea *scroll)
{
    const int at = scroll ? scroll->verticalScrollBar()->value() : 0;
    while (QLayoutItem *item = column->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // A replaced widget may be the one whose tap led here, so it is deleted only once
            // control is back in the event loop; hiding it keeps it from showing until then.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the item over to the caller. Deleting it frees only the layout's wrapper or
        // stretch, not the widget.
        delete item;
    }
    for (QWidget *w : widgets)
        column->addWidget(w);
    // Takes up the leftover height so the widgets stay at the top; the next call removes it with
    // the other items.
    column->addStretch(1);
    if (scroll && at > 0) {
        QPointer<QScrollArea> guard(scroll);
        // The scroll bar's range still belongs to the old content here, and setValue clamps to the
        // range. Waiting one turn of the event loop lets the new layout settle first.
        QTimer::singleShot(0, scroll, [guard, at] {
            if (guard)
                guard->verticalScrollBar()->setValue(at);
        });
    }
}

QWidget *gap(int height)
{
    auto *w = new QWidget;
    w->setFixedHeight(height);
    // Clicks on the empty space go to the widget beneath instead of stopping here.
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    return w;
}

} // namespace kestro
