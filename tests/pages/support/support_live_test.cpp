// The inquiry pages driven against kestro-testsvc: a new inquiry with a linked order, the list, the
// answer from support and a reply.
#include "pages/support/ticket_pages.h"
#include "service_integration.h"
#include "ui_fixture.h"

#include "core/storage/settings.h"
#include "ui/kit.h"
#include "ui/widgets.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// A model talks to the loopback service while one page at a time stands on it. The test plays the
// root view's part: open() switches the screen, builds the page and connects it to the model.
class SupportLive : public LoopbackModelTest {
protected:
    void SetUp() override
    {
        LoopbackModelTest::SetUp();
        loadUiAssets();
        // Animations finish at once, so a test need not wait for them. The switch is static and
        // outlives the fixture, which is why TearDown turns it back.
        AnimationTicker::setInstant(true);
    }
    void TearDown() override
    {
        // The page goes before the base class takes the model down, because the page holds a
        // reference to that model.
        page.reset();
        AnimationTicker::setInstant(false);
        LoopbackModelTest::TearDown();
    }
    // The old page is destroyed before goTo, so it does not refresh for a screen that is not its
    // own. The connection has the new page as its context and ends with it. The returned reference
    // is valid until the next open().
    template <typename P>
    P &open(Screen screen)
    {
        page.reset();
        model->goTo(screen);
        auto *p = new P(*model);
        page.reset(p);
        QObject::connect(model.get(), &AppModel::changed, p, [p] { p->refresh(); });
        p->show();
        return *p;
    }
    // The current widgets named so (rows a rebuild replaced are gone first).
    QWidget *named(const QString &name) const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QWidget *w : page->findChildren<QWidget *>()) {
            if (w->objectName() == name)
                return w;
        }
        return nullptr;
    }
    // The class is tested with dynamic_cast and the name by hand, since PlainLabel has no
    // meta-object of its own for findChildren to select by. Texts come back in the order of the
    // widget tree.
    QStringList labels(const QString &name) const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList out;
        for (QWidget *w : page->findChildren<QWidget *>()) {
            if (auto *l = dynamic_cast<PlainLabel *>(w); l && w->objectName() == name)
                out << l->fullText();
        }
        return out;
    }
    // A null point means the centre of the widget, so QPoint(0, 0) cannot be used to hit the
    // corner. A missing widget fails the test but returns from this helper alone.
    static void tap(QWidget *w, QPoint at = {})
    {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
    }
    // An order of the signed-in account in the service's books.
    void seedOrder(const std::string &number)
    {
        // The times are relative to now, so the order does not age with the test: created
        // 3,600,000 ms or one hour ago, paid 50 minutes ago, and payable for another hour.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        Json &orders = svc.state()["orders"];
        // The service may hold no order list yet; anything that is not an array is replaced before
        // push_back.
        if (!orders.is_array())
            orders = Json::array();
        orders.push_back(Json{{"id", "o-" + number}, {"order_no", number}, {"token", "tok-" + number},
                              {"email", testsvc::kTestUser}, {"plan_id", "month"}, {"plan_name", "月付"},
                              {"devices", 3}, {"method", "usdt"}, {"provider", "usdt"}, {"status", "paid"},
                              {"created_ms", now - 3'600'000}, {"pay_expires_ms", now + 3'600'000},
                              {"paid_ms", now - 3'000'000}, {"amount_minor", 899}, {"currency", "USD"}});
    }

    std::unique_ptr<QWidget> page;
};

TEST_F(SupportLive, OpenAnInquiryWithALinkedOrderSeeItAndReply)
{
    // Two orders are seeded so that linking the second proves the tapped one is sent, not merely
    // the first or the sole one.
    seedOrder("KS-LIVE-1");
    seedOrder("KS-LIVE-2");
    AppModel &m = make();

    // the form loads the orders itself and offers them
    auto &form = open<TicketNewPage>(Screen::ticketNew);
    ASSERT_TRUE(pumpUntil([&] { return named("ticket-order-KS-LIVE-2") != nullptr; })) << m.message.toStdString();
    tap(named("ticket-order-KS-LIVE-2"));
    form.subjectField()->setText(QStringLiteral("付款没到账"));
    form.bodyArea()->setPlainText(QStringLiteral("订单已付款，还没开通。"));
    tap(named("ticket-submit"));
    ASSERT_TRUE(pumpUntil([&] { return m.screen == Screen::tickets && !m.busy; })) << m.message.toStdString();
    // The size is asserted before the first element is read here and in the service's own record
    // below.
    ASSERT_EQ(m.tickets.size(), 1) << m.message.toStdString();
    const QString id = m.tickets[0].id;
    // Read from the service's state rather than from the model, which shows that the order number
    // and the subject arrived there.
    const Json &stored = svc.state()["accounts"][testsvc::kTestUser]["tickets"][0];
    EXPECT_EQ(stored.value("order_no", ""), "KS-LIVE-2");
    EXPECT_EQ(stored.value("subject", ""), "付款没到账");

    // the list shows it with its order; a tap opens the conversation
    open<TicketsPage>(Screen::tickets);
    ASSERT_NE(named("ticket-" + id), nullptr);
    EXPECT_EQ(labels("ticket-subject"), QStringList{"付款没到账"});
    ASSERT_EQ(labels("ticket-when").size(), 1);
    EXPECT_TRUE(labels("ticket-when")[0].endsWith(" · 订单号 KS-LIVE-2"));
    tap(named("ticket-" + id), QPoint(24, 12));
    EXPECT_EQ(m.screen, Screen::ticketDetail);
    EXPECT_EQ(m.ticketId, id);

    // support answers; the conversation shows both sides, and a reply goes out and clears the box
    testsvc::answerTicket(svc, QString::fromLatin1(testsvc::kTestUser), id, QStringLiteral("已为你开通。"));
    // The answer was written straight into the service, so the model knows nothing of it until the
    // tickets are loaded again.
    run(m.loadTickets());
    auto &detail = open<TicketDetailPage>(Screen::ticketDetail);
    EXPECT_EQ(detail.frame()->topBar()->title(), "付款没到账");
    EXPECT_EQ(labels("ticket-message-body"), (QStringList{"订单已付款，还没开通。", "已为你开通。"}));
    detail.replyArea()->setPlainText(QStringLiteral("谢谢！"));
    tap(named("ticket-send"));
    // Waiting for the empty box as well as for idle keeps the wait from ending before the reply
    // has been accepted.
    ASSERT_TRUE(pumpUntil([&] { return !m.busy && detail.replyArea()->toPlainText().isEmpty(); }))
        << m.message.toStdString();
    EXPECT_EQ(labels("ticket-message-body"), (QStringList{"订单已付款，还没开通。", "已为你开通。", "谢谢！"}));
    // One tap must give one request, while the bodies above show that the reply also came back
    // into the conversation.
    EXPECT_EQ(svc.count("POST /api/v1/tickets/reply"), 1);
    EXPECT_EQ(m.message, "");
}

TEST_F(SupportLive, AReplyTheServiceRefusesStaysInTheBox)
{
    AppModel &m = make();
    // The model holds no ticket for T404, so the title falls back to the general word. The reply
    // is still sent under that id, and the refusal tested here comes from the service.
    m.tickets.clear();
    m.ticketId = QStringLiteral("T404");
    auto &detail = open<TicketDetailPage>(Screen::ticketDetail);
    EXPECT_EQ(detail.frame()->topBar()->title(), "咨询");
    detail.replyArea()->setPlainText(QStringLiteral("还在吗"));
    tap(named("ticket-send"));
    ASSERT_TRUE(pumpUntil([&] { return !m.message.isEmpty(); }));
    EXPECT_EQ(m.message, "工单不存在。");
    EXPECT_TRUE(m.messageError);
    // The box is cleared on success only, so the user can send the text again without retyping it.
    EXPECT_EQ(detail.replyArea()->toPlainText(), "还在吗");
    auto *status = dynamic_cast<QLabel *>(named("statusLine"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "工单不存在。");
}

} // namespace
