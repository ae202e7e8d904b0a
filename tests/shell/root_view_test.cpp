// The root frame: ground colours, the title strip above the page area, and the fit to the window.
#include "fake_services.h"
#include "model/app_model.h"
#include "shell/fit_box.h"
#include "shell/root_view.h"
#include "support/fixtures.h"
#include "ui/ground.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGraphicsView>
#include <QImage>
#include <QLayout>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace kestro {
namespace {

using test::pumpUntil;

// The root over a model on fakes (in virtual time, in a fresh data folder), on the sign-in screen.
class RootView : public test::DataDirTest {
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        _scoped = std::make_unique<ScopedScheduler>(clock);
        fake.templateStored = false;
    }
    void TearDown() override
    {
        _scoped.reset();
        DataDirTest::TearDown();
    }
    std::unique_ptr<AppModel> model() { return std::make_unique<AppModel>(fake); }

    VirtualScheduler clock;
    test::FakeServices fake{clock};

private:
    std::unique_ptr<ScopedScheduler> _scoped;
};

TEST(Ground, ColourPerScreen)
{
    struct Case {
        GroundKind kind;
        std::optional<bool> published;
        bool connected;
        QRgb expected;
    };
    const std::vector<Case> cases = {
        // The main screen before it published its ground: the model's connected flag decides.
        {GroundKind::Main, std::nullopt, true, kGroundBlue},
        {GroundKind::Main, std::nullopt, false, kGroundDarkBlue},
        // Once published, the published value wins over the model.
        {GroundKind::Main, true, false, kGroundBlue},
        {GroundKind::Main, false, true, kGroundDarkBlue},
        {GroundKind::Boot, std::nullopt, true, kGroundBoot},
        {GroundKind::Boot, false, false, kGroundBoot},
        {GroundKind::Other, false, false, kGroundBlue},
        {GroundKind::Other, std::nullopt, true, kGroundBlue},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.kind) << " " << c.published.has_value() << c.published.value_or(false) << c.connected);
        EXPECT_EQ(groundColor(c.kind, c.published, c.connected).rgba(), c.expected);
    }
}

TEST(Ground, PublishedValueNotifiesOnChangeOnly)
{
    MainGroundBlue &blue = MainGroundBlue::instance();
    int changes = 0;
    QObject guard;
    QObject::connect(&blue, &MainGroundBlue::changed, &guard, [&] { ++changes; });
    const std::optional<bool> before = blue.value();
    blue.set(!before.value_or(false));
    blue.set(!before.value_or(false));
    blue.set(before);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(blue.value(), before);
}

TEST_F(RootView, FrameHasTheStripOverThePageArea)
{
    std::vector<QString> calls;
    RyApp app([&](const QString &m) { calls.push_back(m); }, model());
    app.resize(kFrameWidth, kFrameHeight);
    app.fitBox()->fit();
    app.rebuildNow();
    EXPECT_EQ(app.frame()->size(), QSize(400, 688));
    EXPECT_EQ(app.titleStrip()->geometry(), QRect(0, 0, 400, 29));
    EXPECT_EQ(app.pageArea()->geometry(), QRect(0, 29, int(kW), int(kH)));
    EXPECT_EQ(app.pageArea()->size(), QSize(400, 659));

    const QImage image = app.grab().toImage();
    EXPECT_EQ(image.pixel(200, 14), app.ground().rgb());
    EXPECT_EQ(app.frame()->palette().color(QPalette::Window).rgb(), app.ground().rgb()) << "the frame's ground";
    EXPECT_EQ(image.pixel(18, 14), QColor(0xFFFF5F57).rgb());

    // The strip's calls go to the host function the root was given.
    QWidget *strip = app.titleStrip();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(38, 14), QPointF(strip->mapToGlobal(QPoint(38, 14))), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(38, 14), QPointF(strip->mapToGlobal(QPoint(38, 14))), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(strip, &press);
    QApplication::sendEvent(strip, &release);
    EXPECT_EQ(calls, std::vector<QString>{"windowMinimize"});
}

// The root on the main screen, with the model's connected flag set by the test.
class MainScreenRoot : public RyApp {
public:
    using RyApp::RyApp;
    bool modelConnected = false;

protected:
    GroundKind groundKind() const override { return GroundKind::Main; }
    bool connected() const override { return modelConnected; }
};

TEST_F(RootView, MainGroundRecoloursStripAndFrame)
{
    MainGroundBlue &blue = MainGroundBlue::instance();
    blue.set(std::nullopt);
    MainScreenRoot app([](const QString &) {}, model());
    app.resize(kFrameWidth, kFrameHeight);
    app.fitBox()->fit();
    const QRgb dark = QColor::fromRgba(kGroundDarkBlue).rgb(), light = QColor::fromRgba(kGroundBlue).rgb();
    auto stripAndFrame = [&] {
        const QImage image = app.grab().toImage();
        // The strip as drawn, and the ground of the frame behind the page.
        return std::make_pair(image.pixel(200, 14), app.frame()->palette().color(QPalette::Window).rgb());
    };

    // Before the main page published its ground: dark blue unless the model says connected.
    ASSERT_TRUE(pumpUntil([&] { return app.titleStrip()->color().rgb() == dark; }, 5000));
    EXPECT_EQ(stripAndFrame(), std::make_pair(dark, dark));
    app.modelConnected = true;
    app.rebuildNow();
    EXPECT_EQ(stripAndFrame(), std::make_pair(light, light));

    // The published ground wins, and a change recolours without any model notification.
    blue.set(false);
    ASSERT_TRUE(pumpUntil([&] { return app.titleStrip()->color().rgb() == dark; }, 5000));
    EXPECT_EQ(stripAndFrame(), std::make_pair(dark, dark));
    blue.set(true);
    ASSERT_TRUE(pumpUntil([&] { return app.titleStrip()->color().rgb() == light; }, 5000));
    EXPECT_EQ(stripAndFrame(), std::make_pair(light, light));
    blue.set(std::nullopt);
}

TEST_F(RootView, ScaledFrameStillTakesTaps)
{
    std::vector<QString> calls;
    RyApp app([&](const QString &m) { calls.push_back(m); }, model());
    app.resize(2 * kFrameWidth, 2 * kFrameHeight);
    app.layout()->activate();
    app.fitBox()->fit();
    app.rebuildNow();
    ASSERT_NEAR(app.fitBox()->scale(), 2.0, 1e-6);
    auto *view = app.fitBox()->findChild<QGraphicsView *>();
    ASSERT_NE(view, nullptr);
    // The close dot of the design frame at (18, 14), drawn at twice the size.
    const QPoint at(36, 28);
    const QImage image = app.grab().toImage();
    EXPECT_EQ(image.pixel(at), QColor(0xFFFF5F57).rgb());
    QWidget *target = view->viewport();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(target->mapToGlobal(at)), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(target->mapToGlobal(at)), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
    EXPECT_EQ(calls, std::vector<QString>{"windowClose"});
}

QWidget *solid(QRgb colour)
{
    auto *w = new QWidget;
    w->resize(kFrameWidth, kFrameHeight);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, QColor::fromRgba(colour));
    w->setPalette(p);
    w->setAutoFillBackground(true);
    return w;
}

TEST(FitBox, ScalesUniformlyAndCentresOnWhite)
{
    struct Case {
        QSize box;
        double scale;
        QPoint white;     // a point outside the fitted frame (none when it fills the box)
        QPoint inside;
    };
    const std::vector<Case> cases = {
        {{400, 688}, 1.0, {-1, -1}, {200, 344}},
        {{400, 788}, 1.0, {200, 20}, {200, 394}},       // taller: centred at 1:1 with white above
        {{800, 800}, 800.0 / 688, {40, 400}, {400, 400}}, // fits the height, white at the sides
        {{200, 344}, 0.5, {-1, -1}, {100, 172}},
        {{400, 688}, 1.0, {-1, -1}, {200, 344}},        // back to the design size
    };
    const QRgb frame = 0xFF123456;
    FitBox box(solid(frame));
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.box.width() << "x" << c.box.height());
        box.resize(c.box);
        box.fit();
        EXPECT_NEAR(box.scale(), c.scale, 1e-3);
        const QImage image = box.grab().toImage();
        EXPECT_EQ(image.pixel(c.inside), QColor::fromRgba(frame).rgb());
        if (c.white.x() >= 0)
            EXPECT_EQ(image.pixel(c.white), QColor(Qt::white).rgb());
    }
}

} // namespace
} // namespace kestro
