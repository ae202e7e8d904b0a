// The sign-in screen: sign-in with e-mail and password (with the device choice after a device-full
// refusal), password reset in two steps, sign-up in two steps and QR sign-in, on one page.
#pragma once

#include "core/account/signup.h"
#include "pages/anim_controller.h"
#include "pages/page.h"
#include "pages/signin/qr_signin.h"
#include "pages/signin/signin_rules.h"
#include "ui/animation.h"

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class QVBoxLayout;

namespace kestro {

class AppModel;
class PlainLabel;
class QrSignIn;
class RyButton;
class RyField;
class RadioMark;
class TextLink;
class AuthSegmentBar;
class BackLinkRow;
class CheckBox;
class LeavingPicture;

class LoginPage : public Page {
public:
    explicit LoginPage(AppModel &model, QWidget *parent = nullptr);
    ~LoginPage() override;

    void refresh() override;

    // State the tests read.
    SignInStep step() const { return _step; }
    QString message() const { return _message; }
    bool messageIsError() const { return _error; }
    bool pageBusy() const { return _busy; }
    bool agreed() const { return _agreed; }
    QString offerNoteText() const { return _offerNote; }
    QString unbindAddress() const { return _unbind; }
    // The text the message line shows now ("" when it is hidden).
    QString shownMessage() const;
    // The controls' state as the table gives it now.
    SignInControls controls() const;
    QrSignIn *qrPanel() const { return _qr; }

    // The operations behind the buttons (the tests call them too).
    void goStep(SignInStep step);
    void submit();
    void signInUnbinding();
    void chooseDevice(const QString &address);
    void cancelChoice();
    QCoro::Task<> askCode();
    QCoro::Task<> setNew();
    QCoro::Task<> askSignupCode();
    QCoro::Task<> signUp();
    QCoro::Task<> loadOffer();
    void setAgreed(bool agreed);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void setMessage(const QString &text, bool error = false);
    void rebuild();
    void rebuildHeader();
    // The old header and step contents stay as fading pictures while the new ones come in.
    void leaveHeader();
    // withBar: the segment bar leaves too (the new step has none).
    void leaveContent(bool withBar);
    void apply();
    void layoutSheet();
    void moveContent();
    bool fullShown() const;
    QCoro::Task<> runSignIn(QString unbind);

    // Builders of the step contents.
    void buildSignIn(QVBoxLayout *column);
    void buildDeviceChoice(QVBoxLayout *column);
    void buildResetAsk(QVBoxLayout *column);
    void buildResetSet(QVBoxLayout *column);
    void buildSignUpAsk(QVBoxLayout *column);
    void buildSignUpFinish(QVBoxLayout *column);
    RyField *emailField();
    RyField *textField(const QString &label, char16_t icon, QString *text, bool password,
                       std::function<void()> onSubmitted = {});
    QWidget *messageLine();
    // The code, new password and repeat fields of a code step; submitting the last runs onSubmitted.
    void addCodeFields(QVBoxLayout *column, const QString &newLabel, const QString &repeatLabel, int gap,
                       const std::function<void()> &onSubmitted);
    void addStepButton(QVBoxLayout *column, const QString &label, std::function<void()> action, int height);
    void addResendLink(QVBoxLayout *column, std::function<void()> action);

    // Starts a request step unless one runs or the input is refused (the refusal is shown).
    bool beginStep(const std::optional<QString> &refusal);
    // Ends a request step: on to `next` with a note, or back with the error.
    void stepDone(SignInStep next, const QString &note);
    void stepFailed(std::exception_ptr error);

    AppModel &_model;

    // The six text controllers.
    QString _user;
    QString _password;
    QString _invite;
    QString _code;
    QString _newPassword;
    QString _repeat;

    SignInStep _step = SignInStep::signIn;
    bool _agreed = false;
    QString _offerNote;
    QString _message;
    bool _error = false;
    bool _busy = false;
    QString _unbind;
    // The proof of work of a code request; destroying it (with the page) stops the search.
    std::unique_ptr<SignupCancel> _signupCancel;

    // What the current content was built for.
    bool _builtFull = false;
    SignInStep _builtStep = SignInStep::signIn;

    // Sheet position (slides between the two heights).
    AnimatedValue _sheetTop;
    // The entrance of a new step's content (0 to 1), and the step it was run for.
    AnimatedValue _enter;
    std::optional<SignInStep> _shownStep;
    // The header's cross-fade, run when the step changes or the message turns empty or not empty;
    // what the shown header was built for.
    AnimController _headerFade;
    std::optional<std::pair<SignInStep, bool>> _headerKey;
    QPointer<LeavingPicture> _leavingHeader;
    // The old step's contents fading out (with the new ones' entrance).
    AnimController _leave;
    QPointer<LeavingPicture> _leavingContent;

    QWidget *_header = nullptr;
    QLabel *_tagline = nullptr;
    QWidget *_column = nullptr;
    QWidget *_content = nullptr;
    QPointer<AuthSegmentBar> _segments;
    bool _segmentsEnter = false; // the bar comes in with the content (it was not shown)
    QPointer<BackLinkRow> _backLink;
    QPointer<RyField> _emailField;
    QPointer<RyField> _passwordField;
    QPointer<TextLink> _forgot;
    QPointer<RyButton> _signInButton;
    QPointer<TextLink> _backToMain;
    QList<QPair<QPointer<RadioMark>, QString>> _deviceMarks;
    QList<QPointer<QWidget>> _deviceRows;
    QPointer<RyButton> _unbindButton;
    QPointer<TextLink> _cancelChoice;
    QList<QPointer<RyField>> _codeInputs;
    QPointer<CheckBox> _consentBox;
    QList<QPointer<TextLink>> _consentLinks;
    QPointer<RyButton> _stepButton;
    QString _stepLabel;
    QPointer<TextLink> _resend;
    QPointer<PlainLabel> _messageLine;
    QPointer<QWidget> _noteHolder;
    QPointer<QrSignIn> _qr;
};

} // namespace kestro
