// Renders the sign-in and scan screens in their states through the root view, on a model over
// fakes, to build/artifacts/screens/<screen>-<state>[-en].png.
#include "signin_fixture.h"

#include "pages/login_page.h"
#include "pages/scan_page.h"
#include "shell/root_view.h"

#include "core/storage/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>

using namespace kestro;
using namespace kestro::test;

namespace {

// Drives the sign-in and scan pages against canned server replies. start() builds a model and root
// view, the tests type into fields and start page coroutines with detach(), and shoot() lets them
// run before it saves the frame and counts it. The fake keeps its replies across both languages,
// so a reply changed for one state has to be put back before a later state relies on it.
class SignInGallery : public SignInTest {
protected:
    void SetUp() override
    {
        SignInTest::SetUp();
        AnimationTicker::setInstant(false);
        QDir().mkpath(out());
        // The trial lengths are in minutes: 4320 / 1440 is 3 days, and 10080 / 1440 is 7 days for
        // an invited user.
        fake.answer("POST /api/v1/signup/challenge",
                    {{"ok", true}, {"trial_minutes", 4320}, {"invited_trial_minutes", 10080}, {"invite_on", true}});
        fake.answer("POST /api/v1/qr/new", {{"ok", true}, {"code", "KQR7f3a9c21d4e85b06"}});
        // A pending reply keeps the QR step waiting, so the code stays on screen long enough to be
        // shot.
        fake.answer("POST /api/v1/enroll", {{"ok", true}, {"pending", true}});
    }
    void TearDown() override
    {
        // The token came from the model's busy flag, so it is given back while the model is still
        // alive. start() does not do this, so a test must end busy(true) with busy(false) before
        // it starts the next model.
        _token.reset();
        app.reset();
        SignInTest::TearDown();
    }
    static QString out() { return QStringLiteral(KS_ARTIFACTS "/screens"); }

    AppModel &start(const QString &user = {})
    {
        app.reset();
        auto owned = std::make_unique<AppModel>(fake);
        // Set before the root view is built, so the first screen is chosen with the user known.
        // With the empty default the window opens on the login screen.
        owned->user = user;
        AppModel *m = owned.get();
        app = std::make_unique<RyApp>([](const QString &) {}, std::move(owned));
        app->resize(400, 688);
        app->show();
        settle();
        return *m;
    }
    // Unlike a bare event pass, the default moves the clock by 400 ms, so a call without arguments
    // also lets short delays and transitions pass. Since shoot() calls it too, those 400 ms count
    // in any timing around a shot.
    void settle(qint64 ms = 400)
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        clock.advance(ms);
        for (int i = 0; i < 3; ++i) {
            clock.runDue();
            QCoreApplication::processEvents();
        }
    }
    // Neither accessor checks the cast, so call it only while that page is showing; the tests
    // assert the page's object name first.
    LoginPage &login() { return *dynamic_cast<LoginPage *>(app->page()); }
    ScanPage &scan() { return *dynamic_cast<ScanPage *>(app->page()); }
    // Looks the field up on the page as it is now, so the step that holds it must already be
    // showing. A missing field fails the test but ends only this helper.
    void type(const char *name, const QString &text)
    {
        auto *f = app->page()->findChild<RyField *>(QString::fromLatin1(name));
        ASSERT_NE(f, nullptr) << name;
        f->input()->setText(text);
    }
    void busy(bool on)
    {
        AppModel &m = app->model();
        // The flag stays up for as long as the token is held. Asking only when it is free keeps a
        // repeated busy(true) from replacing the token already in hand.
        if (on && !m.busy)
            _token = m.busy.tryAcquire();
        if (!on)
            _token.reset();
        emit m.changed();
        settle();
    }
    void shoot(const QString &name)
    {
        SCOPED_TRACE(name.toStdString());
        settle();
        const QImage img = render(app->frame(), 2.0);
        ASSERT_EQ(img.size(), QSize(800, 1376));
        EXPECT_TRUE(img.save(out() + QLatin1Char('/') + name + QStringLiteral(".png")));
        // Counted last, so a frame of the wrong size, which returns above, also shows up in the
        // total at the end of the test.
        ++shots;
    }

    std::unique_ptr<RyApp> app;
    int shots = 0;

private:
    std::optional<BusyFlag::Token> _token;
};

TEST_F(SignInGallery, SignInScreenSteps)
{
    for (const char *lang : {"zh", "en"}) {
        saveSetting("lang", QString::fromLatin1(lang));
        const QString s = QLatin1String(lang) == QLatin1String("en") ? QStringLiteral("-en") : QString();
        AppModel &m = start();
        ASSERT_EQ(m.screen, Screen::login);
        ASSERT_EQ(app->page()->objectName(), "login-page");
        shoot("login-empty" + s);
        type("email", QStringLiteral("user@example.com"));
        type("password", QStringLiteral("secret1"));
        shoot("login-filled" + s);
        busy(true);
        m.setMessage(QStringLiteral("正在登陆..."));
        shoot("login-busy" + s);
        busy(false);
        m.setMessage(QStringLiteral("账号或密码错误。"), true);
        shoot("login-error" + s);

        // One entry with every detail and one with few, so the list is drawn with both full and
        // sparse rows. The address is what chooseDevice() takes below.
        m.fullDevices = {
            {.address = "10.66.0.2", .name = "WIN-OFFICE-PC", .type = "windows", .model = "Dell OptiPlex 7090 · Windows 11 Pro",
             .appVersion = "61", .addedAt = "2025-11-02T08:00:00Z", .lastLoginAt = "2026-01-10T09:30:00Z"},
            {.address = "10.66.0.3", .name = "iPhone 15", .type = "iphone", .online = true},
        };
        m.setMessage(QStringLiteral("已达设备数量上限"), true);
        shoot("login-device-full" + s);
        login().chooseDevice(QStringLiteral("10.66.0.3"));
        shoot("login-device-full-chosen" + s);
        login().cancelChoice();
        settle();

        login().goStep(SignInStep::resetAsk);
        shoot("login-reset-ask" + s);
        fake.answer("POST /api/v1/reset/code", {{"ok", true}});
        // detach() starts the coroutine without waiting for it; the reply is handled while shoot()
        // settles, so the picture already shows the next step.
        detach(login().askCode(), "t");
        shoot("login-reset-set" + s);
        // No code or password has been typed in this step, so the attempt ends in the error that
        // is shot next.
        detach(login().setNew(), "t");
        shoot("login-reset-set-error" + s);
        login().goStep(SignInStep::signIn);

        login().goStep(SignInStep::signUpAsk);
        type("email", QStringLiteral(" new@example.com "));
        shoot("login-signup-ask" + s);
        // The reply takes 5000 ms. The busy shot comes 400 ms in, and the settle(5000) after it
        // carries the clock past the reply to the finish step.
        fake.answer("POST /api/v1/signup/code", {{"ok", true}}, 5000);
        detach(login().askSignupCode(), "t");
        shoot("login-signup-ask-busy" + s);
        settle(5000);
        shoot("login-signup-finish" + s);
        type("code", QStringLiteral("135790"));
        type("new-password", QStringLiteral("password1"));
        type("repeat", QStringLiteral("password1"));
        detach(login().signUp(), "t");
        shoot("login-signup-finish-error" + s);

        login().goStep(SignInStep::qr);
        shoot("login-qr" + s);
        // The code is already on screen, so the refusal can only show at a later enrol request,
        // and the 2000 ms below give it time to happen.
        fake.refuse("POST /api/v1/enroll", QStringLiteral("二维码与设备不符。"));
        settle(2000);
        shoot("login-qr-error" + s);
        // Enrolling works again, so the next error comes from the code request alone. Leaving the
        // QR step and entering it again is what asks for a new code.
        fake.answer("POST /api/v1/enroll", {{"ok", true}, {"pending", true}});
        fake.refuse("POST /api/v1/qr/new", QStringLiteral("暂时无法生成二维码。"));
        login().goStep(SignInStep::signIn);
        login().goStep(SignInStep::qr);
        shoot("login-qr-no-code" + s);
        // Put back for the next language, whose QR shot needs a code.
        fake.answer("POST /api/v1/qr/new", {{"ok", true}, {"code", "KQR7f3a9c21d4e85b06"}});
    }
    // Sixteen shots in each of two languages, 32 in all; adding or dropping a state means changing
    // this number.
    EXPECT_EQ(shots, 2 * 16);
}

TEST_F(SignInGallery, ScanScreenSteps)
{
    for (const char *lang : {"zh", "en"}) {
        saveSetting("lang", QString::fromLatin1(lang));
        const QString s = QLatin1String(lang) == QLatin1String("en") ? QStringLiteral("-en") : QString();
        AppModel &m = start();
        m.goTo(Screen::scan);
        settle();
        ASSERT_EQ(app->page()->objectName(), "scan-page");
        shoot("scan-entry" + s);
        // Not a login code, so the lookup ends in an error on the entry step.
        scan().setFieldText(QStringLiteral("hello"));
        detach(scan().lookUp(), "t");
        shoot("scan-entry-error" + s);

        Json list = Json::array();
        list.push_back({{"address", "10.66.0.2"}, {"name", "WIN-HOME"}, {"type", "windows"}, {"current", true}});
        list.push_back({{"address", "10.66.0.3"}, {"name", "MacBook Pro"}, {"type", "macos"}});
        // Two devices under a limit of three leave one place, so the request can be approved
        // without unbinding anything.
        fake.answer("GET /api/v1/account", {{"ok", true}, {"device_limit", 3}, {"devices", list}});
        fake.answer("POST /api/v1/qr/info", {{"ok", true}, {"device_name", "WIN-LAPTOP"}, {"device_type", "windows"}});
        scan().setFieldText(QStringLiteral("kestro-login:KQR7f3a9c21d4e85b06"));
        detach(scan().lookUp(), "t");
        shoot("scan-approve" + s);

        // The third device fills the limit of three. The account reply is registered again because
        // the earlier one was built from the two-entry list.
        list.push_back({{"address", "10.66.0.4"}, {"name", "Pixel 8"}, {"type", "android"}});
        fake.answer("GET /api/v1/account", {{"ok", true}, {"device_limit", 3}, {"devices", list}});
        scan().cancel();
        detach(scan().lookUp(), "t");
        shoot("scan-approve-full" + s);
        // Approving before a device is chosen gives the state that asks for a choice.
        detach(scan().approve(), "t");
        shoot("scan-approve-full-unchosen" + s);
        scan().select(scan().unbindChoices().at(0));
        // A device is now chosen, so approve() gets as far as the unbind request, and the refusal
        // gives the error shot.
        fake.refuse("POST /api/v1/devices/unbind", QStringLiteral("请求失败。"));
        detach(scan().approve(), "t");
        shoot("scan-approve-full-error" + s);
    }
    EXPECT_EQ(shots, 2 * 6);
}

} // namespace
