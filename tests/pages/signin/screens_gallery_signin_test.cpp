// Renders the sign-in and scan screens in their states through the root view, on a model over
// fakes, to build/artifacts/screens/<screen>-<state>[-en].png.
#include "gallery_fixture.h"
#include "signin_fixture.h"

#include "pages/signin/login_page.h"
#include "pages/signin/scan_page.h"
#include "shell/root_view.h"

#include <QLineEdit>

using namespace kestro;
using namespace kestro::test;

namespace {

class SignInGallery : public GalleryTest<SignInTest> {
protected:
    // The base SetUp runs first because SignInTest's turns instant animations on, and this gallery
    // needs them to play. The answers set here are the defaults that each test replaces for a
    // single state and puts back where the next language needs them.
    void SetUp() override
    {
        GalleryTest::SetUp();
        AnimationTicker::setInstant(false);
        settleMs = 400;
        settleBeforeShot = true;
        fake.answer("POST /api/v1/signup/challenge",
                    {{"ok", true}, {"trial_minutes", 4320}, {"invited_trial_minutes", 10080}, {"invite_on", true}});
        fake.answer("POST /api/v1/qr/new", {{"ok", true}, {"code", "KQR7f3a9c21d4e85b06"}});
        fake.answer("POST /api/v1/enroll", {{"ok", true}, {"pending", true}});
        // The service's refusals, shown as it words them.
        serviceData({QStringLiteral("账号或密码错误。"), QStringLiteral("二维码与设备不符。"), QStringLiteral("暂时无法生成二维码。"),
                     QStringLiteral("请求失败。")});
    }

    AppModel &start(const QString &user = {})
    {
        AppModel &m = openRoot([&](AppModel &model) { model.user = user; });
        settle();
        return m;
    }
    // Use this only while the login page is showing: on another page the cast gives null, which is
    // dereferenced here. The same holds for scan(), so tests assert the screen or page name first.
    LoginPage &login() { return *dynamic_cast<LoginPage *>(app->page()); }
    ScanPage &scan() { return *dynamic_cast<ScanPage *>(app->page()); }
    // Fills a field of the current page by object name. The assertion ends only this helper, so a
    // wrong name is reported and the test goes on.
    void type(const char *name, const QString &text)
    {
        auto *f = app->page()->findChild<RyField *>(QString::fromLatin1(name));
        ASSERT_NE(f, nullptr) << name;
        f->input()->setText(text);
    }
};

TEST_F(SignInGallery, SignInScreenSteps)
{
    for (const char *lang : {"zh", "en"}) {
        language(lang);
        AppModel &m = start();
        ASSERT_EQ(m.screen, Screen::login);
        ASSERT_EQ(app->page()->objectName(), "login-page");
        shoot("login-empty");
        type("email", QStringLiteral("user@example.com"));
        type("password", QStringLiteral("secret1"));
        shoot("login-filled");
        busy(true);
        m.setMessage(QStringLiteral("正在登陆..."));
        shoot("login-busy");
        busy(false);
        m.setMessage(QStringLiteral("账号或密码错误。"), true);
        shoot("login-error");

        // The first device has nearly every detail filled in and the second only a few, so one
        // picture shows both a full and a sparse row.
        m.fullDevices = {
            {.address = "10.66.0.2", .name = "WIN-OFFICE-PC", .type = "windows", .model = "Dell OptiPlex 7090 · Windows 11 Pro",
             .appVersion = "61", .addedAt = "2025-11-02T08:00:00Z", .lastLoginAt = "2026-01-10T09:30:00Z"},
            {.address = "10.66.0.3", .name = "iPhone 15", .type = "iphone", .online = true},
        };
        m.setMessage(QStringLiteral("已达设备数量上限"), true);
        shoot("login-device-full");
        login().chooseDevice(QStringLiteral("10.66.0.3"));
        shoot("login-device-full-chosen");
        // The choice is left before the next step so that the reset pictures start from the plain
        // sign-in form.
        login().cancelChoice();
        settle();

        login().goStep(SignInStep::resetAsk);
        shoot("login-reset-ask");
        fake.answer("POST /api/v1/reset/code", {{"ok", true}});
        detach(login().askCode(), "t");
        shoot("login-reset-set");
        // Called without a code or password having been typed into the step.
        detach(login().setNew(), "t");
        shoot("login-reset-set-error");
        login().goStep(SignInStep::signIn);

        login().goStep(SignInStep::signUpAsk);
        type("email", QStringLiteral(" new@example.com "));
        shoot("login-signup-ask");
        // The 5 s delay keeps the request out while the busy picture is taken. The settle(5000)
        // after it lets the answer land, which moves the page to the finishing step.
        fake.answer("POST /api/v1/signup/code", {{"ok", true}}, 5000);
        detach(login().askSignupCode(), "t");
        shoot("login-signup-ask-busy");
        settle(5000);
        shoot("login-signup-finish");
        type("code", QStringLiteral("135790"));
        type("new-password", QStringLiteral("password1"));
        type("repeat", QStringLiteral("password1"));
        detach(login().signUp(), "t");
        shoot("login-signup-finish-error");

        login().goStep(SignInStep::qr);
        shoot("login-qr");
        fake.refuse("POST /api/v1/enroll", QStringLiteral("二维码与设备不符。"));
        // Two seconds bring one poll. Its refusal is not an expiry, so the picture shows the error
        // line together with the code.
        settle(2000);
        shoot("login-qr-error");
        fake.answer("POST /api/v1/enroll", {{"ok", true}, {"pending", true}});
        fake.refuse("POST /api/v1/qr/new", QStringLiteral("暂时无法生成二维码。"));
        // Leaving the QR step and entering it again forces a new code request, which now meets the
        // refusal. The status route was put back first, so only the missing code shows.
        login().goStep(SignInStep::signIn);
        login().goStep(SignInStep::qr);
        shoot("login-qr-no-code");
        // The same fake serves the second language, whose first QR picture needs a code again.
        fake.answer("POST /api/v1/qr/new", {{"ok", true}, {"code", "KQR7f3a9c21d4e85b06"}});
    }
    // Sixteen pictures for each of the two languages. A new shoot() in the loop has to raise this
    // number.
    EXPECT_EQ(shots.size(), 2 * 16);
}

// Frames in the middle of the step changes: the header's cross-fade, the old step fading out under
// the new one, and the QR progress mark while the code is on its way.
TEST_F(SignInGallery, SignInScreenTransitions)
{
    // Waiting before a shot would run the animations to their end. From here each shot is taken
    // exactly where the clock stands, so the test settles by hand before it starts the next step
    // change.
    settleBeforeShot = false;
    const auto midway = [&](qint64 ms) { settle(ms); };
    for (const char *lang : {"zh", "en"}) {
        language(lang);
        AppModel &m = start(QStringLiteral("user@example.com"));
        ASSERT_EQ(m.screen, Screen::login);
        settle();

        login().goStep(SignInStep::resetAsk);
        midway(70);
        shoot("login-to-reset-mid");
        settle();

        fake.answer("POST /api/v1/reset/code", {{"ok", true}});
        detach(login().askCode(), "t");
        midway(110);
        shoot("login-reset-sent-mid");
        settle();

        login().goStep(SignInStep::signIn);
        midway(110);
        shoot("login-reset-back-mid");
        settle();

        login().goStep(SignInStep::signUpAsk);
        settle();
        fake.answer("POST /api/v1/signup/code", {{"ok", true}});
        detach(login().askSignupCode(), "t");
        midway(110);
        shoot("login-signup-sent-mid");
        settle();

        // Going back from the finishing step to the asking step, the reverse of the change just
        // taken.
        login().goStep(SignInStep::signUpAsk);
        midway(125);
        shoot("login-signup-back-mid");
        settle();

        // The 5 s delay leaves the panel without a code, so the progress mark is still there for
        // the next two pictures.
        fake.answer("POST /api/v1/qr/new", {{"ok", true}, {"code", "KQR7f3a9c21d4e85b06"}}, 5000);
        login().goStep(SignInStep::qr);
        midway(90);
        shoot("login-qr-mid");
        // The 90 ms already spent and these 577 ms make 667 ms since the step was entered.
        settle(577); // two thirds of a second in: the arc at its longest
        shoot("login-qr-waiting");
        // By the end 5667 ms have passed, so the delayed code has arrived before the next language
        // begins.
        settle(5000);
        // Puts back the immediate answer, so the delay applies only to the QR step.
        fake.answer("POST /api/v1/qr/new", {{"ok", true}, {"code", "KQR7f3a9c21d4e85b06"}});
    }
    EXPECT_EQ(shots.size(), 2 * 7);
}

TEST_F(SignInGallery, ScanScreenSteps)
{
    for (const char *lang : {"zh", "en"}) {
        language(lang);
        AppModel &m = start();
        m.goTo(Screen::scan);
        settle();
        ASSERT_EQ(app->page()->objectName(), "scan-page");
        shoot("scan-entry");
        // This text has no login code in it, so the look-up ends in the entry view's error.
        scan().setFieldText(QStringLiteral("hello"));
        detach(scan().lookUp(), "t");
        shoot("scan-entry-error");

        Json list = Json::array();
        list.push_back({{"address", "10.66.0.2"}, {"name", "WIN-HOME"}, {"type", "windows"}, {"current", true}});
        list.push_back({{"address", "10.66.0.3"}, {"name", "MacBook Pro"}, {"type", "macos"}});
        // Two devices against a limit of three, so the approval opens without an unbind choice.
        fake.answer("GET /api/v1/account", {{"ok", true}, {"device_limit", 3}, {"devices", list}});
        fake.answer("POST /api/v1/qr/info", {{"ok", true}, {"device_name", "WIN-LAPTOP"}, {"device_type", "windows"}});
        scan().setFieldText(QStringLiteral("kestro-login:KQR7f3a9c21d4e85b06"));
        detach(scan().lookUp(), "t");
        shoot("scan-approve");

        list.push_back({{"address", "10.66.0.4"}, {"name", "Pixel 8"}, {"type", "android"}});
        // The route still holds the two-device list it was given earlier, so adding to the list is
        // not enough and it is scripted again. Three of three now makes the account full.
        fake.answer("GET /api/v1/account", {{"ok", true}, {"device_limit", 3}, {"devices", list}});
        // cancel() keeps the field's text, so the look-up can run again without filling it in.
        scan().cancel();
        detach(scan().lookUp(), "t");
        shoot("scan-approve-full");
        detach(scan().approve(), "t");
        shoot("scan-approve-full-unchosen");
        scan().select(scan().unbindChoices().at(0));
        // The unbind goes out before the approval, so refusing it ends the attempt there and no
        // approval answer has to be scripted.
        fake.refuse("POST /api/v1/devices/unbind", QStringLiteral("请求失败。"));
        detach(scan().approve(), "t");
        shoot("scan-approve-full-error");
    }
    EXPECT_EQ(shots.size(), 2 * 6);
}

} // namespace
