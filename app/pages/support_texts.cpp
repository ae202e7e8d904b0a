/*
 * Turns model records into what the support and invitation pages show: texts in the current
 * language, coloured pills, the orders to offer and the help cards. The wording is written in
 * simplified Chinese in the code, and that source text is also the key for its translation.
 * Nothing here keeps state apart from a constant table, so the functions can be called in any
 * order.
 */
#include "support_texts.h"

#include "i18n/format.h"
#include "i18n/i18n.h"

#include <QHash>

namespace kestro {

namespace {

// The English wording of the service pages' own texts.
const QHash<QString, QString> &englishTexts()
{
    // Built at the first lookup and kept. A key must equal the source text character for
    // character, full-width punctuation included, or the lookup misses.
    static const QHash<QString, QString> table{
        {QStringLiteral("咨询客服"), QStringLiteral("Support")},
        {QStringLiteral("新建咨询"), QStringLiteral("New inquiry")},
        {QStringLiteral("标题"), QStringLiteral("Subject")},
        {QStringLiteral("内容"), QStringLiteral("Message")},
        {QStringLiteral("内容（感谢您的咨询，客服将于 24 小时内回复）"),
         QStringLiteral("Message (Thank you for reaching out. Support will reply within 24 hours)")},
        {QStringLiteral("提交"), QStringLiteral("Submit")},
        {QStringLiteral("发送"), QStringLiteral("Send")},
        {QStringLiteral("最近 24 小时内暂无咨询。"), QStringLiteral("No inquiries in the last 24 hours.")},
        {QStringLiteral("处理中"), QStringLiteral("Open")},
        {QStringLiteral("等待回复"), QStringLiteral("Waiting")},
        {QStringLiteral("已解决"), QStringLiteral("Resolved")},
        {QStringLiteral("我"), QStringLiteral("Me")},
        {QStringLiteral("客服"), QStringLiteral("Support team")},
        {QStringLiteral("回复"), QStringLiteral("Reply")},
        {QStringLiteral("咨询"), QStringLiteral("Inquiry")},
        {QStringLiteral("写下你的回复…"), QStringLiteral("Write your reply…")},
    };
    return table;
}

constexpr QRgb kGreen = 0xFF30A46C;
constexpr QRgb kAmber = 0xFFF5A524;
constexpr QRgb kOrange = 0xFFF76B15;
constexpr QRgb kGrey = 0xFF94A3B8;
constexpr QRgb kInviteBlue = 0xFF3E8BEE;
constexpr QRgb kTicketBlue = 0xFF2563EB;
constexpr int kLinkable = 5;

} // namespace

QString supportText(const QString &source)
{
    if (isEnglish()) {
        // This table goes first, so its wording wins over the general translation, which serves
        // the texts it lacks.
        const auto it = englishTexts().constFind(source);
        return it != englishTexts().constEnd() ? *it : L(source);
    }
    if (isTraditional())
        return toTraditional(source);
    return source;
}

// A reward of 7 days reads "已获得 7 天" in simplified Chinese. A state that matches none of the tests
// is shown as registered, so an unknown one still gets a pill.
Pill invitePill(const InviteRecord &record)
{
    if (record.state == QLatin1String("rewarded"))
        return {supportText(QStringLiteral("已获得")) + QLatin1Char(' ') + QString::number(record.days) + QLatin1Char(' ')
                    + supportText(QStringLiteral("天")),
                QColor::fromRgba(kGreen)};
    if (record.state == QLatin1String("paid"))
        return {supportText(QStringLiteral("已付款，等待到账")), QColor::fromRgba(kAmber)};
    if (record.state == QLatin1String("none"))
        return {supportText(QStringLiteral("暂无奖励")), QColor::fromRgba(kGrey)};
    return {supportText(QStringLiteral("已注册")), QColor::fromRgba(kInviteBlue)};
}

QString inviteWhen(const InviteRecord &record)
{
    // A rewarded record without a reward date falls back to its registration date.
    if (record.state == QLatin1String("rewarded") && !record.rewardedAt.isEmpty())
        return supportText(QStringLiteral("到账")) + QLatin1Char(' ') + record.rewardedAt;
    return supportText(QStringLiteral("注册")) + QLatin1Char(' ') + record.registeredAt;
}

// Any status other than resolved or pending, an empty one included, is shown as being handled.
Pill ticketPill(const QString &status)
{
    if (status == QLatin1String("resolved"))
        return {supportText(QStringLiteral("已解决")), QColor::fromRgba(kGreen)};
    if (status == QLatin1String("pending"))
        return {supportText(QStringLiteral("等待回复")), QColor::fromRgba(kOrange)};
    return {supportText(QStringLiteral("处理中")), QColor::fromRgba(kTicketBlue)};
}

QString ticketWhen(const Ticket &ticket)
{
    QString line = ticket.updatedAt;
    if (!ticket.orderNo.isEmpty())
        line += QStringLiteral(" · ") + supportText(QStringLiteral("订单号")) + QLatin1Char(' ') + ticket.orderNo;
    return line;
}

// Keeps the given order and stops at five. Of seven orders whose second has no number, it returns
// the first, third, fourth, fifth and sixth. Orders without a number must stay out: the form marks
// a row by comparing numbers, and an empty one would match the empty choice.
QList<Order> linkableOrders(const QList<Order> &orders)
{
    QList<Order> out;
    for (const Order &o : orders) {
        if (o.orderNo.isEmpty())
            continue;
        out.append(o);
        if (out.size() == kLinkable)
            break;
    }
    return out;
}

// Tapping A and then B gives B; tapping B again gives an empty string, which means no choice.
QString toggleOrder(const QString &chosen, const QString &tapped)
{
    return chosen == tapped ? QString() : tapped;
}

QString orderChoiceText(const Order &order)
{
    return order.orderNo + QStringLiteral(" · ") + order.planName + QStringLiteral(" · ")
           + money(order.amountMinor, order.currency);
}

// The result points into the given list, so it is valid only while that list lives unchanged; do
// not pass a temporary.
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
    // The notice follows the questions. The placeholder card appears only when there is neither,
    // so the result is never empty.
    if (!notice.isEmpty())
        cards.append({noticeText(QStringLiteral("公告")), noticeText(notice)});
    else if (faq.isEmpty())
        cards.append({L(QStringLiteral("常见问题与使用指南")), L(QStringLiteral("暂无内容。")), true});
    return cards;
}

} // namespace kestro
