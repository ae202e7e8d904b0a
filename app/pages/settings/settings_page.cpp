/*
 * Builds the settings rows from the model and the settings store, and rebuilds them only when
 * something they show has changed. refresh() takes the displayed values joined by signature(),
 * compares them with those of the last build and calls rebuild() on a difference. Taps go to the
 * model or to the copy feedback, whose change signal leads back to refresh(). A value newly shown
 * on a row therefore has to go into signature() too, or the row keeps its old text until something
 * else changes.
 */
#include "pages/settings/settings_page.h"

#include "core/engine/lines.h"
#include "core/platform/async.h"
#include "core/service/remote.h"
#include "core/storage/settings.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/kit.h"
#include "ui/widgets.h"

namespace kestro {

namespace {
constexpr QRgb kPillBlueGround = 0xFFEAF2FF;
constexpr QRgb kPillGreen = 0xFF16A34A;
constexpr QRgb kPillGreenGround = 0xFFECFDF5;

// Kept in source form: rebuild() passes the model's message through L(), so the text follows a
// language switch while it is still displayed.
const char *const kInviteCopied = "邀请码已复制，分享给新朋友，对方注册时填写。";

CopyPillLook pillLook(bool copied)
{
    CopyPillLook look;
    look.color = QColor::fromRgba(copied ? kPillGreen : kAccent);
    look.fill = QColor::fromRgba(copied ? kPillGreenGround : kPillBlueGround);
    look.size = 11.5;
    look.weight = 600;
    look.icon = false;
    look.padding = QMargins(10, 4, 10, 4);
    return look;
}

// Returns translated text, unlike closeLabel() and langLabel(). The tick is added after the
// translation, so the looked-up key stays the bare word.
QString pillText(bool copied)
{
    return copied ? L(QStringLiteral("已复制")) + QStringLiteral(" ✓") : L(QStringLiteral("复制"));
}

// Hands the widget back, so a row can be created, named and appended in one expression.
QWidget *named(QWidget *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// An unset value counts as "quit"; a stored value other than "quit" reads as minimising. The two
// texts are the same as the option texts of the close row in rebuild().
QString closeLabel()
{
    return setting(QStringLiteral("close"), "quit") == QLatin1String("quit") ? QStringLiteral("退出程序")
                                                                            : QStringLiteral("最小化到后台");
}

// Each language is named in its own script, without L(). A code that is neither "en" nor "zht"
// falls through to Simplified Chinese.
QString langLabel()
{
    const QString lang = setting(QStringLiteral("lang"), "zh");
    if (lang == QLatin1String("en"))
        return QStringLiteral("English");
    if (lang == QLatin1String("zht"))
        return QStringLiteral("繁體中文");
    return QStringLiteral("简体中文");
}

// Only "smart" gives the smart label; an unset or other mode reads as global. With no stored mode
// and the method at "auto" the result is 全局/自动 before translation.
QString connectionText(const AppModel &model)
{
    const QString mode = setting(QStringLiteral("mode"), "global") == QLatin1String("smart") ? L(QStringLiteral("智能"))
                                                                                           : L(QStringLiteral("全局"));
    const QString line = Lines::proto() == QLatin1String("auto") ? L(QStringLiteral("自动")) : L(model.protoLabel());
    return mode + QStringLiteral("/") + line;
}
} // namespace

SettingsPage::SettingsPage(AppModel &model, QWidget *parent) : Page(parent), _model(model)
{
    setObjectName(QStringLiteral("settings-page"));
    resize(kPageW, kPageH);
    // _copied and _frame must both exist before the refresh() below: signature() reads the copied
    // state and rebuild() fills the frame.
    _copied = new CopyFeedback(kCopiedMs, this);
    // A change of the copied state flips the last field of the signature, so refresh() rebuilds
    // and the pill is made anew with the other look.
    connect(_copied, &CopyFeedback::changed, this, [this] { refresh(); });
    _frame = new PageFrame(L(QStringLiteral("设置")), [this] { _model.goTo(Screen::center); }, this);
    refresh();
}

QString SettingsPage::connectionValue(const AppModel &model)
{
    return connectionText(model);
}

// A disabled or remotely hidden invitation feature suppresses the whole block, whatever the member
// holds. The records row depends on the member's own code, not on the inviter: a code without an
// inviter gives "invite-code" and "invite-records", an inviter without a code gives "inviter"
// alone.
QStringList SettingsPage::inviteRows(bool enabled, bool hiddenRemotely, const QString &code, const QString &inviter)
{
    QStringList rows;
    if (!enabled || hiddenRemotely)
        return rows;
    if (!code.isEmpty())
        rows << QStringLiteral("invite-code");
    if (!inviter.isEmpty())
        rows << QStringLiteral("inviter");
    if (!code.isEmpty())
        rows << QStringLiteral("invite-records");
    return rows;
}

// The separator keeps neighbouring fields apart: without it "1" and "23" would join to the same
// text as "12" and "3", and a change could go unnoticed.
QString SettingsPage::signature() const
{
    const Member &m = _model.member;
    return QStringList{setting(QStringLiteral("lang"), "zh"), _model.user, m.inviteEnabled ? "1" : "0", m.inviteCode,
                       m.inviter, Remote::hidden(QStringLiteral("invite")) ? "1" : "0", connectionText(_model),
                       checkSetting() ? "1" : "0", autostartSetting() ? "1" : "0", closeLabel(), _model.message,
                       _model.messageError ? "1" : "0", _copied->copied() ? "1" : "0"}
        .join(QChar(0x1F));
}

void SettingsPage::refresh()
{
    // A signature holds at least its separators, while _shown starts empty, so the call from the
    // constructor builds the rows.
    const QString now = signature();
    if (now == _shown)
        return;
    // Stored before the rebuild, so a refresh() arriving during it with the same values returns at
    // once.
    _shown = now;
    rebuild();
}

void SettingsPage::copyInvite()
{
    copyToClipboard(_model.member.inviteCode);
    _model.setMessage(QString::fromUtf8(kInviteCopied));
}

void SettingsPage::rebuild()
{
    // The handlers below capture this local by reference. As it is itself a reference, they bind
    // to the AppModel and stay valid after rebuild() returns.
    AppModel &model = _model;
    const Member &member = model.member;

    QList<QWidget *> account;
    // The password and the last message are emptied before the switch, so neither is carried over
    // to the password screen.
    account << named(new NavRow(QStringLiteral("修改密码"), {.onTap = [&model] {
                                                             model.password.clear();
                                                             model.message.clear();
                                                             model.messageError = false;
                                                             model.goTo(Screen::password);
                                                         }}),
                     "row-password");
    // The screen changes first; the device list loads afterwards as a detached task, so the tap
    // does not wait for it.
    account << named(new NavRow(QStringLiteral("设备管理"), {.onTap = [&model] {
                                                             model.goTo(Screen::devices);
                                                             detach(model.loadDevices(), QStringLiteral("devices"));
                                                         }}),
                     "row-devices");
    account << named(new NavRow(QStringLiteral("账号"), {.value = model.user, .chevron = false}), "row-account");

    const QStringList invites = inviteRows(member.inviteEnabled, Remote::hidden(QStringLiteral("invite")),
                                           member.inviteCode, member.inviter);
    // The final else takes whatever is neither of the first two names, so a further name from
    // inviteRows() needs its own branch.
    for (const QString &row : invites) {
        if (row == QLatin1String("invite-code")) {
            const bool copied = _copied->copied();
            auto *pill = new CopyPill(pillText(copied), [this] {
                copyInvite();
                // The copied look ends 2 s after the first tap: a later tap does not extend it.
                if (!_copied->copied())
                    _copied->trigger();
            }, pillLook(copied));
            pill->setObjectName(QStringLiteral("copy-pill"));
            // A tap on the row copies the code and sets the message, as the pill does, but leaves
            // the pill's look alone.
            account << named(new NavRow(QStringLiteral("我的邀请码"),
                                        {.value = member.inviteCode,
                                         .chevron = false,
                                         .valueColor = QColor::fromRgba(kTextPrimary),
                                         .valueWeight = 600,
                                         .trailing = pill,
                                         .onTap = [this] { copyInvite(); }}),
                             "row-invite-code");
        } else if (row == QLatin1String("inviter")) {
            account << named(new NavRow(QStringLiteral("邀请人"), {.value = member.inviter, .chevron = false}),
                             "row-inviter");
        } else {
            account << named(new NavRow(QStringLiteral("邀请记录"), {.onTap = [&model] { model.openInvites(); }}),
                             "row-invite-records");
        }
    }

    QList<QWidget *> connection;
    connection << named(new NavRow(QStringLiteral("连接设置"),
                                   {.value = connectionText(model),
                                    .onTap = [&model] { model.goTo(Screen::protocols, Screen::settings); }}),
                        "row-connection");
    connection << named(new ToggleRow(QStringLiteral("连接检查"), checkSetting(), [&model](bool on) { model.setCheck(on); }),
                        "row-check");

    QList<QWidget *> startClose;
    startClose << named(new ToggleRow(QStringLiteral("开机启动并自动连接"), autostartSetting(),
                                      [&model](bool on) { detach(model.setAutoStart(on), QStringLiteral("autostart")); }),
                        "row-autostart");
    // The first text of each pair is the value handed to setClose(), the second the one displayed.
    // closeLabel() supplies the current choice in the displayed form.
    startClose << named(new PickRow(QStringLiteral("点击关闭按钮时"), closeLabel(),
                                    {{QStringLiteral("background"), QStringLiteral("最小化到后台")},
                                     {QStringLiteral("quit"), QStringLiteral("退出程序")}},
                                    [&model](QString v) { model.setClose(v); }),
                        "row-close");
    startClose << named(new PickRow(QStringLiteral("语言"), langLabel(),
                                    {{QStringLiteral("zh"), QStringLiteral("简体中文")},
                                     {QStringLiteral("zht"), QStringLiteral("繁體中文")},
                                     {QStringLiteral("en"), QStringLiteral("English")}},
                                    [&model](QString v) { model.setLang(v); }),
                        "row-language");

    QList<QWidget *> further;
    further << named(new NavRow(QStringLiteral("高级设置"), {.onTap = [&model] { model.goTo(Screen::advanced); }}),
                     "row-advanced");
    further << named(new NavRow(QStringLiteral("工具"), {.onTap = [&model] { model.goTo(Screen::tools); }}),
                     "row-tools");

    // The title follows a language chosen on this page.
    _frame->topBar()->setTitle(L(QStringLiteral("设置")));
    // Built even when the message is empty, because the frame and _message.shown() below both take
    // this widget.
    QWidget *status = statusLine(L(model.message), model.messageError, {.padding = {22, 4, 22, 16}, .size = 12});
    _frame->setChildren({named(new Group(account, 12), "group-account"), named(new Group(connection), "group-connection"),
                         named(new Group(startClose), "group-start"), named(new Group(further), "group-further"),
                         status});
    _message.shown(_frame->scrollArea(), status, model.message);
}

} // namespace kestro
