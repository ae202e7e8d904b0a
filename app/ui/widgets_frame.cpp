// PageFrame, TopBar, Group, Divider1 and the row height they hand down.
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/paint_util.h"
#include "ui/widgets.h"

#include <QEvent>
#include <QGraphicsEffect>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kestro {

namespace {
constexpr const char *kRowHeightProperty = "ks_rowHeight";
constexpr double kHeaderH = 52;
constexpr double kBodyTop = 47;
constexpr double kTopBarTop = 8;
constexpr double kTopBarH = 36;
constexpr double kChevron = 28.5;
constexpr QRgb kHeaderFrom = 0xFF1D5BFF;
constexpr QRgb kHeaderTo = 0xFF2563EB;
constexpr int kShrunk = 44;
constexpr int kGrown = 56;
// Free height needed before rows grow. In a body of 612, at most ten rows of 50 leave this much,
// and growing them by 6 each adds 60, which still fits.
constexpr double kGrowSlack = 90;
constexpr double kGroupRadius = 16;

// Clips a group and its rows to the rounded card, with smooth corners.
class CardClip : public QGraphicsEffect {
public:
    // The group is the effect's parent and deletes it, so the pointer back to the group stays
    // valid for the effect's lifetime.
    explicit CardClip(Group *group) : QGraphicsEffect(group), _group(group) { group->setGraphicsEffect(this); }

protected:
    // Works on a picture of the group with its rows already in it, in device pixels, so the rows
    // are cut by the same rounded shape as the card.
    void draw(QPainter *painter) override
    {
        QPoint offset;
        QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
        if (pixmap.isNull())
            return;
        // Everything of the group outside its rounded card is wiped (smooth at the corners).
        QPainterPath outside;
        // With this rule the card, lying inside the larger rectangle, counts as a hole, and only
        // the area around it is filled.
        outside.setFillRule(Qt::OddEvenFill);
        outside.addRect(QRectF(_group->rect()).adjusted(-1, -1, 1, 1));
        outside.addRoundedRect(_group->cardRect(), kGroupRadius, kGroupRadius);
        const QTransform toDevice = painter->worldTransform();
        {
            // The inner block ends this painter before the pixmap is drawn.
            QPainter mask(&pixmap);
            mask.setRenderHint(QPainter::Antialiasing);
            // Erases by the opacity of what is painted; the black itself never shows. Partly
            // covered pixels at the corners are partly erased, which gives the smooth edge.
            mask.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            mask.translate(-offset);
            // Combined with the shift above: group coordinates are first mapped to the device and
            // then moved by the offset into the pixmap.
            mask.setTransform(toDevice, true);
            mask.fillPath(outside, Qt::black);
        }

        painter->save();
        // The pixmap is in device pixels already; leaving the transform on would apply it twice.
        painter->setWorldTransform(QTransform());
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    Group *_group;
};
} // namespace

int RowSize::of(const QWidget *widget)
{
    // Starts at the widget itself and goes up, so the nearest holder wins.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kRowHeightProperty);
        if (v.isValid())
            return v.toInt();
    }
    return kDefault;
}

void RowSize::set(QWidget *holder, int height)
{
    // Must be stored first, because the rows read it back through RowSize::of. The search also
    // reaches rows nested in groups.
    holder->setProperty(kRowHeightProperty, height);
    for (QWidget *child : holder->findChildren<QWidget *>())
        if (auto *row = dynamic_cast<RowWidget *>(child))
            row->applyRowHeight();
}

RowWidget::RowWidget(QWidget *parent) : QWidget(parent)
{
    // During construction this runs RowWidget's own version, so a subclass that overrides it has
    // to apply its height itself.
    applyRowHeight();
}

void RowWidget::applyRowHeight()
{
    setFixedHeight(RowSize::of(this));
}

bool RowWidget::event(QEvent *event)
{
    // A row built without a parent starts at the default 50 and takes the holder's height once it
    // is placed below one.
    if (event->type() == QEvent::ParentChange)
        applyRowHeight();
    return QWidget::event(event);
}

// ---- TopBar ----

TopBar::TopBar(const QString &title, std::function<void()> onBack, QWidget *parent)
    : QWidget(parent), _title(title), _onBack(std::move(onBack))
{
    // Without tracking, moves arrive only while a button is held and the cursor would not change
    // on hover.
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
}

void TopBar::setTitle(const QString &title)
{
    if (title == _title)
        return;
    _title = title;
    update();
}

QRectF TopBar::tapRect() const
{
    // Style and gap have to match paintEvent, so that the clickable width ends with the title.
    const TextStyle st = textStyle(Qt::white, 17, {.letterSpacing = 0.2, .weight = 600});
    const double w = kChevron + 4 + textWidth(_title, st);
    return QRectF(10, (height() - kChevron) / 2, w, kChevron);
}

void TopBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tap = tapRect();
    icons::paint(p, QRectF(tap.left(), tap.top(), kChevron, kChevron), icons::ChevronLeft, kChevron, Qt::white);
    const TextStyle st = textStyle(Qt::white, 17, {.letterSpacing = 0.2, .weight = 600});
    drawStyledText(p, QRectF(tap.left() + kChevron + 4, 0, width() - tap.left() - kChevron - 4, height()), _title, st);
}

void TopBar::mouseMoveEvent(QMouseEvent *event)
{
    setCursor(tapRect().contains(event->position()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TopBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && tapRect().contains(event->position()) && _onBack)
        _onBack();
}

// ---- PageFrame ----

PageFrame::PageFrame(const QString &title, std::function<void()> onBack, QWidget *parent) : QWidget(parent)
{
    setFixedSize(kPageW, kPageH);
    _scroll = groundScrollArea(this);
    _scroll->setGeometry(0, int(kBodyTop), kPageW, int(kPageH - kBodyTop));
    _column = new QWidget;
    _column->setAutoFillBackground(false);
    _column->setProperty(kRowHeightProperty, _rowHeight);
    auto *layout = new QVBoxLayout(_column);
    // The header covers the top of the body: the first card's own top margin places it at 52.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // This stretch stays the last item: addChild inserts before it and setChildren leaves it in
    // place.
    layout->addStretch(1);
    _scroll->setWidget(_column);
    _column->installEventFilter(this);
    _scroll->viewport()->installEventFilter(this);

    _header = new QWidget(this);
    _header->setAttribute(Qt::WA_TransparentForMouseEvents);
    _header->setGeometry(0, 0, kPageW, int(kHeaderH));
    _header->installEventFilter(this);
    // Created after the header and so stacked above it.
    _topBar = new TopBar(title, std::move(onBack), this);
    _topBar->setGeometry(0, int(kTopBarTop), kPageW, int(kTopBarH));
}

void PageFrame::setChildren(const QList<QWidget *> &children)
{
    auto *layout = static_cast<QVBoxLayout *>(_column->layout());
    while (layout->count() > 1) {
        QLayoutItem *item = layout->takeAt(0);
        // Deleted later (a tap may be running in it) but gone from view at once.
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // The row height and _grown carry over: a page that has shrunk to 44 keeps 44 for its new
    // rows.
    for (QWidget *child : children)
        addChild(child);
}

void PageFrame::addChild(QWidget *child)
{
    auto *layout = static_cast<QVBoxLayout *>(_column->layout());
    layout->insertWidget(layout->count() - 1, child);
    // A group moved into the column gets the parent change itself, but the rows inside it do not,
    // so the height is pushed down to them here.
    RowSize::set(_column, _rowHeight);
    scheduleFit();
}

void PageFrame::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kSubPageGround));
}

bool PageFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _header && event->type() == QEvent::Paint) {
        QPainter p(_header);
        QLinearGradient g(0, 0, 0, kHeaderH);
        g.setColorAt(0, QColor::fromRgba(kHeaderFrom));
        g.setColorAt(1, QColor::fromRgba(kHeaderTo));
        p.fillRect(_header->rect(), g);
        return true;
    }
    if ((watched == _column || watched == _scroll->viewport())
        && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show))
        scheduleFit();
    return QWidget::eventFilter(watched, event);
}

void PageFrame::scheduleFit()
{
    // Many layout events in one pass lead to a single queued fit.
    if (_fitQueued)
        return;
    _fitQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the fit, since the fit may change the height and queue the next one.
            _fitQueued = false;
            runRowFit();
        },
        Qt::QueuedConnection);
}

void PageFrame::runRowFit()
{
    // A hidden page is skipped; the Show event seen by the filter queues the fit again.
    if (!isVisible())
        return;
    QLayout *layout = _column->layout();
    layout->activate();
    // The rows' own height (the trailing stretch adds nothing to the minimum).
    const double rows = layout->minimumSize().height();
    const double visible = _scroll->viewport()->height();
    if (visible <= 0 || rows <= 0)
        return;
    // With 612 visible, thirteen rows of 50 (650) shrink to 44 (572), eleven (550) stay and eight
    // (400) grow to 56. Each change queues another fit, but the height can grow only once and
    // never leaves 44, so the sequence ends.
    if (rows > visible + 0.5 && _rowHeight > kShrunk) {
        setRowHeight(kShrunk);
    } else if (!_grown && rows < visible - kGrowSlack && _rowHeight == RowSize::kDefault) {
        _grown = true;
        setRowHeight(kGrown);
    }
}

void PageFrame::setRowHeight(int height)
{
    _rowHeight = height;
    RowSize::set(_column, height);
    _column->layout()->activate();
    scheduleFit();
}

// ---- Group ----

Group::Group(const QList<QWidget *> &children, double top, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    // A top of 0 stands for the default margin of 5.
    layout->setContentsMargins(14, int(top == 0 ? 5 : top), 14, 5);
    layout->setSpacing(0);
    for (QWidget *c : children)
        layout->addWidget(c);
    new CardClip(this);
}

QRectF Group::cardRect() const
{
    // Taken from the layout margins, so border, clip and rows share one rectangle.
    return QRectF(rect().marginsRemoved(layout()->contentsMargins()));
}

void Group::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(kLine), 1));
    p.setBrush(Qt::white);
    // Rectangle and radius shrink by half the pen, so the border's outer edge follows the clip's
    // radius of 16.
    p.drawRoundedRect(cardRect().adjusted(0.5, 0.5, -0.5, -0.5), kGroupRadius - 0.5, kGroupRadius - 0.5);
}

// ---- Divider1 ----

Divider1::Divider1(const QColor &color, double indent, QWidget *parent) : QWidget(parent), _color(color), _indent(indent)
{
    setFixedHeight(1);
}

void Divider1::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QColor c = _color;
    // Scales the colour's own opacity, so a translucent divider gets fainter in proportion.
    c.setAlphaF(c.alphaF() * 0.75f);
    p.fillRect(QRectF(_indent, 0, width() - 2 * _indent, 0.75), c);
}

} // namespace kestro
