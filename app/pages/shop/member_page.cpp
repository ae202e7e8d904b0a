/*
 * Draws a fixed gradient band carrying the account card, and under it a scrolling column of
 * purchase choices. The constructor makes the parts that stay for the page's life and ends by
 * calling refresh(). refresh() rewrites the account labels every time, then compares a key of what
 * the column depends on and rebuilds the column when it differs. featuredCard() and planCard()
 * build the plan cards, and a tap hands a copy of the plan to the model, whose new state is read
 * on the next refresh().
 */
#include "pages/shop/member_page.h"

#include "pages/member_line.h"
#include "pages/shop/shop_views.h"
#include "pages/shop/shop_widgets.h"

#include "core/platform/async.h"
#include "i18n/format.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/widgets.h"

#include <QBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>

namespace kestro {

namespace {

constexpr int kBandH = 148;
constexpr QRgb kBandFrom = 0xFF1D4ED8;
constexpr QRgb kBandTo = 0xFF3B82F6;
constexpr double kTopBarTop = 8;
constexpr double kTopBarH = 36;
// The height 0 is not used: refresh() takes position and width from here and works out the height
// from the card's content.
constexpr QRect kAccountRect{15, 48, 370, 0};
constexpr int kSide = 15;
constexpr int kPlanCardH = 75;
constexpr int kFeaturedBottom = 12; // room for the featured card's shadow
constexpr QRgb kOrange = 0xFFEA580C;
constexpr QRgb kPillFill = 0xFFFFF7ED;
constexpr QRgb kPillBorder = 0xFFFDBA74;
constexpr QRgb kSaveGreen = 0xFF16A34A;
constexpr QRgb kBannerFill = 0xFF16A34A;
const ShadowSpec kFeaturedShadow{QColor::fromRgba(0x332563EB), 4, 14};
const ShadowSpec kCardShadow{QColor::fromRgba(0x0F0F172A), 2, 8};

} // namespace

MemberPage::MemberPage(AppModel &model, QWidget *parent) : Page(parent), _model(model)
{
    setObjectName(QStringLiteral("member-page"));
    resize(kPageW, kPageH);

    // The scroll area starts at the band's lower edge, so the rows scroll while the band and the
    // account card stay put.
    _scroll = groundScrollArea(this);
    _scroll->setGeometry(0, kBandH, kPageW, kPageH - kBandH);
    auto *column = new QWidget;
    _column = new QVBoxLayout(column);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    // QScrollArea wants the widget's layout in place before setWidget(), and owns the widget from
    // then on.
    _scroll->setWidget(column);

    auto *bar = new TopBar(L(QStringLiteral("订阅中心")), [this] { _model.goTo(_model.backOf(Screen::member)); }, this);
    bar->setObjectName(QStringLiteral("member-back"));
    bar->setGeometry(0, int(kTopBarTop), kPageW, int(kTopBarH));

    CardStyle style;
    style.fill = whiteAt(0.16);
    style.border = whiteAt(0.28);
    style.radius = 16;
    // Without a margin the widget's edge is the visible edge, so refresh() can place the card by
    // kAccountRect alone.
    style.margin = QMargins();
    style.padding = QMargins(16, 12, 16, 12);
    style.spacing = 3;
    auto *account = new Card(style, this);
    account->setObjectName(QStringLiteral("member-account"));
    _email = shopLabel(QString(), 0xFFFFFFFF, 18, 700, 2);
    _email->setObjectName(QStringLiteral("member-email"));
    _line = shopLabel(QString(), 0xFFFFFFFF, 13, 600);
    _line->setObjectName(QStringLiteral("member-line"));
    _expiry = new PlainLabel(QString(), whiteAt(0.92), 12);
    _expiry->setObjectName(QStringLiteral("member-expiry"));
    account->add(_email)->add(_line)->add(_expiry);
    _account = account;
    // Has to come last, because refresh() writes through the label, card and column pointers set
    // above.
    refresh();
}

void MemberPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kSubPageGround));
    QLinearGradient band(0, 0, kPageW, kBandH);
    band.setColorAt(0, QColor::fromRgba(kBandFrom));
    band.setColorAt(1, QColor::fromRgba(kBandTo));
    p.fillRect(QRect(0, 0, kPageW, kBandH), band);
}

void MemberPage::refresh()
{
    const Member &m = _model.member;
    const bool english = isEnglish();

    // the account card on the band
    _email->setPlainText(_model.user);
    _line->setPlainText(memberLine(_model, m.secondsLeft, m.expiresAt));
    // This test also guards the dereference of expiresAt on the next line. With no date, or with
    // secondsLeft at 0, the text is empty and the label hidden.
    const bool showExpiry = m.expiresAt && m.secondsLeft > 0;
    _expiry->setPlainText(showExpiry ? L(QStringLiteral("到期时间")) + QStringLiteral(": ") + minuteText(m.expiresAt->toLocalTime())
                                     : QString());
    // A hidden label takes no room in the layout, so this has to precede the height calculation.
    _expiry->setVisible(showExpiry);
    _account->setFixedWidth(kAccountRect.width());
    // The texts can wrap, so the height depends on the width. activate() applies the label changes
    // before the height for 370 pixels is asked for.
    _account->layout()->activate();
    _account->setFixedHeight(_account->layout()->heightForWidth(kAccountRect.width()));
    _account->move(kAccountRect.topLeft());
    // The card begins at y 48, so a height above 100 pixels reaches past the 148-pixel band and
    // over the scroll area; it has to stay on top there.
    _account->raise();

    // One option of at least one device is enough: options for 0 and 2 devices give true, a single
    // option for 0 gives false.
    bool extraDevices = false;
    for (const MUpgrade &u : m.upgrades)
        extraDevices = extraDevices || u.devices >= 1;
    // The key holds what the rows below are built from; a model value newly used in a row has to
    // be added here, or its change will not show. Busy and crypto are in it for the buy button.
    // The account card needs no entry, since it was updated above.
    ShownKey key;
    key << extraDevices << m.plans << m.usdc << m.crypto << bool(_model.busy) << _model.message << _model.messageError;
    if (!_shown.changed(key))
        return;

    QList<QWidget *> rows;
    int nextGap = 14;
    if (extraDevices) {
        CardStyle style;
        style.margin = QMargins(kSide, 14, kSide, 0);
        style.padding = QMargins(16, 14, 12, 14);
        style.shadow = kCardShadow;
        auto *card = new Card(style);
        card->setObjectName(QStringLiteral("member-add-devices"));
        auto *h = new QHBoxLayout;
        h->setSpacing(10);
        auto *icon = shopLabel(QString(QChar(icons::Devices)), kAccent, 20);
        icon->setFont(icons::font(20));
        h->addWidget(icon);
        h->addWidget(shopLabel(L(QStringLiteral("增加设备")), kTextPrimary, 15, 600), 1);
        auto *chevron = shopLabel(QString(QChar(icons::ChevronRight)), kMuted, 22);
        chevron->setFont(icons::font(22));
        h->addWidget(chevron);
        card->addLayout(h);
        tappable([this] { _model.openAddDevices(Screen::member); }, card);
        rows << card;
        nextGap = 14;
    }

    const PlanLayout plans = planLayout(m.plans);
    if (plans.featured) {
        rows << gap(10);
        rows << featuredCard(*plans.featured);
        // The featured card already has 12 pixels of bottom margin for its shadow, so the next
        // card adds 2 to keep the visible distance at 14.
        nextGap = 14 - kFeaturedBottom;
    }
    for (const MPlan &plan : plans.others) {
        rows << planCard(plan, nextGap);
        nextGap = 14;
    }
    rows << gap(12);

    // Without plans the column gets this notice and, further down, a refresh link. The USDC banner
    // needs both a plan and m.usdc.
    if (m.plans.isEmpty()) {
        auto *empty = shopLabel(L(QStringLiteral("暂无可购买的套餐，请联系管理员。")), kTextSecondary, 13, 400, 0, Qt::AlignHCenter);
        empty->setObjectName(QStringLiteral("member-empty"));
        empty->setContentsMargins(kSide + 8, 8, kSide + 8, 4);
        rows << empty;
    } else if (m.usdc) {
        CardStyle style;
        style.fill = QColor::fromRgba(kBannerFill);
        style.borderWidth = 0;
        style.radius = 12;
        style.margin = QMargins(kSide, 0, kSide, 0);
        style.padding = QMargins(14, 10, 14, 10);
        auto *banner = new Card(style);
        banner->setObjectName(QStringLiteral("member-usdc"));
        banner->add(shopLabel(L(QStringLiteral("使用 USDC 支付，享受 9.5 折优惠")), 0xFFFFFFFF, 13, 600, 0, Qt::AlignHCenter));
        rows << banner;
    }
    // Stays null when there is no message.
    QWidget *message = nullptr;
    if (!_model.message.isEmpty()) {
        message = shopLabel(L(_model.message), _model.messageError ? kError : kTextSecondary, 12.5, 400, 0,
                            Qt::AlignHCenter);
        message->setObjectName(QStringLiteral("statusLine"));
        message->setContentsMargins(kSide + 3, 10, kSide + 3, 0);
        rows << message;
    }
    if (m.plans.isEmpty()) {
        rows << gap(12);
        QWidget *refreshLink = linkText(L(QStringLiteral("刷新")), [this] { detach(_model.loadMember(), QStringLiteral("member")); }, 14);
        refreshLink->setObjectName(QStringLiteral("member-refresh"));
        auto *holder = new QWidget;
        auto *h = new QHBoxLayout(holder);
        h->setContentsMargins(0, 0, 0, 0);
        h->addStretch(1);
        h->addWidget(refreshLink);
        h->addStretch(1);
        rows << holder;
    }
    rows << gap(20);
    // The rows have to be in the column before the message can be scrolled into sight.
    replaceColumn(_column, rows, _scroll);
    // A new message is brought into sight below the plans.
    _message.shown(_scroll, message, _model.message);
}

// Builds the large card from top to bottom: titles with an optional discount pill, the price line,
// then the buy button. The card does not follow the model by itself; changes of price or busy
// state reach it when refresh() finds a new key and builds it again.
QWidget *MemberPage::featuredCard(const MPlan &plan)
{
    const bool english = isEnglish();
    CardStyle style;
    style.radius = 18;
    style.border = QColor::fromRgba(kAccent);
    style.borderWidth = 1.5;
    style.shadow = kFeaturedShadow;
    style.margin = QMargins(kSide, 0, kSide, kFeaturedBottom);
    style.padding = QMargins(18, 16, 18, 18);
    auto *card = new Card(style);
    card->setObjectName(QStringLiteral("member-featured"));

    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto *title = shopLabel(planTitle(plan, english), kTextPrimary, 19, 700, 2);
    title->setObjectName(QStringLiteral("featured-title"));
    texts->addWidget(title);
    auto *subtitle = shopLabel(featuredSubtitle(plan, english), kAccent, 12);
    subtitle->setObjectName(QStringLiteral("featured-subtitle"));
    texts->addWidget(subtitle);
    top->addLayout(texts, 1);
    const QString pillText = discountPill(plan, english);
    if (!pillText.isEmpty()) {
        auto *pill = new TextPill(pillText, PillLook{QColor::fromRgba(kOrange), QColor::fromRgba(kPillFill),
                                                    QColor::fromRgba(kPillBorder), 11.5, 700, 10, 0});
        pill->setObjectName(QStringLiteral("discount-pill"));
        top->addWidget(pill, 0, Qt::AlignTop);
    }
    card->addLayout(top);
    card->addSpacing(12);

    auto *prices = new QHBoxLayout;
    prices->setSpacing(8);
    auto *price = shopLabel(money(plan.priceMinor, plan.currency), kOrange, 36, 800);
    price->setObjectName(QStringLiteral("featured-price"));
    price->setWordWrap(false);
    prices->addWidget(price, 0, Qt::AlignBottom);
    // The struck original price and the saving appear together; with a saving of 0 the line holds
    // just the price.
    if (plan.saveMinor > 0) {
        auto *full = new StruckLabel(money(plan.originalMinor, plan.currency), QColor::fromRgba(kMuted), 13.5);
        full->setObjectName(QStringLiteral("featured-full-price"));
        prices->addWidget(full, 0, Qt::AlignBottom);
        auto *save = shopLabel(L(QStringLiteral("立省")) + QLatin1Char(' ') + money(plan.saveMinor, plan.currency), kSaveGreen, 13, 600);
        save->setObjectName(QStringLiteral("featured-save"));
        save->setWordWrap(false);
        prices->addWidget(save, 0, Qt::AlignBottom);
    }
    prices->addStretch(1);
    card->addLayout(prices);
    card->addSpacing(16);

    const bool busy = _model.busy;
    const bool enabled = canBuyFeatured(busy, _model.member.crypto);
    // The plan is captured by value because the model's list may be replaced before the click.
    auto *buy = new RyButton(busy ? L(QStringLiteral("请稍候…")) : L(QStringLiteral("马上订购")),
                             [this, plan] { detach(_model.choosePlan(plan), QStringLiteral("plan")); }, 44, !enabled, true);
    buy->setObjectName(QStringLiteral("member-buy"));
    card->add(buy);
    return card;
}

// Builds a compact card that is tappable as a whole. top is the space above it, made part of the
// widget as a margin, because the column itself has no spacing.
QWidget *MemberPage::planCard(const MPlan &plan, int top)
{
    const bool english = isEnglish();
    CardStyle style;
    style.margin = QMargins(kSide, top, kSide, 0);
    style.padding = QMargins(16, 10, 16, 10);
    style.shadow = kCardShadow;
    auto *card = new Card(style);
    card->setObjectName(QStringLiteral("plan-") + plan.id);
    // The fixed height includes the top margin: with top 14 the widget is 89 high, with top 2 it
    // is 77, and 75 remain for the card both times.
    card->setFixedHeight(kPlanCardH + top);
    auto *h = new QHBoxLayout;
    h->setSpacing(10);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addStretch(1);
    texts->addWidget(shopLabel(planTitle(plan, english), kTextPrimary, 16, 700, 2));
    texts->addWidget(shopLabel(perMonthText(plan, english), kTextSecondary, 12));
    texts->addStretch(1);
    h->addLayout(texts, 1);
    auto *price = shopLabel(money(plan.priceMinor, plan.currency), kTextPrimary, 20, 700);
    price->setWordWrap(false);
    h->addWidget(price, 0, Qt::AlignVCenter);
    card->addLayout(h);
    tappable([this, plan] { detach(_model.choosePlan(plan), QStringLiteral("plan")); }, card);
    return card;
}

} // namespace kestro
