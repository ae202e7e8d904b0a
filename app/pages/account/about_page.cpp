/*
 * Builds a fixed-size product page once, in the constructor, and afterwards changes just its
 * status message. build() stacks a centred text block, a group of three rows, the deletion button
 * and the status slot into the frame, and refresh() copies the model's message into that slot.
 * Taps go to the model: links through openLink, which may answer with a message, and screen
 * changes through goTo. The constructor's order matters, because build() fills _frame and
 * refresh() writes to the _status that build() creates.
 */
#include "pages/account/about_page.h"

#include "pages/account/account_parts.h"

#include "core/platform/async.h"
#include "core/service/remote.h"
#include "core/storage/log.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/kit.h"
#include "ui/painters.h"
#include "ui/widgets.h"

#include <QVBoxLayout>

namespace kestro {

namespace {
constexpr int kSide = 15;
constexpr int kBlockTop = 26;
constexpr double kWordmarkH = 26;
constexpr QRgb kBuildFill = 0xFFE6F0FF;
constexpr double kDescriptionSize = 13.5;
constexpr double kDescriptionLine = 1.65;
constexpr double kCreditSize = 11.5;
constexpr double kDeleteH = 46;
constexpr double kDeleteBorderOpacity = 0.35;
} // namespace

QString defaultPrivacyUrl()
{
    // The path is appended as it stands, so kProductSite must not end in a slash.
    return QString::fromLatin1(kProductSite) + QStringLiteral("/privacy");
}

QString defaultTermsUrl()
{
    return QString::fromLatin1(kProductSite) + QStringLiteral("/terms");
}

AboutPage::AboutPage(AppModel &model, QWidget *parent) : Page(parent), _model(model)
{
    setObjectName(QStringLiteral("about-page"));
    setFixedSize(kPageW, kPageH);
    _frame = new PageFrame(L(QStringLiteral("关于 KESTRO")), [this] { _model.goTo(Screen::center); }, this);
    build();
    refresh();
}

void AboutPage::build()
{
    QList<QWidget *> children;

    // The centred block: wordmark, build, description and the font credit.
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("about-block"));
    auto *v = new QVBoxLayout(block);
    v->setContentsMargins(24, kBlockTop, 24, 18);
    v->setSpacing(0);
    v->addWidget(new Wordmark(kWordmarkH, true), 0, Qt::AlignHCenter);
    v->addSpacing(12);
    auto *build = new TextPill(QStringLiteral("Build %1").arg(kBuildNumber),
                               {.color = QColor::fromRgba(kAccent), .fill = QColor::fromRgba(kBuildFill), .size = 12, .padX = 10, .height = 22});
    build->setObjectName(QStringLiteral("about-build"));
    v->addWidget(build, 0, Qt::AlignHCenter);
    v->addSpacing(14);
    LabelOptions centred;
    centred.alignment = Qt::AlignHCenter | Qt::AlignVCenter;
    auto *text = new Paragraph(
        L(QStringLiteral("Kestro 为客户提供高速、稳定、安全的网络服务。本产品只用于工作和学习，请勿进行任何非法活动。")),
        textStyle(QColor::fromRgba(kTextSecondary), kDescriptionSize, {.height = kDescriptionLine}), Qt::AlignHCenter);
    text->setObjectName(QStringLiteral("about-description"));
    v->addWidget(text);
    // The gap is added inside the branch too, so no empty space is left when the font is not
    // loaded. The test is made once, while the page is built.
    if (cjkFontLoaded()) {
        v->addSpacing(10);
        auto *credit = new PlainLabel(L(QStringLiteral("中文字体：MiSans（© 小米）")), QColor::fromRgba(kTextSecondary),
                                      kCreditSize, centred);
        credit->setObjectName(QStringLiteral("font-credit"));
        v->addWidget(credit);
    }
    children << block;

    // Server, privacy policy and terms of service.
    auto open = [this](const char *key, const QString &fallback) {
        // Looked up at the tap and not when the page is built, so a link that changed in between
        // takes effect. Whatever comes back still has to pass openLink's check for an openable
        // address.
        const QString address = Remote::link(QString::fromLatin1(key), fallback);
        // openLink is a coroutine: detach lets it run on after the tap handler has returned.
        detach(_model.openLink(address), QStringLiteral("open-link"));
    };
    // Without onTap and chevron this row just shows its value.
    auto *server = new NavRow(QStringLiteral("服务器"), {.value = QStringLiteral("KESTRO"), .chevron = false});
    server->setObjectName(QStringLiteral("server-row"));
    // The row's lambda holds its own copy of open, because the local one ends with build() while
    // the row lives on.
    auto *privacy = new NavRow(QStringLiteral("隐私政策"), {.onTap = [open] { open("privacy", defaultPrivacyUrl()); }});
    privacy->setObjectName(QStringLiteral("privacy-row"));
    auto *terms = new NavRow(QStringLiteral("服务条款"), {.onTap = [open] { open("terms", defaultTermsUrl()); }});
    terms->setObjectName(QStringLiteral("terms-row"));
    children << new Group({server, privacy, terms});

    // The way to the account deletion; the message shown here is cleared on the way.
    const QColor red = QColor::fromRgba(kError);
    auto *remove = new FlatButton(L(QStringLiteral("删除账号")),
                                  {.fill = Qt::white, .text = red, .border = withOpacity(red, kDeleteBorderOpacity), .height = kDeleteH},
                                  [this] {
                                      // Cleared before the change of screen, or the result of an
                                      // earlier link tap would still be in the model when the next
                                      // screen opens.
                                      _model.setMessage(QString());
                                      _model.goTo(Screen::deleteAccount, Screen::about);
                                  });
    remove->setObjectName(QStringLiteral("delete-account-entry"));
    children << padded(remove, kSide, 18, kSide, 12);

    // Kept in a member because refresh() writes to it after the build.
    _status = new StatusSlot({.padding = QMarginsF(22, 0, 22, 16)});
    children << _status;
    _frame->setChildren(children);
}

void AboutPage::refresh()
{
    _status->setMessage(L(_model.message), _model.messageError);
}

} // namespace kestro
