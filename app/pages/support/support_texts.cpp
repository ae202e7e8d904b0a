/*
 * Derives the texts, colours and selections of the support pages from model records, without
 * widgets. Results are new values, apart from findTicket, which points into the list it is given.
 * States and statuses are compared as exact strings, and an unknown one falls through to a general
 * pill instead of failing.
 */
#include "support_texts.h"

#include "pages/service_text.h"

#include "i18n/format.h"
#include "i18n/i18n.h"


namespace kestro {

namespace {

constexpr QRgb kGreen = 0xFF30A46C;
constexpr QRgb kAmber = 0xFFF5A524;
constexpr QRgb kOrange = 0xFFF76B15;
constexpr QRgb kGrey = 0xFF94A3B8;
constexpr QRgb kInviteBlue = 0xFF3E8BEE;
constexpr QRgb kTicketBlue = 0xFF2563EB;
constexpr int kLinkable = 5;

} // namespace

Pill invitePill(const InviteRecord &record)
{
    // A reward of 7 days gives the source text "已获得 7 天"; the number is placed between two
    // separately translated parts.
    if (record.state == QLatin1String("rewarded"))
        return {serviceText(QStringLiteral("已获得")) + QLatin1Char(' ') + QString::number(record.days) + QLatin1Char(' ')
                    + serviceText(QStringLiteral("天")),
                QColor::fromRgba(kGreen)};
    if (record.state == QLatin1String("paid"))
        return {serviceText(QStringLiteral("已付款，等待到账")), QColor::fromRgba(kAmber)};
    if (record.state == QLatin1String("none"))
        return {serviceText(QStringLiteral("暂无奖励")), QColor::fromRgba(kGrey)};
    return {serviceText(QStringLiteral("已注册")), QColor::fromRgba(kInviteBlue)};
}

QString inviteWhen(const InviteRecord &record)
{
    // A rewarded record without a reward time falls through to the registration time, so the label
    // is not left without a date.
    if (record.state == QLatin1String("rewarded") && !record.rewardedAt.isEmpty())
        return serviceText(QStringLiteral("到账")) + QLatin1Char(' ') + record.rewardedAt;
    return serviceText(QStringLiteral("注册")) + QLatin1Char(' ') + record.registeredAt;
}

Pill ticketPill(const QString &status)
{
    if (status == QLatin1String("resolved"))
        return {serviceText(QStringLiteral("已解决")), QColor::fromRgba(kGreen)};
    if (status == QLatin1String("pending"))
        return {serviceText(QStringLiteral("等待回复")), QColor::fromRgba(kOrange)};
    return {serviceText(QStringLiteral("处理中")), QColor::fromRgba(kTicketBlue)};
}

QString ticketWhen(const Ticket &ticket)
{
    QString line = ticket.updatedAt;
    if (!ticket.orderNo.isEmpty())
        line += QStringLiteral(" · ") + serviceText(QStringLiteral("订单号")) + QLatin1Char(' ') + ticket.orderNo;
    return line;
}

QList<Order> linkableOrders(const QList<Order> &orders)
{
    QList<Order> out;
    for (const Order &o : orders) {
        // Orders without a number are skipped before counting. Of seven orders where the second
        // has none, the result is the first and the third to sixth.
        if (o.orderNo.isEmpty())
            continue;
        out.append(o);
        if (out.size() == kLinkable)
            break;
    }
    return out;
}

QString toggleOrder(const QString &chosen, const QString &tapped)
{
    // An empty string stands for no choice, so tapping the chosen row again clears it and tapping
    // another replaces it.
    return chosen == tapped ? QString() : tapped;
}

QString orderChoiceText(const Order &order)
{
    return order.orderNo + QStringLiteral(" · ") + order.planName + QStringLiteral(" · ")
           + money(order.amountMinor, order.currency);
}

// The pointer is valid only while the caller's list lives and is not changed. Null means no ticket
// has the id.
const Ticket *findTicket(const QList<Ticket> &tickets, const QString &id)
{
    for (const Ticket &t : tickets) {
        if (t.id == id)
            return &t;
    }
    return nullptr;
}

QList<HelpCard> helpCards(const QList<QPair<QString, QString>> &faq, const QString &notice)
{
    QList<HelpCard> cards;
    for (const auto &[question, answer] : faq)
        cards.append({noticeText(question), noticeText(answer)});
    // The else belongs to the notice test: the empty card appears only with neither notice nor
    // questions, and so is always alone. Questions without a notice add nothing here.
    if (!notice.isEmpty())
        cards.append({noticeText(QStringLiteral("公告")), noticeText(notice)});
    else if (faq.isEmpty())
        cards.append({L(QStringLiteral("常见问题与使用指南")), L(QStringLiteral("暂无内容。")), true});
    return cards;
}

} // namespace kestro
