// The rules of the sign-in, sign-up, password-reset and scan screens that need no widget: which
// control is active in which state, the local checks before a request, the trial texts, the code
// read from a pasted QR text and the QR symbol of a sign-in code.
#pragma once

#include "core/account/signup.h"

#include <QString>
#include <optional>
#include <vector>

namespace kestro {

// The steps of the sign-in screen.
enum class SignInStep {
    signIn = 0,      // e-mail and password (or the device choice after a device-full refusal)
    resetAsk = 1,    // reset: ask for the mailed code
    resetSet = 2,    // reset: code and new password
    signUpAsk = 3,   // sign-up: e-mail and invitation code
    signUpFinish = 4, // sign-up: code, password and consent
    qr = 5,          // QR sign-in
};

// What each control of the sign-in screen does in a state. A control that the step does not show
// is false everywhere. "busy" buttons show the waiting label and take no tap; "active" ones take a tap.
struct SignInControls {
    bool segments = false;      // the segment bar (steps 0, 3, 5)
    bool backLink = false;      // the back link (steps 1, 2, 4)
    bool email = false;         // the shared e-mail field (steps 0, 1, 3)
    bool password = false;      // the sign-in password field
    bool forgot = false;        // "忘记密码"
    bool signInActive = false;  // "登录"
    bool signInBusy = false;
    bool backToMain = false;    // "返回" (shown only with a stored template)
    bool deviceRows = false;    // rows of the device choice
    bool unbindActive = false;  // "解绑所选设备并登录"
    bool unbindBusy = false;
    bool cancelChoice = false;  // "取消" of the device choice
    bool codeInputs = false;    // the code and password fields of steps 2 and 4, the invitation field of 3
    bool consent = false;       // the consent box and its links (step 4)
    bool stepActive = false;    // the main button of steps 1 to 4
    bool stepBusy = false;
    bool resend = false;        // "重新发送验证码" (steps 2 and 4)

    bool operator==(const SignInControls &) const = default;
};

// The one table of the screen: model busy (a sign-in runs), page busy (a reset or sign-up request
// runs), the step, whether the device choice shows and whether a device is chosen in it.
SignInControls signInControls(bool modelBusy, bool pageBusy, SignInStep step, bool fullDevices, bool chosen);

// The local checks; each gives the error message (source text) or none.
std::optional<QString> checkResetEmail(const QString &email);
std::optional<QString> checkSignUpEmail(const QString &email);
std::optional<QString> checkNewPassword(const QString &code, const QString &password, const QString &repeat);
std::optional<QString> checkSignUp(const QString &code, const QString &password, const QString &repeat, bool agreed);

// Minutes as the sign-up screen tells them: whole hours in hours, anything else in minutes.
QString trialText(int minutes, bool english);
// The offer note of the sign-up step; none when the offer grants no trial.
std::optional<QString> offerNote(const SignupOffer &offer, bool english);
// The message after a registration that granted trial time.
QString signedUpText(int minutes, bool english);

// The QR payload of a sign-in code, and its prefix.
inline constexpr const char *kQrPrefix = "kestro-login:";
QString qrPayload(const QString &code);
// The sign-in code in a pasted text: the payload's code, or a bare code of 20 to 64 characters
// of letters, digits, "_" and "-"; none for anything else.
std::optional<QString> readScanCode(const QString &text);

// The dark modules of the QR symbol of a text (level M, byte mode, smallest version, best mask,
// no level boost), row by row; empty when the text does not fit a symbol.
std::vector<std::vector<bool>> qrModules(const QString &text);

} // namespace kestro
