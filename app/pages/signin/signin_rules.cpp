/*
 * Turns the state and input of the sign-in screen into plain values, touching no widget and
 * sending no request. A check returns none when the input may go on, otherwise the message for the
 * first rule it breaks, so the order of the tests decides what the user reads. Trial texts, scan
 * codes and QR symbols are likewise worked out from the arguments alone, so no call depends on an
 * earlier one.
 */
#include "pages/signin/signin_rules.h"

#include <QRegularExpression>
#include <qrcodegen/qrcodegen.hpp>
#include <stdexcept>

namespace kestro {

namespace {

constexpr int kCodeLength = 6;
constexpr int kMinPassword = 8;
constexpr int kMinSignUpEmail = 5;
// Must equal the length of kQrPrefix: "kestro-login:" has 13 characters. readScanCode cuts the
// text at this position, so the two have to change together.
constexpr qsizetype kPrefixLength = 13;

// The mailed code, then the password's length, then the repeat; the texts name the password.
std::optional<QString> checkCodeAndPassword(const QString &code, const QString &password, const QString &repeat,
                                            const QString &tooShort, const QString &mismatch)
{
    // Spaces around the code are ignored, so " 123456 " passes. Only the length is tested here.
    // The password below is not trimmed: spaces count towards its 8 characters and must match in
    // the repeat.
    if (code.trimmed().size() != kCodeLength)
        return QStringLiteral("请输入邮件里的 6 位验证码。");
    if (password.size() < kMinPassword)
        return tooShort;
    if (repeat != password)
        return mismatch;
    return std::nullopt;
}

} // namespace

SignInControls signInControls(bool modelBusy, bool pageBusy, SignInStep step, bool fullDevices, bool chosen)
{
    const bool anyBusy = modelBusy || pageBusy;
    // Starts with every control false, so each case sets just the controls of its own step.
    SignInControls c;
    switch (step) {
    case SignInStep::signIn:
        c.segments = !anyBusy;
        // The device choice takes the place of the password form, so the two groups are never
        // active together. Unbinding also needs a chosen row: idle with nothing chosen leaves the
        // button neither busy nor active.
        if (fullDevices) {
            c.deviceRows = !modelBusy;
            c.unbindBusy = modelBusy;
            c.unbindActive = !modelBusy && chosen;
            c.cancelChoice = !modelBusy;
        } else {
            c.email = !anyBusy;
            c.password = !modelBusy;
            c.forgot = !anyBusy;
            c.signInBusy = modelBusy;
            c.signInActive = !modelBusy;
            c.backToMain = !modelBusy;
        }
        break;
    case SignInStep::resetAsk:
        c.backLink = !anyBusy;
        c.email = !anyBusy;
        c.stepBusy = pageBusy;
        c.stepActive = !pageBusy;
        break;
    case SignInStep::resetSet:
    // Both steps take a mailed code and a password and so share their controls; only the consent
    // box tells them apart. The back link waits for either kind of work, the fields for the page's
    // own request alone.
    case SignInStep::signUpFinish:
        c.backLink = !anyBusy;
        c.codeInputs = !pageBusy;
        c.consent = step == SignInStep::signUpFinish && !pageBusy;
        c.stepBusy = pageBusy;
        c.stepActive = !pageBusy;
        c.resend = !pageBusy;
        break;
    case SignInStep::signUpAsk:
        c.segments = !anyBusy;
        c.email = !anyBusy;
        c.codeInputs = !pageBusy;
        c.stepBusy = pageBusy;
        c.stepActive = !pageBusy;
        break;
    case SignInStep::qr:
        c.segments = !anyBusy;
        break;
    }
    return c;
}

std::optional<QString> checkResetEmail(const QString &email)
{
    if (!email.trimmed().contains(QLatin1Char('@')))
        return QStringLiteral("请输入注册时的邮箱。");
    return std::nullopt;
}

std::optional<QString> checkSignUpEmail(const QString &email)
{
    const QString e = email.trimmed();
    // Trimmed first, so outer spaces cannot make up the length: " a@b " counts as 3 and is
    // refused.
    if (!e.contains(QLatin1Char('@')) || e.size() < kMinSignUpEmail)
        return QStringLiteral("请输入邮箱地址。");
    return std::nullopt;
}

std::optional<QString> checkNewPassword(const QString &code, const QString &password, const QString &repeat)
{
    return checkCodeAndPassword(code, password, repeat, QStringLiteral("新密码至少 8 个字符。"),
                                QStringLiteral("两次输入的新密码不一致。"));
}

std::optional<QString> checkSignUp(const QString &code, const QString &password, const QString &repeat, bool agreed)
{
    // The consent is looked at last, so a wrong code or password is reported before a missing
    // agreement.
    if (auto refusal = checkCodeAndPassword(code, password, repeat, QStringLiteral("密码至少 8 个字符。"),
                                            QStringLiteral("两次输入的密码不一致。")))
        return refusal;
    if (!agreed)
        return QStringLiteral("请先同意服务条款和隐私政策。");
    return std::nullopt;
}

QString trialText(int minutes, bool english)
{
    // The first test is needed for 0, which divides by 60 and would otherwise read as 0 hours. 90
    // stays "90 minutes", while 120 becomes "2 hours".
    if (minutes < 60 || minutes % 60 != 0)
        return QString::number(minutes) + (english ? QStringLiteral(" minutes") : QStringLiteral(" 分钟"));
    return QString::number(minutes / 60) + (english ? QStringLiteral(" hours") : QStringLiteral(" 小时"));
}

std::optional<QString> offerNote(const SignupOffer &offer, bool english)
{
    if (offer.trial <= 0)
        return std::nullopt;
    const QString t = trialText(offer.trial, english);
    // The invitation part appears only when it brings more time. With trial 120 and invited 180
    // the note gives 2 hours and 3 hours; with both at 120 it is the plain note below.
    if (offer.inviteOn && offer.trial < offer.invited) {
        const QString i = trialText(offer.invited, english);
        return english ? QStringLiteral("Free trial after sign-up: %1; %2 with an invitation code.").arg(t, i)
                       : QStringLiteral("注册即送 %1 体验时间；填邀请码注册送 %2。").arg(t, i);
    }
    return english ? QStringLiteral("Free trial after sign-up: %1.").arg(t) : QStringLiteral("注册即送 %1 体验时间。").arg(t);
}

QString signedUpText(int minutes, bool english)
{
    const QString t = trialText(minutes, english);
    return english ? QStringLiteral("Signed up. %1 of free trial time added.").arg(t)
                   : QStringLiteral("注册成功，已赠送 %1 体验时间。").arg(t);
}

QString qrPayload(const QString &code)
{
    return QString::fromLatin1(kQrPrefix) + code;
}

std::optional<QString> readScanCode(const QString &text)
{
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1String(kQrPrefix))) {
        // Whatever follows the prefix is taken as the code, without the pattern used for bare
        // codes. A prefix with nothing after it gives none.
        const QString code = t.mid(kPrefixLength).trimmed();
        if (code.isEmpty())
            return std::nullopt;
        return code;
    }
    // Anchored at both ends, so a code inside a longer sentence does not match. Static, so the
    // pattern is built once.
    static const QRegularExpression bare(QStringLiteral("^[A-Za-z0-9_-]{20,64}$"));
    if (bare.match(t).hasMatch())
        return t;
    return std::nullopt;
}

std::vector<std::vector<bool>> qrModules(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const std::vector<std::uint8_t> bytes(utf8.begin(), utf8.end());
    std::vector<std::vector<bool>> grid;
    try {
        const std::vector<qrcodegen::QrSegment> segs{qrcodegen::QrSegment::makeBytes(bytes)};
        // Versions 1 to 40 are tried from the smallest, -1 lets the library choose the mask, and
        // false keeps level M even where a higher one would fit. Text that fits no version makes
        // this throw.
        const qrcodegen::QrCode qr = qrcodegen::QrCode::encodeSegments(segs, qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, -1, false);
        const int n = qr.getSize();
        grid.assign(std::size_t(n), std::vector<bool>(std::size_t(n), false));
        for (int r = 0; r < n; ++r) {
            // getModule takes the column first and the row second, the reverse of the grid's index
            // order.
            for (int c = 0; c < n; ++c)
                grid[std::size_t(r)][std::size_t(c)] = qr.getModule(c, r);
        }
    } catch (const std::exception &) {
        grid.clear(); // too long for any version
    }
    return grid;
}

} // namespace kestro
