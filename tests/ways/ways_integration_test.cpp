// Both ways of working against the stand-in core and the Windows-program stand-ins.
#include "core/engine/clash_link.h"
#include "core/platform/netinfo.h"
#include "core/ways/ops.h"
#include "core/ways/ops_win.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/ways/proxymode.h"
#include "core/engine/smart.h"
#include "core/service/remote.h"
#include "core/storage/errors.h"
#include "core/platform/scheduler.h"
#include "support/fixtures.h"
#include "support/private_network.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

using namespace kestro;
using namespace kestro::test;

namespace {

class WaysIntegrationTest : public DataDirTest {
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        const QString shipped = QStringLiteral(KS_BUILD_DIR) + "/core";
        // Skipping returns from SetUp before the members are built, but GoogleTest still runs
        // TearDown; resetting the empty pointers there does nothing.
        if (!QFile::exists(shipped + "/kestro-core.exe"))
            GTEST_SKIP() << "no stand-in core in this build";
        _net = std::make_unique<PrivateNetwork>();
        _stubs = std::make_unique<StubEnv>();
        ASSERT_FALSE(installShippedCore(root()).isEmpty());
        // The far end of line-a: a loopback listener, so connections to the configured line have
        // something to reach.
        ASSERT_TRUE(_line.listen(QHostAddress::LocalHost, 0));
        // Must come before any writeConfig, which reads the mixed port, the API port and the
        // secret.
        run(ClashLink::prepare());
        NetInfo::setInstance(&_fakeNet);
    }
    void TearDown() override
    {
        // _fakeNet is a member of the fixture, so the global pointer to it is cleared before the
        // fixture is destroyed.
        NetInfo::setInstance(nullptr);
        setExeDirOverride({});
        _stubs.reset();
        _net.reset();
        DataDirTest::TearDown();
    }
    // Writes run.json anew, replacing any earlier one, and returns its path. With tun the core
    // gets a tunnel interface; without it, a mixed inbound on the loopback port that the system
    // proxy is later pointed at.
    QString writeConfig(bool tun)
    {
        Json inbound = tun ? Json{{"type", "tun"}, {"tag", "tun-in"}, {"interface_name", "Kestro"}, {"address", {"172.19.0.1/30"}}}
                           : Json{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"listen_port", ClashLink::mixedPort()}};
        // "proxy" selects between the automatic group and line-a, and "auto" holds only line-a, so
        // either choice ends on the same line. The controller address and secret match the ones a
        // ClashLink in the test connects with.
        Json config = {
            {"inbounds", Json::array({inbound})},
            {"outbounds",
             Json::array({Json{{"type", "selector"}, {"tag", "proxy"}, {"outbounds", {"auto", "line-a"}}},
                          Json{{"type", "urltest"}, {"tag", "auto"}, {"outbounds", {"line-a"}}},
                          Json{{"type", "vless"}, {"tag", "line-a"}, {"server", "127.0.0.1"}, {"server_port", _line.serverPort()}},
                          Json{{"type", "direct"}, {"tag", "direct"}}})},
            {"experimental",
             {{"clash_api",
               {{"external_controller", "127.0.0.1:" + std::to_string(ClashLink::apiPort())},
                {"secret", ClashLink::apiSecret().toStdString()}}}}},
        };
        put("run.json", QByteArray::fromStdString(config.dump()));
        return file("run.json");
    }
    // The running core's program file, from the recorded process id.
    QString runningCoreFile()
    {
        // Linux links /proc/<id>/exe to the file a process was started from, which shows which
        // copy of the core really runs.
        return QFileInfo(QStringLiteral("/proc/%1/exe").arg(QString::fromUtf8(get("proxy.pid")))).symLinkTarget();
    }
    bool coreListed()
    {
        // Searches the whole listing, so a core that no pid file records is found as well.
        return runProcessSync(systemProgram("tasklist.exe"), {"/nh"}).out.contains("kestro-core.exe");
    }
    QString regValue(const QString &name)
    {
        const auto r = runProcessSync(systemProgram("reg"), {"query", kInternetSettingsKey, "/v", name});
        // A failed query gives a null string, which compares equal to an empty one, so this helper
        // cannot tell an absent value from an empty one.
        return r.exitCode ? QString() : QString::fromUtf8(r.out).split("\r\n").value(2).section("    ", 3);
    }

    std::unique_ptr<PrivateNetwork> _net;
    std::unique_ptr<StubEnv> _stubs;
    FakeNetInfo _fakeNet;
    QTcpServer _line;
};

TEST_F(WaysIntegrationTest, TunnelModeConnectsAndDisconnects)
{
    _fakeNet.list = {NetInterface{"Kestro", {"172.19.0.1"}, true, false}};
    WinOps ops;
    ASSERT_TRUE(run(ops.start(writeConfig(true), false)));
    EXPECT_TRUE(run(ops.isRunning()));
    // the line check finds the core the task started and puts it on the working line
    const auto link = std::make_shared<ClashLink>(ClashLink::apiPort(), ClashLink::apiSecret());
    const Verdict verdict = run(Smart::check(link, {"line-a"}, {}, {{"line-a", "tcp"}}));
    EXPECT_TRUE(verdict.ok);
    EXPECT_EQ(verdict.best, "line-a");
    ASSERT_TRUE(verdict.selected.has_value());
    // The verdict may have selected "auto" or "line-a". What counts is that the core's selector
    // reports the same choice, and that the line finally in use is line-a.
    EXPECT_EQ(run(link->now("proxy")), *verdict.selected);
    EXPECT_EQ(run(link->current()), "line-a");
    EXPECT_TRUE(QFile::exists(root() + "/ProgramFiles/Kestro/core/kestro-core.exe"));

    run(ops.stop());
    EXPECT_FALSE(run(ops.isRunning()));
    EXPECT_FALSE(coreListed());
    // A stop also has to remove the scheduled task, not just end the process, so querying it must
    // fail.
    EXPECT_NE(runProcessSync(systemProgram("schtasks.exe"), {"/query", "/tn", "KestroTunnel"}).exitCode, 0);
}

TEST_F(WaysIntegrationTest, ProxyModeSetsAndRestoresTheSystemProxy)
{
    // Only the server is seeded, not ProxyEnable, which is why the restore is expected to end with
    // 0x0.
    runProcessSync(systemProgram("reg"), {"add", kInternetSettingsKey, "/v", "ProxyServer", "/t", "REG_SZ", "/d", "corp:3128", "/f"});
    ProxyOps &ops = ProxyOps::instance();
    ASSERT_TRUE(run(ops.start(writeConfig(false), false)));
    EXPECT_TRUE(run(ops.isRunning()));
    // the core runs elevated: it is the checked copy under Program Files, never the shipped file
    // a user could swap between the check and the start
    EXPECT_EQ(runningCoreFile(), root() + "/ProgramFiles/Kestro/core/kestro-core.exe");
    EXPECT_EQ(regValue("ProxyServer"), QString("127.0.0.1:%1").arg(ClashLink::mixedPort()));
    EXPECT_EQ(regValue("ProxyEnable"), "0x1");
    EXPECT_EQ(run(ops.stats()), std::nullopt);

    run(ops.stop());
    EXPECT_FALSE(run(ops.isRunning()));
    EXPECT_FALSE(coreListed());
    EXPECT_EQ(regValue("ProxyServer"), "corp:3128");
    EXPECT_EQ(regValue("ProxyEnable"), "0x0");
    EXPECT_FALSE(exists("sysproxy-prev.json"));

    // the core dies on its own: the next poll puts the proxy back
    ASSERT_TRUE(run(ops.start(writeConfig(false), false)));
    EXPECT_EQ(regValue("ProxyEnable"), "0x1");
    // Killed behind the back of ProxyOps, so no stop runs. isRunning itself has to notice the
    // missing core and restore the proxy, or the user would be left pointed at a dead port.
    runProcessSync(systemProgram("taskkill"), {"/f", "/im", "kestro-core.exe"});
    EXPECT_FALSE(run(ops.isRunning()));
    EXPECT_EQ(regValue("ProxyServer"), "corp:3128");
    EXPECT_EQ(regValue("ProxyEnable"), "0x0");
    EXPECT_FALSE(exists("sysproxy-prev.json"));
    run(ops.stop());
}

TEST_F(WaysIntegrationTest, AProxyStartThatFailsCleansUpAfterItself)
{
    struct Case {
        const char *what;
        std::function<QString()> prepare; // sets the scene; gives the configuration path
        // Handed to start as its second argument, asking for the check through the proxy.
        bool check;
        std::optional<QString> error; // else the start gives false
        bool proxyWasSet;             // the system proxy pointed at the core in between
        bool virtualTime = false;     // the wait for the port runs out on the virtual clock
    };
    const Case cases[] = {
        {"no mixed port",
         [&] {
             // Order matters: writeConfig needs the mixed port, so the configuration is written
             // before forget drops it.
             const QString config = writeConfig(false);
             ClashLink::forget();
             return config;
         },
         false, QStringLiteral("无法准备本地代理端口。"), false},
        {"the core does not match its digests",
         [&] {
             // Makes the expected digests ones the installed core does not have, so start must
             // refuse it with the message below.
             overrideCoreDigests(QString(64, 'A') + ":" + QString(64, 'A'));
             return writeConfig(false);
         },
         false, QStringLiteral("连接组件已被修改或损坏，请从官网重新下载安装。"), false},
        {"the port never listens",
         [&] {
             // the core listens, but elsewhere
             writeConfig(false);
             // Only the inbound's port changes. The core starts normally, while the wait for
             // ClashLink's mixed port finds nothing and has to run out.
             Json config = Json::parse(get("run.json").toStdString());
             config["inbounds"][0]["listen_port"] = unusedLoopbackPort();
             put("run.json", QByteArray::fromStdString(config.dump()));
             return file("run.json");
         },
         false, std::nullopt, false, true},
        {"the system proxy cannot be read",
         [&] {
             // Set here and not earlier, since the seeding of corp:3128 also goes through reg and
             // has to succeed.
             _stubs->setMode("reg", "exit:5");
             return writeConfig(false);
         },
         false, std::nullopt, false},
        {"the check through the proxy fails",
         [&] {
             // The page lies on a port where nothing listens, so the check must fail. It comes
             // after the system proxy was set, which makes this the one case that expects the
             // proxy to have been pointed at the core and then put back.
             const QString page = QStringLiteral("http://127.0.0.1:%1/generate_204").arg(unusedLoopbackPort());
             Remote::replace(Json{{"probes", {{"online", {page.toStdString()}}}}});
             return writeConfig(false);
         },
         true, std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        runProcessSync(systemProgram("reg"), {"add", kInternetSettingsKey, "/v", "ProxyServer", "/t", "REG_SZ", "/d", "corp:3128", "/f"});
        run(ClashLink::prepare());
        QFile::remove(_stubs->logFile());
        const QString config = c.prepare();

        // Declared before the scope that installs it, so the clock outlives its use even when an
        // assertion leaves the loop early.
        VirtualScheduler clock;
        std::optional<ScopedScheduler> scoped;
        if (c.virtualTime) {
            // Process events must still be handled: the core and its sockets are real, and only
            // the timers are virtual.
            clock.setProcessEvents(true);
            scoped.emplace(clock);
        }
        auto outcome = launch(ProxyOps::instance().start(config, c.check));
        // Each round moves the virtual clock on by 250, so a long wait passes quickly; the other
        // cases run on real time.
        ASSERT_TRUE(pumpUntil([&] {
            if (c.virtualTime)
                clock.advance(250);
            return outcome->done;
        }, 60'000));
        // Undoes what prepare changed before anything is checked. regValue needs a working reg,
        // and the digests and remote settings would otherwise reach the next case.
        scoped.reset();
        _stubs->setMode("reg", "");
        overrideCoreDigests(std::nullopt);
        Remote::replace(Json::object());

        // Two kinds of failure are kept apart: a start that ends with an error carries a message
        // for the user, while one that merely did not work completes with the value false.
        if (c.error)
            EXPECT_EQ(outcome->error, *c.error);
        else
            EXPECT_EQ(outcome->value, std::optional<bool>(false)) << outcome->error.toStdString();
        bool pointed = false;
        // The registry is already restored by now, so only the logged arguments can show that the
        // proxy pointed at the core for a while.
        for (const Json &call : _stubs->calls("reg"))
            pointed = pointed || call["argv"].dump().find("127.0.0.1:") != std::string::npos;
        EXPECT_EQ(pointed, c.proxyWasSet);
        // nothing is left for a caller to clean up
        EXPECT_FALSE(coreListed());
        EXPECT_EQ(regValue("ProxyServer"), "corp:3128");
        EXPECT_FALSE(exists("sysproxy-prev.json"));
        EXPECT_FALSE(exists("proxy.pid"));
        EXPECT_FALSE(exists("proxy.port"));
    }
}

} // namespace
