// The sign-in page's requests: sign-in, the device choice, password reset, sign-up and the trial offer.
#include "pages/signin/login_page.h"

#include "core/platform/async.h"
#include "core/service/remote.h"
#include "core/storage/errors.h"
#include "i18n/format.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "model/services.h"
#include "pages/signin/login_controls.h"
#include "pages/signin/login_look.h"
#include "pages/signin/qr_signin.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/paint_util.h"
#include "ui/painters.h"
#include "ui/shadow.h"
#include "ui/widgets.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace kestro {

using namespace login_look;

// ---- operations

QCoro::Task<> LoginPage::runSignIn(QString unbind)
{
    // The page can be destroyed while the sign-in runs. The QPointer then turns null, so no member
    // may be touched after an await before this check.
    const QPointer<LoginPage> self(this);
    auto task = _model.signIn(unbind);
    co_await std::move(task);
    if (!self)
        co_return;
    // The password is wiped once the main screen is reached. After a refusal it stays, because
    // signInUnbinding() sends it again.
    if (_model.screen == Screen::main) {
        _password.clear();
        if (_passwordField)
            _passwordField->setText(QString());
    }
}

void LoginPage::submit()
{
    // A new attempt: the page's old note (such as "password reset") gives way to what the model says.
    if (!_message.isEmpty())
        setMessage(QString());
    // signIn() takes just the device address, so the credentials reach it through the model's
    // fields and must be copied first.
    _model.user = _user;
    _model.password = _password;
    // An old device choice is dropped, so a new device-full refusal starts with no row marked.
    _unbind.clear();
    detach(runSignIn(QString()), QStringLiteral("login"));
}

void LoginPage::signInUnbinding()
{
    if (_unbind.isEmpty() || _model.busy)
        return;
    if (!_message.isEmpty())
        setMessage(QString());
    _model.user = _user;
    _model.password = _password;
    // runSignIn() takes the address by value, so the coroutine keeps its own copy if _unbind
    // changes meanwhile.
    detach(runSignIn(_unbind), QStringLiteral("login"));
}

void LoginPage::chooseDevice(const QString &address)
{
    if (_model.busy)
        return;
    _unbind = address;
    apply();
}

void LoginPage::cancelChoice()
{
    if (_model.busy)
        return;
    _unbind.clear();
    _model.fullDevices.clear();
    // A rebuild run by the notification sets _builtFull anew from fullShown(), so the check below
    // tells whether one is still due.
    _model.setMessage(QString());
    // setMessage notifies; a page driven without the root view rebuilds here.
    if (_builtFull)
        rebuild();
}

bool LoginPage::beginStep(const std::optional<QString> &refusal)
{
    // askCode(), setNew(), askSignupCode() and signUp() share this gate; a second tap during a
    // request is ignored without a message.
    if (_busy)
        return false;
    // A refused input leaves _busy unset, so the user can correct it and try again at once.
    if (refusal) {
        setMessage(*refusal, true);
        return false;
    }
    _busy = true;
    _message.clear();
    apply();
    return true;
}

void LoginPage::stepDone(SignInStep next, const QString &note)
{
    // The fields are set first because rebuild() picks the builder from _step and ends with
    // apply().
    _busy = false;
    _step = next;
    _message = note;
    _error = false;
    rebuild();
}

void LoginPage::stepFailed(std::exception_ptr error)
{
    // _step is left alone, so the user stays on the same step with the typed texts.
    _busy = false;
    setMessage(errorText(error), true);
}

QCoro::Task<> LoginPage::askCode()
{
    const QString email = _user.trimmed();
    // The trimmed copy is both checked and sent; _user keeps what was typed. The resend link runs
    // this too, and stepDone() then lands on the step already shown.
    if (!beginStep(checkResetEmail(email)))
        co_return;
    const QPointer<LoginPage> self(this);
    ModelServices &services = _model.services();
    try {
        auto request = services.requestResetCode(email);
        co_await std::move(request);
        if (!self)
            co_return;
        // The service's own text is not shown: it would tell whether the address has an account.
        stepDone(SignInStep::resetSet, QStringLiteral("如果这个邮箱已注册，验证码已发送，10 分钟内有效。请同时检查垃圾邮件。"));
    } catch (...) {
        if (self)
            stepFailed(std::current_exception());
    }
}

QCoro::Task<> LoginPage::setNew()
{
    if (!beginStep(checkNewPassword(_code, _newPassword, _repeat)))
        co_return;
    const QPointer<LoginPage> self(this);
    ModelServices &services = _model.services();
    // These copies live in the coroutine, so edits in the fields during the request do not reach
    // it.
    const QString email = _user, code = _code, password = _newPassword;
    try {
        auto request = services.resetPassword(email, code, password);
        co_await std::move(request);
        if (!self)
            co_return;
        // Cleared before stepDone(), whose rebuild fills the new fields from these members; the
        // password field therefore comes up empty.
        _code.clear();
        _newPassword.clear();
        _repeat.clear();
        _password.clear();
        stepDone(SignInStep::signIn, QStringLiteral("密码已重设，请用新密码登录。"));
    } catch (...) {
        if (self)
            stepFailed(std::current_exception());
    }
}

QCoro::Task<> LoginPage::askSignupCode()
{
    const QString email = _user.trimmed();
    if (!beginStep(checkSignUpEmail(email)))
        co_return;
    const QPointer<LoginPage> self(this);
    ModelServices &services = _model.services();
    // Each request gets its own cancel object, and the assignment destroys the one of an earlier
    // request.
    _signupCancel = std::make_unique<SignupCancel>();
    const SignupCancel::Flag cancel = _signupCancel->flag();
    try {
        auto request = services.requestSignupCode(email, cancel);
        co_await std::move(request);
        if (!self)
            co_return;
        stepDone(SignInStep::signUpFinish, QStringLiteral("10 分钟内有效，请同时查看垃圾邮箱。"));
    } catch (...) {
        if (self)
            stepFailed(std::current_exception());
    }
}

QCoro::Task<> LoginPage::signUp()
{
    if (!beginStep(checkSignUp(_code, _newPassword, _repeat, _agreed)))
        co_return;
    const QPointer<LoginPage> self(this);
    // The model needs a guard of its own, since it is used after the second await, when the page
    // may be gone.
    const QPointer<AppModel> model(&_model);
    ModelServices &services = _model.services();
    const QString email = _user, code = _code, password = _newPassword, invite = _invite;
    const bool english = isEnglish();
    try {
        auto request = services.registerAccount(email, code, password, invite);
        const int minutes = co_await std::move(request);
        if (!self || !model)
            co_return;
        // The account exists from here on, so the page moves to the sign-in step before signing
        // in. stepDone() is not used, as it would drop _busy, which has to last until the sign-in
        // ends.
        _model.user = email.trimmed();
        _model.password = password;
        _code.clear();
        _newPassword.clear();
        _repeat.clear();
        _invite.clear();
        _step = SignInStep::signIn;
        _agreed = false;
        rebuild();
        auto signIn = model->signIn();
        co_await std::move(signIn);
        // The page has usually gone by now: the sign-in's boot sequence replaced it.
        if (model && model->screen == Screen::main) {
            if (self) {
                _password.clear();
                if (_passwordField)
                    _passwordField->setText(QString());
            }
            // The note goes to the model because the page's own message line may no longer exist;
            // zero minutes give no note.
            if (minutes > 0)
                model->setMessage(signedUpText(minutes, english));
        }
    } catch (...) {
        // A failed registration and a thrown sign-in error both land here. In the first case _step
        // is still the sign-up step and the code and passwords are kept.
        if (!self)
            co_return;
        setMessage(errorText(std::current_exception()), true);
    }
    if (self) {
        _busy = false;
        apply();
    }
}

QCoro::Task<> LoginPage::loadOffer()
{
    const QPointer<LoginPage> self(this);
    ModelServices &services = _model.services();
    const bool english = isEnglish();
    std::optional<SignupOffer> offer;
    try {
        auto request = services.signupOffer();
        offer = co_await std::move(request);
    } catch (...) {
        offer.reset(); // the screen then shows no offer
    }
    if (!self || !offer)
        co_return;
    if (const auto note = offerNote(*offer, english)) {
        _offerNote = *note;
        // Without a holder just the text is kept. The old card is deleted at once, not later, so
        // the holder no longer has it when apply() runs.
        if (_noteHolder) {
            // A newer note replaces the card.
            if (QWidget *old = _noteHolder->findChild<QWidget *>(QStringLiteral("note-card")))
                delete old;
        }
        apply();
    }
}

} // namespace kestro
