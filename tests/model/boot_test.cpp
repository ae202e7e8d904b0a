// The boot sequence in virtual time (step minimums, catalogue retries, the deadline, a newer run
// taking over, the boot report) and the main-screen start (device report, remote refresh, the
// logon connect).
#include "core/storage/datafiles.h"
#include "core/storage/settings.h"
#include "model_fixture.h"

using namespace kestro;
using namespace kestro::test;

namespace {

// These strings, method and path together, are the keys by which callsTo and offline pick out
// requests on the fake.
constexpr const char *kReport = "POST /api/v1/diag/report";
constexpr const char *kMember = "GET /api/v1/membership";
constexpr const char *kDeviceInfo = "POST /api/v1/device/info";

// Boot tests check a timeline: record() listens to the model and keeps what was shown and when, on
// the virtual clock.
class Boot : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        fake.answerStartRequests();
    }

    // A model on the login screen (no template yet) whose next boot run the test starts.
    AppModel &signedOutModel()
    {
        // The constructor must find no template, so that it opens on login and starts no boot of
        // its own. The template is stored right after, which lets the run started by the test get
        // past sign-in.
        fake.templateStored = false;
        AppModel &m = make();
        fake.templateStored = true;
        // The cache is empty, and the two nodes in arriving are what a successful fetch brings in.
        fake.nodes = {};
        fake.arriving = QList<Node>{makeNode("jp1"), makeNode("us1", "US")};
        // Connected after construction, so what the constructor shows is not recorded. The lambda
        // holds a reference to the model, and Qt drops the connection when the model is destroyed.
        QObject::connect(&m, &AppModel::changed, [this, &m] { record(m); });
        return m;
    }
    // Each change of (step, screen) with the time it was shown.
    struct Shown {
        qint64 at;
        int step;
        Screen screen;
        bool operator==(const Shown &) const = default;
    };
    void record(const AppModel &m)
    {
        // The model can signal several times without changing step or screen. Only a difference
        // from the last entry is stored, so its time is when that state first appeared.
        const Shown now{clock.now(), m.bootStep, m.screen};
        if (shown.isEmpty() || shown.last().step != now.step || shown.last().screen != now.screen)
            shown << now;
    }
    QList<Shown> shown;
};

TEST_F(Boot, StepMinimumComesFromTheRemoteFlagClampedTo0To3000)
{
    struct Case {
        const char *name;
        Json flags;
        qint64 minimum;
    };
    // The number is clamped at both ends, and one with decimals loses its fraction. A text is not
    // parsed even if it reads as a number: "1500" gives the default of 900.
    const Case cases[] = {
        {"5000 clamps to 3000", Json{{"boot_step_ms", 5000}}, 3000},
        {"-1 clamps to 0", Json{{"boot_step_ms", -1}}, 0},
        {"a text gives the default", Json{{"boot_step_ms", "1500"}}, 900},
        {"absent gives the default", Json::object(), 900},
        {"a decimal is truncated", Json{{"boot_step_ms", 1200.9}}, 1200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        fake.remoteFlagValues = c.flags;
        AppModel &m = signedOutModel();
        const qint64 t0 = clock.now();
        auto done = launch(m.runBoot());
        // The longest case needs 3 steps of 3000 ms, which fits into 10 seconds.
        clock.advance(10'000);
        ASSERT_TRUE(*done);
        // Each step lasts the minimum, since the fakes answer at once. With 1200 the steps show at
        // 0, 1200 and 2400 and the main screen at 3600. With 0 all four entries carry the same
        // time but must still appear in this order.
        const QList<Shown> expected = {
            {t0, 1, Screen::boot},
            {t0 + c.minimum, 2, Screen::boot},
            {t0 + 2 * c.minimum, 3, Screen::boot},
            {t0 + 3 * c.minimum, 3, Screen::main},
        };
        // The size is asserted first because the loop indexes both lists.
        ASSERT_EQ(shown.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(shown[i].at, expected[i].at) << i;
            EXPECT_EQ(shown[i].step, expected[i].step) << i;
            EXPECT_EQ(shown[i].screen, expected[i].screen) << i;
        }
        // The fake, the clock and the recorded list are shared by all rounds, so the old model has
        // to be gone before the next one starts.
        model->dispose();
        model.reset();
    }
}

TEST_F(Boot, SlowRemoteFetchLengthensTheFirstStepUpTo8Seconds)
{
    struct Case {
        qint64 remoteMs;
        qint64 stepTwoAt;
        bool remote;
    };
    // The first step ends when the fetch does, but no earlier than its minimum and no later than 8
    // seconds. A fetch of 2500 ms outlasts the default 900 and sets the time itself; one of 30
    // seconds is given up at 8000 and reported as remote false.
    for (const Case c : {Case{2500, 2500, true}, Case{30'000, 8000, false}}) {
        SCOPED_TRACE(c.remoteMs);
        shown.clear();
        fake.apiCalls.clear();
        fake.remoteMs = c.remoteMs;
        AppModel &m = signedOutModel();
        const qint64 t0 = clock.now();
        auto done = launch(m.runBoot());
        clock.advance(20'000);
        ASSERT_TRUE(*done);
        ASSERT_GE(shown.size(), 2);
        EXPECT_EQ(shown[1].step, 2);
        EXPECT_EQ(shown[1].at - t0, c.stepTwoAt);
        // Giving up on the remote fetch does not stop the boot: it still ends with a report.
        ASSERT_EQ(fake.callsTo(kReport).size(), 1);
        const Json steps = Json::parse(fake.callsTo(kReport)[0].field("steps").toStdString());
        EXPECT_EQ(steps["remote"], c.remote);
        model->dispose();
        model.reset();
    }
}

TEST_F(Boot, CatalogueRetriedEvery3SecondsThenMainAndTheReport)
{
    writeData("last-user.txt", "a@b.c");
    fake.nodes = {};
    // One outcome is used up per fetch, so the third try is the one that succeeds.
    fake.catalogOutcomes = {false, false, true};
    fake.arriving = QList<Node>{makeNode("jp1"), makeNode("us1", "US")};
    saveSetting("mode", "smart");
    AppModel &m = make();
    ASSERT_EQ(m.screen, Screen::boot) << "a stored sign-in without a catalogue boots";
    // The constructor has already shown step 1 by now, so the first recorded entry is step 2.
    QObject::connect(&m, &AppModel::changed, [this, &m] { record(m); });
    clock.advance(20'000);

    // the first fetch failed at once; the step minimum (900 ms) passes, then 3 s between tries
    EXPECT_EQ(fake.catalogFetches, (QList<qint64>{0, 3900, 6900}));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.first().step, 2);
    EXPECT_EQ(shown.first().at, 900);
    // Only the last two entries matter here: step 3 begins with the successful fetch at 6900, and
    // the main screen follows one step minimum later, at 7800.
    const QList<Shown> end = shown.mid(shown.size() - 2);
    ASSERT_EQ(end.size(), 2);
    EXPECT_EQ(end[0].step, 3);
    EXPECT_EQ(end[0].at, 6900);
    EXPECT_EQ(end[1].screen, Screen::main);
    EXPECT_EQ(end[1].at, 7800);
    EXPECT_EQ(m.nodes.size(), 2) << "the catalogue is reloaded";
    EXPECT_EQ(fake.signalRefreshes, 1);
    EXPECT_TRUE(m.remoteTimer.active());
    EXPECT_EQ(fake.callsTo(kMember).size(), 1) << "the membership loads once the main screen shows";

    const auto reports = fake.callsTo(kReport);
    ASSERT_EQ(reports.size(), 1);
    const auto &r = reports[0];
    // The names are compared in order, so this pins the layout of the report as well as its
    // fields.
    EXPECT_EQ(r.names(), (QStringList{"kind", "mode", "tunnel_up", "build", "channel", "steps"}));
    EXPECT_EQ(r.field("kind"), "boot");
    EXPECT_EQ(r.field("mode"), "smart");
    EXPECT_EQ(r.field("tunnel_up"), "0");
    EXPECT_EQ(r.field("build"), "61");
    EXPECT_EQ(r.field("channel"), "direct");
    // The steps travel as JSON text, and comparing the raw string pins the key order too.
    EXPECT_EQ(r.field("steps"), R"({"remote":true,"nodes":true,"config":true})");
    EXPECT_TRUE(r.auth);
}

TEST_F(Boot, NoCatalogueFor180SecondsGivesLoginAndNoReport)
{
    fake.nodes = {};
    // More failures than the run can use up, so no try succeeds by running out of outcomes.
    fake.catalogOutcomes = std::deque<bool>(200, false);
    AppModel &m = make();
    ASSERT_EQ(m.screen, Screen::boot);
    // One millisecond short of the deadline the boot must still be waiting; the next advance
    // crosses it exactly.
    clock.advance(179'999);
    EXPECT_EQ(m.screen, Screen::boot);
    EXPECT_EQ(m.bootStep, 2);
    clock.advance(1);
    EXPECT_EQ(m.screen, Screen::login);
    EXPECT_TRUE(fake.callsTo(kReport).isEmpty());
    EXPECT_TRUE(fake.callsTo(kMember).isEmpty());
    // one try at the start, then one every 3.9 s (the 3 s pause after the failure, none after the
    // step minimum): the retries stop at the deadline
    const qint64 last = fake.catalogFetches.last();
    EXPECT_LT(last, 180'000);
    // Tries at 0, 3.9, 6.9 seconds and so on come to about 60 before the deadline, so the bound
    // leaves some room.
    EXPECT_GT(fake.catalogFetches.size(), 50);
    const int before = int(fake.catalogFetches.size());
    // Another minute passes to show that no retry was left scheduled behind the login screen.
    clock.advance(60'000);
    EXPECT_EQ(fake.catalogFetches.size(), before);
}

TEST_F(Boot, DeadlinePassedDuringTheRemoteStepReportsNodesFalse)
{
    fake.remoteMs = 60'000;
    AppModel &m = signedOutModel();
    // The deadline is shortened so that it falls inside the remote step, which holds the run until
    // its 8 second cap. The run then ends on login without showing the main screen, but unlike the
    // long wait above it does send its report.
    auto done = launch(m.runBoot(3000, 5000));
    clock.advance(8000);
    ASSERT_TRUE(*done);
    EXPECT_EQ(m.screen, Screen::login);
    const auto reports = fake.callsTo(kReport);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].field("steps"), R"({"remote":false,"nodes":false,"config":true})");
}

// Each run takes a new number and an older one stops once the number has moved on. The first run
// fails at 0 and would retry at 3900; the second starts at 1000 and succeeds, so the first ends
// without another fetch, report or membership call.
TEST_F(Boot, ASecondRunTakesOverFromTheFirst)
{
    AppModel &m = signedOutModel();
    fake.catalogOutcomes = {false, true};
    auto first = launch(m.runBoot());
    clock.advance(1000); // the first waits 3 s before its next try
    auto second = launch(m.runBoot());
    clock.advance(20'000);
    // The overtaken run must also finish, not stay suspended.
    EXPECT_TRUE(*first);
    EXPECT_TRUE(*second);
    EXPECT_EQ(m.screen, Screen::main);
    EXPECT_EQ(m.bootRun, 2);
    EXPECT_EQ(fake.catalogFetches, (QList<qint64>{0, 1000})) << "the first run stopped before its retry";
    EXPECT_EQ(fake.callsTo(kReport).size(), 1);
    EXPECT_EQ(fake.callsTo(kMember).size(), 1);
    int mains = 0;
    for (const Shown &s : shown)
        mains += s.screen == Screen::main;
    // A second entry would mean that both runs had led to the main screen.
    EXPECT_EQ(mains, 1);
}

// Dispose during the pause before a retry: the run still finishes, but fetches nothing more, sends
// no report and leaves the screen as it was.
TEST_F(Boot, DisposeEndsARunQuietly)
{
    AppModel &m = signedOutModel();
    fake.catalogOutcomes = {false};
    auto done = launch(m.runBoot());
    clock.advance(1000);
    m.dispose();
    clock.advance(10'000);
    EXPECT_TRUE(*done);
    EXPECT_EQ(m.screen, Screen::boot);
    EXPECT_EQ(fake.catalogFetches.size(), 1);
    EXPECT_TRUE(fake.callsTo(kReport).isEmpty());
}

TEST_F(Boot, RequiredUpdateMessageOpensWithTheMainScreen)
{
    struct Case {
        qint64 minBuild;
        QString text;
        QString shown;
    };
    // The build under test is 61, so a minimum of 62 calls for an update while 61 is already met.
    // Without a text there is nothing to show, even if the build is too old.
    const Case cases[] = {
        {62, "请更新到新版本。", "请更新到新版本。"},
        {61, "请更新到新版本。", ""},
        {62, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.minBuild);
        fake.updateInfo = UpdateInfo{.force = false, .message = c.text, .minBuild = c.minBuild};
        AppModel &m = signedOutModel();
        auto done = launch(m.runBoot());
        clock.advance(5000);
        ASSERT_TRUE(*done);
        EXPECT_EQ(m.screen, Screen::main);
        EXPECT_EQ(m.message, c.shown);
        // The update text is a notice, so it must not be styled as an error.
        EXPECT_FALSE(m.messageError);
        model->dispose();
        model.reset();
    }
}

TEST_F(Boot, ReportNeedsATemplateAndSteps)
{
    AppModel &m = make();
    struct Case {
        bool hasTemplate;
        Json steps;
        int sent;
    };
    // Both conditions are needed: a stored template and at least one step. An empty object sends
    // nothing.
    const Case cases[] = {
        {true, Json{{"a", true}}, 1},
        {false, Json{{"a", true}}, 0},
        {true, Json::object(), 0},
    };
    for (const Case &c : cases) {
        fake.apiCalls.clear();
        fake.templateStored = c.hasTemplate;
        auto done = launch(m.sendReport("diag", c.steps, true));
        clock.runDue();
        EXPECT_TRUE(*done);
        EXPECT_EQ(fake.callsTo(kReport).size(), c.sent);
    }
    // a failing report is swallowed
    fake.templateStored = true;
    fake.offline(kReport);
    auto done = launch(m.sendReport("diag", Json{{"a", false}}, false));
    clock.runDue();
    // The call failed, yet the coroutine ran to its end, so a lost report cannot stop its caller.
    EXPECT_TRUE(*done);
}

TEST_F(Boot, MainStartReportsTheDeviceAndRefreshesInTheBackground)
{
    struct Case {
        QString model;
        QString rev;
        QStringList fields;
    };
    // An empty model text or revision is left out of the request instead of being sent as an empty
    // field; the other two are sent either way.
    const Case cases[] = {
        {"", "", {"app_version", "channel"}},
        {"LENOVO X1 · Windows 11", "r42", {"device_model", "app_version", "channel", "config_rev"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fields.join(",").toStdString());
        fake.apiCalls.clear();
        fake.remoteFetches = 0;
        fake.fetched.clear();
        fake.deviceModelText = c.model;
        // Without this, a revision stored by another case would add the config_rev field.
        if (c.rev.isEmpty())
            deleteData("cfg-rev");
        else
            writeData("cfg-rev", c.rev);
        saveSetting("node", "us1");
        AppModel &m = make();
        clock.runDue();
        const auto infos = fake.callsTo(kDeviceInfo);
        ASSERT_EQ(infos.size(), 1);
        EXPECT_EQ(infos[0].names(), c.fields);
        EXPECT_EQ(infos[0].field("app_version"), "61");
        EXPECT_EQ(infos[0].field("channel"), "direct");
        // For the bare case this compares with an empty string, which is also what field() gives
        // for a name that was not sent.
        EXPECT_EQ(infos[0].field("device_model"), c.model);
        EXPECT_EQ(infos[0].field("config_rev"), c.rev);
        EXPECT_EQ(infos[0].limitMs, 15'000);
        EXPECT_EQ(fake.remoteFetches, 1);
        EXPECT_EQ(fake.callsTo(kMember).size(), 1);
        // The background refresh covers the node saved in the settings.
        EXPECT_EQ(fake.fetched, QStringList{"us1"});

        // the remote configuration is fetched again every 600 s
        clock.advance(600'000);
        EXPECT_EQ(fake.remoteFetches, 2);
        clock.advance(600'000);
        EXPECT_EQ(fake.remoteFetches, 3);
        // Dispose has to stop the 600 second timer as well, so the count stays at 3.
        m.dispose();
        clock.advance(600'000);
        EXPECT_EQ(fake.remoteFetches, 3);
        model.reset();
    }
}

TEST_F(Boot, LogonConnectOnlyWhenTheTunnelIsDown)
{
    struct Case {
        const char *name;
        bool autostart;
        bool tunnelUp;
        int starts;
    };
    // A tunnel that is already up is taken over as connected without a second start. With
    // autostart off and the tunnel down nothing happens, and the model stays disconnected.
    const Case cases[] = {
        {"tunnel already up", true, true, 0},
        {"tunnel down", true, false, 1},
        {"autostart off", false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        saveSetting("autostart", c.autostart);
        fake.tunnel.calls.clear();
        fake.tunnel.running = c.tunnelUp;
        // the state check is slower than a fixed wait would be
        fake.tunnel.checkMs = 2000;
        AppModel &m = make();
        // Long enough for the 2000 ms check to answer and for a start to follow it.
        clock.advance(10'000);
        EXPECT_EQ(fake.tunnel.count("start"), c.starts);
        EXPECT_EQ(m.connected, c.tunnelUp || c.starts == 1);
        m.dispose();
        model.reset();
        // The fake keeps running after the model is gone, so it is put back to stopped by hand.
        fake.tunnel.running = false;
    }
}

} // namespace
