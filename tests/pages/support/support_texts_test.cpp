// What the contact, help, invitation and ticket pages derive: pills, lines, linkable orders and the
// help page's cards, in Chinese and English.
#include "pages/support/support_texts.h"

#include "core/storage/settings.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

using namespace kestro;
using namespace kestro::test;

namespace {

using SupportTexts = DataDirTest;

// Builds a record from the fields the pill and the line depend on. The friend's address is fixed,
// as no expectation here reads it.
InviteRecord invite(const QString &state, qint64 days, const QString &registered, const QString &rewarded)
{
    InviteRecord r;
    r.friend_ = QStringLiteral("a***@b.com");
    r.state = state;
    r.days = days;
    r.registeredAt = registered;
    r.rewardedAt = rewarded;
    return r;
}

// The pill follows the state alone, except that a rewarded one also shows the days. States without
// a case of their own, such as "refunded", "mystery" or an empty one, fall back to the plain
// signed-up pill.
TEST_F(SupportTexts, InvitationPillsAndLines)
{
    struct Case {
        const char *lang;
        InviteRecord record;
        QString pill;
        QRgb colour;
        // The whole line, label included. An empty registration time leaves the label with its
        // trailing space, as the "refunded" case expects.
        QString when;
    };
    const QString reg = QStringLiteral("2026-05-01 10:00:00");
    const QString paidAt = QStringLiteral("2026-05-03 12:00:00");
    // The reward time is used only for a rewarded record: the first "paid" case carries paidAt as
    // well and still gets the registration line.
    const QList<Case> cases{
        {"zh", invite("rewarded", 7, reg, paidAt), "已获得 7 天", 0xFF30A46C, "到账 " + paidAt},
        // rewarded without a reward time: the registration line, the days still on the pill
        {"zh", invite("rewarded", 3, reg, ""), "已获得 3 天", 0xFF30A46C, "注册 " + reg},
        {"zh", invite("paid", 0, reg, paidAt), "已付款，等待到账", 0xFFF5A524, "注册 " + reg},
        {"zh", invite("none", 0, reg, ""), "暂无奖励", 0xFF94A3B8, "注册 " + reg},
        {"zh", invite("refunded", 0, "", ""), "已注册", 0xFF3E8BEE, "注册 "},
        {"zh", invite("", 0, reg, ""), "已注册", 0xFF3E8BEE, "注册 " + reg},
        {"en", invite("rewarded", 7, reg, paidAt), "Earned 7 days", 0xFF30A46C, "Credited " + paidAt},
        {"en", invite("paid", 0, reg, ""), "Paid, waiting for arrival", 0xFFF5A524, "Signed up " + reg},
        {"en", invite("mystery", 0, reg, ""), "Signed up", 0xFF3E8BEE, "Signed up " + reg},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.record.state.toStdString());
        // Neither function takes a language, so the setting has to be saved before they are
        // called. Saved later, the texts would come out in the language of the previous case.
        saveSetting("lang", QString::fromLatin1(c.lang));
        const Pill pill = invitePill(c.record);
        EXPECT_EQ(pill.text, c.pill);
        // fromRgba keeps the alpha byte of the 0xAARRGGBB value, where the plain QColor
        // constructor would ignore it.
        EXPECT_EQ(pill.color, QColor::fromRgba(c.colour));
        EXPECT_EQ(inviteWhen(c.record), c.when);
    }
}

// Only "resolved" and "pending" have pills of their own. Other statuses, known or not, count as
// open, so a new status needs its own branch and a row here before it shows anything else.
TEST_F(SupportTexts, TicketPillsAndLines)
{
    struct Case {
        const char *lang;
        QString status;
        QString pill;
        QRgb colour;
    };
    // The comparison is case-sensitive: "Resolved" with a capital gets the open pill. The "zht"
    // row expects 回復 where "zh" has 回复, so traditional Chinese goes through the same texts with
    // converted characters.
    const QList<Case> cases{
        {"zh", "resolved", "已解决", 0xFF30A46C},
        {"zh", "pending", "等待回复", 0xFFF76B15},
        {"zh", "open", "处理中", 0xFF2563EB},
        {"zh", "answered", "处理中", 0xFF2563EB},
        {"zh", "Resolved", "处理中", 0xFF2563EB},
        {"zh", "", "处理中", 0xFF2563EB},
        {"en", "resolved", "Resolved", 0xFF30A46C},
        {"en", "pending", "Waiting", 0xFFF76B15},
        {"en", "closed", "Open", 0xFF2563EB},
        {"zht", "pending", "等待回復", 0xFFF76B15},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.status.toStdString());
        saveSetting("lang", QString::fromLatin1(c.lang));
        const Pill pill = ticketPill(c.status);
        EXPECT_EQ(pill.text, c.pill);
        EXPECT_EQ(pill.color, QColor::fromRgba(c.colour));
    }

    // The loop ends on "zht", so the language is set back before the simplified label 订单号 is
    // compared.
    saveSetting("lang", QStringLiteral("zh"));
    Ticket t;
    t.updatedAt = QStringLiteral("2026-05-01 10:00:00");
    EXPECT_EQ(ticketWhen(t), "2026-05-01 10:00:00");
    // The order part, separator included, appears only once there is an order number. Without one
    // the line is the bare time.
    t.orderNo = QStringLiteral("KS-9");
    EXPECT_EQ(ticketWhen(t), "2026-05-01 10:00:00 · 订单号 KS-9");
}

// Orders without a number are dropped first and the limit of five is applied to what remains, in
// the order given.
TEST_F(SupportTexts, OnlyTheFirstFiveNumberedOrdersCanBeLinked)
{
    QList<Order> orders;
    for (int i = 1; i <= 8; ++i) {
        Order o;
        o.id = QString::number(i);
        // Order 2 gets no number. Had the limit been counted before the filter, the list would
        // stop at KS-5; the expected fifth entry is KS-6, and KS-7 and KS-8 are cut off.
        o.orderNo = i == 2 ? QString() : QStringLiteral("KS-%1").arg(i);
        orders << o;
    }
    QStringList numbers;
    for (const Order &o : linkableOrders(orders))
        numbers << o.orderNo;
    EXPECT_EQ(numbers, (QStringList{"KS-1", "KS-3", "KS-4", "KS-5", "KS-6"}));
    EXPECT_TRUE(linkableOrders({}).isEmpty());

    // one order at most; tapping the chosen one again unlinks it
    struct Tap {
        QString chosen, tapped, after;
    };
    // Covers nothing chosen yet, another order chosen and the same order chosen. The empty string
    // stands for no linked order, both going in and coming out.
    for (const Tap &t : QList<Tap>{{"", "KS-1", "KS-1"}, {"KS-1", "KS-3", "KS-3"}, {"KS-3", "KS-3", ""}}) {
        EXPECT_EQ(toggleOrder(t.chosen, t.tapped), t.after) << t.chosen.toStdString() << " " << t.tapped.toStdString();
    }

    Order o;
    o.orderNo = QStringLiteral("KS-7");
    o.planName = QStringLiteral("年付");
    // The amount is in minor units: 1999 with USD is shown as $19.99.
    o.amountMinor = 1999;
    o.currency = QStringLiteral("USD");
    EXPECT_EQ(orderChoiceText(o), "KS-7 · 年付 · $19.99");
}

// Two tickets share the id T2, and their subjects tell which one was found. An id that is not in
// the list gives a null pointer, so callers have to test the result before using it.
TEST_F(SupportTexts, TheTicketShownIsTheFirstWithTheId)
{
    Ticket a, b, c;
    a.id = QStringLiteral("T1");
    b.id = QStringLiteral("T2");
    b.subject = QStringLiteral("first");
    c.id = QStringLiteral("T2");
    c.subject = QStringLiteral("second");
    const QList<Ticket> list{a, b, c};
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_NE(findTicket(list, "T2"), nullptr);
    EXPECT_EQ(findTicket(list, "T2")->subject, "first");
    EXPECT_EQ(findTicket(list, "T9"), nullptr);
    EXPECT_EQ(findTicket(list, ""), nullptr);
}

// FAQ entries come first in their own order, then the notice. The placeholder card, the only one
// marked empty, appears when there is neither, so the list always holds at least one card in these
// cases.
TEST_F(SupportTexts, HelpCardMatrix)
{
    // The question becomes the heading and the answer the text. The same pairs are expected
    // unchanged beside the notice card.
    const QList<QPair<QString, QString>> faq{{"怎么连接？", "点按钮。"}, {"Refund?", "Write to us."}};
    struct Case {
        const char *lang;
        bool withFaq;
        QString notice;
        QList<HelpCard> cards;
    };
    // The notice body passes through the texts too: "公告" becomes "Notice" in English, while a
    // sentence without a translation stays as written. For "zht" the body is converted, 维护 to 維護.
    const QList<Case> cases{
        {"zh", true, "", {{"怎么连接？", "点按钮。"}, {"Refund?", "Write to us."}}},
        {"zh", false, "", {{"常见问题与使用指南", "暂无内容。", true}}},
        {"zh", false, "今晚维护。", {{"公告", "今晚维护。"}}},
        {"zh", true, "今晚维护。", {{"怎么连接？", "点按钮。"}, {"Refund?", "Write to us."}, {"公告", "今晚维护。"}}},
        {"en", false, "今晚维护。", {{"Notice", "今晚维护。"}}},
        {"en", false, "", {{"FAQ and user guide", "Nothing here yet.", true}}},
        {"en", false, "公告", {{"Notice", "Notice"}}},
        {"zht", false, "今晚维护。", {{"公告", "今晚維護。"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " faq " + std::to_string(c.withFaq) + " notice " + c.notice.toStdString());
        saveSetting("lang", QString::fromLatin1(c.lang));
        const QList<HelpCard> cards = helpCards(c.withFaq ? faq : QList<QPair<QString, QString>>{}, c.notice);
        // A wrong count ends the test here, as the loop below indexes both lists with the same i.
        ASSERT_EQ(cards.size(), c.cards.size());
        for (int i = 0; i < cards.size(); ++i) {
            EXPECT_EQ(cards[i].heading, c.cards[i].heading) << i;
            EXPECT_EQ(cards[i].text, c.cards[i].text) << i;
            EXPECT_EQ(cards[i].empty, c.cards[i].empty) << i;
        }
    }
}

} // namespace
