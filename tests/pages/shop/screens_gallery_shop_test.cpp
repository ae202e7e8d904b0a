// Renders the shop screens in their main states through the root view, in Chinese and English, to
// build/artifacts/screens/<screen>-<state>[-en].png.
#include "gallery_fixture.h"
#include "pages/shop/add_devices_page.h"
#include "ui/kit.h"
#include "pages/page.h"

#include "core/platform/async.h"

#include <QBuffer>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// Drives the real root view through the shop screens and takes one named picture for each state,
// once in Chinese and once in English. A test assigns the model's fields directly, moves to the
// screen, checks the page's object name so that a wrong page fails before its picture is taken,
// then changes message, busy flag or data and shoots again. States follow one another on the same
// model within a language, so each block first clears what the previous one left behind. The
// closing check on the number of shots is twice the states of one pass, and it catches a state
// that was skipped.
class ShopGallery : public GalleryTest<> {
protected:
    // The base SetUp runs first because the lines after it set inherited members and script the
    // inherited fake service.
    void SetUp() override
    {
        GalleryTest::SetUp();
        settleRounds = 4;
        dropDeleted = true;
        settleBeforeShot = true;
        fake.answerStartRequests();
    }

    // The language is set before the root is opened, so the view is built in it from the start.
    // Each pass of a test's loop calls this again and must use the newly returned model, not the
    // one of the pass before.
    AppModel &start(const char *lang)
    {
        language(lang);
        AppModel &m = openRoot();
        m.user = "alex.chen@example.com";
        settle();
        return m;
    }
    // Scripts a membership with 30 days and 5 hours left. All dates count from the fixture's
    // clock, so seconds_left (30 * 86400 + 5 * 3600 = 2610000) and expires_at describe the same
    // moment whenever the test runs. Only the three-device upgrade carries swap_expires_at, so it
    // is the only one that can be had by giving up time, here 7 days (30 down to 23).
    Json membership(bool withPlans) const
    {
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(clock.wallNow(), Qt::UTC);
        Json plans = Json::array();
        // The yearly figures agree with each other: 11880 - 7990 = 3890 saved, and 7990 / 11880 is
        // about 0.67, the 6.7 of the discount. Change them together.
        if (withPlans)
            plans = Json::parse(R"([
                {"id": "y1", "name": "Yearly", "currency": "USD", "duration_days": 365, "price_minor": 7990,
                 "original_minor": 11880, "save_minor": 3890, "discount": 6.7, "recommended": true},
                {"id": "m1", "name": "Monthly", "currency": "USD", "duration_days": 30, "price_minor": 990, "recommended": false},
                {"id": "q1", "name": "Quarterly", "currency": "USD", "duration_days": 90, "price_minor": 2697, "recommended": false}])");
        return {{"subscription", {{"active", true}, {"seconds_left", 30 * 86400 + 5 * 3600}, {"max_devices", 2},
                                  {"expires_at", now.addDays(30).addSecs(5 * 3600).toString(Qt::ISODate).toStdString()}}},
                {"plans", plans},
                {"providers", {{"usdc", true}, {"crypto", true}}},
                {"upgrade", Json::array({{{"devices", 3}, {"amount_minor", 300}, {"currency", "USD"},
                                          {"expires_at", now.addDays(30).toString(Qt::ISODate).toStdString()},
                                          {"swap_expires_at", now.addDays(23).toString(Qt::ISODate).toStdString()}},
                                         {{"devices", 5}, {"amount_minor", 900}, {"currency", "USD"}},
                                         {{"devices", 8}, {"amount_minor", 1800}, {"currency", "USD"}}})}};
    }
    // A QR-like picture as the service sends it: Base64 of a small PNG.
    static QString qrPng()
    {
        QImage img(29, 29, QImage::Format_RGB32);
        img.fill(Qt::white);
        for (int y = 0; y < 29; ++y)
            for (int x = 0; x < 29; ++x) {
                // Three 7 by 7 corner marks, as on a real code: top left, top right and bottom
                // left. With 29 modules a side, the far marks cover 22 to 28.
                const bool finder = (x < 7 && y < 7) || (x > 21 && y < 7) || (x < 7 && y > 21);
                // A fixed formula instead of random dots keeps the picture the same in every run.
                // At x = 8, y = 0 it gives 56 % 5 = 1, so the module is dark.
                bool dark = ((x * 7 + y * 13 + x * y) % 5) < 2;
                if (finder) {
                    // Shifts the far marks back to 0..6, so one test draws all three: a dark outer
                    // ring, a light ring at 1 and 5, and a dark 3 by 3 core at 2..4.
                    const int fx = x > 21 ? x - 22 : x, fy = y > 21 ? y - 22 : y;
                    dark = fx == 0 || fx == 6 || fy == 0 || fy == 6 || (fx >= 2 && fx <= 4 && fy >= 2 && fy <= 4);
                }
                if (dark)
                    img.setPixel(x, y, qRgb(0, 0, 0));
            }
        // The buffer writes into this array, so it has to outlive the buffer; declaring it first
        // ensures that.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "PNG");
        return QString::fromLatin1(bytes.toBase64());
    }
    // The answer listing the payment methods. It has no order_status, which stands for a payment
    // without an order yet; tests copy it and add the order's fields. The USDC price is the list
    // price less 5 percent: 79.90 * 0.95 = 75.905, written as 75.91.
    static Json offer()
    {
        return Json::parse(R"({"plan": "Yearly", "currency": "USD", "list_price": "79.90", "discount_percent": 5,
            "methods": [{"id": "usdt", "token": "USDT", "network": "TRON", "price": "79.90"},
                        {"id": "usdc", "token": "USDC", "network": "Base", "price": "75.91", "discounted": true}],
            "cn_methods": [{"id": "alipay", "label": "支付宝", "price": "580.00"}]})");
    }
    // Puts one payment map on screen. All fields are assigned before the move, so a newly built
    // page finds them; the explicit signal is for the later calls, where the pay screen is already
    // open and has only the model's change to tell it to redraw. An empty token stands for a
    // payment without an order.
    void showPay(AppModel &m, const Json &info, const QString &token = "tok")
    {
        m.payPlanId = "y1";
        m.payToken = token;
        m.payInfo = info;
        m.goTo(Screen::pay, Screen::member);
        emit m.changed();
        settle();
    }
};

TEST_F(ShopGallery, MemberStates)
{
    for (const char *lang : {"zh", "en"}) {
        AppModel &m = start(lang);
        // Goes through the same parser as a real answer, so the page gets a Member built the way
        // the app builds it.
        m.member = Member::fromAnswer(membership(true));
        m.goTo(Screen::member, Screen::main);
        settle();
        ASSERT_EQ(app->page()->objectName(), "member-page");
        shoot("member-plans");
        m.setMessage(QStringLiteral("正在加载付款方式…"));
        busy(true);
        shoot("member-busy");
        busy(false);
        m.setMessage(QStringLiteral("无法连接到服务器。"), true);
        shoot("member-error");
        // The error has to go before the empty state, or it would still be on that picture. A
        // default Member has no plans and no active subscription.
        m.setMessage(QString());
        m.member = Member();
        emit m.changed();
        shoot("member-empty");
    }
    EXPECT_EQ(shots.size(), 8);
}

TEST_F(ShopGallery, PayStates)
{
    serviceData({QStringLiteral("支付宝")}); // the service's own label of its method
    for (const char *lang : {"zh", "en"}) {
        AppModel &m = start(lang);
        const QDateTime now = m.wallNow().toUTC();
        m.member = Member::fromAnswer(membership(true));
        // No payment map at all is what payView reports as loading; an empty map would count as
        // closed.
        m.payInfo.reset();
        m.goTo(Screen::pay, Screen::member);
        emit m.changed();
        settle();
        ASSERT_EQ(app->page()->objectName(), "pay-page");
        shoot("pay-loading");

        // The empty token goes with a map that has no order yet.
        showPay(m, offer(), "");
        shoot("pay-methods");

        // A pending order plus a "selected" map is what turns the list of methods into the
        // transfer view.
        Json crypto = offer();
        crypto["order_status"] = "pending";
        crypto["order_no"] = "KS20260001";
        // The amount has digits past the second decimal, the kind trimAmount leaves whole, so the
        // long form is what gets drawn. The deadline of 89 * 60 + 7 seconds gives a countdown of
        // 89 minutes and 7 seconds.
        crypto["selected"] = {{"method", "usdc"}, {"token", "USDC"}, {"network", "Base"},
                              {"address", "0x7a3F9c21B04e8D55aC10f3e2b9D4c6E8f1A2b3C4"}, {"amount", "75.913200"},
                              {"expires_at", now.addSecs(89 * 60 + 7).toString(Qt::ISODate).toStdString()}};
        // Set before showPay, whose change signal makes the page draw with it.
        m.payQr = qrPng();
        showPay(m, crypto);
        shoot("pay-transfer");
        // The scroll bar limits the value to its own maximum, so a number larger than the page's
        // scroll range simply means the bottom.
        app->page()->findChild<QScrollArea *>()->verticalScrollBar()->setValue(2000);
        shoot("pay-transfer-bottom");
        // A tap on the first copy pill: the page says what it copied.
        auto *pill = app->page()->findChild<CopyPill *>();
        ASSERT_NE(pill, nullptr);
        QTest::mouseClick(pill, Qt::LeftButton, {}, pill->rect().center());
        shoot("pay-copied");
        // Replaces the message left by the tap on the copy pill.
        m.setMessage(QStringLiteral("无法连接到服务器。"), true);
        shoot("pay-error");
        m.setMessage(QString());

        // Starts again from the plain offer, not from the crypto map: a leftover "selected" entry
        // would keep the transfer view in play.
        Json browser = offer();
        browser["order_status"] = "pending";
        browser["order_no"] = "KS20260002";
        browser["cn_selected"] = {{"method", "alipay"}, {"expires_at", now.addSecs(14 * 60 + 30).toString(Qt::ISODate).toStdString()}};
        // The picture belongs to the transfer above and is dropped before another way of paying is
        // shown.
        m.payQr.clear();
        showPay(m, browser);
        shoot("pay-browser");
        browser["cn_selected"]["claimed"] = true;
        showPay(m, browser);
        shoot("pay-browser-claimed");
        // The whole entry is replaced, not just its time: a leftover "claimed" flag wins over a
        // passed deadline, and the picture would show the claimed step again.
        browser["cn_selected"] = {{"method", "alipay"}, {"expires_at", now.addSecs(-60).toString(Qt::ISODate).toStdString()}};
        showPay(m, browser);
        shoot("pay-browser-expired");

        Json paid = crypto;
        paid["order_status"] = "paid";
        // 395 days is the 30 days still left plus the 365 of the yearly plan.
        paid["granted"] = {{"expires_at", now.addDays(395).toString(Qt::ISODate).toStdString()}};
        showPay(m, paid);
        shoot("pay-paid");
        Json closed = crypto;
        // Any status other than pending or paid is shown as a closed payment.
        closed["order_status"] = "expired";
        showPay(m, closed);
        shoot("pay-closed");
    }
    EXPECT_EQ(shots.size(), 2 * 11);
}

TEST_F(ShopGallery, OrdersStates)
{
    for (const char *lang : {"zh", "en"}) {
        AppModel &m = start(lang);
        const QDateTime now = m.wallNow();
        // Builds one row of the list. payBy is in seconds from now, negative for a deadline
        // already passed, and nullopt for an order without one. A paid order is paid 600 seconds
        // after it was created (-3600 to -3000).
        auto order = [&](const char *id, const char *name, const char *status, bool resumable, std::optional<qint64> payBy,
                         const char *provider, const char *cny) {
            Order o;
            o.id = id;
            o.planName = QString::fromUtf8(name);
            o.status = status;
            o.resumable = resumable;
            o.provider = provider;
            o.cnAmount = cny;
            o.orderNo = QStringLiteral("KS2026%1").arg(id);
            o.amountMinor = 7990;
            o.createdAt = now.addSecs(-3600);
            if (payBy)
                o.payExpiresAt = now.addSecs(*payBy);
            // Both sides are wrapped to compare the characters; comparing the bare pointers would
            // compare addresses.
            if (QLatin1String(status) == QLatin1String("paid"))
                o.paidAt = now.addSecs(-3000);
            return o;
        };
        serviceData({QStringLiteral("年度会员 Yearly"), QStringLiteral("月度会员"), QStringLiteral("季度会员")}); // plan names
        // One row for each look: 30 minutes left to pay, no method chosen yet, paid in CNY, and
        // still "pending" by status though its deadline passed a minute ago, which the page has to
        // work out itself.
        m.orders = {order("0004", "年度会员 Yearly", "pending", true, 1800, "usdt_tron", ""),
                    order("0003", "月度会员", "pending", true, std::nullopt, "", ""),
                    order("0002", "季度会员", "paid", false, std::nullopt, "cn_alipay", "580.00"),
                    order("0001", "年度会员", "pending", true, -60, "crypto", "")};
        m.goTo(Screen::orders, Screen::center);
        settle();
        ASSERT_EQ(app->page()->objectName(), "orders-page");
        shoot("orders-list");
        QWidget *copy = app->page()->findChild<QWidget *>(QStringLiteral("order-copy"));
        ASSERT_NE(copy, nullptr);
        QTest::mouseClick(copy, Qt::LeftButton, {}, copy->rect().center()); // the message in the page's own words
        settle();
        shoot("orders-copied");
        m.setMessage(QStringLiteral("正在打开订单…"));
        busy(true);
        shoot("orders-opening");
        busy(false);
        m.setMessage(QStringLiteral("无法连接到服务器。"), true);
        shoot("orders-error");
        m.setMessage(QString());
        m.orders.clear();
        emit m.changed();
        shoot("orders-empty");
    }
    EXPECT_EQ(shots.size(), 10);
}

TEST_F(ShopGallery, AddDevicesStates)
{
    for (const char *lang : {"zh", "en"}) {
        AppModel &m = start(lang);
        m.member = Member::fromAnswer(membership(true));
        // The service repeats the membership already in the model, so a reload does not change the
        // options in the middle of a picture. The answers are scripted before the page opens,
        // ready for its requests.
        fake.answer("GET /api/v1/membership", membership(true));
        fake.answer("POST /api/v1/membership/swap", Json{{"ok", true}});
        // One of two devices signed in, as the devices screen lists them.
        fake.answer("GET /api/v1/account",
                    Json{{"ok", true}, {"device_limit", 2},
                         {"devices", Json::array({{{"address", "10.66.0.2"}, {"name", "WIN-HOME"}, {"type", "windows"}, {"current", true}}})}});
        m.openAddDevices(Screen::devices);
        settle();
        ASSERT_EQ(app->page()->objectName(), "add-devices-page");
        shoot("addDevices-options");
        // The cast is unchecked and relies on the object name asserted just above.
        auto *page = static_cast<AddDevicesPage *>(app->page());
        QWidget *swap = page->findChild<QWidget *>("choice-swap");
        ASSERT_NE(swap, nullptr);
        QTest::mouseClick(swap, Qt::LeftButton, {}, swap->rect().center());
        settle();
        shoot("addDevices-swap");
        // go() asks for confirmation and cannot finish until a button is tapped. Waiting for it
        // here would block the test, so it is started detached and the test goes on to press the
        // button.
        detach(page->go(), "gallery");
        settle(400);
        shoot("addDevices-confirm-swap", true);
        // The dialog's buttons are searched for under the app, not under the page.
        QWidget *no = app->findChild<QWidget *>("confirm-no");
        ASSERT_NE(no, nullptr);
        QTest::mouseClick(no, Qt::LeftButton, {}, no->rect().center());
        settle(400);
        m.setMessage(QStringLiteral("剩余时间已变化，这种方式现在不可用，请重新选择。"), true);
        busy(true);
        shoot("addDevices-busy-error");
        busy(false);
        m.setMessage(QString());

        // A confirmed trade: the done note until the page returns.
        swap = page->findChild<QWidget *>("choice-swap");
        // The option was looked up again, since the messages and busy changes since the first tap
        // may have rebuilt the controls and left the old pointer dangling.
        QTest::mouseClick(swap, Qt::LeftButton, {}, swap->rect().center());
        settle();
        detach(page->go(), "gallery");
        settle(400);
        QWidget *yes = app->findChild<QWidget *>("confirm-yes");
        ASSERT_NE(yes, nullptr);
        QTest::mouseClick(yes, Qt::LeftButton, {}, yes->rect().center());
        settle(400);
        // The note appears only after the confirmed swap went through, so this fails early if the
        // scripted answer did not reach the page.
        ASSERT_FALSE(page->doneNote().isEmpty());
        shoot("addDevices-done");
        // Keeps the add-devices screen current in case the page has already returned after its
        // done note; the last picture needs it with an empty member.
        m.goTo(Screen::addDevices);
        m.setMessage(QString());
        m.member = Member();
        emit m.changed();
        shoot("addDevices-none");
    }
    EXPECT_EQ(shots.size(), 12);
}

} // namespace
