// Invitations, tickets of the last day (list, new ticket, reply) and the notice, against fakes.
#include "model_fixture.h"

#include <QDateTime>

using namespace kestro;
using namespace kestro::test;

namespace {

// The keys are "METHOD path". The fake finds the scripted answer by this text and files the
// recorded calls under it, so a test has to use the same constant to script a request and to count
// it.
constexpr const char *kTickets = "GET /api/v1/tickets";
constexpr const char *kNewTicket = "POST /api/v1/tickets";
constexpr const char *kReply = "POST /api/v1/tickets/reply";
constexpr const char *kInvites = "GET /api/v1/invites";
constexpr const char *kNotice = "GET /api/v1/notice";

// The base SetUp runs first and the default answers are scripted after it. A test that needs
// another answer for one of these requests scripts the same key again, which replaces the default.
class Notices : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        fake.answerStartRequests();
        // Sending a ticket or a reply loads the list again, so even tests that never look at
        // tickets, such as Replies, need an answer here.
        fake.answer(kTickets, Json{{"ok", true}, {"tickets", Json::array()}});
    }
    // An ISO time the given hours before the virtual wall clock.
    std::string hoursAgo(double hours) const
    {
        // Counted back from the fake clock and not from real time, so the ages hold whenever the
        // test runs. The cast comes after the multiplication, so half hours work: 0.5 gives
        // 1'800'000 ms.
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(clock.wallNow() - qint64(hours * 3'600'000), Qt::UTC);
        return t.toString(Qt::ISODate).toStdString();
    }
};

// The limit applies to tickets and to the messages inside them. t1 (1 h) stays but loses its
// message of 30 h, t2 (25 h) goes, and t3 stays because a time that cannot be parsed does not
// count as old.
TEST_F(Notices, TicketListHoldsTheLastDayOnly)
{
    fake.answer(kTickets, Json{{"ok", true}, {"tickets", Json::array({
        Json{{"id", "t1"}, {"subject", "新"}, {"updated_at", hoursAgo(1)},
             {"messages", Json::array({Json{{"from", "user"}, {"body", "旧"}, {"at", hoursAgo(30)}},
                                       Json{{"from", "support"}, {"body", "好的"}, {"at", hoursAgo(0.5)}}})}},
        Json{{"id", "t2"}, {"subject", "旧"}, {"updated_at", hoursAgo(25)}},
        Json{{"id", "t3"}, {"subject", "无时间"}, {"updated_at", "not a time"}},
    })}});
    AppModel &m = make();
    m.openTickets();
    clock.runDue();
    EXPECT_EQ(m.screen, Screen::tickets);
    ASSERT_EQ(m.tickets.size(), 2);
    EXPECT_EQ(m.tickets[0].id, "t1");
    EXPECT_EQ(m.tickets[1].id, "t3");
    // The text is kept as received, so the screen still has something to show.
    EXPECT_EQ(m.tickets[1].updatedAt, "not a time");
    ASSERT_EQ(m.tickets[0].messages.size(), 1);
    EXPECT_TRUE(m.tickets[0].messages[0].fromSupport);

    // A failed reload reports its error but must not empty the list: both tickets of the first
    // load are still there at the end.
    fake.offline(kTickets);
    auto again = launch(m.loadTickets());
    clock.runDue();
    ASSERT_TRUE(*again);
    EXPECT_EQ(m.message, "无法连接到服务器。");
    EXPECT_TRUE(m.messageError);
    EXPECT_EQ(m.tickets.size(), 2);
}

// Text of only spaces or line breaks counts as empty, and one blank field of the two is enough to
// stop the ticket.
TEST_F(Notices, ABlankTicketSendsNothing)
{
    AppModel &m = make();
    m.goTo(Screen::ticketNew);
    for (const auto &[subject, body] : {std::pair{"   ", "内容"}, std::pair{"标题", " \n "}, std::pair{"", ""}}) {
        auto done = launch(m.newTicket(subject, body, ""));
        // Done without any move of the clock: the check comes before the first wait, so no request
        // can have started.
        EXPECT_TRUE(*done);
        EXPECT_EQ(m.message, "标题和内容都要填写。");
        EXPECT_TRUE(m.messageError);
    }
    EXPECT_TRUE(fake.callsTo(kNewTicket).isEmpty());
    EXPECT_EQ(m.screen, Screen::ticketNew);
}

// An empty order number must leave the field out altogether, not send it empty. The list of field
// names tells the two apart.
TEST_F(Notices, NewTicketSendsTheOrderNumberOnlyWhenGiven)
{
    struct Case {
        QString orderNo;
        QStringList fields;
    };
    const Case cases[] = {
        {"", {"subject", "body"}},
        {"KS-2026-0001", {"subject", "body", "order_no"}},
    };
    // The 500 ms keep the first request under way while the second call is made. With an immediate
    // answer the double click would not be tested.
    fake.answer(kNewTicket, Json{{"ok", true}}, 500);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.orderNo.toStdString());
        // The fake outlives the model of each case, so the calls of the previous case would be
        // counted too.
        fake.apiCalls.clear();
        AppModel &m = make();
        m.goTo(Screen::ticketNew);
        auto done = launch(m.newTicket(" 付款没到账 ", "已付款\n", c.orderNo));
        auto twice = launch(m.newTicket(" 付款没到账 ", "已付款\n", c.orderNo));
        // The second call finds the model busy and ends at once, without waiting for the first.
        EXPECT_TRUE(*twice) << "a double click sends once";
        EXPECT_TRUE(m.busy);
        clock.advance(500);
        ASSERT_TRUE(*done);
        const auto sent = fake.callsTo(kNewTicket);
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].names(), c.fields);
        EXPECT_EQ(sent[0].field("subject"), " 付款没到账 ") << "sent as typed";
        EXPECT_EQ(sent[0].field("body"), "已付款\n");
        // A field that was not sent reads as empty, so this one comparison fits both cases.
        EXPECT_EQ(sent[0].field("order_no"), c.orderNo);
        EXPECT_EQ(m.screen, Screen::tickets);
        EXPECT_EQ(fake.callsTo(kTickets).size(), 1) << "the list is reloaded";
        EXPECT_FALSE(m.busy);
        // Ends this case's model before the next make(), so that the next case does not start on
        // the old screen or state.
        m.dispose();
        model.reset();
    }
}

TEST_F(Notices, NewTicketFailures)
{
    AppModel &m = make();
    m.goTo(Screen::ticketNew);
    // A refusal carries the server's own text, which is shown unchanged. An unreachable server
    // gives the model's fixed text instead, as in the second half.
    fake.refuse(kNewTicket, "请求太频繁。");
    auto refused = launch(m.newTicket("标题", "内容", ""));
    clock.runDue();
    ASSERT_TRUE(*refused);
    EXPECT_EQ(m.screen, Screen::ticketNew) << "the new-ticket screen stays";
    EXPECT_EQ(m.message, "请求太频繁。");
    EXPECT_TRUE(m.messageError);
    EXPECT_FALSE(m.busy);

    // sent, but the list does not load: its error stays on the list screen
    fake.answer(kNewTicket, Json{{"ok", true}});
    fake.offline(kTickets);
    auto sent = launch(m.newTicket("标题", "内容", ""));
    clock.runDue();
    ASSERT_TRUE(*sent);
    EXPECT_EQ(m.screen, Screen::tickets);
    EXPECT_EQ(m.message, "无法连接到服务器。");
    EXPECT_TRUE(m.messageError);
}

// replyTicket tells its caller whether the reply went out: true only for the call that was sent
// and accepted, false for a blank, doubled or refused one.
TEST_F(Notices, Replies)
{
    AppModel &m = make();
    fake.answer(kReply, Json{{"ok", true}}, 300);

    auto blank = launch(m.replyTicket("t1", "  "));
    ASSERT_TRUE(blank->done);
    EXPECT_EQ(blank->value, false);
    EXPECT_TRUE(fake.callsTo(kReply).isEmpty());
    // Unlike a blank new ticket, a blank reply is dropped without a message.
    EXPECT_EQ(m.message, "");

    auto first = launch(m.replyTicket("t1", "还没到账"));
    auto second = launch(m.replyTicket("t1", "还没到账"));
    ASSERT_TRUE(second->done);
    EXPECT_EQ(second->value, false) << "a double click sends once";
    clock.advance(300);
    ASSERT_TRUE(first->done);
    EXPECT_EQ(first->value, true);
    const auto sent = fake.callsTo(kReply);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].names(), (QStringList{"ticket_id", "body"}));
    EXPECT_EQ(sent[0].field("ticket_id"), "t1");
    // One accepted reply loads the ticket list once; the blank and the doubled call add no reload.
    EXPECT_EQ(fake.callsTo(kTickets).size(), 1);
    EXPECT_FALSE(m.busy);

    fake.refuse(kReply, "工单已关闭。");
    auto refused = launch(m.replyTicket("t1", "还在吗"));
    clock.advance(300);
    ASSERT_TRUE(refused->done);
    EXPECT_EQ(refused->value, false);
    EXPECT_EQ(m.message, "工单已关闭。");
    EXPECT_TRUE(m.messageError);
    EXPECT_FALSE(m.busy);
}

TEST_F(Notices, Invitations)
{
    AppModel &m = make();
    // The second item is a plain number and not an object. It is skipped without spoiling the
    // rest, so one invitation is left.
    fake.answer(kInvites, Json{{"ok", true}, {"items", Json::array({Json{{"friend", "f@b.c"}, {"days", 3}}, 7})}});
    m.goTo(Screen::center);
    m.openInvites();
    clock.runDue();
    EXPECT_EQ(m.screen, Screen::invites);
    // The way back is settings even though the page was opened from the center screen.
    EXPECT_EQ(m.backOf(Screen::invites), Screen::settings);
    ASSERT_EQ(m.invites.size(), 1);
    EXPECT_EQ(m.invites[0].days, 3);
    EXPECT_EQ(m.inviteDays, 0) << "no total_days gives 0";

    // An empty list is a valid answer and replaces the old one, unlike the refusal below, which
    // changes only the message.
    fake.answer(kInvites, Json{{"ok", true}, {"items", Json::array()}, {"total_days", 14}});
    auto loaded = launch(m.loadInvites());
    clock.runDue();
    ASSERT_TRUE(*loaded);
    EXPECT_TRUE(m.invites.isEmpty());
    EXPECT_EQ(m.inviteDays, 14);

    fake.refuse(kInvites, "请重新登录。");
    auto refused = launch(m.loadInvites());
    clock.runDue();
    ASSERT_TRUE(*refused);
    EXPECT_EQ(m.message, "请重新登录。");
    EXPECT_EQ(m.inviteDays, 14) << "the old values stay";
}

// The notice is an extra: a failure to load it keeps the last text and shows no error, whether the
// server is out of reach or refuses.
TEST_F(Notices, NoticeWithoutTokenAndSilentFailures)
{
    AppModel &m = make();
    fake.answer(kNotice, Json{{"ok", true}, {"notice", "今晚维护。"}, {"contact", "support@example.com"}});
    auto loaded = launch(m.loadNotice());
    clock.runDue();
    ASSERT_TRUE(*loaded);
    EXPECT_EQ(m.notice, "今晚维护。");
    EXPECT_EQ(m.contact, "support@example.com");
    // The request must go out without the token, so the notice does not depend on being signed in.
    EXPECT_FALSE(fake.callsTo(kNotice).last().auth);

    for (const bool offline : {true, false}) {
        if (offline)
            fake.offline(kNotice);
        else
            fake.refuse(kNotice, "服务暂不可用。");
        auto failed = launch(m.loadNotice());
        clock.runDue();
        ASSERT_TRUE(*failed);
        EXPECT_EQ(m.notice, "今晚维护。");
        EXPECT_EQ(m.message, "");
    }
}

} // namespace
