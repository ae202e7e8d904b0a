/*
 * Builds the content of the option pages as plain data, without creating a widget. Titles,
 * headings and notes go through L() here, while item labels and descriptions stay untranslated
 * because the list translates them. The connection and split mode sheets read the saved choice
 * while they are built, so a sheet is a snapshot and has to be built again after a change.
 */
#include "option_sheets.h"

#include "core/engine/lines.h"
#include "core/storage/settings.h"
#include "i18n/i18n.h"
#include "model/app_model.h"

namespace kestro {

namespace {

OptionSheet protocolsSheet()
{
    OptionSheet s;
    s.title = L(QStringLiteral("连接方式"));
    s.note = L(QStringLiteral("切换后将在下次连接时生效"));
    const QString recommended = QStringLiteral("推荐");
    for (const LineChoice &c : Lines::choices()) {
        SheetItem item{c.value, c.label, c.note};
        // The label is extended only when it does not already carry the word, so "自动" becomes
        // "自动（推荐）" and a label that has it is not marked twice.
        if (c.value == QLatin1String("auto") && !item.label.contains(recommended))
            item.label += QStringLiteral("（推荐）");
        // A note that comes with the choice wins; these texts only fill an empty one, and a value
        // not named here keeps an empty description.
        if (item.description.isEmpty()) {
            if (c.value == QLatin1String("auto"))
                item.description = QStringLiteral("根据当前网络自动选择最佳方式");
            else if (c.value == QLatin1String("p1"))
                item.description = QStringLiteral("复杂网络环境下连接更稳健");
            else if (c.value == QLatin1String("p2"))
                item.description = QStringLiteral("适合网络良好时追求更低延迟");
        }
        s.items.append(item);
    }
    s.selected = Lines::normProto(setting(QStringLiteral("proto"), "auto"));
    return s;
}

OptionSheet exitsSheet()
{
    OptionSheet s;
    s.title = L(QStringLiteral("出口位置"));
    s.heading = L(QStringLiteral("美国 · 洛杉矶"));
    s.items = {{QStringLiteral("la"), QStringLiteral("美国 · 洛杉矶"), QString()}};
    s.selected = QStringLiteral("la");
    return s;
}

OptionSheet modeSheet()
{
    OptionSheet s;
    s.title = L(QStringLiteral("分流模式"));
    s.note = L(QStringLiteral("切换后立即应用于当前连接"));
    s.items = {{QStringLiteral("smart"), QStringLiteral("智能（推荐）"), QStringLiteral("国内网站直连，海外服务自动加速")},
               {QStringLiteral("global"), QStringLiteral("全局"), QStringLiteral("所有流量均经由所选出口节点转发")}};
    s.selected = setting(QStringLiteral("mode"), "global");
    return s;
}

} // namespace

OptionSheet optionSheet(Screen screen)
{
    switch (screen) {
    case Screen::protocols:
        return protocolsSheet();
    case Screen::exits:
        return exitsSheet();
    default:
        return modeSheet();
    }
}

} // namespace kestro
