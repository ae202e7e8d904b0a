// The payment page over a model on fakes: the card of each state, method tiles and their taps,
// copy rows, the QR picture and values the map leaves out.
#include "pages/shop/pay_page.h"
#include "shop_fixture.h"

#include "pages/shop/shop_widgets.h"
#include "ui/widgets.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTextEdit>

using namespace kestro;
using namespace kestro::test;

namespace {

// These tests write a payment answer into the model, signal the change and check which card the
// payment page draws from it; taps then run through the fake service and a clock moved by hand.
// Two things in the model pick the card: the token, which is empty until an order exists, and the
// payment info, which holds the offered methods, the order's status and the chosen method. Most
// tests start from the shared offer, copy it and add the fields of the state they need, then pass
// it to show(). The picture string is the one QR answer here that the page can read.
const char *kPng = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

// An offer with no status and no chosen method, as before an order is made. The USDC price is the
// list price less 5 percent: 79.90 x 0.95 = 75.905, written as 75.91.
const Json kOffer = Json::parse(R"({"plan": "年度会员", "currency": "USD", "list_price": "79.90", "discount_percent": 5,
    "methods": [{"id": "usdt", "token": "USDT", "network": "TRON", "price": "79.90"},
                {"id": "usdc", "token": "USDC", "network": "Base", "price": "75.91", "discounted": true}],
    "cn_methods": [{"id": "alipay", "label": "支付宝", "price": "580"}]})");

class PayPageTest : public ShopPageTest {
protected:
    void SetUp() override
    {
        ShopPageTest::SetUp();
        fake.answerStartRequests();
        makeModel();
        model->screen = Screen::pay;
        // A plan id marks this as a plan purchase; the browser retry test clears it to play a
        // resumed order.
        model->payPlanId = "y1";
    }
    // The default token stands for an order that exists. Pass an empty one for an offer whose
    // order is still to be made.
    void show(const Json &info, const QString &token = "tok")
    {
        model->payToken = token;
        model->payInfo = info;
        emit model->changed();
        flush();
    }
    // The argument is JSON text and must parse. "{}" gives a pending order with an empty choice.
    Json withSelected(const char *selected) const
    {
        Json info = kOffer;
        info["order_status"] = "pending";
        info["order_no"] = "KS20260001";
        info["selected"] = Json::parse(selected);
        return info;
    }
};

TEST_F(PayPageTest, TheCardOfEachState)
{
    struct Case {
        const char *name;
        // nullopt means no answer has come yet, which is not the same as an answer without a
        // status.
        std::optional<Json> info;
        const char *token;
        QStringList shown;
    };
    Json pendingPaid = kOffer;
    pendingPaid["order_status"] = "pending";
    pendingPaid["status"] = "paid";
    Json closed = kOffer;
    closed["order_status"] = "expired";
    // The bare offer appears twice and only the token differs: without one the methods are
    // offered, with one an order exists whose status is missing, and the page treats it as closed.
    const Case cases[] = {
        {"loading", std::nullopt, "tok", {"pay-loading"}},
        {"methods offered, no order yet", kOffer, "", {"pay-order", "method-usdt", "method-usdc", "method-alipay"}},
        {"paid beats pending", pendingPaid, "tok", {"pay-paid", "pay-back"}},
        {"closed", closed, "tok", {"pay-closed", "pay-back"}},
        {"no status with an order", kOffer, "tok", {"pay-closed"}},
    };
    // These cards exclude each other, so each case also checks that the ones it does not name are
    // absent. Tiles and the back button are not in the list, so their absence is not checked.
    const QStringList all = {"pay-loading", "pay-order", "pay-paid", "pay-closed", "pay-transfer", "pay-browser"};
    makePage<PayPage>();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fields are set here rather than through show(), which cannot take a missing info.
        model->payToken = QString::fromLatin1(c.token);
        model->payInfo = c.info;
        emit model->changed();
        for (const QString &name : c.shown)
            EXPECT_NE(find(name), nullptr) << name.toStdString();
        for (const QString &name : all) {
            if (!c.shown.contains(name))
                EXPECT_EQ(find(name), nullptr) << name.toStdString();
        }
    }
}

TEST_F(PayPageTest, ATileTapCreatesTheOrderWithThatMethod)
{
    // The order's answer already carries the payment info with the chosen method, so one request
    // both makes the order and selects the method. The picture comes from a route of its own.
    fake.answer("POST /api/v1/membership/order",
                Json{{"ok", true}, {"token", "t1"}, {"url", "https://pay.example.com/t1"}, {"pay", withSelected(R"({"method": "usdc"})")}});
    fake.answer("POST /api/v1/membership/pay/qr", Json{{"ok", true}, {"png", kPng}});
    makePage<PayPage>();
    show(kOffer, "");
    EXPECT_TRUE(texts(find("pay-order")).startsWith("年度会员|USD 79.90|USDT · TRON")) << texts(find("pay-order")).toStdString();
    tap("method-usdc");
    clock.runDue();
    flush();
    const auto orders = fake.callsTo("POST /api/v1/membership/order");
    ASSERT_EQ(orders.size(), 1);
    EXPECT_EQ(orders[0].field("method"), "usdc");
    EXPECT_EQ(count("method-usdt") + count("method-alipay"), 0) << "only the chosen tile stays";
    ASSERT_NE(find("method-usdc"), nullptr);
    EXPECT_TRUE(find("method-usdc")->property("selected").toBool());
    EXPECT_NE(find("pay-change"), nullptr);
    EXPECT_NE(find("pay-transfer"), nullptr);
    EXPECT_NE(find("pay-qr"), nullptr) << "the picture came with the chosen method";
}

TEST_F(PayPageTest, TilesAreBusyWhileAPaymentRequestRuns)
{
    // The 1000 ms delay keeps the order request open while the other tiles are tapped.
    fake.answer("POST /api/v1/membership/order",
                Json{{"ok", true}, {"token", "t1"}, {"url", "https://pay.example.com/t1"}, {"pay", withSelected(R"({"method": "usdc"})")}},
                1000);
    fake.answer("POST /api/v1/membership/pay/qr", Json{{"ok", true}, {"png", kPng}});
    makePage<PayPage>();
    show(kOffer, "");
    EXPECT_FALSE(find("method-usdt")->property("busy").toBool());
    tap("method-usdc");
    // 100 of the 1000 ms have passed, so the order is still being made.
    clock.advance(100);
    flush();
    // The lock covers all tiles, not just the tapped one, since any of them would start an order.
    for (const char *tile : {"method-usdt", "method-usdc", "method-alipay"})
        EXPECT_TRUE(find(tile)->property("busy").toBool()) << tile;
    tap("method-alipay"); // a second tap while the order is being made
    tap("method-usdt");
    // Well past the delay, so that a tap that had been queued instead of dropped would show up as
    // a second order.
    clock.advance(2000);
    flush();
    EXPECT_EQ(fake.callsTo("POST /api/v1/membership/order").size(), 1);
    ASSERT_NE(find("method-usdc"), nullptr);
    EXPECT_FALSE(find("method-usdc")->property("busy").toBool());
}

TEST_F(PayPageTest, CopyRowsCopyTheValueAndNameTheLabel)
{
    makePage<PayPage>();
    show(withSelected(R"({"method": "usdt", "token": "USDT", "network": "TRON", "address": "TXYZ123",
                          "amount": "79.900000", "expires_at": "2099-01-01T00:00:00Z"})"));
    ASSERT_NE(find("copy-address"), nullptr);
    tap(find("copy-address")->findChild<QWidget *>("copy-button"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "TXYZ123");
    EXPECT_EQ(model->message, "已复制：收款地址");
    EXPECT_FALSE(model->messageError);
    tap(find("copy-amount")->findChild<QWidget *>("copy-button"));
    // The service sends "79.900000", and the surplus zeros are cut before copying. The label must
    // show the same text, so that what the user reads is what gets pasted.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "79.90");
    EXPECT_EQ(find<QLabel>("pay-amount-value")->text(), "79.90");
    tap(find("copy-network")->findChild<QWidget *>("copy-button"));
    // The row joins token and network into one text, and the copy takes that joined text.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "USDT · TRON");
    EXPECT_EQ(model->message, "已复制：网络");
}

TEST_F(PayPageTest, MissingValuesShowNoRowAndNoNullText)
{
    makePage<PayPage>();
    // An explicit JSON null must count like a missing key: no row, and no "null" on screen.
    show(withSelected(R"({"method": "usdt", "token": "USDT", "network": null, "address": null, "amount": null})"));
    EXPECT_EQ(find("copy-address"), nullptr) << "nothing to copy: no row";
    EXPECT_EQ(find("copy-amount"), nullptr);
    EXPECT_EQ(find("pay-amount"), nullptr);
    ASSERT_NE(find("copy-network"), nullptr);
    // With no network the token stands alone, without the dot that would join the two.
    EXPECT_EQ(find("copy-network")->findChild<QTextEdit *>("copy-value")->toPlainText(), "USDT");
    for (QLabel *l : page->findChildren<QLabel *>())
        EXPECT_FALSE(l->text().contains("null")) << l->text().toStdString();
    // Copy rows keep their value in a QTextEdit, which the search for labels does not reach.
    for (QTextEdit *e : page->findChildren<QTextEdit *>())
        EXPECT_FALSE(e->toPlainText().contains("null")) << e->toPlainText().toStdString();
    // no order number either
    Json bare = withSelected("{}");
    bare["order_no"] = nullptr;
    show(bare);
    EXPECT_EQ(find("copy-order-no"), nullptr);
}

TEST_F(PayPageTest, QrPictureOnlyFromAReadablePng)
{
    EXPECT_FALSE(PayPage::qrPicture(kPng).isNull());
    EXPECT_TRUE(PayPage::qrPicture("").isNull());
    EXPECT_TRUE(PayPage::qrPicture("not base64 ***").isNull());
    // This decodes as base64 but the bytes are not a PNG, so the check has to look at the content
    // too.
    EXPECT_TRUE(PayPage::qrPicture(QByteArray("GIF89a").toBase64()).isNull());

    makePage<PayPage>();
    const Json info = withSelected(R"({"method": "usdt", "address": "T1", "amount": "1.000000"})");
    for (const char *qr : {"", "***", kPng}) {
        // Set before show(), because the change signal there is what makes the page draw again.
        model->payQr = QString::fromLatin1(qr);
        show(info);
        QWidget *frame = find("pay-qr");
        // This compares pointers, not text. It works because the list holds the very pointer kPng.
        EXPECT_EQ(frame != nullptr, qr == kPng) << qr;
        if (frame)
            EXPECT_EQ(frame->size(), QSize(190, 190)) << "170 x 170 inside a 10-pixel frame";
    }
}

TEST_F(PayPageTest, CountdownsShowMinutesAndPaddedSeconds)
{
    makePage<PayPage>();
    const QDateTime now = model->wallNow();
    struct Case {
        qint64 seconds;
        const char *text;
    };
    // Minutes do not roll over into hours and are not padded, while seconds always have two
    // digits: 5400 seconds read as 90 分 00 秒, 59 seconds as 0 分 59 秒.
    const Case cases[] = {{90 * 60, "90 分 00 秒"}, {59, "0 分 59 秒"}};
    for (const Case &c : cases) {
        const std::string at = now.addSecs(c.seconds).toUTC().toString(Qt::ISODate).toStdString();
        // The raw string stops right after the quote that opens the time, and the last piece
        // closes both quote and object. The temporary string lives until the whole statement ends,
        // so c_str() stays valid during the call.
        show(withSelected((R"({"method": "usdt", "amount": "1.00", "expires_at": ")" + at + "\"}").c_str()));
        auto *time = find<QLabel>("countdown-time");
        ASSERT_NE(time, nullptr);
        EXPECT_EQ(time->text(), QString::fromUtf8(c.text));
    }
    // One second past the end, the ticking time is gone and the same place holds a sentence
    // instead.
    const std::string past = now.addSecs(-1).toUTC().toString(Qt::ISODate).toStdString();
    show(withSelected((R"({"method": "usdt", "amount": "1.00", "expires_at": ")" + past + "\"}").c_str()));
    EXPECT_EQ(find("countdown-time"), nullptr);
    ASSERT_NE(find<QLabel>("transfer-countdown"), nullptr);
    EXPECT_TRUE(find<QLabel>("transfer-countdown")->text().startsWith("付款时间已结束"));
}

TEST_F(PayPageTest, BrowserRetryStartsANewOrderOrLeaves)
{
    fake.answer("POST /api/v1/membership/pay/methods", Json{{"ok", true}, {"methods", Json::array()}});
    fake.answer("GET /api/v1/orders", Json{{"ok", true}, {"orders", Json::array()}});
    makePage<PayPage>();
    Json info = kOffer;
    info["order_status"] = "pending";
    // A choice under cn_selected leads to the browser card rather than the transfer card. The
    // fixed date in 2000 makes it expired.
    info["cn_selected"] = Json::parse(R"({"method": "alipay", "expires_at": "2000-01-01T00:00:00Z"})");
    show(info);
    ASSERT_NE(find("browser-expired"), nullptr);
    tap("browser-retry");
    clock.runDue();
    EXPECT_EQ(calls("POST /api/v1/membership/pay/methods"), 1) << "a plan purchase asks for the methods again";

    // With neither a plan nor a device count there is nothing to order anew, so the retry can only
    // follow the back target set here.
    model->payPlanId.clear();
    model->payDevices = 0;
    model->backTargets[Screen::pay] = Screen::orders;
    show(info);
    tap("browser-retry");
    EXPECT_EQ(model->screen, Screen::orders) << "a resumed order goes back";

    // The expiry is still in the past: a claimed payment outweighs an expired one, and the retry
    // is no longer offered.
    info["cn_selected"]["claimed"] = true;
    // The retry before this moved the model to the orders screen, so the payment screen is put
    // back first.
    model->screen = Screen::pay;
    show(info);
    EXPECT_NE(find("browser-claimed"), nullptr);
    EXPECT_EQ(find("browser-retry"), nullptr);
}

} // namespace
