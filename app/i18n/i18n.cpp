/*
 * Turns Simplified Chinese interface texts into the language of the setting "lang" by exact lookup
 * in hash tables built from pair lists. L() asks the override source first and falls back to
 * toTraditional(), toEnglish() or the source text itself; noticeText() skips the overrides and has
 * an English table of its own. The setting is read at each call, whereas a table is turned into a
 * hash once, at its first use. In English, a text that no table holds comes back unchanged.
 */
#include "i18n/i18n.h"

#include "core/service/remote.h"
#include "core/storage/settings.h"
#include "i18n/i18n_tables.h"

#include <QHash>
#include <QRegularExpression>

namespace kestro {

namespace i18n {

const std::vector<TextPair> &placeTable()
{
    static const std::vector<TextPair> table{
        {"标签", "Tags"},
        {"不选择标签", "No tag"},
        {"地区", "Region"},
        {"自动", "Auto"},
        {"未选择标签", "No tag"},
        {"暂无支持该标签的节点", "No node supports this tag yet"},
        {"亚洲", "Asia"},
        {"东南亚", "Southeast Asia"},
        {"中东", "Middle East"},
        {"美洲", "Americas"},
        {"欧洲", "Europe"},
        {"东欧", "Eastern Europe"},
        {"大洋洲", "Oceania"},
        {"非洲", "Africa"},
        {"洛杉矶", "Los Angeles"},
        {"广州", "Guangzhou"},
        {"廣州", "Guangzhou"},
        {"中国", "China"},
        {"美国", "United States"},
        {"日本", "Japan"},
        {"韩国", "South Korea"},
        {"新加坡", "Singapore"},
        {"香港", "Hong Kong"},
        {"台湾", "Taiwan"},
        {"德国", "Germany"},
        {"英国", "United Kingdom"},
        {"法国", "France"},
        {"荷兰", "Netherlands"},
        {"意大利", "Italy"},
        {"俄罗斯", "Russia"},
        {"阿联酋", "United Arab Emirates"},
        {"加拿大", "Canada"},
        {"澳大利亚", "Australia"},
        {"印度", "India"},
        {"土耳其", "Turkey"},
        {"巴西", "Brazil"},
        {"原生IP", "Native IP"},
        {"动画疯", "Bahamut"},
        {"节点信息", "Node info"},
        {"出口地址", "Exit address"},
        {"支持的标签数", "Supported tags"},
    };
    return table;
}

const std::vector<TextPair> &noticeTable()
{
    static const std::vector<TextPair> table{{"公告", "Notice"}};
    return table;
}

} // namespace i18n

namespace {

using Lookup = QHash<QString, QString>;

// insert() replaces the value of a key already present, so a later table wins over an earlier one.
// For english() this means that a source in both tables gets the text of englishAddedTable().
Lookup buildLookup(std::initializer_list<const std::vector<i18n::TextPair> *> tables)
{
    Lookup lookup;
    for (const auto *table : tables)
        for (const i18n::TextPair &p : *table)
            lookup.insert(QString::fromUtf8(p.source), QString::fromUtf8(p.text));
    return lookup;
}

// Built at first use and kept for the whole run.
const Lookup &english()
{
    static const Lookup lookup = buildLookup({&i18n::englishTable(), &i18n::englishAddedTable()});
    return lookup;
}

const Lookup &places()
{
    static const Lookup lookup = buildLookup({&i18n::placeTable()});
    return lookup;
}

const Lookup &notices()
{
    static const Lookup lookup = buildLookup({&i18n::noticeTable()});
    return lookup;
}

// A function-local static is set up at the first call, so L() works whatever the order in which
// other static objects are built.
TextOverrideSource &overrideSource()
{
    static TextOverrideSource source = &Remote::text;
    return source;
}

// Read anew at every call, so a changed setting shows at the next rebuild of a page.
QString lang()
{
    return setting(QStringLiteral("lang"), "zh");
}

// The English tables win over the place names. nullopt tells "not found" apart from a found text.
std::optional<QString> lookupEnglish(const QString &text)
{
    if (const auto it = english().constFind(text); it != english().constEnd())
        return *it;
    if (const auto it = places().constFind(text); it != places().constEnd())
        return *it;
    return std::nullopt;
}

QString toEnglish(const QString &text)
{
    if (const auto found = lookupEnglish(text))
        return *found;
    // A node name with its membership level: "洛杉矶-VIP2" -> "Los Angeles-VIP2".
    static const QRegularExpression vip(QStringLiteral("^(.+)-(VIP[0-9]+)$"));
    const QRegularExpressionMatch m = vip.match(text);
    // The whole text was tried above, so an entry that includes the suffix would win over this
    // split. An unknown prefix leaves the text as it is, with no half-translated result.
    if (m.hasMatch()) {
        if (const auto prefix = lookupEnglish(m.captured(1)))
            return *prefix + QLatin1Char('-') + m.captured(2);
    }
    return text;
}

} // namespace

bool isEnglish()
{
    return lang() == QLatin1String("en");
}

bool isTraditional()
{
    return lang() == QLatin1String("zht");
}

void setTextOverrideSource(TextOverrideSource source)
{
    // An empty function puts Remote::text back, so the stored source is never empty after this
    // call.
    overrideSource() = source ? std::move(source) : TextOverrideSource(&Remote::text);
}

QString L(const QString &source)
{
    const QString language = lang();
    const bool english = language == QLatin1String("en");
    const bool traditional = language == QLatin1String("zht");

    // The source is called through a reference to the stored function, so it must not call
    // setTextOverrideSource() while it runs: that would replace the function in mid-call.
    if (const TextOverrideSource &overrides = overrideSource()) {
        // Traditional Chinese shares the Simplified overrides.
        const std::optional<QString> replacement =
            overrides(english ? QStringLiteral("en") : QStringLiteral("zh"), source);
        // An empty replacement counts as none, so an override cannot blank a text.
        if (replacement && !replacement->isEmpty())
            return traditional ? toTraditional(*replacement) : *replacement;
    }
    if (traditional)
        return toTraditional(source);
    if (english)
        return toEnglish(source);
    return source;
}

QString noticeText(const QString &text)
{
    const QString language = lang();
    if (language == QLatin1String("en")) {
        // Only a notice equal to a whole key is translated; a longer text containing "公告" stays as
        // sent.
        const auto it = notices().constFind(text);
        return it != notices().constEnd() ? *it : text;
    }
    if (language == QLatin1String("zht"))
        return toTraditional(text);
    return text;
}

} // namespace kestro
