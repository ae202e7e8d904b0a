// The sign-in screen's transitions frame by frame in virtual time: the header's cross-fade, the old
// step's contents fading out under the new ones (without taking taps), and the QR progress mark that
// turns only while it is shown.
#include "signin_fixture.h"

#include "pages/signin/login_controls.h"
#include "pages/signin/login_page.h"
#include "pages/signin/qr_signin.h"

#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <algorithm>

using namespace kestro;
using namespace kestro::test;

namespace {

// The darkest channel: white text is high, the blue ground low.
int whiteness(QRgb p) { return std::min({qRed(p), qGreen(p), qBlue(p)}); }

// How far a frame in the middle of a cross-fade shows the old and the new picture, measured on the
// pixels where only the old one (brighter before than after) or only the new one (brighter after)
// has white ink: 0 = not at all, 1 = fully. The old picture may stand oldDrop pixels lower while it
// fades than it stood before.
struct FadeLevels {
    int oldPixels = 0;
    int newPixels = 0;
    double oldLevel = 0;
    double newLevel = 0;
};

FadeLevels fadeLevels(const QImage &before, const QImage &mid, const QImage &after, const QRect &area, int oldDrop = 0)
{
    FadeLevels f;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const int b = whiteness(before.pixel(x, y - oldDrop)), m = whiteness(mid.pixel(x, y)), a = whiteness(after.pixel(x, y));
            if (b - a > 120) {
                ++f.oldPixels;
                f.oldLevel += double(m - a) / (b - a);
            } else if (a - b > 120) {
                ++f.newPixels;
                f.newLevel += double(m - b) / (a - b);
            }
        }
    }
    if (f.oldPixels > 0)
        f.oldLevel /= f.oldPixels;
    if (f.newPixels > 0)
        f.newLevel /= f.newPixels;
    return f;
}

QImage crop(const QImage &image, const QRect &area) { return image.copy(area); }

// A tap at a point of the page, delivered to whatever control is there, as the window would.
void tapAt(QWidget *page, QPoint at)
{
    QWidget *hit = page->childAt(at);
    ASSERT_NE(hit, nullptr);
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(page, at));
}

class LoginTransitionsTest : public SignInTest {
protected:
    void SetUp() override
    {
        SignInTest::SetUp();
        AnimationTicker::setInstant(false);
    }
    LoginPage &open(const QString &user = {})
    {
        makeModel().user = user;
        LoginPage &p = makePage<LoginPage>();
        clock.advance(1000);
        return p;
    }
    QImage frame() { return render(page.get()).convertToFormat(QImage::Format_ARGB32); }
    QWidget *named(const char *name) { return page->findChild<QWidget *>(QString::fromLatin1(name)); }
};

TEST_F(LoginTransitionsTest, TheHeaderCrossFadesIn250Milliseconds)
{
    struct Case {
        SignInStep from;
        SignInStep to;
        bool oldShows; // the old step has header lines that fade out
        bool newShows; // the new one has lines that fade in
        int oldDrop;   // the old lines fade under the tagline where the new step shows one
    };
    const Case cases[] = {
        {SignInStep::resetSet, SignInStep::signUpFinish, true, true, 0}, // the e-mail, then "sent to" and the e-mail
        {SignInStep::signUpFinish, SignInStep::signUpAsk, true, false, 20},
        {SignInStep::resetAsk, SignInStep::resetSet, false, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.to));
        // The header's changing part, under the wordmark (or the tagline) and above the highest sheet.
        const QRect header(0, 114 + c.oldDrop, 400, 90 - c.oldDrop);
        LoginPage &p = open(QStringLiteral("  someone@example.com "));
        p.goStep(c.from);
        clock.advance(1000);
        const QImage before = frame();
        p.goStep(c.to);
        const QImage start = frame();
        clock.advance(125);
        const QImage mid = frame();
        clock.advance(125);
        const QImage at250 = frame();
        clock.advance(750);
        const QImage after = frame();
        const FadeLevels f = fadeLevels(before, mid, after, header, c.oldDrop);
        const FadeLevels first = fadeLevels(before, start, after, header, c.oldDrop);
        const FadeLevels last = fadeLevels(before, at250, after, header, c.oldDrop);
        if (c.oldShows) {
            ASSERT_GT(f.oldPixels, 40) << "the old lines are gone at the end";
            EXPECT_GT(f.oldLevel, 0.25) << "half way the old lines still show";
            EXPECT_LT(f.oldLevel, 0.75) << "and are fading";
            EXPECT_GT(first.oldLevel, 0.9) << "at first the old lines show fully";
            EXPECT_LT(last.oldLevel, 0.05) << "at 250 ms they are gone";
        }
        if (c.newShows) {
            ASSERT_GT(f.newPixels, 40) << "new lines show at the end";
            EXPECT_GT(f.newLevel, 0.25) << "half way the new lines show in part";
            EXPECT_LT(f.newLevel, 0.75);
            EXPECT_LT(first.newLevel, 0.05) << "at first the new lines are not seen";
            EXPECT_GT(last.newLevel, 0.9) << "at 250 ms they show fully";
        }
        EXPECT_EQ(named("leaving-header"), nullptr);
        EXPECT_FALSE(AnimationTicker::instance().running()) << "no frames once everything is still";
    }
}

TEST_F(LoginTransitionsTest, AMessageCrossFadesTheHeaderOnlyWhereTheHeaderShowsIt)
{
    // Step 1 has no header lines: a message coming changes nothing there and runs no frames.
    LoginPage &p = open(QStringLiteral("abc"));
    p.goStep(SignInStep::resetAsk);
    clock.advance(1000);
    detach(p.askCode(), "t");
    ASSERT_EQ(p.message(), QStringLiteral("请输入注册时的邮箱。"));
    EXPECT_EQ(named("leaving-header"), nullptr);
    EXPECT_FALSE(AnimationTicker::instance().running());

    // On step 4 the note card comes with the message: the plain lines fade out under it.
    fake.answer("POST /api/v1/signup/code", {{"ok", true}});
    page->findChild<RyField *>(QStringLiteral("email"))->input()->setText(QStringLiteral("new@example.com"));
    p.goStep(SignInStep::signUpFinish);
    clock.advance(1000);
    ASSERT_EQ(named("header-card"), nullptr);
    const QImage plain = frame();
    detach(p.askSignupCode(), "t");
    clock.advance(0);
    ASSERT_FALSE(p.message().isEmpty());
    ASSERT_NE(named("header-card"), nullptr);
    EXPECT_NE(named("leaving-header"), nullptr);
    clock.advance(300);
    EXPECT_EQ(named("leaving-header"), nullptr);
    EXPECT_GT(meanDifference(plain, frame()), 0.5) << "the card shows";
    EXPECT_FALSE(AnimationTicker::instance().running());
}

TEST_F(LoginTransitionsTest, TheOldStepFadesOutWithoutTakingTaps)
{
    LoginPage &p = open(QStringLiteral("abc"));
    const QPointer<QWidget> oldButton = named("sign-in");
    ASSERT_NE(oldButton, nullptr);
    // A point of the button's blue, beside its label.
    const QPoint oldCentre = oldButton->mapTo(page.get(), QPoint(24, oldButton->height() / 2));
    const QImage before = frame();

    QWidget *forgot = named("forgot");
    ASSERT_NE(forgot, nullptr);
    QTest::mouseClick(forgot, Qt::LeftButton, {}, forgot->rect().center());
    ASSERT_EQ(p.step(), SignInStep::resetAsk);
    EXPECT_EQ(oldButton, nullptr) << "the old controls are gone at once: only their picture fades";
    QWidget *leaving = named("leaving-content");
    ASSERT_NE(leaving, nullptr);
    // The picture is the old step as it was: the sign-in button's blue where it stood.
    const QPoint inPicture = leaving->mapFrom(page.get(), oldCentre);
    const auto alphaAt = [&] { return qAlpha(render(leaving).pixel(inPicture)); };
    EXPECT_EQ(render(leaving).pixel(inPicture), before.pixel(oldCentre));

    clock.advance(50);
    EXPECT_GT(alphaAt(), 40) << "fading";
    EXPECT_LT(alphaAt(), 215);
    // A tap where the old button was does not reach it; a tap on the new button does its work.
    QWidget *hit = page->childAt(oldCentre);
    ASSERT_NE(hit, nullptr);
    EXPECT_FALSE(hit == leaving || leaving->isAncestorOf(hit));
    tapAt(page.get(), oldCentre);
    QWidget *stepButton = named("step-button");
    ASSERT_NE(stepButton, nullptr);
    tapAt(page.get(), stepButton->mapTo(page.get(), stepButton->rect().center()));
    EXPECT_EQ(p.message(), QStringLiteral("请输入注册时的邮箱。")) << "the new step's button answered";
    EXPECT_TRUE(fake.logins.isEmpty()) << "the old sign-in button never ran";

    clock.advance(190);
    EXPECT_EQ(named("leaving-content"), nullptr) << "gone after 220 ms";
    const QRect column(0, 270, 400, 370);
    const QImage settled = frame();
    clock.advance(1000);
    EXPECT_EQ(meanDifference(crop(settled, column), crop(frame(), column)), 0) << "nothing of the old step is left";
    EXPECT_FALSE(AnimationTicker::instance().running());
}

// The segment bar stays while the page moves between its three steps: the pill slides under the new
// label in 220 ms while the labels change their look in 180 ms, and no second bar comes in with the
// new step or leaves with the old one. A step without the bar takes it away; the next brings it back.
TEST_F(LoginTransitionsTest, TheSegmentBarStaysAndItsPillSlides)
{
    fake.answer("POST /api/v1/qr/new", {{"ok", true}, {"code", "KQR1"}}, 5000);
    LoginPage &p = open(QStringLiteral("abc"));
    const QPointer<AuthSegmentBar> bar = page->findChild<AuthSegmentBar *>(QStringLiteral("segments"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->pillPosition(), 0.0);

    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->labelRect(2).center().toPoint());
    ASSERT_EQ(p.step(), SignInStep::qr);
    clock.advance(90);
    ASSERT_NE(bar, nullptr) << "the same bar";
    EXPECT_EQ(page->findChildren<QWidget *>(QStringLiteral("segments")).size(), 1);
    EXPECT_GT(bar->pillPosition(), 0.5);
    EXPECT_LT(bar->pillPosition(), 2.0);
    EXPECT_GT(bar->labelChange(), 0.0);
    EXPECT_LT(bar->labelChange(), 1.0);
    clock.advance(110); // 200 ms: the labels have changed, the pill is still on its way
    EXPECT_EQ(bar->labelChange(), 1.0);
    EXPECT_LT(bar->pillPosition(), 2.0);
    clock.advance(60);
    EXPECT_EQ(bar->pillPosition(), 2.0);
    EXPECT_EQ(bar->index(), 2);

    // Back to sign-in from the code (not a tap): the pill slides back.
    p.goStep(SignInStep::signIn);
    clock.advance(110);
    ASSERT_NE(bar, nullptr);
    EXPECT_GT(bar->pillPosition(), 0.0);
    EXPECT_LT(bar->pillPosition(), 2.0);
    clock.advance(200);
    EXPECT_EQ(bar->pillPosition(), 0.0);

    p.goStep(SignInStep::resetAsk);
    EXPECT_TRUE(bar->isHidden()) << "the reset step has its back link instead";
    clock.advance(300);
    p.goStep(SignInStep::signIn);
    clock.advance(300);
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->pillPosition(), 0.0);
    EXPECT_EQ(bar->graphicsEffect(), nullptr) << "in place, drawn without its entrance fade";
    EXPECT_EQ(bar->mapTo(page.get(), QPoint(0, 0)).x(), 32);

    // Coming back and at once on to the next tab: the bar still finishes coming in.
    p.goStep(SignInStep::resetAsk);
    clock.advance(300);
    p.goStep(SignInStep::signIn);
    clock.advance(20);
    p.goStep(SignInStep::signUpAsk);
    clock.advance(300);
    EXPECT_EQ(bar->graphicsEffect(), nullptr);
    EXPECT_EQ(bar->y(), 0);
}

class QrProgressTest : public LoginTransitionsTest {
protected:
    QWidget *mark() { return page->findChild<QWidget *>(QStringLiteral("qr-progress")); }
};

TEST_F(QrProgressTest, TheMarkTurnsOnlyWhileItIsShown)
{
    fake.answer("POST /api/v1/qr/new", {{"ok", true}, {"code", "KQR1"}}, 3000);
    fake.answer("POST /api/v1/enroll", {{"ok", true}, {"pending", true}});
    makeModel();
    auto *panel = new QrSignIn(*model);
    panel->resize(336, 320);
    page.reset(panel);
    panel->show();
    ASSERT_NE(mark(), nullptr);
    ASSERT_TRUE(mark()->isVisible());
    EXPECT_TRUE(AnimationTicker::instance().running());

    // Different moments, different pictures; the arc stays inside its 24 x 24 box.
    QList<QImage> pictures;
    for (int i = 0; i < 4; ++i) {
        pictures << render(mark());
        clock.advance(170);
    }
    for (int i = 1; i < pictures.size(); ++i)
        EXPECT_GT(meanDifference(pictures[i - 1], pictures[i]), 1.0) << i;

    // The code comes: the mark hides and no frames run, though the status poll goes on.
    clock.advance(3000);
    ASSERT_FALSE(panel->code().isEmpty());
    EXPECT_FALSE(mark()->isVisible());
    EXPECT_FALSE(AnimationTicker::instance().running());
    EXPECT_TRUE(panel->timerRunning());
}

TEST_F(QrProgressTest, LeavingTheQrStepStopsTheMarksFrames)
{
    fake.answer("POST /api/v1/qr/new", {{"ok", true}, {"code", "KQR1"}}, 60000);
    LoginPage &p = open();
    p.goStep(SignInStep::qr);
    clock.advance(500);
    ASSERT_NE(mark(), nullptr);
    EXPECT_TRUE(AnimationTicker::instance().running());
    p.goStep(SignInStep::signUpAsk);
    EXPECT_EQ(mark(), nullptr);
    clock.advance(500);
    EXPECT_FALSE(AnimationTicker::instance().running()) << "no frames once the panel has gone";
}

} // namespace
