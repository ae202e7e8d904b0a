/*
 * Checks how the list of lines is read from lines.json, filtered, ordered into outbounds and
 * offered as choices. Unusable entries are dropped on reading, and if none is left a built-in pair
 * takes over, so callers always have something to connect with. The saved protocol setting is
 * checked against that list, and the remote configuration decides whether udp lines go first.
 */
#include "core/storage/datafiles.h"
#include "core/engine/lines.h"
#include "core/service/remote.h"
#include "support/fixtures.h"

using namespace kestro;
using namespace kestro::test;

namespace {

class LinesTest : public DataDirTest {
protected:
    void TearDown() override
    {
        // The remote configuration is shared by the process, so a prefer_fast_line flag set here
        // would change the order in later tests.
        Remote::reset();
        DataDirTest::TearDown();
    }
};

QStringList ids(const QList<Line> &lines)
{
    QStringList out;
    for (const Line &l : lines)
        out.append(l.id);
    return out;
}

TEST_F(LinesTest, MissingEmptyOrBrokenFileGivesBuiltInPair)
{
    EXPECT_EQ(ids(Lines::all()), (QStringList{"p1", "p2"}));
    // The last two cases are valid JSON: an object instead of an array, and an array whose only
    // entry is refused for its upper-case id. Both end in the built-in pair.
    for (const QByteArray &content : {QByteArray("[]"), QByteArray("not json"), QByteArray("{\"id\":\"a\"}"),
                                      QByteArray("[{\"id\":\"UP\",\"label\":\"x\",\"transport\":\"tcp\"}]")}) {
        SCOPED_TRACE(content.toStdString());
        put("lines.json", content);
        const QList<Line> all = Lines::all();
        ASSERT_EQ(ids(all), (QStringList{"p1", "p2"}));
        EXPECT_EQ(all[0].label, "稳定线路");
        EXPECT_EQ(all[1].transport, "udp");
        EXPECT_EQ(Lines::outsFor(all, "auto", true), (QStringList{"p2", "p1"}));
        EXPECT_EQ(Lines::outsFor(all, "auto", false), (QStringList{"p1", "p2"}));
    }
}

TEST_F(LinesTest, InvalidEntriesAreSkippedOthersKeepTheirOrder)
{
    put("lines.json", R"([
        {"id":"t1","label":"TCP one","transport":"tcp"},
        {"id":"Upper","label":"x","transport":"tcp"},
        {"id":"abcdefghijklm","label":"13 chars","transport":"tcp"},
        {"id":"nolabel","label":"","transport":"udp"},
        {"id":"quic","label":"x","transport":"quic"},
        "not an object",
        {"id":"h1","label":"hidden bad group","transport":"udp","hidden":true,"group":"Bad-Group"},
        {"id":"h2","label":"hidden no group","transport":"udp","hidden":true},
        {"id":"h3","label":"hidden ok","transport":"udp","hidden":true,"group":"t1"},
        {"id":"nl\n","label":"id with a line break","transport":"tcp"},
        {"id":"h4","label":"group with a line break","transport":"udp","hidden":true,"group":"t1\n"},
        {"id":"u1","label":"UDP one","transport":"udp","fallback":true},
        {"id":"abcdefghijkl","label":"12 chars","transport":"tcp","fallback":"yes"},
        {"id":42,"label":7,"transport":"tcp"}
    ])");
    const QList<Line> all = Lines::all();
    // A hidden line needs a valid group, so h1, h2 and h4 are dropped and h3 stays. Ids may have
    // 12 characters but not 13, and the number 42 is taken as the text "42".
    EXPECT_EQ(ids(all), (QStringList{"t1", "h3", "u1", "abcdefghijkl", "42"}));
    EXPECT_EQ(all.last().label, "7");
    // The text "yes" does not count as true, so abcdefghijkl is kept as an ordinary line.
    EXPECT_EQ(Lines::fallbackIds(), (QSet<QString>{"u1"}));
    const auto transports = Lines::transports();
    EXPECT_EQ(transports.value("h3"), "udp");
    EXPECT_EQ(transports.value("t1"), "tcp");
}

TEST_F(LinesTest, OutboundsNormalisationAndChoices)
{
    put("lines.json", R"([
        {"id":"t1","label":"稳","transport":"tcp"},
        {"id":"h3","label":"隐","transport":"udp","hidden":true,"group":"t1"},
        {"id":"u1","label":"快","transport":"udp"},
        {"id":"f1","label":"备","transport":"tcp","fallback":true},
        {"id":"t1","label":"again","transport":"udp"}
    ])");
    const QList<Line> all = Lines::all();
    struct Case {
        const char *proto;
        bool preferFast;
        QStringList outs;
    } cases[] = {
        {"auto", true, {"h3", "u1", "t1", "t1", "f1"}},
        {"auto", false, {"t1", "h3", "u1", "f1", "t1"}},
        {"t1", true, {"t1", "h3", "t1"}},
        {"u1", true, {"u1"}},
        {"h3", true, {"h3"}},
        {"nothing", true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.proto);
        EXPECT_EQ(Lines::outsFor(all, c.proto, c.preferFast), c.outs);
    }
    EXPECT_EQ(Lines::transports().value("t1"), "udp") << "a later line with the same id wins";

    // A hidden line is not a user's choice, so it becomes "auto" here and when read from the
    // settings, although outsFor() accepts its id.
    EXPECT_EQ(Lines::normProto("h3"), "auto");
    EXPECT_EQ(Lines::normProto("u1"), "u1");
    EXPECT_EQ(Lines::normProto("zz"), "auto");
    EXPECT_EQ(Lines::normProto(QList<Line>{}, "auto"), "auto");

    saveSetting("proto", "u1");
    EXPECT_EQ(Lines::proto(), "u1");
    saveSetting("proto", "h3");
    EXPECT_EQ(Lines::proto(), "auto");

    const QList<LineChoice> choices = Lines::choices();
    QStringList values;
    for (const auto &c : choices) {
        values.append(c.value);
        EXPECT_TRUE(c.note.isEmpty());
    }
    // The choices start with "auto" and then follow the file, leaving out the hidden h3 but
    // keeping the fallback line and the repeated t1.
    EXPECT_EQ(values, (QStringList{"auto", "t1", "u1", "f1", "t1"}));
    EXPECT_EQ(choices[0].label, "自动选线");
}

TEST_F(LinesTest, SaveKeepsOldFileForEmptyOrNonArray)
{
    Lines::save(Json::parse(R"([{"id":"x1","label":"X","transport":"tcp","extra":{"k":1}}])"));
    const QByteArray stored = get("lines.json");
    EXPECT_EQ(Json::parse(stored.toStdString())[0]["extra"]["k"], 1) << "stored unchanged";
    // An empty or malformed list must not wipe the lines already known, so the file keeps its
    // exact bytes.
    for (const Json &v : {Json::array(), Json::object(), Json("text"), Json()}) {
        Lines::save(v);
        EXPECT_EQ(get("lines.json"), stored);
    }
    EXPECT_EQ(ids(Lines::all()), (QStringList{"x1"}));
}

TEST_F(LinesTest, FastLinesFirstUnlessTheRemoteConfigurationSaysOtherwise)
{
    put("lines.json", R"([{"id":"t1","label":"T","transport":"tcp"},{"id":"u1","label":"U","transport":"udp"}])");
    struct Case {
        const char *what;
        Json remote;
        QStringList outs;
    } cases[] = {
        {"no remote configuration", Json::object(), {"u1", "t1"}},
        {"flag on", {{"flags", {{"prefer_fast_line", true}}}}, {"u1", "t1"}},
        {"flag off", {{"flags", {{"prefer_fast_line", false}}}}, {"t1", "u1"}},
        {"flag not a boolean", {{"flags", {{"prefer_fast_line", 0}}}}, {"u1", "t1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Remote::replace(c.remote);
        EXPECT_EQ(Lines::outsFor("auto"), c.outs);
    }
}

} // namespace
