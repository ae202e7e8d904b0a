// The service client against the local test service over pinned TLS: conventions, answers, pins.
#include "core/service/api.h"
#include "core/storage/datafiles.h"
#include "core/service/remote.h"
#include "outcome.h"

#include <QFile>

using namespace kestro;
using namespace kestro::test;
using testsvc::Answer;
using testsvc::Request;

namespace {

const QString kConfig = QStringLiteral("/api/v1/config");

// The expected bytes are written out by hand, so the encoder is compared with fixed text and not
// with its own output. PostSendsFormBody uses Api::formText as its expected body and so relies on
// the format pinned down here.
TEST(ApiFormTest, EncodesFieldsAsUrlComponents)
{
    struct Case {
        QString text;
        QByteArray encoded;
    };
    // Letters, digits and the marks in the second row pass unchanged. Other characters become a
    // percent sign and two upper-case hex digits for each UTF-8 byte: 用 has three bytes and gives
    // %E7%94%A8. A space is %20, not a plus sign, and a literal plus must become %2B to survive
    // form decoding. A null string gives an empty result.
    const Case cases[] = {
        {QStringLiteral("a b"), "a%20b"},
        {QStringLiteral("AZaz09-_.!~*'()"), "AZaz09-_.!~*'()"},
        {QStringLiteral("a+b=c&d/e?f#g%h"), "a%2Bb%3Dc%26d%2Fe%3Ff%23g%25h"},
        {QStringLiteral("用户@example.com"), "%E7%94%A8%E6%88%B7%40example.com"},
        {QStringLiteral("line\nbreak\t"), "line%0Abreak%09"},
        {QString(), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Api::percentEncode(c.text), c.encoded) << c.text.toStdString();

    // "b key" stands before "a" to show that fields keep the order given and are not sorted. Keys
    // are encoded like values, and a field with a null value keeps its equals sign.
    const Form form = {{QStringLiteral("b key"), QStringLiteral("1")}, {QStringLiteral("a"), QStringLiteral("x y")}, {QStringLiteral("empty"), QString()}};
    EXPECT_EQ(Api::formText(form), QByteArray("b%20key=1&a=x%20y&empty="));
}

// A test sets up answers on svc, runs a request to its end with settle, and then reads the
// service's log. The outcome holds either a value or the error's message. Tests that need other
// pins, limits or addresses call Api::configure before their first request.
class ApiTest : public ServiceTest {};

TEST_F(ApiTest, GetWithoutAndWithToken)
{
    // The config path is answered from the service's state, so it needs no svc.answer, unlike the
    // account path below.
    svc.state()["config"] = Json{{"ok", true}, {"n", 1}};
    auto plain = settle(Api::raw(kConfig, {.auth = false}));
    ASSERT_TRUE(plain->value) << plain->error.value_or("?").toStdString();
    EXPECT_EQ((*plain->value)["n"], 1);

    svc.answer(QStringLiteral("GET /api/v1/account"), Answer::ok({{"who", "me"}}));
    // With only a path, call sends a GET and adds the token header; the log checks below rely on
    // both defaults.
    auto withToken = settle(Api::call(QStringLiteral("/api/v1/account")));
    ASSERT_TRUE(withToken->value);
    EXPECT_EQ((*withToken->value)["who"], "me");

    const auto log = svc.requests();
    // The assertion ends the test on a wrong count, before log[0] and log[1] could index past the
    // end. The log is in order of arrival, so log[0] is the request without a token.
    ASSERT_EQ(log.size(), 2);
    EXPECT_FALSE(log[0].hasBearer());
    EXPECT_TRUE(log[0].header("authorization").isNull());
    // No token stored: the header is still sent, with an empty token.
    EXPECT_EQ(log[1].header("authorization"), QByteArray("Bearer "));
    EXPECT_EQ(log[1].method, QByteArray("GET"));
}

TEST_F(ApiTest, PostSendsFormBody)
{
    svc.answer(QStringLiteral("POST /api/v1/tickets"), Answer::ok());
    // Both pairs break if encoding is skipped: "a+b" with "1&2" has to travel as a%2Bb=1%262, or
    // the ampersand would start a new field and the plus would read as a space.
    const Form form = {{QStringLiteral("title"), QStringLiteral("无法 连接")}, {QStringLiteral("a+b"), QStringLiteral("1&2")}};
    auto out = settle(Api::call(QStringLiteral("/api/v1/tickets"), true, form));
    ASSERT_TRUE(out->value);
    const auto log = svc.requests(QStringLiteral("POST /api/v1/tickets"));
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    EXPECT_EQ(log[0].body, Api::formText(form));
    // The length counts encoded bytes, not characters: each Chinese character of the title takes
    // nine of them.
    EXPECT_EQ(log[0].header("content-length"), QByteArray::number(log[0].body.size()));
    // Reading the fields back on the service's side checks the round trip, while the comparison
    // with formText above checks the exact bytes.
    EXPECT_EQ(log[0].field(QStringLiteral("title")), QStringLiteral("无法 连接"));
    EXPECT_EQ(log[0].field(QStringLiteral("a+b")), QStringLiteral("1&2"));

    // A POST without fields has an empty body.
    svc.answer(QStringLiteral("POST /api/v1/logout"), Answer::ok());
    // An empty Form is not the same as no form: passing one still selects POST, while leaving the
    // argument out gives a GET.
    auto empty = settle(Api::call(QStringLiteral("/api/v1/logout"), true, Form{}));
    ASSERT_TRUE(empty->value);
    const auto logout = svc.requests(QStringLiteral("POST /api/v1/logout"));
    ASSERT_EQ(logout.size(), 1);
    EXPECT_TRUE(logout[0].body.isEmpty());
    EXPECT_EQ(logout[0].header("content-length"), QByteArray("0"));
}

// A POST is sent once: when the connection breaks before the answer, the service may already have
// acted on it (a sign-in, an order), so it is never sent again behind the caller's back. The broken
// exchange counts as unreachable; a GET over the same client still works afterwards.
TEST_F(ApiTest, PostIsNeverResentWhenTheConnectionBreaks)
{
    const QString key = QStringLiteral("POST /api/v1/orders");
    svc.answer(QStringLiteral("GET /api/v1/notice"), Answer::ok());
    for (const bool reused : {false, true}) {
        SCOPED_TRACE(reused ? "over a reused connection" : "over a new connection");
        // The counts below are per pass: 1 after the broken exchange and 2 after the answered one.
        // Without clearing, the second pass would start at 2.
        svc.clearLog();
        // This GET has to succeed, so that the shared client holds an open connection when the
        // POST starts. The other branch closes the client to force a new one.
        if (reused)
            ASSERT_TRUE(settle(Api::call(QStringLiteral("/api/v1/notice"), false))->value);
        else
            Api::closeClient();
        svc.answer(key, Answer::drop());
        auto out = settle(Api::raw(QStringLiteral("/api/v1/orders"), {.post = Form{{QStringLiteral("plan"), QStringLiteral("m1")}}}));
        EXPECT_EQ(out->error.value_or("<none>"), QString::fromUtf8(kOfflineMessage));
        // The service logs the request before it drops the connection, so a silent second attempt
        // would make this 2.
        EXPECT_EQ(svc.count(key), 1);

        // The same request answered: one request, one answer.
        svc.answer(key, Answer::ok());
        auto again = settle(Api::raw(QStringLiteral("/api/v1/orders"), {.post = Form{{QStringLiteral("plan"), QStringLiteral("m1")}}}));
        EXPECT_TRUE(again->value);
        EXPECT_EQ(svc.count(key), 2);
        EXPECT_EQ(svc.requests(key).constLast().field(QStringLiteral("plan")), QStringLiteral("m1"));
    }
}

TEST_F(ApiTest, AnswersThatAreNotAJsonObject)
{
    // The limit is lowered so that a small body can exceed it: the "big" answer is 5000 letters
    // plus 20 bytes of JSON around them, 5020 against 4096.
    ApiConfig config = configFor({svc.base()});
    config.answerLimit = 4096;
    Api::configure(config);
    struct Case {
        const char *name;
        Answer answer;
        QString message;
    };
    const QString bad = QString::fromUtf8(kUnrecognisedAnswer);
    const QByteArray big = "{\"ok\":true,\"pad\":\"" + QByteArray(5000, 'x') + "\"}";
    // There are two ways to fail. A body that does not decode to a JSON object gives
    // kUnrecognisedAnswer; the byte C3 followed by 28, for example, is not valid UTF-8. An object
    // whose "ok" is not the boolean true is a refusal: its "error" is shown if that is a text,
    // otherwise kRequestFailed stands in. The text "true" does not count as true.
    const Case cases[] = {
        {"html", Answer::text("<html>portal</html>"), bad},
        {"array", Answer::json(Json::array({1, 2})), bad},
        {"number", Answer::text("42"), bad},
        {"empty", Answer::text(""), bad},
        {"invalid utf-8", Answer::text("{\"ok\":true,\"t\":\"\xC3\x28\"}"), bad},
        {"truncated", Answer::text("{\"ok\":tr"), bad},
        {"over the limit", Answer::text(big), bad},
        {"deeply nested", Answer::text("{\"a\":" + QByteArray(5000, '[') + QByteArray(5000, ']') + "}"), bad},
        {"refused without error", Answer::json({{"ok", false}}), QString::fromUtf8(kRequestFailed)},
        {"refused with null error", Answer::json({{"ok", false}, {"error", nullptr}}), QString::fromUtf8(kRequestFailed)},
        {"refused with number error", Answer::json({{"ok", false}, {"error", 7}}), QString::fromUtf8(kRequestFailed)},
        {"refused with text", Answer::refuse(QStringLiteral("余额不足。"), 402), QStringLiteral("余额不足。")},
        {"ok not a boolean", Answer::json({{"ok", "true"}}), QString::fromUtf8(kRequestFailed)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new answer for the same key replaces the one before, so each case meets its own.
        svc.answer(QStringLiteral("GET /api/v1/notice"), c.answer);
        auto out = settle(Api::call(QStringLiteral("/api/v1/notice"), false));
        EXPECT_FALSE(out->value);
        EXPECT_EQ(out->error.value_or(QStringLiteral("<none>")), c.message);
    }
}

TEST_F(ApiTest, StatusCodeIsNotLookedAtAndRedirectsAreNotFollowed)
{
    // Status 500 with "ok" true is still a success, because the body alone decides.
    svc.answer(QStringLiteral("GET /api/v1/version"), Answer::json({{"ok", true}, {"v", 3}}, 500));
    auto out = settle(Api::call(QStringLiteral("/api/v1/version"), false));
    ASSERT_TRUE(out->value);
    EXPECT_EQ((*out->value)["v"], 3);

    Answer moved = Answer::json({{"ok", true}, {"moved", true}}, 302);
    // The target is the path answered above with "v": 3. Following the redirect would return an
    // object without "moved" and put a second request in the log.
    moved.headers.append({"Location", (svc.base() + QStringLiteral("/api/v1/version")).toUtf8()});
    svc.answer(QStringLiteral("GET /api/v1/notice"), moved);
    svc.clearLog();
    auto redirected = settle(Api::call(QStringLiteral("/api/v1/notice"), false));
    ASSERT_TRUE(redirected->value);
    EXPECT_EQ((*redirected->value)["moved"], true);
    EXPECT_EQ(svc.requests().size(), 1);
}

TEST_F(ApiTest, CertificatesArePinned)
{
    auto &stranger = extraService(testsvc::Identity::Stranger);
    stranger.state()["config"] = Json{{"ok", true}};

    // A certificate that no pin names is refused like an unreachable service.
    Api::configure(configFor({stranger.base()}));
    // The request's own offlineMessage takes the place of kOfflineMessage, and a refused
    // certificate reports it just as a failed connection would.
    auto refused = settle(Api::raw(kConfig, {.auth = false, .offlineMessage = QStringLiteral("网络连接失败，请稍后重试。")}));
    EXPECT_EQ(refused->error.value_or("<none>"), QStringLiteral("网络连接失败，请稍后重试。"));
    // Nothing was logged, so on a new connection the certificate is refused before the request is
    // sent.
    EXPECT_EQ(stranger.count(QStringLiteral("GET /api/v1/config")), 0);

    // A remote pin, given in lower case, admits it.
    Remote::replace(Json{{"pins", Json::array({QString::fromLatin1(testsvc::kStrangerPin).toLower().toStdString()})}});
    // Remote pins are read for each request, so the replacement counts at once, without another
    // Api::configure.
    auto admitted = settle(Api::raw(kConfig, {.auth = false}));
    EXPECT_TRUE(admitted->value) << admitted->error.value_or("?").toStdString();
    EXPECT_EQ(stranger.count(QStringLiteral("GET /api/v1/config")), 1);
}

TEST_F(ApiTest, PinIsCheckedOnEveryResponseOfAReusedConnection)
{
    // Only the remote pin admits the service.
    ApiConfig config = configFor({svc.base()});
    config.pin = QString(64, QLatin1Char('0'));
    Api::configure(config);
    Remote::replace(Json{{"pins", Json::array({testsvc::kServicePin})}});
    svc.answer(QStringLiteral("GET /api/v1/notice"), Answer::ok());

    auto first = settle(Api::call(QStringLiteral("/api/v1/notice"), false));
    ASSERT_TRUE(first->value);
    auto second = settle(Api::call(QStringLiteral("/api/v1/notice"), false));
    ASSERT_TRUE(second->value);
    // The third request below depends on this open connection. Over a new one, the refusal would
    // come before the request and the reuse case would go untested.
    EXPECT_EQ(svc.connections(), 1) << "the shared client keeps its connection";

    // The pin is withdrawn: the same open connection must not be trusted any more.
    Remote::replace(Json::object());
    auto third = settle(Api::call(QStringLiteral("/api/v1/notice"), false));
    EXPECT_EQ(third->error.value_or("<none>"), QString::fromUtf8(kOfflineMessage));
    const auto log = svc.requests();
    // All three requests reached the service, the last one too. On a reused connection the pin is
    // compared when the answer arrives, and the answer is then thrown away.
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[2].connection, log[0].connection) << "the refused answer came over the reused connection";
}

TEST_F(ApiTest, SharedConnectionIsDroppedAfterAFailureAndOnClose)
{
    svc.answer(QStringLiteral("GET /api/v1/notice"), Answer::ok());
    svc.answer(QStringLiteral("GET /api/v1/tags"), Answer::drop());
    svc.answer(QStringLiteral("GET /api/v1/version"), Answer::text("nope"));
    // The connection the last request came over.
    auto callOver = [&](const char *path, bool ok) {
        auto out = settle(Api::call(QString::fromLatin1(path), false));
        EXPECT_EQ(out->value.has_value(), ok) << path;
        // Connection numbers serve only for comparison. The dropped request is logged as well, so
        // the last entry belongs to the call just made.
        return svc.requests().constLast().connection;
    };

    const int first = callOver("/api/v1/notice", true);
    EXPECT_EQ(callOver("/api/v1/notice", true), first) << "the shared client keeps its connection";

    callOver("/api/v1/tags", false);
    const int second = callOver("/api/v1/notice", true);
    EXPECT_NE(second, first) << "a failed request drops the shared client";

    Api::closeClient();
    const int third = callOver("/api/v1/notice", true);
    EXPECT_NE(third, second) << "closeClient forgets the connection";

    // An answer that cannot be decoded does not drop the shared client.
    EXPECT_EQ(callOver("/api/v1/version", false), third);
    EXPECT_EQ(callOver("/api/v1/notice", true), third);
}

TEST_F(ApiTest, UnreachableServiceGivesTheOfflineMessage)
{
    Api::configure(configFor({refusingBase()}));
    auto out = settle(Api::raw(kConfig, {.auth = false}));
    EXPECT_EQ(out->error.value_or("<none>"), QString::fromUtf8(kOfflineMessage));
    Api::configure(ApiConfig{});
    auto none = settle(Api::raw(kConfig, {.auth = false, .offlineMessage = QStringLiteral("x")}));
    EXPECT_EQ(none->error.value_or("<none>"), QStringLiteral("x"));
}

TEST_F(ApiTest, DownloadTakesOnly200AndAtMost20MiB)
{
    const qint64 limit = 20'971'520;
    // The bodies below are sized from the literal 20 × 1024 × 1024 = 20,971,520, so the test means
    // something only while the client's limit is the same number. The limit is inclusive: exactly
    // that size passes and one byte more fails.
    ASSERT_EQ(Api::config().downloadLimit, limit);
    svc.answer(QStringLiteral("GET /api/v1/rules/exact.srs"), Answer::text(QByteArray(limit, 'a'), 200, "application/octet-stream"));
    svc.answer(QStringLiteral("GET /api/v1/rules/over.srs"), Answer::text(QByteArray(limit + 1, 'a'), 200, "application/octet-stream"));
    svc.answer(QStringLiteral("GET /api/v1/rules/gone.srs"), Answer::text("gone", 404));
    svc.answer(QStringLiteral("GET /api/v1/rules/moved.srs"), Answer::text("elsewhere", 301));

    auto exact = settle(Api::download(QStringLiteral("/api/v1/rules/exact.srs")));
    ASSERT_TRUE(exact->value);
    EXPECT_EQ(exact->value->size(), limit);
    EXPECT_FALSE(svc.requests().constLast().hasBearer()) << "downloads carry no token";

    // Unlike call, download does look at the status: 404 and 301 fail like the oversized file. The
    // caller gets the same message for all three and cannot tell them apart.
    for (const char *name : {"over.srs", "gone.srs", "moved.srs"}) {
        auto out = settle(Api::download(QStringLiteral("/api/v1/rules/") + QLatin1String(name)));
        EXPECT_FALSE(out->value) << name;
        EXPECT_EQ(out->error.value_or("<none>"), QString::fromUtf8(kOfflineMessage)) << name;
    }
}

TEST_F(ApiTest, TokenIsTheStoredSignInToken)
{
    // Declared first, so that it covers both the writing of the token and the later reads.
    StubEnv stubs; // the vault's data protection
    EXPECT_EQ(Api::token(), QString());
    writeData(QStringLiteral("token"), QStringLiteral("tok-123"));
    // The stored token is seen at once, although an empty one was read just before.
    ASSERT_EQ(Api::token(), QStringLiteral("tok-123"));
    svc.answer(QStringLiteral("GET /api/v1/account"), Answer::ok());
    auto out = settle(Api::call(QStringLiteral("/api/v1/account")));
    ASSERT_TRUE(out->value);
    EXPECT_EQ(svc.requests().constLast().bearer(), Api::token());
}

} // namespace
