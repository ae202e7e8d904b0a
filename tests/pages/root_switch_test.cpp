// The root view's page switch: a page per screen, replaced only when the screen changes and
// refreshed in place otherwise, one rebuild per loop turn for any number of notifications.
#include "page_fixture.h"
#include "pages/main/boot_page.h"
#include "pages/main/main_page.h"
#include "shell/root_view.h"

#include <QCoreApplication>
#include <QPointer>

using namespace kestro;
using namespace kestro::test;

namespace {

class CountingRoot : public RyApp {
public:
    using RyApp::RyApp;
    int builds = 0;

protected:
    // Counts the calls and still builds the real page. A call made while the base constructor runs
    // would reach RyApp's own version and go uncounted, so the test compares with a count taken
    // later.
    QWidget *pageFor() override
    {
        ++builds;
        return RyApp::pageFor();
    }
};

class RootSwitch : public PageTest {
protected:
    void pump()
    {
        // A notification is handled in a later loop turn, and that turn may queue more work, such
        // as deleting the old page; several turns let it all finish.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
};

TEST_F(RootSwitch, PagesFollowTheScreen)
{
    auto owned = std::make_unique<AppModel>(fake);
    // The reference stays valid after the move below: the pointer changes hands, the model stays
    // where it is.
    AppModel &m = *owned;
    CountingRoot root([](const QString &) {}, std::move(owned));
    pump();
    ASSERT_EQ(m.screen, Screen::main);
    QPointer<QWidget> mainPage = dynamic_cast<MainPage *>(root.page());
    ASSERT_TRUE(mainPage);
    EXPECT_EQ(mainPage->parentWidget(), root.pageArea());
    EXPECT_EQ(mainPage->geometry(), QRect(0, 0, 400, 659));

    // Any number of notifications in one turn: one rebuild, the same page refreshed.
    const int before = root.builds;
    for (int i = 0; i < 5; ++i)
        emit m.changed();
    pump();
    // Five signals lead to one call of pageFor(), and the page on show is kept.
    EXPECT_EQ(root.builds, before + 1);
    EXPECT_EQ(root.page(), mainPage.data());

    struct Step {
        Screen screen;
        const char *objectName;
        QRgb ground;
    };
    // The root starts on main, so every step is a real change of screen, the last one leading
    // back.
    const std::vector<Step> steps = {
        {Screen::boot, "boot-page", 0xFF184499},
        {Screen::center, "center-page", 0xFF1D5BFF},
        {Screen::mode, "list-page", 0xFF1D5BFF},
        {Screen::main, "main-page", 0xFF163657},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.objectName);
        QPointer<QWidget> old = root.page();
        m.goTo(s.screen);
        pump();
        EXPECT_FALSE(old) << "the old page is gone";
        ASSERT_NE(root.page(), nullptr);
        EXPECT_EQ(root.page()->objectName(), s.objectName);
        EXPECT_EQ(root.ground().rgb(), QColor::fromRgba(s.ground).rgb());
        EXPECT_EQ(root.titleStrip()->color().rgb(), QColor::fromRgba(s.ground).rgb());
    }
}

TEST_F(RootSwitch, EveryScreenHasAPage)
{
    auto owned = std::make_unique<AppModel>(fake);
    AppModel &m = *owned;
    RyApp root([](const QString &) {}, std::move(owned));
    // isVisible() is true only if the parents are shown as well.
    root.show();
    pump();
    for (Screen s : allScreens()) {
        SCOPED_TRACE(screenName(s).toStdString());
        m.screen = s;
        emit m.changed();
        pump();
        ASSERT_NE(root.page(), nullptr);
        EXPECT_TRUE(root.page()->isVisible());
    }
}

TEST_F(RootSwitch, TheRootOwnsTheModel)
{
    auto owned = std::make_unique<AppModel>(fake);
    // Turns null when the model is deleted, without owning it.
    QPointer<AppModel> m = owned.get();
    {
        RyApp root([](const QString &) {}, std::move(owned));
        pump();
        // Shows that the ticker was running, so the silence after the root has gone means
        // something.
        ASSERT_TRUE(m->tickTimer.active());
        clock.advance(3000);
    }
    EXPECT_FALSE(m);
    // Nothing of the model runs any more: no tunnel-state polls after the root has gone.
    const int polls = fake.tunnel.count("isRunning");
    ASSERT_GT(polls, 0);
    clock.advance(10000);
    EXPECT_EQ(fake.tunnel.count("isRunning"), polls);
}

} // namespace
