// Buying a plan through the real pages against the test service: from the main screen's cart to
// the plans, a method, the pending transfer, then paid once the service records the payment.
#include "service_integration.h"
#include "ui_fixture.h"

#include "pages/page.h"
#include "shell/root_view.h"

#include <QLabel>
#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// Walks one purchase through the real root view and model against the test service, with no
// scripted answers. Since replies arrive in their own time, each step taps a control and then
// pumps events until the expected control, page or model state appears. The fixture owns the app,
// which owns the model; the test keeps a plain pointer to the model to read its state.
class ShopLive : public LoopbackModelTest {
protected:
    void SetUp() override
    {
        LoopbackModelTest::SetUp();
        loadUiAssets();
        AnimationTicker::setInstant(true);
        // The pointer is taken before ownership moves into the app, so m is valid only as long as
        // app is.
        auto owned = std::make_unique<AppModel>(services);
        m = owned.get();
        app = std::make_unique<RyApp>([](const QString &) {}, std::move(owned));
        app->resize(400, 688);
        app->show();
    }
    void TearDown() override
    {
        // The app goes first, because its model uses the services of the base fixture. The instant
        // animations are a global switch and are put back for later tests.
        app.reset();
        AnimationTicker::setInstant(false);
        LoopbackModelTest::TearDown();
    }
    // The shown control of the current page with this name.
    QWidget *find(const QString &name)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // There may be no page while the screen is changing; waitFor then simply tries again.
        if (!app->page())
            return nullptr;
        for (QWidget *w : app->page()->findChildren<QWidget *>(name)) {
            if (!w->isHidden())
                return w;
        }
        return nullptr;
    }
    bool waitFor(const QString &name)
    {
        return pumpUntil([&] { return find(name) != nullptr; });
    }
    void tap(const QString &name)
    {
        QWidget *w = find(name);
        ASSERT_NE(w, nullptr) << name.toStdString();
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
    QString text(QWidget *w)
    {
        auto *label = qobject_cast<QLabel *>(w);
        return label ? label->text() : QString();
    }

    AppModel *m = nullptr;
    std::unique_ptr<RyApp> app;
};

TEST_F(ShopLive, FromTheCartToAPaidPlan)
{
    m->goTo(Screen::main);
    ASSERT_TRUE(waitFor("cart"));
    tap("cart");
    ASSERT_TRUE(pumpUntil([&] { return app->page() && app->page()->objectName() == "member-page"; }));
    ASSERT_TRUE(waitFor("member-featured")) << "the plans come from the service";
    EXPECT_NE(find("plan-m1"), nullptr);

    tap("member-buy");
    ASSERT_TRUE(pumpUntil([&] { return m->screen == Screen::pay; })) << m->message.toStdString();
    // The methods answer comes before any order: it is a payment to make, with its tiles.
    ASSERT_TRUE(waitFor("pay-order"));
    EXPECT_EQ(find("pay-closed"), nullptr);
    ASSERT_NE(find("method-usdt"), nullptr);
    EXPECT_NE(find("method-usdc"), nullptr);
    // No token yet: looking at the methods creates no order. Picking one does, and the token
    // filled in below is the key to it.
    EXPECT_TRUE(m->payToken.isEmpty());

    tap("method-usdt");
    ASSERT_TRUE(waitFor("pay-transfer")) << m->message.toStdString();
    ASSERT_FALSE(m->payToken.isEmpty());
    EXPECT_EQ(find("method-usdc"), nullptr) << "only the chosen method stays";
    ASSERT_TRUE(waitFor("pay-qr")) << "the picture of the chosen method";
    ASSERT_NE(find("copy-address"), nullptr);
    ASSERT_NE(find("copy-order-no"), nullptr);
    EXPECT_EQ(text(find("pay-amount-value")), "79.90") << "the six-decimal amount trimmed";

    // The payment is recorded at the service only, so the page can learn of it just by asking
    // again. Moving the clock forward takes the place of waiting for that.
    ASSERT_TRUE(testsvc::markOrderPaid(svc, m->payToken));
    clock.advance(6'000);
    ASSERT_TRUE(waitFor("pay-paid"));
    EXPECT_NE(find("pay-granted"), nullptr);
    // Waits for the reload before going back, so the member page has the new expiry to show.
    ASSERT_TRUE(pumpUntil([&] { return m->member.isActive; })) << "the membership is reloaded";

    tap("pay-back");
    ASSERT_TRUE(pumpUntil([&] { return app->page() && app->page()->objectName() == "member-page"; }));
    ASSERT_TRUE(waitFor("member-expiry")) << "the new expiry shows on the account card";
}

} // namespace
