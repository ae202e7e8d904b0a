// The orders page over a model on fakes: cards, which ones reopen their payment, the copy pill and
// the empty state.
#include "pages/shop/orders_page.h"
#include "shop_fixture.h"

#include "core/storage/settings.h"
#include "ui/widgets.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

using namespace kestro;
using namespace kestro::test;

namespace {

// These tests put orders straight into the model, signal the change and check the cards the page
// draws, then tap them and look at the requests, the screen and the clipboard. SetUp() also
// answers the resume and pay routes, because reopening an order leads on to the payment screen.
// order() makes one order with times relative to the model's present, and show() replaces the
// whole list without a request to the service.
class OrdersPageTest : public ShopPageTest {
protected:
    void SetUp() override
    {
        ShopPageTest::SetUp();
        fake.answerStartRequests();
        fake.answer("POST /api/v1/membership/order/resume", Json{{"ok", true}, {"token", "t9"}, {"url", "https://pay.example.com/t9"}});
        fake.answer("POST /api/v1/membership/pay", Json{{"ok", true}, {"order_status", "pending"}});
        makeModel();
        model->screen = Screen::orders;
    }
    // payBy is in seconds from now: negative for a deadline already passed, nullopt for an order
    // that has none.
    Order order(const char *id, const char *status, bool resumable, std::optional<qint64> payBy, const char *orderNo = "")
    {
        const QDateTime now = model->wallNow();
        Order o;
        o.id = QString::fromLatin1(id);
        o.planName = "年度会员";
        o.status = QString::fromLatin1(status);
        o.resumable = resumable;
        o.orderNo = QString::fromLatin1(orderNo);
        o.amountMinor = 7990;
        o.createdAt = now.addSecs(-600);
        if (payBy)
            o.payExpiresAt = now.addSecs(*payBy);
        return o;
    }
    void show(const QList<Order> &orders)
    {
        model->orders = orders;
        emit model->changed();
        flush();
    }
};

TEST_F(OrdersPageTest, OnlyResumableCardsReopenTheirPayment)
{
    struct Case {
        const char *name;
        Order order;
        const char *pill;
        bool link;
        bool reopens;
    };
    // A passed deadline outweighs the rest: the first order is pending and marked resumable, yet 5
    // seconds past its deadline it shows as lapsed and does not reopen. An order without a
    // deadline cannot lapse this way and stays open.
    const Case cases[] = {
        {"deadline passed", order("o1", "pending", true, -5), "已失效", false, false},
        {"no method yet", order("o2", "pending", true, std::nullopt), "待付款", true, true},
        {"open with deadline", order("o3", "pending", true, 600), "待付款", true, true},
        {"paid", order("o4", "paid", false, std::nullopt), "已付款", false, false},
        {"refunded", order("o5", "refunded", false, std::nullopt), "待付款", false, false},
    };
    makePage<OrdersPage>();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One page serves all cases, and a case that reopens leaves the model on the payment
        // screen, so the screen and the recorded calls are reset each time.
        model->screen = Screen::orders;
        fake.apiCalls.clear();
        show({c.order});
        QWidget *card = find("order-" + c.order.id);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->findChild<QWidget *>("order-pill")->property("text").toString(), QString::fromUtf8(c.pill));
        EXPECT_EQ(card->findChild<QWidget *>("order-resume") != nullptr, c.link);
        // The card is tapped even where it has no resume link, to prove that the card itself
        // ignores the tap and not just that the link is absent.
        tap(card);
        clock.runDue();
        const auto resumed = fake.callsTo("POST /api/v1/membership/order/resume");
        EXPECT_EQ(resumed.size(), c.reopens ? 1 : 0);
        if (c.reopens) {
            EXPECT_EQ(resumed[0].field("order_id"), c.order.id);
            EXPECT_EQ(model->screen, Screen::pay);
        }
    }
}

TEST_F(OrdersPageTest, DetailLines)
{
    makePage<OrdersPage>();
    Order o = order("o2", "pending", true, std::nullopt, "KS20260002");
    o.provider = "usdt_tron";
    o.cnAmount = "580";
    show({o});
    QWidget *card = find("order-o2");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(texts(card->findChild<QWidget *>("order-provider")), "付款方式|USDT · TRON");
    EXPECT_EQ(texts(card->findChild<QWidget *>("order-cny")), "应付人民币|¥580");
    // The order has a provider and a yuan amount but no deadline; the card then shows the row for
    // a method not chosen yet and leaves out the pay-by row.
    EXPECT_EQ(texts(card->findChild<QWidget *>("order-no-method")), "状态|尚未选择付款方式");
    EXPECT_EQ(card->findChild<QWidget *>("order-pay-by"), nullptr);
    EXPECT_NE(card->findChild<QWidget *>("order-created"), nullptr);
}

TEST_F(OrdersPageTest, TheCopyPillCopiesWithoutReopening)
{
    makePage<OrdersPage>();
    // The order must be one that would reopen, resumable and 600 seconds before its deadline; with
    // any other the missing request would prove nothing about the pill.
    show({order("o2", "pending", true, 600, "KS20260002")});
    QWidget *pill = find("order-copy");
    ASSERT_NE(pill, nullptr);
    tap(pill);
    clock.runDue();
    EXPECT_EQ(calls("POST /api/v1/membership/order/resume"), 0) << "a tap on the pill is not a tap on the card";
    EXPECT_EQ(model->screen, Screen::orders);
    // Just the number is copied; the label appears only in the message.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "KS20260002");
    EXPECT_EQ(model->message, "已复制：订单号");
    EXPECT_FALSE(model->messageError);
}

TEST_F(OrdersPageTest, EmptyListAndTitles)
{
    for (const auto &[lang, title, empty] : {std::tuple{"zh", "订单记录", "暂无订单。"}, std::tuple{"zht", "訂單記錄", "暫無訂單。"},
                                             std::tuple{"en", "Orders", "No orders yet."}}) {
        SCOPED_TRACE(lang);
        // The language is saved before the page is built, so that the page starts in it.
        saveSetting("lang", lang);
        makePage<OrdersPage>();
        show({});
        ASSERT_NE(find("orders-empty"), nullptr);
        EXPECT_TRUE(texts(find("orders-empty")).contains(QString::fromUtf8(empty)));
        QString shown;
        // The bar is found by its C++ type, so it needs no object name. If there is none, the
        // title stays empty and the comparison below fails.
        for (QWidget *w : page->findChildren<QWidget *>()) {
            if (auto *bar = dynamic_cast<TopBar *>(w))
                shown = bar->title();
        }
        EXPECT_EQ(shown, QString::fromUtf8(title));
    }
}

} // namespace
