/*
 * Converts Simplified Chinese to Traditional in two passes: whole phrases first, then each
 * remaining character by binary search in two parallel arrays. toTraditional() works on a copy of
 * the text and takes the phrase pairs from a list sorted by length at first use. The order of the
 * passes matters, because the phrase keys are Simplified and would no longer match once their
 * characters had been changed.
 */
#include "i18n/i18n_hant.h"

#include "i18n/i18n.h"

#include <QString>
#include <algorithm>
#include <utility>

namespace kestro {

namespace i18n {

const std::vector<TextPair> &hantPhraseTable()
{
    static const std::vector<TextPair> table{
        {"头发", "頭髮"},   {"理发", "理髮"},     {"里面", "裡面"},       {"这里", "這裡"},
        {"那里", "那裡"},   {"哪里", "哪裡"},     {"手里", "手裡"},       {"设置", "設定"},
        {"账号", "帳號"},   {"账户", "帳戶"},     {"软件", "軟體"},       {"网络", "網路"},
        {"服务器", "伺服器"}, {"信息", "資訊"},   {"用户", "使用者"},     {"默认", "預設"},
        {"登录", "登入"},   {"注销", "登出"},     {"程序", "程式"},       {"文件", "檔案"},
        {"数据", "資料"},   {"支持", "支援"},     {"链接", "連結"},       {"连接", "連線"},
        {"质量", "品質"},   {"视频", "影片"},     {"屏幕", "螢幕"},       {"激活", "啟用"},
        {"兼容", "相容"},   {"咨询", "諮詢"},     {"缓存", "快取"},       {"优化", "最佳化"},
        {"邮箱", "信箱"},   {"虚拟网卡", "虛擬網卡"}, {"退出登录", "登出"},
    };
    return table;
}

char32_t hantChar(char32_t c)
{
    // The table holds 16-bit characters, and the cast below would cut a larger value: 0x20001
    // would be searched as 0x0001.
    if (c > 0xFFFF)
        return c;
    const char16_t *begin = kHantSimplified;
    const char16_t *end = kHantSimplified + kHantCharCount;
    // The search relies on the ascending order of kHantSimplified. It yields the first entry not
    // below c, which may be a larger character, hence the equality test before the index is used
    // in the other array.
    const char16_t *it = std::lower_bound(begin, end, static_cast<char16_t>(c));
    return it != end && *it == c ? kHantTraditional[it - begin] : c;
}

} // namespace i18n

namespace {

// The phrase pairs longest first, built once.
const std::vector<std::pair<QString, QString>> &phrasesByLength()
{
    static const std::vector<std::pair<QString, QString>> list = [] {
        std::vector<std::pair<QString, QString>> out;
        for (const i18n::TextPair &p : i18n::hantPhraseTable())
            out.emplace_back(QString::fromUtf8(p.source), QString::fromUtf8(p.text));
        // "退出登录" has to go before "登录": the other way round it would become "退出登入" and miss its
        // own entry "登出". Phrases of equal length keep the order of the table.
        std::stable_sort(out.begin(), out.end(),
                         [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
        return out;
    }();
    return list;
}

} // namespace

QString toTraditional(const QString &text)
{
    if (text.isEmpty())
        return text;
    QString out = text;
    for (const auto &[simplified, traditional] : phrasesByLength())
        out.replace(simplified, traditional);
    // Every key of the character table is in the Basic Multilingual Plane, so surrogates never match.
    for (QChar &ch : out)
        ch = QChar(static_cast<char16_t>(i18n::hantChar(ch.unicode())));
    return out;
}

} // namespace kestro
