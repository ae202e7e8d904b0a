// The add-devices screen over a model on fakes: chips and ways, "继续" through the reload and the
// confirm card, a membership that changed meanwhile, the double click, and the return after a trade.
#include "pages/shop/add_devices_page.h"
#include "shop_fixture.h"

#include "core/platform/async.h"
#include "ui/widgets.h"

#include <QLabel>

using namespace kestro;
using namespace kestro::test;

namespace {

// These tests drive the add-devices page through a fake service and a clock moved by hand. SetUp()
// registers the answers and walks the model to the page's screen; a test then builds the page with
// open(), taps a way card and the go button, steps the clock and reads back widgets, recorded
// requests and model state. The membership answer counts twice, once when the page opens and once
// when "继续" reloads it, so a test can swap it in between to play a change on the server. The route
// names are constants because the same text keys both the answers and the call counts.
const char *kSwap = "POST /api/v1/membership/swap";
const char *kMethods = "POST /api/v1/membership/pay/methods";

// Two offers: 3 devices, whose price and swap date can each be left out, and 5 devices, which has
// a price but no swap date. A missing key is what closes a way: without swap_expires_at the trade
// is refused, without amount_minor the payment is.
Json options(bool swap = true, bool amount = true)
{
    Json three = {{"devices", 3}, {"currency", "USD"}, {"expires_at", "2030-01-01T00:00:00"}};
    if (amount)
        three["amount_minor"] = 300;
    if (swap)
        three["swap_expires_at"] = "2029-12-01T00:00:00";
    return Json::array({three, {{"devices", 5}, {"amount_minor", 900}}});
}

class AddDevicesPageTest : public ShopPageTest {
protected:
    void SetUp() override
    {
        ShopPageTest::SetUp();
        fake.answerStartRequests();
        fake.answer("GET /api/v1/account", Json{{"ok", true}, {"devices", Json::array()}});
        fake.answer(kSwap, Json{{"ok", true}});
        fake.answer(kMethods, Json{{"ok", true}, {"plan_id", "device-upgrade"}, {"methods", Json::array()}});
        makeModel();
        model->goTo(Screen::settings);
        // The model came here from settings, yet the page is told to go back to the devices
        // screen. The two differ on purpose for the return test: going back must follow this
        // field, not the screen visited last.
        model->addDevicesFrom = Screen::devices;
        model->goTo(Screen::addDevices);
    }
    // The service's membership, now and at the next load.
    void serve(const Json &upgrades, bool crypto = true)
    {
        // The route and the model must hold the same membership, since "继续" loads it again. A test
        // that wants a changed membership overwrites the route after open().
        const Json answer = membership(Json::array(), crypto, false, upgrades);
        fake.answer("GET /api/v1/membership", answer);
        loadMembership(answer);
    }
    AddDevicesPage &open(const Json &upgrades, bool crypto = true)
    {
        // The membership is loaded before the page is built, so the options are there at the first
        // build. The returned reference is good only until the page is replaced or reset.
        serve(upgrades, crypto);
        auto &p = makePage<AddDevicesPage>();
        flush();
        return p;
    }
    // Like selected(), this uses the found card unchecked, so call it only where the card must
    // exist; with an empty options list there is none.
    QString subtitle(const char *card) { return find(card)->findChild<QLabel *>("subtitle")->text(); }
    bool selected(const char *card) { return find(card)->property("selected").toBool(); }
    RyButton *goButton() { return find<RyButton>("devices-go"); }
    QWidget *confirmCard() { return find("confirm-card"); }
    void answer(bool yes)
    {
        QWidget *card = confirmCard();
        // A failed ASSERT leaves only this helper, not the test that called it, so the callers
        // check the resulting requests themselves.
        ASSERT_NE(card, nullptr);
        tap(card->findChild<QWidget *>(yes ? "confirm-yes" : "confirm-no"));
        clock.runDue();
        flush();
    }
};

TEST_F(AddDevicesPageTest, ChipsAndWays)
{
    AddDevicesPage &p = open(options());
    EXPECT_EQ(p.chosen(), 3) << "the first option is chosen at the first build";
    EXPECT_EQ(subtitle("choice-pay"), "需补 +$3.00。设备数立即增加，会员到期时间不变。");
    EXPECT_EQ(subtitle("choice-swap"), "不用付款。到期时间 2030-01-01 00:00 → 约 2029-12-01 00:00，设备数立即增加。");
    // busy() also stands for "cannot act yet": it is true while no way is chosen, not just while a
    // request runs.
    EXPECT_TRUE(goButton()->busy()) << "no way chosen yet";
    tap("choice-swap");
    EXPECT_EQ(p.way(), "swap");
    EXPECT_TRUE(selected("choice-swap"));
    EXPECT_FALSE(goButton()->busy());

    // Another count forgets the way; the 5-device option has no swap.
    tap("target-5");
    EXPECT_EQ(p.chosen(), 5);
    EXPECT_EQ(p.way(), "");
    EXPECT_EQ(subtitle("choice-swap"), "剩余时间太少，不能折换。");
    // 900 minor units read as $9.00, although this option names no currency.
    EXPECT_EQ(subtitle("choice-pay"), "需补 +$9.00。设备数立即增加，会员到期时间不变。");
    tap("choice-swap");
    EXPECT_EQ(p.way(), "") << "a dimmed card selects nothing";
    EXPECT_TRUE(goButton()->busy());
}

TEST_F(AddDevicesPageTest, PayNeedsAnAmountAndCrypto)
{
    struct Case {
        bool amount;
        bool crypto;
        bool open;
    };
    // Either missing part alone closes the payment: an amount without crypto is refused just as
    // crypto without an amount.
    for (const Case c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        // The flags print as digits, so a failure marked "10" is the case with an amount but no
        // crypto.
        SCOPED_TRACE(std::to_string(c.amount) + std::to_string(c.crypto));
        AddDevicesPage &p = open(options(true, c.amount), c.crypto);
        EXPECT_EQ(subtitle("choice-pay") == "暂时不能在线付款。", !c.open);
        tap("choice-pay");
        EXPECT_EQ(p.way(), c.open ? "pay" : "");
    }
}

TEST_F(AddDevicesPageTest, NoOptions)
{
    open(Json::array());
    EXPECT_EQ(find("choice-pay"), nullptr);
    EXPECT_EQ(find("devices-go"), nullptr);
    ASSERT_NE(find<QLabel>("devices-none"), nullptr);
    EXPECT_EQ(find<QLabel>("devices-none")->text(), "现在没有可以增加的设备档位。");
    EXPECT_EQ(find<QLabel>("devices-summary")->text(), "当前最大设备数：2 台，已登录设备：0");
}

TEST_F(AddDevicesPageTest, AMembershipChangedBeforeContinue)
{
    AddDevicesPage &p = open(options());
    tap("choice-swap");
    // Only the route changes. The model still holds the membership with the swap, so the button
    // acts, and it is the reload that finds the way gone.
    fake.answer("GET /api/v1/membership", membership(Json::array(), true, false, options(false)));
    tap(goButton());
    clock.runDue();
    flush();
    EXPECT_EQ(confirmCard(), nullptr) << "no card for a way that no longer holds";
    EXPECT_EQ(p.way(), "");
    EXPECT_EQ(model->message, "剩余时间已变化，这种方式现在不可用，请重新选择。");
    EXPECT_TRUE(model->messageError);
    EXPECT_EQ(calls(kSwap), 0);
    // going() must fall back to false on this early exit too, or the page could not be continued
    // after a new choice.
    EXPECT_FALSE(p.going());
}

TEST_F(AddDevicesPageTest, ADoubleClickOpensOneCardAndRunsOneSwap)
{
    AddDevicesPage &p = open(options());
    // The delay keeps the first run waiting in its reload while the further clicks arrive; the
    // clock step of 200 below ends it.
    fake.routes["GET /api/v1/membership"].ms = 200; // the reload takes a while
    tap("choice-swap");
    // A baseline, so that loads made before the clicks do not count.
    const int loadsBefore = calls("GET /api/v1/membership");
    RyButton *go = goButton();
    QTest::mouseClick(go, Qt::LeftButton, {}, go->rect().center());
    QTest::mouseClick(go, Qt::LeftButton, {}, go->rect().center());
    // This call goes round the button, so the guard has to sit in go() itself and not just in the
    // button's state.
    detach(p.go(), "again"); // and once more straight through the action
    clock.advance(200);
    flush();
    EXPECT_EQ(count("confirm-card"), 1);
    EXPECT_EQ(calls("GET /api/v1/membership"), loadsBefore + 1) << "one reload";
    ASSERT_NE(confirmCard(), nullptr);
    EXPECT_EQ(confirmCard()->findChild<QLabel *>("confirm-devices")->text(), "2 → 3 台");
    EXPECT_EQ(confirmCard()->findChild<QWidget *>("confirm-price"), nullptr) << "a trade has no price row";
    // a click on "继续" under the open card does nothing either
    detach(p.go(), "under-card");
    answer(true);
    EXPECT_EQ(calls(kSwap), 1);
    EXPECT_EQ(fake.callsTo(kSwap)[0].field("devices"), "3");
}

TEST_F(AddDevicesPageTest, AfterATradeTheNoteShowsThenThePageReturnsAfter3s)
{
    AddDevicesPage &p = open(options());
    tap("choice-swap");
    tap(goButton());
    clock.runDue();
    flush();
    answer(true);
    ASSERT_EQ(calls(kSwap), 1);
    const QString note = "已增加到 3 台设备，新的到期时间约 2029-12-01 00:00。";
    EXPECT_EQ(p.doneNote(), note);
    ASSERT_NE(find("done-note"), nullptr);
    EXPECT_EQ(p.way(), "");
    // One millisecond short of the limit the page must still be there, and the next one must take
    // it away; this pins the delay to exactly kLeaveMs.
    clock.advance(AddDevicesPage::kLeaveMs - 1);
    EXPECT_EQ(model->screen, Screen::addDevices);
    clock.advance(1);
    EXPECT_EQ(model->screen, Screen::devices);
    // The note moves from the page to the model's message, because the page that showed it has
    // been left.
    EXPECT_EQ(model->message, note);
    EXPECT_FALSE(model->messageError);
}

TEST_F(AddDevicesPageTest, LeavingEarlyStopsTheReturn)
{
    open(options());
    tap("choice-swap");
    tap(goButton());
    clock.runDue();
    answer(true);
    ASSERT_EQ(calls(kSwap), 1);
    model->goTo(Screen::settings);
    // With the message emptied, a late return would show twice: in the screen and in the note it
    // writes.
    model->setMessage(QString());
    page.reset(); // the root drops the page
    clock.advance(AddDevicesPage::kLeaveMs);
    EXPECT_EQ(model->screen, Screen::settings);
    EXPECT_EQ(model->message, "");
}

TEST_F(AddDevicesPageTest, PayConfirmedOpensThePayment)
{
    AddDevicesPage &p = open(options());
    tap("choice-pay");
    tap(goButton());
    clock.runDue();
    flush();
    ASSERT_NE(confirmCard(), nullptr);
    EXPECT_EQ(confirmCard()->findChild<QLabel *>("confirm-price")->text(), "+$3.00");
    EXPECT_EQ(confirmCard()->findChild<QLabel *>("confirm-expiry")->text(), "2030-01-01 00:00 (不变)");
    answer(true);
    const auto asked = fake.callsTo(kMethods);
    ASSERT_EQ(asked.size(), 1);
    // The request carries the new total of devices, 3, not the number added.
    EXPECT_EQ(asked[0].field("devices"), "3");
    EXPECT_EQ(model->screen, Screen::pay);
    EXPECT_EQ(model->backOf(Screen::pay), Screen::addDevices);
    Q_UNUSED(p);
}

TEST_F(AddDevicesPageTest, ACancelledCardChangesNothing)
{
    AddDevicesPage &p = open(options());
    tap("choice-pay");
    tap(goButton());
    clock.runDue();
    answer(false);
    EXPECT_EQ(calls(kMethods), 0);
    // "No" keeps the choice, so the user can press "继续" again without picking the way a second
    // time.
    EXPECT_EQ(p.way(), "pay");
    EXPECT_FALSE(p.going());
    EXPECT_FALSE(goButton()->busy());
}

} // namespace
