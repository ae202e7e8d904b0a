// The boot screen: the shown step, its line and caption, the loop of steps 1 and 2 and the still
// check of step 3, and the switch between steps.
#include "page_fixture.h"
#include "pages/main/boot_page.h"

#include "core/storage/settings.h"

using namespace kestro;
using namespace kestro::test;

namespace {

// Checks that step numbers outside 1 to 3 are pulled back into that range and that a change of
// step plays out on the virtual clock. The tests write bootStep straight into the model, then
// either build the page on it or emit changed() by hand. The clock is advanced in chosen amounts,
// so phases, scales and widths can be compared at exact moments.
class BootPageTest : public PageTest {};

TEST_F(BootPageTest, StepsClampAndCount)
{
    struct Case {
        int bootStep;
        int shown;
        QString line;
        QString caption;
        bool loops;
    };
    const std::vector<Case> cases = {
        {0, 1, "正在准备 1/3", "初始化", true},
        {1, 1, "正在准备 1/3", "初始化", true},
        {2, 2, "正在准备 2/3", "加载中…", true},
        {3, 3, "正在准备 3/3", "准备就绪", false},
        {5, 3, "正在准备 3/3", "准备就绪", false},
        {-2, 1, "正在准备 1/3", "初始化", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bootStep);
        // The page goes before the model it was built on. The new model gets its step before
        // makePage, so the first build already shows the case, without a switch.
        page.reset();
        if (model)
            model->dispose();
        model = std::make_unique<AppModel>(fake);
        model->bootStep = c.bootStep;
        BootPage &boot = makePage<BootPage>();
        EXPECT_EQ(boot.step(), c.shown);
        EXPECT_EQ(bootStepLine(c.bootStep), c.line);
        EXPECT_EQ(bootStepCaption(c.bootStep), c.caption);
        ASSERT_NE(boot.current(), nullptr);
        EXPECT_EQ(boot.current()->step(), c.shown);
        EXPECT_EQ(boot.current()->looping(), c.loops) << "step 3 starts no loop";
    }
    saveSetting("lang", QStringLiteral("en"));
    EXPECT_EQ(bootStepLine(2), "Preparing 2/3");
}

TEST_F(BootPageTest, StepTwoToThreeSpringsTheCheckOnceAndStays)
{
    model = std::make_unique<AppModel>(fake);
    model->bootStep = 2;
    BootPage &boot = makePage<BootPage>();
    clock.advance(600);
    // 600 ms is a quarter of the loop, so one round takes 2400 ms.
    EXPECT_NEAR(boot.current()->phase(), 0.25, 1e-9);
    model->bootStep = 3;
    emit model->changed();
    ASSERT_EQ(boot.current()->step(), 3);
    ASSERT_NE(boot.leaving(), nullptr);
    EXPECT_EQ(boot.leaving()->step(), 2);
    EXPECT_FALSE(boot.current()->looping());
    EXPECT_NEAR(boot.current()->checkScale(), 0.4, 1e-9);
    // Mid-way the pills are between their widths.
    clock.advance(160);
    EXPECT_GT(boot.pillWidth(2), 8);
    EXPECT_LT(boot.pillWidth(2), 26);
    // 160 + 110 = 270 ms, just past the 260 ms for which the old step is kept.
    clock.advance(110);
    EXPECT_EQ(boot.leaving(), nullptr) << "the old step has left after 260 ms";
    clock.advance(60);
    // Pill indexes start at 0: 2 belongs to step 3 and is now wide, 1 belongs to step 2 and is
    // narrow again.
    EXPECT_DOUBLE_EQ(boot.pillWidth(2), 26);
    EXPECT_DOUBLE_EQ(boot.pillWidth(1), 8);
    EXPECT_DOUBLE_EQ(boot.pillOpacity(2), 0.95);
    clock.advance(350);
    EXPECT_DOUBLE_EQ(boot.current()->checkScale(), 1.0);
    clock.advance(5000);
    EXPECT_DOUBLE_EQ(boot.current()->checkScale(), 1.0) << "springs once, then stays";
    // A notification with the same step changes nothing.
    const BootStep *same = boot.current();
    // The same pointer means the step was not rebuilt, so its check cannot spring again.
    emit model->changed();
    EXPECT_EQ(boot.current(), same);
}

} // namespace
