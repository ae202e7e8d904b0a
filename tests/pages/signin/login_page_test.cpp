// The sign-in screen on fake services: step transitions and their messages, the reset and sign-up
// requests, the device choice after a device-full refusal, the offer note and the "返回" link.
#include "signin_fixture.h"

#include "core/storage/errors.h"
#include "pages/signin/login_page.h"
#include "pages/signin/login_look.h"
#include "ui/kit.h"
#include "ui/widgets.h"

#include <QGraphicsEffect>
#include <QLineEdit>

using namespace kestro;
using namespace kestro::test;

namespace {

// Walks a sign-in page through its steps and reads back the current step, the messages, the
// requests recorded in fake and the widgets found by object name. open() fills the model before it
// builds the page. Page actions are started with detach, and settle() or clock.advance() lets
// their delayed replies arrive, so a check placed before that sees the page while its request
// still runs. Message text has two sources, the page's own message() and the model's message, and
// shownMessage() tells what the message line displays. Field pointers are fetched again after a
// step change because the controls are replaced.
class LoginPageTest : public SignInTest {
protected:
    // The user has to be in the model before the page is built, since the page takes the first
    // text of its e-mail field from there.
    LoginPage &open(const QString &user = {})
    {
        makeModel().user = user;
        return makePage<LoginPage>();
    }
    // Gives null when the current step has no field of that name, which some tests use as the
    // check itself.
    RyField *field(const char *name) { return page->findChild<RyField *>(QString::fromLatin1(name)); }
    // Replaces the whole text of the field. ASSERT_NE returns from this helper only, so after a
    // missing field the calling test still runs on.
    void type(const char *name, const QString &text)
    {
        RyField *f = field(name);
        ASSERT_NE(f, nullptr) << name;
        f->input()->setText(text);
    }
};

TEST_F(LoginPageTest, ResetGoesThroughItsStepsAndMessages)
{
    // The reply carries a text that differs from the page's own wording, so the later message
    // check can tell which of the two was used.
    fake.answer("POST /api/v1/reset/code", {{"ok", true}, {"message", "sent to this account"}});
    fake.answer("POST /api/v1/reset/confirm", {{"ok", true}});
    LoginPage &p = open(QStringLiteral("abc"));
    p.goStep(SignInStep::resetAsk);
    EXPECT_EQ(p.step(), SignInStep::resetAsk);
    EXPECT_EQ(field("email")->text(), QStringLiteral("abc")) << "the e-mail field carries over";

    // No at sign: refused on the page, nothing sent.
    detach(p.askCode(), "t");
    // No settle() comes first: the page refuses "abc" before it waits for anything, so the message
    // is there as soon as askCode() gives control back.
    EXPECT_EQ(p.message(), QStringLiteral("请输入注册时的邮箱。"));
    EXPECT_TRUE(p.messageIsError());
    EXPECT_TRUE(fake.apiCalls.isEmpty());

    // The spaces must be cut before sending: "  a@b " arrives as "a@b". This short address is
    // enough for a reset, while the sign-up step refuses the same text.
    type("email", QStringLiteral("  a@b "));
    detach(p.askCode(), "t");
    settle();
    ASSERT_EQ(fake.callsTo("POST /api/v1/reset/code").size(), 1);
    EXPECT_EQ(fake.callsTo("POST /api/v1/reset/code")[0].field("email"), QStringLiteral("a@b"));
    EXPECT_EQ(p.step(), SignInStep::resetSet);
    EXPECT_FALSE(p.messageIsError());
    EXPECT_EQ(p.message(), QStringLiteral("如果这个邮箱已注册，验证码已发送，10 分钟内有效。请同时检查垃圾邮件。"))
        << "the service's own text is not shown";

    type("code", QStringLiteral(" 246810 "));
    // Seven characters, one below the minimum, and the same in both fields, so the length is the
    // only reason left for a refusal.
    type("new-password", QStringLiteral("1234567"));
    type("repeat", QStringLiteral("1234567"));
    detach(p.setNew(), "t");
    EXPECT_EQ(p.message(), QStringLiteral("新密码至少 8 个字符。"));
    EXPECT_TRUE(fake.callsTo("POST /api/v1/reset/confirm").isEmpty());

    type("new-password", QStringLiteral("12345678"));
    type("repeat", QStringLiteral("12345678"));
    detach(p.setNew(), "t");
    settle();
    ASSERT_EQ(fake.callsTo("POST /api/v1/reset/confirm").size(), 1);
    // " 246810 " was typed, so the code is trimmed like the e-mail.
    EXPECT_EQ(fake.callsTo("POST /api/v1/reset/confirm")[0].field("code"), QStringLiteral("246810"));
    EXPECT_EQ(p.step(), SignInStep::signIn);
    EXPECT_EQ(p.shownMessage(), QStringLiteral("密码已重设，请用新密码登录。"));
    EXPECT_FALSE(p.pageBusy());

    // A sign-in with a wrong password: the note gives way to the model's refusal.
    fake.onLogin = [](const QString &, const QString &, const QString &) { throw LoginCredentialError("账号或密码错误。"); };
    type("password", QStringLiteral("wrong-one"));
    p.submit();
    settle();
    EXPECT_EQ(fake.logins.size(), 1);
    // The note about the reset password belongs to the page, the refusal to the model. Submitting
    // has to clear the first so that the line shows the second.
    EXPECT_TRUE(p.message().isEmpty());
    EXPECT_EQ(p.shownMessage(), QStringLiteral("账号或密码错误。"));
    EXPECT_TRUE(model->messageError);
}

TEST_F(LoginPageTest, RefusalsAndOtherFailuresShowAndKeepTheStep)
{
    LoginPage &p = open(QStringLiteral("a@b.c"));
    p.goStep(SignInStep::resetAsk);
    // The third argument holds the refusal back for 1000 ms of virtual time, which leaves room to
    // look at the locked page before it arrives.
    fake.refuse("POST /api/v1/reset/code", QStringLiteral("该邮箱尚未注册。"), 1000);
    detach(p.askCode(), "t");
    EXPECT_TRUE(p.pageBusy());
    EXPECT_FALSE(p.controls().email) << "the e-mail is locked while its request runs";
    EXPECT_FALSE(p.controls().backLink);
    clock.advance(1000);
    EXPECT_EQ(p.step(), SignInStep::resetAsk);
    EXPECT_EQ(p.message(), QStringLiteral("该邮箱尚未注册。"));
    EXPECT_TRUE(p.messageIsError());
    EXPECT_FALSE(p.pageBusy());

    // Not the service's own error: caught all the same, shown, and the page is usable again.
    fake.routes["POST /api/v1/reset/code"] = {[](const FakeServices::ApiCall &) -> Json { throw std::runtime_error("socket"); }, 0};
    detach(p.askCode(), "t");
    settle();
    // Only the presence of a text is checked, because the wording for an unexpected exception is
    // not fixed by this test.
    EXPECT_FALSE(p.message().isEmpty());
    EXPECT_TRUE(p.messageIsError());
    EXPECT_FALSE(p.pageBusy());
}

TEST_F(LoginPageTest, StepTransitionsClearTheMessageAndTheOfferLoadsOnEachEntry)
{
    // The two lengths exercise both units of the note: 90 minutes is no whole number of hours and
    // stays 90 分钟, while 120 minutes becomes 2 小时.
    fake.answer("POST /api/v1/signup/challenge", {{"ok", true}, {"trial_minutes", 90}, {"invited_trial_minutes", 120}, {"invite_on", true}});
    LoginPage &p = open(QStringLiteral("me@example.com"));
    p.goStep(SignInStep::resetAsk);
    detach(p.askCode(), "t"); // no route: fails with a message
    settle();
    EXPECT_FALSE(p.message().isEmpty());
    auto *back = page->findChild<QWidget *>(QStringLiteral("back-link"));
    ASSERT_NE(back, nullptr);
    // The failed code request left a message behind; changing the step alone must remove it, with
    // no new request or input.
    p.goStep(SignInStep::signIn);
    EXPECT_TRUE(p.message().isEmpty());

    p.goStep(SignInStep::signUpAsk);
    settle();
    EXPECT_EQ(fake.callsTo("POST /api/v1/signup/challenge").size(), 1);
    EXPECT_EQ(p.offerNoteText(), QStringLiteral("注册即送 90 分钟 体验时间；填邀请码注册送 2 小时。"));
    EXPECT_NE(page->findChild<QWidget *>(QStringLiteral("note-card")), nullptr);
    EXPECT_EQ(field("email")->text(), QStringLiteral("me@example.com"));
    // A detour through another step, so that the next line counts as a fresh entry and asks for
    // the offer a second time.
    p.goStep(SignInStep::qr);
    p.goStep(SignInStep::signUpAsk);
    settle();
    EXPECT_EQ(fake.callsTo("POST /api/v1/signup/challenge").size(), 2) << "entering again fetches again";

    // An offer without trial time leaves the note as it was.
    fake.answer("POST /api/v1/signup/challenge", {{"ok", true}, {"trial_minutes", 0}});
    p.goStep(SignInStep::signIn);
    p.goStep(SignInStep::signUpAsk);
    settle();
    EXPECT_EQ(p.offerNoteText(), QStringLiteral("注册即送 90 分钟 体验时间；填邀请码注册送 2 小时。"));
}

TEST_F(LoginPageTest, SignUpSendsTheCodeRegistersAndSignsIn)
{
    fake.answer("POST /api/v1/signup/challenge", {{"ok", false}});
    fake.answer("POST /api/v1/signup/code", {{"ok", true}, {"message", "mailed"}});
    fake.answer("POST /api/v1/signup/register", {{"ok", true}, {"trial_minutes", 4320}});
    fake.answerStartRequests();
    LoginPage &p = open();
    p.goStep(SignInStep::signUpAsk);
    settle();
    EXPECT_TRUE(p.offerNoteText().isEmpty()) << "no offer, no note";
    // The text has an at sign but is still refused here, so this check is stricter than the one on
    // the reset step.
    type("email", QStringLiteral("a@b"));
    detach(p.askSignupCode(), "t");
    EXPECT_EQ(p.message(), QStringLiteral("请输入邮箱地址。"));
    EXPECT_TRUE(fake.callsTo("POST /api/v1/signup/code").isEmpty());

    type("email", QStringLiteral("  new@example.com "));
    // Typed on this step but sent only with the registration on the next one, so the page has to
    // keep it after its field is gone.
    type("invite", QStringLiteral(" INV1 "));
    detach(p.askSignupCode(), "t");
    settle();
    EXPECT_EQ(p.step(), SignInStep::signUpFinish);
    EXPECT_EQ(p.message(), QStringLiteral("10 分钟内有效，请同时查看垃圾邮箱。"));
    EXPECT_FALSE(p.messageIsError());
    EXPECT_TRUE(p.shownMessage().isEmpty()) << "a note shows in the header card, not in the message line";
    auto *card = page->findChild<QWidget *>(QStringLiteral("header-card"));
    ASSERT_NE(card, nullptr);
    // One label of the card with exactly the trimmed address is enough; the spaces typed around it
    // would make the comparison fail.
    bool trimmedShown = false;
    for (auto *label : card->findChildren<QLabel *>())
        trimmedShown = trimmedShown || label->text() == QStringLiteral("new@example.com");
    EXPECT_TRUE(trimmedShown) << "the header shows the trimmed e-mail";

    type("code", QStringLiteral(" 135790"));
    type("new-password", QStringLiteral("password1"));
    type("repeat", QStringLiteral("password1"));
    // The passwords match and have nine characters, so the missing consent is what stops this
    // call.
    detach(p.signUp(), "t");
    EXPECT_EQ(p.message(), QStringLiteral("请先同意服务条款和隐私政策。"));
    EXPECT_TRUE(p.messageIsError());
    EXPECT_TRUE(fake.callsTo("POST /api/v1/signup/register").isEmpty());

    p.setAgreed(true);
    detach(p.signUp(), "t");
    // Covers the whole chain that follows one call: the registration, then the sign-in with the
    // new account, then the change to the main screen.
    clock.advance(5000);
    const auto reg = fake.callsTo("POST /api/v1/signup/register");
    ASSERT_EQ(reg.size(), 1);
    EXPECT_EQ(reg[0].field("email"), QStringLiteral("new@example.com"));
    EXPECT_EQ(reg[0].field("invite_code"), QStringLiteral("INV1"));
    ASSERT_EQ(fake.logins.size(), 1);
    // Entries in logins are joined by bars. Comparing the start checks the e-mail and password and
    // leaves the third part open.
    EXPECT_TRUE(fake.logins[0].startsWith(QStringLiteral("new@example.com|password1|"))) << fake.logins[0].toStdString();
    EXPECT_FALSE(p.agreed()) << "the consent box is empty again";
    EXPECT_EQ(model->screen, Screen::main);
    // 4320 minutes divide evenly by 60, so the gift is told as 72 hours.
    EXPECT_EQ(model->message, QStringLiteral("注册成功，已赠送 72 小时 体验时间。"));
    EXPECT_FALSE(model->messageError);
}

TEST_F(LoginPageTest, LeavingThePageCancelsTheProofOfWork)
{
    // The long delay keeps the code request unfinished while the page is destroyed below.
    fake.answer("POST /api/v1/signup/code", {{"ok", true}}, 60000);
    LoginPage &p = open(QStringLiteral("new@example.com"));
    p.goStep(SignInStep::signUpAsk);
    detach(p.askSignupCode(), "t");
    // Stops the test here if no cancel flag was handed over, since the next line dereferences it.
    ASSERT_TRUE(fake.lastCancel);
    EXPECT_FALSE(fake.lastCancel->load());
    // Destroys the page, so p must not be used from here on. The flag outlives it because fake
    // keeps its own hold on it.
    page.reset();
    EXPECT_TRUE(fake.lastCancel->load());
    clock.advance(60000); // the request ends after the page: nothing touches it
}

TEST_F(LoginPageTest, DeviceChoiceIsInertUntilADeviceIsPicked)
{
    LoginPage &p = open(QStringLiteral("user@example.com"));
    // The name contains markup on purpose: a label left to detect the format itself would show it
    // as bold text and swallow the tags.
    FullDevice a{.address = "10.0.0.2", .name = "<b>PC-A</b>", .type = "windows", .lastLoginAt = "2026-01-01T08:00:00Z"};
    FullDevice b{.address = "10.0.0.3", .name = "Phone", .type = "ios", .online = true};
    model->fullDevices = {a, b};
    // Writing to fullDevices directly signals nothing, so the change has to be announced by hand
    // before the page shows the device choice.
    emit model->changed();
    EXPECT_EQ(field("email"), nullptr) << "no e-mail or password field on the device choice";
    auto *unbind = page->findChild<RyButton *>(QStringLiteral("unbind-sign-in"));
    ASSERT_NE(unbind, nullptr);
    EXPECT_TRUE(unbind->busy()) << "inactive while no device is chosen";
    EXPECT_FALSE(p.controls().unbindActive);
    // Called directly, past the inactive button: the method itself must refuse to run without a
    // chosen device.
    p.signInUnbinding();
    EXPECT_TRUE(fake.logins.isEmpty());
    // Stays false when no label holds the name at all, so the check below also fails if the device
    // is not listed.
    bool plain = false;
    for (auto *label : page->findChildren<QLabel *>()) {
        if (label->text().contains(QStringLiteral("<b>PC-A</b>")))
            plain = label->textFormat() == Qt::PlainText;
    }
    EXPECT_TRUE(plain) << "device names are plain text";

    p.chooseDevice(QStringLiteral("10.0.0.3"));
    EXPECT_FALSE(unbind->busy());
    // With no password the model refuses the attempt before a login is made, and its message shows
    // that the call got through this time.
    model->password = QString();
    p.signInUnbinding();
    settle();
    // The model's own check refuses an empty password; the unbind address went along otherwise.
    EXPECT_EQ(model->message, QStringLiteral("请输入邮箱和密码。"));

    // Sets the list again so that cancelling starts from a visible choice, whatever the attempt
    // above left behind.
    model->fullDevices = {a, b};
    emit model->changed();
    p.cancelChoice();
    EXPECT_TRUE(model->fullDevices.isEmpty());
    // A leftover address would go along with the next ordinary sign-in and unbind a device nobody
    // chose.
    EXPECT_TRUE(p.unbindAddress().isEmpty());
    EXPECT_NE(field("email"), nullptr) << "取消 returns to the sign-in fields";
    EXPECT_NE(field("password"), nullptr);
}

TEST_F(LoginPageTest, SignInUsesTheModelAndBackShowsOnlyWithATemplate)
{
    fake.answerStartRequests();
    fake.templateStored = false;
    LoginPage &p = open(QStringLiteral("user@example.com"));
    EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("back-to-main")), nullptr);
    fake.templateStored = true;
    // Changing the flag does not alter a step already built. Leaving for another step and coming
    // back builds the sign-in step anew, this time with the link.
    p.goStep(SignInStep::qr);
    fake.answer("POST /api/v1/qr/new", {{"ok", true}, {"code", "KQR1"}});
    p.goStep(SignInStep::signIn);
    EXPECT_NE(page->findChild<QWidget *>(QStringLiteral("back-to-main")), nullptr);

    // An empty password reaches the model, which shows its own message in the message line.
    p.submit();
    settle();
    EXPECT_EQ(p.shownMessage(), QStringLiteral("请输入邮箱和密码。"));

    type("password", QStringLiteral("secret1"));
    // Keeps the login running for a second of virtual time so that the busy state can be observed.
    fake.loginMs = 1000;
    p.submit();
    EXPECT_TRUE(model->busy);
    EXPECT_FALSE(p.controls().segments);
    EXPECT_FALSE(p.controls().email);
    clock.advance(20000);
    // One entry in total also proves that the earlier submit with an empty password never reached
    // the login service.
    ASSERT_EQ(fake.logins.size(), 1);
    EXPECT_EQ(fake.logins[0], QStringLiteral("user@example.com|secret1|"));
    EXPECT_EQ(model->screen, Screen::main);
    EXPECT_TRUE(field("password")->text().isEmpty()) << "the password field is emptied after the sign-in";
}

TEST_F(LoginPageTest, ANewStepRisesIntoPlaceAndTheSheetSlides)
{
    // Turns real animation on for this test; in instant mode there would be no positions between
    // start and end to look at.
    AnimationTicker::setInstant(false);
    LoginPage &p = open(QStringLiteral("a@b.c"));
    // Lets the page's first entrance finish, so the movement measured below comes from the step
    // change alone.
    clock.advance(400);
    // Looks the field up on each call, since a step change replaces it; its parent is the widget
    // that moves as the step's content.
    auto content = [&] { return page->findChild<RyField *>(QStringLiteral("email"))->parentWidget(); };
    EXPECT_EQ(content()->y(), 0);
    p.goStep(SignInStep::resetAsk);
    QWidget *entering = content();
    EXPECT_GT(entering->y(), 0) << "starts lower";
    EXPECT_NE(entering->graphicsEffect(), nullptr) << "and transparent";
    clock.advance(240); // 220 ms, to the next frame
    EXPECT_EQ(entering->y(), 0);
    EXPECT_EQ(entering->graphicsEffect(), nullptr) << "still content is drawn without the effect";

    // Steps 2 and 4 lift the sheet (and the column with it) from 270 to 248.
    QWidget *column = entering->parentWidget();
    EXPECT_EQ(column->y(), 270);
    p.goStep(SignInStep::signUpFinish);
    clock.advance(160);
    EXPECT_GT(column->y(), 248);
    EXPECT_LT(column->y(), 270);
    clock.advance(200);
    EXPECT_EQ(column->y(), 248);
    // After the slide the content must fill the column again, or its lower part would be cut off
    // or fall short.
    EXPECT_EQ(page->findChild<RyField *>(QStringLiteral("code"))->parentWidget()->height(), column->height());
}

} // namespace

namespace {

// A refusal of two lines, on every step with a message line, ends above the version text under the
// sheet and inside the column (nothing of it is cut).
TEST_F(LoginPageTest, ATwoLineMessageStaysClearOfTheVersionText)
{
    // Long enough to wrap onto a second line at the page width set below.
    const QString refusal = QStringLiteral("服务暂时不可用，请稍后重试。如果问题一直存在，请通过官网联系客服，我们会尽快处理。");
    fake.answer("POST /api/v1/signup/challenge", {{"ok", false}});
    fake.answer("POST /api/v1/reset/code", {{"ok", true}});
    fake.answer("POST /api/v1/signup/code", {{"ok", true}});
    fake.refuse("POST /api/v1/reset/confirm", refusal);
    fake.refuse("POST /api/v1/signup/register", refusal);
    LoginPage &p = open(QStringLiteral("a@b.c"));
    // Fixes the page size, because both the line break and the distance to the version text depend
    // on it.
    page->resize(400, 659);

    struct Case {
        const char *name;
        std::function<void()> reach; // brings the page to the step with the refusal shown
    };
    // The cases run one after another on the same page, so each begins with goStep and does not
    // rely on where the previous one ended.
    const Case cases[] = {
        {"reset, new password", [&] {
             p.goStep(SignInStep::resetAsk);
             detach(p.askCode(), "t");
             settle();
             type("code", QStringLiteral("123456"));
             type("new-password", QStringLiteral("password1"));
             type("repeat", QStringLiteral("password1"));
             detach(p.setNew(), "t");
             settle();
         }},
        {"sign-up, finish", [&] {
             p.goStep(SignInStep::signUpAsk);
             type("email", QStringLiteral("new@example.com"));
             detach(p.askSignupCode(), "t");
             settle();
             type("code", QStringLiteral("123456"));
             type("new-password", QStringLiteral("password1"));
             type("repeat", QStringLiteral("password1"));
             p.setAgreed(true);
             detach(p.signUp(), "t");
             settle();
         }},
        {"sign-in", [&] {
             p.goStep(SignInStep::signIn);
             // Sets the text on the model directly, so no login has to fail to bring the refusal
             // into the message line.
             model->setMessage(refusal, true);
             settle();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.reach();
        // The sheet and content must be at rest before positions are measured.
        clock.advance(1000);
        auto *line = page->findChild<PlainLabel *>(QStringLiteral("message"));
        ASSERT_NE(line, nullptr);
        ASSERT_TRUE(line->isVisibleTo(page.get()));
        // Strips U+2060, the invisible word joiner that steers line breaks, so that only the
        // visible text is compared.
        EXPECT_EQ(QString(line->fullText()).remove(QChar(0x2060)), refusal);
        const QRect shown = QRect(line->mapTo(page.get(), QPoint(0, 0)), line->size());
        EXPECT_GE(line->height(), 2 * 14) << "two lines";
        // bottom() is the last row inside the rectangle, not the one after it, and that row has to
        // end at least 8 pixels above the version text.
        EXPECT_LE(shown.bottom(), int(login_look::kVersionY) - 8) << "the version text's line stays free";
        // The column that holds the line shows all of it.
        const QWidget *column = line->parentWidget()->parentWidget();
        // Both rectangles are mapped to page coordinates; the line's own position is relative to
        // its parent and could not be compared with the column's.
        const QRect columnBox(column->mapTo(page.get(), QPoint(0, 0)), column->size());
        EXPECT_TRUE(columnBox.contains(shown)) << "cut by the column";
    }
}

} // namespace
