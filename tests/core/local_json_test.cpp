// Local JSON files, numbers in them and numbers shown as text.
#include "core/engine/catalog.h"
#include "core/engine/lines.h"
#include "core/engine/smart.h"
#include "core/platform/scheduler.h"
#include "core/service/remote.h"
#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "core/storage/settings.h"
#include "support/fixtures.h"

#include "bounded_json.h"
#include "settings_limit.h"

#include <limits>

using namespace kestro;
using namespace kestro::test;

namespace {

class LocalJsonTest : public DataDirTest {
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        Remote::reset();
    }
    void TearDown() override
    {
        Remote::reset();
        DataDirTest::TearDown();
    }
    VirtualScheduler clock;
    ScopedScheduler scoped{clock};
};

QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// Far deeper than any stack takes when the value is copied or written out again.
const QByteArray kDeep = nested(1'000'000);

// Every local file the client reads back: one nested past the bound or larger than the size limit
// reads as damaged (never a crash at the next save), one within them reads as usual.
TEST_F(LocalJsonTest, FilesPastTheNestingOrSizeBoundReadAsDamaged)
{
    const qint64 now = clock.wallNow() / 1000;
    struct Case {
        const char *file;
        QByteArray before, after; // the nested value goes between them
        std::function<bool()> readsGood;
        std::function<void()> writeBack;
        std::size_t limit = kJsonMaxBytes; // the largest file that still reads
    };
    const Case cases[] = {
        {"settings.json", R"({"close":"background","x":)", "}", [] { return closeSetting() == "background"; },
         [] { saveSetting("lang", "en"); }, kSettingsMaxBytes},
        {"remote.json", R"({"update":{"min_build":99999},"x":)", "}", [] { return Remote::updateRequired(); }, [] {}},
        {"smart.json", R"({"s1":{"proto":"p","node":"n","t":)" + QByteArray::number(now) + R"(},"x":)", "}",
         [] { return Smart::recall("s1").has_value(); }, [] { Smart::remember("s2", "p", "n"); }},
        {"lines.json", R"([{"id":"x1","label":"L","transport":"tcp"},)", "]",
         [] { return Lines::all() != Lines::builtIn(); }, [] {}},
        {"nodes.json", R"([{"id":"n1","name":"N","country":"JP","host":"n1.example"},)", "]",
         [] { return Catalog::nodes().value(0).id == "n1"; }, [] {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // A text value that makes the whole file this many bytes.
        const auto filling = [&c](std::size_t bytes) {
            return '"' + QByteArray(qsizetype(bytes) - c.before.size() - c.after.size() - 2, 'a') + '"';
        };
        struct Variant {
            const char *what;
            QByteArray value;
            bool good;
        };
        const Variant variants[] = {
            {"nested 150 levels", nested(150), true},
            {"nested 1,000,000 levels", kDeep, false},
            {"at the size limit", filling(c.limit), true},
            {"one byte past it", filling(c.limit + 1), false},
        };
        for (const Variant &v : variants) {
            resetSettingsCache();
            Remote::reset();
            const QByteArray text = c.before + v.value + c.after;
            put(c.file, text);
            EXPECT_EQ(c.readsGood(), v.good) << v.what << ", " << text.size() << " bytes";
            c.writeBack();
        }
    }
}

TEST_F(LocalJsonTest, NumbersOutOfRangeAreHeldToTheirEnds)
{
    struct Case {
        const char *json;
        std::optional<qint64> whole;
    };
    const Case cases[] = {
        {"61", 61},
        {"61.9", 61},
        {"-2.5", -2},
        {"1e30", std::numeric_limits<qint64>::max()},
        {"-1e300", std::numeric_limits<qint64>::min()},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"18446744073709551615", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808.0", std::numeric_limits<qint64>::max()},
        {"\"61\"", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jsonWhole(Json::parse(c.json)), c.whole) << c.json;
}

TEST_F(LocalJsonTest, HugeMinimumBuildStillDemandsTheUpdate)
{
    for (const char *minBuild : {"1e30", "18446744073709551615", "1e300"}) {
        SCOPED_TRACE(minBuild);
        Remote::replace(Json::parse(std::string(R"({"update":{"min_build":)") + minBuild + "}}"));
        EXPECT_TRUE(Remote::updateRequired());
    }
    Remote::replace(Json::parse(R"({"update":{"min_build":-1e300}})"));
    EXPECT_FALSE(Remote::updateRequired());
}

// "t" of a scene at the ends of the number range: no overflow, and only a time within the last
// 30 days recalls the scene.
TEST_F(LocalJsonTest, SceneTimesAtTheEndsOfTheRange)
{
    const qint64 now = clock.wallNow() / 1000;
    struct Case {
        QByteArray t;
        bool recalled;
    };
    const Case cases[] = {
        {QByteArray::number(now), true},
        {QByteArray::number(now - Smart::kRecallSeconds), true},
        {QByteArray::number(now - Smart::kRecallSeconds - 1), false},
        {"-9223372036854775808", false},
        {"-1e300", false},
        {"9223372036854775807", true}, // a clock set back: still recent
        {"1e300", true},
        {"\"1\"", false},
    };
    for (const Case &c : cases) {
        put("smart.json", R"({"s":{"proto":"p","node":"n","t":)" + c.t + "}}");
        EXPECT_EQ(Smart::recall("s").has_value(), c.recalled) << c.t.toStdString();
    }
    // The oldest scene goes first when there are too many, whatever its time looks like.
    QByteArray many = R"({"old":{"proto":"p","node":"n","t":-1e300})";
    for (int i = 0; i < Smart::kMaxScenes - 1; ++i)
        many += ",\"s" + QByteArray::number(i) + R"(":{"proto":"p","node":"n","t":1e300})";
    put("smart.json", many + "}");
    Smart::remember("new", "p", "n");
    const Json kept = Smart::memory();
    EXPECT_EQ(kept.size(), std::size_t(Smart::kMaxScenes));
    EXPECT_FALSE(kept.contains("old"));
    EXPECT_TRUE(kept.contains("new"));
}

TEST(ValueTextTest, NumbersInTheirShortestForm)
{
    struct Case {
        const char *json;
        const char *text;
    };
    const Case cases[] = {
        {"6.1", "6.1"},
        {"0.1", "0.1"},
        {"-2.5", "-2.5"},
        {"1e300", "1e+300"},
        {"123456789.125", "123456789.125"},
        {"61", "61"},
        {"-7", "-7"},
        {"\"6.1\"", "6.1"},
        {"null", ""},
        {"[1.1,true]", "[1.1,true]"},
    };
    for (const Case &c : cases) {
        const Json value = Json::parse(c.json);
        EXPECT_EQ(valueText(value), QString::fromUtf8(c.text)) << c.json;
        if (value.is_number_float())
            EXPECT_EQ(valueText(value).toDouble(), value.get<double>()) << "reads back the same";
    }
}

} // namespace
