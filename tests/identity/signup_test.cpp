// Sign-up against the test service, which checks the proof of work for real.
#include "core/storage/errors.h"
#include "core/account/signup.h"
#include "endpoints/endpoints.h"
#include "requests.h"

#include <QCryptographicHash>

using namespace kestro;
using namespace kestro::test;
using testsvc::Answer;
using testsvc::Request;

namespace {

// Takes sign-up through its requests: a challenge, a code request that carries the solved
// challenge, and the registration with the code. Signup::requestCode does the first two in one
// call, with the search for the nonce between them, and registerAccount does the third;
// Signup::offer asks the challenge endpoint and goes no further. The tests read the service's
// request log, so they can tell a step that was refused from one that was not sent. Cancelling
// works through a flag taken from the caller's handle, and destroying the handle ends the search.
const QString kChallenge = QStringLiteral("POST /api/v1/signup/challenge");
const QString kCode = QStringLiteral("POST /api/v1/signup/code");
const QString kRegister = QStringLiteral("POST /api/v1/signup/register");

// Field names in form order; the comparisons below depend on that order.
QStringList formKeys(const Request &r)
{
    QStringList keys;
    for (const auto &[k, v] : r.form())
        keys << k;
    return keys;
}

// Works the proof out from the SHA-256 of "challenge:nonce" in UTF-8, without findNonce, so a
// check does not rest on the search it is checking. Zero bits are counted from the front: a hash
// that begins 00 00 1f has 8 + 8 + 3 = 19.
int zeroBits(const QString &challenge, const QString &nonce)
{
    const QByteArray d = QCryptographicHash::hash((challenge + ':' + nonce).toUtf8(), QCryptographicHash::Sha256);
    return leadingZeroBits(reinterpret_cast<const unsigned char *>(d.constData()), d.size());
}

class SignupTest : public ServiceTest {};

TEST_F(SignupTest, CodeBehindAProofOfWorkThenRegistration)
{
    svc.state()["signup"]["bits"] = 12;
    EXPECT_EQ(run(Signup::requestCode(" new@example.com ")), "验证码已发送到邮箱。");
    const Request challenge = svc.requests(kChallenge)[0];
    EXPECT_EQ(formKeys(challenge), QStringList{"v"});
    EXPECT_EQ(challenge.field("v"), "1");
    EXPECT_FALSE(challenge.hasBearer());
    const auto sent = svc.requests(kCode);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(formKeys(sent[0]), (QStringList{"email", "challenge", "nonce"}));
    EXPECT_EQ(sent[0].field("email"), "new@example.com");
    // At least 12 and not exactly 12: the search takes the first nonce that reaches the bits, and
    // its hash may have more.
    EXPECT_GE(zeroBits(sent[0].field("challenge"), sent[0].field("nonce")), 12);

    // A wrong code does not use up the right one, which still works in the next call. The result
    // there is the trial in minutes: 4320 are 3 days.
    EXPECT_EQ(failure<RYError>(Signup::registerAccount("new@example.com", "111111", "pw", "")), "验证码错误。");
    EXPECT_EQ(run(Signup::registerAccount(" new@example.com ", QStringLiteral(" %1 ").arg(testsvc::kSignupCode), "p w", "  ")),
              4320);
    const Request reg = svc.requests(kRegister).last();
    EXPECT_EQ(formKeys(reg), (QStringList{"email", "code", "password"})) << "an empty invitation code is left out";
    EXPECT_EQ(reg.field("email"), "new@example.com");
    EXPECT_EQ(reg.field("code"), testsvc::kSignupCode);
    EXPECT_EQ(reg.field("password"), "p w");
    EXPECT_TRUE(svc.state()["accounts"].contains("new@example.com"));
}

TEST_F(SignupTest, InvitationCodeIsSentTrimmedAndGivesItsTrial)
{
    run(Signup::requestCode("friend@example.com"));
    // 10080 minutes are 7 days, against 3 days without an invitation code.
    EXPECT_EQ(run(Signup::registerAccount("friend@example.com", testsvc::kSignupCode, "pw", " INV42 ")), 10080);
    const Request reg = svc.requests(kRegister).last();
    EXPECT_EQ(formKeys(reg).last(), "invite_code");
    EXPECT_EQ(reg.field("invite_code"), "INV42");
}

TEST_F(SignupTest, TheServiceRefusesAWeakProof)
{
    // The client's proof passes; a nonce without the zero bits does not.
    svc.state()["signup"]["bits"] = 10;
    const Json c = run(Api::raw("/api/v1/signup/challenge", {.auth = false, .post = Form{{"v", "1"}}}));
    const QString challenge = QString::fromStdString(c["challenge"].get<std::string>());
    // Counts up to the first nonce that misses the 10 bits. About 1 hash in 1024 reaches them, so
    // the loop nearly always stops at 0.
    int weak = 0;
    while (zeroBits(challenge, QString::number(weak)) >= 10)
        ++weak;
    const Json refused = run(Api::raw("/api/v1/signup/code",
        {.auth = false, .post = Form{{"email", "x@example.com"}, {"challenge", challenge}, {"nonce", QString::number(weak)}}}));
    EXPECT_EQ(refused.value("error", ""), "人机验证未通过。");
}

// 33 is one above the cap. 1e300 fits no int, so the number has to be judged before it is
// converted. Rows without a code answer must end before the code request; a request sent anyway
// would get an ok and show up in both the message and the count.
TEST_F(SignupTest, RefusalsAndTheBitsCap)
{
    struct Case {
        const char *what;
        Json challenge;
        std::optional<Json> code; // the code answer when the request is made
        QString error;
    } cases[] = {
        {"more bits than the cap", {{"ok", true}, {"challenge", "c"}, {"bits", 33}}, std::nullopt,
         "暂时无法注册，请稍后再试，或到官网注册。"},
        {"an absurd number of bits", {{"ok", true}, {"challenge", "c"}, {"bits", 1e300}}, std::nullopt,
         "暂时无法注册，请稍后再试，或到官网注册。"},
        {"challenge refused", {{"ok", false}, {"error", "注册已关闭"}}, std::nullopt, "注册已关闭"},
        {"challenge refused silently", {{"ok", false}}, std::nullopt, "暂时无法注册，请稍后再试，或到官网注册。"},
        {"code refused", {{"ok", true}, {"challenge", "c"}, {"bits", 4}}, Json{{"ok", false}, {"error", "该邮箱已注册"}},
         "该邮箱已注册"},
        {"code refused silently", {{"ok", true}}, Json{{"ok", false}}, "发送验证码失败，请稍后再试。"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Keeps the counts to one row. It also means that the checks after the loop see the
        // request of the last row, so that row has to stay last.
        svc.clearLog();
        svc.answer(kChallenge, Answer::json(c.challenge));
        svc.answer(kCode, Answer::json(c.code.value_or(Json{{"ok", true}})));
        EXPECT_EQ(failure<RYError>(Signup::requestCode("a@b.c")), c.error);
        EXPECT_EQ(svc.count(kCode), c.code ? 1 : 0) << "a code request only with a proof";
    }
    // No "challenge" and no "bits": the nonce "0" for ":0".
    const Request code = svc.requests(kCode).last();
    EXPECT_EQ(code.field("challenge"), "");
    EXPECT_EQ(code.field("nonce"), "0");

    svc.answer(kRegister, Answer::json({{"ok", false}}));
    EXPECT_EQ(failure<RYError>(Signup::registerAccount("a@b.c", "1", "2", "")), "注册失败，请稍后再试。");
    svc.answer(kRegister, Answer::json({{"ok", true}}));
    EXPECT_EQ(run(Signup::registerAccount("a@b.c", "1", "2", "")), 0) << "no trial given";

    Api::configure(configFor({refusingBase()}));
    EXPECT_EQ(failure<RYError>(Signup::requestCode("a@b.c")), "无法连接到服务器。");
}

// start() takes a task without a value, so this awaits the code request and drops its text. The
// parameters are taken by value because the coroutine lives on after the caller's arguments are
// gone.
QCoro::Task<> requestAndDrop(QString email, SignupCancel::Flag cancel)
{
    auto task = Signup::requestCode(std::move(email), std::move(cancel));
    co_await std::move(task);
}

TEST_F(SignupTest, NothingIsSentAfterTheCallerCancels)
{
    struct Case {
        const char *what;
        int bits;
        bool whileSolving; // cancelled during the search, else while the challenge is on its way
    } cases[] = {
        {"during a search of minutes", Signup::kMaxBits, true},
        {"before the challenge answer arrives", 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        svc.clearLog();
        svc.state()["signup"]["bits"] = c.bits;
        auto handle = std::make_unique<SignupCancel>();
        auto state = start(requestAndDrop("new@example.com", handle->flag()));
        // In the other case the handle goes before the event loop has turned again, so the
        // challenge answer is not yet handled. Its 4 bits need about 16 hashes, so a cancel that
        // went unnoticed would soon show as a code request.
        if (c.whileSolving)
            ASSERT_TRUE(pumpUntil([] { return Signup::runningWorkers() == 1; }));
        handle.reset(); // the caller goes away
        // Waits for the worker as well: one still hashing would satisfy the runningWorkers() == 1
        // check of a later search.
        ASSERT_TRUE(pumpUntil([&] { return state->done && Signup::runningWorkers() == 0; }));
        EXPECT_EQ(state->error, "暂时无法注册，请稍后再试，或到官网注册。");
        EXPECT_EQ(svc.count(kChallenge), 1);
        EXPECT_EQ(svc.count(kCode), 0) << "the code request went out after the cancel";
    }
}

// A failed offer gives no value instead of an exception, whether the service refuses, answers with
// something else than JSON or cannot be reached. Minutes may come as 4320.0, a missing number
// gives 0, and the text "yes" is not the JSON value true, so invitations count as off.
TEST_F(SignupTest, Offer)
{
    EXPECT_EQ(run(Signup::offer()), (SignupOffer{true, 10080, 4320}));
    EXPECT_EQ(svc.requests(kChallenge)[0].field("v"), "1");
    EXPECT_EQ(svc.count(kCode), 0);

    struct Case {
        const char *what;
        Answer answer;
        std::optional<SignupOffer> offer;
    } cases[] = {
        {"decimal minutes, invite not true", Answer::json({{"ok", true}, {"trial_minutes", 4320.0}, {"invite_on", "yes"}}),
         SignupOffer{false, 0, 4320}},
        {"refused", Answer::refuse("不行"), std::nullopt},
        {"not JSON", Answer::text("oops"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        svc.answer(kChallenge, c.answer);
        EXPECT_EQ(run(Signup::offer()), c.offer);
    }
    Api::configure(configFor({refusingBase()}));
    EXPECT_FALSE(run(Signup::offer()));
}

} // namespace
