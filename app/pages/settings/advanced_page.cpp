/*
 * Shows the advanced settings and hands each change to the model. The page keeps no settings of
 * its own: refresh condenses everything visible into a signature and rebuilds all rows only when
 * that string differs from the last one. Choices come from built-in lists that the remote
 * configuration can narrow and reorder but not extend. A change made here therefore becomes
 * visible on a later refresh, once the stored setting or the model's message differs.
 */
#include "pages/settings/advanced_page.h"

#include "core/platform/async.h"
#include "core/service/remote.h"
#include "i18n/i18n.h"
#include "model/app_model.h"

namespace kestro {

QList<SegmentOption> remoteOptions(const Json &config, const QString &key, const QList<SegmentOption> &builtIn)
{
    if (!config.is_object())
        return builtIn;
    const auto options = config.find("options");
    if (options == config.end() || !options->is_object())
        return builtIn;
    const auto list = options->find(key.toStdString());
    if (list == options->end() || !list->is_array())
        return builtIn;
    // With the built-in values direct, block and proxy, a remote list of "proxy", 5, "x", "direct"
    // gives proxy then direct: the number is skipped and the unknown value matches nothing. Labels
    // are taken from the built-in option, never from the configuration.
    QList<SegmentOption> out;
    for (const Json &element : *list) {
        if (!element.is_string())
            continue;
        const QString value = QString::fromStdString(element.get<std::string>());
        for (const SegmentOption &option : builtIn) {
            if (option.value == value) {
                out << option;
                break;
            }
        }
    }
    // An empty result would leave the user with nothing to pick, so the whole built-in list is
    // offered instead.
    return out.isEmpty() ? builtIn : out;
}

QList<SegmentOption> remoteOptions(const QString &key, const QList<SegmentOption> &builtIn)
{
    return remoteOptions(Remote::load(), key, builtIn);
}

QList<SegmentOption> AdvancedPage::netModeOptions()
{
    return {{QStringLiteral("tun"), QStringLiteral("虚拟网卡（推荐）")},
            {QStringLiteral("proxy"), QStringLiteral("系统代理（无需管理员）")}};
}

QList<SegmentOption> AdvancedPage::btOptions()
{
    return {{QStringLiteral("direct"), QStringLiteral("直连（推荐）")},
            {QStringLiteral("block"), QStringLiteral("禁止")},
            {QStringLiteral("proxy"), QStringLiteral("走代理")}};
}

QList<SegmentOption> AdvancedPage::dnsOptions()
{
    return {{QStringLiteral("auto"), QStringLiteral("自动")},
            {QStringLiteral("cloudflare"), QStringLiteral("Cloudflare")},
            {QStringLiteral("google"), QStringLiteral("Google")},
            {QStringLiteral("quad9"), QStringLiteral("Quad9")}};
}

namespace {
// The built-in label of the stored value; the first option's label for any other value.
QString builtInLabel(const QList<SegmentOption> &options, const QString &value)
{
    for (const SegmentOption &o : options) {
        if (o.value == value)
            return o.label;
    }
    // The fallback needs a non-empty list, which the built-in lists passed here are. Their first
    // entry is also the default used when the setting is read.
    return options.first().label;
}

QString currentNetMode()
{
    // Only a stored "proxy" selects the proxy label; every other value shows the virtual adapter.
    return setting(QStringLiteral("netmode"), "tun") == QLatin1String("proxy") ? QStringLiteral("系统代理（无需管理员）")
                                                                             : QStringLiteral("虚拟网卡（推荐）");
}

QString optionsText(const QList<SegmentOption> &options)
{
    QStringList values;
    for (const SegmentOption &o : options)
        values << o.value;
    // Only the values go into the signature, in order, so a remote change that adds, drops or
    // moves an option is noticed.
    return values.join(QLatin1Char(','));
}

QWidget *named(QWidget *widget, const char *name)
{
    // Returns the widget it was given, so that a row can be created, named and appended in one
    // expression.
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}
} // namespace

AdvancedPage::AdvancedPage(AppModel &model, QWidget *parent) : Page(parent), _model(model)
{
    setObjectName(QStringLiteral("advanced-page"));
    resize(kPageW, kPageH);
    _frame = new PageFrame(L(QStringLiteral("高级设置")), [this] { _model.goTo(Screen::settings); }, this);
    // _shown is still empty here while a signature always contains separators, so this first call
    // is sure to build the rows.
    refresh();
}

QString AdvancedPage::signature() const
{
    // Everything rebuild displays that can change has to be listed here, or the page keeps showing
    // the old state. The separator keeps neighbouring fields apart, so text moving from one to the
    // next cannot give the same string.
    return QStringList{setting(QStringLiteral("lang"), "zh"), currentNetMode(),
                       setting(QStringLiteral("bt"), "direct"), setting(QStringLiteral("dns"), "auto"),
                       speedSetting() ? "1" : "0", optionsText(remoteOptions(QStringLiteral("net_mode"), netModeOptions())),
                       optionsText(remoteOptions(QStringLiteral("bt"), btOptions())),
                       optionsText(remoteOptions(QStringLiteral("dns"), dnsOptions())), _model.message,
                       _model.messageError ? "1" : "0"}
        .join(QChar(0x1F));
}

void AdvancedPage::refresh()
{
    const QString now = signature();
    if (now == _shown)
        return;
    // Stored before rebuilding, so a refresh that arrives with unchanged state does no work and
    // leaves the existing widgets in place.
    _shown = now;
    rebuild();
}

void AdvancedPage::rebuild()
{
    // The callbacks capture this reference, which binds them to the model object itself and not to
    // the local name, so they stay valid after rebuild returns. The model has to outlive the page.
    AppModel &model = _model;
    QList<QWidget *> rows;
    rows << named(new NavRow(QStringLiteral("域名规则"), {.onTap = [&model] { model.goTo(Screen::rules); }}), "row-rules");
    rows << named(new NavRow(QStringLiteral("分应用规则"), {.onTap = [&model] { model.goTo(Screen::apps); }}), "row-apps");
    rows << named(new PickRow(QStringLiteral("工作方式"), currentNetMode(),
                              remoteOptions(QStringLiteral("net_mode"), netModeOptions()),
                              [&model](QString v) { detach(model.setNetMode(v), QStringLiteral("switch-mode")); }),
                  "row-netmode");
    // The current label is looked up in the full built-in list, so a stored choice still shows its
    // own name when the remote list no longer offers it.
    rows << named(new PickRow(QStringLiteral("BT 下载"), builtInLabel(btOptions(), setting(QStringLiteral("bt"), "direct")),
                              remoteOptions(QStringLiteral("bt"), btOptions()),
                              [&model](QString v) { detach(model.setBt(v), QStringLiteral("apply")); }),
                  "row-bt");
    rows << named(new PickRow(QStringLiteral("自定义DNS"), builtInLabel(dnsOptions(), setting(QStringLiteral("dns"), "auto")),
                              remoteOptions(QStringLiteral("dns"), dnsOptions()),
                              [&model](QString v) { detach(model.setDns(v), QStringLiteral("apply")); }),
                  "row-dns");
    rows << named(new ToggleRow(QStringLiteral("实时网速"), speedSetting(), [&model](bool on) { model.setSpeed(on); }),
                  "row-speed");
    // The progress and the failure of a change made here (or saved on the rule pages, which lead
    // back here) are the model's message: shown here, so a rolled-back change never passes unseen.
    QWidget *status = statusLine(L(model.message), model.messageError, {.padding = {22, 4, 22, 16}, .size = 12});
    _frame->setChildren({named(new Group(rows, 8), "group-advanced"), status});
    // Runs after setChildren, when the new status line is already in the frame and can be scrolled
    // to.
    _message.shown(_frame->scrollArea(), status, model.message);
}

} // namespace kestro
