/*
 * Takes the current password, the new one and its repetition and passes them to the model's
 * changePassword. A tap on save starts submit as a detached coroutine, while refresh copies the
 * model's busy state and message to the button and the status slot. submit recognises success by
 * the model's message text, so kChanged has to match the model's wording exactly; otherwise the
 * fields would stay filled after a change.
 */
#include "pages/account/password_page.h"

#include "pages/account/account_parts.h"

#include "core/platform/async.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/kit.h"
#include "ui/widgets.h"

#include <QPointer>

namespace kestro {

namespace {
constexpr int kSide = 15;
constexpr int kCardTop = 14;
constexpr int kFieldGap = 14;
constexpr double kSaveH = 46;
// The model's word for a change that went through.
const QString kChanged = QStringLiteral("密码已修改。");

// The masked field shared by the three inputs; key becomes its object name.
RyField *maskedField(const QString &label, const QString &hint, const char *key)
{
    auto *field = new RyField(label, {.password = true, .hint = hint});
    field->setObjectName(QString::fromLatin1(key));
    return field;
}
} // namespace

PasswordPage::PasswordPage(AppModel &model, QWidget *parent) : Page(parent), _model(model)
{
    setObjectName(QStringLiteral("password-page"));
    setFixedSize(kPageW, kPageH);
    _frame = new PageFrame(L(QStringLiteral("修改密码")), [this] { _model.goTo(Screen::settings); }, this);

    CardStyle style;
    style.margin = QMargins(kSide, kCardTop, kSide, 16);
    style.padding = QMargins(16, 16, 16, 16);
    auto *card = new Card(style);
    card->setObjectName(QStringLiteral("password-card"));
    _current = maskedField(QStringLiteral("当前密码"), QStringLiteral("请输入当前密码"), "password-current");
    _next = maskedField(QStringLiteral("新密码（至少 8 个字符）"), QStringLiteral("请输入新密码"), "password-new");
    _repeated = maskedField(QStringLiteral("再次输入新密码"), QStringLiteral("请再次输入新密码"), "password-repeat");
    card->add(_current)->addSpacing(kFieldGap);
    card->add(_next)->addSpacing(kFieldGap);
    card->add(_repeated)->addSpacing(20);
    _save = new RyButton(L(QStringLiteral("保存")), [this] { detach(submit(), QStringLiteral("change-password")); }, kSaveH,
                         _model.busy.held());
    _save->setObjectName(QStringLiteral("password-save"));
    card->add(_save);
    _status = new StatusSlot({.padding = QMarginsF(0, 12, 0, 0)});
    card->add(_status);
    _frame->setChildren({card});
    // Runs last because it needs _save and _status, and it shows a message the model already
    // holds.
    refresh();
}

void PasswordPage::refresh()
{
    _save->setBusy(_model.busy.held());
    _status->setMessage(L(_model.message), _model.messageError);
}

QCoro::Task<> PasswordPage::submit()
{
    // A tap during another operation ends here, before the fields are read.
    if (_model.busy)
        co_return;
    QPointer<PasswordPage> self(this);
    // The texts are copied before the first wait, so typing during the request does not alter what
    // was sent.
    const QString current = _current->text();
    const QString next = _next->text();
    const QString repeated = _repeated->text();
    QCoro::Task<> changing = _model.changePassword(current, next, repeated);
    co_await std::move(changing);
    // The page may have been closed during the wait, and the fields and _model below are reached
    // through it.
    if (!self)
        co_return;
    // Passwords do not stay on screen once they have done their work; after a refusal they stay
    // for a corrected try.
    if (!_model.messageError && _model.message == kChanged) {
        _current->setText(QString());
        _next->setText(QString());
        _repeated->setText(QString());
    }
}

} // namespace kestro
