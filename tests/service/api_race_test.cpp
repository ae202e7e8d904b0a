// The order and timing of attempts over several entrances: virtual time for the client's own timers,
// real loopback services for the answers.
#include "core/service/api.h"
#include "core/service/api_race.h"
#include "core/service/remote.h"
#include "core/platform/scheduler.h"
#include "outcome.h"

#include <QTcpServer>

using namespace kestro;
using namespace kestro::test;
using testsvc::Answer;
using testsvc::TestService;

namespace {

const QString kPath = QStringLiteral("/api/v1/notice");
// Method and path together are the key under which the test service stores answers and counts
// requests. It has to stay in step with kPath, or the service would not match the call.
const QString kKey = QStringLiteral("GET /api/v1/notice");

// Client timers move only when a test advances the clock, while the network runs in real time.
// Tests therefore pump until a request has arrived before they advance, so that the timers in
// question are already armed.
class ApiRaceTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        _use.emplace(clock);
    }
    void TearDown() override
    {
        // The virtual scheduler is taken out before the base class cleans up, the reverse of the
        // order in SetUp.
        _use.reset();
        ServiceTest::TearDown();
    }
    // A service that answers the notice with its own name.
    TestService &named(TestService &s, const char *name)
    {
        s.answer(kKey, Answer::ok({{"from", name}}));
        return s;
    }
    // Gives a readable text in each case, so a failed comparison shows whether the call had no
    // answer or an answer without a name.
    static std::string from(const std::shared_ptr<Outcome<Json>> &out)
    {
        return out->value ? out->value->value("from", std::string("?")) : std::string("<no answer>");
    }

    // Declared before _use: members are destroyed in reverse order, so the scope that refers to
    // the clock goes first.
    VirtualScheduler clock;

private:
    std::optional<ScopedScheduler> _use;
};

// The hedge delay for a GET is 6,000 ms. At 5,999 the second entrance has seen nothing; one
// millisecond later it is asked while the first request is still open.
TEST_F(ApiRaceTest, SilentFirstEntranceGetsCompanyAfterTheHedgeDelay)
{
    TestService &a = svc;
    a.answer(kKey, Answer::hang());
    TestService &b = named(extraService(), "b");
    TestService &c = named(extraService(), "c");
    Api::configure(configFor({a.base(), b.base(), c.base()}));

    auto out = begin(Api::call(kPath, false));
    ASSERT_TRUE(pumpUntil([&] { return a.hanging() == 1; }));
    clock.advance(5'999);
    EXPECT_FALSE(out->done);
    EXPECT_EQ(b.count(kKey), 0);
    clock.advance(1);
    ASSERT_TRUE(pumpUntil([&] { return out->done; }));
    EXPECT_EQ(from(out), "b");
    EXPECT_EQ(Api::rememberedEntrance(), b.base());

    // The race is over: the third entrance is never started and the first one's end changes nothing.
    clock.advance(60'000);
    // The 60,000 ms are ten further hedge delays, so a timer left over from the race would have
    // started c by now.
    EXPECT_EQ(c.count(kKey), 0);
    EXPECT_EQ(Api::rememberedEntrance(), b.base());

    // The entrance that answered is tried first next time, and remembered on disk.
    EXPECT_EQ(Api::bases().value(0), b.base());
    EXPECT_EQ(QString::fromUtf8(get(QStringLiteral("entrance.txt"))), b.base());
    auto next = begin(Api::call(kPath, false));
    ASSERT_TRUE(pumpUntil([&] { return next->done; }));
    EXPECT_EQ(from(next), "b");
    // Still the one request from the first race: the second call went straight to b and was
    // answered there.
    EXPECT_EQ(a.count(kKey), 1);
}

// A failed entrance is replaced without waiting for the hedge delay, whether the connection is
// refused or the answer cannot be read.
TEST_F(ApiRaceTest, DeadOrUnreadableEntranceHandsOverAtOnce)
{
    struct Case {
        const char *name;
        bool refusing; // else the first entrance answers something that is not JSON
    };
    for (const Case c : {Case{"refusing", true}, Case{"not JSON", false}}) {
        SCOPED_TRACE(c.name);
        TestService &first = extraService();
        first.answer(kKey, Answer::text("<html>captive portal</html>"));
        TestService &second = named(extraService(), "second");
        // In the refusing case the service called first is never contacted; its place is taken by
        // an address that refuses connections.
        const QString firstBase = c.refusing ? refusingBase() : first.base();
        Api::configure(configFor({firstBase, second.base()}));
        const qint64 start = clock.now();

        // Nothing in this loop advances the clock. If the handover depended on a timer, the second
        // entrance would never start and the pump would not see the call finish.
        auto out = begin(Api::call(kPath, false));
        ASSERT_TRUE(pumpUntil([&] { return out->done; }));
        EXPECT_EQ(from(out), "second");
        EXPECT_EQ(clock.now(), start) << "no hedge delay was waited for";
        EXPECT_EQ(Api::rememberedEntrance(), second.base()) << "an unreadable entrance is not remembered";
    }
}

// The error tells the two kinds of failure apart: no entrance reached gives the offline message,
// while answers that make no sense give the unrecognised one, even with a refused connection among
// them.
TEST_F(ApiRaceTest, EveryEntranceFailing)
{
    TestService &portal = extraService();
    portal.answer(kKey, Answer::text("<html/>"));
    TestService &alsoPortal = extraService();
    // Valid JSON, but an array. It is treated like the HTML page, so parsing alone does not make
    // an answer count.
    alsoPortal.answer(kKey, Answer::text("[]"));

    Api::configure(configFor({refusingBase(), refusingBase()}));
    auto offline = begin(Api::call(kPath, false));
    ASSERT_TRUE(pumpUntil([&] { return offline->done; }));
    EXPECT_EQ(offline->error.value_or("<none>"), QString::fromUtf8(kOfflineMessage));

    Api::configure(configFor({portal.base(), refusingBase(), alsoPortal.base()}));
    auto unreadable = begin(Api::call(kPath, false));
    ASSERT_TRUE(pumpUntil([&] { return unreadable->done; }));
    EXPECT_EQ(unreadable->error.value_or("<none>"), QString::fromUtf8(kUnrecognisedAnswer));
    EXPECT_EQ(Api::rememberedEntrance(), QString());
}

// A POST is not hedged. The next entrance is asked only after the previous attempt has used up its
// 20,000 ms, so the same ticket is never under way at two entrances at once.
TEST_F(ApiRaceTest, PostsTryTheEntrancesStrictlyInOrder)
{
    TestService &a = svc;
    TestService &b = extraService();
    TestService &c = extraService();
    const QString key = QStringLiteral("POST /api/v1/tickets");
    a.answer(key, Answer::hang());
    b.answer(key, Answer::hang());
    c.answer(key, Answer::ok({{"from", "c"}}));
    Api::configure(configFor({a.base(), b.base(), c.base()}));

    const Form form = {{QStringLiteral("title"), QStringLiteral("t")}};
    auto out = begin(Api::call(QStringLiteral("/api/v1/tickets"), true, form));
    ASSERT_TRUE(pumpUntil([&] { return a.hanging() == 1; }));
    // Far beyond the 6,000 ms at which a GET would have brought in the second entrance.
    clock.advance(19'999);
    EXPECT_EQ(b.count(key), 0);
    EXPECT_FALSE(out->done);
    clock.advance(1); // the first entrance's time limit
    ASSERT_TRUE(pumpUntil([&] { return b.hanging() == 1; }));
    EXPECT_EQ(c.count(key), 0);
    // The limit of b runs from its own start, so c is reached 40,000 ms after the call began.
    clock.advance(20'000);
    ASSERT_TRUE(pumpUntil([&] { return out->done; }));
    EXPECT_EQ(from(out), "c");
    EXPECT_EQ(a.count(key), 1);
    EXPECT_EQ(b.count(key), 1);
    // The form has to survive two abandoned attempts and arrive complete at the third entrance.
    EXPECT_EQ(c.requests(key).value(0).field(QStringLiteral("title")), QStringLiteral("t"));
}

// Three waits in turn: for the connection, for the head of the answer and for the rest of the
// body. A single entrance is configured each time, so no handover can hide which limit ended the
// call.
TEST_F(ApiRaceTest, EachWaitHasItsOwnLimit)
{
    // A listener that accepts connections and never starts TLS: the 15 s connection limit.
    QTcpServer mute;
    // Port 0 lets the system pick a free port, which serverPort() then reports.
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    Api::configure(configFor({QStringLiteral("https://127.0.0.1:%1").arg(mute.serverPort())}));
    // The request limit is set well above 15,000 ms, so an end at exactly 15,000 can only come
    // from the connection limit.
    auto connecting = begin(Api::raw(kPath, {.auth = false, .timeoutMs = 40'000}));
    ASSERT_TRUE(pumpUntil([&] { return mute.hasPendingConnections(); }));
    clock.advance(14'999);
    EXPECT_FALSE(connecting->done);
    clock.advance(1);
    ASSERT_TRUE(pumpUntil([&] { return connecting->done; }));
    EXPECT_EQ(connecting->error.value_or("<none>"), QString::fromUtf8(kOfflineMessage));

    // No answer head: the request's own limit, not the connection limit.
    Api::configure(configFor({svc.base()}));
    svc.answer(kKey, Answer::hang());
    auto waiting = begin(Api::raw(kPath, {.auth = false, .timeoutMs = 8'000}));
    // Taken right after the start, as the mark to compare against. Advancing before the answer
    // limit is armed would make it count from a later moment, and 8,000 ms would no longer reach
    // it.
    const std::size_t opening = clock.scheduled();
    // The service holds the request, and the client has seen it sent (its answer limit is armed).
    ASSERT_TRUE(pumpUntil([&] { return svc.hanging() == 1 && clock.scheduled() > opening; }));
    clock.advance(7'999);
    EXPECT_FALSE(waiting->done);
    clock.advance(1);
    ASSERT_TRUE(pumpUntil([&] { return waiting->done; }));
    EXPECT_EQ(waiting->error.value_or("<none>"), QString::fromUtf8(kOfflineMessage));

    // A body that stops halfway is cut off by the time limit too.
    svc.answer(kKey, Answer::ok({{"pad", std::string(4000, 'x')}}).stalled());
    auto reading = begin(Api::raw(kPath, {.auth = false}));
    const std::size_t sent = clock.scheduled();
    // The answer's head has reached the client: the answer and then the body limits are armed.
    ASSERT_TRUE(pumpUntil([&] { return svc.hanging() == 2 && clock.scheduled() >= sent + 2; }));
    clock.advance(16'000);
    EXPECT_FALSE(reading->done) << "the connection limit does not cut a running answer";
    // Together with the 16,000 before, this makes 20,000 ms, the limit that applies when the call
    // names none.
    clock.advance(4'000);
    ASSERT_TRUE(pumpUntil([&] { return reading->done; }));
    EXPECT_EQ(reading->error.value_or("<none>"), QString::fromUtf8(kOfflineMessage));
}

// A 404 is an answer from the service, unlike a broken connection or an unreadable page. It fails
// the download at once, although a is still open and c has the file.
TEST_F(ApiRaceTest, RefusedDownloadEndsTheRace)
{
    TestService &a = svc;
    TestService &b = extraService();
    TestService &c = extraService();
    const QString key = QStringLiteral("GET /api/v1/rules/geo.srs");
    a.answer(key, Answer::hang());
    b.answer(key, Answer::text("missing", 404));
    c.answer(key, Answer::text("data", 200));
    Api::configure(configFor({a.base(), b.base(), c.base()}));

    auto out = begin(Api::download(QStringLiteral("/api/v1/rules/geo.srs")));
    ASSERT_TRUE(pumpUntil([&] { return a.hanging() == 1; }));
    clock.advance(6'000);
    ASSERT_TRUE(pumpUntil([&] { return out->done; }));
    EXPECT_EQ(out->error.value_or("<none>"), QString::fromUtf8(kOfflineMessage));
    clock.advance(60'000);
    // c would have delivered the data, but a refusal does not hand over to the next entrance.
    EXPECT_EQ(c.count(key), 0);
    EXPECT_EQ(Api::rememberedEntrance(), b.base()) << "the service answered there";
}

// ---- the base list ----

class ApiBasesTest : public DataDirTest {};

// The configured base comes first, then the remote entrances in their order. A remembered entrance
// moves to the front only if it is in that list.
TEST_F(ApiBasesTest, DefaultThenRemoteEntrancesWithTheRememberedOneFirst)
{
    const QString d = QStringLiteral("https://default.test");
    const QString e1 = QStringLiteral("https://e1.test");
    const QString e2 = QStringLiteral("https://e2.test");
    struct Case {
        const char *name;
        Json entrances;
        QByteArray stored; // "entrance.txt"
        QStringList expected;
    };
    // In the second case the plain http entry and the number 5 are dropped, and d is not repeated,
    // leaving d, e2, e1, e2. In the third the list is d, e1, e2, e2; only the first e2 moves,
    // giving e2, d, e1, e2.
    const Case cases[] = {
        {"default only", Json::array(), "", {d}},
        {"remote order, default and non-https dropped, duplicates kept",
         Json::array({e2.toStdString(), d.toStdString(), "http://plain.test", 5, e1.toStdString(), e2.toStdString()}), "",
         {d, e2, e1, e2}},
        {"remembered moved to the front (first occurrence)",
         Json::array({e1.toStdString(), e2.toStdString(), e2.toStdString()}), e2.toUtf8(), {e2, d, e1, e2}},
        {"stale remembered entrance ignored", Json::array({e1.toStdString()}), "https://gone.test", {d, e1}},
        {"remembered value must be https", Json::array({e1.toStdString()}), "http://e1.test", {d, e1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ApiConfig config;
        config.bases = {d};
        Api::configure(config);
        // The file has to be written before bases() is called, because the value read first is
        // kept.
        put(QStringLiteral("entrance.txt"), c.stored);
        Remote::replace(Json{{"entrances", c.entrances}});
        EXPECT_EQ(Api::bases(), c.expected);
    }
}

// The second write is ignored: the entrance read by the first bases() call stays in force, so
// changing the file by hand has no effect on a running client.
TEST_F(ApiBasesTest, EntranceFileIsReadOncePerRun)
{
    ApiConfig config;
    config.bases = {QStringLiteral("https://a.test"), QStringLiteral("https://b.test")};
    Api::configure(config);
    put(QStringLiteral("entrance.txt"), "https://b.test");
    EXPECT_EQ(Api::bases().value(0), QStringLiteral("https://b.test"));
    put(QStringLiteral("entrance.txt"), "https://a.test");
    EXPECT_EQ(Api::bases().value(0), QStringLiteral("https://b.test"));
}

// ---- the race on its own, with attempts the test ends by hand ----

struct Script {
    struct Pending {
        QString base;
        bool shared;
        // Carries a function instead of a number, so that one channel can end an attempt either
        // with a value or with an exception.
        Completion<std::shared_ptr<std::function<int()>>> end;
    };
    // In starting order, which is the index that answer, breakOff and refuse take. An attempt must
    // have started before it can be ended.
    std::vector<std::shared_ptr<Pending>> started;
    QStringList remembered;

    api::Attempt<int> attempt()
    {
        // The lambda is not a coroutine itself: it records the attempt during the call and hands
        // back the task from wait. The script is captured by pointer and has to outlive the race.
        return [this](QString base, bool shared) -> QCoro::Task<int> {
            auto p = std::make_shared<Pending>();
            p->base = base;
            p->shared = shared;
            started.push_back(p);
            return wait(p);
        };
    }
    // Static, with the pointer taken by value, so the coroutine frame keeps the attempt alive and
    // depends on neither the lambda nor the script.
    static QCoro::Task<int> wait(std::shared_ptr<Pending> p)
    {
        auto how = co_await p->end;
        // Run inside the coroutine, so that whatever the function throws becomes the failure of
        // this attempt.
        co_return (*how)();
    }
    api::Remember remember()
    {
        // Appends instead of overwriting, so a second call for the same race would show up in the
        // comparison.
        return [this](const QString &b) { remembered << b; };
    }
    void answer(int i, int value) { started[i]->end.set(std::make_shared<std::function<int()>>([value] { return value; })); }
    void breakOff(int i)
    {
        // A transport failure means the entrance gave no usable answer, so the race goes on with
        // the others.
        started[i]->end.set(std::make_shared<std::function<int()>>([]() -> int { throw api::TransportFailure("gone"); }));
    }
    void refuse(int i)
    {
        // A service error means the entrance was reached and said no, which settles the race.
        started[i]->end.set(std::make_shared<std::function<int()>>([]() -> int { throw RYError(QStringLiteral("不行")); }));
    }
};

// No event loop is pumped here: ending an attempt resumes the race directly, so its outcome can be
// checked on the next line.
TEST(ApiRaceLogicTest, FirstAnswerWinsAndLateOnesAreIgnored)
{
    VirtualScheduler clock;
    ScopedScheduler use(clock);
    Script s;
    auto out = begin(api::race<int>({"a", "b", "c"}, 6'000, s.attempt(), s.remember()));
    ASSERT_EQ(s.started.size(), 1u);
    // The first attempt is told to use the shared client.
    EXPECT_TRUE(s.started[0]->shared);
    clock.advance(6'000);
    ASSERT_EQ(s.started.size(), 2u);
    EXPECT_FALSE(s.started[1]->shared) << "later entrances get their own client";
    s.answer(1, 2);
    ASSERT_TRUE(out->done);
    // The outer value is the finished call, the inner one the result of the race, which is empty
    // when the service refused.
    EXPECT_EQ(out->value->value.value_or(-1), 2);
    s.answer(0, 1); // late
    clock.advance(60'000);
    EXPECT_EQ(s.started.size(), 2u);
    EXPECT_EQ(s.remembered, QStringList{"b"});
}

// Here b starts because a failed, without the clock moving, and c starts 6,000 ms later because b
// is silent. When c breaks off no entrance is left to start, yet the race stays open for b.
TEST(ApiRaceLogicTest, FailuresStartTheNextAtOnceAndTheLastFailureWaitsForTheRest)
{
    VirtualScheduler clock;
    ScopedScheduler use(clock);
    Script s;
    auto out = begin(api::race<int>({"a", "b", "c"}, 6'000, s.attempt(), s.remember()));
    s.breakOff(0);
    ASSERT_EQ(s.started.size(), 2u);
    clock.advance(6'000);
    ASSERT_EQ(s.started.size(), 3u);
    s.breakOff(2);
    EXPECT_FALSE(out->done) << "b is still running";
    s.refuse(1);
    ASSERT_TRUE(out->done);
    // The refusal comes back inside the result and not as a failure of the call, which lets the
    // race still name the entrance that gave it.
    EXPECT_TRUE(out->value->serviceError);
    // A refusal is enough to be remembered; a and c, which broke off, are not.
    EXPECT_EQ(s.remembered, QStringList{"b"});
}

} // namespace
