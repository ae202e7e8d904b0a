// The main screen's words: caption precedence, the node row's title, the speed pill's split, and the
// three option sheets.
#include "pages/main/main_parts.h"
#include "pages/main/main_texts.h"
#include "pages/choice/option_sheets.h"
#include "page_fixture.h"

#include "core/storage/settings.h"
#include "model/app_model.h"

using namespace kestro;
using namespace kestro::test;

namespace {

// Checks the words of the main screen without building a page or a model. The caption, node title
// and speed split are worked out from the arguments, the option sheets from the saved settings,
// and the language is a setting too. So each test saves its settings first and calls the function
// afterwards. Two small widgets, the caption row and the speed pill, are also made on their own to
// see that they follow these results.
class MainTexts : public UiTest {};

TEST_F(MainTexts, CaptionPrecedence)
{
    struct Case {
        const char *lang;
        QString message;
        bool error, busy, connected;
        QString text;
        bool emblem;
    };
    // After the message comes busy, then connected: busy with connected still reads as connecting.
    // The emblem needs all three at once: no message, not busy, connected.
    const std::vector<Case> cases = {
        // A message wins over everything, also while busy, and hides the emblem.
        {"zh", "正在断开...", false, true, true, "正在断开...", false},
        {"zh", "该节点暂时无法连接。", true, false, false, "该节点暂时无法连接。", false},
        {"zh", "连接成功", false, false, true, "连接成功", false},
        {"zh", "", false, true, false, "连接中…", false},
        {"zh", "", false, true, true, "连接中…", false},
        {"zh", "", false, false, true, "已连接", true},
        {"zh", "", false, false, false, "已断开，点击按钮连接", false},
        {"en", "", false, true, false, "Connecting…", false},
        {"en", "", false, false, true, "Connected", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.lang + QStringLiteral(" ") + c.message + " busy " + QString::number(c.busy) + " up "
                      + QString::number(c.connected)).toStdString());
        saveSetting("lang", QString::fromLatin1(c.lang));
        const Caption caption = captionFor(c.message, c.error, c.busy, c.connected);
        if (QLatin1String(c.lang) == QLatin1String("zh"))
            EXPECT_EQ(caption.text, c.text);
        else
            EXPECT_EQ(caption.text, c.text) << "english caption";
        EXPECT_EQ(caption.error, c.error);
        EXPECT_EQ(caption.emblem, c.emblem);
    }
}

TEST_F(MainTexts, CaptionPaintsTheErrorColour)
{
    // Both runs use the same message and differ only in the error flag, so a change of colour can
    // come from nothing else.
    CaptionRow row;
    row.resize(340, 24);
    auto colours = [&](bool error) {
        row.setCaption(captionFor("该节点暂时无法连接。", error, false, false));
        QImage img(row.size(), QImage::Format_ARGB32);
        // The fill is neither of the two colours looked for, so finding one means the row drew it.
        img.fill(QColor(0xFF163657));
        row.render(&img);
        // One fully covered pixel is enough for a match; the blended edges of the glyphs just add
        // other colours to the set.
        QSet<QRgb> seen;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                seen.insert(img.pixel(x, y));
        return seen;
    };
    EXPECT_TRUE(colours(true).contains(QColor(0xFFFFC2C2).rgb()));
    EXPECT_FALSE(colours(true).contains(QColor(Qt::white).rgb()));
    EXPECT_TRUE(colours(false).contains(QColor(Qt::white).rgb()));
}

TEST_F(MainTexts, NodeTitle)
{
    struct Case {
        const char *lang;
        QString label;
        QString title;
    };
    // The prefix decides the path: "美国 · 洛杉矶" alone becomes "United States · Los Angeles", but
    // after "自动：" the same text stays as it is. Parts are matched whole, so "自动 " with its
    // trailing blank is not taken for "自动" and comes back unchanged.
    const std::vector<Case> cases = {
        {"zh", "自动", "自动"},
        {"en", "自动", "Auto"},
        // The rest after the prefix is a node name: never translated.
        {"en", "自动：东京 01", "Auto: 东京 01"},
        {"en", "自动：美国 · 洛杉矶", "Auto: 美国 · 洛杉矶"},
        // Any other label is translated part by part around " · ".
        {"en", "东京 01 · 美国 · 洛杉矶", "东京 01 · United States · Los Angeles"},
        {"en", "美国 · 洛杉矶", "United States · Los Angeles"},
        {"en", "东京 01 · 自动", "东京 01 · Auto"},
        {"zh", "东京 01 · 日本", "东京 01 · 日本"},
        {"en", "自动 ", "自动 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((QString::fromLatin1(c.lang) + " " + c.label).toStdString());
        saveSetting("lang", QString::fromLatin1(c.lang));
        EXPECT_EQ(nodeTitle(c.label), c.title);
    }
}

TEST_F(MainTexts, SpeedSplit)
{
    struct Case {
        QString text;
        std::optional<QPair<QString, QString>> parts;
    };
    // Blanks around the text and after the arrows are optional and dropped from the values. Before
    // the up arrow one blank serves as well as three. Text that does not split gives nullopt, not
    // a pair of empty strings.
    const std::vector<Case> cases = {
        {"↓ 1.2 MB/s   ↑ 30 KB/s", QPair<QString, QString>("1.2 MB/s", "30 KB/s")},
        {"  ↓1.2 MB/s ↑30 KB/s  ", QPair<QString, QString>("1.2 MB/s", "30 KB/s")},
        {"↓ 0 B/s   ↑ 0 B/s", QPair<QString, QString>("0 B/s", "0 B/s")},
        {"↓ 1.2 MB/s↑ 30 KB/s", std::nullopt}, // no blank before the up arrow
        {"1.2 MB/s / 30 KB/s", std::nullopt},
        {"↓ ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(speedParts(c.text), c.parts);
        SpeedPill pill;
        pill.setSpeedText(c.text);
        // The pill must agree with speedParts on whether the text splits.
        EXPECT_EQ(pill.split(), c.parts.has_value());
        // The least width is 28 + 132 + 34 + 21 = 215, which even the short "0 B/s" pair has to
        // reach.
        if (c.parts) {
            // Both values keep at least their 66-wide boxes, so the pill does not jump as digits change.
            EXPECT_GE(pill.sizeHint().width(), 2 * 14 + 2 * 66 + 2 * (13 + 4) + 21);
        }
    }
}

TEST_F(MainTexts, OptionSheets)
{
    saveSetting("mode", QStringLiteral("smart"));
    const OptionSheet mode = optionSheet(Screen::mode);
    EXPECT_EQ(mode.title, "分流模式");
    EXPECT_EQ(mode.note, "切换后立即应用于当前连接");
    EXPECT_TRUE(mode.heading.isEmpty());
    // Stops the test here on a wrong count, since the next lines index both items.
    ASSERT_EQ(mode.items.size(), 2);
    EXPECT_EQ(mode.items[0], (SheetItem{"smart", "智能（推荐）", "国内网站直连，海外服务自动加速"}));
    EXPECT_EQ(mode.items[1], (SheetItem{"global", "全局", "所有流量均经由所选出口节点转发"}));
    EXPECT_EQ(mode.selected, "smart");
    // With no saved mode the sheet falls back to "global". The sheet built above is a separate
    // value and is not asked again, so the order of these lines matters.
    settingsMap().erase("mode");
    EXPECT_EQ(optionSheet(Screen::mode).selected, "global");

    const OptionSheet exits = optionSheet(Screen::exits);
    EXPECT_EQ(exits.heading, "美国 · 洛杉矶");
    EXPECT_TRUE(exits.note.isEmpty());
    // The whole list is compared, so a second exit or a description on this one would fail here.
    EXPECT_EQ(exits.items, (QList<SheetItem>{{"la", "美国 · 洛杉矶", ""}}));
    EXPECT_EQ(exits.selected, "la");

    const OptionSheet protocols = optionSheet(Screen::protocols);
    EXPECT_EQ(protocols.title, "连接方式");
    EXPECT_EQ(protocols.note, "切换后将在下次连接时生效");
    ASSERT_FALSE(protocols.items.isEmpty());
    EXPECT_EQ(protocols.items.first().value, "auto");
    EXPECT_TRUE(protocols.items.first().label.contains("推荐"));
    // Exactly one mark: a label that already holds the word must not get it a second time.
    EXPECT_EQ(protocols.items.first().label.count("推荐"), 1);
    for (const SheetItem &item : protocols.items) {
        SCOPED_TRACE(item.value.toStdString());
        // Only these three values are required to have a description; another protocol may come
        // without one.
        if (item.value == "auto" || item.value == "p1" || item.value == "p2")
            EXPECT_FALSE(item.description.isEmpty());
    }
    EXPECT_EQ(protocols.selected, "auto");

    // The language changes last because the sheets above are compared with their Chinese texts.
    saveSetting("lang", QStringLiteral("en"));
    EXPECT_EQ(optionSheet(Screen::mode).title, "Routing mode") << "titles pass through the translation";
}

} // namespace
