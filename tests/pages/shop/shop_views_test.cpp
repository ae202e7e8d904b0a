// What the shop pages derive from the model: plan order, titles and per-month texts, the payment
// view of payment maps, amounts and countdowns, the order pill and time line, provider labels and
// the add-devices options.
#include "pages/service_text.h"
#include "pages/shop/shop_views.h"

#include "core/service/remote.h"
#include "core/storage/settings.h"
#include "i18n/format.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

using namespace kestro;
using namespace kestro::test;

namespace {

// Checks the plain functions behind the shop pages, which turn plans, payment maps, orders and
// upgrade options into the texts and states the pages draw. No widget or request is involved:
// small builders make the inputs, tables list input and expected result, and loops run through
// them. Everything that depends on time gets one fixed moment, so countdowns and deadlines come
// out the same in every run. Texts that follow the saved language run in a fixture that keeps
// settings and remote labels apart from other tests.
MPlan plan(const char *id, qint64 days, qint64 price, bool recommended = false, const char *name = "Plan")
{
    MPlan p;
    p.id = QString::fromLatin1(id);
    p.name = QString::fromUtf8(name);
    p.durationDays = days;
    p.priceMinor = price;
    p.recommended = recommended;
    return p;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the choice.
QStringList ids(const QList<MPlan> &plans)
{
    QStringList out;
    for (const MPlan &p : plans)
        out << p.id;
    return out;
}

TEST(PlanLayout, FirstRecommendedIsFeaturedAndTheOthersRunBackwards)
{
    const PlanLayout l = planLayout({plan("A", 30, 1, true), plan("B", 30, 1), plan("C", 30, 1, true), plan("D", 30, 1)});
    ASSERT_TRUE(l.featured);
    EXPECT_EQ(l.featured->id, "A");
    EXPECT_EQ(ids(l.others), QStringList({"D", "B"})) << "C, a later recommended plan, is not shown";

    // With nothing recommended there is no featured plan, and all plans are listed, last one
    // first.
    const PlanLayout none = planLayout({plan("A", 30, 1), plan("B", 30, 1)});
    EXPECT_FALSE(none.featured);
    EXPECT_EQ(ids(none.others), QStringList({"B", "A"}));
    EXPECT_FALSE(planLayout({}).featured);
}

TEST(PlanTexts, TitlesAndPerMonth)
{
    struct Case {
        qint64 days;
        qint64 price;
        const char *name;
        const char *title;
        const char *perMonth;
        const char *perMonthEn;
    };
    // The length decides the title where it fits a known period; otherwise a word in the name
    // does, as with the 7-day "1 Month Trial", and failing that the name itself is shown. The
    // monthly price divides by days / 30 rounded to whole months: 365 days make 12, so 7990 / 12
    // is $6.66, and 200 days make 7, so 6000 / 7 is $8.57. Plans of one month or less get the
    // flexible billing text instead.
    const Case cases[] = {
        {30, 999, "Basic", "月度套餐", "按月灵活订阅", "Flexible monthly billing"},
        {45, 2000, "Odd", "Odd", "折合 $10.00 / 月", "$10.00 / mo"}, // 1.5 months count as 2
        {90, 2997, "Q", "季度套餐", "折合 $9.99 / 月", "$9.99 / mo"},
        {365, 7990, "Y", "包年套餐", "折合 $6.66 / 月", "$6.66 / mo"},
        {7, 100, "1 Month Trial", "月度套餐", "按月灵活订阅", "Flexible monthly billing"},
        {100, 3000, "Every Quarter", "季度套餐", "折合 $10.00 / 月", "$10.00 / mo"},
        {200, 6000, "Two Years", "包年套餐", "折合 $8.57 / 月", "$8.57 / mo"},
        {33, 1000, "Custom", "Custom", "按月灵活订阅", "Flexible monthly billing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MPlan p = plan("p", c.days, c.price, false, c.name);
        EXPECT_EQ(planTitle(p, false), QString::fromUtf8(c.title));
        EXPECT_EQ(planTitle(p, true), QString::fromUtf8(c.name)) << "English keeps the name";
        EXPECT_EQ(perMonthText(p, false), QString::fromUtf8(c.perMonth));
        EXPECT_EQ(perMonthText(p, true), QString::fromUtf8(c.perMonthEn));
    }
    EXPECT_EQ(featuredSubtitle(plan("y", 365, 7990), false), "折合 $6.66 / 月 · 最划算");
    EXPECT_EQ(featuredSubtitle(plan("y", 365, 7990), true), "$6.66 / mo · Best value");
    // 359 days also round to 12 months (2997 / 12 gives $2.50), yet the best-value words are
    // missing, so they depend on the days and not on the rounded months.
    EXPECT_EQ(featuredSubtitle(plan("q", 359, 2997), false), "折合 $2.50 / 月");
}

TEST(PlanTexts, DiscountPillOnlyWithASaving)
{
    MPlan p = plan("y", 365, 7990);
    p.discount = 6.7;
    EXPECT_EQ(discountPill(p, false), "") << "no saving, no pill";
    p.saveMinor = 3890;
    EXPECT_EQ(discountPill(p, false), "推荐 · 6.7 折");
    EXPECT_EQ(discountPill(p, true), "Best · 6.7 off");
    // A whole number still gets one decimal.
    p.discount = 8;
    EXPECT_EQ(discountPill(p, false), "推荐 · 8.0 折");
}

TEST(PlanTexts, BuyButtonNeedsIdleAndCrypto)
{
    // The first argument is the busy flag, the second whether crypto payment is offered. Of the
    // four combinations only idle with crypto allows buying.
    EXPECT_TRUE(canBuyFeatured(false, true));
    EXPECT_FALSE(canBuyFeatured(true, true));
    EXPECT_FALSE(canBuyFeatured(false, false));
    EXPECT_FALSE(canBuyFeatured(true, false));
}

TEST(PayAmounts, TrimAmount)
{
    // Trailing zeros go, but two decimals stay: 12.500000 becomes 12.50. Any other digit past the
    // second decimal leaves the text whole, as with 12.345000, since the exact amount matters. The
    // work is done on the text and not on a number, so "abc.120" passes through the same rule.
    const std::pair<const char *, const char *> cases[] = {
        {"12.340000", "12.34"}, {"12.500000", "12.50"}, {"12.345000", "12.345000"}, {"12.5", "12.5"},
        {"12.3", "12.3"},       {"12", "12"},           {"12.34", "12.34"},         {"0.100", "0.10"},
        {"", ""},               {"abc.120", "abc.12"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(trimAmount(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
}

TEST(PayAmounts, MissingValuesAreEmptyNeverNull)
{
    // Text, numbers and booleans are written out; null, lists, maps and absent keys all give an
    // empty string, so the word "null" cannot reach the page.
    const Json map = Json::parse(R"({"a": null, "b": "x", "c": 12, "d": 12.5, "e": true, "f": [1], "g": {"k": 1}})");
    const std::pair<const char *, const char *> cases[] = {
        {"a", ""}, {"b", "x"}, {"c", "12"}, {"d", "12.5"}, {"e", "true"}, {"f", ""}, {"g", ""}, {"missing", ""},
    };
    for (const auto &[key, text] : cases)
        EXPECT_EQ(payText(map, key), QString::fromLatin1(text)) << key;
    // Something that is not a map at all is treated like a map without the key.
    EXPECT_EQ(payText(Json::array(), "a"), "");
}

// The one "now" of these tests. It is in UTC, so the expected texts do not depend on the machine's
// time zone.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate);

// Negative values give a moment already passed.
QString at(qint64 secondsFromNow) { return kNow.addSecs(secondsFromNow).toString(Qt::ISODate); }

TEST(PayAmounts, Countdowns)
{
    struct Case {
        Json method;
        Countdown::Kind kind;
        qint64 minutes;
        qint64 seconds;
    };
    // Minutes are not carried over into hours: 3 hours and 5 seconds are 180 minutes and 5
    // seconds. Exactly zero seconds left already counts as ended. A time that is null, absent or
    // unreadable means no countdown, which differs from one that has ended.
    const Case cases[] = {
        {{{"expires_at", at(90 * 60).toStdString()}}, Countdown::Kind::running, 90, 0},
        {{{"expires_at", at(59).toStdString()}}, Countdown::Kind::running, 0, 59},
        {{{"expires_at", at(3 * 3600 + 5).toStdString()}}, Countdown::Kind::running, 180, 5},
        {{{"expires_at", at(0).toStdString()}}, Countdown::Kind::ended, 0, 0},
        {{{"expires_at", at(-30).toStdString()}}, Countdown::Kind::ended, 0, 0},
        {{{"expires_at", "soon"}}, Countdown::Kind::none, 0, 0},
        {{{"expires_at", nullptr}}, Countdown::Kind::none, 0, 0},
        {Json::object(), Countdown::Kind::none, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method.dump());
        const Countdown got = countdownOf(c.method, kNow);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.minutes, c.minutes);
        EXPECT_EQ(got.seconds, c.seconds);
    }
}

// payView takes "paid" as a ready flag next to the map, so the helper derives it, and either
// status key is enough. hasOrder is separate because the map alone does not tell whether an order
// exists.
PayInputs inputs(const char *json, bool hasOrder = true)
{
    PayInputs in;
    in.info = Json::parse(json);
    in.paid = (in.info->value("order_status", "") == "paid") || (in.info->value("status", "") == "paid");
    in.hasOrder = hasOrder;
    in.payPlanId = QStringLiteral("y1");
    in.now = kNow;
    return in;
}

TEST(PayViewState, FromTheMap)
{
    struct Case {
        const char *json;
        bool hasOrder;
        PayState state;
    };
    // Paid wins over a pending order_status. A status other than pending closes the payment, even
    // without an order. Without any status, the answer counts as pending only if there is no order
    // yet and a list of methods is present; an empty list is enough for that, a plan name is not.
    const Case cases[] = {
        {R"({"status": "paid", "order_status": "pending"})", true, PayState::paid},
        {R"({"order_status": "paid"})", true, PayState::paid},
        {R"({"order_status": "pending"})", true, PayState::pending},
        {R"({"order_status": "expired"})", true, PayState::closed},
        {R"({"order_status": "cancelled", "methods": []})", false, PayState::closed},
        {R"({})", true, PayState::closed},
        {R"({"methods": [{"id": "usdt"}]})", true, PayState::closed},
        // the payment methods answer: no order yet, no order status
        {R"({"plan": "Year", "methods": [{"id": "usdt"}]})", false, PayState::pending},
        {R"({"cn_methods": []})", false, PayState::pending},
        {R"({"plan": "Year"})", false, PayState::closed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(payView(inputs(c.json, c.hasOrder)).state, c.state);
    }
    // The info is left unset here, which is not the same as the empty map above: that one is
    // closed.
    PayInputs loading;
    loading.now = kNow;
    EXPECT_EQ(payView(loading).state, PayState::loading);
}

TEST(PayViewState, PaidShowsTheGrantedExpiryOnlyWhenItIsATime)
{
    // The granted time has no zone and is shown with the same clock reading. An unreadable time,
    // or a "granted" that is not a map, gives an empty text.
    EXPECT_EQ(payView(inputs(R"({"status": "paid", "granted": {"expires_at": "2027-01-02T03:04:05"}})")).grantedUntil,
              "2027-01-02 03:04:05");
    EXPECT_EQ(payView(inputs(R"({"status": "paid", "granted": {"expires_at": "later"}})")).grantedUntil, "");
    EXPECT_EQ(payView(inputs(R"({"status": "paid", "granted": "2027-01-02"})")).grantedUntil, "");
}

// Not valid JSON until withSelection has replaced %SEL%. The "junk" entry is there on purpose, to
// stand among the real methods.
const char *kMethods = R"({"order_status": "pending", "plan": "Year", "currency": "USD", "list_price": "79.90",
    "order_no": "KS1", "discount_percent": 5,
    "methods": [{"id": "usdt", "token": "USDT", "network": "TRON", "price": "79.90"}, "junk",
                {"id": "usdc", "token": "USDC", "network": "Base", "price": "75.91", "discounted": true}],
    "cn_methods": [{"id": "alipay", "label": "支付宝", "price": "580"}] %SEL%})";

// The selection is pasted in just before the closing brace, so it has to be empty or begin with a
// comma. The 5 is the length of the %SEL% marker.
PayInputs withSelection(const char *selection, bool hasOrder = true)
{
    std::string json = kMethods;
    json.replace(json.find("%SEL%"), 5, selection);
    PayInputs in;
    in.info = Json::parse(json);
    in.hasOrder = hasOrder;
    in.payPlanId = QStringLiteral("y1");
    in.now = kNow;
    return in;
}

// Marks a selected tile with a star, so one comparison covers which tiles are there, their order
// and which is chosen.
QStringList tileIds(const PayView &v)
{
    QStringList out;
    for (const PayTile &t : v.tiles)
        out << t.id + (t.selected ? "*" : "");
    return out;
}

TEST(PayViewState, TilesBeforeAndAfterAChoice)
{
    const PayView open = payView(withSelection(""));
    EXPECT_EQ(tileIds(open), QStringList({"usdt", "usdc", "alipay"})) << "a list entry that is not a map is skipped";
    EXPECT_FALSE(open.changeLink);
    EXPECT_FALSE(open.transfer);
    EXPECT_FALSE(open.browser);
    EXPECT_EQ(open.plan, "Year");
    EXPECT_EQ(open.listPrice, "USD 79.90");
    ASSERT_TRUE(open.orderNo);
    EXPECT_EQ(open.orderNo->value, "KS1");
    EXPECT_EQ(open.tiles[0].title, "USDT · TRON");
    EXPECT_EQ(open.tiles[0].price, "USD 79.90");
    EXPECT_EQ(open.tiles[0].hint, "");
    // A discounted tile carries the list price as its old price. The hint counts in tenths of the
    // price: 5 percent off leaves 95 percent, written 9.5.
    EXPECT_EQ(open.tiles[1].oldPrice, "USD 79.90");
    EXPECT_EQ(open.tiles[1].hint, "使用 USDC 支付，享受 9.5 折优惠");
    EXPECT_EQ(open.tiles[2].title, "支付宝");
    EXPECT_EQ(open.tiles[2].price, "¥ 580");

    const PayView crypto = payView(withSelection(R"(, "selected": {"method": "usdc", "token": "USDC", "network": "Base",
        "address": "0xabc", "amount": "75.910000", "expires_at": "2026-03-01T13:30:00Z"})"));
    EXPECT_EQ(tileIds(crypto), QStringList({"usdc*"})) << "only the chosen tile, the CNY tiles are gone";
    EXPECT_TRUE(crypto.changeLink);
    EXPECT_TRUE(crypto.transfer);
    EXPECT_EQ(crypto.amount, "75.91");
    ASSERT_TRUE(crypto.network && crypto.address && crypto.amountRow);
    EXPECT_EQ(crypto.network->value, "USDC · Base");
    EXPECT_EQ(crypto.address->value, "0xabc");
    EXPECT_EQ(crypto.amountRow->value, "75.91");
    // From the fixed 12:00 to 13:30.
    EXPECT_EQ(crypto.transferCountdown.minutes, 90);

    PayInputs resumed = withSelection(R"(, "selected": {"method": "usdt", "token": "USDT"})");
    // Without a plan or a device count there is nothing to order anew with another method, so the
    // link to change it goes away. The copy below sets only payDevices, and that alone brings it
    // back.
    resumed.payPlanId.clear();
    const PayView r = payView(resumed);
    EXPECT_FALSE(r.changeLink) << "a resumed order buys neither a plan nor devices";
    EXPECT_FALSE(r.address) << "no address: the row is left out, no copy of an empty value";
    EXPECT_FALSE(r.amountRow);
    EXPECT_EQ(r.amount, "");
    ASSERT_TRUE(r.network);
    EXPECT_EQ(r.network->value, "USDT") << "the missing network is not written as null";

    PayInputs devices = resumed;
    devices.payDevices = 3;
    EXPECT_TRUE(payView(devices).changeLink);
}

TEST(PayViewState, MissingValuesLeaveTheirRowsOut)
{
    PayInputs in;
    // Every value is present but null, which has to behave like a missing one.
    in.info = Json::parse(R"({"order_status": "pending", "order_no": null, "list_price": null,
        "selected": {"method": null, "address": null, "amount": null, "token": null, "network": null}})");
    in.hasOrder = true;
    in.now = kNow;
    const PayView v = payView(in);
    EXPECT_EQ(v.state, PayState::pending);
    EXPECT_FALSE(v.orderNo);
    EXPECT_EQ(v.listPrice, "");
    EXPECT_EQ(v.plan, "");
    // The "selected" map is enough to open the transfer view, even with nothing in it to show; its
    // rows are left out one by one.
    EXPECT_TRUE(v.transfer);
    EXPECT_FALSE(v.network);
    EXPECT_FALSE(v.address);
    EXPECT_FALSE(v.amountRow);
    EXPECT_TRUE(v.noMethods);
}

TEST(PayViewState, DiscountHintNeedsANumber)
{
    // The number shown is (100 - percent) / 10, with at least one decimal and a second where
    // needed: 10 gives 9.0 and 12.5 gives 8.75. A percentage sent as text is not converted, so it
    // gives no hint.
    const std::pair<const char *, const char *> cases[] = {
        {"5", "使用 USDC 支付，享受 9.5 折优惠"}, {"10", "使用 USDC 支付，享受 9.0 折优惠"},
        {"12.5", "使用 USDC 支付，享受 8.75 折优惠"}, {"\"5\"", ""}, {"null", ""},
    };
    for (const auto &[percent, hint] : cases) {
        PayInputs in;
        in.info = Json::parse(std::string(R"({"order_status": "pending", "methods": [{"id": "u", "discounted": true}], "discount_percent": )")
                              + percent + "}");
        in.now = kNow;
        const PayView v = payView(in);
        ASSERT_EQ(v.tiles.size(), 1);
        EXPECT_EQ(v.tiles[0].hint, QString::fromUtf8(hint)) << percent;
    }
}

TEST(PayViewState, BrowserPaymentSteps)
{
    struct Case {
        const char *cnSelected;
        const char *payMethod;
        bool browser;
        BrowserStep step;
    };
    // The table below keeps only pointers into these strings, so they must stay alive until the
    // loop is done.
    const std::string later = at(600).toStdString(), earlier = at(-600).toStdString();
    const std::string claimedLate = R"({"method": "alipay", "claimed": true, "expires_at": ")" + earlier + "\"}";
    const std::string expired = R"({"method": "alipay", "expires_at": ")" + earlier + "\"}";
    const std::string open = R"({"method": "alipay", "expires_at": ")" + later + "\"}";
    // A claim wins over a passed deadline. It must be a real boolean, so "yes" does not count, and
    // an unreadable time does not expire, which leaves that case open. Without a cn_selected map,
    // the method recorded in payMethod is enough to show the browser payment; with neither there
    // is none, and the step is not checked.
    const Case cases[] = {
        {claimedLate.c_str(), "", true, BrowserStep::claimed},
        {expired.c_str(), "", true, BrowserStep::expired},
        {open.c_str(), "", true, BrowserStep::open},
        {R"({"method": "alipay", "claimed": "yes", "expires_at": "never"})", "", true, BrowserStep::open},
        {nullptr, "alipay", true, BrowserStep::open},
        {nullptr, "", false, BrowserStep::open},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cnSelected ? c.cnSelected : c.payMethod);
        PayInputs in;
        Json info = Json::parse(R"({"order_status": "pending", "cn_methods": [{"id": "alipay", "label": "支付宝"}]})");
        if (c.cnSelected)
            info["cn_selected"] = Json::parse(c.cnSelected);
        in.info = info;
        in.payMethod = QString::fromLatin1(c.payMethod);
        in.payPlanId = QStringLiteral("y1");
        in.now = kNow;
        const PayView v = payView(in);
        EXPECT_EQ(v.browser, c.browser);
        if (c.browser)
            EXPECT_EQ(v.browserStep, c.step);
        ASSERT_EQ(v.tiles.size(), 1);
        EXPECT_EQ(v.tiles[0].selected, c.browser) << "chosen or recorded: the CNY tile is selected";
    }
}

class ServiceTexts : public DataDirTest {
protected:
    // Remote labels are shared by the whole process; left in place they would change the labels
    // seen by later tests.
    void TearDown() override
    {
        Remote::reset();
        DataDirTest::TearDown();
    }
};

TEST_F(ServiceTexts, ProviderLabelsInThreeLanguages)
{
    struct Case {
        const char *lang;
        const char *provider;
        const char *label;
    };
    // An unknown provider is shown by its raw id, and an empty one stays empty.
    const Case cases[] = {
        {"zh", "usdt_tron", "USDT · TRON"}, {"zh", "cn_alipay", "支付宝"},   {"zh", "manual", "线下收款"},
        {"zht", "cn_alipay", "支付寶"},      {"zht", "manual", "線下收款"},  {"en", "manual", "Offline"},
        {"en", "usdt_tron", "USDT · TRON"}, {"en", "gold_bars", "gold_bars"}, {"zh", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.provider);
        saveSetting("lang", c.lang);
        EXPECT_EQ(providerLabel(QString::fromLatin1(c.provider)), QString::fromUtf8(c.label));
    }
    // A remote label replaces the built-in one unchanged in every language.
    Remote::replace(Json::parse(R"({"labels": {"providers": {"usdt_tron": "泰达 TRC20", "manual": ""}}})"));
    for (const char *lang : {"zh", "zht", "en"}) {
        saveSetting("lang", lang);
        EXPECT_EQ(providerLabel("usdt_tron"), "泰达 TRC20") << lang;
    }
    // The loop above left the language at English.
    saveSetting("lang", "zh");
    EXPECT_EQ(providerLabel("manual"), "线下收款") << "an empty remote label does not count";
}

TEST_F(ServiceTexts, TitleInEachLanguage)
{
    // The Simplified Chinese text is itself the key, so in "zh" it comes back as it is.
    const std::pair<const char *, const char *> cases[] = {{"zh", "订单记录"}, {"zht", "訂單記錄"}, {"en", "Orders"}};
    for (const auto &[lang, title] : cases) {
        saveSetting("lang", lang);
        EXPECT_EQ(serviceText("订单记录"), QString::fromUtf8(title)) << lang;
    }
}

// payBy and paid are seconds from kNow, negative for the past; nullopt leaves the time unset.
// Every order was created an hour before kNow.
Order order(const char *status, bool resumable, std::optional<qint64> payBy, std::optional<qint64> paid = std::nullopt,
            bool lapsed = false)
{
    Order o;
    o.id = QStringLiteral("o1");
    o.status = QString::fromLatin1(status);
    o.resumable = resumable;
    o.lapsed = lapsed;
    o.createdAt = kNow.addSecs(-3600);
    if (payBy)
        o.payExpiresAt = kNow.addSecs(*payBy);
    if (paid)
        o.paidAt = kNow.addSecs(*paid);
    return o;
}

TEST_F(ServiceTexts, OrderPillAndTimeLine)
{
    struct Case {
        const char *name;
        Order order;
        const char *pill;
        QRgb color;
        const char *lineKey; // "" for none
        const char *value;
    };
    // An hour before kNow plus a day is 23 hours after it: 2026-03-02 11:00:00.
    const QString createdPlusDay = secondText(kNow.addSecs(-3600 + 86400));
    // A passed deadline makes a pending order lapsed even though its status has not changed, and
    // the lapsed flag does the same without any deadline. An empty value here means the line's
    // text is not compared in the loop; the deadline and lapsed texts are checked after it.
    const Case cases[] = {
        {"paid", order("paid", false, std::nullopt, -60), "已付款", 0xFF30A46C, "order-paid-at",
         "2026-03-01 11:59:00"},
        {"paid without time", order("paid", false, std::nullopt), "已付款", 0xFF30A46C, "", ""},
        {"pending with deadline", order("pending", true, 185), "待付款", 0xFFF76B15, "order-pay-by", ""},
        {"pending without deadline", order("pending", true, std::nullopt), "待付款", 0xFFF76B15, "order-no-method",
         "尚未选择付款方式"},
        {"deadline passed", order("pending", true, -10), "已失效", 0xFF94A3B8, "order-lapsed-at", ""},
        {"lapsed by the service", order("pending", false, std::nullopt, std::nullopt, true), "已失效", 0xFF94A3B8,
         "order-lapsed-at", ""},
        {"cancelled", order("cancelled", false, std::nullopt), "已取消", 0xFF94A3B8, "", ""},
        {"refunded", order("refunded", false, std::nullopt), "待付款", 0xFFF76B15, "", ""},
    };
    saveSetting("lang", "zh");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Times show in the zone they were given in (UTC here).
        const OrderPill pill = orderPill(c.order, kNow);
        EXPECT_EQ(pill.text, QString::fromUtf8(c.pill));
        EXPECT_EQ(pill.color.rgba(), c.color);
        const std::optional<DetailLine> line = orderTimeLine(c.order, kNow);
        EXPECT_EQ(line ? line->key : QString(), QString::fromLatin1(c.lineKey));
        if (line && *c.value)
            EXPECT_EQ(line->value, QString::fromUtf8(c.value));
    }
    // 185 seconds are 3 minutes and 5 seconds, so the deadline reads 12:03:05.
    const std::optional<DetailLine> payBy = orderTimeLine(order("pending", true, 185), kNow);
    ASSERT_TRUE(payBy);
    EXPECT_EQ(payBy->label, "付款截止");
    EXPECT_EQ(payBy->value, "2026-03-01 12:03:05 · 剩余 3 分 5 秒");
    const std::optional<DetailLine> lapsed = orderTimeLine(order("pending", false, std::nullopt, std::nullopt, true), kNow);
    ASSERT_TRUE(lapsed);
    EXPECT_EQ(lapsed->value, createdPlusDay) << "without a payment deadline, a day after creation";
}

TEST_F(ServiceTexts, LeftText)
{
    saveSetting("lang", "zh");
    EXPECT_EQ(leftText(185), "剩余 3 分 5 秒");
    // A time already passed is held at zero and not shown as negative.
    EXPECT_EQ(leftText(-5), "剩余 0 分 0 秒");
    saveSetting("lang", "en");
    EXPECT_EQ(leftText(185), "3m 5s left");
    EXPECT_EQ(leftText(0), "0m 0s left");
}

TEST(AddDevicesOptions, ChosenOptionTemplatesAndWays)
{
    Member m;
    m.maxDevices = 2;
    m.expiresAt = QDateTime::fromString(QStringLiteral("2026-06-01T08:30:00Z"), Qt::ISODate);
    MUpgrade three;
    three.devices = 3;
    three.amountMinor = 300;
    three.expiresAt = QDateTime::fromString(QStringLiteral("2026-07-01T09:00:00Z"), Qt::ISODate);
    three.swapExpiresAt = QDateTime::fromString(QStringLiteral("2026-05-20T08:30:00Z"), Qt::ISODate);
    MUpgrade five;
    five.devices = 5;
    EXPECT_FALSE(chosenOption(m, 3)) << "no options";
    // The order matters: the first option is the fallback for a count that is not in the list and
    // for no choice at all.
    m.upgrades = {three, five};
    EXPECT_EQ(chosenOption(m, 5)->devices, 5);
    EXPECT_EQ(chosenOption(m, 4)->devices, 3) << "a count no longer offered falls back to the first";
    EXPECT_EQ(chosenOption(m, std::nullopt)->devices, 3);

    const TemplateValues withOwn = templateValues(m, three);
    // a and b are the device counts now and after the change, p the price made from 300 minor
    // units, d0 the expiry when paying and d1 the earlier one when swapping time.
    const TemplateValues expected = {{"a", "2"}, {"b", "3"}, {"p", "+$3.00"}, {"d0", "2026-07-01 09:00"}, {"d1", "2026-05-20 08:30"}};
    EXPECT_EQ(withOwn, expected);
    const TemplateValues fallback = templateValues(m, five);
    const TemplateValues expectedFallback = {{"a", "2"}, {"b", "5"}, {"p", ""}, {"d0", "2026-06-01 08:30"}, {"d1", ""}};
    EXPECT_EQ(fallback, expectedFallback) << "no own expiry: the membership's; no amount: no price";

    EXPECT_EQ(fillTemplate("需补 {p}。设备数立即增加，会员到期时间不变。", withOwn), "需补 +$3.00。设备数立即增加，会员到期时间不变。");
    // A placeholder may appear more than once, and one without a value stays in the text as
    // written.
    EXPECT_EQ(fillTemplate("{a}{a} → {b} {zz}", withOwn), "22 → 3 {zz}");

    struct Way {
        const char *way;
        const MUpgrade *option;
        bool crypto;
        bool open;
    };
    // Paying needs both crypto and an amount, which five lacks. Swapping needs a swap expiry and
    // does not care about crypto. No way chosen is not open.
    const Way ways[] = {
        {"pay", &three, true, true},  {"pay", &three, false, false}, {"pay", &five, true, false},
        {"swap", &three, false, true}, {"swap", &five, true, false},   {"", &three, true, false},
    };
    for (const Way &w : ways)
        EXPECT_EQ(wayOpen(QString::fromLatin1(w.way), *w.option, w.crypto), w.open) << w.way << " " << w.option->devices;
    EXPECT_FALSE(wayOpen("pay", std::nullopt, true));
}

} // namespace
