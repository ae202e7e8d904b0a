// Rule-set download: only valid names, only files that match their digest, whole files in place.
#include "core/service/remote.h"
#include "core/service/rulesets.h"
#include "endpoints/endpoints.h"
#include "outcome.h"

#include <QCryptographicHash>
#include <QDir>

using namespace kestro;
using namespace kestro::test;
using testsvc::Answer;

namespace {

// Gives 64 lower-case hex digits. Tests change the case or cut one digit off to see what a list
// entry may contain.
QByteArray digestOf(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Name and digest are passed separately, so a test can list a file under a digest its bytes do not
// have.
Json entry(const QString &name, const QByteArray &digest)
{
    return Json{{"name", name.toStdString()}, {"sha256", digest.toStdString()}};
}

class RuleSetTest : public ServiceTest {
protected:
    void SetUp() override
    {
        // The base class goes first, as svc is used right after it.
        ServiceTest::SetUp();
        svc.setStrict(true); // every download a test does not declare fails it
    }
    // The path is relative to the data directory, as put, get and exists take it.
    QString rule(const QString &name) const { return QStringLiteral("rules/") + name; }
    // The list passed in becomes the whole configuration. run() returns once syncRules has ended,
    // so files and requests can be checked straight afterwards.
    void sync(const Json &rules)
    {
        Remote::replace(Json{{"rules", rules}});
        run(Remote::syncRules());
    }
};

TEST(RuleSetNameTest, OnlyPlainLowerCaseNames)
{
    struct Case {
        const char *name;
        bool valid;
    };
    // A valid name starts with a lower-case letter or digit, goes on with those or dot, dash and
    // underscore, and ends in .srs. It becomes part of a file path and of a request path, so
    // separators and leading dots must be refused. The trailing line break is refused too.
    const Case cases[] = {
        {"geosite-cn.srs", true}, {"a.srs", true}, {"0_x.y-z.srs", true},
        {"Geo.srs", false}, {"../evil.srs", false}, {"..srs", false}, {"a/b.srs", false}, {"a\\b.srs", false},
        {".hidden.srs", false}, {"geo.SRS", false}, {"geo.srs.tmp", false}, {"geo", false}, {"", false},
        {"a b.srs", false}, {"a.srs\n", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(validRuleSetName(QString::fromUtf8(c.name)), c.valid) << c.name;
    // That is 1 + 60 + 4 = 65 characters, the longest name allowed; one more letter in front makes
    // 66.
    const QString longest = QStringLiteral("a") + QString(60, QLatin1Char('b')) + QStringLiteral(".srs");
    EXPECT_TRUE(validRuleSetName(longest));
    EXPECT_FALSE(validRuleSetName(QStringLiteral("a") + longest));
}

TEST_F(RuleSetTest, MissingOrChangedFilesAreDownloadedInPlace)
{
    const QByteArray fresh = "fresh rules";
    // putRuleSet publishes the file on the service and returns the matching list entry.
    const Json good = testsvc::putRuleSet(svc, QStringLiteral("geoip-cn.srs"), fresh);
    const Json changed = testsvc::putRuleSet(svc, QStringLiteral("geosite-cn.srs"), fresh);
    // Strict mode counts undeclared requests as failures, so the downloads have to be allowed
    // first.
    svc.allow(QStringLiteral("GET /api/v1/rules/*"));
    put(rule(QStringLiteral("geosite-cn.srs")), "old rules");
    put(rule(QStringLiteral("stale.srs")), "no longer listed");

    Json upper = changed;
    // The digest is compared without regard to case, although the computed one is in lower case.
    upper["sha256"] = QString::fromStdString(changed["sha256"].get<std::string>()).toUpper().toStdString();
    sync(Json::array({good, upper}));
    EXPECT_EQ(get(rule(QStringLiteral("geoip-cn.srs"))), fresh);
    EXPECT_EQ(get(rule(QStringLiteral("geosite-cn.srs"))), fresh);
    // Files that the list does not name are left alone, not cleaned up.
    EXPECT_EQ(get(rule(QStringLiteral("stale.srs"))), QByteArray("no longer listed"));
    EXPECT_FALSE(exists(rule(QStringLiteral("geoip-cn.srs.tmp"))));
    EXPECT_EQ(svc.count(QStringLiteral("GET /api/v1/rules/geoip-cn.srs")), 1);
}

TEST_F(RuleSetTest, MatchingFilesAndInvalidEntriesCauseNoRequest)
{
    const QByteArray bytes = "rules";
    put(rule(QStringLiteral("geo.srs")), bytes);
    // Strict mode, nothing allowed: any request fails the test.
    sync(Json::array({
        entry(QStringLiteral("geo.srs"), digestOf(bytes).toUpper()),
        entry(QStringLiteral("Geo.srs"), digestOf(bytes)),
        entry(QStringLiteral("../geo.srs"), digestOf(bytes)),
        entry(QStringLiteral("..%2Fgeo.srs"), digestOf(bytes)),
        entry(QStringLiteral("short.srs"), digestOf(bytes).left(63)),
        Json{{"name", "noname.srs"}},
        Json{{"name", 5}, {"sha256", digestOf(bytes).toStdString()}},
        "not an object",
    }));
    // The first entry already matches its file. The others are skipped before any request: three
    // invalid names, a digest of 63 digits, a missing digest, a name that is a number, and an
    // entry that is no object.
    EXPECT_TRUE(svc.requests().isEmpty());
    sync(Json{{"geo.srs", "not a list"}});
    EXPECT_TRUE(svc.requests().isEmpty());
    EXPECT_FALSE(QDir(root()).exists(QStringLiteral("ProgramData/geo.srs")));
}

TEST_F(RuleSetTest, BadDownloadsKeepTheOldFile)
{
    const QByteArray old = "old rules";
    const QByteArray wanted = "wanted rules";
    struct Case {
        const char *name;
        Answer answer;
    };
    // The listed digest is that of the wanted bytes, so the first answer arrives complete and is
    // still rejected. The third is one byte over the download limit of 20,971,520.
    const Case cases[] = {
        {"digest mismatch", Answer::text("tampered rules")},
        {"not found", Answer::text("", 404)},
        {"over 20 MiB", Answer::text(QByteArray(20'971'521, 'r'))},
        {"connection dropped", Answer::drop()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put(rule(QStringLiteral("geo.srs")), old);
        svc.answer(QStringLiteral("GET /api/v1/rules/geo.srs"), c.answer);
        svc.answer(QStringLiteral("GET /api/v1/rules/next.srs"), Answer::text(wanted));
        // The failing entry comes first, so next.srs shows that the loop goes on after it.
        sync(Json::array({entry(QStringLiteral("geo.srs"), digestOf(wanted)), entry(QStringLiteral("next.srs"), digestOf(wanted))}));
        EXPECT_EQ(get(rule(QStringLiteral("geo.srs"))), old);
        EXPECT_FALSE(exists(rule(QStringLiteral("geo.srs.tmp"))));
        EXPECT_EQ(get(rule(QStringLiteral("next.srs"))), wanted) << "a failed entry does not stop the others";
        // Left in place, the file would match its digest in the next pass and no longer prove a
        // download.
        QFile::remove(file(rule(QStringLiteral("next.srs"))));
    }
}

TEST_F(RuleSetTest, FetchedConfigurationStartsTheDownload)
{
    const Json geo = testsvc::putRuleSet(svc, QStringLiteral("geo.srs"), "geo");
    svc.state()["config"] = Json{{"ok", true}, {"rules", Json::array({geo})}};
    svc.allow(QStringLiteral("GET /api/v1/config"));
    svc.allow(QStringLiteral("GET /api/v1/rules/geo.srs"));
    run(fetchRemoteConfig());
    // The fetch does not wait for the downloads it starts, so the file may appear only after run()
    // has returned.
    ASSERT_TRUE(pumpUntil([&] { return get(rule(QStringLiteral("geo.srs"))) == "geo"; }));

    // Offline: the stored list is still followed.
    Remote::replace(Json{{"rules", Json::array({testsvc::putRuleSet(svc, QStringLiteral("more.srs"), "more")})}});
    svc.allow(QStringLiteral("GET /api/v1/rules/more.srs"));
    svc.answer(QStringLiteral("GET /api/v1/config"), Answer::drop());
    run(fetchRemoteConfig());
    ASSERT_TRUE(pumpUntil([&] { return get(rule(QStringLiteral("more.srs"))) == "more"; }));

    // Refused: nothing is downloaded (strict mode would report the request of never.srs).
    Remote::replace(Json{{"rules", Json::array({entry(QStringLiteral("never.srs"), digestOf("x"))})}});
    // A refusal differs from being offline: the service did answer, so the stored list is not
    // followed this time.
    svc.answer(QStringLiteral("GET /api/v1/config"), Answer::json({{"ok", false}}));
    run(fetchRemoteConfig());
    // A download started by that fetch would have been asked for before this next answer returns.
    svc.answer(QStringLiteral("GET /api/v1/config"), Answer::ok({{"rules", Json::array()}}));
    run(fetchRemoteConfig());
    EXPECT_EQ(svc.count(QStringLiteral("GET /api/v1/rules/never.srs")), 0);
    EXPECT_TRUE(svc.unexpected().isEmpty());
}

} // namespace
