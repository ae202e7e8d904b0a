// Sign-in (e-mail and QR) through the boot sequence and the optional connect, logout, password
// change, account deletion and the device list, against fakes in virtual time.
#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "model_fixture.h"

using namespace kestro;
using namespace kestro::test;

namespace {

// Method and path together form the key under which the fake looks up prepared answers and
// recorded calls.
constexpr const char *kReport = "POST /api/v1/diag/report";
constexpr const char *kPassword = "POST /api/v1/password";
constexpr const char *kDelete = "POST /api/v1/account/delete";
constexpr const char *kAccount = "GET /api/v1/account";
constexpr const char *kUnbind = "POST /api/v1/devices/unbind";

const QStringList kSessionFiles = {"kestro-template.json", "kestro-run.json", "address.txt", "token", "smart.json"};

class SignIn : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        fake.answerStartRequests();
        // signed out: no template and no catalogue; the request stores the sign-in
        fake.templateStored = false;
        fake.nodes = {};
        // The catalogue starts empty and this one node is what a later catalogue request brings,
        // so a boot that reaches the main screen has really gone through the fetch.
        fake.arriving = QList<Node>{makeNode("jp1")};
        // Plays the part of a successful login request: it leaves the user and address files and a
        // stored template, from which the model continues. Tests that need a refusal replace this
        // handler with one that throws.
        fake.onLogin = [this](const QString &user, const QString &, const QString &) {
            writeData("last-user.txt", user);
            writeData("address.txt", "10.66.0.2");
            fake.templateStored = true;
        };
    }
    AppModel &typed(const QString &user, const QString &password)
    {
        AppModel &m = make();
        m.user = user;
        m.password = password;
        return m;
    }
};

TEST_F(SignIn, EmptyEmailOrPasswordSendsNothing)
{
    // A user name of three spaces counts as empty. The clock is not advanced, so the sign-in has
    // to end at once, before anything is sent.
    for (const auto &[user, password] : {std::pair{"   ", "secret"}, std::pair{"a@b.c", ""}}) {
        AppModel &m = typed(user, password);
        auto done = launch(m.signIn());
        EXPECT_TRUE(*done);
        EXPECT_EQ(m.message, "请输入邮箱和密码。");
        EXPECT_TRUE(m.messageError);
        EXPECT_TRUE(fake.logins.isEmpty());
    }
}

TEST_F(SignIn, WithoutConnectAfterLoginEndsOnMainWithNoCore)
{
    AppModel &m = typed("  a@b.c ", "secret1");
    // A device list left from an earlier refusal must vanish as soon as the new attempt starts,
    // which is why it is checked before the clock moves.
    m.fullDevices = {FullDevice{.address = "10.66.0.9"}};
    auto done = launch(m.signIn());
    EXPECT_TRUE(m.busy);
    EXPECT_TRUE(m.fullDevices.isEmpty());
    clock.advance(10'000);
    ASSERT_TRUE(*done);
    // The fake records a login as user, password and device address joined by bars. The spaces
    // around the e-mail are gone, and the last field is empty because signIn was called without an
    // address.
    EXPECT_EQ(fake.logins, QStringList{"a@b.c|secret1|"});
    EXPECT_EQ(m.screen, Screen::main);
    EXPECT_EQ(m.message, "");
    EXPECT_FALSE(m.busy);
    EXPECT_EQ(m.password, "");
    EXPECT_EQ(m.user, "a@b.c");
    EXPECT_EQ(m.address, "10.66.0.2");
    EXPECT_EQ(fake.tunnel.count("start"), 0);
    // One boot report is sent even though no connection was attempted.
    EXPECT_EQ(fake.callsTo(kReport).size(), 1);
}

TEST_F(SignIn, ConnectAfterLogin)
{
    struct Case {
        const char *name;
        std::function<Verdict(const QString &)> check;
        bool connected;
        QString message;
    };
    // A null check leaves the fake's default verdict, which lets the connection succeed. A known
    // cause gives its own message; without a cause the text says that the sign-in itself worked.
    const Case cases[] = {
        {"connects", nullptr, true, ""},
        {"node unreachable", [](const QString &) { return failedVerdict(Cause::nodeUnreachable); }, false,
         "该节点暂时无法连接。"},
        {"no cause", [](const QString &) { return failedVerdict(Cause::none); }, false,
         "已登录并完成配置，但暂未连通。请检查网络后点按钮重试。"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.flags["connect_after_login"] = true;
        fake.onCheck = c.check;
        // The fake outlives the model of each round, so the recorded calls, the running flag and
        // the stored template are put back by hand. Otherwise the counts below would include
        // earlier rounds.
        fake.tunnel.calls.clear();
        fake.tunnel.running = false;
        fake.templateStored = false;
        AppModel &m = typed("a@b.c", "secret1");
        auto done = launch(m.signIn());
        clock.advance(30'000);
        ASSERT_TRUE(*done);
        EXPECT_EQ(m.screen, Screen::main);
        EXPECT_EQ(fake.tunnel.count("start"), 1);
        EXPECT_EQ(m.connected, c.connected);
        EXPECT_EQ(m.message, c.message);
        EXPECT_EQ(m.messageError, !c.connected);
        EXPECT_FALSE(m.busy);
        EXPECT_FALSE(m.elapsedTimer.active());
        if (c.connected) {
            EXPECT_EQ(m.appliedNode, "auto");
            EXPECT_EQ(m.appliedTag, "");
        } else {
            // The core was started before the check failed, so it must be stopped again, while the
            // sign-in stands and the main screen stays.
            EXPECT_EQ(fake.tunnel.count("stop"), 1);
            EXPECT_FALSE(m.link);
            EXPECT_FALSE(m.currentNode);
        }
        m.dispose();
        model.reset();
    }
}

TEST_F(SignIn, AConnectThatBreaksOffAfterTheSignInLeavesNoCore)
{
    fake.flags["connect_after_login"] = true;
    fake.arriving = QList<Node>{makeNode("a"), makeNode("b"), makeNode("c")};
    // Node a fails its check, which makes the model move on to b. Fetching b then throws, so the
    // attempt ends there and c is never tried. The core started for a must not be left running.
    fake.onCheck = [](const QString &node) { return node == "a" ? failedVerdict(Cause::nodeUnreachable) : okVerdict(); };
    fake.onFetch = [](const QString &node) {
        if (node == "b")
            throw RYError("切换节点太多，请稍后再试");
    };
    AppModel &m = typed("a@b.c", "secret1");
    auto done = launch(m.signIn());
    clock.advance(30'000);
    ASSERT_TRUE(*done);
    EXPECT_EQ(fake.fetched, (QStringList{"a", "b"}));
    EXPECT_EQ(m.screen, Screen::main);
    EXPECT_EQ(m.address, "10.66.0.2") << "the sign-in stands";
    EXPECT_FALSE(fake.tunnel.running);
    EXPECT_FALSE(m.connected);
    // This accepts false as well as no reported state; it only rules out that the last report
    // claimed a running tunnel.
    EXPECT_NE(fake.lastTunnelState(), true);
    // The text of the error that broke off the connect is shown, not the message for the
    // unreachable first node.
    EXPECT_EQ(m.message, "切换节点太多，请稍后再试");
    EXPECT_TRUE(m.messageError);
    EXPECT_FALSE(m.busy);
    EXPECT_FALSE(m.elapsedTimer.active());
}

TEST_F(SignIn, TheUpdateMessageSurvivesTheSignIn)
{
    fake.updateInfo = UpdateInfo{.force = false, .message = "请更新到新版本。", .minBuild = 62};
    // Both endings could overwrite the notice: arriving on the main screen, and the connect that
    // may follow. It is shown as plain information, so the error flag stays off in both.
    for (const bool connectAfter : {false, true}) {
        SCOPED_TRACE(connectAfter);
        fake.flags["connect_after_login"] = connectAfter;
        fake.templateStored = false;
        AppModel &m = typed("a@b.c", "secret1");
        auto done = launch(m.signIn());
        clock.advance(30'000);
        ASSERT_TRUE(*done);
        EXPECT_EQ(m.screen, Screen::main);
        EXPECT_EQ(m.connected, connectAfter);
        EXPECT_EQ(m.message, "请更新到新版本。");
        EXPECT_FALSE(m.messageError);
        m.dispose();
        model.reset();
        fake.tunnel.running = false;
    }
}

TEST_F(SignIn, ABootThatRanOutOfTimeDoesNotConnect)
{
    fake.flags["connect_after_login"] = true;
    // A hundred failures are queued so that the catalogue cannot arrive within the 200 seconds of
    // virtual time below. The boot then gives up and returns to the login screen without starting
    // the core, although connecting after login is switched on.
    fake.catalogOutcomes = std::deque<bool>(100, false);
    AppModel &m = typed("a@b.c", "secret1");
    auto done = launch(m.signIn());
    clock.advance(200'000);
    ASSERT_TRUE(*done);
    EXPECT_EQ(m.screen, Screen::login);
    EXPECT_EQ(fake.tunnel.count("start"), 0);
    EXPECT_FALSE(m.busy);
}

TEST_F(SignIn, OverlappingSignInsKeepBusyUntilTheFirstEnds)
{
    AppModel &m = typed("a@b.c", "secret1");
    // The login takes 1000 ms. At 500 ms the QR sign-in is turned away, at 1500 ms the login has
    // ended and the boot is on screen, and there a third sign-in is turned away too. Neither
    // refused call may release the hold of the first.
    fake.loginMs = 1000;
    auto first = launch(m.signIn());
    clock.advance(500);
    // the QR panel finishes while the e-mail sign-in runs
    auto second = launch(m.finishQrSignIn());
    EXPECT_TRUE(*second);
    EXPECT_TRUE(m.busy);
    clock.advance(1000); // the first one's boot runs now
    EXPECT_EQ(m.screen, Screen::boot);
    auto third = launch(m.signIn());
    EXPECT_TRUE(*third);
    EXPECT_TRUE(m.busy) << "a refused sign-in leaves the running one's hold";
    clock.advance(10'000);
    EXPECT_TRUE(*first);
    EXPECT_EQ(m.screen, Screen::main);
    // The QR sign-in would have started a boot of its own, so a count of one proves that it was
    // dropped and not merely delayed.
    EXPECT_EQ(m.bootRun, 1) << "only one boot run";
    EXPECT_EQ(fake.logins.size(), 1);
    EXPECT_FALSE(m.busy);
}

TEST_F(SignIn, QrSignInRunsTheBootWithoutARequest)
{
    // With QR the session files are in place before the model is told, so finishQrSignIn reads the
    // user and address from them and sends no login.
    writeData("last-user.txt", "qr@b.c");
    writeData("address.txt", "10.66.0.3");
    fake.templateStored = true;
    AppModel &m = make();
    auto done = launch(m.finishQrSignIn());
    clock.advance(10'000);
    ASSERT_TRUE(*done);
    EXPECT_TRUE(fake.logins.isEmpty());
    EXPECT_EQ(m.screen, Screen::main);
    EXPECT_EQ(m.user, "qr@b.c");
    EXPECT_EQ(m.address, "10.66.0.3");
    EXPECT_FALSE(m.busy);
}

TEST_F(SignIn, RefusalsAreShownAndKeepThePassword)
{
    struct Case {
        const char *name;
        std::function<void()> raise;
        QString message;
        int fullDevices;
    };
    const QList<FullDevice> two = {FullDevice{.address = "10.66.0.2", .name = "PC-A"},
                                   FullDevice{.address = "10.66.0.3", .name = "PC-B"}};
    // A full device list keeps the service's text, or gets a default one if that text is empty. Of
    // the other errors, a credential refusal and the no-connection text pass through. The general
    // refusal "服务暂不可用" and the std::runtime_error both become "验证失败，请稍后重试。", so the detail is not
    // shown to the user.
    const Case cases[] = {
        {"device full", [two] { throw DeviceFull("设备已满，请解绑。", two); }, "设备已满，请解绑。", 2},
        {"device full without text", [two] { throw DeviceFull("", two); }, "已达设备数量上限，请先解绑一台设备。", 2},
        {"credentials", [] { throw LoginCredentialError("账号或密码错误。"); }, "账号或密码错误。", 0},
        {"no answer of any try", [] { throw RYError("无法连接到服务器。"); }, "无法连接到服务器。", 0},
        {"answers that were not understood", [] { throw RYError("验证失败，请稍后重试。"); }, "验证失败，请稍后重试。", 0},
        {"another service refusal", [] { throw RYError("服务暂不可用，请稍后重试。"); }, "验证失败，请稍后重试。", 0},
        {"anything else", [] { throw std::runtime_error("boom"); }, "验证失败，请稍后重试。", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.onLogin = [&c](const QString &, const QString &, const QString &) { c.raise(); };
        AppModel &m = typed("a@b.c", "secret1");
        // The address given here must arrive unchanged as the third field of the login request.
        auto done = launch(m.signIn("10.66.0.9"));
        clock.advance(1000);
        ASSERT_TRUE(*done);
        EXPECT_EQ(fake.logins.last(), "a@b.c|secret1|10.66.0.9");
        EXPECT_EQ(m.message, c.message);
        EXPECT_TRUE(m.messageError);
        EXPECT_EQ(m.fullDevices.size(), c.fullDevices);
        // The typed password is kept after a refusal so the user can try again; a successful
        // sign-in clears it.
        EXPECT_EQ(m.password, "secret1");
        EXPECT_EQ(m.screen, Screen::login);
        EXPECT_FALSE(m.busy);
        m.dispose();
        model.reset();
    }
    // Each of the seven rows must have left one entry in the login log, including those whose
    // message on screen was replaced.
    EXPECT_EQ(logged("login").size(), 7);
}

class Account : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        fake.answerStartRequests();
    }
};

TEST_F(Account, LogoutWhileConnectedStopsTheCoreAndForgetsTheAccount)
{
    // The files get some content first, so that reading an empty text later proves they were
    // cleared.
    for (const QString &name : kSessionFiles)
        writeData(name, "x");
    writeData("last-user.txt", "a@b.c");
    writeData("last-node", "jp1");
    // The core is already running when the model is made. The model notices this once the due work
    // has run, and so counts as connected without a start.
    fake.tunnel.running = true;
    // A stop that takes a full second leaves time to look at the model halfway through the logout.
    fake.tunnel.stopMs = 1000;
    AppModel &m = make();
    clock.runDue();
    ASSERT_TRUE(m.connected);
    // From here the account, payment and connection state gets values that differ from the
    // signed-out ones, so a field that logout forgets will show up below. A new account field that
    // must not outlive the session belongs in both lists.
    m.member.secondsLeft = 3600;
    m.devices = {Device{.id = "10.66.0.2"}};
    m.deviceLimit = 5;
    m.orders = {Order{.id = "o1"}};
    m.tickets = {Ticket{.id = "t1"}};
    m.invites = {InviteRecord{.friend_ = "f@b.c"}};
    m.inviteDays = 7;
    m.payToken = "pt";
    m.payUrl = "https://pay.example.com/o1";
    m.payQr = "png";
    m.payMethod = "usdc";
    m.payDevices = 2;
    m.payPlanId = "p1";
    m.payInfo = Json{{"status", "pending"}};
    m.payTimer = clock.every(6000, [] {});
    m.link = fake.makeLink(1, "s");
    m.verdict = okVerdict();
    m.setMessage("旧消息");

    auto done = launch(m.logout());
    // The login screen appears at once, before the core has stopped. The busy hold covers the
    // rest, so the toggle below returns without effect and the start count stays at zero.
    EXPECT_EQ(m.screen, Screen::login);
    EXPECT_TRUE(m.busy) << "held around the core stop";
    auto toggled = launch(m.toggle());
    EXPECT_TRUE(*toggled);
    // After 500 of the 1000 ms the logout must still be waiting for the core.
    clock.advance(500);
    EXPECT_FALSE(*done);
    clock.advance(2000);
    ASSERT_TRUE(*done);

    EXPECT_EQ(fake.tunnel.count("stop"), 1);
    EXPECT_EQ(fake.tunnel.count("start"), 0);
    EXPECT_FALSE(m.connected);
    EXPECT_FALSE(m.busy);
    for (const QString &name : kSessionFiles)
        EXPECT_EQ(readData(name), "") << name.toStdString();
    EXPECT_EQ(readData("last-user.txt"), "a@b.c");
    EXPECT_EQ(readData("last-node"), "jp1");
    EXPECT_EQ(m.user, "a@b.c") << "the sign-in page shows the last e-mail";
    EXPECT_EQ(m.address, "");
    EXPECT_EQ(m.message, "");
    EXPECT_EQ(m.member.secondsLeft, 0);
    EXPECT_TRUE(m.devices.isEmpty());
    // 8 is the limit that applies when the service has given none, so the 5 set above must not
    // carry over to the next account.
    EXPECT_EQ(m.deviceLimit, 8);
    EXPECT_TRUE(m.orders.isEmpty());
    EXPECT_TRUE(m.tickets.isEmpty());
    EXPECT_TRUE(m.invites.isEmpty());
    EXPECT_EQ(m.inviteDays, 0);
    EXPECT_EQ(m.payToken, "");
    EXPECT_EQ(m.payUrl, "");
    EXPECT_EQ(m.payQr, "");
    EXPECT_EQ(m.payMethod, "");
    EXPECT_EQ(m.payDevices, 0);
    EXPECT_EQ(m.payPlanId, "");
    EXPECT_FALSE(m.payInfo);
    EXPECT_FALSE(m.payTimer.active());
    EXPECT_FALSE(m.link);
    EXPECT_FALSE(m.verdict);
    EXPECT_FALSE(m.currentNode);
    EXPECT_EQ(fake.lastTunnelState(), false);
}

TEST_F(Account, LogoutWhileBusyDoesNothing)
{
    writeData("token", "t");
    AppModel &m = make();
    // The hold is kept in a variable until the test ends, so the model is busy when logout is
    // called. The logout is dropped, not queued: it completes at once and the token stays.
    auto hold = m.busy.tryAcquire();
    auto done = launch(m.logout());
    EXPECT_TRUE(*done);
    EXPECT_EQ(m.screen, Screen::main);
    EXPECT_EQ(readData("token"), "t");
}

TEST_F(Account, PasswordChecksComeBeforeTheRequest)
{
    struct Case {
        QString current, next, repeated, message;
    };
    // Each row gets past the checks before its own. The first has a valid new password, the second
    // repeats its 7 characters correctly and fails on length alone, and the third is long enough
    // but differs in the last digit.
    const Case cases[] = {
        {"", "12345678", "12345678", "请输入当前密码。"},
        {"old", "1234567", "1234567", "新密码至少需要 8 个字符。"},
        {"old", "12345678", "12345679", "两次输入的新密码不一致。"},
    };
    AppModel &m = make();
    for (const Case &c : cases) {
        auto done = launch(m.changePassword(c.current, c.next, c.repeated));
        EXPECT_TRUE(*done);
        EXPECT_EQ(m.message, c.message);
        EXPECT_TRUE(m.messageError);
    }
    EXPECT_TRUE(fake.callsTo(kPassword).isEmpty());
}

TEST_F(Account, PasswordAnswers)
{
    struct Case {
        const char *name;
        Json answer;
        QStringList saved;
        QString message;
        bool error;
    };
    // An empty saved list means that nothing was written and the old token remains. The number 5
    // and the empty text are both passed over in this way; storing either would end the session
    // although the password change succeeded.
    const Case cases[] = {
        {"new token", Json{{"ok", true}, {"token", "tok2"}}, {"tok2"}, "密码已修改。", false},
        {"no token keeps the old one", Json{{"ok", true}}, {}, "密码已修改。", false},
        {"token not a text", Json{{"ok", true}, {"token", 5}}, {}, "密码已修改。", false},
        {"an empty token does not sign out", Json{{"ok", true}, {"token", ""}}, {}, "密码已修改。", false},
        {"refused", Json{{"ok", false}, {"error", "当前密码不正确。"}}, {}, "当前密码不正确。", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.savedTokens.clear();
        fake.apiCalls.clear();
        // The answer is held back for a second so that the second click falls into the running
        // request. It returns at once, and one request is recorded.
        fake.answer(kPassword, c.answer, 1000);
        AppModel &m = make();
        auto first = launch(m.changePassword("old-pass", "new-pass-1", "new-pass-1"));
        auto second = launch(m.changePassword("old-pass", "new-pass-1", "new-pass-1"));
        EXPECT_TRUE(*second) << "a double click";
        EXPECT_TRUE(m.busy);
        clock.advance(1000);
        ASSERT_TRUE(*first);
        const auto sent = fake.callsTo(kPassword);
        ASSERT_EQ(sent.size(), 1);
        // The repeated password is compared locally and is not sent.
        EXPECT_EQ(sent[0].names(), (QStringList{"current", "new"}));
        EXPECT_EQ(sent[0].field("current"), "old-pass");
        EXPECT_EQ(sent[0].field("new"), "new-pass-1");
        EXPECT_EQ(fake.savedTokens, c.saved);
        EXPECT_EQ(m.message, c.message);
        EXPECT_EQ(m.messageError, c.error);
        EXPECT_FALSE(m.busy);
        m.dispose();
        model.reset();
    }
}

TEST_F(Account, DeletingTheAccountSignsOut)
{
    for (const QString &name : kSessionFiles)
        writeData(name, "x");
    AppModel &m = make();
    m.goTo(Screen::deleteAccount);

    auto empty = launch(m.deleteAccount(""));
    EXPECT_TRUE(*empty);
    EXPECT_EQ(m.message, "请输入密码。");
    EXPECT_TRUE(m.messageError);

    // A refused deletion must change nothing but the message: the screen, the token and the
    // session stay, so the user can correct the password.
    fake.refuse(kDelete, "密码错误。");
    auto refused = launch(m.deleteAccount("wrong"));
    clock.runDue();
    ASSERT_TRUE(*refused);
    EXPECT_EQ(m.message, "密码错误。");
    EXPECT_TRUE(m.messageError);
    EXPECT_EQ(m.screen, Screen::deleteAccount);
    EXPECT_FALSE(m.busy);
    EXPECT_EQ(readData("token"), "x");

    fake.answer(kDelete, Json{{"ok", true}});
    auto done = launch(m.deleteAccount("secret1"));
    clock.advance(1000);
    ASSERT_TRUE(*done);
    EXPECT_EQ(fake.callsTo(kDelete).last().field("password"), "secret1");
    EXPECT_EQ(m.screen, Screen::login);
    // The message has to be there after the sign-out, although a plain logout leaves the message
    // empty.
    EXPECT_EQ(m.message, "账号已删除。");
    EXPECT_FALSE(m.messageError);
    EXPECT_FALSE(m.busy);
    EXPECT_EQ(readData("token"), "");

    // busy: nothing is sent
    const int before = int(fake.callsTo(kDelete).size());
    auto hold = m.busy.tryAcquire();
    auto busy = launch(m.deleteAccount("secret1"));
    EXPECT_TRUE(*busy);
    EXPECT_EQ(fake.callsTo(kDelete).size(), before);
}

TEST_F(Account, DeviceListAndUnbind)
{
    AppModel &m = make();
    // The text between the two objects is not a device and is skipped, so three entries give a
    // list of two.
    fake.answer(kAccount, Json{{"ok", true}, {"device_limit", 5},
        {"devices", Json::array({Json{{"address", "10.66.0.2"}, {"name", "PC-A"}, {"type", "windows"}, {"current", true}},
                                 "not a device", Json{{"address", "10.66.0.3"}, {"name", "PC-B"}}})}});
    auto loaded = launch(m.loadDevices());
    clock.runDue();
    ASSERT_TRUE(*loaded);
    ASSERT_EQ(m.devices.size(), 2);
    EXPECT_EQ(m.devices[0].address, "10.66.0.2");
    EXPECT_TRUE(m.devices[0].current);
    EXPECT_EQ(m.deviceLimit, 5);

    struct Failing {
        const char *name;
        Json answer;
        QString message;
    };
    // The second answer is marked ok and has an empty device list, but its limit is a text. The
    // whole answer is rejected before anything is taken over, so the two devices and the limit of
    // 5 remain.
    const Failing failing[] = {
        {"refused", Json{{"ok", false}, {"error", "请重新登录。"}}, "请重新登录。"},
        {"limit of the wrong type", Json{{"ok", true}, {"device_limit", "five"}, {"devices", Json::array()}},
         "服务器返回了无法识别的内容。"},
    };
    for (const Failing &f : failing) {
        SCOPED_TRACE(f.name);
        fake.answer(kAccount, f.answer);
        auto again = launch(m.loadDevices());
        clock.runDue();
        ASSERT_TRUE(*again);
        EXPECT_EQ(m.message, f.message);
        EXPECT_TRUE(m.messageError);
        EXPECT_EQ(m.devices.size(), 2) << "the list stays";
        EXPECT_EQ(m.deviceLimit, 5);
    }

    // unbinding sends the address and reloads the list
    fake.answer(kUnbind, Json{{"ok", true}});
    // This answer replaces the earlier one and names a single device without a limit, so the
    // model's list can shrink only through the reload that follows the unbind.
    fake.answer(kAccount, Json{{"ok", true}, {"devices", Json::array({Json{{"address", "10.66.0.2"}}})}});
    const int loads = int(fake.callsTo(kAccount).size());
    auto unbound = launch(m.unbindDevice(m.devices[1]));
    clock.runDue();
    ASSERT_TRUE(*unbound);
    EXPECT_EQ(fake.callsTo(kUnbind).last().field("address"), "10.66.0.3");
    EXPECT_EQ(fake.callsTo(kAccount).size(), loads + 1);
    EXPECT_EQ(m.devices.size(), 1);
    EXPECT_EQ(m.deviceLimit, 8) << "an answer without a limit gives 8";
    EXPECT_EQ(m.message, "");

    // a refused unbind shows its error and does not reload
    fake.refuse(kUnbind, "设备不存在。");
    auto refused = launch(m.unbindDevice(m.devices[0]));
    clock.runDue();
    ASSERT_TRUE(*refused);
    EXPECT_EQ(m.message, "设备不存在。");
    // The count is the same as after the successful unbind, which shows that the refusal caused no
    // further load.
    EXPECT_EQ(fake.callsTo(kAccount).size(), loads + 1);

    // a failed reload after an unbind shows the reload's error
    fake.answer(kUnbind, Json{{"ok", true}});
    // The unbind succeeds and the reload after it cannot reach the service. The error must still
    // be shown, since the list on screen may no longer match the account.
    fake.offline(kAccount);
    auto reloadFails = launch(m.unbindDevice(m.devices[0]));
    clock.runDue();
    ASSERT_TRUE(*reloadFails);
    EXPECT_EQ(m.message, "无法连接到服务器。");
    EXPECT_TRUE(m.messageError);
}

} // namespace
