// Renders the account centre, the option sheets and the tag, region and country pages in their main
// states, in Chinese and English, through the root view to build/artifacts/screens/<screen>-<state>.png.
#include "gallery_fixture.h"

#include "core/platform/async.h"
#include "core/service/remote.h"
#include "pages/choice/regions_page.h"

#include <QLineEdit>

using namespace kestro;
using namespace kestro::test;

namespace {

// Each node gets a host, which the fixture uses as the key for its prepared probe answer.
Node node(const QString &id, const QString &name, const QString &code, const QString &country, const QString &continent,
          const QStringList &tags = {})
{
    Node n = makeNode(id, code, tags, country);
    n.name = name;
    n.continent = continent;
    n.host = id + QStringLiteral(".example");
    return n;
}

// Icon comes before colour here, but makeTag() takes the colour first, so the two are swapped in
// the call.
Tag tag(const QString &id, const QString &name, const QString &category, const QString &icon = {},
        const QString &color = {})
{
    Tag t = makeTag(id, name, color, icon);
    t.category = category;
    return t;
}

// Each test runs its states once per language and ends by comparing the number of pictures with
// states times languages. Settings, fake data and Remote carry over from the Chinese pass to the
// English one, so a test sets or restores what it changed.
class ChoiceGallery : public GalleryTest<> {
protected:
    void SetUp() override
    {
        GalleryTest::SetUp();
        const QStringList stream{QStringLiteral("netflix"), QStringLiteral("youtube")};
        // jp1, us1 and sg1 carry the streaming tags, so picking netflix leaves three of the six
        // countries. jp2 has its code in lower case and still belongs to Japan.
        fake.nodes = {
            node("jp1", "东京 01", "JP", "日本", "亚洲", stream),
            node("jp2", "大阪 02", "jp", "日本", "亚洲"),
            node("us1", "洛杉矶 01", "US", "美国", "美洲", stream),
            node("us2", "纽约 02", "US", "美国", "美洲"),
            node("sg1", "新加坡 01", "SG", "新加坡", "东南亚", stream),
            node("de1", "法兰克福 01", "DE", "德国", "欧洲"),
            node("gb1", "伦敦 01", "GB", "英国", "欧洲"),
            node("ae1", "迪拜 01", "AE", "阿联酋", "中东"),
        };
        // One node each with the hot flag, with service bars and with a signal value, so the
        // pictures cover these variants.
        fake.nodes[0].hot = true;
        fake.nodes[1].bars = 4;
        fake.nodes[3].signal = 2;
        fake.tags = {
            tag("native_ip", "原生IP", ""),
            tag("netflix", "Netflix", "流媒体", "video", "red"),
            tag("youtube", "YouTube", " 流媒体 ", "video", "orange"),
            tag("chatgpt", "ChatGPT", "AI", "chat", "green"),
            tag("claude", "Claude", "AI", "", "purple"),
            tag("steam", "Steam", "", "game", "blue"),
            tag("tiktok", "TikTok 国际版短视频", "", "", "pink"),
        };
        // The tags test empties fake.tags and takes them back from this copy.
        allTags = fake.tags;
        // Node and tag names and tag categories, as the service sends them.
        for (const Node &n : fake.nodes)
            serviceData({n.name});
        for (const Tag &t : fake.tags)
            serviceData({t.name, t.category});
        // All ids have three characters, so the formula gives 60 + 40 * 3 = 180 ms for every host
        // but two: de1 has no value and counts as failed, and jp1 is set to 190 below. Every
        // answer comes after 100 ms.
        for (const Node &n : fake.nodes)
            fake.latencies.insert(n.host, {100, n.id == "de1" ? std::optional<double>() : std::optional<double>(60 + 40 * n.id.size())});
        fake.latencies[QStringLiteral("jp1.example")] = {100, 190.0};
    }
    void TearDown() override
    {
        closeRoot();
        Remote::reset();
        GalleryTest::TearDown();
    }

    // Opens the root view with a signed-in member who has 30 days, 5 hours and 2 minutes left. The
    // fields are written without a signal, so callers go to a screen afterwards.
    AppModel &start()
    {
        AppModel &m = openRoot();
        m.user = QStringLiteral("alice.wong@example.com");
        m.address = QStringLiteral("10.0.0.2");
        m.member.secondsLeft = 30LL * 86400 + 5 * 3600 + 120;
        settle();
        return m;
    }
    void show(AppModel &m, Screen screen, std::optional<Screen> from = std::nullopt)
    {
        m.goTo(screen, from);
        settle();
    }
    // A picture of the named page.
    void shoot(const QString &name, const char *page)
    {
        // Checks the page's object name first, so a navigation that ended elsewhere fails the test
        // and does not pass as a picture under the wrong name. The base class's shoot() is hidden
        // by this one and has to be called by its qualified name.
        ASSERT_NE(app->page(), nullptr);
        EXPECT_EQ(app->page()->objectName(), page) << name.toStdString();
        GalleryTest::shoot(name);
    }
    template <typename W>
    W *find(const char *name) const
    {
        // Searches the page shown at the moment and gives null when nothing fits. Call it again
        // after a change of screen.
        return app->page()->findChild<W *>(QString::fromLatin1(name));
    }

    QList<Tag> allTags;
};

TEST_F(ChoiceGallery, AccountCentre)
{
    for (const char *lang : {"zh", "en"}) {
        language(lang);
        // Takes back the hidden list that the last picture of the previous language has set.
        Remote::replace(Json::object());
        AppModel &m = start();
        saveSetting("mode", "smart");
        show(m, Screen::center);
        shoot("center-member", "center-page");

        m.member.secondsLeft = 0;
        emit m.changed();
        settle();
        shoot("center-no-member", "center-page");

        m.address.clear();
        m.user = QStringLiteral("a.very.long.mailbox.name.for.testing.wrapping@subscriptions.example.com");
        emit m.changed();
        settle();
        shoot("center-signed-out", "center-page");

        // The page is already open, so the new hidden list shows only after the changed() below
        // makes it refresh.
        Remote::replace(Json::parse(R"({"hidden":["member","orders","tickets","help"]})"));
        m.address = QStringLiteral("10.0.0.2");
        m.user = QStringLiteral("bob@example.com");
        m.member.secondsLeft = 3 * 3600;
        emit m.changed();
        settle();
        shoot("center-hidden", "center-page");
    }
    EXPECT_EQ(shots.size(), 8);
}

TEST_F(ChoiceGallery, OptionSheets)
{
    for (const char *lang : {"zh", "en"}) {
        language(lang);
        AppModel &m = start();
        show(m, Screen::protocols, Screen::center);
        shoot("protocols", "list-page");
        saveSetting("mode", "smart");
        show(m, Screen::mode, Screen::center);
        shoot("mode", "list-page");
        show(m, Screen::exits);
        shoot("exits", "list-page");
    }
    EXPECT_EQ(shots.size(), 6);
}

TEST_F(ChoiceGallery, TagsPage)
{
    for (const char *lang : {"zh", "en"}) {
        language(lang);
        saveSetting("tag", "netflix");
        AppModel &m = start();
        m.openTags();
        settle();
        shoot("tags", "tags-page");

        // With no saved tag and no tags from the service only the native card is left, and it is
        // marked.
        saveSetting("tag", "");
        fake.tags.clear();
        m.openTags();
        settle();
        shoot("tags-empty", "tags-page");
        // Needed for the English pass, whose first picture shows the full list.
        fake.tags = allTags;
    }
    EXPECT_EQ(shots.size(), 4);
}

TEST_F(ChoiceGallery, RegionsPage)
{
    for (const char *lang : {"zh", "en"}) {
        language(lang);
        // The Chinese pass ends with netflix picked. Without this reset the English pictures would
        // start with that tag's countries only.
        saveSetting("tag", "");
        saveSetting("node", "auto");
        AppModel &m = start();
        m.tags = fake.tags;
        m.nodes = fake.nodes;
        show(m, Screen::regions, Screen::center);
        shoot("regions", "regions-page");

        // A chosen country, the region filter on it.
        saveSetting("node", "country:US");
        emit m.changed();
        settle();
        auto *page = dynamic_cast<RegionsPage *>(app->page());
        ASSERT_NE(page, nullptr);
        // tapRegion() works as a tap on the chip does: another region replaces the filter and the
        // same region clears it. 非洲 has no node here, which gives the empty state.
        page->tapRegion(QStringLiteral("美洲"));
        settle();
        shoot("regions-filtered", "regions-page");
        page->tapRegion(QStringLiteral("非洲"));
        settle();
        shoot("regions-filter-empty", "regions-page");

        // Through a tag: the chip, only the tag's countries, with no region filter (tapping the
        // chosen region again clears it).
        page->tapRegion(QStringLiteral("非洲"));
        saveSetting("node", "auto");
        // pickTag() runs as a task of its own, and settle() lets it finish before the page is
        // looked at.
        detach(m.pickTag(QStringLiteral("netflix")), QStringLiteral("tag"));
        settle();
        // Picking a tag may have replaced the page, so the pointer from before is not used again.
        page = dynamic_cast<RegionsPage *>(app->page());
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->filter().isEmpty());
        shoot("regions-tag", "regions-page");
    }
    EXPECT_EQ(shots.size(), 8);
}

TEST_F(ChoiceGallery, CountryPage)
{
    for (const char *lang : {"zh", "en"}) {
        language(lang);
        saveSetting("tag", "");
        saveSetting("node", "jp2");
        AppModel &m = start();
        m.tags = fake.tags;
        m.nodes = fake.nodes;
        show(m, Screen::regions, Screen::main);
        m.openCountry(QStringLiteral("jp"));
        settle();
        // Taken before the 100 ms delay of the probes is over, so jp2 still shows its 4 service
        // bars. The settle(200) after it lets the answers in, and the next picture has the
        // measured levels: 190 ms for jp1 and 180 ms for jp2.
        shoot("country-probing", "country-page");
        settle(200);
        shoot("country", "country-page");

        find<QLineEdit>("node-search")->setText(QStringLiteral("zz"));
        settle();
        shoot("country-no-match", "country-page");

        // Cleared while the Japanese page is still the current one, so the "zz" query cannot empty
        // the next country's list.
        find<QLineEdit>("node-search")->clear();
        m.openCountry(QStringLiteral("us"));
        settle();
        shoot("country-us", "country-page");
    }
    EXPECT_EQ(shots.size(), 8);
}

} // namespace
