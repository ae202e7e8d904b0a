/*
 * Builds the three support screens from the model: the list of inquiries, the form for a new one
 * and the conversation of one. The input fields are made once in the constructors, while refresh()
 * refills the parts that depend on the model. Lists are compared with the key of what is already
 * on screen and rebuilt only when that differs, so a model change elsewhere leaves them alone.
 * Taps write to the model or start a coroutine through detach. The pages hold the model by
 * reference, so it has to outlive them.
 */
#include "ticket_pages.h"

#include "pages/support/support_texts.h"

#include "core/platform/async.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/icons.h"
#include "ui/shadow.h"
#include "ui/widgets.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace kestro {

namespace {

// List
constexpr double kNewButtonH = 44;
constexpr double kSubjectSize = 15;
constexpr double kWhenSize = 12;
constexpr double kChevronSize = 19;
constexpr double kEmptyTextSize = 12.5;
constexpr double kStatusInset = 22;
// New inquiry
constexpr double kCaptionSize = 12.5;
constexpr double kOrderTextSize = 12.5;
constexpr double kBodyAreaH = 100;
constexpr double kSubmitH = 46;
constexpr int kOrderRowGap = 8;
constexpr QRgb kChosenFill = 0xFFEFF4FF;
constexpr QRgb kUnchosenFill = 0xFFF8FAFC;
constexpr QRgb kUnchosenBorder = 0xFFE2E8F0;
// Detail
constexpr double kBubbleRadius = 14;
constexpr double kBubbleCorner = 4;
constexpr double kBubbleTextSize = 14;
constexpr double kBubbleLine = 1.4;
constexpr double kBubbleMetaSize = 11;
constexpr double kBubbleShare = 0.78; // of the column's width
constexpr int kBubbleGap = 10;
constexpr QRgb kMineFill = 0xFFEFF4FF;
constexpr QRgb kMineBorder = 0xFFBFD3FE;
constexpr QRgb kMineText = 0xFF1E3A8A;
constexpr double kReplyAreaH = 90;
constexpr double kSendH = 44;

// The color needs its alpha byte: fromRgba keeps it, so a value such as 0x00112233 would be fully
// transparent.
PlainLabel *label(const QString &text, QRgb color, double size, int weight = 400, int maxLines = 0)
{
    LabelOptions o;
    o.weight = weight;
    o.maxLines = maxLines;
    return new PlainLabel(text, QColor::fromRgba(color), size, o);
}

// Returns the widget to place among the rows and hands its layout out through holder, which the
// page keeps for setStatus to refill. The layout belongs to the box, so the pointer is good only
// as long as the box lives.
QWidget *statusBox(QVBoxLayout **holder)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    *holder = layout;
    return box;
}

// Replaces the status line; a new message is scrolled into view once the column has its new size.
void setStatus(QVBoxLayout *holder, const AppModel &model, const StatusLineOptions &options, PageFrame *frame,
               QString &shown)
{
    // The line is rebuilt even for an unchanged message, so that a change of messageError alone
    // still shows. Only the scrolling below depends on a new text.
    clearLayout(holder);
    QWidget *line = statusLine(L(model.message), model.messageError, options);
    holder->addWidget(line);
    // The untranslated message is compared, and an empty one is recorded too. After "A", "A" the
    // second does not scroll again, but after "A", "", "A" the last one does, because the empty
    // message reset what was shown.
    if (model.message == shown)
        return;
    shown = model.message;
    if (!shown.isEmpty())
        bringIntoView(frame->scrollArea(), line);
}

// Under the card, in line with its edges.
StatusLineOptions noInset()
{
    StatusLineOptions o;
    // There is no top padding because the cards above bring a bottom margin of their own, 12 on
    // the form and 10 on the reply card.
    o.padding = QMarginsF(17, 0, 17, 16);
    return o;
}

// A chevron painted at the end of a ticket card.
class Chevron : public QWidget {
public:
    Chevron() { setFixedSize(int(kChevronSize), int(kChevronSize)); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        icons::paint(p, QRectF(rect()), icons::ChevronRight, kChevronSize, QColor::fromRgba(kMuted));
    }
};

// A row of the orders a new inquiry can link: the mark, the order's text; tapping it runs onTap.
class OrderChoice : public QWidget {
public:
    // The mark and the colours are fixed at construction. A change of choice is shown by building
    // new rows in rebuildOrders(), not by updating this one.
    OrderChoice(const Order &order, bool chosen, std::function<void()> onTap) : _chosen(chosen), _onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("ticket-order-") + order.orderNo);
        setCursor(Qt::PointingHandCursor);
        auto *line = new QHBoxLayout(this);
        line->setContentsMargins(12, 10, 12, 10);
        line->setSpacing(10);
        _mark = new RadioMark(chosen, 18);
        line->addWidget(_mark, 0, Qt::AlignVCenter);
        LabelOptions o;
        o.family = QStringLiteral("Menlo");
        o.maxLines = 2;
        auto *text = new PlainLabel(orderChoiceText(order), QColor::fromRgba(kTextPrimary), kOrderTextSize, o);
        // Starts from the label's own font so that its size and weight stay. The fixed-pitch
        // families go first and the earlier ones follow as fallbacks, for characters the first
        // ones lack, such as Chinese in a plan name.
        QFont mono = text->font();
        mono.setStyleHint(QFont::Monospace);
        QStringList families{QStringLiteral("Menlo"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")};
        families << mono.families();
        mono.setFamilies(families);
        text->setFont(mono);
        line->addWidget(text, 1);
    }
    bool chosen() const { return _chosen; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inwards puts the 1-pixel pen on whole pixels; on the bare rectangle the
        // border would blur over two and be clipped at the edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(_chosen ? QColor::fromRgba(kAccent) : QColor::fromRgba(kUnchosenBorder), 1));
        p.setBrush(QColor::fromRgba(_chosen ? kChosenFill : kUnchosenFill));
        p.drawRoundedRect(box, 10, 10);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Only a left-button release inside the row counts, so dragging out before letting go
        // cancels the tap. The row is still handling its event while _onTap runs, so the callback
        // must not delete the row directly; tapOrder() postpones the rebuild for this.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
            _onTap();
    }

private:
    bool _chosen;
    std::function<void()> _onTap;
    RadioMark *_mark;
};

// The rounded box of a message, as wide as its text needs up to a limit, the text wrapped inside.
class BubbleBox : public QWidget {
public:
    // maxWidth is the limit for the whole box, padding included. The body becomes a child of the
    // box but gets no layout: sizeHint() measures it and resizeEvent() places it.
    BubbleBox(PlainLabel *body, int maxWidth, bool support) : _body(body), _maxWidth(maxWidth), _support(support)
    {
        body->setParent(this);
    }
    QSize sizeHint() const override
    {
        // Asked for on every layout pass; the text does not change.
        if (_hint)
            return *_hint;
        const QFontMetrics fm = _body->fontMetrics();
        int natural = 0;
        // The widest line between explicit breaks sets the natural width. The 2 extra pixels are
        // slack over the measured advance, so that a line which just fits is not wrapped.
        for (const QString &line : _body->shownText().split(QLatin1Char('\n')))
            natural = std::max(natural, fm.horizontalAdvance(line) + 2);
        // With a maxWidth of 300 the text may take 300 - 24 = 276. A line measured at 500 wraps at
        // 276 and the box is 300 wide; one measured at 80 gives a box of 104. An empty body still
        // gives 2 + 24 = 26.
        const int textWidth = std::min(natural, _maxWidth - kPadX * 2);
        _hint = QSize(textWidth + kPadX * 2, _body->heightForWidth(textWidth) + kPadY * 2);
        return *_hint;
    }
    // The minimum equals the hint, so a layout does not squeeze the box below the height its
    // wrapped text needs.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // Takes off the same padding that sizeHint() added. The two must stay in step, or the text
        // gets a width other than the one its height was computed for.
        _body->setGeometry(kPadX, kPadY, width() - kPadX * 2, height() - kPadY * 2);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double big = kBubbleRadius;
        // The corner on the speaker's lower side is sharp.
        const double bl = _support ? kBubbleCorner : big;
        const double br = _support ? big : kBubbleCorner;
        // The outline runs clockwise from the top edge. arcTo counts angles counterclockwise from
        // three o'clock, hence the sweeps of -90, and it takes the rectangle of the full circle,
        // hence sides of twice the radius.
        QPainterPath path;
        path.moveTo(r.left() + big, r.top());
        path.lineTo(r.right() - big, r.top());
        path.arcTo(QRectF(r.right() - 2 * big, r.top(), 2 * big, 2 * big), 90, -90);
        path.lineTo(r.right(), r.bottom() - br);
        path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
        path.lineTo(r.left() + bl, r.bottom());
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
        path.lineTo(r.left(), r.top() + big);
        path.arcTo(QRectF(r.left(), r.top(), 2 * big, 2 * big), 180, -90);
        path.closeSubpath();
        p.setPen(QPen(QColor::fromRgba(_support ? kLine : kMineBorder), 1));
        p.setBrush(_support ? QColor(Qt::white) : QColor::fromRgba(kMineFill));
        p.drawPath(path);
    }

private:
    static constexpr int kPadX = 12;
    static constexpr int kPadY = 9;
    PlainLabel *_body;
    int _maxWidth;
    bool _support;
    // Filled by the first sizeHint(), which is const, hence mutable. Nothing resets it, so another
    // text, font or width limit needs a new box.
    mutable std::optional<QSize> _hint;
};

// A message of the conversation: the body in its box at the speaker's side, the speaker and the
// time beneath.
class Bubble : public QWidget {
public:
    Bubble(const TicketMessage &message, int maxWidth)
    {
        const bool support = message.fromSupport;
        setObjectName(support ? QStringLiteral("ticket-message-support") : QStringLiteral("ticket-message-mine"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        LabelOptions o;
        o.lineHeight = kBubbleLine;
        o.selectable = true;
        auto *body = new PlainLabel(message.body, QColor::fromRgba(support ? kTextPrimary : kMineText), kBubbleTextSize, o);
        body->setObjectName(QStringLiteral("ticket-message-body"));
        const Qt::Alignment side = support ? Qt::AlignLeft : Qt::AlignRight;
        // With an alignment the box keeps its hinted width at the speaker's side instead of
        // stretching over the column. The line beneath does stretch, so it aligns its text
        // instead.
        column->addWidget(new BubbleBox(body, maxWidth, support), 0, side);
        const QString who = serviceText(support ? QStringLiteral("客服") : QStringLiteral("我"));
        PlainLabel *meta = label(who + QStringLiteral(" · ") + message.at, kMuted, kBubbleMetaSize);
        meta->setObjectName(QStringLiteral("ticket-message-meta"));
        meta->setAlignment(side | Qt::AlignVCenter);
        column->addWidget(meta);
    }
};

} // namespace

// ---- list ----

TicketsPage::TicketsPage(AppModel &model, QWidget *parent)
    : FramedPage(serviceText(QStringLiteral("咨询客服")), [&model] { model.goTo(Screen::center); }, parent), _model(model)
{
    setObjectName(QStringLiteral("tickets-page"));
    refresh();
}

void TicketsPage::startNew()
{
    // The message is shared by the screens through the model. It is cleared before the switch, or
    // the form would open with the status line left from the list.
    _model.setMessage(QString());
    _model.goTo(Screen::ticketNew);
}

void TicketsPage::open(const QString &id)
{
    // The conversation page finds its ticket through the model's ticketId, so the id is stored
    // before the screen changes.
    _model.ticketId = id;
    _model.setMessage(QString());
    _model.goTo(Screen::ticketDetail);
}

void TicketsPage::refresh()
{
    ShownKey key;
    // The key has to hold everything the rows display; a field left out could change without the
    // list being rebuilt. ticketWhen() brings in the update time and the order number in the form
    // they are shown.
    key << _model.message << _model.messageError;
    for (const Ticket &ticket : _model.tickets)
        key << ticket.id << ticket.subject << ticketWhen(ticket) << ticket.status;
    if (!rowsChanged(key))
        return;
    QList<QWidget *> rows;
    // Each branch makes its own button named tickets-new, inside the card when there are no
    // tickets and above the list otherwise, so it can be found by the same name in both cases.
    if (_model.tickets.isEmpty()) {
        EmptyCardOptions empty;
        empty.glyph = icons::SupportAgent;
        empty.title = serviceText(QStringLiteral("最近 24 小时内暂无咨询。"));
        Card *card = emptyCard(empty, supportCardStyle());
        card->setObjectName(QStringLiteral("tickets-empty"));
        LabelOptions centred;
        centred.alignment = Qt::AlignCenter;
        card->addSpacing(6);
        card->add(new PlainLabel(serviceText(QStringLiteral("客服将于 24 小时内回复")), QColor::fromRgba(kTextSecondary),
                                 kEmptyTextSize, centred));
        card->addSpacing(16);
        auto *button = new RyButton(serviceText(QStringLiteral("新建咨询")), [this] { startNew(); }, kNewButtonH);
        button->setObjectName(QStringLiteral("tickets-new"));
        card->add(button);
        rows << card;
    } else {
        auto *holder = new QWidget;
        auto *pad = new QVBoxLayout(holder);
        pad->setContentsMargins(15, 10, 15, 16); // room for the button's shadow
        auto *button = new RyButton(serviceText(QStringLiteral("新建咨询")), [this] { startNew(); }, kNewButtonH);
        button->setObjectName(QStringLiteral("tickets-new"));
        pad->addWidget(button);
        rows << holder;
        for (const Ticket &ticket : _model.tickets) {
            auto *card = new Card(supportCardStyle());
            card->setObjectName(QStringLiteral("ticket-") + ticket.id);
            auto *line = new QHBoxLayout;
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(8);
            auto *texts = new QVBoxLayout;
            texts->setSpacing(4);
            PlainLabel *subject = label(ticket.subject, kTextPrimary, kSubjectSize, 600, 2);
            subject->setObjectName(QStringLiteral("ticket-subject"));
            texts->addWidget(subject);
            PlainLabel *when = label(ticketWhen(ticket), kTextSecondary, kWhenSize);
            when->setObjectName(QStringLiteral("ticket-when"));
            texts->addWidget(when);
            line->addLayout(texts, 1);
            const Pill look = ticketPill(ticket.status);
            auto *pill = new StatusPill(look.text, look.color);
            pill->setObjectName(QStringLiteral("ticket-pill"));
            pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            line->addWidget(pill, 0, Qt::AlignVCenter);
            line->addWidget(new Chevron, 0, Qt::AlignVCenter);
            card->addLayout(line);
            // The lambda outlives this call, and the ticket in the model's list may be replaced
            // meanwhile, so it keeps a copy of the id rather than a reference to the ticket.
            const QString id = ticket.id;
            tappable([this, id] { open(id); }, card);
            rows << card;
        }
    }
    StatusLineOptions status;
    status.padding = QMarginsF(kStatusInset, kStatusInset, kStatusInset, kStatusInset);
    QWidget *message = statusLine(L(_model.message), _model.messageError, status);
    // The status line is one of the rows here, unlike on the other two pages, so a new message
    // rebuilds the whole list. This is why the message and its error flag are in the key.
    rows << message;
    setRows(rows);
    revealMessage(message, _model.message);
}

// ---- new inquiry ----

TicketNewPage::TicketNewPage(AppModel &model, QWidget *parent)
    : FramedPage(serviceText(QStringLiteral("新建咨询")), [&model] { model.goTo(Screen::tickets); }, parent),
      _model(model)
{
    setObjectName(QStringLiteral("ticket-new-page"));
    CardStyle style = supportCardStyle(16);
    style.padding = QMargins(16, 16, 16, 16);
    style.borderWidth = 0;
    style.shadow = ShadowSpec{QColor(15, 23, 42, 18), 4, 14};
    style.margin = QMargins(15, 0, 15, 12);
    auto *card = new Card(style);
    card->setObjectName(QStringLiteral("ticket-new-card"));

    _subject = new RyField(serviceText(QStringLiteral("标题")), {});
    _subject->setObjectName(QStringLiteral("ticket-subject"));
    card->add(_subject);

    auto *orders = new QWidget;
    // This layout stays for the life of the page and rebuildOrders() fills it. Its margins are
    // zero, so that without orders it adds no space of its own.
    _orders = new QVBoxLayout(orders);
    _orders->setContentsMargins(0, 0, 0, 0);
    _orders->setSpacing(kOrderRowGap);
    card->add(orders);

    card->addSpacing(14);
    LabelOptions caption;
    caption.weight = 400;
    card->add(new PlainLabel(serviceText(QStringLiteral("内容（感谢您的咨询，客服将于 24 小时内回复）")),
                             QColor::fromRgba(kTextSecondary), kCaptionSize, caption));
    card->addSpacing(6);
    _body = new RyArea(kBodyAreaH);
    _body->setObjectName(QStringLiteral("ticket-body"));
    card->add(_body);
    card->addSpacing(16);
    _submit = new RyButton(serviceText(QStringLiteral("提交")), [this] { submit(); }, kSubmitH);
    _submit->setObjectName(QStringLiteral("ticket-submit"));
    card->add(_submit);

    // statusBox() sets _status as a side effect, so this has to come before the refresh() below,
    // which fills that layout.
    setRows({card, statusBox(&_status)});
    // Recent orders to link, loaded once when the model has none.
    if (_model.orders.isEmpty())
        detach(_model.loadOrders(), QStringLiteral("ticket-orders"));
    // The orders may still be loading at this point. Their rows are added by a later refresh(),
    // once the model has them.
    refresh();
}

void TicketNewPage::tapOrder(const QString &orderNo)
{
    // The choice changes at once and the rows follow in the next loop turn, so a submit() in
    // between already sends the new choice. The page is the timer's context, so the rebuild is
    // dropped if the page is deleted first.
    _chosen = toggleOrder(_chosen, orderNo);
    // The tapped row is one of the rows the rebuild replaces: rebuild once its own event has returned.
    QTimer::singleShot(0, this, [this] { rebuildOrders(); });
}

void TicketNewPage::submit()
{
    // While the model is busy further calls are ignored, so a double tap does not send the same
    // inquiry twice.
    if (_model.busy)
        return;
    // The texts are read at this moment and passed on as typed, without a check for empty ones. An
    // empty _chosen stands for no chosen order.
    detach(_model.newTicket(_subject->text(), _body->toPlainText(), _chosen), QStringLiteral("ticket-new"));
}

void TicketNewPage::rebuildOrders()
{
    const QList<Order> linkable = linkableOrders(_model.orders);
    ShownKey key;
    // The choice is part of the key because a tap changes no order: without it the rows would
    // count as unchanged and keep the old mark.
    key << linkable << _chosen;
    if (!_ordersShown.changed(key))
        return;
    // Clearing comes before the test for an empty list, so that when no order is left the caption
    // and the old rows disappear as well.
    clearLayout(_orders);
    if (linkable.isEmpty())
        return;
    _orders->addSpacing(14 - kOrderRowGap);
    LabelOptions caption;
    auto *title = new PlainLabel(serviceText(QStringLiteral("关联订单（选填）")), QColor::fromRgba(kTextSecondary),
                                 kCaptionSize, caption);
    title->setObjectName(QStringLiteral("ticket-orders-caption"));
    _orders->addWidget(title);
    for (const Order &order : linkable) {
        // The copy is for the lambda: the order itself sits in a local list that ends with this
        // method, while the row lives on.
        const QString number = order.orderNo;
        _orders->addWidget(new OrderChoice(order, number == _chosen, [this, number] { tapOrder(number); }));
    }
}

void TicketNewPage::refresh()
{
    // Runs on model changes, also while the user is typing. The subject and the body are not
    // touched here, so their text stays.
    rebuildOrders();
    const bool busy = _model.busy;
    _submit->setBusy(busy);
    _submit->setLabel(serviceText(busy ? QStringLiteral("请稍候…") : QStringLiteral("提交")));
    setStatus(_status, _model, noInset(), frame(), _shownMessage);
}

// ---- conversation ----

TicketDetailPage::TicketDetailPage(AppModel &model, QWidget *parent)
    : FramedPage(titleOf(model), [&model] { model.goTo(Screen::tickets); }, parent), _model(model), _title(titleOf(model))
{
    setObjectName(QStringLiteral("ticket-detail-page"));
    _conversation = new QWidget;
    _conversation->setObjectName(QStringLiteral("ticket-conversation"));
    // refresh() gets this layout back from the widget and casts it to QVBoxLayout without a check,
    // so it has to remain of that type.
    auto *messages = new QVBoxLayout(_conversation);
    messages->setContentsMargins(15, 0, 15, 0);
    messages->setSpacing(kBubbleGap);

    CardStyle style = supportCardStyle();
    style.margin = QMargins(15, 6, 15, 10);
    auto *card = new Card(style);
    card->setObjectName(QStringLiteral("ticket-reply-card"));
    _reply = new RyArea(kReplyAreaH);
    _reply->setObjectName(QStringLiteral("ticket-reply"));
    card->add(_reply);
    card->addSpacing(12);
    _send = new RyButton(serviceText(QStringLiteral("发送")), [this] { send(); }, kSendH);
    _send->setObjectName(QStringLiteral("ticket-send"));
    card->add(_send);

    setRows({_conversation, card, statusBox(&_status)});
    refresh();
}

// Static because the base class needs the title before any member of the page exists. When no
// ticket has the id, the general word for an inquiry is used.
QString TicketDetailPage::titleOf(const AppModel &model)
{
    const Ticket *ticket = findTicket(model.tickets, model.ticketId);
    return ticket ? ticket->subject : serviceText(QStringLiteral("咨询"));
}

void TicketDetailPage::refresh()
{
    const QString now = titleOf(_model);
    // The last title is remembered so that the header is touched only when the subject really
    // changes, for instance when the ticket arrives after the page was opened.
    if (now != _title) {
        _title = now;
        retitle(now);
    }
    // Looked up afresh on each call and not kept: the pointer leads into the model's list and may
    // dangle once that list changes.
    const Ticket *ticket = findTicket(_model.tickets, _model.ticketId);
    ShownKey key;
    // A missing ticket counts as one without messages. Both give the same key and the same empty
    // conversation.
    key << (ticket ? ticket->messages : QList<TicketMessage>());
    if (_messagesShown.changed(key)) {
        auto *messages = static_cast<QVBoxLayout *>(_conversation->layout());
        clearLayout(messages);
        if (ticket) {
            // The 30 is the two side margins of 15. With a page width of 360 this would be 330 *
            // 0.78 = 257.4, cut to 257, for a whole box with its padding.
            const int maxWidth = int((kPageW - 30) * kBubbleShare);
            for (const TicketMessage &message : ticket->messages)
                messages->addWidget(new Bubble(message, maxWidth));
        }
        // The gap of 6 under the last bubble is added only when there is one, so an empty
        // conversation takes up no height above the reply card.
        messages->setContentsMargins(15, 0, 15, ticket && !ticket->messages.isEmpty() ? 6 : 0);
    }
    _send->setBusy(_model.busy);
    setStatus(_status, _model, noInset(), frame(), _shownMessage);
}

void TicketDetailPage::send()
{
    if (_model.busy)
        return;
    // The id and the text are copied into the coroutine at this point, so opening another ticket
    // or typing on does not change what is sent.
    detach(sendReply(QPointer<TicketDetailPage>(this), &_model, _model.ticketId, _reply->toPlainText()),
           QStringLiteral("ticket-reply"));
}

// Static, so that nothing after the wait goes through a page that may be deleted. The id and the
// body are taken by value because the coroutine's frame then owns them; references could dangle by
// the time it resumes.
QCoro::Task<> TicketDetailPage::sendReply(QPointer<TicketDetailPage> page, AppModel *model, QString id, QString body)
{
    auto task = model->replyTicket(id, body);
    // The result decides whether the reply box is emptied: after a failure the typed text stays
    // for another try.
    const bool sent = co_await std::move(task);
    // The page may have gone (another screen) while the reply was on its way.
    if (sent && page)
        page->_reply->clear();
}

} // namespace kestro
