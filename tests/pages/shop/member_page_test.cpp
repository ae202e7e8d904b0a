// The subscription centre over a model on fakes: which plans show where, the buy rule, the empty
// state and the extra-devices entry.
#include "pages/shop/member_page.h"
#include "shop_fixture.h"

#include "i18n/format.h"
#include "pages/shop/shop_widgets.h"
#include "ui/widgets.h"

#include <QLabel>

#include <algorithm>

using namespace kestro;
using namespace kestro::test;

namespace {

// These tests load a made-up membership into a model on a fake service, build the subscription
// page and check its cards, texts and the requests its buttons send. Unlike the other fixtures
// here, SetUp() makes no model, so each test calls makeModel() itself and can prepare the model
// before makePage(). loadMembership() then feeds the page its plans. cardOrder() reads the layout
// back from the widgets, and lastPlanAsked() reads the purchase back from the recorded requests.
class MemberPageTest : public ShopPageTest {
protected:
    void SetUp() override
    {
        ShopPageTest::SetUp();
        fake.answerStartRequests();
        fake.answer("POST /api/v1/membership/pay/methods", Json{{"ok", true}, {"methods", Json::array()}});
    }
    // The plan cards and the featured card from top to bottom.
    QStringList cardOrder()
    {
        // Pending layout work has to be done first, because the order is read from widget
        // positions.
        flush();
        QList<QWidget *> cards;
        for (QWidget *w : page->findChildren<QWidget *>()) {
            // isHidden() tells whether a widget was hidden explicitly, so it also works when the
            // window itself is not on screen.
            if (!w->isHidden() && (w->objectName().startsWith("plan-") || w->objectName() == "member-featured"))
                cards << w;
        }
        // y() counts from the widget's parent, so this order holds only while the cards share one
        // parent.
        std::sort(cards.begin(), cards.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
        QStringList names;
        for (QWidget *w : cards)
            names << w->objectName();
        return names;
    }
    QString lastPlanAsked() const
    {
        const auto asked = fake.callsTo("POST /api/v1/membership/pay/methods");
        return asked.isEmpty() ? QString() : asked.last().field("plan_id");
    }
};

TEST_F(MemberPageTest, FeaturedPlanThenTheOthersBackwards)
{
    makeModel();
    makePage<MemberPage>();
    // A and C both carry the true flag, but just A becomes the featured card and C gets no card of
    // its own; the unflagged B and D follow in reverse order.
    loadMembership(membership({plan("A", "Year", 365, 7990, true, 3890), plan("B", "Month", 30, 990, false),
                               plan("C", "Quarter", 90, 2997, true), plan("D", "Half", 180, 4990, false)}));
    EXPECT_EQ(cardOrder(), QStringList({"member-featured", "plan-D", "plan-B"}));
    QWidget *featured = find("member-featured");
    ASSERT_NE(featured, nullptr);
    // The monthly price takes the year as 12 months: 7990 / 12 = 665.8, shown as $6.66.
    EXPECT_EQ(texts(featured), "包年套餐|折合 $6.66 / 月 · 最划算|$79.90|立省 $38.90");
    ASSERT_NE(find<TextPill>("discount-pill"), nullptr);
    // The full price is the price plus the saving, 7990 + 3890 = 11880, and 7990 / 11880 = 0.67
    // gives 6.7 折.
    EXPECT_EQ(find<TextPill>("discount-pill")->text(), "推荐 · 6.7 折");
    EXPECT_EQ(find<StruckLabel>("featured-full-price")->text(), "$118.80");
    // 180 days count as 6 months: 4990 / 6 = 831.7, shown as $8.32.
    EXPECT_EQ(texts(find("plan-D")), "Half|折合 $8.32 / 月|$49.90");
    EXPECT_EQ(find("plan-B")->height(), 75 + 14) << "75 high after a gap of 14";
    EXPECT_NE(find("member-usdc"), nullptr);
    EXPECT_EQ(find("member-empty"), nullptr);
    EXPECT_EQ(find("member-add-devices"), nullptr) << "no upgrade offered";
}

TEST_F(MemberPageTest, BuyButtonActsOnlyWhenIdleWithCrypto)
{
    struct Case {
        bool crypto;
        bool busy;
        bool buys;
        const char *label;
    };
    const Case cases[] = {{true, false, true, "马上订购"}, {false, false, false, "马上订购"}, {true, true, false, "请稍候…"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label + std::string(c.crypto ? " crypto" : " no crypto"));
        // Each case starts afresh. The page goes before the model it was built on, and the
        // recorded calls are cleared so that the counts below belong to one case.
        page.reset();
        if (model)
            model->dispose();
        model.reset();
        fake.apiCalls.clear();
        makeModel();
        makePage<MemberPage>();
        // Holding the token keeps the model busy for the whole case; it lives outside the if so
        // that it is not released at once.
        std::optional<BusyFlag::Token> hold;
        if (c.busy)
            hold = model->busy.tryAcquire();
        loadMembership(membership({plan("A", "Year", 365, 7990, true, 3890), plan("B", "Month", 30, 990, false)}, c.crypto));
        auto *buy = find<RyButton>("member-buy");
        ASSERT_NE(buy, nullptr);
        EXPECT_EQ(buy->busy(), !c.buys) << "a button that does not act is drawn dimmed";
        tap(buy);
        EXPECT_EQ(calls("POST /api/v1/membership/pay/methods"), c.buys ? 1 : 0);
        if (c.buys)
            EXPECT_EQ(lastPlanAsked(), "A");
        // Released before the next pass replaces the model, and after the last pass so that the
        // tap on plan B meets an idle one.
        hold.reset();
    }
    // Without crypto the plan cards still start a purchase.
    fake.apiCalls.clear();
    tap("plan-B");
    EXPECT_EQ(lastPlanAsked(), "B");
}

TEST_F(MemberPageTest, NoPlansShowsTheEmptyTextAndRefresh)
{
    makeModel();
    makePage<MemberPage>();
    // The third argument is true so that the missing USDC banner can come only from the missing
    // plans; the last test passes false with a plan and sees no banner either.
    loadMembership(membership(Json::array(), true, true));
    EXPECT_NE(find("member-empty"), nullptr);
    EXPECT_EQ(find("member-usdc"), nullptr) << "no USDC banner without plans";
    EXPECT_EQ(find("member-featured"), nullptr);
    EXPECT_EQ(find("member-buy"), nullptr);
    const int before = calls("GET /api/v1/membership");
    tap("member-refresh");
    EXPECT_EQ(calls("GET /api/v1/membership"), before + 1);

    model->setMessage("套餐不存在。", true);
    flush();
    auto *line = find<QLabel>("statusLine");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), "套餐不存在。");
}

TEST_F(MemberPageTest, AccountCardAndExtraDevicesEntry)
{
    makeModel();
    model->user = "<b>me</b>@example.com";
    makePage<MemberPage>();
    loadMembership(membership({plan("B", "Month", 30, 990, false)}, true, false,
                              {{{"devices", 3}, {"amount_minor", 300}}}));
    auto *email = find<QLabel>("member-email");
    ASSERT_NE(email, nullptr);
    // A QLabel guesses the format by default and would render the tags in this address as bold
    // text.
    EXPECT_EQ(email->textFormat(), Qt::PlainText) << "the e-mail is shown as it is";
    // The service's time is UTC and shown in local time; converting it here as well lets the test
    // hold in any time zone.
    EXPECT_EQ(find<QLabel>("member-expiry")->text(), "到期时间: " + minuteText(QDateTime::fromString("2030-01-01T00:00:00Z", Qt::ISODate).toLocalTime()));
    EXPECT_EQ(find("member-usdc"), nullptr);
    tap("member-add-devices");
    EXPECT_EQ(model->screen, Screen::addDevices);
    // The entry records where it was opened, which the add-devices page uses for its way back.
    EXPECT_EQ(model->addDevicesFrom, Screen::member);
}

} // namespace
