/*
 * Checks the announcement bar's timing by moving a virtual clock to chosen moments and reading its
 * visibility, fade, run position and height. The fixture installs that clock before a bar is made
 * and removes it only after the bar is gone, so the bar's timers belong to it throughout. Time
 * only moves forward within a test and is not reset when another bar is made. A held round
 * starting at 1500 ms is fully faded in at 1750, starts fading out at 7500 and is hidden at 7750.
 */
#include "core/platform/scheduler.h"
#include "core/storage/settings.h"
#include "support/fixtures.h"
#include "ui/animation.h"
#include "ui/announcement_bar.h"

#include <QDir>
#include <QPainter>
#include <QPushButton>
#include <memory>

using namespace kestro;
using namespace kestro::test;

namespace {

constexpr int kBarWidth = 368; // a 324-pixel text slot
// Animations move on the shared ticker, so an animation's end shows at the next frame.
constexpr qint64 kFrame = AnimationTicker::kFrameMs;
// One frame as a share of the whole fade: the tolerance for checks in mid-fade, where the value
// may lag by up to a frame.
constexpr double kFrameOfFade = double(kFrame) / AnnouncementBar::kFadeMs;

class AnnouncementBarTest : public DataDirTest {
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        _scoped = std::make_unique<ScopedScheduler>(_clock);
    }
    void TearDown() override
    {
        // The bar goes while the virtual scheduler is still installed, so its timers are cancelled
        // on the clock that holds them.
        _bar.reset();
        _scoped.reset();
        DataDirTest::TearDown();
    }
    AnnouncementBar &make(const QString &text, bool scroll, int every, int width = kBarWidth)
    {
        // The new bar is built before the assignment destroys the previous one, so for a moment
        // both exist.
        _bar = std::make_unique<AnnouncementBar>(text, scroll, every);
        _bar->resize(width, 0);
        return *_bar;
    }
    // Advances to an absolute time since the bar was made.
    void at(qint64 ms) { _clock.advance(ms - _clock.now()); }

    VirtualScheduler _clock;
    std::unique_ptr<ScopedScheduler> _scoped;
    std::unique_ptr<AnnouncementBar> _bar;
};

TEST(AnnouncementBarMath, MarqueeRunsAtFortyFivePixelsPerSecond)
{
    // The text travels its own width plus the slot: (300 + 324) / 45 = 13.867 s. Below, (0 + 45) /
    // 45 is exactly one second.
    EXPECT_EQ(AnnouncementBar::marqueeMs(300, 324), 13867);
    EXPECT_EQ(AnnouncementBar::marqueeMs(0, 45), 1000);
    EXPECT_DOUBLE_EQ(AnnouncementBar::marqueeOffset(0, 300, 324), 324);   // just right of the slot
    EXPECT_DOUBLE_EQ(AnnouncementBar::marqueeOffset(1, 300, 324), -300);  // gone on the left
    // Halfway through the 624 pixels of travel: 324 - 312 = 12.
    EXPECT_DOUBLE_EQ(AnnouncementBar::marqueeOffset(0.5, 300, 324), 12);
}

TEST_F(AnnouncementBarTest, HeldRoundFadesInHoldsSixSecondsAndFadesOut)
{
    AnnouncementBar &bar = make(QStringLiteral("今晚 23:00 维护"), false, 60);
    EXPECT_DOUBLE_EQ(bar.available(), 324);
    EXPECT_FALSE(bar.isShown());
    EXPECT_EQ(bar.height(), 0) << "hidden, the bar takes no room";

    at(1499);
    EXPECT_FALSE(bar.isShown());
    at(1500);
    EXPECT_TRUE(bar.isShown());
    EXPECT_EQ(bar.height(), AnnouncementBar::kHeight);
    // 125 ms into the 250 ms fade, hence about one half.
    at(1625);
    EXPECT_NEAR(bar.fadeValue(), 0.5, kFrameOfFade);
    at(1750 + kFrame);
    EXPECT_DOUBLE_EQ(bar.fadeValue(), 1);
    // The last millisecond of the hold, which ends 6000 ms after the start at 1500.
    at(7499);
    EXPECT_DOUBLE_EQ(bar.fadeValue(), 1);
    at(7500 + 125);
    EXPECT_NEAR(bar.fadeValue(), 0.5, kFrameOfFade);
    EXPECT_TRUE(bar.isShown());
    at(7750 + kFrame);
    EXPECT_FALSE(bar.isShown());
    EXPECT_DOUBLE_EQ(bar.fadeValue(), 0);
    EXPECT_EQ(bar.height(), 0);

    // Later rounds keep the beat from creation: 60 s, 120 s, ...
    at(59999);
    EXPECT_FALSE(bar.isShown());
    at(60000);
    EXPECT_TRUE(bar.isShown());
    // A round lasts 6250 ms from its start: 6000 until the fade-out begins, then 250 of fading.
    at(66250 + kFrame);
    EXPECT_FALSE(bar.isShown());
    at(120000);
    EXPECT_TRUE(bar.isShown());
}

TEST_F(AnnouncementBarTest, MarqueeLongerThanTheIntervalSkipsTheNextRound)
{
    AnnouncementBar &bar = make(QStringLiteral("一条很长的公告，").repeated(3), true, 10);
    const double width = bar.textWidth();
    // The text width depends on the font, so these checks guard the scenario. At 200 pixels a run
    // already takes (200 + 324) / 45 s = 11644 ms, which passes the 10 s beat; the round must also
    // be over before the beat at 20 s.
    ASSERT_GT(width, 200);
    const qint64 length = AnnouncementBar::marqueeMs(width, 324);
    ASSERT_GT(length + 1500, 10000) << "this case needs a run past the next beat";
    ASSERT_LT(length + 1500 + 250, 20000);

    at(1500);
    EXPECT_TRUE(bar.isShown());
    EXPECT_EQ(bar.runDurationMs(), length);
    EXPECT_DOUBLE_EQ(bar.runValue(), 0);
    at(1500 + length / 2);
    EXPECT_NEAR(bar.runValue(), 0.5, double(kFrame) / length);
    at(10000); // the beat at 10 s falls inside the run and is skipped
    EXPECT_TRUE(bar.isShown());
    EXPECT_LT(bar.runValue(), 1);
    at(1500 + length + kFrame);
    EXPECT_DOUBLE_EQ(bar.runValue(), 1);
    EXPECT_TRUE(bar.isShown()) << "fading out";
    // The run and the fade-out follow one another and each may end a frame late, hence two frames.
    at(1500 + length + 250 + 2 * kFrame);
    EXPECT_FALSE(bar.isShown());
    // The skipped round is not made up once the bar is free; the next one waits for the regular
    // beat at 20 s.
    at(19999);
    EXPECT_FALSE(bar.isShown());
    at(20000);
    EXPECT_TRUE(bar.isShown());
    EXPECT_DOUBLE_EQ(bar.runValue(), 0);
}

TEST_F(AnnouncementBarTest, ChangedValuesRestartWithTheFirstDelay)
{
    AnnouncementBar &bar = make(QStringLiteral("公告一"), false, 60);
    at(2000);
    ASSERT_TRUE(bar.isShown());

    // Setting identical values must leave the current round running.
    bar.setAnnouncement(QStringLiteral("公告一"), false, 60); // nothing changed
    EXPECT_TRUE(bar.isShown());

    bar.setAnnouncement(QStringLiteral("公告二"), false, 60);
    EXPECT_FALSE(bar.isShown()) << "hidden at once";
    EXPECT_DOUBLE_EQ(bar.fadeValue(), 0);
    at(2000 + 1499);
    EXPECT_FALSE(bar.isShown());
    at(2000 + 1500);
    EXPECT_TRUE(bar.isShown());
    // The old beat is gone: the next round comes 60 s after the restart, not at 60 s.
    at(2000 + 1500 + 6250 + kFrame);
    ASSERT_FALSE(bar.isShown());
    // The first bar's beat would have fallen here. The restart at 2000 moves it to 62000.
    at(60000);
    EXPECT_FALSE(bar.isShown());
    at(62000);
    EXPECT_TRUE(bar.isShown());

    // Changing only the scroll flag, or only the interval, restarts as well. Both changes happen
    // at 62000, so the first delay ends at 63500.
    bar.setAnnouncement(QStringLiteral("公告二"), true, 60);
    EXPECT_FALSE(bar.isShown());
    bar.setAnnouncement(QStringLiteral("公告二"), true, 30);
    at(62000 + 1500);
    EXPECT_TRUE(bar.isShown());
}

TEST_F(AnnouncementBarTest, NoRoundWithoutRoomAndNoTimersAfterRemoval)
{
    // The bar keeps 44 pixels of its width from the text (368 - 324), so this width leaves none.
    // By 30000 the first delay and three beats have passed without a round.
    AnnouncementBar &narrow = make(QStringLiteral("公告"), false, 10, 44);
    EXPECT_DOUBLE_EQ(narrow.available(), 0);
    at(30000);
    EXPECT_FALSE(narrow.isShown());

    make(QStringLiteral("公告"), true, 10); // replaces (and removes) the narrow bar
    // The clock stood at 30000 when this bar was made, so its first round starts at 31500.
    // Removing it 100 ms later catches it in mid-round, with timers outstanding.
    at(31500 + 100);
    EXPECT_TRUE(_bar->isShown());
    _bar.reset();
    EXPECT_EQ(_clock.pending(), 0u) << "removal cancels every timer";
}

TEST_F(AnnouncementBarTest, ShowsTheTextAsANoticeAndLetsClicksThrough)
{
    saveSetting("lang", "en");
    QWidget page;
    page.resize(400, 200);
    auto *button = new QPushButton(QStringLiteral("beneath"), &page);
    button->setGeometry(0, 0, 400, 100);
    // Created after the button and so stacked above it; without letting input through, the bar
    // would be what childAt() finds. The page owns both and destroys them before the clock goes.
    auto *bar = new AnnouncementBar(QStringLiteral("公告"), false, 60, &page);
    bar->setGeometry(16, 40, kBarWidth, 0);
    EXPECT_EQ(bar->shownText(), "Notice");
    bar->setAnnouncement(QStringLiteral("今晚维护"), false, 60);
    EXPECT_EQ(bar->shownText(), "今晚维护");
    // The bar gets no new text here, so shownText() has to follow the changed language by itself.
    saveSetting("lang", "zht");
    EXPECT_EQ(bar->shownText(), "今晚維護");

    page.show();
    at(1500 + 250 + kFrame);
    ASSERT_TRUE(bar->isShown());
    EXPECT_EQ(page.childAt(30, 50), button) << "the bar lets pointer input pass";

    // The pill darkens what lies beneath it; nothing is drawn while hidden.
    const QImage shown = bar->grab().toImage();
    EXPECT_EQ(shown.size(), QSize(kBarWidth, AnnouncementBar::kHeight));
    QDir().mkpath(QStringLiteral(KS_ARTIFACTS "/gallery"));
    QImage onGround(shown.size(), QImage::Format_ARGB32_Premultiplied);
    onGround.fill(QColor(0xFF1D5BFF));
    {
        // The inner scope ends the painter before the image is saved and read.
        QPainter painter(&onGround);
        painter.drawImage(0, 0, shown);
    }
    onGround.save(QStringLiteral(KS_ARTIFACTS "/gallery/announcement_bar_on_page.png"));
    // The ground has full blue, so a lower value proves that something darker was drawn over it.
    EXPECT_LT(qBlue(onGround.pixel(kBarWidth - 20, 14)), 0xFF) << "translucent black fill";
    at(1500 + 6250 + kFrame);
    EXPECT_FALSE(bar->isShown());
    EXPECT_EQ(bar->height(), 0);
}

} // namespace
