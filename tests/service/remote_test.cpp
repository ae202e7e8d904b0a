// The remote configuration: its stored copy, the override rules and every accessor's limits.
#include "core/storage/datafiles.h"
#include "core/service/remote.h"
#include "core/platform/scheduler.h"
#include "outcome.h"

#include <cmath>

using namespace kestro;
using namespace kestro::test;
using testsvc::Answer;

namespace {

// These tests talk to no service. The configuration comes either from Remote::replace or from a
// remote.json written into the data directory.
class RemoteTest : public DataDirTest {
protected:
    // This replaces the whole configuration and merges nothing: sections from an earlier call are
    // gone, so a test that still needs them has to pass them again.
    void use(const Json &config) { Remote::replace(config); }
};

TEST_F(RemoteTest, OverrideConditions)
{
    // The bucket is fixed at 9 because the percent rows below depend on it; otherwise it would be
    // drawn and their results would vary.
    saveSetting(QStringLiteral("rollout"), qint64(9));
    struct Case {
        const char *name;
        Json override;
        bool applies;
    };
    // An override applies when every condition it states holds; an absent, empty or wrongly typed
    // condition counts as not stated. The build here is 61 and both build limits are inclusive,
    // compared without rounding, so 61.5 as a minimum already excludes it. Percent is strict:
    // bucket 9 is inside 9.5 and 10 but not 9, so 100 takes in all buckets from 0 to 99.
    const Case cases[] = {
        {"no condition", Json::object(), true},
        {"empty platform", {{"platform", ""}}, true},
        {"our platform", {{"platform", "windows"}}, true},
        {"another platform", {{"platform", "macos"}}, false},
        {"platform not a text", {{"platform", 1}}, true},
        {"our channel", {{"channel", "direct"}}, true},
        {"another channel", {{"channel", "store"}}, false},
        {"min_build 61", {{"min_build", 61}}, true},
        {"min_build 61.5", {{"min_build", 61.5}}, false},
        {"min_build as text", {{"min_build", "99"}}, true},
        {"max_build 61", {{"max_build", 61}}, true},
        {"max_build 60.9", {{"max_build", 60.9}}, false},
        {"percent above the bucket", {{"percent", 10}}, true},
        {"percent equal to the bucket", {{"percent", 9}}, false},
        {"percent 9.5", {{"percent", 9.5}}, true},
        {"all hold", {{"platform", "windows"}, {"channel", "direct"}, {"min_build", 1}, {"max_build", 100}, {"percent", 100}}, true},
        {"one fails", {{"platform", "windows"}, {"channel", "direct"}, {"min_build", 62}}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Remote::applies(c.override), c.applies) << c.name;
}

TEST_F(RemoteTest, RolloutBucketIsDrawnOnceAndKept)
{
    // Valid buckets are 0 to 99, so these are the nearest values outside on either side. A stored
    // value out of range is replaced by a new draw.
    for (const qint64 bad : {qint64(-1), qint64(100)}) {
        saveSetting(QStringLiteral("rollout"), bad);
        const int drawn = Remote::bucket();
        EXPECT_GE(drawn, 0);
        EXPECT_LE(drawn, 99);
        // The default of -1 can never equal a valid bucket, so a setting that was not written back
        // fails here.
        EXPECT_EQ(setting(QStringLiteral("rollout"), qint64(-1)), drawn);
        EXPECT_EQ(Remote::bucket(), drawn);
    }
    saveSetting(QStringLiteral("rollout"), QStringLiteral("5")); // a text is not a bucket
    const int drawn = Remote::bucket();
    EXPECT_EQ(setting(QStringLiteral("rollout"), qint64(-1)), drawn);
}

TEST_F(RemoteTest, MergedSectionsLaterOverrideWins)
{
    // The base sections are merged with each override that applies, in list order. fake_ip goes
    // false, true, false; client_probe goes true, false, and the linux entry that would set it
    // back is skipped. "hidden" collects names from the base and the overrides, while "update" is
    // merged key by key.
    use(Json::parse(R"({
        "flags": {"fake_ip": false, "client_probe": true, "boot_step_ms": 500, "odd": "yes"},
        "hidden": ["help"],
        "update": {"min_build": 60, "message": "base"},
        "links": {"terms": "https://t.example/terms"},
        "overrides": [
            {"platform": "windows", "flags": {"fake_ip": true, "client_probe": false}, "hidden": ["orders"]},
            "not an object",
            {"platform": "linux", "flags": {"client_probe": true}, "hidden": ["member"]},
            {"flags": {"fake_ip": false}, "update": {"min_build": 62, "force": false}},
            {"links": {"terms": "http://insecure.example"}}
        ]})"));
    // The default passed is the opposite of the expected result, so the answer must come from the
    // configuration.
    EXPECT_FALSE(Remote::flag(QStringLiteral("fake_ip"), true)) << "the later override wins";
    EXPECT_FALSE(Remote::flag(QStringLiteral("client_probe"), true)) << "a non-applicable override is skipped";
    EXPECT_TRUE(Remote::flag(QStringLiteral("odd"), true)) << "a non-boolean gives the default";
    EXPECT_TRUE(Remote::flag(QStringLiteral("missing"), true));
    // The merged section keeps values that are not booleans; only flag() insists on one.
    EXPECT_EQ(Remote::flags()["boot_step_ms"], 500);
    // Of the five entries, the text and the linux override fall away.
    EXPECT_EQ(Remote::overrides().size(), 3);

    EXPECT_TRUE(Remote::hidden(QStringLiteral("help")));
    EXPECT_TRUE(Remote::hidden(QStringLiteral("orders")));
    EXPECT_FALSE(Remote::hidden(QStringLiteral("member")));

    const UpdateInfo u = Remote::update();
    // The override sets min_build and force but no message, so the base message remains.
    EXPECT_EQ(u.minBuild, 62);
    EXPECT_FALSE(u.force);
    EXPECT_EQ(u.message, QStringLiteral("base"));
    // Build 61 is below 62. That alone makes the update required, even with force false.
    EXPECT_TRUE(Remote::updateRequired());

    // The override wins before the value is checked. Its http address is then rejected and the
    // caller's default returned; the valid https link of the base does not come back.
    EXPECT_EQ(Remote::link(QStringLiteral("terms"), QStringLiteral("D")), QStringLiteral("D")) << "not https";
}

TEST_F(RemoteTest, UpdateDefaults)
{
    use(Json::object());
    EXPECT_EQ(Remote::update().minBuild, 0);
    EXPECT_FALSE(Remote::updateRequired());
    // The minimum is cut to a whole number: 61.9 becomes 61, which build 61 meets, so no update is
    // required. An override's min_build condition, by contrast, keeps its fraction. A text is not
    // a boolean and a number is not a message, so both fall back to their defaults.
    use(Json{{"update", {{"min_build", 61.9}, {"force", "true"}, {"message", 5}}}});
    EXPECT_EQ(Remote::update().minBuild, 61);
    EXPECT_FALSE(Remote::update().force);
    EXPECT_EQ(Remote::update().message, QString());
    EXPECT_FALSE(Remote::updateRequired());
    use(Json{{"update", {{"min_build", 70}, {"force", true}, {"message", "请更新"}}}});
    EXPECT_TRUE(Remote::update().force);
    EXPECT_EQ(Remote::update().message, QStringLiteral("请更新"));
}

TEST_F(RemoteTest, NumericLimits)
{
    struct Every {
        Json value;
        int expected;
    };
    // The range 10 to 3600 is checked before the fraction is cut: 3600.9 is already outside and
    // gives the default 60, although it would cut to 3600, while 10.7 is inside and becomes 10. No
    // row has 60 as its input, so a result of 60 always means the default.
    for (const Every &c : {Every{5, 60}, Every{10, 10}, Every{3600, 3600}, Every{3600.9, 60}, Every{10.7, 10},
                           Every{9.99, 60}, Every{"30", 60}, Every{nullptr, 60}}) {
        use(Json{{"announcement", {{"every", c.value}}}});
        EXPECT_EQ(Remote::announceEvery(), c.expected) << c.value.dump();
    }
    struct Tunable {
        Json value;
        qint64 expected;
    };
    // Here the range 1 to 1440 applies to the cut number, the other way round from the interval
    // above: 1440.9 becomes 1440 and is accepted, 0.5 becomes 0 and gives the caller's default of
    // 7.
    for (const Tunable &c : {Tunable{30, 30}, Tunable{1, 1}, Tunable{1440, 1440}, Tunable{1440.9, 1440},
                             Tunable{0.5, 7}, Tunable{1441, 7}, Tunable{-3, 7}, Tunable{"30", 7}, Tunable{2.7, 2}}) {
        use(Json{{"tunables", {{"catalog_max_age_min", c.value}}}});
        EXPECT_EQ(Remote::tunable(QStringLiteral("catalog_max_age_min"), 7), c.expected) << c.value.dump();
    }
    use(Json{{"announcement", {{"scroll", "true"}}}});
    EXPECT_FALSE(Remote::announceScroll());
    use(Json{{"announcement", {{"scroll", true}}}});
    EXPECT_TRUE(Remote::announceScroll());
}

TEST_F(RemoteTest, AnnouncementIsOneShortLineWhileFresh)
{
    VirtualScheduler clock;
    // From here Remote reads the virtual clock, so ages can be set to the exact second. The name
    // hides the fixture's use(), which is why this test calls Remote::replace directly.
    ScopedScheduler use(clock);
    // 250 code points, some outside the basic plane, with line breaks and runs of blanks.
    QString text = QStringLiteral("  公告\n\n第一行\t ");
    // Length is counted in code points. An emoji takes two UTF-16 units, so size() would count it
    // twice.
    while (text.toUcs4().size() < 250)
        text += QString::fromUcs4(U"😀 ");
    Remote::replace(Json{{"announcement", {{"text", text.toStdString()}}}});

    // remote-at holds seconds and wallNow() gives milliseconds, hence the division. The
    // announcement is one hour old here.
    put(QStringLiteral("remote-at"), QByteArray::number(clock.wallNow() / 1000 - 3600));
    const QString shown = Remote::announceText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("公告 第一行 😀")));
    EXPECT_FALSE(shown.contains(QLatin1Char('\n')));
    // The cut also counts code points, so it cannot split an emoji. Seven code points come before
    // the first emoji, then emoji and blank alternate, so the 200th is an emoji and the text does
    // not end in a blank.
    EXPECT_EQ(shown.toUcs4().size(), 200);

    // One day is 86,400 seconds, and that age still counts as fresh; one second more does not.
    put(QStringLiteral("remote-at"), QByteArray::number(clock.wallNow() / 1000 - 86'400));
    EXPECT_TRUE(Remote::fresh());
    put(QStringLiteral("remote-at"), QByteArray::number(clock.wallNow() / 1000 - 86'401));
    EXPECT_FALSE(Remote::fresh());
    EXPECT_EQ(Remote::announceText(), QString()) << "a stale announcement is not shown";
    put(QStringLiteral("remote-at"), "garbage");
    EXPECT_FALSE(Remote::fresh());
    // Out of range when multiplied, out of range when subtracted, or ahead of the clock: long ago.
    for (const QByteArray &at : {QByteArray("9223372036854776"), QByteArray("-9223372036854775"),
                                 QByteArray("-9223372036854775808"), QByteArray::number(clock.wallNow() / 1000 + 3600)}) {
        // The first value times 1000 passes the largest 64-bit number, 9223372036854775807. The
        // second can still be multiplied, but subtracting it from the present time overflows. The
        // third cannot even be multiplied. The last lies one hour ahead.
        put(QStringLiteral("remote-at"), at);
        EXPECT_FALSE(Remote::fresh()) << at.toStdString();
    }
}

TEST_F(RemoteTest, ListsTextsLinksAndQuestions)
{
    Json probes = Json::array();
    for (int i = 1; i <= 7; ++i)
        probes.push_back("https://p" + std::to_string(i) + ".test/");
    // The bad address becomes the third entry, so filtering and the limit of six can be told
    // apart: if it used up a place, the list would end at p5 and not at p6.
    probes.insert(probes.begin() + 2, "ftp://bad.test/");
    use(Json{{"probes", {{"online", probes}, {"direct", Json::array({"ftp://x", 3})}, {"domestic", "https://d.test"}}},
             {"texts", {{"en", {{"连接", "Connect"}, {"断开", ""}, {"x", 1}}}}},
             {"links", {{"support_email", "help.example.com"}, {"support_url", "https://s.test"}, {"privacy", ""}}},
             {"entrances", Json::array({"https://e.test", "http://e.test", 7})},
             {"pins", Json::array({"ab12", 3})},
             {"faq", Json::array({Json{{"q_zh", "问"}, {"a_zh", "答"}, {"q_en", "Q"}, {"a_en", ""}},
                                  Json{{"q_zh", "只有问"}}, "junk", Json{{"q_zh", 5}, {"a_zh", "五"}}})}});

    const QStringList online = Remote::onlineUrls();
    ASSERT_EQ(online.size(), 6);
    EXPECT_EQ(online.first(), QStringLiteral("https://p1.test/"));
    EXPECT_EQ(online.last(), QStringLiteral("https://p6.test/"));
    EXPECT_EQ(Remote::directUrls().size(), 3) << "no valid entry gives the built-in list";
    // The raw section is returned unchecked, so "domestic" stays the plain text it was given as.
    EXPECT_EQ(Remote::probes()["domestic"], "https://d.test");

    EXPECT_EQ(Remote::text(QStringLiteral("en"), QStringLiteral("连接")), QStringLiteral("Connect"));
    // An empty translation counts as missing, like one that is not a text or a language that is
    // absent.
    EXPECT_EQ(Remote::text(QStringLiteral("en"), QStringLiteral("断开")), std::nullopt);
    EXPECT_EQ(Remote::text(QStringLiteral("en"), QStringLiteral("x")), std::nullopt);
    EXPECT_EQ(Remote::text(QStringLiteral("zh"), QStringLiteral("连接")), std::nullopt);

    // The configured value has no @ and so is no mail address; the default is returned.
    EXPECT_EQ(Remote::link(QStringLiteral("support_email"), QStringLiteral("support@kestro.app")), QStringLiteral("support@kestro.app"));
    EXPECT_EQ(Remote::link(QStringLiteral("support_url"), QString()), QStringLiteral("https://s.test"));
    EXPECT_EQ(Remote::link(QStringLiteral("privacy"), QStringLiteral("P")), QStringLiteral("P"));
    use(Json{{"links", {{"support_email", "a@b.cn"}}}});
    EXPECT_EQ(Remote::link(QStringLiteral("support_email"), QStringLiteral("x")), QStringLiteral("a@b.cn"));
    // A trailing line break makes the address invalid. A pattern that merely ends in $ would let
    // it through.
    use(Json{{"links", {{"support_email", "a@b.cn\n"}}}});
    EXPECT_EQ(Remote::link(QStringLiteral("support_email"), QStringLiteral("x")), QStringLiteral("x"));

    use(Json{{"entrances", Json::array({"https://e.test", "http://e.test", 7})}, {"pins", Json::array({"ab12", 3})},
             {"faq", Json::array({Json{{"q_zh", "问"}, {"a_zh", "答"}, {"q_en", "Q"}, {"a_en", ""}},
                                  Json{{"q_zh", "只有问"}}, "junk", Json{{"q_zh", 5}, {"a_zh", "五"}}})}});
    EXPECT_EQ(Remote::entrances(), QStringList{QStringLiteral("https://e.test")});
    // Pins are turned to upper case here, which is why a pin may be configured in lower case.
    EXPECT_EQ(Remote::pins(), QStringList{QStringLiteral("AB12")});
    // An entry needs both a question and an answer, so two of the four remain. Each English field
    // falls back to the Chinese one by itself: "Q" is kept while the empty answer becomes 答.
    // Numbers are accepted as text, so 5 becomes "5".
    const auto en = Remote::faq(true);
    ASSERT_EQ(en.size(), 2);
    EXPECT_EQ(en[0], qMakePair(QStringLiteral("Q"), QStringLiteral("答")));
    EXPECT_EQ(en[1], qMakePair(QStringLiteral("5"), QStringLiteral("五")));
    EXPECT_EQ(Remote::faq(false)[0].first, QStringLiteral("问"));
}

TEST_F(RemoteTest, StoredCopyIsReadOnceAndDamageGivesDefaults)
{
    put(QStringLiteral("remote.json"), R"({"ok":true,"flags":{"fake_ip":false}})");
    // This first access loads the file. The copy stays in memory, so the second write goes
    // unnoticed until Remote::reset().
    EXPECT_FALSE(Remote::flag(QStringLiteral("fake_ip"), true));
    put(QStringLiteral("remote.json"), R"({"ok":true,"flags":{"fake_ip":true}})");
    EXPECT_FALSE(Remote::flag(QStringLiteral("fake_ip"), true)) << "read once per run";

    for (const char *damaged : {"{\"ok\":tru", "[1,2]", "\xff\xfe"}) {
        // Without the reset the configuration loaded above would still answer and the damaged file
        // would never be read. The three samples are cut-off JSON, JSON that is not an object, and
        // bytes that are not UTF-8.
        Remote::reset();
        put(QStringLiteral("remote.json"), damaged);
        EXPECT_TRUE(Remote::load().empty()) << damaged;
        EXPECT_TRUE(Remote::flag(QStringLiteral("fake_ip"), true));
        EXPECT_EQ(Remote::announceEvery(), 60);
    }
}

class RemoteFetchTest : public ServiceTest {};

TEST_F(RemoteFetchTest, SuccessfulFetchIsStoredAndHandsOnTheRevision)
{
    QList<Json> revisions;
    // The handler refers to the local list, so it has to be removed again before the list goes out
    // of scope.
    Remote::setRevisionHandler([&](const Json &rev) { revisions << rev; });
    put(QStringLiteral("remote.json"), R"({"ok":true,"flags":{"fake_ip":false}})");
    // The extra key in Chinese shows that the answer is stored whole, including entries no
    // accessor reads.
    svc.state()["config"] = Json{{"ok", true}, {"rev", "0123456789ab"}, {"flags", {{"fake_ip", true}}}, {"名", "值"}};

    run(fetchRemoteConfig());
    // The stored copy said false and so does the default, so true can only come from the fetched
    // answer, in effect without a reset.
    EXPECT_TRUE(Remote::flag(QStringLiteral("fake_ip"), false));
    // Parsing without exceptions turns bad JSON into a discarded value, which then fails the
    // comparison and does not throw.
    const Json stored = Json::parse(get(QStringLiteral("remote.json")).toStdString(), nullptr, false);
    EXPECT_EQ(stored, svc.state()["config"]);
    EXPECT_FALSE(get(QStringLiteral("remote.json")).contains('\n')) << "compact";
    const qint64 at = get(QStringLiteral("remote-at")).toLongLong();
    EXPECT_LE(std::llabs(at - QDateTime::currentSecsSinceEpoch()), 5);
    ASSERT_EQ(revisions.size(), 1);
    EXPECT_EQ(revisions[0], "0123456789ab");
    EXPECT_FALSE(svc.requests(QStringLiteral("GET /api/v1/config")).value(0).hasBearer());
    Remote::setRevisionHandler(nullptr);
}

TEST_F(RemoteFetchTest, RefusedOrFailedFetchKeepsTheStoredConfiguration)
{
    const QByteArray before = R"({"ok":true,"flags":{"fake_ip":false}})";
    put(QStringLiteral("remote.json"), before);
    // The time must stay as well: renewing it on a failed fetch would make an old announcement
    // look fresh.
    put(QStringLiteral("remote-at"), "12345");
    // The first two answers carry a flag that differs from the stored one, so applying either
    // would show. A missing "ok" refuses the answer just like false.
    for (const Answer &answer : {Answer::json({{"ok", false}, {"flags", {{"fake_ip", true}}}}),
                                 Answer::json({{"flags", {{"fake_ip", true}}}}), Answer::text("oops"), Answer::drop()}) {
        svc.answer(QStringLiteral("GET /api/v1/config"), answer);
        run(fetchRemoteConfig());
        EXPECT_FALSE(Remote::flag(QStringLiteral("fake_ip"), true));
        EXPECT_EQ(get(QStringLiteral("remote.json")), before);
        EXPECT_EQ(get(QStringLiteral("remote-at")), QByteArray("12345"));
    }
}

} // namespace
