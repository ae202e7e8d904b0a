// Sign-in, QR sign-in and password reset against the test service.
#include "core/account/configrev.h"
#include "core/storage/datafiles.h"
#include "core/account/deviceinfo.h"
#include "core/storage/errors.h"
#include "core/account/keys.h"
#include "core/account/session.h"
#include "core/platform/scheduler.h"
#include "endpoints/endpoints.h"
#include "requests.h"

#include <QDir>
#include <QFile>

using namespace kestro;
using namespace kestro::test;
using testsvc::Answer;
using testsvc::Request;
using testsvc::TestService;

namespace {

// Drives sign-in with a password, sign-in by QR code and password reset through the client's own
// calls, then checks the form the test service received, the message or exception the caller got,
// and the files on disk. A test either lets the service act on its state, where accounts and
// devices are set up as JSON, or replaces an endpoint's behaviour with a canned answer. Where
// pauses between tries matter, they run on a virtual clock and cost no real time. One rule runs
// through the cases: key and template are stored after the service accepts, so a refusal leaves
// the disk as it was.
const QString kEnroll = QStringLiteral("POST /api/v1/enroll");
const QString kUser = QString::fromLatin1(testsvc::kTestUser);
const QString kPassword = QString::fromLatin1(testsvc::kTestPassword);

// The field names in the order the form holds them. Comparisons with whole lists and the last()
// checks depend on that order, so a field that moves within the form fails them even when its
// value is right.
QStringList formKeys(const Request &r)
{
    QStringList keys;
    for (const auto &[k, v] : r.form())
        keys << k;
    return keys;
}

// Each test gets a fresh object, so progress starts empty, and stubs exists before SetUp runs and
// until after TearDown. Device details are forgotten on both sides of a test, because a test may
// change the stubs they come from, as the one with an empty machine id does.
class SessionTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        DeviceInfo::forget();
    }
    void TearDown() override
    {
        // Runs before the base class tears down, the mirror of SetUp, where the base class goes
        // first.
        DeviceInfo::forget();
        ServiceTest::TearDown();
    }
    // Not a coroutine itself: it hands on the task of loginRequest. The progress callback holds
    // this, so the task has to end while the fixture is alive. The empty default for unbind leaves
    // that field out of the form.
    QCoro::Task<> login(const QString &user, const QString &password, const QString &unbind = {})
    {
        return Session::loginRequest(user, password, [this](const QString &t) { progress << t; }, unbind);
    }
    // Takes away what an earlier sign-in stored. The table of outcomes needs this: the row that
    // signs in leaves a key, a token and a template, and the row after it is a refusal that checks
    // that none of them exists.
    void forgetSignIn()
    {
        for (const char *name : {"devkey", "token", "kestro-template.json", "address.txt", "last-user.txt"})
            deleteData(QString::fromLatin1(name));
    }
    // Signs in on the virtual clock: each pause between tries passes as soon as the client waits
    // in it, after a check that a moment less does not end it. Counts the pauses; gives how the
    // sign-in ended, as a task to look at with failure<>.
    QCoro::Task<> signInOnTheClock(VirtualScheduler &clock, int &pauses)
    {
        bool done = false;
        std::exception_ptr error;
        // This lambda has no captures on purpose: the coroutine's frame keeps its parameters,
        // whereas captures would live in the lambda object, which is gone at the end of this
        // statement while the task may still be waiting. The task starts at once and control comes
        // back here at its first wait.
        auto driver = [](QCoro::Task<> task, bool &ended, std::exception_ptr &failed) -> QCoro::Task<> {
            try {
                co_await std::move(task);
            } catch (...) {
                failed = std::current_exception();
            }
            // Set after the catch, on success and failure alike, so a loop that sees the end also
            // finds the final error.
            ended = true;
        }(login(kUser, kPassword), done, error);
        while (!done) {
            // Turns the event loop until the sign-in is over or the next timer on the virtual
            // clock is exactly 1500 ms away. A pause of another length matches neither and ends in
            // the failure below.
            if (!pumpUntil([&] { return done || clock.nextDueIn() == kRetryPauseMs; })) {
                ADD_FAILURE() << "the sign-in neither ended nor paused";
                break;
            }
            if (done)
                break;
            // After 1499 ms the timer must still have 1 ms to go, and the last 1 ms then ends the
            // pause. Two pauses move the clock by 2 * (1499 + 1) = 3000 ms.
            clock.advance(kRetryPauseMs - 1);
            EXPECT_EQ(clock.nextDueIn(), 1) << "the pause ended early";
            clock.advance(1);
            ++pauses;
        }
        // This method is a plain function, so its loop has run before the caller gets anything and
        // the pause count is already final. The task given back replays the outcome: it throws the
        // kept exception with its original type, which failure<E> needs to tell the kinds of error
        // apart.
        return [](std::exception_ptr failed) -> QCoro::Task<> {
            if (failed)
                std::rethrow_exception(failed);
            co_return;
        }(error);
    }
    static constexpr qint64 kRetryPauseMs = 1500;
    QStringList progress;
    StubEnv stubs;
};

TEST_F(SessionTest, EmailSignInSendsItsFormAndStoresTheSignInFiles)
{
    writeData("tpl-node", "us1"); // left by an earlier sign-in
    run(login(" " + kUser, kPassword));
    EXPECT_EQ(progress, QStringList{"正在登陆..."});

    const auto sent = svc.requests(kEnroll);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(formKeys(sent[0]), (QStringList{"username", "password", "device_name", "device_type", "public_key",
                                              "machine", "device_model", "app_version", "channel", "proto", "neutral"}));
    EXPECT_EQ(sent[0].field("device_name"), Session::deviceName());
    EXPECT_EQ(sent[0].field("device_type"), "windows");
    EXPECT_EQ(sent[0].field("machine"), run(DeviceInfo::machineId()));
    EXPECT_EQ(sent[0].field("device_model"), run(DeviceInfo::model()));
    EXPECT_EQ(sent[0].field("app_version"), "61");
    EXPECT_EQ(sent[0].field("channel"), "direct");
    EXPECT_EQ(sent[0].field("proto"), "2");
    EXPECT_EQ(sent[0].field("neutral"), "1");
    EXPECT_FALSE(sent[0].hasBearer());

    // readData and storedTemplate give the readable values, get the bytes as they lie in the file.
    // The checks further down search those bytes for the same key and token, so storing them in
    // the clear would be noticed.
    const auto key = DeviceKey::stored();
    ASSERT_TRUE(key);
    EXPECT_EQ(sent[0].field("public_key"), key->publicKey);
    const QString token = readData("token");
    EXPECT_FALSE(token.isEmpty());
    EXPECT_EQ(storedTemplate(), QString::fromStdString(testsvc::defaultTemplate()).trimmed());
    EXPECT_EQ(readData("address.txt"), "10.66.0.2");
    EXPECT_EQ(get("last-user.txt"), (" " + kUser).toUtf8()) << "the user name as given";
    EXPECT_FALSE(exists("tpl-node")) << "the sign-in template belongs to no node known so far";
    EXPECT_FALSE(get("devkey").contains(key->privateKey.toUtf8())) << "stored protected";
    EXPECT_FALSE(get("token").contains(token.toUtf8())) << "stored protected";
    EXPECT_FALSE(get("kestro-template.json").contains("outbounds")) << "stored protected";
    EXPECT_FALSE(get("client.log").contains(kPassword.toUtf8()));
    EXPECT_FALSE(get("client.log").contains(token.toUtf8()));
}

// Each row runs one sign-in from a clean start against a fixed queue of answers. Transport
// failures and unreadable answers get three tries with two pauses, none after the last try. In the
// other rows the first readable answer settles the matter, be it a refusal or an ok without a
// usable template.
TEST_F(SessionTest, LoginOutcomes)
{
    // The template is text with a placeholder in it, not valid JSON by itself, and is expected
    // back from the disk unchanged.
    const Json goodAnswer = {{"ok", true}, {"core_config", "{\"o\":[@OUTS@]}"}, {"token", "tok-9"}, {"address", "10.0.0.9"}};
    // The list has two entries but the case expects one device: the 5 is not an object and has to
    // be dropped. There is no error text either, so the client's own message is expected.
    const Json fullWithList =
        Json::parse(R"({"ok":false,"code":"device_full","devices":[{"address":"10.1.1.1","name":"A"},5]})");
    enum Expect { SignedIn, Credential, Full, Error };
    struct Case {
        const char *what;
        std::vector<Json> answers; // in order of the tries; null: an answer that is not JSON
        Expect expect;
        QString message;
        int tries; // requests that reach the service
        int fullDevices = 0;
        bool offline = false; // the service cannot be reached at all
        int pauses = 0;       // of 1.5 s between tries
    } cases[] = {
        {"three transport failures", {}, Error, "无法连接到服务器。", 0, 0, true, 2},
        {"three unreadable answers", {Json(), Json(), Json()}, Error, "验证失败，请稍后重试。", 3, 0, false, 2},
        {"two failures then accepted", {Json(), Json(), goodAnswer}, SignedIn, {}, 3, 0, false, 2},
        {"device full with a list", {fullWithList}, Full, "已达设备数量上限，请先解绑一台设备。", 1, 1},
        {"device full without a list", {Json{{"ok", false}, {"code", "device_full"}, {"error", "设备满了"}}}, Credential,
         "设备满了", 1},
        {"refusal without text", {Json{{"ok", false}, {"error", "  "}}}, Credential, "验证失败，请检查账号或密码。", 1},
        {"ok without a template", {Json{{"ok", true}, {"token", "t"}, {"core_config", 5}}}, Error, "服务暂不可用，请稍后重试。", 1},
    };
    // Two rows hold values that are present but useless: an error of two spaces and a core_config
    // that is the number 5. Both count as missing, so the client's own message is expected.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        forgetSignIn();
        svc.clearLog();
        // Configured anew in each pass, so the unreachable address of the first row does not carry
        // over to the rows after it.
        Api::configure(configFor({c.offline ? refusingBase() : svc.base()}));
        // Shared, so that every copy of the handler takes from the same queue. A try too many
        // finds it empty and gets a refusal, which shows up as a wrong outcome or count instead of
        // a read past the end.
        auto answers = std::make_shared<std::vector<Json>>(c.answers);
        svc.answer(kEnroll, [answers](const Request &, TestService &) {
            if (answers->empty())
                return Answer::refuse("too many tries");
            // Copied first, because erase destroys the element.
            const Json next = answers->front();
            answers->erase(answers->begin());
            if (next.is_null())
                return Answer::text("<html>busy</html>", 502, "text/html");
            return Answer::json(next);
        });
        // Declared before scoped and so destroyed after it: the clock is still alive when the
        // scheduler is let go at the end of the pass.
        VirtualScheduler clock;
        ScopedScheduler scoped(clock);
        int pauses = 0;
        auto ended = signInOnTheClock(clock, pauses);
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(clock.now(), c.pauses * kRetryPauseMs);
        switch (c.expect) {
        case SignedIn:
            run(std::move(ended));
            break;
        case Credential:
            EXPECT_EQ(failure<LoginCredentialError>(std::move(ended)), c.message);
            break;
        // Caught by hand, since failure<> gives just the message and the device list has to be
        // checked too.
        case Full:
            try {
                run(std::move(ended));
                ADD_FAILURE() << "no DeviceFull";
            } catch (const DeviceFull &e) {
                EXPECT_EQ(e.message(), c.message);
                ASSERT_EQ(e.devices().size(), c.fullDevices);
                EXPECT_EQ(e.devices()[0].address, "10.1.1.1");
                EXPECT_EQ(e.devices()[0].name, "A");
            }
            break;
        case Error: {
            const QString message = failure<RYError>(std::move(ended));
            EXPECT_EQ(message, c.message);
            EXPECT_FALSE(message.isEmpty());
            break;
        }
        }
        EXPECT_EQ(svc.count(kEnroll), c.tries);
        const auto sent = svc.requests(kEnroll);
        // With an unreachable service the list is empty, the body does not run and sent[0] is not
        // touched.
        for (const Request &r : sent)
            EXPECT_EQ(r.field("public_key"), sent[0].field("public_key")) << "every try with the same key";
        if (c.expect == SignedIn) {
            ASSERT_TRUE(DeviceKey::stored());
            EXPECT_EQ(DeviceKey::stored()->publicKey, sent[0].field("public_key"));
            EXPECT_EQ(readData("token"), "tok-9");
            EXPECT_EQ(storedTemplate(), "{\"o\":[@OUTS@]}");
        } else {
            EXPECT_FALSE(DeviceKey::stored()) << "a refused key is never stored";
            EXPECT_FALSE(hasStoredTemplate());
            EXPECT_FALSE(exists("token"));
        }
    }
}

TEST_F(SessionTest, WrongPasswordIsTheServicesOwnRefusal)
{
    // A wrong password gets a readable answer, so no pause is expected and the test does without
    // the virtual clock.
    EXPECT_EQ(failure<LoginCredentialError>(login(kUser, "wrong")), "账号或密码错误。");
    EXPECT_EQ(svc.count(kEnroll), 1) << "a refusal is not tried again";
}

TEST_F(SessionTest, KeyBoundToAnotherUserIsReplacedAtOnceAndTheNewKeyStored)
{
    const DeviceKey old = DeviceKey::generate();
    old.save();
    svc.state()["accounts"]["other@example.com"] = {
        {"password", "x"}, {"limit", 3}, {"devices", {{{"address", "10.9.9.9"}, {"public_key", old.publicKey.toStdString()}}}}};
    run(login(kUser, kPassword));
    const auto sent = svc.requests(kEnroll);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].field("public_key"), old.publicKey);
    const auto now = DeviceKey::stored();
    ASSERT_TRUE(now);
    EXPECT_NE(now->publicKey, old.publicKey);
    EXPECT_EQ(sent[1].field("public_key"), now->publicKey);
    EXPECT_EQ(svc.state()["accounts"][kUser.toStdString()]["devices"][0]["public_key"], now->publicKey.toStdString());
}

// Here the stored key and its replacement are both refused. Two requests mean one replacement and
// no more; the second refusal reaches the caller, and the old key stays on disk because the new
// one was not accepted.
TEST_F(SessionTest, RefusedNewKeyLeavesTheStoredOneInPlace)
{
    const DeviceKey old = DeviceKey::generate();
    old.save();
    // A request without a key would be refused with "?", which the message check below would
    // reveal.
    svc.answer(kEnroll, [](const Request &r, TestService &) {
        return r.field("public_key").isEmpty() ? Answer::refuse("?") : Answer::refuse("此设备已绑定到其他用户。");
    });
    EXPECT_EQ(failure<LoginCredentialError>(login(kUser, kPassword)), "此设备已绑定到其他用户。");
    EXPECT_EQ(svc.count(kEnroll), 2);
    EXPECT_EQ(DeviceKey::stored(), old);
}

// With a limit of 1 and one device listed, the first sign-in is refused and brings that list.
// Signing in again with the listed address as unbind removes the old device and adds this one, so
// the count is 1 before and after.
TEST_F(SessionTest, DeviceFullListsTheDevicesThenUnbindMakesRoom)
{
    Json &account = svc.state()["accounts"][kUser.toStdString()];
    account["limit"] = 1;
    account["devices"] = Json::parse(R"([{"address":"10.66.0.7","name":"WIN-OLD","type":"windows","public_key":"AAAA"}])");
    try {
        run(login(kUser, kPassword));
        ADD_FAILURE() << "device full expected";
    } catch (const DeviceFull &e) {
        // The text comes from the service here; the longer one in LoginOutcomes is used when the
        // answer has no text.
        EXPECT_EQ(e.message(), "已达设备数量上限");
        ASSERT_EQ(e.devices().size(), 1);
        EXPECT_EQ(e.devices()[0].address, "10.66.0.7");
        EXPECT_EQ(e.devices()[0].name, "WIN-OLD");
    }
    EXPECT_FALSE(DeviceKey::stored()) << "a refused key is never stored";
    EXPECT_FALSE(formKeys(svc.requests(kEnroll)[0]).contains("unbind"));

    run(login(kUser, kPassword, "10.66.0.7"));
    const Request last = svc.requests(kEnroll).last();
    EXPECT_EQ(formKeys(last).last(), "unbind");
    EXPECT_EQ(last.field("unbind"), "10.66.0.7");
    EXPECT_TRUE(DeviceKey::stored());
    EXPECT_EQ(svc.state()["accounts"][kUser.toStdString()]["devices"].size(), 1u) << "the old device made room";
}

TEST_F(SessionTest, OkWithoutTokenKeepsTheOldTokenAndStoresTheRest)
{
    saveToken("old-token");
    // The address is a number in this answer and is stored as the text "7", not refused.
    svc.answer(kEnroll, Answer::json({{"ok", true}, {"core_config", "{\"o\":[@OUTS@]}"}, {"address", 7}}));
    run(login("me@example.com", "pw"));
    EXPECT_EQ(readData("token"), "old-token");
    EXPECT_EQ(storedTemplate(), "{\"o\":[@OUTS@]}");
    EXPECT_EQ(readData("address.txt"), "7");
    EXPECT_EQ(readData("last-user.txt"), "me@example.com");
    EXPECT_TRUE(DeviceKey::stored());

    // This answer has no address, so the "7" from the sign-in before must go: it would no longer
    // belong to the stored template. The template shows that sign-in accepts text that does not
    // parse as JSON.
    svc.answer(kEnroll, Answer::json({{"ok", true}, {"core_config", "x@OUTS@"}}));
    run(login("me@example.com", "pw"));
    EXPECT_EQ(readData("address.txt"), "") << "no address";
}

// A sign-in file that cannot be stored is reported, not passed off as a sign-in: the next start
// would find no device key (or no token, no template) for a device the service now counts.
TEST_F(SessionTest, SignInFilesThatCannotBeStoredFailTheSignIn)
{
    // One file is blocked per pass, by a directory that takes the name its write needs. The file
    // and last-user.txt are deleted first because an earlier pass or step may have written them.
    // The directory is removed at the end: a leftover token.new would make the second pass fail on
    // the token and not on the template.
    for (const char *blocked : {"token", "kestro-template.json", "devkey"}) {
        SCOPED_TRACE(blocked);
        deleteData(QString::fromLatin1(blocked));
        deleteData("last-user.txt");
        QDir().mkpath(file(QString::fromLatin1(blocked) + ".new")); // its write cannot be opened
        EXPECT_EQ(failure<RYError>(login(kUser, kPassword)), QString::fromUtf8(kNotSavedMessage));
        EXPECT_FALSE(exists("last-user.txt")) << "nothing recorded after the failed file";
        EXPECT_FALSE(exists(blocked));
        QDir(file(QString::fromLatin1(blocked) + ".new")).removeRecursively();
    }
}

TEST_F(SessionTest, EmptyMachineIdAndModelAreLeftOut)
{
    // The reg stub fails and the computer description holds empty strings, so neither value can be
    // had. The two fields are then left out, not sent empty, while the rest of the form stays.
    stubs.setMode("reg", "exit:1");
    QFile computer(stubs.stateDir() + "/computer.json");
    ASSERT_TRUE(computer.open(QIODevice::WriteOnly));
    computer.write(R"({"manufacturer":"","model":"","caption":""})");
    // Closing writes out the buffered text, so the file is complete when the sign-in starts.
    computer.close();
    run(login(kUser, kPassword));
    const QStringList keys = formKeys(svc.requests(kEnroll)[0]);
    EXPECT_FALSE(keys.contains("machine"));
    EXPECT_FALSE(keys.contains("device_model"));
    EXPECT_TRUE(keys.contains("app_version"));

    const DeviceKey qrKey = DeviceKey::generate();
    const QString code = run(qrKey.newQrCode());
    // Nobody approved the code, so this gives false; the request goes out all the same and its
    // form can be checked.
    EXPECT_FALSE(run(qrKey.enrollByQr(code)));
    EXPECT_FALSE(formKeys(svc.requests(kEnroll).last()).contains("machine"));
    EXPECT_FALSE(formKeys(svc.requests(kEnroll).last()).contains("device_model"));
}

// enrollByQr is meant to be asked again: while the code waits it gives false and stores nothing,
// after approval it gives true and the files are there. One key object serves all the steps, since
// the code was requested with its public key. The form holds no user name, yet last-user.txt ends
// up with the approving account.
TEST_F(SessionTest, QrSignInWaitsUntilApprovedThenStoresTheFiles)
{
    const DeviceKey key = DeviceKey::generate();
    const QString code = run(key.newQrCode());
    ASSERT_FALSE(code.isEmpty());
    const Request asked = svc.requests("POST /api/v1/qr/new")[0];
    EXPECT_EQ(formKeys(asked), (QStringList{"public_key", "device_name", "device_type"}));
    EXPECT_EQ(asked.field("public_key"), key.publicKey);
    EXPECT_FALSE(asked.hasBearer());

    EXPECT_FALSE(run(key.enrollByQr(code))) << "waiting for approval";
    EXPECT_FALSE(hasStoredTemplate());
    EXPECT_FALSE(DeviceKey::stored());

    testsvc::approveQr(svc, code, kUser);
    EXPECT_TRUE(run(key.enrollByQr(code)));
    EXPECT_EQ(DeviceKey::stored(), key);
    EXPECT_TRUE(hasStoredTemplate());
    EXPECT_FALSE(readData("token").isEmpty());
    EXPECT_EQ(readData("last-user.txt"), kUser) << "the account that approved";
    // The last one, because the try made while waiting went to the same endpoint.
    const Request sent = svc.requests(kEnroll).last();
    EXPECT_EQ(formKeys(sent), (QStringList{"qr_code", "device_name", "device_type", "public_key", "machine",
                                           "device_model", "app_version", "proto", "neutral"}))
        << "the QR enrolment sends no channel";
    EXPECT_EQ(sent.field("qr_code"), code);

    // The code served once.
    EXPECT_EQ(failure<RYError>(key.enrollByQr(code)), "二维码无效，请刷新。");
}

TEST_F(SessionTest, ExpiredQrCodeGivesTheServicesMessage)
{
    const DeviceKey key = DeviceKey::generate();
    const QString code = run(key.newQrCode());
    testsvc::expireQr(svc, code);
    // An expired code is an exception, not the false of a waiting one, so a caller that polls can
    // tell when to stop.
    EXPECT_EQ(failure<RYError>(key.enrollByQr(code)), "二维码已失效，请刷新。");
    EXPECT_FALSE(hasStoredTemplate());
    EXPECT_FALSE(DeviceKey::stored());
}

// The answers are canned, so "KQR1" need not be a code the service gave out. The first row has
// pending, ok and a template together: pending wins, and nothing may be stored.
TEST_F(SessionTest, QrAnswerShapes)
{
    const DeviceKey key = DeviceKey::generate();
    struct Case {
        const char *what;
        Json answer;
        QString error; // "" : gives false
    } cases[] = {
        {"pending together with ok", {{"ok", true}, {"pending", true}, {"core_config", "@OUTS@"}}, {}},
        {"ok without a template", {{"ok", true}}, "服务器尚未启用新版连接方式，请联系管理员。"},
        {"refusal without text", {{"ok", false}}, "登录失败。"},
        {"refusal", {{"ok", false}, {"error", "已拒绝"}}, "已拒绝"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        svc.answer(kEnroll, Answer::json(c.answer));
        if (c.error.isEmpty())
            EXPECT_FALSE(run(key.enrollByQr("KQR1")));
        else
            EXPECT_EQ(failure<RYError>(key.enrollByQr("KQR1")), c.error);
        EXPECT_FALSE(hasStoredTemplate());
    }
    // A missing code, a code that is a number and a refusal without text all lead to the same
    // message.
    for (const Json &answer : {Json{{"ok", true}}, Json{{"ok", true}, {"code", 5}}, Json{{"ok", false}}}) {
        svc.answer("POST /api/v1/qr/new", Answer::json(answer));
        EXPECT_EQ(failure<RYError>(key.newQrCode()), "暂时无法生成二维码。") << answer.dump();
    }
    svc.answer("POST /api/v1/qr/new", Answer::refuse("太频繁"));
    EXPECT_EQ(failure<RYError>(key.newQrCode()), "太频繁");
}

// The order of the steps matters: the canned answers replace the service's real behaviour and so
// come after the real reset, and the address that refuses connections comes last. Spaces around
// the email and the code do no harm, but the one before the password is part of it, as the sign-in
// afterwards shows.
TEST_F(SessionTest, PasswordResetEndToEnd)
{
    EXPECT_EQ(run(requestResetCode(" " + kUser + " ")), "验证码已发送，请查收邮件。");
    EXPECT_EQ(svc.requests("POST /api/v1/reset/code")[0].field("email"), kUser);
    EXPECT_EQ(failure<RYError>(resetPassword(kUser, "000000", "new pass")), "验证码错误。");
    run(resetPassword(kUser, QStringLiteral(" %1 ").arg(testsvc::kResetCode), " new pass"));
    const Request confirm = svc.requests("POST /api/v1/reset/confirm").last();
    EXPECT_EQ(formKeys(confirm), (QStringList{"email", "code", "password"}));
    EXPECT_EQ(confirm.field("password"), " new pass") << "the password as given";

    EXPECT_EQ(failure<LoginCredentialError>(login(kUser, kPassword)), "账号或密码错误。");
    run(login(kUser, " new pass"));
    EXPECT_TRUE(hasStoredTemplate());

    EXPECT_EQ(failure<RYError>(requestResetCode("nobody@example.com")), "该邮箱尚未注册。");
    // An ok without a message gives an empty string, while a refusal without text gives the
    // client's own message for that step.
    svc.answer("POST /api/v1/reset/code", Answer::json({{"ok", true}}));
    EXPECT_EQ(run(requestResetCode(kUser)), "");
    svc.answer("POST /api/v1/reset/code", Answer::json({{"ok", false}}));
    EXPECT_EQ(failure<RYError>(requestResetCode(kUser)), "发送验证码失败，请稍后再试。");
    svc.answer("POST /api/v1/reset/confirm", Answer::json({{"ok", false}}));
    EXPECT_EQ(failure<RYError>(resetPassword(kUser, "1", "2")), "重设密码失败，请稍后再试。");
    Api::configure(configFor({refusingBase()}));
    EXPECT_EQ(failure<RYError>(requestResetCode(kUser)), "无法连接到服务器。");
}

} // namespace
