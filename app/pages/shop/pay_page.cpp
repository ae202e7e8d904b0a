/*
 * Shows where a payment stands and offers the steps that state allows. refresh() collects the
 * model's data into PayInputs, payView() turns it into a PayView, and the cards are built from
 * that view plus the QR data, the status message and the busy flag. A key of these values decides
 * between rebuilding the cards and only rewriting the running countdowns through _transferTime and
 * _browserTime. A pending payment gives an order card, followed by a transfer and a browser card
 * as the view asks. Buttons and tiles call the model, and their effect comes back with a later
 * refresh().
 */
#include "pages/shop/pay_page.h"

#include "pages/shop/shop_views.h"
#include "pages/shop/shop_widgets.h"

#include "core/platform/async.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/icons.h"
#include "ui/widgets.h"

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QPainter>

namespace kestro {

namespace {

constexpr int kSide = 15;
constexpr int kFirstTop = 12;
constexpr int kCardGap = 12;
constexpr int kQrSize = 170;
constexpr int kButtonH = 44;
// Lifts 16-pixel text beside 32-pixel figures onto their baseline.
constexpr int kSmallBaseline = 4;
constexpr QRgb kGreen = 0xFF16A34A;
constexpr QRgb kPaleGreen = 0xFFDCFCE7;
constexpr QRgb kTileSelectedFill = 0x1A2563EB;
constexpr QRgb kAmountPanel = 0xFFEFF6FF;
constexpr QRgb kWarnFill = 0xFFFFF7E6;
constexpr QRgb kWarnBorder = 0xFFFCD34D;
constexpr QRgb kWarnText = 0xFF92400E;
constexpr QRgb kCountdownRed = 0xFFE5484D;
const ShadowSpec kSectionShadow{QColor::fromRgba(0x0F0F172A), 2, 8};

// Gives the page's main cards one look. top is the space above: kFirstTop for the first card,
// kCardGap for those after it.
Card *sectionCard(int top, const QString &objectName)
{
    CardStyle style;
    style.radius = 14;
    style.margin = QMargins(kSide, top, kSide, 0);
    style.padding = QMargins(16, 16, 16, 16);
    style.shadow = kSectionShadow;
    auto *card = new Card(style);
    card->setObjectName(objectName);
    return card;
}

// A check in a pale green circle.
class PaidMark : public QWidget {
public:
    PaidMark() { setFixedSize(60, 60); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(kPaleGreen));
        p.drawEllipse(rect());
        icons::paint(p, rect(), icons::Check, 34, QColor::fromRgba(kGreen));
    }
};

// The QR picture, 170 x 170 without smoothing, in a bordered white frame.
class QrFrame : public QWidget {
public:
    explicit QrFrame(QImage picture) : _picture(std::move(picture))
    {
        setObjectName(QStringLiteral("pay-qr"));
        // The extra 20 leaves 10 pixels of white on each side: the frame is 190 wide and the
        // picture covers 10 to 180. Scanners need a light border around a QR code to find it.
        setFixedSize(kQrSize + 20, kQrSize + 20);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(kLine), 1));
        p.setBrush(Qt::white);
        // The half pixel puts the centre of the 1-pixel pen in the middle of the outermost pixels,
        // so the antialiased border stays sharp and is not cut off.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        // Smoothing would blur the edges between light and dark squares when the picture is scaled
        // to 170, and make the code harder to scan.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(QRect(10, 10, kQrSize, kQrSize), _picture);
    }

private:
    QImage _picture;
};

// Centres a child between two equal stretches. The returned holder becomes the child's parent and
// is what the caller has to add.
QWidget *centred(QWidget *child)
{
    auto *holder = new QWidget;
    auto *h = new QHBoxLayout(holder);
    h->setContentsMargins(0, 0, 0, 0);
    h->addStretch(1);
    h->addWidget(child);
    h->addStretch(1);
    return holder;
}

// Minutes are written as they are and seconds are padded to two digits: 4 and 7 give "4 分 07 秒" in
// Chinese. The first build and the updates in place both use it, so the format stays the same.
QString countdownTime(const Countdown &c)
{
    return QString::number(c.minutes) + QLatin1Char(' ') + L(QStringLiteral("分")) + QLatin1Char(' ')
        + QStringLiteral("%1").arg(c.seconds, 2, 10, QLatin1Char('0')) + QLatin1Char(' ') + L(QStringLiteral("秒"));
}

// The running countdowns change their time in place; everything else shown is in the page's key.
void setCountdownTime(PlainLabel *value, const Countdown &c)
{
    // A null label means that no running countdown was built. A change of kind is in the key and
    // rebuilds the page, so the other kinds need nothing here.
    if (value && c.kind == Countdown::Kind::running)
        value->setPlainText(countdownTime(c));
}

// The countdown line; time is set to its time label while it runs.
QWidget *countdown(const Countdown &c, const QString &objectName, QPointer<PlainLabel> &time)
{
    // Callers test for null and then leave the line out.
    if (c.kind == Countdown::Kind::none)
        return nullptr;
    // An ended countdown is fixed text, so time stays null as refresh() left it, and later updates
    // find no label.
    if (c.kind == Countdown::Kind::ended) {
        auto *ended = shopLabel(L(QStringLiteral("付款时间已结束；如已转账，到账后会继续处理，否则请重新下单。")), kTextSecondary, 13, 400, 0,
                                Qt::AlignHCenter);
        ended->setObjectName(objectName);
        ended->setContentsMargins(0, 6, 0, 0);
        return ended;
    }
    auto *row = new QWidget;
    row->setObjectName(objectName);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 6, 0, 0);
    h->setSpacing(0);
    h->addStretch(1);
    auto *label = shopLabel(L(QStringLiteral("剩余时间")) + QLatin1Char(' '), kTextSecondary, 14);
    label->setWordWrap(false);
    h->addWidget(label, 0, Qt::AlignBottom);
    auto *value = shopLabel(countdownTime(c), kCountdownRed, 21, 800);
    value->setObjectName(QStringLiteral("countdown-time"));
    // The row owns the label; the caller's guarded pointer turns null when the row is deleted.
    time = value;
    value->setWordWrap(false);
    h->addWidget(value, 0, Qt::AlignBottom);
    h->addStretch(1);
    return row;
}

} // namespace

// Puts a copy row into the page's key. A field that the page shows but that is missing here could
// change without the page being rebuilt.
ShownKey &operator<<(ShownKey &key, const CopyRowView &row)
{
    return key << row.key << row.label << row.value << row.highlight;
}

// The same rule holds for a tile; id and crypto count too, because they decide what a tap calls.
ShownKey &operator<<(ShownKey &key, const PayTile &tile)
{
    return key << tile.id << tile.crypto << tile.title << tile.price << tile.oldPrice << tile.hint << tile.selected;
}

PayPage::PayPage(AppModel &model, QWidget *parent) : Page(parent), _model(model)
{
    setObjectName(QStringLiteral("pay-page"));
    resize(kPageW, kPageH);
    _frame = new PageFrame(L(QStringLiteral("订单付款")), [this] { _model.closePay(); }, this);
    refresh();
}

// Turns base64 text into an image. Empty text, bad base64 and data that is not a PNG all give a
// null image, and the transfer card then goes without the QR frame.
QImage PayPage::qrPicture(const QString &base64)
{
    if (base64.isEmpty())
        return {};
    // Without the abort option, illegal characters would be skipped and the rest decoded. With it,
    // a text starting with "data:" fails at the colon.
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    return QImage::fromData(*decoded, "PNG");
}

// label is the untranslated text: it is translated here for the message, and the colon follows the
// language. The message is in the key, so the next refresh() shows it in the status line.
void PayPage::copied(const QString &label, const QString &value)
{
    copyToClipboard(value);
    _model.setMessage(L(QStringLiteral("已复制")) + (isEnglish() ? QStringLiteral(": ") : QStringLiteral("：")) + L(label));
}

void PayPage::refresh()
{
    PayInputs in;
    in.info = _model.payInfo;
    in.paid = _model.paid();
    in.hasOrder = !_model.payToken.isEmpty();
    in.payMethod = _model.payMethod;
    in.payPlanId = _model.payPlanId;
    in.payDevices = _model.payDevices;
    in.now = _model.wallNow();
    const PayView view = payView(in);

    // Only the kind of each countdown goes into the key. Its minutes and seconds would change the
    // key as the clock runs and rebuild all cards, whereas a turn from running to ended has to
    // rebuild them. The QR text, message and busy flag are added separately because they do not
    // come from the view.
    ShownKey key;
    key << int(view.state) << view.grantedUntil << view.plan << view.listPrice << view.orderNo << view.tiles
        << view.changeLink << view.noMethods << view.transfer << view.network << view.address << view.amount << view.token
        << view.amountRow << int(view.transferCountdown.kind) << view.browser << int(view.browserStep)
        << view.retryNewOrder << int(view.browserCountdown.kind) << _model.payQr << _model.message
        << _model.messageError << _model.orderBusy.held();
    if (!_shown.changed(key)) {
        setCountdownTime(_transferTime, view.transferCountdown);
        setCountdownTime(_browserTime, view.browserCountdown);
        return;
    }

    // The labels are about to be replaced, so the pointers are dropped first. countdown() sets
    // them again if the new cards have a running countdown; in states without one they stay null
    // and the updates in place do nothing.
    _transferTime.clear();
    _browserTime.clear();
    QList<QWidget *> rows;
    switch (view.state) {
    case PayState::loading: {
        auto *loading = shopLabel(L(QStringLiteral("正在加载…")), kTextSecondary, 14, 400, 0, Qt::AlignHCenter);
        loading->setObjectName(QStringLiteral("pay-loading"));
        loading->setContentsMargins(kSide, 40, kSide, 0);
        rows << loading;
        break;
    }
    case PayState::paid:
        rows << paidCard(view);
        break;
    case PayState::pending:
        rows << pendingCards(view);
        break;
    case PayState::closed:
        rows << closedCard();
        break;
    }
    rows << gap(10);
    StatusLineOptions line;
    line.padding = QMarginsF(18, 0, 18, 0);
    QWidget *message = statusLine(L(_model.message), _model.messageError, line);
    rows << message;
    rows << gap(20);
    // The message widget has to be in the frame before it can be scrolled into sight.
    _frame->setChildren(rows);
    // A new message (a copy confirmation, an error) is brought into sight below the cards.
    _message.shown(_frame->scrollArea(), message, _model.message);
}

// Confirms the payment and offers only the way back. The validity line is left out when the view
// has no date for it.
QWidget *PayPage::paidCard(const PayView &view)
{
    Card *card = sectionCard(kFirstTop, QStringLiteral("pay-paid"));
    // Adds 10 above and 4 below to the margins the body already has, rather than replacing them.
    card->body()->setContentsMargins(card->body()->contentsMargins() + QMargins(0, 10, 0, 4));
    card->add(new PaidMark, Qt::AlignHCenter);
    card->addSpacing(14);
    card->add(shopLabel(L(QStringLiteral("付款成功")), kTextPrimary, 20, 700, 0, Qt::AlignHCenter));
    card->addSpacing(6);
    card->add(shopLabel(L(QStringLiteral("套餐权益已开通，请返回使用。")), kTextSecondary, 14, 400, 0, Qt::AlignHCenter));
    if (!view.grantedUntil.isEmpty()) {
        card->addSpacing(8);
        auto *until = shopLabel(L(QStringLiteral("有效期至")) + QLatin1Char(' ') + view.grantedUntil, kTextPrimary, 14, 600, 0,
                                Qt::AlignHCenter);
        until->setObjectName(QStringLiteral("pay-granted"));
        card->add(until);
    }
    card->addSpacing(18);
    auto *back = new RyButton(L(QStringLiteral("返回")), [this] { _model.closePay(); }, kButtonH);
    back->setObjectName(QStringLiteral("pay-back"));
    card->add(back);
    return card;
}

// A closed order cannot be retried from here, so closePay() is the card's one action.
QWidget *PayPage::closedCard()
{
    Card *card = sectionCard(kFirstTop, QStringLiteral("pay-closed"));
    card->add(shopLabel(L(QStringLiteral("订单已关闭")), kTextPrimary, 18, 600, 0, Qt::AlignHCenter));
    card->addSpacing(6);
    card->add(shopLabel(L(QStringLiteral("此订单不能再付款，请回到订阅页重新下单。")), kTextSecondary, 14, 400, 0, Qt::AlignHCenter));
    card->addSpacing(18);
    auto *back = new RyButton(L(QStringLiteral("返回")), [this] { _model.closePay(); }, kButtonH);
    back->setObjectName(QStringLiteral("pay-back"));
    card->add(back);
    return card;
}

namespace {

// A payment method: a tappable card with the radio mark, title and hint, old price and price.
// busy: a payment request runs; the tile is dimmed and a tap does nothing.
QWidget *methodTile(const PayTile &tile, std::function<void()> onTap, bool busy)
{
    CardStyle style;
    style.radius = 12;
    style.margin = QMargins(0, 10, 0, 0);
    style.padding = QMargins(12, 12, 14, 12);
    if (tile.selected) {
        style.fill = QColor::fromRgba(kTileSelectedFill);
        style.border = QColor::fromRgba(kAccent);
        style.borderWidth = 2;
    }
    auto *card = new Card(style);
    card->setObjectName(QStringLiteral("method-") + tile.id);
    // Selection and busy are also set as properties, so they can be read from the widget without
    // looking at its colours.
    card->setProperty("selected", tile.selected);
    auto *h = new QHBoxLayout;
    h->setSpacing(10);
    h->addWidget(new RadioMark(tile.selected, 20), 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    const QRgb ink = tile.selected ? kAccent : kTextPrimary;
    texts->addWidget(shopLabel(tile.title, ink, 14.5, 600));
    if (!tile.hint.isEmpty()) {
        auto *hint = shopLabel(tile.hint, kGreen, 12);
        hint->setObjectName(QStringLiteral("method-hint"));
        texts->addWidget(hint);
    }
    h->addLayout(texts, 1);
    auto *prices = new QVBoxLayout;
    prices->setSpacing(0);
    if (!tile.oldPrice.isEmpty())
        prices->addWidget(new StruckLabel(tile.oldPrice, QColor::fromRgba(kMuted), 11.5), 0, Qt::AlignRight);
    if (!tile.price.isEmpty()) {
        auto *price = shopLabel(tile.price, ink, 15.5, 700, 0, Qt::AlignRight | Qt::AlignVCenter);
        price->setWordWrap(false);
        prices->addWidget(price, 0, Qt::AlignRight);
    }
    h->addLayout(prices);
    card->addLayout(h);
    card->setProperty("busy", busy);
    // While a request runs, the card is returned without a tap handler, so onTap is dropped and a
    // tile cannot start a second request. The busy flag is in the page's key, so the tiles are
    // rebuilt with handlers once it is released. The card owns the effect.
    if (busy) {
        auto *dim = new QGraphicsOpacityEffect(card);
        dim->setOpacity(0.5);
        card->setGraphicsEffect(dim);
        return card;
    }
    return tappable(std::move(onTap), card);
}

} // namespace

// Builds the cards of a pending payment: the order, then the transfer and the browser part, which
// are tested separately, so either, both or neither can follow. refresh() has to clear the
// countdown pointers before this call, since it may set them.
QList<QWidget *> PayPage::pendingCards(const PayView &view)
{
    QList<QWidget *> cards;
    // The row shows the translated label, but copied() gets the original because it translates by
    // itself. The inner function is called after view is gone, so it holds its own copy of the
    // label.
    auto copy = [this](const CopyRowView &row) {
        const QString label = row.label;
        return copyRow(row.key, L(row.label), row.value, row.highlight,
                       [this, label](const QString &value) { copied(label, value); });
    };

    // the order
    Card *order = sectionCard(kFirstTop, QStringLiteral("pay-order"));
    auto *head = new QHBoxLayout;
    head->setSpacing(10);
    auto *plan = shopLabel(view.plan, kTextPrimary, 18, 700, 2);
    plan->setObjectName(QStringLiteral("pay-plan"));
    head->addWidget(plan, 1);
    if (!view.listPrice.isEmpty()) {
        auto *price = shopLabel(view.listPrice, kTextSecondary, 16, 600, 0, Qt::AlignRight | Qt::AlignVCenter);
        price->setObjectName(QStringLiteral("pay-list-price"));
        price->setWordWrap(false);
        head->addWidget(price);
    }
    order->addLayout(head);
    if (view.orderNo)
        order->add(copy(*view.orderNo));
    for (const PayTile &tile : view.tiles) {
        const QString id = tile.id;
        std::function<void()> tap;
        // A crypto tile chooses a method within the model, any other goes to payWith(). The
        // handler is made even while busy; methodTile() then discards it.
        if (tile.crypto)
            tap = [this, id] { detach(_model.choosePayMethod(id), QStringLiteral("pay-method")); };
        else
            tap = [this, id] { detach(_model.payWith(id), QStringLiteral("pay-with")); };
        order->add(methodTile(tile, tap, _model.orderBusy.held()));
    }
    if (view.changeLink) {
        order->addSpacing(12);
        QWidget *link = linkText(L(QStringLiteral("改用其他付款方式")), [this] { detach(_model.payNewOrder(), QStringLiteral("pay-new")); },
                                 13, true, Qt::AlignHCenter);
        link->setObjectName(QStringLiteral("pay-change"));
        order->add(centred(link));
    }
    if (view.noMethods) {
        order->addSpacing(10);
        auto *none = shopLabel(L(QStringLiteral("暂时没有可用的付款方式，请联系客服。")), kTextSecondary, 13);
        none->setObjectName(QStringLiteral("pay-no-methods"));
        order->add(none);
    }
    cards << order;

    // the transfer
    if (view.transfer) {
        Card *transfer = sectionCard(kCardGap, QStringLiteral("pay-transfer"));
        // Data that gives no picture leaves out only the QR frame; the network, address and amount
        // do not depend on it.
        const QImage picture = qrPicture(_model.payQr);
        if (!picture.isNull())
            transfer->add(centred(new QrFrame(picture)));
        if (view.network)
            transfer->add(copy(*view.network));
        if (view.address)
            transfer->add(copy(*view.address));
        if (!view.amount.isEmpty()) {
            CardStyle panelStyle;
            panelStyle.radius = 12;
            panelStyle.fill = QColor::fromRgba(kAmountPanel);
            panelStyle.borderWidth = 0;
            panelStyle.margin = QMargins(0, 12, 0, 0);
            panelStyle.padding = QMargins(12, 12, 12, 12);
            auto *panel = new Card(panelStyle);
            panel->setObjectName(QStringLiteral("pay-amount"));
            auto *line = new QHBoxLayout;
            line->setSpacing(0);
            line->addStretch(1);
            auto *due = shopLabel(L(QStringLiteral("应付")) + QLatin1Char(' '), kTextPrimary, 16);
            due->setWordWrap(false);
            // Bottom alignment lines up the boxes of the labels, not their baselines, hence the
            // extra 4 pixels under the two small texts.
            due->setContentsMargins(0, 0, 0, kSmallBaseline);
            line->addWidget(due, 0, Qt::AlignBottom);
            auto *amount = shopLabel(view.amount, kAccent, 32, 800);
            amount->setObjectName(QStringLiteral("pay-amount-value"));
            amount->setWordWrap(false);
            line->addWidget(amount, 0, Qt::AlignBottom);
            auto *token = shopLabel(QLatin1Char(' ') + view.token, kTextPrimary, 16, 600);
            token->setWordWrap(false);
            token->setContentsMargins(0, 0, 0, kSmallBaseline);
            line->addWidget(token, 0, Qt::AlignBottom);
            line->addStretch(1);
            panel->addLayout(line);
            // The countdown sits inside the amount panel when there is an amount, otherwise
            // directly in the card. The two calls are in exclusive branches, so _transferTime
            // refers to a single label.
            if (QWidget *c = countdown(view.transferCountdown, QStringLiteral("transfer-countdown"), _transferTime))
                panel->add(c);
            transfer->add(panel);
        } else if (QWidget *c = countdown(view.transferCountdown, QStringLiteral("transfer-countdown"), _transferTime)) {
            transfer->add(c);
        }
        CardStyle warnStyle;
        warnStyle.radius = 10;
        warnStyle.fill = QColor::fromRgba(kWarnFill);
        warnStyle.border = QColor::fromRgba(kWarnBorder);
        warnStyle.margin = QMargins(0, 12, 0, 0);
        warnStyle.padding = QMargins(12, 10, 12, 10);
        auto *warn = new Card(warnStyle);
        warn->setObjectName(QStringLiteral("pay-warning"));
        warn->add(shopLabel(L(QStringLiteral("请按页面显示的金额准确付款（含小数点后的尾数），否则无法到账。如遇问题，请联系客服。")), kWarnText, 13, 600));
        transfer->add(warn);
        if (view.amountRow)
            transfer->add(copy(*view.amountRow));
        auto *note = shopLabel(L(QStringLiteral("转账时不要填写备注；从交易所提现请选择「手续费另计」；不支持火币、MEXC 交易所。")), kTextSecondary, 12.5);
        note->setContentsMargins(0, 10, 0, 0);
        transfer->add(note);
        cards << transfer;
    }

    // the browser payment
    if (view.browser) {
        Card *browser = sectionCard(kCardGap, QStringLiteral("pay-browser"));
        browser->setProperty("step", int(view.browserStep));
        switch (view.browserStep) {
        // This step has no button: the text asks the user to wait and not to pay again.
        case BrowserStep::claimed: {
            auto *text = shopLabel(L(QStringLiteral("已提交付款，正在确认。到账后这里会自动开通，请不要重复付款。")), kTextPrimary, 14);
            text->setObjectName(QStringLiteral("browser-claimed"));
            browser->add(text);
            break;
        }
        case BrowserStep::expired: {
            auto *title = shopLabel(L(QStringLiteral("付款时间已结束")), kTextPrimary, 15, 600);
            title->setObjectName(QStringLiteral("browser-expired"));
            browser->add(title);
            browser->addSpacing(6);
            browser->add(shopLabel(L(QStringLiteral("如果已经付款，请联系客服并告知订单号；否则请重新发起付款。")), kTextSecondary, 13));
            browser->addSpacing(14);
            // Taken by value because view is gone when the button is clicked. True asks the model
            // for a new order, false closes the payment.
            const bool again = view.retryNewOrder;
            auto *retry = new RyButton(L(QStringLiteral("重新选择付款方式")), [this, again] {
                if (again)
                    detach(_model.payNewOrder(), QStringLiteral("pay-new"));
                else
                    _model.closePay();
            }, kButtonH);
            retry->setObjectName(QStringLiteral("browser-retry"));
            browser->add(retry);
            break;
        }
        case BrowserStep::open: {
            auto *title = shopLabel(L(QStringLiteral("下一步：在浏览器里完成付款")), kTextPrimary, 15, 600);
            title->setObjectName(QStringLiteral("browser-open"));
            browser->add(title);
            browser->addSpacing(8);
            // The lines are joined first and looked up as one text, so a translation has to be
            // keyed by the whole string, line breaks included.
            const QString steps = QStringLiteral("1. 点下面的按钮，打开付款页面（没有自动打开时用它）") + QLatin1Char('\n')
                + QStringLiteral("2. 在页面里扫码或按显示的账户和金额付款") + QLatin1Char('\n')
                + QStringLiteral("3. 付完点页面上的「我已付款」，到账后这里会自动开通");
            auto *stepsLabel = shopLabel(L(steps), kTextSecondary, 13);
            stepsLabel->setContentsMargins(0, 0, 0, 0);
            browser->add(stepsLabel);
            if (QWidget *c = countdown(view.browserCountdown, QStringLiteral("browser-countdown"), _browserTime))
                browser->add(c);
            browser->addSpacing(14);
            // A plain click handler cannot await the coroutine, so it is detached; what it changes
            // in the model shows on a later refresh().
            auto *open = new RyButton(L(QStringLiteral("打开付款页面")), [this] { detach(_model.openPayPage(), QStringLiteral("pay-page")); },
                                      kButtonH);
            open->setObjectName(QStringLiteral("browser-open-page"));
            browser->add(open);
            break;
        }
        }
        cards << browser;
    }
    return cards;
}

} // namespace kestro
