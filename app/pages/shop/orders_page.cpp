/*
 * Lists the account's orders as cards in a page frame and keeps their time lines running.
 * refresh() makes a key of the order data and of the parts that depend on the clock; while it is
 * unchanged, only the labels registered in _timeValues get new text. A changed key clears that
 * table and builds the cards again through orderCard(), which registers the new labels, and a
 * status line for the model's message closes the list.
 */
#include "pages/shop/orders_page.h"

#include "pages/service_text.h"
#include "pages/shop/shop_widgets.h"

#include "core/platform/async.h"
#include "i18n/format.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/icons.h"
#include "ui/widgets.h"

#include <QBoxLayout>

namespace kestro {

namespace {

constexpr int kSide = 15;
constexpr int kFirstTop = 12;
constexpr int kCardGap = 10;
const char *const kMono = "Menlo";
const ShadowSpec kCardShadow{QColor::fromRgba(0x0A0F172A), 2, 6};

// Builds one row of label and value; the value takes the remaining width and becomes a child of
// the row. The 8 pixels above belong to the row, so a row that is left out leaves no gap.
QWidget *detailLine(const QString &objectName, const QString &label, QWidget *value)
{
    auto *row = new QWidget;
    row->setObjectName(objectName);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 8, 0, 0);
    h->setSpacing(10);
    auto *l = shopLabel(label, kTextSecondary, 12.5);
    l->setWordWrap(false);
    h->addWidget(l);
    h->addWidget(value, 1);
    return row;
}

PlainLabel *valueLabel(const QString &text)
{
    LabelOptions o;
    o.wrap = false;
    o.alignment = Qt::AlignRight | Qt::AlignVCenter;
    auto *label = new PlainLabel(text, QColor::fromRgba(kTextPrimary), 12.5, o);
    label->setObjectName(QStringLiteral("value"));
    return label;
}

} // namespace

OrdersPage::OrdersPage(AppModel &model, QWidget *parent) : Page(parent), _model(model)
{
    setObjectName(QStringLiteral("orders-page"));
    resize(kPageW, kPageH);
    _frame = new PageFrame(serviceText(QStringLiteral("订单记录")), [this] { _model.goTo(Screen::center); }, this);
    refresh();
}

void OrdersPage::refresh()
{
    // The time left of a pending order changes in place; everything else shown is in the key.
    const QDateTime now = _model.wallNow();
    ShownKey key;
    key << _model.orders << _model.message << _model.messageError;
    for (const Order &order : _model.orders) {
        // The pill, the resume flag and the kind of time line can change with the clock alone
        // while the order's record stays the same, so they are part of the key and force a
        // rebuild. line->value is left out because it is written in place below.
        const std::optional<DetailLine> line = orderTimeLine(order, now);
        key << orderPill(order, now).text << order.canResume(now) << (line ? line->key : QString());
    }
    if (!_shown.changed(key)) {
        for (const Order &order : _model.orders) {
            const std::optional<DetailLine> line = orderTimeLine(order, now);
            // An id without a label yields a null pointer, and a QPointer turns null when its
            // label is deleted; both cases are skipped.
            if (PlainLabel *value = _timeValues.value(order.id); value && line)
                value->setPlainText(line->value);
        }
        return;
    }

    // Cleared before the cards are built, since orderCard() fills the table during the loop below.
    _timeValues.clear();
    QList<QWidget *> rows;
    if (_model.orders.isEmpty()) {
        EmptyCardOptions options;
        options.glyph = icons::ReceiptLong;
        options.circle = 48;
        options.glyphSize = 24;
        CardStyle style;
        style.margin = QMargins(kSide, kFirstTop, kSide, 0);
        Card *empty = emptyCard(options, style);
        auto *text = shopLabel(serviceText(QStringLiteral("暂无订单。")), kTextSecondary, 13.5, 400, 0, Qt::AlignHCenter);
        empty->add(text);
        empty->setObjectName(QStringLiteral("orders-empty"));
        rows << empty;
    }
    // The first card gets a margin of 12 above it, each later one 10.
    int top = kFirstTop;
    for (const Order &order : _model.orders) {
        rows << orderCard(order, top);
        top = kCardGap;
    }
    if (!_model.orders.isEmpty()) {
        auto *room = new QWidget; // under the last card, for its shadow
        room->setFixedHeight(16);
        rows << room;
    }
    StatusLineOptions line;
    line.padding = QMarginsF(22, 22, 22, 22);
    QWidget *message = statusLine(L(_model.message), _model.messageError, line);
    rows << message;
    _frame->setChildren(rows);
    // A new message (copied, opening, an error) is brought into sight below the orders.
    _message.shown(_frame->scrollArea(), message, _model.message);
}

// Builds one card from an order; the number, amount, date, provider and time rows are left out
// when the order has nothing for them. One reading of the clock decides the pill, the time line
// and the resume link.
QWidget *OrdersPage::orderCard(const Order &order, int top)
{
    const QDateTime now = _model.wallNow();
    CardStyle style;
    style.margin = QMargins(kSide, top, kSide, 0);
    style.padding = QMargins(14, 12, 14, 12);
    style.shadow = kCardShadow;
    auto *card = new Card(style);
    card->setObjectName(QStringLiteral("order-") + order.id);

    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    auto *plan = shopLabel(order.planName, kTextPrimary, 15.5, 700, 2);
    plan->setObjectName(QStringLiteral("order-plan"));
    head->addWidget(plan, 1);
    auto *amount = shopLabel(money(order.amountMinor, order.currency), kTextPrimary, 15.5, 700);
    amount->setWordWrap(false);
    head->addWidget(amount, 0, Qt::AlignVCenter);
    const OrderPill pill = orderPill(order, now);
    auto *status = new StatusPill(pill.text, pill.color);
    status->setObjectName(QStringLiteral("order-pill"));
    status->setProperty("text", pill.text);
    head->addWidget(status, 0, Qt::AlignVCenter);
    card->addLayout(head);
    card->addSpacing(10);
    card->add(new Divider1(QColor::fromRgba(kLine), 0));

    if (!order.orderNo.isEmpty()) {
        auto *value = new QWidget;
        auto *h = new QHBoxLayout(value);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        LabelOptions o;
        o.wrap = false;
        o.family = QString::fromLatin1(kMono);
        o.alignment = Qt::AlignRight | Qt::AlignVCenter;
        auto *number = new PlainLabel(order.orderNo, QColor::fromRgba(kTextPrimary), 12.5, o);
        number->setObjectName(QStringLiteral("value"));
        h->addWidget(number, 1);
        // Copied because order refers to the model's list, which may have changed by the time the
        // pill is pressed.
        const QString orderNo = order.orderNo;
        auto *pillButton = new CopyPill(serviceText(QStringLiteral("复制")), [this, orderNo] {
            copyToClipboard(orderNo);
            // The confirmation goes through the model's message, which is part of the key, so the
            // next refresh() puts it in the status line.
            _model.setMessage(serviceText(QStringLiteral("已复制")) + (isEnglish() ? QStringLiteral(": ") : QStringLiteral("："))
                              + serviceText(QStringLiteral("订单号")));
        });
        pillButton->setObjectName(QStringLiteral("order-copy"));
        h->addWidget(pillButton);
        card->add(detailLine(QStringLiteral("order-no"), serviceText(QStringLiteral("订单号")), value));
    }
    if (!order.cnAmount.isEmpty()) {
        // The status picks the label, and cnAmount is put after the sign unchanged: "12.50" reads
        // ¥12.50 as paid for the status "paid", and as due for any other status.
        const QString label = order.status == QLatin1String("paid") ? QStringLiteral("实付人民币") : QStringLiteral("应付人民币");
        card->add(detailLine(QStringLiteral("order-cny"), serviceText(label), valueLabel(QStringLiteral("¥") + order.cnAmount)));
    }
    if (order.createdAt)
        card->add(detailLine(QStringLiteral("order-created"), serviceText(QStringLiteral("创建时间")),
                             valueLabel(secondText(*order.createdAt))));
    const QString provider = providerLabel(order.provider);
    if (!provider.isEmpty())
        card->add(detailLine(QStringLiteral("order-provider"), serviceText(QStringLiteral("付款方式")), valueLabel(provider)));
    if (const std::optional<DetailLine> line = orderTimeLine(order, now)) {
        PlainLabel *value = valueLabel(line->value);
        // Registered under the order's id so that later refreshes can rewrite this label without
        // rebuilding the card.
        _timeValues.insert(order.id, value);
        card->add(detailLine(line->key, line->label, value));
    }

    // The whole card takes the tap; the link text is only its visible sign. Because canResume() is
    // in the key, both disappear with the rebuild once it turns false.
    if (order.canResume(now)) {
        card->addSpacing(10);
        auto *link = shopLabel(serviceText(QStringLiteral("继续付款")) + QStringLiteral(" ›"), kAccent, 13, 600, 0,
                               Qt::AlignRight | Qt::AlignVCenter);
        link->setObjectName(QStringLiteral("order-resume"));
        card->add(link);
        // The tap handler needs its own order, for the same reason as the number above.
        const Order copy = order;
        tappable([this, copy] { detach(_model.resumeOrder(copy), QStringLiteral("resume")); }, card);
    }
    return card;
}

} // namespace kestro
