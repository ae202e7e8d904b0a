// The main page over a model on fakes: the animation edges frame by frame in virtual time, the
// ground's ripple and its publication for the title strip, and the controls' actions.
#include "page_fixture.h"
#include "pages/main/main_page.h"
#include "pages/main/main_parts.h"
#include "ui/button_painters.h"

#include "core/storage/settings.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

class MainPageTest : public PageTest {
protected:
    // Advances in 1 ms steps, counting the ripples that start.
    int ripplesOver(MainPage &page, qint64 ms)
    {
        int started = 0;
        bool was = page.rippling();
        for (qint64 i = 0; i < ms; ++i) {
            clock.advance(1);
            if (page.rippling() && !was)
                ++started;
            was = page.rippling();
        }
        return started;
    }
};

TEST_F(MainPageTest, AFullConnectAndDisconnectCycle)
{
    makeModel();
    MainPage &page = makePage<MainPage>();
    EXPECT_FALSE(page.groundBlue());
    EXPECT_EQ(page.frame().glyph, PowerGlyphKind::Power);

    // Tap: the busy edge starts the enter animation; the halo swells while the arc grows.
    setFlags(true, false, false, false);
    EXPECT_TRUE(page.enter().running());
    EXPECT_EQ(page.frame().glyph, PowerGlyphKind::Spinner);
    EXPECT_DOUBLE_EQ(page.frame().haloStrength, 0.22);
    clock.advance(175);
    EXPECT_NEAR(page.enter().value(), 0.5, 1e-9) << "values follow the clock exactly";
    clock.advance(200);
    EXPECT_FALSE(page.enter().running());
    EXPECT_FALSE(page.frame().haloProgress.has_value());
    clock.advance(530);

    // Success: the check starts and keeps where the spinning arc was.
    const double spinNow = page.spin();
    EXPECT_NEAR(spinNow, 0.905, 1e-9);
    setFlags(false, true, false, true);
    EXPECT_TRUE(page.check().running());
    EXPECT_EQ(page.frame().glyph, PowerGlyphKind::Done);
    EXPECT_DOUBLE_EQ(page.frame().phase, spinNow);

    // At 1.75 s exactly one ripple toward blue; the ground turns when it ends.
    EXPECT_EQ(ripplesOver(page, 1749), 0);
    EXPECT_FALSE(page.groundBlue());
    EXPECT_EQ(ripplesOver(page, 1), 1);
    EXPECT_TRUE(page.rippleTarget());
    EXPECT_EQ(ripplesOver(page, 400), 0) << "one ripple, not one per frame";
    EXPECT_TRUE(page.groundBlue());
    EXPECT_FALSE(page.rippling());
    EXPECT_FALSE(page.check().running());
    const PowerFrame lit = page.frame();
    EXPECT_EQ(lit.glyph, PowerGlyphKind::Power);
    EXPECT_EQ(lit.glyphBar.rgb(), QColor::fromRgba(kGreen).rgb());
    EXPECT_EQ(lit.ring.rgb(), QColor(Qt::white).rgb());
    model->justConnected = false;
    emit model->changed();
    clock.advance(1000);

    // Disconnect: the dots come in, then the end sequence and the slate ripple run together.
    setFlags(true, true, true, false);
    EXPECT_TRUE(page.discIn().running());
    EXPECT_EQ(page.frame().glyph, PowerGlyphKind::Dots);
    EXPECT_DOUBLE_EQ(page.frame().haloStrength, 0.55);
    clock.advance(2000);
    setFlags(false, false, false, false);
    EXPECT_TRUE(page.discOut().running());
    EXPECT_TRUE(page.rippling());
    EXPECT_FALSE(page.rippleTarget());
    EXPECT_EQ(page.frame().glyph, PowerGlyphKind::End);
    EXPECT_TRUE(page.groundBlue()) << "the ground turns when the ripple ends";
    // The end arrives with the first frame after 450 ms.
    clock.advance(470);
    EXPECT_FALSE(page.discOut().running());
    EXPECT_FALSE(page.groundBlue());
    const PowerFrame dark = page.frame();
    EXPECT_EQ(dark.glyph, PowerGlyphKind::Power);
    EXPECT_EQ(dark.glyphBar.rgb(), QColor::fromRgba(kSlate).rgb());
}

TEST_F(MainPageTest, AConnectDuringTheEndSequenceEntersWhenItEnds)
{
    fake.tunnel.running = true;
    model = std::make_unique<AppModel>(fake);
    model->connected = true;
    MainPage &page = makePage<MainPage>();
    ASSERT_TRUE(page.groundBlue());
    setFlags(true, true, true, false);
    clock.advance(1000);
    setFlags(false, false, false, false);
    ASSERT_TRUE(page.discOut().running());
    clock.advance(100);
    setFlags(true, false, false, false);
    EXPECT_EQ(page.frame().glyph, PowerGlyphKind::End) << "the end sequence finishes first";
    clock.advance(370);
    ASSERT_FALSE(page.discOut().running());
    // Without the restart the enter animation would be over by now (started 370 ms ago).
    EXPECT_TRUE(page.enter().running());
    EXPECT_LT(page.enter().value(), 0.1);
    EXPECT_EQ(page.frame().glyph, PowerGlyphKind::Spinner);
}

TEST_F(MainPageTest, APageCreatedMidStatePlaysFromItsFirstBuild)
{
    struct Case {
        const char *name;
        bool busy, connected, disconnecting, justConnected;
        PowerGlyphKind glyph;
        bool enter, discIn, check;
    };
    const std::vector<Case> cases = {
        {"connecting", true, false, false, false, PowerGlyphKind::Spinner, true, false, false},
        {"disconnecting", true, true, true, false, PowerGlyphKind::Dots, false, true, false},
        {"just connected", false, true, false, true, PowerGlyphKind::Done, false, false, true},
        {"connected", false, true, false, false, PowerGlyphKind::Power, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        page.reset();
        if (model)
            model->dispose();
        fake.tunnel.running = c.connected;
        model = std::make_unique<AppModel>(fake);
        std::optional<BusyFlag::Token> token;
        if (c.busy)
            token = model->busy.tryAcquire();
        model->connected = c.connected;
        model->disconnecting = c.disconnecting;
        model->justConnected = c.justConnected;
        MainPage &page = makePage<MainPage>();
        EXPECT_EQ(page.frame().glyph, c.glyph);
        EXPECT_EQ(page.enter().running(), c.enter);
        EXPECT_EQ(page.discIn().running(), c.discIn);
        EXPECT_EQ(page.check().running(), c.check);
        if (c.check)
            EXPECT_DOUBLE_EQ(page.frame().t, 0);
        // Opened while connected: blue at once, no ripple.
        EXPECT_EQ(page.groundBlue(), c.connected);
        EXPECT_FALSE(page.rippling());
        page.close();
        this->page.reset();
    }
}

TEST_F(MainPageTest, TheTitleStripTurnsWhenTheRippleReachesTheTopEdge)
{
    makeModel();
    MainPage &page = makePage<MainPage>();
    clock.runDue();
    ASSERT_EQ(MainGroundBlue::instance().value(), false) << "the first build publishes the slate ground";

    setFlags(false, true, false, true);
    clock.advance(1750);
    ASSERT_TRUE(page.rippling());
    qint64 flippedAt = -1;
    double radiusBefore = 0, radiusAt = 0;
    for (qint64 ms = 1; ms <= 200 && flippedAt < 0; ++ms) {
        const double before = page.rippleRadius();
        clock.advance(1);
        if (MainGroundBlue::instance().value() == true) {
            flippedAt = ms;
            radiusBefore = before;
            radiusAt = page.rippleRadius();
        }
    }
    ASSERT_GT(flippedAt, 0);
    EXPECT_GE(radiusAt, MainPage::kTopDistance);
    EXPECT_TRUE(page.rippling()) << "before the ripple ends";
    // Within one frame of the crossing: a frame earlier the disc was still below the edge.
    const double frameEarlier = rippleRadius(true, (flippedAt - 16) / 180.0, QSizeF(400, 659), MainPage::kButtonCentre);
    EXPECT_LT(frameEarlier, MainPage::kTopDistance);
    EXPECT_GT(flippedAt, 20) << "not when the ripple starts";
    (void)radiusBefore;

    // Never from inside a refresh: a settle that changes the ground publishes on the next turn.
    clock.advance(1000);
    model->justConnected = false;
    model->connected = false;
    page.refresh();
    EXPECT_FALSE(page.groundBlue());
    EXPECT_EQ(MainGroundBlue::instance().value(), true) << "not inside the refresh";
    clock.runDue();
    EXPECT_EQ(MainGroundBlue::instance().value(), false);
}

TEST_F(MainPageTest, ATunnelFoundByThePollTurnsBlueWithoutARipple)
{
    makeModel();
    MainPage &page = makePage<MainPage>();
    clock.advance(100);
    ASSERT_FALSE(model->connected);
    fake.tunnel.running = true;
    int ripples = ripplesOver(page, 3100);
    ASSERT_TRUE(model->connected) << "the poll found the tunnel";
    EXPECT_EQ(ripples, 0);
    EXPECT_TRUE(page.groundBlue());
    EXPECT_EQ(MainGroundBlue::instance().value(), true);
    EXPECT_EQ(page.frame().glyph, PowerGlyphKind::Power);
}

TEST_F(MainPageTest, SpeedPillOnlyWithTheSettingAndATunnel)
{
    makeModel();
    MainPage &page = makePage<MainPage>();
    auto *pill = static_cast<SpeedPill *>(page.findChild<QWidget *>("speed-pill"));
    ASSERT_NE(pill, nullptr);
    struct Case {
        bool setting, connected;
        QString text;
        bool shown;
    };
    const std::vector<Case> cases = {
        {true, true, "↓ 1.2 MB/s   ↑ 30 KB/s", true},
        {false, true, "↓ 1.2 MB/s   ↑ 30 KB/s", false},
        {true, false, "↓ 1.2 MB/s   ↑ 30 KB/s", false},
        {true, true, "", false},
        {true, true, "测速中", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        saveSetting("speed", c.setting);
        model->speedText = c.text;
        setFlags(false, c.connected, false, false);
        EXPECT_EQ(pill->isVisible(), c.shown);
        if (c.shown) {
            EXPECT_EQ(pill->speedText(), c.text);
            EXPECT_LE(std::abs(2 * pill->x() + pill->width() - 400), 1) << "centred";
            EXPECT_EQ(pill->y(), 382);
        }
    }
}

TEST_F(MainPageTest, ThePowerButtonToggles)
{
    fake.tunnel.startMs = 2000;
    makeModel();
    MainPage &page = makePage<MainPage>();
    page.resize(400, 659);
    auto *power = page.findChild<QWidget *>("power");
    ASSERT_NE(power, nullptr);
    EXPECT_EQ(power->geometry(), QRect(105, 107, 190, 190));
    QTest::mouseClick(power, Qt::LeftButton, {}, QPoint(95, 95));
    EXPECT_TRUE(model->busy) << "toggle took the busy flag before its first wait";
    EXPECT_EQ(page.frame().glyph, PowerGlyphKind::Spinner);
    clock.advance(10000);
    EXPECT_EQ(fake.tunnel.count("start"), 1);
    EXPECT_TRUE(model->connected);

    // Clicks beside the button reach nothing of it.
    const int starts = fake.tunnel.count("start");
    QTest::mouseClick(&page, Qt::LeftButton, {}, QPoint(60, 200));
    clock.advance(5000);
    EXPECT_EQ(fake.tunnel.count("start"), starts);
    EXPECT_TRUE(model->connected);
}

TEST_F(MainPageTest, HeaderAndBottomControlsNavigate)
{
    // Each control opens its screen; the notice pages fetch the notice and the cart the membership
    // as they open (the request is sent, its answer not waited for).
    struct Case {
        const char *control;
        Screen screen;
        std::optional<Screen> back;
        const char *request; // the one request the tap sends, or none
        bool refreshesCatalogue = false;
    };
    const std::vector<Case> cases = {
        {"menu", Screen::center, std::nullopt, nullptr},
        {"scan", Screen::scan, Screen::main, nullptr},
        {"bell", Screen::announce, Screen::main, "GET /api/v1/notice"},
        {"contact", Screen::contact, Screen::main, "GET /api/v1/notice"},
        {"cart", Screen::member, std::nullopt, "GET /api/v1/membership"},
        {"tag-row", Screen::tags, std::nullopt, nullptr, true},
        {"node-row", Screen::regions, Screen::main, nullptr, true},
    };
    const QStringList watched = {QStringLiteral("GET /api/v1/notice"), QStringLiteral("GET /api/v1/membership")};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.control);
        page.reset();
        if (model)
            model->dispose();
        fake.apiCalls.clear();
        fake.answer(QStringLiteral("GET /api/v1/notice"), Json{{"ok", true}, {"notice", "n"}, {"contact", "c"}}, 500);
        model = std::make_unique<AppModel>(fake);
        model->screen = Screen::main;
        clock.advance(100);
        QMap<QString, int> before;
        for (const QString &key : watched)
            before[key] = int(fake.callsTo(key).size());
        const int cataloguesBefore = int(fake.catalogFetches.size());
        MainPage &page = makePage<MainPage>();
        auto *control = page.findChild<QWidget *>(c.control);
        ASSERT_NE(control, nullptr);
        QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
        EXPECT_EQ(model->screen, c.screen) << "the screen changes at once, before any answer";
        if (c.back)
            EXPECT_EQ(model->backOf(c.screen), *c.back);
        clock.advance(10);
        for (const QString &key : watched) {
            const int sent = int(fake.callsTo(key).size()) - before[key];
            EXPECT_EQ(sent, c.request && key == QLatin1String(c.request) ? 1 : 0) << key.toStdString();
        }
        EXPECT_EQ(int(fake.catalogFetches.size()) - cataloguesBefore, c.refreshesCatalogue ? 1 : 0);
        this->page.reset();
    }
}

TEST_F(MainPageTest, TheModeChipSwitchesTheSplitMode)
{
    model = std::make_unique<AppModel>(fake);
    model->screen = Screen::main;
    clock.advance(100);
    MainPage &page = makePage<MainPage>();
    auto *chip = page.findChild<QWidget *>("mode-chip");
    ASSERT_NE(chip, nullptr);
    const QString before = setting(QStringLiteral("mode"), "global");
    QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
    clock.advance(10);
    EXPECT_NE(setting(QStringLiteral("mode"), "global"), before) << "a tap while idle switches the mode";

    // while busy the model ignores it
    auto hold = model->busy.tryAcquire();
    const QString now = setting(QStringLiteral("mode"), "global");
    QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
    clock.advance(10);
    EXPECT_EQ(setting(QStringLiteral("mode"), "global"), now);
}

} // namespace

namespace {

// The mode chip stands on the sheet's raised step in every language: a chip wider than the one the
// step is drawn for (the English labels) moves the step left with it, so that no part of the chip
// hangs over the dark ground.
TEST_F(MainPageTest, TheModeChipStandsOnTheRaisedStep)
{
    for (const char *lang : {"zh", "en"}) {
        for (const char *mode : {"global", "smart"}) {
            SCOPED_TRACE(std::string(lang) + " " + mode);
            saveSetting("lang", QString::fromLatin1(lang));
            saveSetting("mode", QString::fromLatin1(mode));
            page.reset();
            makePage<MainPage>();
            auto *chip = page->findChild<QWidget *>(QStringLiteral("mode-chip"));
            auto *sheet = page->findChild<SheetLayer *>(QStringLiteral("sheet"));
            ASSERT_NE(chip, nullptr);
            ASSERT_NE(sheet, nullptr);
            // The step's edge runs from x 296 at its foot to 330 at its top (moved by the shift); at
            // the chip's height it stands left of 315.
            const QPainterPath step = sheetPath(QSizeF(page->size()), 0, sheet->stepShift());
            const QPointF chipLeftMiddle(chip->x() + 1, chip->y() + chip->height() / 2.0);
            EXPECT_TRUE(step.contains(chipLeftMiddle)) << "the chip's left end is on the sheet";
            EXPECT_LE(sheet->stepShift(), 0);
        }
    }
}

} // namespace
