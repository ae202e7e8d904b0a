// The sign-in page's step contents: one builder per step and the shared field, button and link builders.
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

// ---- building

RyField *LoginPage::emailField()
{
    // The sign-in, reset and sign-up steps each build this field over _user, so an address typed
    // in one is there in the next.
    auto *field = new RyField(QStringLiteral("邮箱"), {.boxed = true, .icon = icons::MailOutline, .hint = QStringLiteral("请输入邮箱")});
    field->setObjectName(QStringLiteral("email"));
    field->setText(_user);
    // rebuild() deletes the field with the rest of the content, so each edit is stored in the
    // member, from which the next field is filled.
    connect(field->input(), &QLineEdit::textChanged, this, [this](const QString &t) { _user = t; });
    _emailField = field;
    return field;
}

RyField *LoginPage::textField(const QString &label, char16_t icon, QString *text, bool password,
                              std::function<void()> onSubmitted)
{
    auto *field = new RyField(label, {.password = password, .onSubmitted = std::move(onSubmitted), .boxed = true, .icon = icon});
    field->setText(*text);
    // The lambda keeps the bare pointer, so `text` must point to a member of this page. With
    // `this` as context the connection ends with the page.
    connect(field->input(), &QLineEdit::textChanged, this, [text](const QString &t) { *text = t; });
    return field;
}

QWidget *LoginPage::messageLine()
{
    // The line starts empty. Each builder adds a new one, and _messageLine follows the newest, the
    // old one having been deleted with its content.
    auto *line = new PlainLabel(QString(), QColor::fromRgba(kTextSecondary), 12.5);
    line->setObjectName(QStringLiteral("message"));
    _messageLine = line;
    return line;
}

void LoginPage::addCodeFields(QVBoxLayout *column, const QString &newLabel, const QString &repeatLabel, int gap,
                              const std::function<void()> &onSubmitted)
{
    // Both code steps write to the same three members, which setNew() and signUp() clear on
    // success. Until then a rebuild, such as after a resend, brings the typed texts back.
    auto *code = textField(QStringLiteral("验证码（6 位）"), kPinGlyph, &_code, false);
    code->setObjectName(QStringLiteral("code"));
    auto *next = textField(newLabel, icons::LockOutline, &_newPassword, true);
    next->setObjectName(QStringLiteral("new-password"));
    auto *repeat = textField(repeatLabel, icons::LockOutline, &_repeat, true, onSubmitted);
    repeat->setObjectName(QStringLiteral("repeat"));
    // The gap goes before the second and third field, so the spacing above the first is left to
    // the caller.
    for (RyField *f : {code, next, repeat}) {
        if (f != code)
            column->addSpacing(gap);
        column->addWidget(f);
        _codeInputs << f;
    }
}

void LoginPage::addStepButton(QVBoxLayout *column, const QString &label, std::function<void()> action, int height)
{
    _stepLabel = label;
    _stepButton = new RyButton(_stepLabel, std::move(action), height, false, true);
    _stepButton->setObjectName(QStringLiteral("step-button"));
    column->addWidget(_stepButton);
}

void LoginPage::addResendLink(QVBoxLayout *column, std::function<void()> action)
{
    _resend = new TextLink(L(QStringLiteral("重新发送验证码")), QColor::fromRgba(kAccent), 13, std::move(action));
    _resend->setObjectName(QStringLiteral("resend"));
    column->addWidget(_resend, 0, Qt::AlignHCenter);
}

void LoginPage::rebuild()
{
    // These three steps show the segment bar; the two reset steps and the last sign-up step show a
    // back link instead.
    const bool segmented = _step == SignInStep::signIn || _step == SignInStep::signUpAsk || _step == SignInStep::qr;
    // Read before anything changes, as the bar is shown or hidden further down. isHidden() reports
    // an explicit hide, so the answer does not depend on the page itself being on screen.
    const bool barShown = _segments && !_segments->isHidden();
    // This has to run while the old content still exists, since a picture of it is what fades out.
    // On the first build _shownStep is empty and nothing leaves. From signUpAsk to signUpFinish
    // the bar leaves too; from signIn to signUpAsk it stays.
    if (_shownStep && _step != *_shownStep)
        leaveContent(barShown && !segmented);
    // The choice between sign-in form and device list is stored here and read again below and in
    // cancelChoice(), so both go by what was really built.
    _builtFull = fullShown();
    _builtStep = _step;
    // The builders append to these lists, so they are emptied first; otherwise null pointers to
    // the deleted widgets would pile up. The single QPointers turn null by themselves.
    _deviceMarks.clear();
    _deviceRows.clear();
    _codeInputs.clear();
    _consentLinks.clear();
    // Deleted at once, with all its child widgets. The segment bar survives because its parent is
    // _column.
    delete _content;
    _content = new QWidget(_column);
    _content->setGeometry(0, 0, _column->width(), _column->height());
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(kShadowRoom, 0, kShadowRoom, 0);
    column->setSpacing(0);

    // The segment bar stands over the content at the column's top and stays while the step changes
    // between its three steps, so that its pill slides; the content leaves room for it.
    bool barEnters = false;
    if (segmented) {
        // Step to index here and index to step in the callback below must mirror each other: 0 is
        // signIn, 1 signUpAsk, 2 qr.
        const int index = _step == SignInStep::signIn ? 0 : _step == SignInStep::signUpAsk ? 1 : 2;
        if (!_segments) {
            const QStringList labels = isEnglish() ? QStringList{QStringLiteral("Sign in"), QStringLiteral("Sign up"), QStringLiteral("QR code")}
                                                   : QStringList{QStringLiteral("密码登录"), QStringLiteral("邮箱注册"), QStringLiteral("二维码登录")};
            _segments = new AuthSegmentBar(index, labels, [this](int i) {
                const SignInStep next = i == 0 ? SignInStep::signIn : i == 1 ? SignInStep::signUpAsk : SignInStep::qr;
                if (next != _step)
                    goStep(next);
            }, _column);
            _segments->setObjectName(QStringLiteral("segments"));
        }
        // Set on each rebuild, because the step also changes without a tap on the bar: after
        // signUp() it goes from signUpFinish to signIn, index 0.
        _segments->setIndex(index);
        _segments->setGeometry(kShadowRoom, 0, kColumnWidth, _segments->height());
        // The new _content is a later sibling that covers the whole column, so without raise() it
        // would lie over the bar and take its clicks.
        _segments->raise();
        barEnters = !barShown;
        _segments->show();
        column->addSpacing(_segments->height());
    } else {
        if (_segments)
            _segments->hide(); // it leaves with the old content's picture
        const bool signUp = _step == SignInStep::signUpFinish;
        const bool en = isEnglish();
        const QString text = signUp ? (en ? QStringLiteral("Back to sign up") : QStringLiteral("返回修改邮箱"))
                                    : (en ? QStringLiteral("Back to sign in") : QStringLiteral("返回密码登录"));
        const QString title = signUp ? (en ? QStringLiteral("Verify email") : QStringLiteral("完成注册"))
                                     : (en ? QStringLiteral("Reset password") : QStringLiteral("重置密码"));
        // Back from signUpFinish leads to signUpAsk, where the address can be changed; both reset
        // steps lead straight to signIn, so resetSet does not pass through resetAsk again.
        _backLink = new BackLinkRow(text, title, [this] {
            goStep(_step == SignInStep::signUpFinish ? SignInStep::signUpAsk : SignInStep::signIn);
        });
        _backLink->setObjectName(QStringLiteral("back-link"));
        column->addWidget(_backLink);
    }
    column->addSpacing(highSheet(_step) ? 12 : 20);

    switch (_step) {
    // The device choice is not a step of its own: _step stays signIn and _builtFull selects the
    // contents.
    case SignInStep::signIn:
        if (_builtFull)
            buildDeviceChoice(column);
        else
            buildSignIn(column);
        break;
    case SignInStep::resetAsk:
        buildResetAsk(column);
        break;
    case SignInStep::resetSet:
        buildResetSet(column);
        break;
    case SignInStep::signUpAsk:
        buildSignUpAsk(column);
        break;
    case SignInStep::signUpFinish:
        buildSignUpFinish(column);
        break;
    case SignInStep::qr:
        _qr = new QrSignIn(_model);
        column->addWidget(_qr);
        break;
    }
    // The stretch takes the height left over, so the widgets stay together at the top.
    column->addStretch(1);
    _content->show();
    // An empty _shownStep compares unequal to any step, so the first build has its entrance too.
    if (_step != _shownStep) {
        // A new step fades in, rising from 3 % of its height; a rebuild of the same step does not move.
        _shownStep = _step;
        // The effect starts fully transparent, so the content does not flash before the first
        // animation tick. The widget owns the effect, and both go at the next rebuild.
        auto *fade = new QGraphicsOpacityEffect(_content);
        fade->setOpacity(0);
        _content->setGraphicsEffect(fade);
        // A bar that was not shown comes in with the content (one still coming in goes on with it).
        if (barEnters && !AnimationTicker::instant()) {
            _segmentsEnter = true;
            // The content's effect does not reach the bar, which is its sibling, so the bar needs
            // a fade of its own.
            auto *barFade = new QGraphicsOpacityEffect(_segments);
            barFade->setOpacity(0);
            _segments->setGraphicsEffect(barFade);
        }
        // Put back to 0 first, so that an entrance cut short by another step change starts over
        // instead of going on from the middle.
        _enter.set(0);
        _enter.animateTo(1, kEnterMs, Easing::EaseOutCubic);
        moveContent();
    }

    _tagline->setVisible(!highSheet(_step));
    const double top = highSheet(_step) ? kSheetHigh : kSheetLow;
    // A sheet at rest at the right height is left alone. One still sliding there has the right
    // target but another value, so it is sent on to the same height.
    if (_sheetTop.target() != top || _sheetTop.value() != top)
        _sheetTop.animateTo(top, kSheetMs, Easing::EaseInOutCubic);
    layoutSheet();
    rebuildHeader();
    apply();
}

void LoginPage::buildSignIn(QVBoxLayout *column)
{
    column->addWidget(emailField());
    column->addSpacing(kFieldGap + 2);
    // Built before the password field, which takes the link as its trailing widget.
    _forgot = new TextLink(L(QStringLiteral("忘记密码")), QColor::fromRgba(kAccent), 12.5,
                           [this] { goStep(SignInStep::resetAsk); });
    _forgot->setObjectName(QStringLiteral("forgot"));
    auto *password = new RyField(QStringLiteral("密码"), {.password = true,
                                                        .onSubmitted = [this] { submit(); },
                                                        .boxed = true,
                                                        .icon = icons::LockOutline,
                                                        .hint = QStringLiteral("请输入密码"),
                                                        .trailing = _forgot});
    password->setObjectName(QStringLiteral("password"));
    password->setText(_password);
    connect(password->input(), &QLineEdit::textChanged, this, [this](const QString &t) { _password = t; });
    // Kept so that runSignIn() and signUp() can empty the visible field without a rebuild.
    _passwordField = password;
    column->addWidget(password);
    column->addSpacing(18);
    _signInButton = new RyButton(L(QStringLiteral("登录")), [this] { submit(); }, kButtonHeight, false, true);
    _signInButton->setObjectName(QStringLiteral("sign-in"));
    column->addWidget(_signInButton);
    // The way back to the main screen is offered just when the services have a template; otherwise
    // _backToMain stays null. It goes through the model, as it leaves the page and not merely the
    // step.
    if (_model.services().hasTemplate()) {
        column->addSpacing(8);
        _backToMain = new TextLink(L(QStringLiteral("返回")), QColor::fromRgba(kTextSecondary), 13,
                                   [this] { _model.goTo(Screen::main); });
        _backToMain->setObjectName(QStringLiteral("back-to-main"));
        column->addWidget(_backToMain, 0, Qt::AlignHCenter);
    }
    column->addSpacing(8);
    column->addWidget(messageLine());
}

void LoginPage::buildDeviceChoice(QVBoxLayout *column)
{
    column->addWidget(new PlainLabel(L(QStringLiteral("设备名额已用完。请选择一台不用的设备解绑，然后继续登录：")),
                                     QColor::fromRgba(kTextPrimary), 13.5, {.lineHeight = 1.4}));
    column->addSpacing(8);

    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    // The rows are a snapshot of the model's list, so a changed list needs a rebuild to show.
    for (const FullDevice &d : _model.fullDevices) {
        auto *row = new Card(CardStyle{.radius = 12, .margin = QMargins(0, 0, 0, 0), .padding = QMargins(12, 9, 12, 9)});
        auto *line = new QHBoxLayout;
        line->setSpacing(10);
        // Compared with _unbind, so the chosen row is still marked when the list is built again.
        auto *mark = new RadioMark(d.address == _unbind, 20);
        line->addWidget(mark, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        QString title = d.name + QStringLiteral(" · ") + deviceTypeLabel(d.type);
        // A device named "Desk" with version 1.2 gets its name, its type and "(应用版本: 1.2)";
        // without a version the brackets are left out.
        if (!d.appVersion.isEmpty())
            title += QStringLiteral(" (") + L(QStringLiteral("应用版本")) + QStringLiteral(": ") + d.appVersion + QStringLiteral(")");
        texts->addWidget(new PlainLabel(title, QColor::fromRgba(kTextPrimary), 14, {.weight = 600, .maxLines = 2}));
        QStringList details;
        if (!d.model.isEmpty())
            details << L(QStringLiteral("设备型号")) + QStringLiteral(": ") + d.model;
        // One line at most comes from this chain, and the first match wins: a device with a login
        // time shows that time even when it is online. lastSeen is shown as received, without
        // localTimeText().
        if (!d.lastLoginAt.isEmpty())
            details << L(QStringLiteral("最后登录时间")) + QStringLiteral(": ") + localTimeText(d.lastLoginAt);
        else if (d.online)
            details << L(QStringLiteral("最后在线")) + QStringLiteral(": ") + L(QStringLiteral("在线"));
        else if (!d.lastSeen.isEmpty())
            details << L(QStringLiteral("最后在线")) + QStringLiteral(": ") + d.lastSeen;
        if (!d.addedAt.isEmpty())
            details << L(QStringLiteral("首次登录时间")) + QStringLiteral(": ") + localTimeText(d.addedAt);
        for (const QString &detail : details)
            texts->addWidget(new PlainLabel(detail, QColor::fromRgba(kTextSecondary), 12, {.maxLines = 2}));
        line->addLayout(texts, 1);
        row->addLayout(line);
        // The tap handler needs its own copy, since `d` refers to an entry of the model's list,
        // which cancelChoice() clears.
        const QString address = d.address;
        tappable([this, address] { chooseDevice(address); }, row);
        rows->addWidget(row);
        // Each mark is stored with its address, so it can be matched against _unbind without
        // building the list again; chooseDevice() calls just apply().
        _deviceMarks.append({QPointer<RadioMark>(mark), address});
        _deviceRows.append(QPointer<QWidget>(row));
    }
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("device-list"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scroll area, viewport and list each have a background of their own, so all three are made
    // transparent to let the sheet show through.
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;border:none;}"));
    scroll->viewport()->setAutoFillBackground(false);
    list->setAttribute(Qt::WA_TranslucentBackground);
    list->setStyleSheet(QStringLiteral("background:transparent;"));
    scroll->setWidget(list);
    // The width is fixed before the height is measured, because wrapped labels get taller as the
    // list gets narrower.
    list->setFixedWidth(kColumnWidth);
    list->adjustSize();
    // heightForWidth() gives -1 when the layout's height does not depend on its width, and the
    // size hint is used then. A short list gets just its own height; one above kDeviceListMax is
    // cut to that and scrolls.
    scroll->setFixedHeight(std::min(kDeviceListMax, list->heightForWidth(kColumnWidth) > 0 ? list->heightForWidth(kColumnWidth)
                                                                                            : list->sizeHint().height()));
    column->addWidget(scroll);
    column->addSpacing(10);

    // A tap with no row chosen does nothing, as signInUnbinding() returns on an empty address.
    _unbindButton = new RyButton(L(QStringLiteral("解绑所选设备并登录")), [this] { signInUnbinding(); }, kButtonHeight, false, true);
    _unbindButton->setObjectName(QStringLiteral("unbind-sign-in"));
    column->addWidget(_unbindButton);
    column->addSpacing(8);
    _cancelChoice = new TextLink(L(QStringLiteral("取消")), QColor::fromRgba(kAccent), 13, [this] { cancelChoice(); });
    _cancelChoice->setObjectName(QStringLiteral("cancel-choice"));
    column->addWidget(_cancelChoice, 0, Qt::AlignHCenter);
    column->addSpacing(2);
    column->addWidget(messageLine());
}

void LoginPage::buildResetAsk(QVBoxLayout *column)
{
    column->addWidget(emailField());
    column->addSpacing(8);
    column->addWidget(new PlainLabel(L(QStringLiteral("输入注册邮箱，我们将向您发送 6 位验证码")),
                                     QColor::fromRgba(kTextSecondary), 12.5));
    column->addSpacing(18);
    // askCode() is a coroutine while the button wants a plain callback, so detach() starts it
    // without anyone waiting for the result.
    addStepButton(column, L(QStringLiteral("发送验证码")), [this] { detach(askCode(), QStringLiteral("reset-code")); }, kButtonHeight);
    column->addSpacing(10);
    column->addWidget(messageLine());
}

void LoginPage::buildResetSet(QVBoxLayout *column)
{
    // One action serves both the button and submitting the last field, so the two cannot drift
    // apart.
    const auto setPassword = [this] { detach(setNew(), QStringLiteral("reset-password")); };
    addCodeFields(column, QStringLiteral("新密码（至少 8 位）"), QStringLiteral("再输一次新密码"), kFieldGap - 2, setPassword);
    column->addSpacing(16);
    addStepButton(column, L(QStringLiteral("设置新密码")), setPassword, kButtonHeight);
    column->addSpacing(8);
    // This step has no e-mail field; the code goes to the address still held in _user from the
    // step before.
    addResendLink(column, [this] { detach(askCode(), QStringLiteral("reset-code")); });
    column->addSpacing(4);
    column->addWidget(messageLine());
}

void LoginPage::buildSignUpAsk(QVBoxLayout *column)
{
    column->addWidget(emailField());
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("offer-note"));
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 12, 0, 0);
    // The holder starts hidden and empty, because the offer may arrive before or after this step
    // is built. Its top margin lies inside it, so while hidden it takes no room in the column.
    holder->setVisible(false);
    _noteHolder = holder;
    column->addWidget(holder);
    column->addSpacing(kFieldGap + 2);
    // The invite code is not part of the code request. It waits in _invite through the next step,
    // until signUp() sends it with the registration.
    auto *invite = textField(QStringLiteral("邀请码（选填）"), icons::CardGiftcard, &_invite, false,
                             [this] { detach(askSignupCode(), QStringLiteral("signup-code")); });
    invite->setObjectName(QStringLiteral("invite"));
    // The list is not limited to the fields of addCodeFields(); the invite field joins it here.
    _codeInputs << invite;
    column->addWidget(invite);
    column->addSpacing(18);
    addStepButton(column, L(QStringLiteral("发送验证码")), [this] { detach(askSignupCode(), QStringLiteral("signup-code")); },
                  kButtonHeight);
    column->addSpacing(10);
    column->addWidget(messageLine());
}

void LoginPage::buildSignUpFinish(QVBoxLayout *column)
{
    // The trailing underscore is needed because `register` is a reserved word in C++. The button
    // and the last field share this action.
    const auto register_ = [this] { detach(signUp(), QStringLiteral("signup")); };
    addCodeFields(column, QStringLiteral("设置密码（至少 8 位）"), QStringLiteral("再输一次密码"), kFieldGap - 4, register_);
    column->addSpacing(12);

    auto *consent = new QWidget;
    consent->setObjectName(QStringLiteral("consent"));
    auto *row = new QHBoxLayout(consent);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The state lives in _agreed, not in the box: a tap asks for the opposite value, a rebuild
    // after a resend restores the tick, and signUp() checks the member.
    _consentBox = new CheckBox(_agreed, [this] { setAgreed(!_agreed); });
    row->addWidget(_consentBox);
    auto *agree = new QLabel(L(QStringLiteral("我同意")));
    agree->setTextFormat(Qt::PlainText);
    restyle(agree, QColor::fromRgba(kTextSecondary), 12.5);
    row->addWidget(agree);
    // The second argument is the product site with the path appended, such as "/terms". The links
    // below copy this lambda, which holds nothing but `this`, so it still works after the builder
    // has returned.
    const auto open = [this](const char *key, const char *path) {
        const QString address = Remote::link(QString::fromLatin1(key), QString::fromLatin1(kProductSite) + QString::fromLatin1(path));
        detach(_model.openLink(address), QStringLiteral("open-link"));
    };
    auto *terms = new TextLink(L(QStringLiteral("服务条款")), QColor::fromRgba(kAccent), 12.5, [open] { open("terms", "/terms"); });
    auto *dot = new QLabel(QStringLiteral(" · "));
    restyle(dot, QColor::fromRgba(kTextSecondary), 12.5);
    auto *privacy = new TextLink(L(QStringLiteral("隐私政策")), QColor::fromRgba(kAccent), 12.5,
                                 [open] { open("privacy", "/privacy"); });
    row->addWidget(terms);
    row->addWidget(dot);
    row->addWidget(privacy);
    row->addStretch(1);
    _consentLinks << terms << privacy;
    column->addWidget(consent);
    column->addSpacing(12);

    addStepButton(column, L(QStringLiteral("注册并登录")), register_, kSignUpButtonHeight);
    column->addSpacing(6);
    // A successful resend ends on this same step, so the content is rebuilt without the entrance
    // and the typed texts and the consent are kept.
    addResendLink(column, [this] { detach(askSignupCode(), QStringLiteral("signup-code")); });
    column->addSpacing(2);
    column->addWidget(messageLine());
}

} // namespace kestro
