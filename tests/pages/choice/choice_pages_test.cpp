// The account centre, the option list, and the tag, region and country pages over a model on fakes:
// row heights and the membership line, the recommendation badges and the selected row, grouping and
// marks, the region filter, one probe run per visit, signal bars and the node search.
#include "page_fixture.h"

#include "core/service/remote.h"
#include "core/storage/settings.h"
#include "i18n/i18n.h"
#include "pages/choice/center_page.h"
#include "pages/member_line.h"
#include "pages/choice/country_page.h"
#include "pages/choice/list_page.h"
#include "pages/choice/regions_page.h"
#include "pages/choice/tags_page.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// The click goes to the middle of the widget, in its own coordinates. A null widget fails the
// test, but ASSERT returns from this helper only, so the caller runs on and its later checks may
// fail too.
void click(QWidget *w)
{
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// The shown widget of that name (a rebuilt column's old widgets go a moment later).
template <typename W = QWidget>
W *child(QWidget &page, const QString &name)
{
    // isVisibleTo(&page) asks whether the widget would show if the page were shown, so this also
    // works for a page that was never put on screen. Null means no widget of that type and name is
    // shown. Look a widget up again after a refresh instead of keeping the old pointer.
    for (W *w : page.findChildren<W *>(name)) {
        if (w->isVisibleTo(&page))
            return w;
    }
    return nullptr;
}

// Object names of the shown widgets that start with prefix, in layout order.
QStringList namesWith(QWidget &page, const QString &prefix)
{
    // findChildren walks the whole tree below the page in child order, and the row-order checks
    // rest on that. Nested widgets that share the prefix come along too, such as "country-dots"
    // for "country-", so some callers filter the result.
    QStringList out;
    for (QWidget *w : page.findChildren<QWidget *>()) {
        if (w->objectName().startsWith(prefix) && w->isVisibleTo(&page))
            out << w->objectName();
    }
    return out;
}

// The node rows of a country page.
QStringList nodeRows(QWidget &page)
{
    // The first pattern keeps names with nothing but lower-case letters and digits after "node-".
    // "node-search" and "node-list" fit it as well, so the second pattern takes them out. Node ids
    // in these tests must therefore be lower-case alphanumeric and neither "search" nor "list".
    return namesWith(page, "node-").filter(QRegularExpression("^node-[a-z0-9]+$")).filter(QRegularExpression("^(?!node-search$|node-list$)"));
}

// The code is stored as given while the country name uses its upper-case form, so "jp" and "JP"
// give two spellings of one country, both named 国家JP. The host is the id plus ".example", the key
// under which tests put the node's answer into fake.latencies.
Node hosted(const QString &id, const QString &code, const QString &continent = QStringLiteral("亚洲"),
            const QStringList &tags = {})
{
    Node n = makeNode(id, code, tags, QStringLiteral("国家") + code.toUpper());
    n.continent = continent;
    n.host = id + QStringLiteral(".example");
    return n;
}

// Fixture for all tests of these pages. Tests that loop over a table call freshModel() in each
// pass, so no case inherits the model or page of the one before.
class ChoicePages : public PageTest {
protected:
    void TearDown() override
    {
        // Remote is replaced through static calls and is not part of the model, so a hidden list
        // set by one test would otherwise reach the next.
        Remote::reset();
        PageTest::TearDown();
    }
    // A new model for the next case of a table (the old page and model go first).
    AppModel &freshModel()
    {
        // The page is destroyed while its model still exists, and the model is disposed before it
        // is deleted. References to either from an earlier pass are dead after this call.
        page.reset();
        // On the first call of a test there is no model yet.
        if (model)
            model->dispose();
        model.reset();
        return makeModel();
    }
    // Lets deferred deletions and queued work run.
    void settle()
    {
        // processEvents() does not carry out deleteLater() outside a running event loop, so those
        // deletions are sent by hand. They come second because the queued work may itself ask for
        // deletions; the null receiver means all objects.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// ---- account centre ----

TEST_F(ChoicePages, CentreRowHeightFollowsTheHiddenRows)
{
    struct Case {
        double body;
        int hidden;
        double height;
    };
    // The values fit (body - 28) / (11 - hidden), kept between 38 and 56. Two hidden rows give 497
    // / 9 = 55.2, just under the cap; four give 497 / 7 = 71, cut to 56. A body of 400 gives 372 /
    // 11 = 33.8, raised to 38.
    const Case cases[] = {
        {525, 0, 497.0 / 11}, // the standard page
        {525, 2, 497.0 / 9},
        {525, 4, 56},         // capped
        {400, 0, 38},         // floored
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.body << " / " << c.hidden);
        EXPECT_NEAR(centerRowHeight(c.body, c.hidden), c.height, 1e-9);
    }

    struct PageCase {
        const char *hidden;
        double height;
        QStringList rows;
    };
    // The same heights reached through the page: hiding four entries leaves two rows in the menu
    // group and brings the height to the cap.
    const PageCase pages[] = {
        {R"({})", 497.0 / 11,
         {"row-member", "row-orders", "row-tickets", "row-settings", "row-help", "row-about"}},
        {R"({"hidden":["member","orders","tickets","help"]})", 56, {"row-settings", "row-about"}},
    };
    for (const PageCase &c : pages) {
        SCOPED_TRACE(c.hidden);
        // The hidden list is in place before the model and the page are built, so the first layout
        // already follows it.
        Remote::replace(Json::parse(c.hidden));
        freshModel();
        auto &page = makePage<CenterPage>();
        EXPECT_NEAR(page.rowHeight(), c.height, 1e-9);
        QWidget *menu = child(page, "menu-group");
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(namesWith(*menu, "row-"), c.rows);
        // rowHeight() keeps the fraction, but a widget has whole pixels, so it is rounded up: 497
        // / 11 = 45.18 becomes 46. The protocols row is not in the menu group's list above, yet it
        // has the same height.
        EXPECT_EQ(child(page, "row-settings")->height(), int(std::ceil(c.height)));
        EXPECT_EQ(child(page, "row-protocols")->height(), int(std::ceil(c.height)));
    }
}

TEST_F(ChoicePages, MemberLine)
{
    AppModel &m = makeModel();
    // 183900 seconds, chosen so that days, hours and minutes are all different and none is zero.
    const qint64 span = 2 * 86400 + 3 * 3600 + 5 * 60;
    // One minute before the model's own wallNow(), so the case does not lean on a separate reading
    // of the time.
    const QDateTime past = QDateTime::fromMSecsSinceEpoch(m.wallNow().toMSecsSinceEpoch() - 60'000);
    struct Case {
        const char *lang;
        qint64 seconds;
        std::optional<QDateTime> expires;
        QString expected;
    };
    // Seconds of zero or below mean no membership. An expiry, when there is one, must also lie
    // ahead: the last case has the full span left and still counts as expired. Without an expiry
    // the seconds alone decide.
    const Case cases[] = {
        {"zh", span, std::nullopt, "剩余时间: 2天 3小时 5分"},
        {"en", span, std::nullopt, "Remaining: 2 d 3 h 5 m"},
        {"zht", span, std::nullopt, "剩余时间: 2天 3小时 5分"}, // the prefix is not translated further
        {"zh", 0, std::nullopt, "未开通会员"},
        {"en", 0, std::nullopt, "No membership"},
        {"zht", -5, std::nullopt, "未開通會員"},
        {"zh", span, past, "未开通会员"}, // seconds left, but the expiry has passed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lang << " " << c.seconds);
        saveSetting("lang", QString::fromLatin1(c.lang));
        EXPECT_EQ(memberLine(m, c.seconds, c.expires), c.expected);
    }

    // On the page: the line while signed in, "未登录" without an address.
    saveSetting("lang", "zh");
    m.address = QStringLiteral("10.0.0.2");
    m.member.secondsLeft = span;
    auto &page = makePage<CenterPage>();
    EXPECT_EQ(child<PlainLabel>(page, "member-line")->fullText(), "剩余时间: 2天 3小时 5分");
    m.address.clear();
    // The fields are plain members and writing them tells nobody, so the signal is sent by hand to
    // make the page read them again.
    emit m.changed();
    EXPECT_EQ(child<PlainLabel>(page, "member-line")->fullText(), "未登录");
}

TEST_F(ChoicePages, ExitLocationEndsOnRegionsAndLeadsBack)
{
    AppModel &m = makeModel();
    m.goTo(Screen::center);
    auto &page = makePage<CenterPage>();
    click(child(page, "row-exit"));
    // There is no settle() before this check: the tap must change the screen before it returns. It
    // also sets the back target of both the tags and the regions page to the centre.
    EXPECT_EQ(m.screen, Screen::regions);
    EXPECT_EQ(m.backOf(Screen::regions), Screen::center);
    EXPECT_EQ(m.backOf(Screen::tags), Screen::center);

    // The regions page's back action returns to the centre.
    auto &regions = makePage<RegionsPage>();
    QWidget *bar = regions.topBar();
    // 24 px from the left edge at half height is where the top bar's back action takes the tap.
    // The other back tests use the same point.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(24, bar->height() / 2));
    EXPECT_EQ(m.screen, Screen::center);
}

TEST_F(ChoicePages, SignOutAtOnceButNotWhileBusy)
{
    for (const bool busy : {true, false}) {
        SCOPED_TRACE(busy ? "busy" : "idle");
        // Written anew in each pass and before the model is made, so both passes start with a
        // stored token.
        put("token", "secret");
        AppModel &m = freshModel();
        m.address = QStringLiteral("10.0.0.2");
        m.goTo(Screen::center);
        auto &page = makePage<CenterPage>();
        // The flags are set after the page exists, so the sign-out has to look at them when the
        // button is tapped, not when the page is built. Busy leaves screen, address and token as
        // they were; idle clears the last two and shows the login.
        setFlags(busy, false, false, false);
        click(child(page, "logout"));
        settle();
        EXPECT_EQ(m.screen, busy ? Screen::center : Screen::login);
        EXPECT_EQ(m.address.isEmpty(), !busy);
        EXPECT_EQ(exists("token"), busy);
        setFlags(false, false, false, false);
    }
}

// ---- option list ----

TEST_F(ChoicePages, RecommendationBadges)
{
    struct Case {
        QString translated;
        LabelBadge shown;
    };
    // Full-width and ASCII brackets both count, outer blanks go, and a doubled mark is removed
    // whole. The word has to stand in brackets: 推荐线路 keeps its text and gets no badge.
    const Case cases[] = {
        {"智能（推荐）", {"智能", "推荐"}},
        {"智能 (推荐)", {"智能", "推荐"}},
        {" 自动（推荐）（推荐） ", {"自动", "推荐"}},
        {"Smart (Recommended)", {"Smart", "Recommended"}},
        {"推荐线路", {"推荐线路", ""}}, // the word alone is no mark
        {"Recommended line", {"Recommended line", ""}},
        {"", {"", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.translated.toStdString());
        EXPECT_EQ(recommendationOf(c.translated), c.shown);
    }
    // Until here each badge equals the word found in the brackets. With English chosen the Chinese
    // word gives the English badge, so the badge goes through translation after it is found.
    saveSetting("lang", "en");
    EXPECT_EQ(recommendationOf("智能（推荐）").badge, "Recommended") << "the badge is translated";
}

TEST_F(ChoicePages, ListPageMarksOnlyTheSelectedValueAndRepeatsAChoice)
{
    QStringList chosen;
    int backs = 0;
    ListFields fields;
    fields.title = QStringLiteral("分流模式");
    fields.items = {{"smart", "智能（推荐）", "国内网站直连，海外服务自动加速"}, {"global", "全局", ""}};
    // The handler records the value but leaves fields.selected alone. That is why the mark can be
    // checked for staying put after other rows are tapped.
    fields.onSelect = [&](QString v) { chosen << v; };
    fields.onBack = [&] { ++backs; };

    struct Case {
        QString selected;
        QList<bool> marks;
    };
    // The match is on the exact value. An unknown or empty selection marks no row and does not
    // fall back to the first.
    const Case cases[] = {{"smart", {true, false}}, {"global", {false, true}}, {"other", {false, false}}, {"", {false, false}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selected.toStdString());
        fields.selected = c.selected;
        // The page takes its contents from a callback, not from a fixed copy handed over once. The
        // captured fields must therefore outlive the page.
        ListPage page([&] { return fields; });
        const QList<OptionRow *> rows = page.rows();
        ASSERT_EQ(rows.size(), 2);
        EXPECT_EQ((QList<bool>{rows[0]->selected(), rows[1]->selected()}), c.marks);
        EXPECT_EQ(rows[0]->shown(), (LabelBadge{"智能", "推荐"}));
        EXPECT_EQ(rows[1]->shown(), (LabelBadge{"全局", ""}));
    }

    // A tap on the selected row runs the action again with the same value; the page does not move its mark.
    fields.selected = "smart";
    ListPage page([&] { return fields; });
    page.show();
    click(child(page, "option-smart"));
    click(child(page, "option-smart"));
    click(child(page, "option-global"));
    EXPECT_EQ(chosen, (QStringList{"smart", "smart", "global"}));
    EXPECT_TRUE(page.rows()[0]->selected());
    QWidget *bar = page.topBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(24, bar->height() / 2));
    EXPECT_EQ(backs, 1);
}

TEST_F(ChoicePages, ListPageHeadingAndNote)
{
    struct Case {
        const char *name;
        std::optional<QString> heading;
        std::optional<QString> note;
        bool headingCard;
        QStringList notes; // texts of the note labels
    };
    // A heading without a note brings in a standard sentence, whereas a note without a heading
    // stands alone with no card. A note given along with a heading replaces the standard one.
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, false, {}},
        {"note only", std::nullopt, QString("切换后将在下次连接时生效"), false, {"切换后将在下次连接时生效"}},
        {"heading only", QString("美国 · 洛杉矶"), std::nullopt, true, {"切换后立即应用于当前连接"}},
        {"both", QString("美国 · 洛杉矶"), QString("说明"), true, {"说明"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ListFields fields;
        fields.title = "T";
        fields.heading = c.heading;
        fields.note = c.note;
        ListPage page([&] { return fields; });
        EXPECT_EQ(child(page, "heading-card") != nullptr, c.headingCard);
        QStringList notes;
        // Every label named "note" is collected, hidden ones included, so a note drawn twice would
        // make the list longer and fail the comparison.
        for (PlainLabel *l : page.findChildren<PlainLabel *>("note"))
            notes << l->fullText();
        EXPECT_EQ(notes, c.notes) << "the note shows once";
        ASSERT_NE(child(page, "options-card"), nullptr);
        EXPECT_TRUE(page.rows().isEmpty()) << "an empty list gives an empty card";
    }
}

TEST_F(ChoicePages, ModeSheetWritesTheChoiceAndGoesBack)
{
    AppModel &m = makeModel();
    m.goTo(Screen::center);
    // The second argument is the back target. Choosing an option leads there, which the last check
    // of this test relies on.
    m.goTo(Screen::mode, Screen::center);
    // This page is built by createSheetPage() and not by makePage(), so the refresh on changed()
    // is connected here. The sheet is the context object, which ends the connection when the sheet
    // is destroyed. The cast holds as long as the mode sheet is a ListPage.
    page.reset(createSheetPage(m, Screen::mode));
    auto *sheet = static_cast<ListPage *>(page.get());
    QObject::connect(model.get(), &AppModel::changed, sheet, [sheet] { sheet->refresh(); });
    sheet->show();
    EXPECT_FALSE(sheet->rows()[0]->selected()) << "global by default";
    click(child(*sheet, "option-smart"));
    settle();
    // The "-" is what comes back when the setting is absent. It differs from every value the page
    // could write, so a missing entry cannot pass for a saved one; an empty string stays
    // distinguishable too.
    EXPECT_EQ(setting("mode", "-"), "smart");
    EXPECT_EQ(m.screen, Screen::center);
}

// ---- tags ----

TEST_F(ChoicePages, GroupTags)
{
    auto t = [](const char *id, const char *category) {
        Tag tag = makeTag(id, id);
        tag.category = category;
        return tag;
    };
    // Categories are trimmed before they are compared, so " 流媒体 " joins 流媒体 and "AI " joins AI.
    // Groups follow the first appearance of their category and tags keep their input order. The
    // blank category goes last, even though its tag "a" comes first in the input.
    const QList<Tag> tags = {t("a", ""), t("b", " 流媒体 "), t("c", "AI"), t("d", "流媒体"), t("e", "  "), t("f", "AI ")};
    const QList<TagGroup> groups = groupTags(tags);
    QStringList shape;
    for (const TagGroup &g : groups) {
        QStringList ids;
        for (const Tag &tag : g.second)
            ids << tag.id;
        shape << g.first + ":" + ids.join(",");
    }
    EXPECT_EQ(shape, (QStringList{"流媒体:b,d", "AI:c,f", ":a,e"}));
    EXPECT_TRUE(groupTags({}).isEmpty());
    EXPECT_EQ(tagColumns(400), 3);
    EXPECT_EQ(tagColumns(1000), 8);
}

TEST_F(ChoicePages, TagsPageMarksTheSavedTag)
{
    fake.tags = {makeTag("native_ip", "原生IP"), makeTag("netflix", "Netflix"), makeTag("chatgpt", "ChatGPT")};
    struct Case {
        QString saved;
        bool nativeCard;
        QString tile; // the marked tile, "" for none
    };
    // An empty setting and "native_ip" both mean the native card. A saved tag that is not in the
    // list marks nothing at all and does not fall back to the card.
    const Case cases[] = {{"", true, ""}, {"native_ip", true, ""}, {"netflix", false, "tag-netflix"}, {"gone", false, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.saved.toStdString());
        saveSetting("tag", c.saved);
        AppModel &m = freshModel();
        m.openTags();
        auto &p = makePage<TagsPage>();
        QWidget *native = child(p, "native-ip");
        ASSERT_NE(native, nullptr);
        // The pill must sit directly in the native card. When the card is not the current choice,
        // the check passes if the pill is absent or belongs to another widget.
        EXPECT_EQ(child(p, "current-pill") != nullptr && child(p, "current-pill")->parentWidget() == native, c.nativeCard);
        EXPECT_EQ(namesWith(p, "tag-"), (QStringList{"tag-netflix", "tag-chatgpt"})) << "no tile for native_ip";
        QStringList marked;
        // Hidden widgets are looked at as well, so a mark left on a tile that is not shown would
        // be caught.
        for (QWidget *w : p.findChildren<QWidget *>()) {
            if (w->objectName().startsWith("tag-") && w->property("selected").toBool())
                marked << w->objectName();
        }
        EXPECT_EQ(marked, c.tile.isEmpty() ? QStringList() : QStringList{c.tile});
    }

    // No tags: only the card.
    fake.tags.clear();
    AppModel &m = freshModel();
    m.openTags();
    auto &p = makePage<TagsPage>();
    EXPECT_TRUE(namesWith(p, "tag-").isEmpty());
    EXPECT_TRUE(namesWith(p, "group-heading").isEmpty());
    EXPECT_NE(child(p, "native-ip"), nullptr);
}

TEST_F(ChoicePages, PickingTheSavedTagWritesNothing)
{
    fake.tags = {makeTag("netflix", "Netflix"), makeTag("chatgpt", "ChatGPT")};
    saveSetting("tag", "netflix");
    saveSetting("node", "jp1");
    // The bytes are read before the model exists, so a write while the model starts or the tags
    // page opens would fail the test as well as one from the tap. The saved node jp1 matters:
    // writing the tag again would turn it into "auto".
    const QByteArray before = get("settings.json");
    AppModel &m = makeModel();
    m.openTags();
    auto &p = makePage<TagsPage>();
    click(child(p, "tag-netflix"));
    settle();
    EXPECT_EQ(m.screen, Screen::regions);
    EXPECT_EQ(get("settings.json"), before);
    EXPECT_EQ(fake.tunnel.count("start"), 0);

    // Another tag is written with automatic node choice.
    m.openTags();
    auto &again = makePage<TagsPage>();
    click(child(again, "tag-chatgpt"));
    settle();
    EXPECT_EQ(m.screen, Screen::regions);
    EXPECT_EQ(setting("tag", "-"), "chatgpt");
    EXPECT_EQ(setting("node", "-"), "auto");

    // The native card picks no tag.
    m.openTags();
    auto &third = makePage<TagsPage>();
    click(child(third, "native-ip"));
    settle();
    // The setting is present and empty, not absent; a missing one would read "-".
    EXPECT_EQ(setting("tag", "-"), "");
}

// ---- regions ----

TEST_F(ChoicePages, RegionsMarking)
{
    fake.nodes = {hosted("j1", "JP"), hosted("j2", "jp"), hosted("u1", "US", "美洲")};
    struct Case {
        QString node;
        QStringList marked;
        bool autoCard;
    };
    // A country value and a single node both mark the country row. A node that is no longer in the
    // list marks no row, and the automatic card stays unmarked too, since it answers to "auto"
    // alone.
    const Case cases[] = {
        {"auto", {}, true},
        {"country:JP", {"country-JP"}, false},
        {"country:US", {"country-US"}, false},
        {"u1", {"country-US"}, false},
        {"j2", {"country-JP"}, false}, // the node's code is upper-cased
        {"vanished", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node.toStdString());
        saveSetting("node", c.node);
        AppModel &m = freshModel();
        // The nodes are put straight into the model, so the page has its rows from the first
        // build.
        m.nodes = fake.nodes;
        auto &p = makePage<RegionsPage>();
        QStringList marked;
        for (QWidget *w : p.content()->findChildren<QWidget *>()) {
            // Nested widgets that share the prefix do no harm here: a property that was never set
            // reads as an invalid value, which is false.
            if (w->objectName().startsWith("country-") && w->property("marked").toBool())
                marked << w->objectName();
        }
        EXPECT_EQ(marked, c.marked);
        EXPECT_EQ(child(p, "auto-card")->property("selected").toBool(), c.autoCard);
    }
}

TEST_F(ChoicePages, RegionFilterAndCountries)
{
    fake.nodes = {hosted("j1", "JP"), hosted("u1", "US", "美洲"), hosted("j2", "jp"), hosted("x1", "XK", "南极")};
    AppModel &m = makeModel();
    m.nodes = fake.nodes;
    auto &p = makePage<RegionsPage>();
    // Upper-case codes only, which drops the "country-dots" buttons inside the rows. It is a
    // lambda because a tap on a chip changes the rows and the list has to be read again.
    const auto rows = [&] { return namesWith(p, "country-").filter(QRegularExpression("^country-[A-Z]+$")); };
    EXPECT_EQ(rows(), (QStringList{"country-JP", "country-US", "country-XK"})) << "jp and JP form one country";

    click(child(p, "region-美洲"));
    EXPECT_EQ(p.filter(), "美洲");
    EXPECT_TRUE(child(p, "region-美洲")->property("selected").toBool());
    EXPECT_EQ(rows(), QStringList{"country-US"});
    // The second tap on the active chip clears the filter. The chip is looked up again because the
    // first tap may have rebuilt it.
    click(child(p, "region-美洲"));
    EXPECT_EQ(p.filter(), "");
    EXPECT_EQ(rows().size(), 3) << "a region outside the eight shows only without a filter";

    click(child(p, "region-非洲"));
    EXPECT_TRUE(rows().isEmpty());
    ASSERT_NE(child<PlainLabel>(p, "no-country"), nullptr);
    EXPECT_EQ(child<PlainLabel>(p, "no-country")->fullText(), L("暂无支持该标签的节点"));
    click(child(p, "region-亚洲"));
    EXPECT_EQ(rows(), QStringList{"country-JP"}) << "another chip replaces the filter";

    // "•••" opens the country; the row chooses it.
    QWidget *jp = child(p, "country-JP");
    // The button sits inside the row, yet its tap must open the country and not choose it.
    click(jp->findChild<QWidget *>("country-dots"));
    EXPECT_EQ(m.screen, Screen::country);
    EXPECT_EQ(m.shownCountry, "JP");
    m.goTo(Screen::regions);
    auto &again = makePage<RegionsPage>();
    QWidget *row = child(again, "country-US");
    // 60 px from the left hits the row itself and not its dots button. The US row is there again,
    // though the page before was filtered to 亚洲: a new page starts without a filter.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, row->height() / 2));
    settle();
    EXPECT_EQ(setting("node", "-"), "country:US");
    EXPECT_EQ(m.screen, Screen::main);
}

TEST_F(ChoicePages, OneProbeRunPerVisitAndLateAnswersOfAnOlderVisitAreDropped)
{
    fake.nodes.clear();
    for (int i = 0; i < 20; ++i) {
        Node n = hosted(QString("n%1").arg(i), "JP");
        // Each entry holds the delay before the answer and the measured value, both in
        // milliseconds. With at most 8 probes at a time, 20 hosts need at least three rounds of
        // 1000 ms, so after 1500 ms the first round has answered and others are still running.
        fake.latencies.insert(n.host, {1000, 50.0});
        fake.nodes << n;
    }
    // A node without a host must not be probed. It is the reason for expecting 20 results from 21
    // nodes and for the last check.
    fake.nodes << makeNode("nohost", "US");
    AppModel &m = makeModel();
    m.nodes = fake.nodes;
    m.goTo(Screen::regions, Screen::main);
    {
        // The fixture owns the page, so it lives on after this block until page.reset() below.
        auto &p = makePage<RegionsPage>();
        Q_UNUSED(p);
    }
    clock.advance(1500); // some answers arrive and refresh the page
    EXPECT_GT(m.probed.size(), 0);
    EXPECT_LE(fake.mostProbesInFlight, 8) << "probes are capped";
    EXPECT_GT(fake.mostProbesInFlight, 1);

    // Leave and come back while the first visit's probes still run; they now answer 999 ms.
    m.goTo(Screen::main);
    page.reset();
    // From here on an answer takes 2000 ms and reads 20.0. None of the second visit's probes can
    // answer in the next 1500 ms, while the probes left from the first visit fall due in that
    // time. An empty latency map then proves that those were dropped.
    for (int i = 0; i < 20; ++i)
        fake.latencies[QString("n%1.example").arg(i)] = {2000, 20.0};
    m.goTo(Screen::regions, Screen::main);
    // Marks where the second visit starts in the list of probed hosts. If the first run went on
    // starting probes after the page was left, they would be counted in this part and exceed 20.
    const qsizetype before = fake.probedHosts.size();
    auto &second = makePage<RegionsPage>();
    Q_UNUSED(second);
    EXPECT_TRUE(m.probed.isEmpty()) << "a new visit starts a new measurement";
    clock.advance(1500);
    EXPECT_TRUE(m.latency.isEmpty()) << "the first visit's late answers do not land";
    clock.advance(10'000);
    EXPECT_EQ(m.probed.size(), 20) << "every node with a host, once";
    for (double ms : m.latency)
        EXPECT_EQ(ms, 20.0);
    const QStringList visit = fake.probedHosts.mid(before);
    EXPECT_EQ(visit.size(), 20) << "one probe per node per visit; the page's refreshes start none";
    EXPECT_EQ(QSet<QString>(visit.begin(), visit.end()).size(), 20);
    EXPECT_FALSE(fake.probedHosts.contains(""));
}

// ---- country ----

TEST_F(ChoicePages, NodeBars)
{
    const QList<double> steps = Catalog::defaultRttSteps();
    auto n = [](std::optional<int> bars, std::optional<int> signal) {
        Node node = makeNode("x");
        node.bars = bars;
        node.signal = signal;
        return node;
    };
    struct Case {
        const char *name;
        Node node;
        bool probed;
        std::optional<double> latency;
        int level;
    };
    // A finished probe overrides what the service reported, and a failed one gives 0 even over 5
    // bars. A latency counts only once the probe is finished. Thresholds are inclusive: 80 ms is
    // still level 5, 80.5 is level 4. In "signal 2" the bars value of 0 counts as none, so the
    // signal decides.
    const Case cases[] = {
        {"service bars before the probe", n(4, std::nullopt), false, std::nullopt, 4},
        {"then 200 ms", n(4, std::nullopt), true, 200.0, 3},
        {"a failed probe", n(5, std::nullopt), true, std::nullopt, 0},
        {"neither", n(std::nullopt, std::nullopt), false, std::nullopt, 0},
        {"a latency without a finished probe", n(std::nullopt, std::nullopt), false, 10.0, 0},
        {"equal to a threshold", n(std::nullopt, std::nullopt), true, 80.0, 5},
        {"just above", n(std::nullopt, std::nullopt), true, 80.5, 4},
        {"150", n(std::nullopt, std::nullopt), true, 150.0, 4},
        {"300", n(std::nullopt, std::nullopt), true, 300.0, 2},
        {"slow", n(std::nullopt, std::nullopt), true, 900.0, 1},
        {"signal 1", n(std::nullopt, 1), false, std::nullopt, 1},
        {"signal 2", n(0, 2), false, std::nullopt, 3},
        {"signal 3 against 120 ms", n(std::nullopt, 3), true, 120.0, 4},
        {"unknown signal", n(std::nullopt, 7), false, std::nullopt, 0},
        {"bars win over signal", n(2, 3), false, std::nullopt, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nodeBars(c.node, c.probed, c.latency, steps), c.level);
    }
}

TEST_F(ChoicePages, NodeSearch)
{
    Node node = makeNode("x");
    node.name = QStringLiteral("Tokyo PREMIUM 01");
    struct Case {
        QString query;
        bool shown;
    };
    // The query is trimmed and compared without regard to case, so one of blanks only matches
    // everything. All of it has to match: "01x" fails although the name contains 01.
    const Case cases[] = {{"", true}, {"   ", true}, {"premium", true}, {"  tokyo ", true}, {"TOKYO premium", true},
                          {"osaka", false}, {"01x", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(matchesSearch(node, c.query), c.shown);
    }
}

TEST_F(ChoicePages, CountryPageListsSearchesAndChooses)
{
    Node tokyo = hosted("t1", "JP");
    tokyo.name = "Tokyo 01";
    tokyo.bars = 4;
    Node osaka = hosted("o1", "jp");
    osaka.name = "Osaka 02";
    fake.nodes = {tokyo, hosted("u1", "US"), osaka};
    // t1 answers 200 ms after a delay of 100 ms; o1 has no value, which stands for a failed probe.
    fake.latencies = {{"t1.example", {100, 200.0}}, {"o1.example", {100, std::nullopt}}};
    saveSetting("node", "o1");
    AppModel &m = makeModel();
    m.nodes = fake.nodes;
    m.goTo(Screen::regions, Screen::center);
    // The lower-case code finds nodes stored as "JP" and as "jp". The title comes from the nodes'
    // country name, not from this argument.
    m.openCountry("jp");
    auto &p = makePage<CountryPage>();
    EXPECT_EQ(p.topBar()->title(), "国家JP");
    EXPECT_EQ(nodeRows(p), (QStringList{"node-t1", "node-o1"}));
    EXPECT_EQ(child(p, "node-t1")->property("bars").toInt(), 4);
    EXPECT_TRUE(child(p, "node-o1")->property("marked").toBool());
    EXPECT_FALSE(child(p, "node-t1")->property("marked").toBool());

    m.pingNodes();
    // 200 ms on the test clock is past the 100 ms delay, so both answers are in. t1 drops from the
    // service's 4 bars to 3.
    clock.advance(200);
    EXPECT_EQ(child(p, "node-t1")->property("bars").toInt(), 3) << "the measured 200 ms";
    EXPECT_EQ(child(p, "node-o1")->property("bars").toInt(), 0) << "a failed probe";

    // The same pointer is used for three queries, so the search field has to survive each rebuild
    // of the rows below it.
    auto *search = child<QLineEdit>(p, "node-search");
    ASSERT_NE(search, nullptr);
    search->setText("OSAKA");
    EXPECT_EQ(nodeRows(p), QStringList{"node-o1"});
    search->setText("zz");
    EXPECT_TRUE(nodeRows(p).isEmpty());
    EXPECT_NE(child(p, "no-node"), nullptr);
    // A blank query brings all rows back; without it t1 would not be there to tap.
    search->setText(" ");

    click(child(p, "node-t1"));
    settle();
    // Choosing a node skips the regions page and goes to that page's own back target, set to the
    // centre above.
    EXPECT_EQ(setting("node", "-"), "t1");
    EXPECT_EQ(m.screen, Screen::center) << "the regions page's back target";

    // Back always leads to the regions page; a country without nodes is titled by its code.
    m.openCountry("zz");
    auto &empty = makePage<CountryPage>();
    EXPECT_EQ(empty.topBar()->title(), "ZZ");
    QWidget *bar = empty.topBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(24, bar->height() / 2));
    EXPECT_EQ(m.screen, Screen::regions);
}

} // namespace
