/*
 * Checks the client of the core's control interface from three sides. A fixture starts a core
 * process with scripted lines and asks it for groups, selections and delays. Canned servers feed
 * in odd or oversized answers and record the request bytes, and a subclass with a map in place of
 * the network shows how current() follows a selection. The ports and secret made by
 * ClashLink::prepare() are static state, so the fixture copies the port it works with.
 */
#include "core/engine/clash_link.h"
#include "core_harness.h"
#include "support/fixtures.h"

#include <QElapsedTimer>
#include <functional>
#include <QRegularExpression>
#include <QTcpServer>

using namespace kestro;
using namespace kestro::test;

namespace {

// Has the form the prepare test demands of a fresh secret: 48 lowercase hex digits.
const QString kSecret = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef");

// Each round replaces the static ports and secret. The set drops duplicates, so 20 entries after
// 20 rounds prove that no secret came twice.
TEST(ClashLinkPrepare, DistinctPortsAndFreshSecret)
{
    std::set<QString> secrets;
    for (int i = 0; i < 20; ++i) {
        run(ClashLink::prepare());
        EXPECT_GT(ClashLink::apiPort(), 0);
        EXPECT_GT(ClashLink::mixedPort(), 0);
        EXPECT_NE(ClashLink::apiPort(), ClashLink::mixedPort());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{48}$")).match(ClashLink::apiSecret()).hasMatch())
            << ClashLink::apiSecret().toStdString();
        secrets.insert(ClashLink::apiSecret());
    }
    EXPECT_EQ(secrets.size(), 20u);
}

// One stand-in core with three lines: p1 scripted, p2 a real loopback listener, p3 a closed port.
class ClashLinkCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        run(ClashLink::prepare());
        ASSERT_TRUE(_listener.listen(QHostAddress::LocalHost, 0));
        // Listening on port 0 lets the system pick a free port, and closing it leaves a number
        // where connections are refused. The number is read before close(), since a closed server
        // reports 0.
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
        const int closedPort = closed.serverPort();
        closed.close();
        _port = ClashLink::apiPort();
        // Only p1 is scripted. The delays of p2 and p3 depend on whether their ports take a
        // connection.
        _core.script({{"lines", {{"p1", {{"delay", 300}, {"latency_ms", 10}}}}}});
        ASSERT_TRUE(_core.start(minimalConfig(_port, kSecret, {{"p1", 1}, {"p2", _listener.serverPort()}, {"p3", closedPort}})));
        ASSERT_TRUE(CoreProcess::waitForPort(_port, 5000)) << _core.output().toStdString();
    }
    void TearDown() override { EXPECT_EQ(_core.stop(), 0); }

    QTcpServer _listener;
    CoreProcess _core;
    int _port = 0;
};

TEST_F(ClashLinkCore, ReadyOnlyWithTheRightSecret)
{
    EXPECT_TRUE(run(ClashLink(_port, kSecret).ready()));
    EXPECT_FALSE(run(ClashLink(_port, QStringLiteral("wrong")).ready()));
    // ready() gives a plain false; the raw status 401 shows that the core did answer and refused
    // the secret.
    const auto a = run(ClashLink(_port, QStringLiteral("wrong")).request("GET", "/proxies", 3000));
    EXPECT_EQ(a.status, 401);
}

TEST_F(ClashLinkCore, GroupsAndSelection)
{
    ClashLink link(_port, kSecret);
    EXPECT_EQ(run(link.now("proxy")), QStringLiteral("auto"));
    EXPECT_EQ(run(link.now("nosuchgroup")), std::nullopt);
    EXPECT_EQ(run(link.request("GET", "/proxies/nosuchgroup", 3000)).status, 404);
    EXPECT_EQ(run(ClashLink(_port, "bad").now("proxy")), std::nullopt);

    EXPECT_TRUE(run(link.select("p2")));
    EXPECT_EQ(run(link.now("proxy")), QStringLiteral("p2"));
    EXPECT_EQ(run(link.current()), QStringLiteral("p2"));
    // A member the group does not have: 400, not selected.
    EXPECT_FALSE(run(link.select("p9")));
    // select() folds a failure into false, so raw requests check the status for an unknown member
    // and for a body that is not JSON.
    EXPECT_EQ(run(link.request("PUT", "/proxies/proxy", 3000, QStringLiteral("{\"name\":\"p9\"}"))).status, 400);
    EXPECT_EQ(run(link.request("PUT", "/proxies/proxy", 3000, QStringLiteral("not json"))).status, 400);
    EXPECT_EQ(run(link.now("proxy")), QStringLiteral("p2"));

    // Back on automatic choice, the member carrying traffic is the automatic group's.
    _core.script({{"now", {{"auto", "p3"}}}});
    EXPECT_TRUE(run(link.select("auto")));
    // Two steps: proxy answers auto, and auto answers p3.
    EXPECT_EQ(run(link.current()), QStringLiteral("p3"));
}

TEST_F(ClashLinkCore, DelaysScriptedAndMeasured)
{
    ClashLink link(_port, kSecret);
    const QString url = QStringLiteral("https://check.example/generate_204?a=b c");
    EXPECT_EQ(run(link.delay("p1", 2000, url)), 300);
    // p2 is a real listener: measured for real.
    const auto p2 = run(link.delay("p2", 2000, url));
    ASSERT_TRUE(p2.has_value());
    EXPECT_GE(*p2, 1);
    // p3 refuses connections: 503.
    EXPECT_EQ(run(link.delay("p3", 2000, url)), std::nullopt);
    EXPECT_EQ(run(link.request("GET", "/proxies/p3/delay?url=x&timeout=2000", 5000)).status, 503);
    EXPECT_EQ(run(link.request("GET", "/proxies/p9/delay?url=x&timeout=2000", 5000)).status, 404);
    // Limits above 32767 ms are refused by the core.
    EXPECT_EQ(run(link.request("GET", "/proxies/p1/delay?url=x&timeout=32768", 5000)).status, 400);
    // p1 has a scripted delay of 300, so nullopt here comes from the limit and not from the line.
    EXPECT_EQ(run(link.delay("p1", 40000, url)), std::nullopt);

    // The script changes while the core runs. The last two lines get fixed bodies with status 200,
    // so only the number in the body decides: 123.0 is taken as 123, and 0 counts as no
    // measurement.
    _core.script({{"lines", {{"p1", {{"timeout", true}}}, {"p2", {{"fail", true}}},
        {"p3", {{"status", 200}, {"body", "{\"delay\":123.0}"}}}, {"direct", {{"status", 200}, {"body", "{\"delay\":0}"}}}}}});
    EXPECT_EQ(run(link.request("GET", "/proxies/p1/delay?url=x&timeout=150", 5000)).status, 504);
    EXPECT_EQ(run(link.delay("p1", 150, url)), std::nullopt);
    EXPECT_EQ(run(link.delay("p2", 2000, url)), std::nullopt);
    EXPECT_EQ(run(link.delay("p3", 2000, url)), 123);
    EXPECT_EQ(run(link.delay("direct", 2000, url)), std::nullopt);
}

// Answers that only a misbehaving core gives, from a canned server.
TEST(ClashLinkAnswers, OddAnswersGiveNothing)
{
    // Each answer goes to delay, now and select in turn, and each call may take only what suits
    // it: the chunked answer gives the name p2, but no delay and no selection.
    struct Case {
        const char *answer;
        // Fractions are cut off: 1.9 gives 1, while 0.5 would give 0 and so counts as nothing.
        std::optional<int> delay;
        std::optional<QString> now;
        // Only the 204 counts as a selection; a 200 with a well-formed body does not.
        bool selected;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n{\"delay\":123.0}", 123, std::nullopt, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"delay\":0}", std::nullopt, std::nullopt, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n{\"delay\":0.5}", std::nullopt, std::nullopt, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n{\"delay\":1.9}", 1, std::nullopt, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"now\":\"\"}", std::nullopt, std::nullopt, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{\"now\":3}", std::nullopt, std::nullopt, false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n{\"now\":\r\n5\r\n\"p2\"}\r\n0\r\n\r\n", std::nullopt, QStringLiteral("p2"), false},
        {"HTTP/1.1 204 No Content\r\n\r\n", std::nullopt, std::nullopt, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", std::nullopt, std::nullopt, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n\xff\xfe", std::nullopt, std::nullopt, false},
        {"garbage\r\n\r\n", std::nullopt, std::nullopt, false},
    };
    for (const auto &c : cases) {
        CannedServer server{QByteArray(c.answer)};
        ClashLink link(server.port(), kSecret);
        EXPECT_EQ(run(link.delay("p1", 1000, "http://x")), c.delay) << c.answer;
        EXPECT_EQ(run(link.now("proxy")), c.now) << c.answer;
        EXPECT_EQ(run(link.select("p1")), c.selected) << c.answer;
        EXPECT_TRUE(server.received().contains("Authorization: Bearer " + kSecret.toUtf8()));
    }
    // The select body is JSON written by the JSON writer, also for a name with a quote.
    CannedServer server{QByteArray("HTTP/1.1 204 No Content\r\n\r\n")};
    EXPECT_TRUE(run(ClashLink(server.port(), kSecret).select(QStringLiteral("a\"b"))));
    EXPECT_TRUE(server.received().endsWith("{\"name\":\"a\\\"b\"}")) << server.received().toStdString();
}

TEST(ClashLinkAnswers, OversizedAnswersAreRefused)
{
    // A valid delay answer padded with blanks: taken while it fits, refused once it does not.
    const qint64 cap = ClashLink::kMaxBodyBytes;
    const QByteArray json = "{\"delay\":5}";
    // Blanks after the object are legal JSON, so only the size can make the answer fail. The
    // object takes 11 bytes, the padding the rest.
    const auto padded = [&](qint64 size) { return json + QByteArray(size - json.size(), ' '); };
    // Cuts the body into pieces of at most 65536 bytes, each after its size in hex (10000 for a
    // full one), and ends with the zero-size chunk. This framing makes the transfer longer than
    // the body, so the case at the cap shows that the limit counts decoded bytes.
    const auto chunked = [](const QByteArray &body) {
        QByteArray out;
        for (qint64 at = 0; at < body.size(); at += 65536) {
            const QByteArray part = body.mid(at, 65536);
            out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
        }
        return out + "0\r\n\r\n";
    };
    struct Case {
        const char *what;
        QByteArray answer;
        // Pairs at cap and cap + 1 fix the limit to the byte, with a stated length and with
        // chunks.
        std::optional<int> delay;
    } cases[] = {
        {"a body at the cap", "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(cap) + "\r\n\r\n" + padded(cap), 5},
        {"a body over the cap", "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(cap + 1) + "\r\n\r\n" + padded(cap + 1),
         std::nullopt},
        {"a chunked body at the cap", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(padded(cap)), 5},
        {"a chunked body over the cap", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(padded(cap + 1)),
         std::nullopt},
        {"a body to the close over the cap", "HTTP/1.1 200 OK\r\n\r\n" + padded(cap + 1), std::nullopt},
        {"a head over its cap", "HTTP/1.1 200 OK\r\nX-Pad: " + QByteArray(ClashLink::kMaxHeadBytes, 'x') +
         "\r\nContent-Length: 11\r\n\r\n" + json, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CannedServer server{c.answer};
        EXPECT_EQ(run(ClashLink(server.port(), kSecret).delay("p1", 5000, "http://x")), c.delay);
    }
}

TEST(ClashLinkAnswers, RequestLinesEncodeNamesAndTheCheckAddress)
{
    struct Case {
        const char *what;
        // The client calls have different result types; wrapping each in a Task without a result
        // lets one table hold them.
        std::function<QCoro::Task<>(const ClashLink &)> call;
        // A slash in a group name becomes %2F, so the name stays one path segment, and the
        // non-ASCII letter goes out as its UTF-8 bytes C3 BC. In the query the ampersand becomes
        // %26, so b=2 stays part of the address, and a blank is + instead of %20.
        QByteArray line;
    } cases[] = {
        {"a group with a slash, a blank and a non-ASCII letter",
         [](const ClashLink &l) -> QCoro::Task<> {
             auto t = l.now(QStringLiteral("a/b c\u00fc"));
             co_await std::move(t);
         },
         "GET /proxies/a%2Fb%20c%C3%BC HTTP/1.1"},
        {"the check address is one query component",
         [](const ClashLink &l) -> QCoro::Task<> {
             auto t = l.delay(QStringLiteral("line #1?"), 1500, QStringLiteral("http://x.test/p?a=1&b=2 c#f"));
             co_await std::move(t);
         },
         "GET /proxies/line%20%231%3F/delay?url=http%3A%2F%2Fx.test%2Fp%3Fa%3D1%26b%3D2+c%23f&timeout=1500 HTTP/1.1"},
        {"selection", [](const ClashLink &l) -> QCoro::Task<> {
             auto t = l.select(QStringLiteral("p1"));
             co_await std::move(t);
         },
         "PUT /proxies/proxy HTTP/1.1"},
        {"readiness", [](const ClashLink &l) -> QCoro::Task<> {
             auto t = l.ready();
             co_await std::move(t);
         }, "GET /proxies HTTP/1.1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CannedServer server{QByteArray("HTTP/1.1 204 No Content\r\n\r\n")};
        const ClashLink link(server.port(), kSecret);
        run(c.call(link));
        EXPECT_EQ(server.received().left(server.received().indexOf("\r\n")), c.line);
    }
}

TEST(ClashLinkAnswers, SilentOrMissingCoreGivesNothingInTime)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const int port = closed.serverPort();
    closed.close();
    EXPECT_FALSE(run(ClashLink(port, kSecret).ready()));
    EXPECT_EQ(run(ClashLink(port, kSecret).now("proxy")), std::nullopt);

    // Accepts but never answers: the delay test gives up at its probe limit plus 3 s.
    QTcpServer silent;
    // The system completes connections to a listening socket, so the client connects and then
    // waits for an answer.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(run(ClashLink(silent.serverPort(), kSecret).delay("p1", 100, "http://x")), std::nullopt);
    // Expected near 100 + 3000 = 3100 ms. The lower bound proves that the call waited instead of
    // failing early; the upper one leaves room for a slow machine.
    EXPECT_GE(t.elapsed(), 3000);
    EXPECT_LT(t.elapsed(), 6000);
}

// current() over a scripted link.
class NowLink : public ClashLink {
public:
    std::map<QString, std::optional<QString>> groups;
    NowLink() : ClashLink(1, {}) {}
    // Replaces the request with a map lookup, so current() can be tested without a server. A group
    // missing from the map gives nullopt, as an unknown group does.
    QCoro::Task<std::optional<QString>> now(QString group) const override
    {
        auto it = groups.find(group);
        co_return it == groups.end() ? std::nullopt : it->second;
    }
};

TEST(ClashLinkCurrent, FollowsAutomaticChoice)
{
    NowLink link;
    link.groups = {{"proxy", QStringLiteral("auto")}, {"auto", QStringLiteral("p2")}};
    EXPECT_EQ(run(link.current()), QStringLiteral("p2"));
    // auto itself gives nothing now, so its own name stays the answer instead of nullopt.
    link.groups = {{"proxy", QStringLiteral("auto")}};
    EXPECT_EQ(run(link.current()), QStringLiteral("auto"));
    // An explicit p1 wins; what auto would pick plays no part.
    link.groups = {{"proxy", QStringLiteral("p1")}, {"auto", QStringLiteral("p2")}};
    EXPECT_EQ(run(link.current()), QStringLiteral("p1"));
    link.groups = {};
    EXPECT_EQ(run(link.current()), std::nullopt);
}

} // namespace
