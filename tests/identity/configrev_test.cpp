// The template fetch and the configuration revision against the test service.
#include "core/engine/catalog.h"
#include "core/account/configrev.h"
#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "core/account/keys.h"
#include "core/engine/lines.h"
#include "core/service/remote.h"
#include "core/account/session.h"
#include "core/storage/vault.h"
#include "endpoints/endpoints.h"
#include "requests.h"

#include <QDir>
#include <QMap>

using namespace kestro;
using namespace kestro::test;
using testsvc::Answer;
using testsvc::Request;
using testsvc::TestService;

namespace {

// Each key joins method and path, and the same text serves to filter the request log, to count
// requests and to choose which answer is replaced.
const QString kConfig = QStringLiteral("GET /api/v1/config");
const QString kInfo = QStringLiteral("POST /api/v1/device/info");
const QString kNoSwitch = QString::fromUtf8(kTemplateNoSwitch);
const QString kUnavailable = QString::fromUtf8(kTemplateUnavailable);

// A template answer that names the node it was asked for.
Answer nodeTemplate(const Request &r, int delayMs = 0)
{
    // The line id comes from the length of the node's name, so "jp1" gives "l3", while its label
    // is the name itself. The answer's own node id is always "answered", so a check that tpl-node
    // holds "us1" also proves that the name asked for is recorded.
    const std::string node = r.queryItem("node").toStdString();
    Answer a = Answer::ok({{"core_config", "{\"node\":\"" + node + "\",\"outbounds\":[@OUTS@]}"},
                           {"lines", {{{"id", "l" + std::to_string(node.size())}, {"label", node}, {"transport", "tcp"}}}},
                           {"node", {{"id", "answered"}}}});
    a.delayMs = delayMs;
    return a;
}

class ConfigRevTest : public ServiceTest {
protected:
    void TearDown() override
    {
        // The handler is shared by the whole process, so one set through ConfigRev::install()
        // would outlast its test and act on revisions in later ones. It is removed before the base
        // class takes the service down.
        Remote::setRevisionHandler(nullptr);
        ServiceTest::TearDown();
    }
    // The log is cleared after the login, so request counts in the tests begin at zero without the
    // sign-in's own traffic.
    void signIn()
    {
        run(Session::loginRequest(QString::fromLatin1(testsvc::kTestUser), QString::fromLatin1(testsvc::kTestPassword),
                                  {}, {}));
        svc.clearLog();
    }
    // Gives the message of the error the fetch ends with, or "<no error>" when it completes, so
    // one comparison covers both outcomes.
    QString fetchError(const QString &node) { return failure<RYError>(fetchTemplate(node)); }
    StubEnv stubs;
};

// A template file alone does not count as being signed in, so the second fetch is as silent as the
// first, which finds neither template nor key.
TEST_F(ConfigRevTest, NotSignedInMakesNoRequest)
{
    run(fetchTemplate("jp1"));
    EXPECT_EQ(svc.requests().size(), 0);
    writeData(kTemplateFile, "{\"o\":[@OUTS@]}"); // a template without a device key
    run(fetchTemplate("jp1"));
    EXPECT_EQ(svc.requests().size(), 0);
}

TEST_F(ConfigRevTest, FetchStoresTemplateLinesNodeAndBuild)
{
    signIn();
    svc.state()["lines"] = Json::parse(R"([{"id":"q1","label":"Q","transport":"udp"}])");
    svc.state()["template"] = "{\"fresh\":[@OUTS@]}";
    run(fetchTemplate("sg 2"));
    const auto sent = svc.requests(kConfig);
    ASSERT_EQ(sent.size(), 1);
    // The whole query is compared, so the order of the parameters matters too. The space in "sg 2"
    // travels as a plus sign but is stored as a space, and b carries the same 61 that is then
    // recorded in tpl-build.
    EXPECT_EQ(sent[0].query, "node=sg+2&smart=1&v=2&n=1&b=61&ch=direct");
    EXPECT_TRUE(sent[0].hasBearer());
    EXPECT_EQ(storedTemplate(), "{\"fresh\":[@OUTS@]}");
    EXPECT_EQ(readData("tpl-node"), "sg 2");
    EXPECT_EQ(readData("tpl-build"), "61");
    ASSERT_EQ(Lines::all().size(), 1);
    EXPECT_EQ(Lines::all()[0].id, "q1");

    // "auto" is recorded as asked, not as the node the service chose.
    run(fetchTemplate("auto"));
    EXPECT_EQ(readData("tpl-node"), "auto");

    // An unchanged template is not written again; the build is.
    const QByteArray stored = get(kTemplateFile);
    // Without this deletion the "61" of the earlier fetch would still be there, and the last check
    // would pass even if nothing had been written.
    deleteData("tpl-build");
    run(fetchTemplate("auto"));
    EXPECT_EQ(get(kTemplateFile), stored);
    EXPECT_EQ(readData("tpl-build"), "61");
}

TEST_F(ConfigRevTest, OfflineKeepsOnlyThisNodesCurrentTemplate)
{
    signIn();
    EXPECT_EQ(fetchError("jp1"), "<no error>");
    const QString stored = storedTemplate();
    // From here on no answer comes back, so the outcome depends only on the stored template and
    // its two records.
    Api::configure(configFor({refusingBase()}));
    struct Case {
        const char *what;
        const char *build;
        const char *node;
        QString error; // "<no error>": the stored template stays in use
    } cases[] = {
        {"same node", "61", "jp1", "<no error>"},
        {"another node", "61", "us1", kNoSwitch},
        {"template of another build", "60", "jp1", kUnavailable},
        {"no build recorded", nullptr, "jp1", kUnavailable},
    };
    // A record of another build, or none, gives kUnavailable even for the right node; the right
    // build with another node gives kNoSwitch. No case has both wrong, so the order of the two
    // checks is not fixed here. Since a failed fetch leaves tpl-node at "jp1", only the build has
    // to be set again for each case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.build)
            writeData("tpl-build", c.build);
        else
            deleteData("tpl-build");
        EXPECT_EQ(fetchError(c.node), c.error);
        EXPECT_EQ(storedTemplate(), stored);
        EXPECT_EQ(readData("tpl-node"), "jp1");
    }
}

// A template file that no longer reads back (damaged, sealed with another key) is fetched again.
TEST_F(ConfigRevTest, AnUnreadableTemplateIsFetchedAgain)
{
    signIn();
    run(fetchTemplate("jp1"));
    const QString good = storedTemplate();
    ASSERT_FALSE(good.isEmpty());
    put(QString::fromLatin1(kTemplateFile), "\xff\xfe damaged"); // not UTF-8, nor a sealed text
    // The damaged file reads as an empty text, not as an error. It must still lead to a request,
    // unlike a deleted template, which makes ConfigRev::apply() do nothing in
    // RevisionShapeGuardAndReport.
    ASSERT_EQ(storedTemplate(), "");
    svc.clearLog();
    run(fetchTemplate("jp1"));
    EXPECT_EQ(svc.requests(kConfig).size(), 1);
    EXPECT_EQ(storedTemplate(), good);
}

// The node and build are recorded only for a template that was stored.
TEST_F(ConfigRevTest, ATemplateThatCannotBeStoredRecordsNothing)
{
    signIn();
    run(fetchTemplate("jp1"));
    const QString stored = storedTemplate();
    // The template has to differ from the stored one: an unchanged template is not written again,
    // so the blocked write would never be tried and the fetch would succeed.
    svc.state()["template"] = "{\"other\":[@OUTS@]}";
    QDir().mkpath(file(QString::fromLatin1(kTemplateFile) + ".new")); // its write cannot be opened
    EXPECT_EQ(fetchError("us1"), QString::fromUtf8(kNotSavedMessage));
    // Had "us1" been recorded here, the old jp1 template would later pass offline as the one for
    // us1.
    EXPECT_EQ(storedTemplate(), stored);
    EXPECT_EQ(readData("tpl-node"), "jp1");
    EXPECT_EQ(readData("tpl-build"), "61");
}

// While the vault's key serves this run only, a sign-in and a new template are held in memory with
// every record of the account; on disk every file stays as the last run with a saved key left it,
// so the next run starts exactly as that one: one account, its template and that template's node.
TEST_F(ConfigRevTest, ASignInHeldForThisRunLeavesEveryAccountFileAsItWas)
{
    signIn();
    svc.state()["lines"] = Json::parse(R"([{"id":"q1","label":"Q","transport":"udp"}])");
    run(fetchTemplate("jp1"));
    // These two values differ from what the second sign-in records, so the later checks can tell
    // which run a value belongs to.
    put("last-user.txt", "a@example.com"); // the account of the last good run
    put("address.txt", "addr-a");
    const QStringList files{"token", "devkey", QString::fromLatin1(kTemplateFile), "tpl-node", "tpl-build",
                            "address.txt", "last-user.txt", "lines.json", "vault.key"};
    QMap<QString, QByteArray> before;
    for (const QString &name : files) {
        ASSERT_TRUE(exists(name)) << name.toStdString();
        before[name] = get(name);
    }

    // Forgetting the key makes the next use of the vault go through the protection program again.
    // Without this the key already opened would go on serving, the crash would not be met and the
    // second sign-in would be saved to disk.
    Vault::forget();
    stubs.setMode("powershell", "crash");
    signIn(); // another sign-in, in a run whose protection program crashes
    svc.state()["lines"] = Json::parse(R"([{"id":"q2","label":"Q2","transport":"tcp"}])");
    svc.state()["template"] = "{\"other\":[@OUTS@]}";
    run(fetchTemplate("us1"));
    EXPECT_EQ(storedTemplate(), "{\"other\":[@OUTS@]}");
    EXPECT_EQ(readData("tpl-node"), "us1") << "held for this run";
    EXPECT_EQ(readData("tpl-build"), "61");
    EXPECT_EQ(readData("last-user.txt"), QString::fromLatin1(testsvc::kTestUser));
    EXPECT_EQ(Lines::all()[0].id, "q2");
    // Here get() reads the files' bytes, while readData() above answered from memory. For tpl-node
    // the one still finds what was written for jp1 and the other gives "us1".
    for (const QString &name : files)
        EXPECT_TRUE(get(name) == before[name]) << name.toStdString() << " is as the last good run left it";

    // Forgetting again stands for the start of the next run: the values held in memory are gone
    // and the saved key is opened by a working program. The mode must be back to normal before the
    // first read, or that read would meet the crash again.
    Vault::forget();
    stubs.setMode("powershell", "");
    EXPECT_EQ(readData("last-user.txt"), "a@example.com");
    EXPECT_EQ(readData("tpl-node"), "jp1") << "the template's node record is still there";
    EXPECT_EQ(Lines::all()[0].id, "q1");
    Api::configure(configFor({refusingBase()}));
    EXPECT_EQ(fetchError("jp1"), "<no error>") << "the stored template serves its node offline";
    EXPECT_EQ(fetchError("us1"), kNoSwitch) << "and is known to be another node's";
}

// Both records are planted before the sign-in and claim jp1 and build 61. Signing in replaces the
// template with one that belongs to no chosen node, so the planted jp1 must no longer count. The
// error is kNoSwitch and not kUnavailable, which in the offline cases above is the result for a
// current build with another node.
TEST_F(ConfigRevTest, TheSignInTemplateNeverStandsInForANodeOffline)
{
    writeData("tpl-node", "jp1");
    writeData("tpl-build", "61");
    signIn();
    Api::configure(configFor({refusingBase()}));
    EXPECT_EQ(fetchError("jp1"), kNoSwitch);
}

// One refusal, "节点太多", reaches the caller even when the node's own template is stored. Other
// failures fall back to that template if it belongs to the node asked for. For another node the
// caller gets the service's own words, not the kNoSwitch of the offline case.
TEST_F(ConfigRevTest, RefusalsOfTheService)
{
    signIn();
    run(fetchTemplate("jp1"));
    const QString stored = storedTemplate();
    EXPECT_EQ(fetchError("nowhere"), "该节点不在账号下。");
    svc.answer(kConfig, Answer::refuse("节点太多"));
    EXPECT_EQ(fetchError("jp1"), "节点太多") << "even with a current template";
    svc.answer(kConfig, Answer::refuse("服务繁忙"));
    EXPECT_EQ(fetchError("jp1"), "<no error>") << "another refusal keeps the node's own template";
    EXPECT_EQ(fetchError("us1"), "服务繁忙") << "never another node's template";
    // The answer is a success in form but unusable, since its template has no @OUTS@ and its lines
    // are a plain text. It is handled like a failed fetch, so jp1 goes on with what it has.
    svc.answer(kConfig, Answer::ok({{"core_config", "{\"no\":\"placeholder\"}"}, {"lines", "x"}}));
    EXPECT_EQ(fetchError("jp1"), "<no error>");
    EXPECT_EQ(storedTemplate(), stored) << "a template without @OUTS@ changes nothing";
    EXPECT_EQ(readData("tpl-node"), "jp1");
}

TEST_F(ConfigRevTest, ConcurrentFetchesRunOneAfterTheOther)
{
    signIn();
    // The first node's answer is slow; the one asked for last must be what stays stored.
    svc.answer(kConfig, [](const Request &r, TestService &) { return nodeTemplate(r, r.queryItem("node") == "jp1" ? 400 : 0); });
    // If both ran at once, us1 would be answered immediately and jp1 some 400 ms later, and the
    // late answer would overwrite the template, the lines and the node record of us1.
    auto first = start(fetchTemplate("jp1"));
    auto second = start(fetchTemplate("us1"));
    ASSERT_TRUE(pumpUntil([&] { return first->done && second->done; }));
    EXPECT_FALSE(first->error);
    EXPECT_FALSE(second->error);
    const auto sent = svc.requests(kConfig);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_TRUE(sent[0].query.startsWith("node=jp1&"));
    EXPECT_TRUE(sent[1].query.startsWith("node=us1&"));
    EXPECT_EQ(storedTemplate(), "{\"node\":\"us1\",\"outbounds\":[@OUTS@]}");
    EXPECT_EQ(readData("tpl-node"), "us1");
    EXPECT_EQ(Lines::all()[0].label, "us1");

    // A failed fetch hands the turn on too.
    svc.answer(kConfig, [](const Request &r, TestService &) {
        return r.queryItem("node") == "jp1" ? Answer::refuse("节点太多") : nodeTemplate(r);
    });
    // The first fetch now ends in an error. If it kept its turn, the second would never finish and
    // the wait below would run out.
    first = start(fetchTemplate("jp1"));
    second = start(fetchTemplate("sg 2"));
    ASSERT_TRUE(pumpUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(first->error, "节点太多");
    EXPECT_FALSE(second->error);
    EXPECT_EQ(readData("tpl-node"), "sg 2");
}

TEST_F(ConfigRevTest, RevisionShapeGuardAndReport)
{
    signIn();
    run(fetchTemplate("jp1"));
    svc.clearLog();
    // Each value breaks one rule: upper case, 11 characters, 13 characters, a trailing line break,
    // a number instead of a text, and null. The line break is there because a pattern ending in $
    // also matches just before a final newline.
    for (const Json &bad : {Json("ABCDEF123456"), Json("abcdef12345"), Json("abcdef1234567"), Json("abcdef123456\n"),
                            Json(123456789012), Json()}) {
        run(ConfigRev::apply(bad));
        EXPECT_EQ(svc.requests().size(), 0) << bad.dump();
    }
    run(ConfigRev::apply("abcdef123456"));
    EXPECT_EQ(readData("cfg-rev"), "abcdef123456");
    EXPECT_EQ(svc.count(kConfig), 1);
    // A revision names no node; the refresh asks again for the one recorded in tpl-node.
    EXPECT_TRUE(svc.requests(kConfig)[0].query.startsWith("node=jp1&"));
    EXPECT_EQ(svc.count("GET /api/v1/tags"), 1) << "the catalogue with force";
    EXPECT_EQ(svc.count("GET /api/v1/nodes"), 1);
    // The report may still be under way when apply() finishes, so the test waits for it instead of
    // counting at once.
    ASSERT_TRUE(pumpUntil([&] { return svc.count(kInfo) == 1; }));
    const Request info = svc.requests(kInfo)[0];
    EXPECT_EQ(info.field("config_rev"), "abcdef123456");
    EXPECT_TRUE(info.hasBearer());

    svc.clearLog();
    run(ConfigRev::apply("abcdef123456"));
    EXPECT_EQ(svc.requests().size(), 0) << "acted on once";

    // A failed refresh leaves the revision unstored, so the next configuration fetch tries again.
    svc.answer("GET /api/v1/nodes", Answer::refuse("忙"));
    run(ConfigRev::apply("0123456789ab"));
    // The revision is stored only after the whole refresh has worked. Storing it earlier would
    // make the next apply() with the same value count as already done, and the catalogue would
    // stay old.
    EXPECT_EQ(readData("cfg-rev"), "abcdef123456");
    svc.clearAnswer("GET /api/v1/nodes");
    run(ConfigRev::apply("0123456789ab"));
    EXPECT_EQ(readData("cfg-rev"), "0123456789ab");

    // Switched off remotely, or not signed in: nothing happens.
    svc.clearLog();
    Remote::replace({{"flags", {{"config_rev", false}}}});
    run(ConfigRev::apply("111111111111"));
    // The switch is turned back on first, so that the missing template alone stops the next
    // revision. One log check at the end covers both cases.
    Remote::replace(Json::object());
    deleteData(kTemplateFile);
    run(ConfigRev::apply("222222222222"));
    EXPECT_EQ(svc.requests().size(), 0);
    EXPECT_EQ(readData("cfg-rev"), "0123456789ab");
}

TEST_F(ConfigRevTest, OneRevisionRunAtATime)
{
    signIn();
    run(fetchTemplate("jp1"));
    svc.clearLog();
    svc.answer(kConfig, [](const Request &r, TestService &) { return nodeTemplate(r, 300); });
    auto first = start(ConfigRev::apply("aaaaaaaaaaaa"));
    // Unlike concurrent template fetches, which queue, a second revision is dropped. The 300 ms
    // delay keeps the first one busy long enough to show this.
    run(ConfigRev::apply("bbbbbbbbbbbb")); // ignored while the first one runs
    ASSERT_TRUE(pumpUntil([&] { return first->done; }));
    EXPECT_EQ(svc.count(kConfig), 1);
    EXPECT_EQ(readData("cfg-rev"), "aaaaaaaaaaaa");
    run(ConfigRev::apply("bbbbbbbbbbbb"));
    EXPECT_EQ(readData("cfg-rev"), "bbbbbbbbbbbb") << "the guard is clear again";
}

TEST_F(ConfigRevTest, InstalledHandlerActsOnTheRemoteConfigurationsRevision)
{
    signIn();
    run(fetchTemplate("jp1"));
    ConfigRev::install();
    svc.state()["config"] = {{"ok", true}, {"rev", "0a1b2c3d4e5f"}};
    run(fetchRemoteConfig());
    // The handler's work goes on after fetchRemoteConfig() has returned, so the stored revision
    // and the report are both waited for.
    ASSERT_TRUE(pumpUntil([&] { return readData("cfg-rev") == "0a1b2c3d4e5f"; }));
    ASSERT_TRUE(pumpUntil([&] { return svc.count(kInfo) == 1; }));
}

TEST_F(ConfigRevTest, ReportWithoutARevisionSendsNothing)
{
    run(ConfigRev::report());
    EXPECT_EQ(svc.requests().size(), 0);
    // With a revision stored the report has something to send and gets as far as the unreachable
    // address.
    writeData("cfg-rev", "abcdef123456");
    Api::configure(configFor({refusingBase()}));
    run(ConfigRev::report()); // a failure is ignored
}

} // namespace
