/*
 * Checks how interface text is turned from its Simplified Chinese source into the language stored
 * in the settings. A lookup asks for a remote override first, then uses the English tables or the
 * conversion to Traditional, and otherwise returns the source unchanged. The fixture installs its
 * own override source, backed by a hash, so tests can add overrides at any moment. Further tests
 * examine the tables themselves, because lookups rely on unique keys, matching placeholders and
 * sorted characters.
 */
#include "core/service/remote.h"
#include "core/storage/settings.h"
#include "i18n/i18n.h"
#include "i18n/i18n_hant.h"
#include "i18n/i18n_tables.h"
#include "support/fixtures.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

using namespace kestro;
using namespace kestro::test;

namespace {

// A data folder of its own and a settable stand-in for the remote text overrides.
class TranslationTest : public DataDirTest {
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        // The callback answers nullopt when it has no entry, which differs from an entry with
        // empty text. Both must lead to the normal translation, and the override test below covers
        // the empty one.
        setTextOverrideSource([this](const QString &lang, const QString &source) -> std::optional<QString> {
            // Language and source are joined into one key, so the same source can have a separate
            // override for each language.
            const auto it = _overrides.constFind(lang + QLatin1Char('|') + source);
            if (it == _overrides.constEnd())
                return std::nullopt;
            return *it;
        });
    }
    void TearDown() override
    {
        // The callback captures this fixture, so it has to be removed before the fixture is
        // destroyed. Otherwise a later lookup would call into a dead object.
        setTextOverrideSource({});
        DataDirTest::TearDown();
    }
    void override(const QString &lang, const QString &source, const QString &text)
    {
        _overrides.insert(lang + QLatin1Char('|') + source, text);
    }

private:
    QHash<QString, QString> _overrides;
};

TEST_F(TranslationTest, LanguageFlagsFollowTheSettingAtEveryCall)
{
    // Nothing has been saved yet, so this is the default: neither flag is set and the source text
    // is shown as it is.
    EXPECT_FALSE(isEnglish());
    EXPECT_FALSE(isTraditional());
    EXPECT_EQ(L("已连接"), "已连接");
    saveSetting("lang", "en");
    EXPECT_TRUE(isEnglish());
    EXPECT_FALSE(isTraditional());
    EXPECT_EQ(L("已连接"), "Connected");
    saveSetting("lang", "zht");
    EXPECT_TRUE(isTraditional());
    EXPECT_FALSE(isEnglish());
    EXPECT_EQ(L("已连接"), "已連線");
    // The comparison is exact: "EN" is not English. Every unknown value, the empty one included,
    // behaves like Simplified.
    for (const char *other : {"fr", "EN", "zh", ""}) {
        saveSetting("lang", other);
        EXPECT_FALSE(isEnglish()) << other;
        EXPECT_FALSE(isTraditional()) << other;
        EXPECT_EQ(L("已连接"), "已连接") << other;
    }
    saveSetting("lang", true); // not a text: the default
    EXPECT_EQ(L("已连接"), "已连接");
}

TEST_F(TranslationTest, RemoteOverridesComeFirst)
{
    override("zh", "已连接", "连接好了");
    override("en", "已连接", "Online now");
    override("en", "取消", "退出登录"); // an English override is shown exactly as sent
    override("zh", "取消", "");        // empty: no override
    override("en", "确认", "");

    EXPECT_EQ(L("已连接"), "连接好了");
    EXPECT_EQ(L("取消"), "取消");
    saveSetting("lang", "fr"); // any other language is Simplified, with the "zh" overrides
    EXPECT_EQ(L("已连接"), "连接好了");
    saveSetting("lang", "zht"); // Traditional shares the Simplified overrides, converted
    // The override "连接好了" goes through the same conversion as built-in text: the phrase 连接 becomes
    // 連線, giving "連線好了".
    EXPECT_EQ(L("已连接"), "連線好了");
    EXPECT_EQ(L("取消"), "取消");
    saveSetting("lang", "en");
    EXPECT_EQ(L("已连接"), "Online now");
    EXPECT_EQ(L("取消"), "退出登录");
    EXPECT_EQ(L("确认"), "OK");

    setTextOverrideSource({});
    // With the callback removed, the override "Online now" is gone and the English table answers
    // again.
    EXPECT_EQ(L("已连接"), "Connected");

    // Without a source of its own the translation takes the remote configuration's texts.
    Remote::replace(Json::parse(R"({"texts":{"en":{"已连接":"Linked"},"zh":{"取消":"算了"}}})"));
    // The new configuration has an English text for this source but no "zh" one, so the last check
    // of this test gets the source back.
    EXPECT_EQ(L("已连接"), "Linked");
    saveSetting("lang", "zh");
    EXPECT_EQ(L("取消"), "算了");
    EXPECT_EQ(L("已连接"), "已连接");
}

TEST_F(TranslationTest, EnglishTablesThenVipSuffixThenUnchanged)
{
    saveSetting("lang", "en");
    struct Case {
        const char *source;
        const char *expected;
    };
    // A whole-text match in a table wins. Failing that, a "-VIP" ending with at least one digit is
    // cut off, the rest is looked up and the ending is put back: "自动-VIP10" becomes "Auto" plus
    // "-VIP10". An empty translation still counts as found, so "人-VIP3" gives "-VIP3". If the rest
    // is unknown, the whole source is returned.
    const Case cases[] = {
        {"人", ""},
        {"台", ""},
        {"台设备", " devices"},
        {"自动：", "Auto: "},
        {"仅支持本页列出的币种与网络：", "Only the coins and networks listed here: "},
        {"原价", "Was "},
        {"分", "min"},
        {"美国 · 洛杉矶", "Los Angeles, US"},
        {"设备名额已用完（%1 / %2），请选择一台解绑：", "All device slots are used (%1 / %2). Choose one to unbind:"},
        {"需补 {p}。设备数立即增加，会员到期时间不变。", "Pay {p}. Devices go up at once; the end date stays."},
        {"设备地址 ", "Device address "},
        {"设备地址", "设备地址"},  // keys match whole texts, trailing blank included
        {"已连接 ", "已连接 "},
        {"请打开 KESTRO 最新版手机端\n点击主页右上角「扫码」登录",
         "Open the latest KESTRO mobile app\nTap \"Scan\" at the top right of the home screen to sign in"},
        {"自动", "Auto"},
        {"洛杉矶", "Los Angeles"},
        {"廣州", "Guangzhou"},
        {"动画疯", "Bahamut"},
        {"切换后将在下次连接时生效", "Takes effect at the next connect"},  // added for a text shown through L
        {"这段话不在任何表里", "这段话不在任何表里"},
        {"洛杉矶-VIP2", "Los Angeles-VIP2"},
        {"洛杉矶-VIP", "洛杉矶-VIP"},
        {"-VIP1", "-VIP1"},
        {"abc-VIP3", "abc-VIP3"},
        {"自动-VIP10", "Auto-VIP10"},
        {"中国-VIP1-VIP2", "中国-VIP1-VIP2"},  // the longest prefix "中国-VIP1" is in no table
        {"洛杉矶-VIP2x", "洛杉矶-VIP2x"},
        {"洛杉矶-VIP٣", "洛杉矶-VIP٣"},  // digits are 0 to 9 only
        {"人-VIP3", "-VIP3"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(L(QString::fromUtf8(c.source)), QString::fromUtf8(c.expected)) << c.source;

    // L as a plain function value over the parts of a node label.
    QStringList parts = QStringLiteral("洛杉矶-VIP2 · 美国").split(QStringLiteral(" · "));
    // Passing L by name lets the compiler deduce its type, which works only while L is a single
    // function. A second overload would make this call ambiguous.
    std::transform(parts.begin(), parts.end(), parts.begin(), L);
    EXPECT_EQ(parts.join(QStringLiteral(" · ")), "Los Angeles-VIP2 · United States");
}

TEST_F(TranslationTest, TraditionalAppliesPhrasesBeforeCharacters)
{
    saveSetting("lang", "zht");
    struct Case {
        const char *source;
        const char *expected;
    };
    // Phrases go first because single characters cannot settle the wording: 服务器连接 must become
    // 伺服器連線, not a character-by-character 服務器連接. A longer phrase also beats a shorter one inside
    // it: 退出登录 gives 登出, although 登录 alone gives 登入. A character with several Traditional forms
    // changes only within a known phrase, so 这里 becomes 這裡 while 里 alone stays.
    const Case cases[] = {
        {"退出登录", "登出"},
        {"登录", "登入"},
        {"服务器连接", "伺服器連線"},
        {"头发", "頭髮"},
        {"发", "發"},
        {"发送验证码", "發送驗證碼"},
        {"这里", "這裡"},
        {"里", "里"},
        {"公里", "公里"},
        {"设置新密码", "設定新密碼"},
        {"虚拟网卡（推荐）", "虛擬網卡（推薦）"},
        {"干后斗复历范征钟冲几云采舍涂朴万与丑", "乾後鬥復歷範徵鐘衝幾雲採捨塗樸萬與醜"},
        {"里台只系面松谷准卷制游余借折向表咸郁", "里台只系面松谷准卷制游余借折向表咸郁"},
        {"出口 了 同 合 家 才", "出口 了 同 合 家 才"},
        {"Kestro 2.0 😀 ok", "Kestro 2.0 😀 ok"},
        {"", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(toTraditional(QString::fromUtf8(c.source)), QString::fromUtf8(c.expected)) << c.source;
        // With no override set, L in Traditional must equal the bare conversion.
        EXPECT_EQ(L(QString::fromUtf8(c.source)), QString::fromUtf8(c.expected)) << c.source;
    }
}

TEST_F(TranslationTest, NoticeTextTranslatesOnlyTheNoticeWordAndIgnoresOverrides)
{
    // Both overrides would change the result of L for this word. They are set here to show that
    // noticeText does not ask for them.
    override("zh", "公告", "通知");
    override("en", "公告", "News");
    EXPECT_EQ(noticeText("公告"), "公告");
    EXPECT_EQ(noticeText("今晚维护服务器"), "今晚维护服务器");
    saveSetting("lang", "en");
    EXPECT_EQ(noticeText("公告"), "Notice");
    EXPECT_EQ(noticeText("公告 "), "公告 ");
    EXPECT_EQ(noticeText("已连接"), "已连接") << "the interface table is not consulted";
    saveSetting("lang", "zht");
    // Traditional converts the whole notice, unlike English, where just the exact word "公告" has a
    // translation.
    EXPECT_EQ(noticeText("今晚维护服务器"), "今晚維護伺服器");
    saveSetting("lang", "fr");
    EXPECT_EQ(noticeText("公告"), "公告");
}

TEST(TranslationTables, CharacterTableIsOneToOneAscendingAndLeavesAmbiguousCharacters)
{
    using namespace kestro::i18n;
    // An ASSERT, because the indexing below goes by this count and means nothing if it is wrong.
    ASSERT_EQ(kHantCharCount, 2550u);
    EXPECT_EQ(kHantSimplified[0], u'\u4E07');
    EXPECT_EQ(kHantSimplified[kHantCharCount - 1], u'\u9FED');
    // Both arrays hold one element more than the count, a closing zero, so the character pairs end
    // at index kHantCharCount - 1.
    EXPECT_EQ(kHantSimplified[kHantCharCount], u'\0');
    EXPECT_EQ(kHantTraditional[kHantCharCount], u'\0');
    for (std::size_t i = 0; i < kHantCharCount; ++i) {
        EXPECT_NE(kHantSimplified[i], kHantTraditional[i]) << i;
        EXPECT_TRUE(QChar::isLetter(kHantTraditional[i])) << i;
        // The index is unsigned, so i - 1 would wrap around for the first entry. Strictly
        // ascending order also rules out a character listed twice.
        if (i > 0)
            EXPECT_LT(kHantSimplified[i - 1], kHantSimplified[i]) << i;
    }
    for (const QChar ch : QStringLiteral("里台只系面松谷准卷制游余借折向表咸郁"))
        EXPECT_EQ(hantChar(ch.unicode()), ch.unicode()) << QString(ch).toStdString();
    EXPECT_EQ(hantChar(U'A'), U'A');
    // hantChar takes whole code points. The emoji lies beyond 16 bits and must come back uncut.
    EXPECT_EQ(hantChar(U'😀'), U'😀');
}

TEST(TranslationTables, EnglishTableKeepsPlaceholdersAndHasUniqueKeys)
{
    using namespace kestro::i18n;
    // The size is fixed on purpose, so adding or removing an entry has to be repeated here.
    EXPECT_EQ(englishTable().size(), 379u);
    QSet<QString> keys;
    int empty = 0;
    // Matches named marks such as {p} and numbered ones such as %1, the parts that the program
    // fills in later.
    static const QRegularExpression placeholder(QStringLiteral("\\{[a-z0-9]+\\}|%[0-9]"));
    for (const auto *table : {&englishTable(), &englishAddedTable()}) {
        for (const TextPair &p : *table) {
            const QString source = QString::fromUtf8(p.source);
            const QString text = QString::fromUtf8(p.text);
            // The key set is shared by both English tables, so an added text may not repeat a key
            // of the main one.
            EXPECT_FALSE(keys.contains(source)) << p.source;
            keys.insert(source);
            empty += text.isEmpty();
            QStringList wanted, given;
            for (auto it = placeholder.globalMatch(source); it.hasNext();)
                wanted << it.next().captured();
            for (auto it = placeholder.globalMatch(text); it.hasNext();)
                given << it.next().captured();
            // Sorted because a translation may put its marks in another order. The same marks must
            // occur equally often in both texts.
            wanted.sort();
            given.sort();
            EXPECT_EQ(given, wanted) << p.source;
            // An ideograph in the English text points to a piece left untranslated.
            EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[\\x{4E00}-\\x{9FFF}]")))) << p.source;
        }
    }
    // The lookup test above expects 人 and 台 to translate to nothing. Any further empty text would
    // silently blank a label.
    EXPECT_EQ(empty, 2);
    // The place table repeats "自动" with the same value; no other key is in both.
    for (const TextPair &p : placeTable()) {
        if (QString::fromUtf8(p.source) == QStringLiteral("自动"))
            EXPECT_TRUE(keys.contains(QStringLiteral("自动")));
        else
            EXPECT_FALSE(keys.contains(QString::fromUtf8(p.source))) << p.source;
    }
    EXPECT_EQ(placeTable().size(), 41u);
}

} // namespace
