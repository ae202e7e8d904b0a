// The sign-in, account, ticket and notice flows of the model on the real service client, against
// kestro-testsvc on loopback. Only the tunnel and the host are stand-ins.
#include "core/account/deviceinfo.h"
#include "core/service/api.h"
#include "core/platform/paths.h"
#include "core/storage/datafiles.h"
#include "endpoints/endpoints.h"
#include "fake_services.h"
#include "model/app_model.h"
#include "support/fixtures.h"
#include "support/service.h"

#include <QDir>

using namespace kestro;
using namespace kestro::test;

namespace {

const QString kUser = QString::fromLatin1(testsvc::kTestUser);
const QString kPass = QString::fromLatin1(testsvc::kTestPassword);

// The real services, except the tunnel, the host and the computer's model.
class LoopbackServices : public ModelServices {
public:
    FakeOps tunnel;
    // One FakeOps serves whatever argument is given, so a start or stop from any path lands in the
    // same call record.
    SystemOps &opsFor(const QString &) override { return tunnel; }
    QCoro::Task<bool> tunnelCoreRunning() override { co_return tunnel.running; }
    void listen(NativeChannel::Handler) override {}
    void tellHost(QString, channel::Value) override {}
    // This does nothing, yet the sign-in test still sees a boot report at the service, so that
    // report travels by another route.
    QCoro::Task<> report(std::function<bool()>, bool) override { co_return; }
    QCoro::Task<> measure(QString) override { co_return; }
    QCoro::Task<QString> deviceModel() override { co_return QStringLiteral("Stand-in PC"); }
};

class AccountOnService : public ServiceTest {
protected:
    // DeviceInfo is reached through static calls and not through the fixture, so it is reset both
    // before and after a test to keep one test's state out of the next.
    void SetUp() override
    {
        ServiceTest::SetUp();
        DeviceInfo::forget();
        // no minimum step time, so the boot lasts as long as its requests
        svc.state()["config"] = Json{{"ok", true}, {"flags", {{"boot_step_ms", 0}}}};
    }
    void TearDown() override
    {
        // A test may end before it has built a model, hence the check. The model is disposed of
        // and destroyed before the base class tears down the service it talks to.
        if (model)
            model->dispose();
        model.reset();
        DeviceInfo::forget();
        ServiceTest::TearDown();
    }
    // A signed-in model on the main screen.
    AppModel &signedIn()
    {
        // The outcome is not checked here, because a gtest ASSERT needs a function returning void.
        // Callers that depend on the sign-in assert the main screen themselves.
        model = std::make_unique<AppModel>(services);
        model->user = kUser;
        model->password = kPass;
        run(model->signIn());
        return *model;
    }
    // Sends the form with the flag that the public version request sets to false, and returns the
    // refusal's text. A call that succeeds gives the marker "<no error>", which matches none of
    // the expected refusals, so an unexpected success shows up as a failed comparison.
    QString errorOf(const QString &path, const Form &form)
    {
        try {
            run(Api::call(path, true, form));
        } catch (const RYError &e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    }

    StubEnv stubs; // the machine id the sign-in asks Windows for
    LoopbackServices services;
    // Declared after services, which it was built on, so it is destroyed first if TearDown has not
    // already done so.
    std::unique_ptr<AppModel> model;
};

TEST_F(AccountOnService, SignInBootsToMainWithTheCatalogue)
{
    model = std::make_unique<AppModel>(services);
    AppModel &m = *model;
    ASSERT_EQ(m.screen, Screen::login);
    m.user = kUser;
    m.password = kPass;
    run(m.signIn());
    EXPECT_EQ(m.screen, Screen::main) << m.message.toStdString();
    EXPECT_EQ(m.message, "");
    EXPECT_FALSE(m.busy);
    EXPECT_FALSE(m.nodes.isEmpty()) << "the catalogue arrived";
    EXPECT_EQ(m.user, kUser);
    EXPECT_FALSE(m.address.isEmpty());
    EXPECT_EQ(m.password, "");
    EXPECT_EQ(services.tunnel.count("start"), 0) << "no connect after sign-in unless the service asks for it";
    EXPECT_EQ(svc.count("POST /api/v1/enroll"), 1);
    EXPECT_GE(svc.count("GET /api/v1/nodes"), 1);
    // The report may reach the service after signIn has finished, so the event loop is pumped
    // until it has been counted. The steps are then compared as exact text, which fixes their
    // order and spacing as well.
    ASSERT_TRUE(pumpUntil([&] { return svc.count("POST /api/v1/diag/report") == 1; }));
    const auto report = svc.requests("POST /api/v1/diag/report").first();
    EXPECT_EQ(report.field("kind"), "boot");
    EXPECT_EQ(report.field("steps"), R"({"remote":true,"nodes":true,"config":true})");
    EXPECT_EQ(report.bearer(), Api::token());
}

TEST_F(AccountOnService, TicketCreatedAndAnswered)
{
    AppModel &m = signedIn();
    ASSERT_EQ(m.screen, Screen::main);
    m.goTo(Screen::ticketNew);
    run(m.newTicket("付款没到账", "订单已付款，还没开通。", "KS-1"));
    EXPECT_EQ(m.screen, Screen::tickets);
    // The list already holds the new ticket although the test has not called loadTickets yet;
    // newTicket brings it up to date.
    ASSERT_EQ(m.tickets.size(), 1);
    const QString id = m.tickets[0].id;
    EXPECT_EQ(m.tickets[0].subject, "付款没到账");
    EXPECT_EQ(m.tickets[0].orderNo, "KS-1");

    // This changes the service's copy only. The model sees the answer after loadTickets, as the
    // second message behind the ticket's opening text.
    testsvc::answerTicket(svc, kUser, id, "已为你开通。");
    run(m.loadTickets());
    ASSERT_EQ(m.tickets.size(), 1);
    ASSERT_EQ(m.tickets[0].messages.size(), 2);
    EXPECT_TRUE(m.tickets[0].messages[1].fromSupport);
    EXPECT_EQ(m.tickets[0].messages[1].body, "已为你开通。");

    EXPECT_TRUE(run(m.replyTicket(id, "谢谢！")));
    // A successful reply updates the model's own copy without a separate load: opening text,
    // support answer and reply make three messages.
    ASSERT_EQ(m.tickets[0].messages.size(), 3);
    EXPECT_FALSE(run(m.replyTicket("T999", "还在吗")));
    EXPECT_EQ(m.message, "工单不存在。");
    EXPECT_TRUE(m.messageError);
}

TEST_F(AccountOnService, DevicesPasswordInvitesNoticeAndDeletion)
{
    AppModel &m = signedIn();
    ASSERT_EQ(m.screen, Screen::main);
    // The second device brings the account to its limit of two and gives the unbind below a target
    // other than the current device, which comes first in the list.
    const QString other = testsvc::signInDevice(svc);
    Q_UNUSED(other);

    run(m.loadDevices());
    ASSERT_EQ(m.devices.size(), 2);
    EXPECT_EQ(m.deviceLimit, 2);
    EXPECT_TRUE(m.devices[0].current);
    run(m.unbindDevice(m.devices[1]));
    EXPECT_EQ(m.devices.size(), 1);
    EXPECT_EQ(m.message, "");

    // a password change hands out a new token; the old one is dead
    const QString before = Api::token();
    run(m.changePassword("wrong-pass", "new-secret-1", "new-secret-1"));
    EXPECT_EQ(m.message, "当前密码不正确。");
    run(m.changePassword(kPass, "new-secret-1", "new-secret-1"));
    EXPECT_EQ(m.message, "密码已修改。");
    EXPECT_FALSE(m.messageError);
    EXPECT_NE(Api::token(), before);
    // A load with the dead token would leave a refusal in the message. The load also clears the
    // password notice, so an empty text shows that the new token was both stored and used.
    run(m.loadDevices());
    EXPECT_EQ(m.message, "") << "the stored token is the new one";

    testsvc::addInvite(svc, kUser, Json{{"friend", "f***@example.com"}, {"state", "rewarded"}, {"days", 7}});
    run(m.loadInvites());
    ASSERT_EQ(m.invites.size(), 1);
    EXPECT_EQ(m.inviteDays, 7);

    svc.state()["notice"] = "今晚维护。";
    svc.state()["contact"] = "support@example.com";
    run(m.loadNotice());
    EXPECT_EQ(m.notice, "今晚维护。");
    EXPECT_EQ(m.contact, "support@example.com");
    // The model is signed in at this point, yet the notice is requested without the token.
    EXPECT_FALSE(svc.requests("GET /api/v1/notice").last().hasBearer());

    // The password was changed earlier in this test, so the deletion must use the new one.
    // Afterwards the token reads as empty, while the last user name stays.
    run(m.deleteAccount("new-secret-1"));
    EXPECT_EQ(m.screen, Screen::login);
    EXPECT_EQ(m.message, "账号已删除。");
    EXPECT_EQ(readData("token"), "");
    EXPECT_EQ(readData("last-user.txt"), kUser);
    EXPECT_FALSE(svc.state()["accounts"].contains(testsvc::kTestUser));
}

// The service took the new password and made the old token dead: a new token this computer could
// not store is reported as a sign-in reports it, not as a changed password.
TEST_F(AccountOnService, APasswordChangeWhoseTokenCannotBeStoredSaysSo)
{
    AppModel &m = signedIn();
    ASSERT_EQ(m.screen, Screen::main);
    const QString blocked = dataPath(QStringLiteral("token")) + QStringLiteral(".new");
    ASSERT_TRUE(QDir().mkpath(blocked)); // the token's write cannot be opened
    // The service accepts the change before the local write fails, so the outcome is an error
    // although the password has really changed.
    run(m.changePassword(kPass, "new-secret-1", "new-secret-1"));
    EXPECT_EQ(m.message, QString::fromUtf8(kNotSavedMessage));
    EXPECT_TRUE(m.messageError);
    QDir(blocked).removeRecursively();
}

TEST_F(AccountOnService, BadRequestsGetTheServiceRefusals)
{
    signedIn();
    struct Case {
        const char *path;
        Form form;
        QString error;
    };
    // Each row breaks one rule. "short" has 5 characters but comes with the right current
    // password, so its length is what gets refused. Leaving out the current password counts as a
    // wrong one, a subject of one space counts as empty, and T1 does not exist because this test
    // creates no ticket.
    const Case cases[] = {
        {"/api/v1/password", {{"current", kPass}, {"new", "short"}}, "新密码至少 8 个字符。"},
        {"/api/v1/password", {{"new", "long-enough-1"}}, "当前密码不正确。"},
        {"/api/v1/account/delete", {}, "密码不正确。"},
        {"/api/v1/devices/unbind", {{"address", "10.9.9.9"}}, "设备不存在。"},
        {"/api/v1/tickets", {{"subject", " "}, {"body", "x"}}, "标题和内容都要填写。"},
        {"/api/v1/tickets/reply", {{"ticket_id", "T1"}, {"body", "x"}}, "工单不存在。"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(errorOf(QString::fromLatin1(c.path), c.form), c.error) << c.path;

    // without a valid token every account request is refused
    writeData("token", "not-a-token");
    // The bad token is written after the table has run, since those rows need a valid session to
    // get past the token check and reach their own refusals.
    for (const char *path : {"/api/v1/account", "/api/v1/invites", "/api/v1/tickets"}) {
        try {
            run(Api::call(QString::fromLatin1(path)));
            ADD_FAILURE() << path << " answered";
        } catch (const RYError &e) {
            EXPECT_EQ(e.message(), "请重新登录。") << path;
        }
    }
    // the public ones need none
    EXPECT_EQ(jsonText(run(Api::call(QStringLiteral("/api/v1/version"), false)), "build"), "61");
}

} // namespace
