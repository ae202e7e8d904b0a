// The rules of the sign-in screens without widgets: the controls table, the local checks, the
// trial texts and the reading of a pasted code.
#include "pages/signin/signin_rules.h"

#include <gtest/gtest.h>

using namespace kestro;

namespace {

using Step = SignInStep;

// Each row feeds one combination of the five inputs to signInControls and compares the whole
// result. A control that is wrongly active therefore fails a row just as a missing one does.
TEST(SignInControlsTable, EachControlFollowsItsBusyFlags)
{
    // The first five values after the name go to signInControls in this order: model busy, page
    // busy, step, device list shown, device chosen. The last is the full set of expected flags.
    struct Case {
        const char *name;
        bool modelBusy, pageBusy;
        Step step;
        bool full, chosen;
        SignInControls expected;
    };
    // Only the fields a case names are true; everything the step does not show stays false.
    const std::vector<Case> cases = {
        {"sign-in idle", false, false, Step::signIn, false, false,
         {.segments = true, .email = true, .password = true, .forgot = true, .signInActive = true, .backToMain = true}},
        {"sign-in while the model signs in", true, false, Step::signIn, false, false,
         {.signInBusy = true}},
        // A page request never blocks the password or the sign-in button, but the e-mail it uses.
        {"sign-in while a page request runs", false, true, Step::signIn, false, false,
         {.password = true, .signInActive = true, .backToMain = true}},
        {"device choice, none chosen", false, false, Step::signIn, true, false,
         {.segments = true, .deviceRows = true, .cancelChoice = true}},
        {"device choice, one chosen", false, false, Step::signIn, true, true,
         {.segments = true, .deviceRows = true, .unbindActive = true, .cancelChoice = true}},
        {"device choice while signing in", true, false, Step::signIn, true, true, {.unbindBusy = true}},
        {"reset ask", false, false, Step::resetAsk, false, false, {.backLink = true, .email = true, .stepActive = true}},
        {"reset ask busy", false, true, Step::resetAsk, false, false, {.stepBusy = true}},
        {"reset set", false, false, Step::resetSet, false, false,
         {.backLink = true, .codeInputs = true, .stepActive = true, .resend = true}},
        {"reset set busy", false, true, Step::resetSet, false, false, {.stepBusy = true}},
        {"sign-up ask", false, false, Step::signUpAsk, false, false,
         {.segments = true, .email = true, .codeInputs = true, .stepActive = true}},
        {"sign-up ask while the model signs in", true, false, Step::signUpAsk, false, false,
         {.codeInputs = true, .stepActive = true}},
        {"sign-up finish", false, false, Step::signUpFinish, false, false,
         {.backLink = true, .codeInputs = true, .consent = true, .stepActive = true, .resend = true}},
        {"sign-up finish busy", false, true, Step::signUpFinish, false, false, {.stepBusy = true}},
        {"qr idle", false, false, Step::qr, false, false, {.segments = true}},
        {"qr while signing in", true, false, Step::qr, false, false, {}},
        // The device list belongs to step 0 only.
        {"full list on the reset step", false, false, Step::resetAsk, true, true, {.backLink = true, .email = true, .stepActive = true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(signInControls(c.modelBusy, c.pageBusy, c.step, c.full, c.chosen), c.expected);
    }
}

// Every check returns the text of the first rule broken, or nullopt when the input passes. The
// order matters to the user, who sees one message at a time: for a sign-up it is code, password
// length, repeated password, consent.
TEST(SignInChecks, RefusalsInTheirOrder)
{
    // The minimum of 8 is tested on its edge in UTF-16 units, the unit of QString::size(). Seven
    // Chinese characters are 7 units and refused, though they take 21 bytes in UTF-8; four emoji
    // are 4 x 2 = 8 units and accepted.
    const QString eight = QStringLiteral("12345678");
    const QString sevenCjk = QStringLiteral("密码密码密码密");       // 7 UTF-16 units
    const QString eightUnits = QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"); // 4 emoji, 8 units
    // The check has already run when a row is built, so the loop below merely compares two
    // optionals. A nullopt in want means that the input is accepted.
    struct Case {
        const char *name;
        std::optional<QString> got;
        std::optional<QString> want;
    };
    const std::vector<Case> cases = {
        {"reset: no at sign", checkResetEmail(QStringLiteral("user.example.com")), QStringLiteral("请输入注册时的邮箱。")},
        {"reset: three characters with an at sign", checkResetEmail(QStringLiteral("a@b")), std::nullopt},
        {"sign-up: three characters with an at sign", checkSignUpEmail(QStringLiteral("a@b")), QStringLiteral("请输入邮箱地址。")},
        {"sign-up: five characters, blanks around", checkSignUpEmail(QStringLiteral("  a@b.c  ")), std::nullopt},
        {"sign-up: no at sign", checkSignUpEmail(QStringLiteral("abcdef")), QStringLiteral("请输入邮箱地址。")},
        {"new: code with blanks", checkNewPassword(QStringLiteral(" 123456 "), eight, eight), std::nullopt},
        {"new: five digits", checkNewPassword(QStringLiteral("12345"), eight, eight), QStringLiteral("请输入邮件里的 6 位验证码。")},
        {"new: seven characters", checkNewPassword(QStringLiteral("123456"), sevenCjk, sevenCjk), QStringLiteral("新密码至少 8 个字符。")},
        {"new: eight UTF-16 units", checkNewPassword(QStringLiteral("123456"), eightUnits, eightUnits), std::nullopt},
        {"new: mismatch", checkNewPassword(QStringLiteral("123456"), eight, eight + QLatin1Char('9')), QStringLiteral("两次输入的新密码不一致。")},
        {"sign-up: code first", checkSignUp(QStringLiteral("1234567"), QStringLiteral("x"), QStringLiteral("y"), false),
         QStringLiteral("请输入邮件里的 6 位验证码。")},
        {"sign-up: short password", checkSignUp(QStringLiteral("123456"), QStringLiteral("1234567"), QStringLiteral("1234567"), true),
         QStringLiteral("密码至少 8 个字符。")},
        {"sign-up: mismatch before consent", checkSignUp(QStringLiteral("123456"), eight, QStringLiteral("87654321"), false),
         QStringLiteral("两次输入的密码不一致。")},
        {"sign-up: consent checked last", checkSignUp(QStringLiteral("123456"), eight, eight, false),
         QStringLiteral("请先同意服务条款和隐私政策。")},
        {"sign-up: all valid", checkSignUp(QStringLiteral(" 123456"), eight, eight, true), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

// A duration that is a whole number of hours is written in hours, any other in minutes: 120 gives
// 2 hours, while 90 stays 90 minutes. There is no larger unit, so 4320 minutes read as 4320 / 60 =
// 72 hours.
TEST(SignInTrial, MinutesAndHoursAndTheOfferNote)
{
    struct Case {
        int minutes;
        const char *zh;
        const char *en;
    };
    for (const Case &c : std::vector<Case>{{90, "90 分钟", "90 minutes"}, {60, "1 小时", "1 hours"}, {120, "2 小时", "2 hours"},
                                           {30, "30 分钟", "30 minutes"}, {4320, "72 小时", "72 hours"}}) {
        SCOPED_TRACE(c.minutes);
        EXPECT_EQ(trialText(c.minutes, false), QString::fromUtf8(c.zh));
        EXPECT_EQ(trialText(c.minutes, true), QString::fromUtf8(c.en));
    }
    struct Offer {
        SignupOffer offer;
        std::optional<QString> zh;
    };
    // Without a trial there is no note, even if an invitation would give 120 minutes. The
    // invitation part needs invitations switched on and a gain over the plain trial: 120 against
    // 90 is mentioned, 60 against 60 is not.
    const std::vector<Offer> offers = {
        {{.inviteOn = true, .invited = 120, .trial = 0}, std::nullopt},
        {{.inviteOn = true, .invited = 120, .trial = 90}, QStringLiteral("注册即送 90 分钟 体验时间；填邀请码注册送 2 小时。")},
        {{.inviteOn = false, .invited = 120, .trial = 90}, QStringLiteral("注册即送 90 分钟 体验时间。")},
        {{.inviteOn = true, .invited = 60, .trial = 60}, QStringLiteral("注册即送 1 小时 体验时间。")},
    };
    for (const Offer &o : offers) {
        SCOPED_TRACE(o.offer.trial);
        EXPECT_EQ(offerNote(o.offer, false), o.zh);
    }
    // The same offer as the second row, in English. Both durations go through the wording tested
    // above, so one sentence can mix minutes and hours.
    EXPECT_EQ(offerNote({.inviteOn = true, .invited = 120, .trial = 90}, true),
              QStringLiteral("Free trial after sign-up: 90 minutes; 2 hours with an invitation code."));
    EXPECT_EQ(signedUpText(4320, false), QStringLiteral("注册成功，已赠送 72 小时 体验时间。"));
}

// Two forms are read. After the kestro-login: prefix, whatever remains once blanks are trimmed is
// the code, provided that something remains. Without the prefix the text itself must look like a
// code: 20 to 64 letters, digits, underscores or hyphens.
TEST(ScanCode, ReadsThePayloadOrABareCode)
{
    // The longest bare code accepted: 30 + 2 + 32 = 64 characters, with both permitted punctuation
    // marks inside. One more character makes it 65, which is refused below.
    const QString valid64 = QString(30, QLatin1Char('a')) + QStringLiteral("_-") + QString(32, QLatin1Char('9'));
    struct Case {
        QString text;
        std::optional<QString> code;
    };
    // The bare-code rows separate length from alphabet. 19 letters are too short and 20 are
    // enough, but 19 letters and a dot are also 20 long and fail because of the dot. The web
    // address has a permitted length too and fails for its colon, slashes and dots.
    const std::vector<Case> cases = {
        {QStringLiteral("  kestro-login:   KQR0123  "), QStringLiteral("KQR0123")},
        {QStringLiteral("kestro-login:x.y"), QStringLiteral("x.y")}, // the payload's code is not tested further
        {QStringLiteral("kestro-login:"), std::nullopt},
        {QStringLiteral("kestro-login:    "), std::nullopt},
        {QString(19, QLatin1Char('a')), std::nullopt},
        {QString(20, QLatin1Char('a')), QString(20, QLatin1Char('a'))},
        {QString(19, QLatin1Char('a')) + QLatin1Char('.'), std::nullopt},
        {valid64, valid64},
        {valid64 + QLatin1Char('a'), std::nullopt},
        {QStringLiteral("https://example.com/some/long/address"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(readScanCode(c.text), c.code);
    }
}

} // namespace
