/*
 * Asks for the password under a red warning and hands it to the model's deleteAccount. The
 * constructor lays the widgets out once; from then on refresh only updates the button and the
 * status slot from the model's busy state and message. A tap starts a detached task, so its
 * outcome comes back through the model's state and not through a return value to this page.
 */
#include "pages/account/delete_account_page.h"

#include "pages/account/account_parts.h"

#include "core/platform/async.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/widgets.h"

#include <QHBoxLayout>

namespace kestro {

namespace {
constexpr int kSide = 15;
constexpr int kCardTop = 14;
constexpr QRgb kWarnGround = 0xFFFEF2F2;
constexpr QRgb kWarnBorder = 0xFFFECACA;
constexpr QRgb kWarnHeading = 0xFFDC2626;
constexpr QRgb kWarnText = 0xFF9B1C1C;
constexpr double kHeadingSize = 14.5;
constexpr double kWarnSize = 13;
constexpr double kWarnLine = 1.5;
constexpr double kWarnIcon = 20;
constexpr double kDeleteH = 44;
constexpr QRgb kDeleteRed = 0xFFDC2626;

// Only the fill depends on busy; text and border keep their defaults, white and none. refresh
// passes the same flag as inert, so the muted colour and the ignored taps go together.
FlatButtonLook deleteLook(bool busy)
{
    return {.fill = busy ? QColor::fromRgba(kMuted) : QColor::fromRgba(kDeleteRed), .height = kDeleteH};
}
} // namespace

DeleteAccountPage::DeleteAccountPage(AppModel &model, QWidget *parent) : Page(parent), _model(model)
{
    setObjectName(QStringLiteral("delete-account-page"));
    setFixedSize(kPageW, kPageH);
    // The target is asked of the model at the tap, not when the page is built, so it follows
    // whatever way back the model holds at that moment.
    _frame = new PageFrame(L(QStringLiteral("删除账号")),
                           [this] { _model.goTo(_model.backOf(Screen::deleteAccount)); }, this);

    // The warning stands in for a confirm card.
    CardStyle warnStyle;
    warnStyle.fill = QColor::fromRgba(kWarnGround);
    warnStyle.border = QColor::fromRgba(kWarnBorder);
    warnStyle.margin = QMargins(kSide, kCardTop, kSide, 12);
    warnStyle.padding = QMargins(16, 14, 16, 14);
    auto *warning = new Card(warnStyle);
    warning->setObjectName(QStringLiteral("delete-warning"));
    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    auto *icon = new QLabel;
    icon->setTextFormat(Qt::PlainText);
    icon->setFont(icons::font(kWarnIcon));
    icon->setText(QString(QChar(icons::WarningAmber)));
    icon->setStyleSheet(QStringLiteral("color:#DC2626;"));
    head->addWidget(icon, 0, Qt::AlignVCenter);
    LabelOptions headingOptions;
    headingOptions.weight = 700;
    head->addWidget(new PlainLabel(L(QStringLiteral("永久删除账号提示")), QColor::fromRgba(kWarnHeading), kHeadingSize, headingOptions), 1);
    warning->addLayout(head);
    warning->addSpacing(8);
    auto *text = new Paragraph(L(QStringLiteral("删除账号后，你的登录、所有设备和还没用完的套餐时间会立即失效，无法恢复。")),
                               textStyle(QColor::fromRgba(kWarnText), kWarnSize, {.height = kWarnLine}), Qt::AlignLeft);
    text->setObjectName(QStringLiteral("delete-warning-text"));
    warning->add(text);

    CardStyle style;
    style.margin = QMargins(kSide, 0, kSide, 16);
    style.padding = QMargins(16, 16, 16, 16);
    auto *card = new Card(style);
    card->setObjectName(QStringLiteral("delete-card"));
    _password = new RyField(QStringLiteral("输入密码以确认"), {.password = true, .hint = QStringLiteral("请输入当前密码")});
    _password->setObjectName(QStringLiteral("delete-password"));
    card->add(_password)->addSpacing(20);
    // The field is read at the tap, so the text goes to the model as it stands then.
    _button = new FlatButton(L(QStringLiteral("删除账号")), deleteLook(false), [this] {
        detach(_model.deleteAccount(_password->text()), QStringLiteral("delete-account"));
    });
    _button->setObjectName(QStringLiteral("delete-confirm"));
    card->add(_button);
    _status = new StatusSlot({.padding = QMarginsF(0, 12, 0, 0)});
    card->add(_status);
    _frame->setChildren({warning, card});
    // Must come last, as it uses _button and _status. It also makes a page opened during a running
    // operation start with the muted, inert button.
    refresh();
}

void DeleteAccountPage::refresh()
{
    // Read once, so that label, colour and inert flag cannot disagree within one refresh.
    const bool busy = _model.busy.held();
    _button->setState(busy ? L(QStringLiteral("请稍候…")) : L(QStringLiteral("删除账号")), deleteLook(busy), busy);
    // The model keeps the message as source text; it is put through L each time it is shown.
    _status->setMessage(L(_model.message), _model.messageError);
}

} // namespace kestro
