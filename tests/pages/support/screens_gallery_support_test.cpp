// Renders the contact, announcement, help, invitation and ticket screens through the root view in
// their main states, in Chinese and English, to build/artifacts/screens/<screen>-<state>[-en].png.
#include "gallery_fixture.h"
#include "pages/support/ticket_pages.h"

#include "core/service/remote.h"

using namespace kestro;
using namespace kestro::test;

namespace {

// Each test puts data straight into the model, the fake service or the remote configuration,
// brings a screen up through the root view and shoots it. The order inside a test matters, since
// one shot's state stays for the next unless it is cleared.
class SupportGallery : public GalleryTest<> {
protected:
    void SetUp() override
    {
        GalleryTest::SetUp();
        dropDeleted = true;
        settleBeforeShot = true;
        // The common start answers are set first, then the ticket and order lists are given as
        // empty, so that the first shots show the empty states. Tests replace the order answer
        // later.
        fake.answerStartRequests();
        fake.answer(QStringLiteral("GET /api/v1/tickets"), Json{{"ok", true}, {"tickets", Json::array()}});
        fake.answer(QStringLiteral("GET /api/v1/orders"), Json{{"ok", true}, {"orders", Json::array()}});
        // What the service sends (contact text, notices, questions without an English form, tickets,
        // plan names, a refusal) and what the user typed.
        serviceData({QStringLiteral("工作日 9:00–21:00 在线，节假日顺延。"), QStringLiteral("<b>请勿</b>向任何人透露验证码。"),
                     QStringLiteral("5 月 3 日 02:00–04:00 进行线路维护，期间连接可能短暂中断。"),
                     QStringLiteral("5 月 3 日 02:00–04:00 进行线路维护。"),
                     QStringLiteral("一个账号能用几台设备？"), QStringLiteral("取决于套餐，可以在个人中心增加设备。"),
                     QStringLiteral("付款后会员没有开通，订单已经显示付款成功，请帮忙看看是什么原因"),
                     QStringLiteral("付款已经一个小时了，会员还没开通。"),
                     QStringLiteral("您好，已为您手动开通，请重新打开应用查看。如仍有问题请回复。"), QStringLiteral("好了，谢谢！"),
                     QStringLiteral("日本节点晚上很慢"), QStringLiteral("年付会员"), QStringLiteral("月付会员"),
                     QStringLiteral("付款没到账"), QStringLiteral("订单已付款，还没开通。"), QStringLiteral("工单已关闭。")});
    }

    // Settling after the switch lets the new page and what it loads come to rest before
    // app->page() is read or a shot is taken.
    void show(Screen screen)
    {
        app->model().goTo(screen);
        settle();
    }
    // Runs the body once in Chinese and once in English.
    void inBothLanguages(const std::function<void(AppModel &)> &body)
    {
        // The language is set before the root is opened, so the pages are built in it. The root is
        // closed after each run, but the fake service and the remote configuration are not reset
        // here; a body must set those itself.
        for (const char *lang : {"zh", "en"}) {
            SCOPED_TRACE(lang);
            language(lang);
            AppModel &m = openRoot();
            settle();
            body(m);
            closeRoot();
        }
    }

    // The time is the same fixed text for each ticket, which keeps the pictures equal from run to
    // run. Without an order number the ticket counts as not linked to an order.
    static Ticket ticket(const QString &id, const QString &subject, const QString &status, const QString &orderNo = {})
    {
        Ticket t;
        t.id = id;
        t.subject = subject;
        t.status = status;
        t.updatedAt = QStringLiteral("2026-05-01 10:24:08");
        t.orderNo = orderNo;
        return t;
    }
    static TicketMessage message(bool support, const QString &body, const QString &at)
    {
        TicketMessage m;
        m.fromSupport = support;
        m.body = body;
        m.at = at;
        return m;
    }
};

TEST_F(SupportGallery, ContactAnnouncementAndHelp)
{
    inBothLanguages([&](AppModel &m) {
        // An empty configuration comes first because the run in the other language may have left
        // links, questions or hidden items behind.
        Remote::replace(Json::object());
        show(Screen::contact);
        // A failed ASSERT returns from this lambda alone. The root is still closed and the other
        // language still runs, with the language named in the trace.
        ASSERT_EQ(app->page()->objectName(), "contact-page");
        shoot("contact-empty");
        // The second question has no English form on purpose, so the English pictures show the
        // Chinese text standing in for it.
        Remote::replace(Json{{"links", {{"support_email", "help@kestro.app"}, {"support_url", "https://kestro.app/support"}}},
                             {"faq", {Json{{"q_zh", "连接不上怎么办？"}, {"q_en", "I cannot connect. What now?"},
                                           {"a_zh", "先切换连接方式，再试一次；仍不行请在设置中打开网络检测并把报告发给客服。"},
                                           {"a_en", "Switch the connection method and try again. If it still fails, run the network check in Settings and send the report to support."}},
                                      Json{{"q_zh", "一个账号能用几台设备？"}, {"a_zh", "取决于套餐，可以在个人中心增加设备。"}}}}});
        // The contact text has a line break and markup in it, so the picture shows how the page
        // lays out the one and prints the other.
        m.contact = QStringLiteral("工作日 9:00–21:00 在线，节假日顺延。\n<b>请勿</b>向任何人透露验证码。");
        m.notice = QStringLiteral("5 月 3 日 02:00–04:00 进行线路维护，期间连接可能短暂中断。");
        // Going to the main screen and back makes the contact page anew from the data just set.
        // Asking for the screen that is already open would not show that.
        show(Screen::main);
        show(Screen::contact);
        shoot("contact-data");
        Remote::replace(Json{{"hidden", {"tickets"}}});
        show(Screen::main);
        show(Screen::contact);
        shoot("contact-tickets-hidden");

        show(Screen::announce);
        shoot("announce-data");
        // Changing the field tells nobody, so the signal is emitted by hand to make the open page
        // refresh before the shot.
        m.notice.clear();
        emit m.changed();
        shoot("announce-empty");

        Remote::replace(Json::object());
        show(Screen::help);
        shoot("help-empty");
        Remote::replace(Json{{"faq", {Json{{"q_zh", "连接不上怎么办？"}, {"q_en", "I cannot connect. What now?"},
                                           {"a_zh", "先切换连接方式，再试一次；仍不行请在设置中打开网络检测并把报告发给客服。"},
                                           {"a_en", "Switch the connection method and try again."}},
                                      Json{{"q_zh", "一个账号能用几台设备？"}, {"a_zh", "取决于套餐，可以在个人中心增加设备。"}}}}});
        // The help page shows the notice along with the questions, so the shot needs both. The
        // page is already open, hence the emitted signal instead of a new visit.
        m.notice = QStringLiteral("5 月 3 日 02:00–04:00 进行线路维护。");
        emit m.changed();
        shoot("help-data");
    });
}

TEST_F(SupportGallery, Invitations)
{
    inBothLanguages([&](AppModel &m) {
        show(Screen::invites);
        ASSERT_EQ(app->page()->objectName(), "invites-page");
        shoot("invites-empty");
        // The columns are friend, state, days earned and time of the reward. Only the rewarded
        // friend has days and a time. The second address is very long, to show how a row copes
        // with text wider than its space.
        const QList<std::tuple<const char *, const char *, int, const char *>> rows{
            {"li***@gmail.com", "rewarded", 7, "2026-04-28 09:12:44"},
            {"wang.xiaoming.long.address***@outlook.com", "paid", 0, ""},
            {"zh***@qq.com", "none", 0, ""},
            {"ab***@proton.me", "registered", 0, ""},
        };
        QList<InviteRecord> list;
        for (const auto &[who, state, days, rewarded] : rows) {
            InviteRecord r;
            r.friend_ = QString::fromUtf8(who);
            r.state = QString::fromLatin1(state);
            r.days = days;
            r.registeredAt = QStringLiteral("2026-04-20 18:30:02");
            r.rewardedAt = QString::fromLatin1(rewarded);
            list << r;
        }
        m.invites = list;
        m.inviteDays = 7;
        emit m.changed();
        shoot("invites-data");
        // The records stay in the model, so this picture shows the error together with a filled
        // list.
        m.setMessage(QStringLiteral("无法连接到服务器。"), true);
        shoot("invites-error");
    });
}

TEST_F(SupportGallery, Tickets)
{
    inBothLanguages([&](AppModel &m) {
        show(Screen::tickets);
        ASSERT_EQ(app->page()->objectName(), "tickets-page");
        shoot("tickets-empty");
        m.setMessage(QStringLiteral("无法连接到服务器。"), true);
        shoot("tickets-error");
        // The error is removed again, as it would otherwise appear in the list picture that
        // follows.
        m.setMessage(QString());
        Ticket paid = ticket("T1", "付款后会员没有开通，订单已经显示付款成功，请帮忙看看是什么原因", "pending", "KS20260501-88231");
        paid.messages = {message(false, "付款已经一个小时了，会员还没开通。", "2026-05-01 09:10:00"),
                         message(true, "您好，已为您手动开通，请重新打开应用查看。如仍有问题请回复。", "2026-05-01 09:40:12"),
                         message(false, "好了，谢谢！", "2026-05-01 10:24:08")};
        // The three tickets cover the states pending, open and resolved, and one of them has a
        // linked order. T1 also carries the conversation that the detail shots use at the end.
        m.tickets = {paid, ticket("T2", "日本节点晚上很慢", "open"), ticket("T3", "How to use on iPad?", "resolved")};
        emit m.changed();
        shoot("tickets-data");

        Json orders = Json::array();
        // Odd numbers become yearly plans at 5999 and even ones monthly plans at 899, both in
        // minor units. For i = 2 the order number is KS20260502-88232, the one tapped in the form
        // below.
        for (int i = 1; i <= 7; ++i)
            orders.push_back(Json{{"id", std::to_string(i)}, {"plan_name", i % 2 ? "年付会员" : "月付会员"}, {"currency", "USD"},
                                  {"status", "paid"}, {"order_no", "KS2026050" + std::to_string(i) + "-8823" + std::to_string(i)},
                                  {"amount_minor", i % 2 ? 5999 : 899}});
        // No orders yet (the first language's run left the service answering with seven).
        fake.answer(QStringLiteral("GET /api/v1/orders"), Json{{"ok", true}, {"orders", Json::array()}});
        // The form loads orders when the model holds none. Both the model and the service's answer
        // must therefore be empty, or the picture would show orders.
        m.orders.clear();
        show(Screen::ticketNew);
        ASSERT_EQ(app->page()->objectName(), "ticket-new-page");
        ASSERT_TRUE(m.orders.isEmpty());
        shoot("ticketNew-empty");
        fake.answer(QStringLiteral("GET /api/v1/orders"), Json{{"ok", true}, {"orders", orders}});
        show(Screen::tickets);
        // Emptied again just before the new visit, so the form asks the service and receives the
        // seven orders.
        m.orders.clear();
        show(Screen::ticketNew);
        // The cast is not checked. It relies on show() having just opened the ticketNew screen,
        // whose page name was asserted on the earlier visit.
        auto *form = static_cast<TicketNewPage *>(app->page());
        form->tapOrder(QStringLiteral("KS20260502-88232"));
        form->subjectField()->setText(QStringLiteral("付款没到账"));
        form->bodyArea()->setPlainText(QStringLiteral("订单已付款，还没开通。"));
        shoot("ticketNew-data");
        busy(true);
        shoot("ticketNew-busy");
        // Busy is ended before the error is set, so the next picture shows the error on an idle
        // form.
        busy(false);
        m.setMessage(QStringLiteral("标题和内容都要填写。"), true);
        shoot("ticketNew-error");

        // The detail page finds its ticket through ticketId, so the id is set before the screen is
        // opened.
        m.ticketId = QStringLiteral("T1");
        show(Screen::ticketDetail);
        ASSERT_EQ(app->page()->objectName(), "ticket-detail-page");
        shoot("ticketDetail-data");
        busy(true);
        shoot("ticketDetail-busy");
        busy(false);
        m.setMessage(QStringLiteral("工单已关闭。"), true);
        shoot("ticketDetail-error");
        m.setMessage(QString());
        // T9 matches none of the three tickets in the model. The old error is cleared first, so
        // the picture shows the unknown ticket and nothing else.
        m.ticketId = QStringLiteral("T9");
        emit m.changed();
        shoot("ticketDetail-unknown");
    });
}

} // namespace
