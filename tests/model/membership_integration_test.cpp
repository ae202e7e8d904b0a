// Buying a plan and paying for it against the test service.
#include "core/platform/async.h"
#include "service_integration.h"

using namespace kestro;
using namespace kestro::test;

namespace {

using MembershipService = LoopbackModelTest;

TEST_F(MembershipService, BuyAPlanPayAndTheMembershipIsReloaded)
{
    AppModel &m = make();
    run(m.loadMember());
    EXPECT_FALSE(m.member.isActive);
    ASSERT_GE(m.member.plans.size(), 1);
    const MPlan plan = m.member.plans[0];

    m.openMember();
    run(m.choosePlan(plan));
    ASSERT_EQ(m.screen, Screen::pay) << m.message.toStdString();
    run(m.choosePayMethod("usdt"));
    ASSERT_FALSE(m.payToken.isEmpty()) << m.message.toStdString();
    EXPECT_EQ(m.payUrl, "https://pay.example.com/checkout/" + m.payToken);
    EXPECT_TRUE(pumpUntil([&] { return !m.payQr.isEmpty(); })) << "a method is selected, so the picture comes";
    // The picture travels as base64 text; once decoded, a PNG file starts with byte 0x89 followed
    // by "PNG".
    EXPECT_TRUE(QByteArray::fromBase64(m.payQr.toLatin1()).startsWith("\x89PNG"));

    // not paid yet: the poll keeps going
    clock.advance(6'000);
    ASSERT_TRUE(pumpUntil([&] { return svc.count("POST /api/v1/membership/pay") == 1 && m.payInfo; }));
    EXPECT_FALSE(m.paid());
    EXPECT_TRUE(m.payTimer.active());

    ASSERT_TRUE(testsvc::markOrderPaid(svc, m.payToken));
    // The poll above may still be answering (its request counted, its answer not yet in): a firing
    // meanwhile is skipped, not run beside it, so a later firing is the one that sees the payment.
    for (int firing = 0; firing < 3 && !m.member.isActive; ++firing) {
        // Each round moves the clock by one 6 s poll period, and the loop ends early once the
        // membership is active.
        clock.advance(6'000);
        // The result is ignored on purpose: a round that times out only leads to the next firing,
        // and the assertion after the loop decides.
        pumpUntil([&] { return m.member.isActive; }, 5'000);
    }
    ASSERT_TRUE(m.member.isActive);
    EXPECT_TRUE(m.paid());
    EXPECT_FALSE(m.payTimer.active());
    // Allows 60 s to pass between payment and reading. A 30-day plan gives 2,592,000 s, so more
    // than 2,591,940 must be left.
    EXPECT_GT(m.member.secondsLeft, plan.durationDays * 86'400 - 60);

    m.closePay();
    EXPECT_EQ(m.screen, Screen::member);
    m.openOrders();
    // The list loads in the background after the screen opens, so its arrival has to be awaited
    // before an entry is read.
    ASSERT_TRUE(pumpUntil([&] { return m.orders.size() == 1; }));
    EXPECT_EQ(m.orders[0].status, "paid");
    EXPECT_FALSE(m.orders[0].canResume(m.wallNow()));
}

TEST_F(MembershipService, APendingOrderIsReopenedFromTheOrderList)
{
    AppModel &m = make();
    run(m.loadMember());
    m.openMember();
    run(m.choosePlan(m.member.plans[0]));
    run(m.choosePayMethod("usdt"));
    // Kept aside to show below that resuming leads back to this same order and does not create a
    // second one.
    const QString token = m.payToken;
    m.closePay();
    m.openOrders();
    ASSERT_TRUE(pumpUntil([&] { return m.orders.size() == 1; }));
    ASSERT_TRUE(m.orders[0].canResume(m.wallNow()));
    // Resets the payment first, so the token checked below has to come from the resume answer and
    // not from the earlier purchase.
    m.resetPay(Json::object());

    run(m.resumeOrder(m.orders[0]));
    EXPECT_EQ(m.screen, Screen::pay);
    EXPECT_EQ(m.payToken, token);
    // The clock is not advanced before this wait, so the answer cannot come from a later firing of
    // the 6 s timer.
    ASSERT_TRUE(pumpUntil([&] { return m.payInfo.has_value(); })) << "polled at once";
    EXPECT_EQ(m.payInfo->value("order_status", ""), "pending");
}

TEST_F(MembershipService, AnUnknownTokenGetsTheServicesRefusal)
{
    // Stored before the model is made, so the bad token is already in place when the first request
    // goes out.
    writeData(QStringLiteral("token"), QStringLiteral("not-a-token"));
    AppModel &m = make();
    m.goTo(Screen::member);
    // Built by hand because this test loads no membership to take a plan from.
    MPlan plan;
    plan.id = "m1";
    run(m.choosePlan(plan));
    EXPECT_EQ(m.screen, Screen::member);
    EXPECT_EQ(m.message, "请重新登录。");
    EXPECT_TRUE(m.messageError);
}

} // namespace

namespace {

// The service refuses a bad request with its own message (the pages show it as it is).
TEST_F(MembershipService, BadRequestsGetTheServicesErrors)
{
    struct Case {
        const char *path;
        Form form;
        const char *error;
    };
    const Case cases[] = {
        {"/api/v1/membership/pay/methods", {}, "套餐不存在。"},
        {"/api/v1/membership/pay/methods", {{"upgrade", "1"}}, "请选择设备数量。"},
        {"/api/v1/membership/order", {{"plan_id", "m1"}, {"provider", "crypto"}, {"method", "gold"}}, "不支持的付款方式。"},
        {"/api/v1/membership/order", {{"plan_id", "nope"}, {"provider", "crypto"}, {"method", "usdt"}}, "套餐不存在。"},
        {"/api/v1/membership/pay", {{"token", "nope"}}, "订单不存在。"},
        {"/api/v1/membership/pay/choose", {{"token", "nope"}, {"method", "usdt"}}, "订单不存在。"},
        {"/api/v1/membership/order/resume", {{"order_id", "o99"}}, "订单不存在。"},
        {"/api/v1/membership/swap", {{"devices", "5"}}, "剩余时间不足，无法兑换。"},
        {"/api/v1/membership/swap", {{"devices", "1"}}, "设备数量无效。"},
        {"/api/v1/diag/report", {{"kind", "diag"}}, "报告内容不完整。"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Stays empty if the service accepts the request, so a missing refusal fails the
        // comparison as well as a wrong text does.
        QString error;
        try {
            // Goes straight to the client with sign-in on, past the model, so the text compared is
            // the service's own.
            run(Api::call(QString::fromLatin1(c.path), true, c.form));
        } catch (const RYError &e) {
            error = e.message();
        }
        EXPECT_EQ(error, QString::fromUtf8(c.error));
    }
}

} // namespace
