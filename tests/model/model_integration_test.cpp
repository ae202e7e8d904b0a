// The model on the real core services: sign-in against the test service, then the power button in
// proxy mode (system proxy set and put back exactly) and in tunnel mode (inside a network namespace
// of its own), a start that finds the core running, a core killed behind the model's back, and live
// changes of a running tunnel (a reconnect, and a rollback when the new core cannot start).
#include "core/account/configrev.h"
#include "core/account/session.h"
#include "core/engine/clash_link.h"
#include "core/platform/async.h"
#include "core/platform/netinfo.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/storage/datafiles.h"
#include "core/storage/log.h"
#include "core/storage/settings.h"
#include "core/ways/ops.h"
#include "core/ways/proxymode.h"
#include "endpoints/endpoints.h"
#include "core/engine/catalog.h"
#include "model/app_model.h"
#include "model/services.h"
#include "support/fixtures.h"
#include "support/private_network.h"
#include "support/service.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTcpServer>
#include <csignal>

using namespace kestro;
using namespace kestro::test;

namespace {

// The real services, but the host is a recorder and nothing leaves the loopback range.
class LoopbackServices : public ModelServices {
public:
    QList<QPair<QString, bool>> host;
    void listen(NativeChannel::Handler) override {}
    void tellHost(QString method, channel::Value argument) override { host.append({method, argument.toBool()}); }
    QCoro::Task<> connectivityCheck() override { co_return; }
    int tunnelStates(bool value) const { return int(host.count({QStringLiteral("setTunnelState"), value})); }
};

class ModelIntegration : public ServiceTest {
protected:
    static constexpr int kConnectMs = 90'000;

    void SetUp() override
    {
        ServiceTest::SetUp();
        if (installShippedCore(root()).isEmpty())
            GTEST_SKIP() << "no stand-in core in this build";
        _stubs = std::make_unique<StubEnv>();
        ASSERT_TRUE(_p1.listen(QHostAddress::LocalHost, 0));
        ASSERT_TRUE(_p2.listen(QHostAddress::LocalHost, 0));
        signIn();
    }
    void TearDown() override
    {
        for (auto &m : _models)
            m->dispose();
        _models.clear();
        NetInfo::setInstance(nullptr);
        setExeDirOverride({});
        if (_stubs)
            _stubs->endProcesses();
        _stubs.reset();
        _net.reset();
        ServiceTest::TearDown();
    }

    // Signs in and stores node jp1's template with its two lines on the loopback listeners.
    void signIn()
    {
        ASSERT_TRUE(pointTemplateLines(svc, _p1.serverPort(), _p2.serverPort()));
        run(Session::loginRequest(QString::fromLatin1(testsvc::kTestUser), QString::fromLatin1(testsvc::kTestPassword), {}, {}));
        run(fetchTemplate(QStringLiteral("jp1")));
        // the catalogue a sign-in's boot caches (without it the start boots first)
        run(Catalog::refresh(true));
        saveSetting(QStringLiteral("node"), "jp1");
    }

    AppModel &newModel()
    {
        _models.push_back(std::make_unique<AppModel>(services));
        AppModel &m = *_models.back();
        // the first poll ends with its start line
        const int lines = ++_starts;
        EXPECT_TRUE(pumpUntil([&] { return int(QString::fromStdString(clientLog()).count(QStringLiteral(" start: tunnel "))) >= lines; }));
        return m;
    }
    // Presses the power button and waits until the flow ended.
    bool press(AppModel &m)
    {
        auto done = std::make_shared<bool>(false);
        detach([](AppModel *model, std::shared_ptr<bool> ended) -> QCoro::Task<> {
            co_await model->toggle();
            *ended = true;
        }(&m, done), QStringLiteral("toggle"));
        return pumpUntil([&] { return *done; }, kConnectMs);
    }
    // The event log, for the reason of a failed connect.
    static std::string clientLog()
    {
        QFile f(logPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
    static SavedProxy systemProxy()
    {
        const auto values = run(ProxyOps::readSystemProxy());
        EXPECT_TRUE(values.has_value());
        return values.value_or(SavedProxy{});
    }
    static void setValue(const char *name, const char *type, const char *data)
    {
        runProcessSync(systemProgram("reg"), {"add", kInternetSettingsKey, "/v", name, "/t", type, "/d", data, "/f"});
    }

    LoopbackServices services;
    std::unique_ptr<PrivateNetwork> _net;
    std::unique_ptr<StubEnv> _stubs;
    FakeNetInfo _fakeNet;
    QTcpServer _p1, _p2;
    std::vector<std::unique_ptr<AppModel>> _models;
    int _starts = 0;
};

TEST_F(ModelIntegration, ProxyModeConnectsAndPutsTheSystemProxyBack)
{
    setValue("ProxyEnable", "REG_DWORD", "0");
    setValue("ProxyServer", "REG_SZ", "corp:3128");
    setValue("ProxyOverride", "REG_SZ", "<local>;*.corp");
    const SavedProxy before = systemProxy();
    saveSetting(QStringLiteral("netmode"), "proxy");

    AppModel &m = newModel();
    EXPECT_EQ(m.screen, Screen::main);
    ASSERT_TRUE(press(m));
    ASSERT_TRUE(m.connected) << clientLog();
    EXPECT_EQ(m.currentNode, "jp1");
    ASSERT_TRUE(m.verdict.has_value());
    EXPECT_TRUE(m.verdict->ok);
    EXPECT_NE(m.link, nullptr);
    EXPECT_EQ(readData("last-node"), "jp1");
    EXPECT_EQ(services.tunnelStates(true), 1);
    const SavedProxy on = systemProxy();
    EXPECT_EQ(on.server, QString("127.0.0.1:%1").arg(ClashLink::mixedPort()));
    EXPECT_EQ(on.enable, "0x1");

    ASSERT_TRUE(press(m));
    EXPECT_FALSE(m.connected);
    EXPECT_TRUE(m.justDisconnected);
    EXPECT_EQ(services.tunnelStates(false), 1);
    const SavedProxy after = systemProxy();
    EXPECT_EQ(after.enable, before.enable);
    EXPECT_EQ(after.server, before.server);
    EXPECT_EQ(after.override_, before.override_);
    EXPECT_FALSE(run(ProxyOps::instance().isRunning()));
}

TEST_F(ModelIntegration, AStartAdoptsARunningCoreAndNoticesItsDeath)
{
    saveSetting(QStringLiteral("netmode"), "proxy");
    AppModel &first = newModel();
    ASSERT_TRUE(press(first));
    ASSERT_TRUE(first.connected);
    // the program ends and starts again; the core runs on
    first.dispose();
    services.host.clear();

    AppModel &m = newModel();
    EXPECT_TRUE(m.connected);
    EXPECT_EQ(m.currentNode, "jp1");
    EXPECT_EQ(m.appliedNode, "jp1");
    EXPECT_EQ(m.link, nullptr);
    EXPECT_EQ(services.host, (QList<QPair<QString, bool>>{{"setTunnelState", true}}));

    bool ok = false;
    const qint64 pid = readData("proxy.pid").toLongLong(&ok);
    ASSERT_TRUE(ok && pid > 1);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    // the tick polls every 3 s; the stand-in programs take their own time on a loaded machine
    EXPECT_TRUE(pumpUntil([&] { return !m.connected; }, 20'000));
    EXPECT_EQ(m.currentNode, std::nullopt);
    EXPECT_EQ(services.host.last(), qMakePair(QString("setTunnelState"), false));
}

TEST_F(ModelIntegration, TunnelModeConnectsAndDisconnects)
{
    // The service stays behind in the machine's namespace: the template fetch fails as offline and
    // the stored template is used. The core's lines listen inside.
    const quint16 p1 = _p1.serverPort(), p2 = _p2.serverPort();
    _p1.close();
    _p2.close();
    _net = std::make_unique<PrivateNetwork>();
    QTcpServer l1, l2;
    ASSERT_TRUE(l1.listen(QHostAddress::LocalHost, p1));
    ASSERT_TRUE(l2.listen(QHostAddress::LocalHost, p2));
    _fakeNet.list = {NetInterface{"Kestro", {"172.19.0.1"}, true, false}};
    NetInfo::setInstance(&_fakeNet);

    AppModel &m = newModel();
    ASSERT_TRUE(press(m));
    ASSERT_TRUE(m.connected) << clientLog();
    EXPECT_EQ(m.currentNode, "jp1");
    EXPECT_TRUE(m.verdict && m.verdict->ok);
    EXPECT_EQ(services.tunnelStates(true), 1);
    EXPECT_TRUE(run(SystemOps::instance().isRunning()));

    ASSERT_TRUE(press(m));
    EXPECT_FALSE(m.connected);
    EXPECT_FALSE(run(SystemOps::instance().isRunning()));
    EXPECT_EQ(services.tunnelStates(false), 1);
}

// ---- live changes of a running tunnel

// Runs one of the model's flows to its end.
bool finish(QCoro::Task<> flow, int deadlineMs)
{
    auto done = std::make_shared<bool>(false);
    detach([](QCoro::Task<> inner, std::shared_ptr<bool> ended) -> QCoro::Task<> {
        co_await std::move(inner);
        *ended = true;
    }(std::move(flow), done), QStringLiteral("flow"));
    return pumpUntil([&] { return *done; }, deadlineMs);
}

TEST_F(ModelIntegration, ALiveDnsChangeInProxyModeReconnects)
{
    saveSetting(QStringLiteral("netmode"), "proxy");
    AppModel &m = newModel();
    ASSERT_TRUE(press(m));
    ASSERT_TRUE(m.connected) << clientLog();
    const QString firstPid = readData("proxy.pid");
    services.host.clear();

    ASSERT_TRUE(finish(m.setDns(QStringLiteral("google")), kConnectMs));
    EXPECT_TRUE(m.connected) << clientLog();
    EXPECT_EQ(m.message, "");
    EXPECT_EQ(setting(QStringLiteral("dns"), ""), "google");
    EXPECT_TRUE(readData("kestro-run.json").contains("\"server\":\"8.8.8.8\"")) << "the new core runs with the new resolver";
    EXPECT_NE(readData("proxy.pid"), firstPid);
    EXPECT_EQ(services.host, (QList<QPair<QString, bool>>{{"setTunnelState", false}, {"setTunnelState", true}}));
    const SavedProxy on = systemProxy();
    EXPECT_EQ(on.server, QString("127.0.0.1:%1").arg(ClashLink::mixedPort()));
    EXPECT_EQ(on.enable, "0x1");
    EXPECT_TRUE(QString::fromStdString(clientLog()).contains(" connect-timing: apply ok total="));
}

TEST_F(ModelIntegration, AChangeWhoseCoreCannotStartRollsBackToAWorkingTunnel)
{
    // a core that refuses its configuration never listens: wait 3 s for its port, not 10
    ProxyOps::setPortLimitMs(3000);
    const auto restoreLimit = qScopeGuard([] { ProxyOps::setPortLimitMs(0); });
    saveSetting(QStringLiteral("netmode"), "proxy");
    AppModel &m = newModel();
    ASSERT_TRUE(press(m));
    ASSERT_TRUE(m.connected) << clientLog();
    // the core refuses every configuration that names the new resolver
    QDir().mkpath(dataPath(QStringLiteral("proxy-run")));
    QFile script(dataPath(QStringLiteral("proxy-run/kestro-core-script.json")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(R"({"refuse": "9.9.9.9"})");
    script.close();

    ASSERT_TRUE(finish(m.setDns(QStringLiteral("quad9")), 2 * kConnectMs));
    EXPECT_EQ(setting(QStringLiteral("dns"), ""), "auto") << "the old value is back";
    EXPECT_EQ(m.message, "切换失败，已回到原设置。");
    EXPECT_TRUE(m.messageError);
    ASSERT_TRUE(m.connected) << clientLog();
    EXPECT_EQ(m.currentNode, "jp1");
    EXPECT_TRUE(run(ProxyOps::instance().isRunning()));
    const SavedProxy on = systemProxy();
    EXPECT_EQ(on.server, QString("127.0.0.1:%1").arg(ClashLink::mixedPort())) << "the system proxy points at the working core";
    EXPECT_EQ(on.enable, "0x1");
    EXPECT_TRUE(QString::fromStdString(clientLog()).contains(" connect-timing: apply back-on-previous total="));
}

} // namespace
