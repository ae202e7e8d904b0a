// Membership, purchases, orders and the payment poll against a scripted service in virtual time.
#include "core/platform/async.h"
#include "model/membership.h"
#include "scripted_services.h"

using namespace kestro;
using namespace kestro::test;

namespace {

// The paths also serve as keys of the scripted service. A reply in queued answers one request and
// is used up first; the reply in standing answers the requests after that. sent() lists the
// requests made to a path.
const QString kMembership = "/api/v1/membership";
const QString kMethods = "/api/v1/membership/pay/methods";
const QString kSwap = "/api/v1/membership/swap";
const QString kOrder = "/api/v1/membership/order";
const QString kChoose = "/api/v1/membership/pay/choose";
const QString kQr = "/api/v1/membership/pay/qr";
const QString kPay = "/api/v1/membership/pay";
const QString kResume = "/api/v1/membership/order/resume";
const QString kOrders = "/api/v1/orders";
const QString kAccount = "/api/v1/account";

// The tests below check for these numbers: 3600 seconds left and 3 devices, both unlike an
// unloaded membership.
const Json kMemberAnswer = {{"subscription", {{"active", true}, {"seconds_left", 3600}, {"max_devices", 3}}},
                            {"plans", {{{"id", "m1"}, {"name", "Month"}}}}};
const Json kMethodsAnswer = {{"methods", {{{"id", "usdt"}}, {{"id", "card"}}}}};

// Reduces records to their send times, so a retry or poll schedule can be compared as one list.
QList<qint64> times(const QList<ApiRecord> &records)
{
    QList<qint64> out;
    for (const ApiRecord &r : records)
        out << r.at;
    return out;
}

MPlan plan(const QString &id)
{
    MPlan p;
    p.id = id;
    return p;
}

// Brings a model to the pay screen and scripts order answers. The returned reference ends with the
// model, so loops that make several models call dispose() and model.reset() before the next
// make().
class Membership : public ScriptedModelTest {
protected:
    // A model on the pay screen with the methods of plan m1 offered.
    AppModel &onPayScreen()
    {
        // A standing reply, so a later payNewOrder() is offered the same methods again.
        api.standing[kMethods] = Reply::ok(kMethodsAnswer);
        AppModel &m = make();
        m.goTo(Screen::member);
        start(m.choosePlan(plan("m1")));
        // Runs what is due without moving time; the reply has no delay, so the purchase finishes
        // at the same virtual moment.
        clock.runDue();
        EXPECT_EQ(m.screen, Screen::pay);
        return m;
    }
    // Queues the answer to a single order request. The default empty pay object matters: an answer
    // without a pay object is refused as having no link.
    void scriptOrder(const QString &token, const QString &url = "https://pay.example.com/o/1", Json pay = Json::object())
    {
        api.queued[kOrder].push_back(Reply::ok({{"token", token.toStdString()}, {"url", url.toStdString()}, {"pay", pay}}));
    }
};

TEST_F(Membership, FailedLoadsAreRetriedAfter5_15_45SecondsThenNoMore)
{
    api.standing[kMembership] = Reply::fail("down");
    AppModel &m = make();
    start(m.loadMember());
    // Ten minutes is far beyond the last retry, so a fourth one would show up in the list.
    clock.advance(600'000);
    // Each gap counts from the previous failure: 0, then 5 s, 5 + 15 = 20 s and 20 + 45 = 65 s.
    EXPECT_EQ(times(api.sent(kMembership)), (QList<qint64>{0, 5'000, 20'000, 65'000}));
    EXPECT_EQ(m.memberRetries, 3);
    EXPECT_EQ(m.message, "") << "membership failures are quiet";

    // a successful load resets the count, so a later failure is retried again
    api.standing[kMembership] = Reply::ok(kMemberAnswer);
    start(m.loadMember());
    clock.runDue();
    EXPECT_EQ(m.memberRetries, 0);
    EXPECT_TRUE(m.member.isActive);
    EXPECT_EQ(m.member.maxDevices, 3);
    api.standing[kMembership] = Reply::fail("down");
    start(m.loadMember());
    clock.advance(5'000);
    // Four requests from the first run, one success, one new failure and its first retry after 5 s
    // make 7. Without the reset count the last retry would be missing.
    EXPECT_EQ(api.sent(kMembership).size(), 7);
}

TEST_F(Membership, AnUnreadableAnswerKeepsTheOldMembershipAndIsRetried)
{
    // The second answer carries text where a number belongs. It must be treated like a failed
    // load, so the third answer is fetched by the retry.
    api.queued[kMembership] = {Reply::ok(kMemberAnswer), Reply::ok({{"subscription", {{"seconds_left", "soon"}}}}),
                               Reply::ok(kMemberAnswer)};
    AppModel &m = make();
    start(m.loadMember());
    clock.runDue();
    start(m.loadMember());
    clock.runDue();
    // Still the value of the first answer: nothing of the unreadable one was taken over.
    EXPECT_EQ(m.member.secondsLeft, 3600);
    EXPECT_EQ(m.memberRetries, 1);
    clock.advance(5'000);
    EXPECT_EQ(m.memberRetries, 0);
}

TEST_F(Membership, DisposeEndsPendingRetriesAndThePoll)
{
    api.standing[kMembership] = Reply::fail("down");
    AppModel &m = onPayScreen();
    scriptOrder("t1");
    start(m.choosePayMethod("usdt"));
    // Leaves two things pending at once: a membership retry due after 5 s and a payment poll due
    // after 6 s.
    start(m.loadMember());
    clock.runDue();
    const int before = api.requests.size();
    m.dispose();
    // Long enough for both the retries and many polls to have fired had dispose() left either
    // running.
    clock.advance(120'000);
    EXPECT_EQ(api.requests.size(), before);
}

TEST_F(Membership, ChoosingAPlanOffersItsMethodsOnThePayScreen)
{
    AppModel &m = onPayScreen();
    const auto sent = api.sent(kMethods);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].keys(), QStringList{"plan_id"});
    EXPECT_EQ(sent[0].field("plan_id"), "m1");
    EXPECT_EQ(m.payPlanId, "m1");
    EXPECT_EQ(m.payDevices, 0);
    // Compared with the reply as sent, its "ok" field included, since the model keeps the whole
    // answer.
    EXPECT_EQ(m.payInfo, Reply::ok(kMethodsAnswer).json);
    EXPECT_EQ(m.backOf(Screen::pay), Screen::member);
    EXPECT_FALSE(m.busy);
    EXPECT_EQ(m.message, "");
}

TEST_F(Membership, PurchasesDoNothingWhileBusyAndShowFailures)
{
    // The delay of 1 s keeps the first purchase in flight while the others are tried.
    api.standing[kMethods] = Reply::fail("套餐已下架", 1'000);
    AppModel &m = make();
    m.goTo(Screen::member);
    start(m.choosePlan(plan("m1")));
    EXPECT_TRUE(m.busy);
    EXPECT_EQ(m.message, "正在加载付款方式…");
    // From here on, each way to begin a purchase is tried while the first holds busy; they must
    // return without sending a request or touching the message.
    start(m.choosePlan(plan("m2")));
    start(m.upgradeDevices(2));
    start(m.resumeOrder(Order{.id = "o1", .status = "pending", .resumable = true}));
    // Starts as true so that false below proves the refused swap both finished and reported
    // failure.
    bool swapped = true;
    // The model and the result are passed as parameters instead of captures: parameters live in
    // the coroutine's frame, while the captures of this temporary lambda would be gone once it
    // suspends.
    start([](AppModel &model, bool &out) -> QCoro::Task<> { out = co_await model.swapDevices(2); }(m, swapped));
    clock.advance(1'000);
    EXPECT_FALSE(swapped);
    EXPECT_EQ(api.requests.size(), 1) << "the overlapping purchases sent nothing";
    EXPECT_EQ(m.message, "套餐已下架");
    EXPECT_TRUE(m.messageError);
    EXPECT_EQ(m.screen, Screen::member);
    EXPECT_FALSE(m.busy);
}

TEST_F(Membership, UpgradingDevicesTakesThePlanTheServiceNames)
{
    api.standing[kMethods] = Reply::ok({{"plan_id", "dev-upgrade"}});
    AppModel &m = make();
    // The screen shown when the purchase begins is the one the pay screen goes back to, so it is
    // set first.
    m.goTo(Screen::addDevices);
    start(m.upgradeDevices(3));
    clock.runDue();
    const auto sent = api.sent(kMethods);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].keys(), (QStringList{"upgrade", "devices"}));
    EXPECT_EQ(sent[0].field("devices"), "3");
    // The caller gave only a device count; this id comes from the service's answer.
    EXPECT_EQ(m.payPlanId, "dev-upgrade");
    EXPECT_EQ(m.payDevices, 3);
    EXPECT_EQ(m.screen, Screen::pay);
    EXPECT_EQ(m.backOf(Screen::pay), Screen::addDevices);

    // the order of a device purchase names no plan and says what is bought
    scriptOrder("t1");
    start(m.choosePayMethod("usdt"));
    clock.runDue();
    const auto order = api.sent(kOrder);
    ASSERT_EQ(order.size(), 1);
    EXPECT_EQ(order[0].keys(), (QStringList{"plan_id", "provider", "method", "upgrade", "devices"}));
    // Empty although payPlanId is set: the upgrade and devices fields describe the purchase
    // instead.
    EXPECT_EQ(order[0].field("plan_id"), "");
    EXPECT_EQ(order[0].field("provider"), "crypto");
    EXPECT_EQ(order[0].field("devices"), "3");
}

// The add-devices screen counts the signed-in devices: opening it reads the device list along with
// the membership, so it tells the same as the devices screen even when that was never opened.
TEST_F(Membership, OpeningAddDevicesReadsTheMembershipAndTheDeviceList)
{
    api.standing[kMembership] = Reply::ok(kMemberAnswer);
    api.standing[kAccount] = Reply::ok({{"device_limit", 2}, {"devices", {{{"address", "10.66.0.2"}, {"name", "PC"}}}}});
    AppModel &m = make();
    m.openAddDevices(Screen::member);
    clock.runDue();
    EXPECT_EQ(m.screen, Screen::addDevices);
    EXPECT_EQ(api.sent(kMembership).size(), 1);
    ASSERT_EQ(api.sent(kAccount).size(), 1);
    EXPECT_EQ(m.devices.size(), 1);
    // The account answer gives a limit of 2 and the membership answer 3, so this shows which of
    // them fills maxDevices.
    EXPECT_EQ(m.member.maxDevices, 3);
}

TEST_F(Membership, SwapReloadsMembershipAndDevices)
{
    api.standing[kSwap] = Reply::ok();
    api.standing[kMembership] = Reply::ok(kMemberAnswer);
    // The device list answers after the swap's message is up: the message must stay.
    api.standing[kAccount] = Reply::ok({{"device_limit", 4}, {"devices", Json::array()}}, 300);
    AppModel &m = make();
    bool swapped = false;
    start([](AppModel &model, bool &out) -> QCoro::Task<> { out = co_await model.swapDevices(4); }(m, swapped));
    // Well past the 300 ms of the device list, so both reloads have ended when the message is
    // checked.
    clock.advance(1000);
    EXPECT_TRUE(swapped);
    EXPECT_EQ(api.sent(kSwap)[0].field("devices"), "4");
    // The two answers differ, 3 here and 4 for deviceLimit below, which shows that each field is
    // filled by its own request.
    EXPECT_EQ(m.member.maxDevices, 3);
    EXPECT_EQ(api.sent(kAccount).size(), 1);
    EXPECT_EQ(m.deviceLimit, 4);
    EXPECT_EQ(m.message, "已增加设备，最大设备数 4 台。");
    EXPECT_FALSE(m.messageError);
    EXPECT_FALSE(m.busy);

    api.standing[kSwap] = Reply::fail("剩余时间不足");
    // swapped is still true from the first swap, so the false below must have been written by this
    // call.
    start([](AppModel &model, bool &out) -> QCoro::Task<> { out = co_await model.swapDevices(5); }(m, swapped));
    clock.runDue();
    EXPECT_FALSE(swapped);
    EXPECT_EQ(m.message, "剩余时间不足");
    EXPECT_TRUE(m.messageError);
    // Still one request, the one from the first swap: a refused swap reloads nothing.
    EXPECT_EQ(api.sent(kAccount).size(), 1);
}

TEST_F(Membership, ChoosingAMethodTwiceMakesOneOrderThenChangesItsMethod)
{
    AppModel &m = onPayScreen();
    // This answer names no selected method, while the one for kChoose below does. That difference
    // decides when the picture is requested.
    scriptOrder("t1", "https://pay.example.com/o/1", {{"amount", "9.90"}});
    api.standing[kChoose] = Reply::ok({{"selected", {{"id", "card"}}}});
    api.standing[kQr] = Reply::ok({{"png", "iVBORw0KGgo="}});
    start(m.choosePayMethod("usdt"));
    clock.runDue();
    EXPECT_EQ(m.payToken, "t1");
    EXPECT_EQ(m.payUrl, "https://pay.example.com/o/1");
    EXPECT_EQ(m.payInfo, Json({{"amount", "9.90"}}));
    EXPECT_TRUE(m.payTimer.active());
    EXPECT_EQ(api.sent(kOrder)[0].field("method"), "usdt");
    EXPECT_EQ(api.sent(kOrder)[0].field("plan_id"), "m1");
    EXPECT_EQ(api.sent(kQr).size(), 0) << "nothing selected yet, no picture";

    start(m.choosePayMethod("card"));
    clock.runDue();
    // With a token already held, the second choice changes the existing order, so the order count
    // stays at one.
    EXPECT_EQ(api.sent(kOrder).size(), 1);
    const auto chosen = api.sent(kChoose);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0].keys(), (QStringList{"token", "method"}));
    EXPECT_EQ(chosen[0].field("token"), "t1");
    EXPECT_EQ(chosen[0].field("method"), "card");
    EXPECT_TRUE(m.payTimer.active()) << "the poll goes on";
    EXPECT_EQ(m.payQr, "iVBORw0KGgo=");
    EXPECT_EQ(api.sent(kQr)[0].field("token"), "t1");
    EXPECT_FALSE(m.orderBusy);
}

TEST_F(Membership, OverlappingMethodChoicesSendOneOrder)
{
    AppModel &m = onPayScreen();
    // Takes 2 s so that the other choices fall inside it. It has no url: a token and a pay object
    // are enough for the order to be accepted.
    api.queued[kOrder].push_back(Reply::ok({{"token", "t1"}, {"pay", Json::object()}}, 2'000));
    start(m.choosePayMethod("usdt"));
    start(m.choosePayMethod("card"));
    // Asking for a new order is also ignored while one is being made; otherwise it would drop the
    // payment that the pending answer belongs to.
    start(m.payNewOrder());
    clock.advance(2'000);
    EXPECT_EQ(api.sent(kOrder).size(), 1);
    EXPECT_EQ(api.sent(kMethods).size(), 1) << "only the first offer; no fresh one during the order";
    EXPECT_EQ(m.payToken, "t1");
}

TEST_F(Membership, AnOrderWithoutTokenOrPayObjectGivesNoLink)
{
    // One answer for each way to be incomplete: an empty token, no pay object, and a pay value of
    // the wrong type.
    const Json answers[] = {
        {{"token", ""}, {"pay", Json::object()}},
        {{"token", "t1"}},
        {{"token", "t1"}, {"pay", "not an object"}},
    };
    AppModel &m = onPayScreen();
    for (const Json &answer : answers) {
        SCOPED_TRACE(answer.dump());
        api.queued[kOrder].push_back(Reply::ok(answer));
        // One model serves all the rounds. A failed order leaves payToken empty, so the next
        // choice makes an order again instead of changing the method of one.
        start(m.choosePayMethod("usdt"));
        clock.runDue();
        EXPECT_EQ(m.message, "没有拿到付款链接，请稍后重试。");
        EXPECT_TRUE(m.messageError);
        EXPECT_EQ(m.payToken, "");
        EXPECT_FALSE(m.payTimer.active());
        EXPECT_FALSE(m.orderBusy);
    }
}

TEST_F(Membership, PaymentAddresses)
{
    struct Case {
        const char *url;
        bool kept;     // taken as the order's payment address
        bool openable; // a payment page may be opened
    };
    const Case cases[] = {
        {"https://pay.example.com/o/1?x=1", true, true},
        {"ftp://pay.example.com/o/1", false, false},
        {"http://pay.example.com/o/1", false, false},
        {"https://203.0.113.9/o/1", true, false},
        {"https://[2001:db8::1]/o/1", true, false},
        {"https:///o/1", false, false},
        {"javascript:alert(1)", false, false},
        {"pay.example.com", false, false},
        {"", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(payAddress(Json(c.url)), c.kept ? QString::fromUtf8(c.url) : QString());
        EXPECT_EQ(canOpenPayPage(QString::fromUtf8(c.url)), c.openable);
    }
    // A value that is not text, null included, gives an empty address and no error.
    EXPECT_EQ(payAddress(Json(42)), "");
    EXPECT_EQ(payAddress(Json()), "");
}

TEST_F(Membership, OpeningThePaymentPage)
{
    struct Case {
        const char *url;
        bool openFails;
        bool opened;
        const char *message;
    };
    const Case cases[] = {
        {"https://pay.example.com/o/1", false, true, "已打开付款页面，付款后回到这里，到账后会自动开通。"},
        {"https://pay.example.com/o/1", true, true, "付款页面暂时无法打开，请联系客服。"},
        {"ftp://pay.example.com/o/1", false, false, "付款页面暂时无法打开，请联系客服。"},
        {"https://203.0.113.9/o/1", false, false, "付款页面暂时无法打开，请联系客服。"},
    };
    AppModel &m = onPayScreen();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        api.pages.opened.clear();
        api.pages.openFails = c.openFails;
        // Without a token the next payWith() makes a new order and so takes this round's address;
        // with one it would only change the method.
        m.payToken.clear();
        scriptOrder("t1", c.url);
        start(m.payWith("usdt"));
        clock.runDue();
        // The page list records attempts, so the second row counts one although opening failed. A
        // refused address is not even tried.
        EXPECT_EQ(api.pages.opened.size(), c.opened ? 1 : 0);
        EXPECT_EQ(m.message, QString::fromUtf8(c.message));
        EXPECT_EQ(m.messageError, !c.opened || c.openFails);
        // The order exists with this method even when its page could not be opened, so the method
        // counts as chosen in each row.
        EXPECT_EQ(m.payMethod, "usdt");
    }
}

TEST_F(Membership, AfterAFailedChoiceASuccessfulOneOpensThePage)
{
    AppModel &m = onPayScreen();
    // The failure is assigned first and scriptOrder() appends behind it, so the first tap fails
    // and the second gets the order.
    api.queued[kOrder] = {Reply::fail("服务繁忙")};
    scriptOrder("t1");
    start(m.payWith("usdt"));
    clock.runDue();
    EXPECT_TRUE(api.pages.opened.isEmpty());
    EXPECT_EQ(m.message, "服务繁忙");
    // No order was made, so no method may look chosen.
    EXPECT_EQ(m.payMethod, "");
    start(m.payWith("usdt"));
    clock.runDue();
    EXPECT_EQ(api.pages.opened, QStringList{"https://pay.example.com/o/1"});
    EXPECT_FALSE(m.messageError);
}

TEST_F(Membership, LeavingThePayScreenStopsThePollAtItsNextFiring)
{
    AppModel &m = onPayScreen();
    scriptOrder("t1");
    api.standing[kPay] = Reply::ok({{"order_status", "pending"}});
    start(m.choosePayMethod("usdt"));
    clock.advance(12'000);
    EXPECT_EQ(times(api.sent(kPay)), (QList<qint64>{6'000, 12'000}));
    m.goTo(Screen::settings);
    // Leaving the screen does not cancel the timer itself. The firing at 18 s notices the change,
    // stops the timer and sends nothing.
    clock.advance(6'000);
    EXPECT_FALSE(m.payTimer.active());
    clock.advance(60'000);
    // Still the polls of 6 s and 12 s; another minute adds none.
    EXPECT_EQ(api.sent(kPay).size(), 2);
}

TEST_F(Membership, PaidStopsThePollAndReloadsTheMembership)
{
    // Either field may carry the payment, but the word must match exactly: "PAID" counts as
    // unpaid.
    struct Case {
        Json answer;
        bool paid;
    };
    const Case cases[] = {
        {{{"order_status", "paid"}}, true},
        {{{"status", "paid"}}, true},
        {{{"order_status", "pending"}, {"status", "open"}}, false},
        {{{"order_status", "PAID"}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.dump());
        // The service's log outlives each round's model, so it is emptied to keep the counts below
        // per round.
        api.requests.clear();
        api.standing[kMembership] = Reply::ok(kMemberAnswer);
        AppModel &m = onPayScreen();
        scriptOrder("t1");
        api.standing[kPay] = Reply::ok(c.answer);
        start(m.choosePayMethod("usdt"));
        clock.advance(6'000);
        EXPECT_EQ(m.paid(), c.paid);
        EXPECT_EQ(m.payTimer.active(), !c.paid);
        EXPECT_EQ(api.sent(kMembership).size(), c.paid ? 1 : 0);
        EXPECT_EQ(m.payInfo->value("ok", false), true) << "the whole answer is kept";
        clock.advance(12'000);
        // A paid order was polled once, at 6 s. An unpaid one goes on at 12 s and 18 s, which
        // makes three.
        EXPECT_EQ(api.sent(kPay).size(), c.paid ? 1 : 3);
        // Ends the timer and pending work before the model is destroyed; an unpaid round is still
        // polling here.
        m.dispose();
        model.reset();
    }
}

TEST_F(Membership, PollsNeverOverlapAndAnEarlierOrdersAnswerIsIgnored)
{
    AppModel &m = onPayScreen();
    scriptOrder("t1");
    // the first poll is slow and says paid; by its end another order is open
    api.queued[kPay] = {Reply::ok({{"order_status", "paid"}}, 8'000)};
    api.standing[kPay] = Reply::ok({{"order_status", "pending"}});
    start(m.choosePayMethod("usdt"));
    clock.advance(12'000); // a firing at 12 s finds the first poll still waiting
    // The first poll left at 6 s and takes 8 s, so it ends at 14 s. The firing at 12 s must skip
    // instead of sending a second request.
    EXPECT_EQ(api.sent(kPay).size(), 1);

    api.standing[kMethods] = Reply::ok(kMethodsAnswer);
    // Drops t1 and offers the methods again while its poll is still unanswered.
    start(m.payNewOrder());
    clock.runDue();
    scriptOrder("t2");
    start(m.choosePayMethod("usdt"));
    clock.advance(2'000); // the late "paid" of t1 arrives
    EXPECT_EQ(m.payToken, "t2");
    EXPECT_FALSE(m.paid());
    // Still the empty pay object from the order t2, not the late answer of t1.
    EXPECT_EQ(m.payInfo, Json::object());
    EXPECT_TRUE(m.payTimer.active());
    EXPECT_EQ(api.sent(kMembership).size(), 0);
    clock.advance(6'000);
    const auto polls = api.sent(kPay);
    // One poll at 6 s for t1 and one at 18 s for t2; by now the clock stands at 20 s.
    ASSERT_EQ(polls.size(), 2);
    EXPECT_EQ(polls[1].field("token"), "t2");
}

TEST_F(Membership, PollFailuresShowAndASuccessClearsOnlyAPlainMessage)
{
    AppModel &m = onPayScreen();
    scriptOrder("t1");
    // The first poll fails and the second succeeds with a selected method, which makes the model
    // ask for the picture.
    api.queued[kPay] = {Reply::fail("订单不存在"), Reply::ok({{"selected", {{"id", "usdt"}}}})};
    api.standing[kQr] = Reply::fail("no picture");
    start(m.choosePayMethod("usdt"));
    clock.advance(6'000);
    EXPECT_EQ(m.message, "订单不存在");
    EXPECT_TRUE(m.messageError);
    clock.advance(6'000);
    EXPECT_EQ(m.message, "订单不存在") << "an error stays";
    // The picture request fails too, but quietly: the message above is still the poll's error.
    EXPECT_EQ(api.sent(kQr).size(), 1) << "selected and no picture held";
    EXPECT_EQ(m.payQr, "");

    // Set without the error flag, so the next successful poll may clear it, unlike the error
    // before it.
    m.setMessage("已打开付款页面，付款后回到这里，到账后会自动开通。");
    api.standing[kPay] = Reply::ok({{"order_status", "pending"}});
    clock.advance(6'000);
    EXPECT_EQ(m.message, "");
}

TEST_F(Membership, ClosingPayReturnsWhereThePurchaseBegan)
{
    api.standing[kMembership] = Reply::ok(kMemberAnswer);
    api.standing[kOrders] = Reply::ok({{"orders", Json::array()}});
    api.standing[kMethods] = Reply::ok(kMethodsAnswer);
    // The last three numbers are the reloads that closing causes: the membership after a purchase,
    // the devices too after a device purchase, and only the orders after a reopened order.
    struct Case {
        const char *name;
        std::function<void(AppModel &)> open;
        Screen back;
        int memberLoads;
        int orderLoads;
        int devicesReloads;
    };
    const Case cases[] = {
        {"plan", [this](AppModel &m) { m.goTo(Screen::member); start(m.choosePlan(plan("m1"))); }, Screen::member, 1, 0, 0},
        {"devices", [this](AppModel &m) { m.goTo(Screen::addDevices); start(m.upgradeDevices(2)); }, Screen::addDevices, 1, 0, 1},
        {"reopened order", [](AppModel &m) { m.goTo(Screen::orders); m.startResumedPay("t9", ""); }, Screen::orders, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        api.requests.clear();
        api.standing[kPay] = Reply::ok({{"order_status", "pending"}});
        api.standing[kAccount] = Reply::ok({{"device_limit", 8}, {"devices", Json::array()}});
        AppModel &m = make();
        c.open(m);
        clock.runDue();
        ASSERT_EQ(m.screen, Screen::pay);
        // An error message, so its clearing on close can be seen.
        m.setMessage("x", true);
        // Emptied once the pay screen is open, so the counts below hold only what closePay()
        // itself requests.
        api.requests.clear();
        m.closePay();
        clock.runDue();
        EXPECT_EQ(m.screen, c.back);
        EXPECT_FALSE(m.payTimer.active());
        EXPECT_EQ(m.message, "");
        EXPECT_EQ(api.sent(kMembership).size(), c.memberLoads);
        EXPECT_EQ(api.sent(kOrders).size(), c.orderLoads);
        EXPECT_EQ(api.sent(kAccount).size(), c.devicesReloads);
        m.dispose();
        model.reset();
    }
}

TEST_F(Membership, ResumingAnOrder)
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(clock.wallNow());
    const Order open{.id = "o1", .status = "pending", .resumable = true};
    // Expired one second before the model's wall clock, although it is still marked as pending and
    // resumable.
    const Order expired{.id = "o2", .status = "pending", .payExpiresAt = now.addSecs(-1), .resumable = true};
    const Order paidOrder{.id = "o3", .status = "paid", .resumable = true};
    api.standing[kOrders] = Reply::ok({{"orders", Json::array()}});
    api.standing[kPay] = Reply::ok({{"order_status", "pending"}});
    AppModel &m = make();
    m.goTo(Screen::orders);
    start(m.resumeOrder(expired));
    start(m.resumeOrder(paidOrder));
    clock.runDue();
    // Both orders are turned down by the model itself, without asking the service.
    EXPECT_TRUE(api.sent(kResume).isEmpty());

    api.queued[kResume] = {Reply::ok({{"token", "r1"}, {"url", "http://pay.example.com/r1"}})};
    start(m.resumeOrder(open));
    clock.runDue();
    EXPECT_EQ(api.sent(kResume)[0].keys(), QStringList{"order_id"});
    EXPECT_EQ(api.sent(kResume)[0].field("order_id"), "o1");
    EXPECT_EQ(m.screen, Screen::pay);
    EXPECT_EQ(m.backOf(Screen::pay), Screen::orders);
    EXPECT_EQ(m.payToken, "r1");
    EXPECT_EQ(m.payUrl, "") << "only an https address is kept";
    // The clock has not moved, so this poll is not a timer firing; a reopened order may have been
    // paid already.
    EXPECT_EQ(api.sent(kPay).size(), 1) << "polled at once";
    EXPECT_TRUE(m.payTimer.active());
    EXPECT_FALSE(m.busy);

    m.goTo(Screen::orders);
    // Two different failures in order: an accepted request without a token, then a refusal by the
    // service.
    api.queued[kResume] = {Reply::ok({{"token", ""}}), Reply::fail("订单已关闭")};
    start(m.resumeOrder(open));
    clock.runDue();
    EXPECT_EQ(m.message, "没有拿到付款链接，请稍后重试。");
    // An answer without a token leaves the list alone, whereas the refusal below reloads it, since
    // the order shown may be out of date.
    EXPECT_EQ(api.sent(kOrders).size(), 0);
    start(m.resumeOrder(open));
    clock.runDue();
    EXPECT_EQ(m.message, "订单已关闭") << "the reloaded orders leave the reason standing";
    EXPECT_TRUE(m.messageError);
    EXPECT_EQ(api.sent(kOrders).size(), 1);
    EXPECT_EQ(m.screen, Screen::orders);
}

TEST_F(Membership, LoadingOrders)
{
    // The first answer holds an entry that is not an object, which is skipped, and o2 without a
    // status, which is kept. In the last one, text in place of an amount makes the whole list
    // unreadable.
    api.queued[kOrders] = {
        Reply::ok({{"orders", {{{"id", "o1"}, {"status", "pending"}}, "junk", {{"id", "o2"}}}}}),
        Reply::fail("请重新登录"),
        Reply::ok({{"orders", {{{"id", "o3"}, {"amount_minor", "ten"}}}}}),
    };
    AppModel &m = make();
    m.openOrders();
    clock.runDue();
    EXPECT_EQ(m.screen, Screen::orders);
    // Two of the three entries remain, and the order after the skipped one keeps its place.
    ASSERT_EQ(m.orders.size(), 2);
    EXPECT_EQ(m.orders[1].id, "o2");
    start(m.loadOrders());
    clock.runDue();
    EXPECT_EQ(m.message, "请重新登录");
    EXPECT_TRUE(m.messageError);
    start(m.loadOrders());
    clock.runDue();
    EXPECT_EQ(m.orders.size(), 2) << "an unreadable list keeps the old one";
    EXPECT_EQ(m.message, "服务器返回了无法识别的内容。");
}

TEST_F(Membership, ATapWhileAPaymentRequestRunsDoesNothing)
{
    struct Case {
        const char *name;
        bool orderExists;
    };
    for (const Case c : {Case{"the order is being made", false}, Case{"the method of an order changes", true}}) {
        SCOPED_TRACE(c.name);
        AppModel &m = onPayScreen();
        if (c.orderExists) {
            scriptOrder("t1");
            start(m.choosePayMethod("usdt"));
            clock.runDue();
            ASSERT_EQ(m.payToken, "t1");
            api.standing[kPay] = Reply::ok({{"order_status", "pending"}});
            api.queued[kChoose] = {Reply::ok({{"order_status", "pending"}}, 1'000)};
        } else {
            api.queued[kOrder] = {Reply::ok({{"token", "t1"}, {"url", "https://pay.example.com/o/1"}, {"pay", Json::object()}}, 1'000)};
        }
        // Drops the requests of the setup, so the count below holds only what the taps sent.
        api.requests.clear();
        start(m.payWith("card"));
        clock.advance(100);
        // Checked 100 ms into a request that takes 1 s, so the lock is still held.
        EXPECT_TRUE(m.orderBusy.held()) << "the page shows the tiles busy";
        start(m.payWith("card"));
        start(m.payWith("usdt"));
        clock.advance(100);
        // The ignored taps must be told apart from failed ones, which would put up an error while
        // the first tap is still working.
        EXPECT_EQ(m.message, "") << "no failure is shown for the ignored taps";
        // Brings the time since the first tap to 1,200 ms, past its answer at 1,000 ms.
        clock.advance(1'000);
        EXPECT_EQ(api.sent(c.orderExists ? kChoose : kOrder).size(), 1);
        // When only the method changes, the answer has no url, so the page opened is the address
        // kept from the existing order.
        EXPECT_EQ(api.pages.opened, QStringList{"https://pay.example.com/o/1"}) << "the browser opens once";
        EXPECT_EQ(m.payMethod, "card");
        EXPECT_EQ(m.message, "已打开付款页面，付款后回到这里，到账后会自动开通。");
        EXPECT_FALSE(m.orderBusy.held());
        api.pages.opened.clear();
        m.dispose();
        model.reset();
    }
}

TEST_F(Membership, AResumedOrderForgetsAnEarlierDevicePurchase)
{
    api.standing[kMethods] = Reply::ok(kMethodsAnswer);
    api.standing[kPay] = Reply::ok({{"order_status", "pending"}});
    AppModel &m = make();
    m.goTo(Screen::addDevices);
    start(m.upgradeDevices(2));
    clock.runDue();
    // Makes sure there is a device purchase to forget; otherwise the zero checked later would
    // prove nothing.
    ASSERT_EQ(m.payDevices, 2);
    m.goTo(Screen::orders);
    api.queued[kResume] = {Reply::ok({{"token", "r1"}, {"url", "https://pay.example.com/r1"}})};
    start(m.resumeOrder(Order{.id = "o1", .status = "pending", .resumable = true}));
    clock.runDue();
    ASSERT_EQ(m.payToken, "r1");
    // A leftover count would make the next request for methods an upgrade of 2 devices instead of
    // a payment of this order.
    EXPECT_EQ(m.payDevices, 0);
    EXPECT_EQ(m.payPlanId, "");
    // another payment method for this order never starts a device purchase
    api.requests.clear();
    start(m.payNewOrder());
    clock.runDue();
    EXPECT_TRUE(api.sent(kMethods).isEmpty());
    // With neither a plan nor a device count known, payNewOrder() keeps the reopened order.
    EXPECT_EQ(m.payToken, "r1");
}

// The next person at the computer never sees the signed-out account's data.
TEST_F(Membership, AnswersAndRetriesOfASignedOutAccountAreDropped)
{
    // load starts the request and empty tells whether its data is absent. Each answer differs from
    // the initial state, such as a device limit of 3 against 8, so a late fill is noticed.
    struct Case {
        const char *name;
        QString path;
        Json answer;
        std::function<QCoro::Task<>(AppModel &)> load;
        std::function<bool(const AppModel &)> empty;
    };
    const Case cases[] = {
        {"membership", kMembership, kMemberAnswer, [](AppModel &m) { return m.loadMember(); },
         [](const AppModel &m) { return !m.member.isActive && m.member.maxDevices == Member().maxDevices; }},
        {"devices", kAccount, {{"device_limit", 3}, {"devices", {{{"address", "10.66.0.2"}, {"name", "PC"}}}}},
         [](AppModel &m) { return m.loadDevices(); }, [](const AppModel &m) { return m.devices.isEmpty() && m.deviceLimit == 8; }},
        {"orders", kOrders, {{"orders", {{{"id", "o1"}, {"status", "pending"}}}}}, [](AppModel &m) { return m.loadOrders(); },
         [](const AppModel &m) { return m.orders.isEmpty(); }},
        {"tickets", "/api/v1/tickets", {{"tickets", {{{"id", "k1"}, {"subject", "s"}}}}}, [](AppModel &m) { return m.loadTickets(); },
         [](const AppModel &m) { return m.tickets.isEmpty(); }},
        {"invites", "/api/v1/invites", {{"items", {{{"email", "x@y.z"}}}}, {"total_days", 30}},
         [](AppModel &m) { return m.loadInvites(); }, [](const AppModel &m) { return m.invites.isEmpty() && m.inviteDays == 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        api.standing[c.path] = Reply::ok(c.answer, 1'000);
        AppModel &m = make();
        start(c.load(m));
        clock.advance(500);
        // Signed out halfway through the 1 s answer, so the reply arrives when its account is
        // already gone.
        start(m.logout());
        clock.advance(5'000);
        // Still one request after 5 s: dropping the answer does not count as a failure to be
        // retried.
        EXPECT_EQ(api.sent(c.path).size(), 1);
        EXPECT_TRUE(c.empty(m)) << "the late answer filled the signed-out screens";
        EXPECT_EQ(m.message, "");
        // the same answer for the account signed in now is taken
        start(c.load(m));
        clock.advance(5'000);
        // Shows that the answer is readable, so the empty screens above come from the sign-out and
        // not from a reply that would fill nothing.
        EXPECT_FALSE(c.empty(m));
        m.dispose();
        model.reset();
        // Removed so that a later round's model does not find this reply still in place.
        api.standing.remove(c.path);
    }

    // the quiet retries of a failed membership load end with the account
    api.standing[kMembership] = Reply::fail("down");
    AppModel &m = make();
    start(m.loadMember());
    // The load fails at once, so its first retry, due after 5 s, is pending when the account signs
    // out.
    clock.advance(100);
    start(m.logout());
    // Covers the whole retry schedule, which would otherwise have sent requests at 5, 20 and 65 s.
    clock.advance(600'000);
    EXPECT_EQ(api.sent(kMembership).size(), 1);
}

} // namespace
