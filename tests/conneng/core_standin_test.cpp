// The stand-in core as a process: its command line, its refusal of bad configurations, the late
// control interface, a scripted refusal, the mixed inbound as a real proxy, the TUN adapter, and a
// clean exit.
#include "control.h"
#include "core/engine/clash_link.h"
#include "core_harness.h"
#include "support/fixtures.h"

#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QDir>
#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace kestro;
using namespace kestro::test;

namespace {

// Each text reaches the core unchecked, and startText succeeds even for broken JSON, because it
// reports only that the process was launched. The refusal has to come from the core, which must
// end on its own with exit code 1 and a FATAL message.
TEST(CoreStandin, RefusesBadConfigurationAndCommand)
{
    // The texts fail at different depths. The first is cut off inside the JSON, the next three
    // parse but name something that isn't defined or give a number where a text belongs, and the
    // last is well-formed JSON whose nested arrays would exhaust the stack of code that recurses
    // per level without a limit.
    struct Case {
        const char *name;
        QString text;
    } cases[] = {
        {"not json", QStringLiteral("{\"outbounds\":")},
        {"unknown member", QString::fromStdString(Json{{"outbounds", {{{"type", "selector"}, {"tag", "proxy"}, {"outbounds", {"p9"}}}}}}.dump())},
        {"dns rule to a missing server", QString::fromStdString(Json{{"outbounds", {{{"type", "direct"}, {"tag", "direct"}}}},
            {"dns", {{"servers", Json::array()}, {"rules", {{{"action", "route"}, {"server", "remote"}}}}}}}.dump())},
        {"a rule-set type that is a number", QString::fromStdString(Json{{"outbounds", {{{"type", "direct"}, {"tag", "direct"}}}},
            {"route", {{"rule_set", {{{"type", 1}, {"tag", "r"}, {"format", "binary"}, {"path", "r.srs"}}}}}}}.dump())},
        {"nested 10,000 levels", R"({"outbounds":[{"type":"direct","tag":"d","x":)" + QString(10'000, '[') + QString(10'000, ']') + "}]}"},
    };
    for (const auto &c : cases) {
        CoreProcess core;
        ASSERT_TRUE(core.startText(c.text));
        ASSERT_TRUE(core.process().waitForFinished(CoreProcess::kPatienceMs)) << c.name;
        // A crash would end the process too, so the exit status is checked beside the code: a
        // stack overflow in the nested case must not pass as a refusal.
        EXPECT_EQ(core.process().exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(core.process().exitCode(), 1) << c.name;
        EXPECT_TRUE(core.output().contains("FATAL")) << c.name;
    }
    QProcess p;
    p.start(coreExe(), {"serve"});
    ASSERT_TRUE(p.waitForFinished(CoreProcess::kPatienceMs));
    EXPECT_EQ(p.exitCode(), 1);
}

// A run and a check open the rule-set files alike.
TEST(CoreStandin, OpensTheRuleSetFilesItIsGiven)
{
    const QString shipped = QStringLiteral(KS_BUILD_DIR) + "/core/rules/geosite-cn.srs";
    ASSERT_TRUE(QFile::exists(shipped));
    struct Case {
        const char *what;
        QString path;           // relative paths are taken from the working folder
        const char *format;
        QByteArray content;     // written to path when not empty
        bool starts;
    } cases[] = {
        {"a missing file", "rules/geosite-cn.srs", "binary", {}, false},
        {"a folder", "rules", "binary", {}, false},
        {"not a binary rule set", "rules/geosite-cn.srs", "binary", "{\"version\":1}", false},
        {"a binary rule set", "rules/geosite-cn.srs", "binary", "SRS\x01", true},
        {"a source rule set", "rules/direct.json", "source", "{\"version\":1}", true},
        {"the shipped rule set", shipped, "binary", {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CoreProcess core;
        // The folder is made in every round: the folder case needs it as the path itself, and
        // QFile::open creates no parent folders for the cases that write a file.
        QDir(core.dir()).mkpath("rules");
        // The shipped rule set has an absolute path and no content, so it skips this block, where
        // its path would be joined to the temporary folder. Leaving the block closes the file,
        // which flushes it before the core starts.
        if (!c.content.isEmpty()) {
            QFile f(core.dir() + "/" + c.path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        const int port = unusedLoopbackPort();
        Json config = minimalConfig(port, "s", {{"p1", 1}});
        config["route"]["rule_set"] = Json::array(
            {Json{{"type", "local"}, {"tag", "geosite-cn"}, {"format", c.format}, {"path", c.path.toStdString()}}});
        ASSERT_TRUE(core.start(config, {}));
        // The check of the same configuration from the same working folder gives the same verdict.
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        // The check reads the file that start() has just written, so it has to come second; -D
        // makes the relative rule-set path resolve in the same folder.
        check.start(coreExe(), {"check", "-c", core.configPath(), "-D", core.dir()});
        ASSERT_TRUE(check.waitForFinished(CoreProcess::kPatienceMs));
        const QByteArray checkOutput = check.readAll();
        EXPECT_EQ(check.exitCode(), c.starts ? 0 : 1) << checkOutput.toStdString();
        // The comparison works both ways: a refusal must name the rule set, so an exit for another
        // reason fails the test, and an accepted configuration must not bring up the message.
        EXPECT_EQ(checkOutput.contains("initialize rule-set[geosite-cn]"), !c.starts) << checkOutput.toStdString();
        if (c.starts) {
            EXPECT_TRUE(CoreProcess::waitForPort(port, CoreProcess::kPatienceMs)) << core.output().toStdString();
            EXPECT_EQ(core.stop(), 0);
        } else {
            ASSERT_TRUE(core.process().waitForFinished(CoreProcess::kPatienceMs));
            EXPECT_EQ(core.process().exitCode(), 1);
            EXPECT_TRUE(core.output().contains("initialize rule-set[geosite-cn]")) << core.output().toStdString();
        }
    }
}

// The core is launched at once but opens its control interface 700 ms late. A running process and
// a usable interface are therefore two separate states, and a client has to poll for the second.
TEST(CoreStandin, LateControlInterfaceAndCleanExit)
{
    const int port = unusedLoopbackPort();
    CoreProcess core;
    core.script({{"api_late_ms", 700}});
    ASSERT_TRUE(core.start(minimalConfig(port, "s", {{"p1", 1}})));
    ClashLink link(port, "s");
    EXPECT_FALSE(run(link.ready()));
    EXPECT_TRUE(pumpUntil([&] { return run(link.ready()); }, CoreProcess::kPatienceMs));
    EXPECT_EQ(core.stop(), 0);
    // Nothing is left listening.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(port));
    EXPECT_FALSE(s.waitForConnected(500));
}

// Idle connections to the control interface neither pile up threads nor stay open: past the cap
// they are closed at once, the others once their time to send a request has passed, and the
// interface answers again afterwards.
TEST(CoreStandin, ControlInterfaceBoundsIdleConnections)
{
    const int port = unusedLoopbackPort();
    CoreProcess core;
    core.script({{"api_idle_ms", 1500}});
    Json config = minimalConfig(port, "s", {{"p1", 1}});
    // A field the control interface reads as a text, given as a number where the check lets it be.
    config["outbounds"].back()["server"] = 7;
    ASSERT_TRUE(core.start(config));
    ASSERT_TRUE(CoreProcess::waitForPort(port, CoreProcess::kPatienceMs)) << core.output().toStdString();
    // Linux keeps one folder per thread under this path. Elsewhere it doesn't exist and the count
    // is 0, which is why the thread check below is compiled for Linux only.
    const QString tasks = QStringLiteral("/proc/%1/task").arg(core.pid());
    const auto threads = [&tasks] { return QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
    const qsizetype before = threads();

    // This has to stay above kMaxConnections, or the wait for the surplus to be closed would prove
    // nothing.
    constexpr int kIdle = 200;
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, quint16(port));
        // In small groups, so that the listening queue never overflows and every connection is
        // taken by the core.
        if (i % 16 == 15)
            pumpUntil([] { return false; }, 30);
    }
    const auto open = [&idle] {
        return std::count_if(idle.begin(), idle.end(), [](const auto &s) { return s->state() != QAbstractSocket::UnconnectedState; });
    };
    // The connections beyond the cap are closed without waiting.
    EXPECT_TRUE(pumpUntil([&] { return open() <= kestro::core::ControlServer::kMaxConnections; }, CoreProcess::kPatienceMs)) << open();
#ifdef Q_OS_LINUX
    EXPECT_LE(threads() - before, kestro::core::ControlServer::kMaxConnections) << "threads before: " << before;
#endif
    EXPECT_TRUE(pumpUntil([&] { return open() == 0; }, CoreProcess::kPatienceMs)) << open() << " still open";
    ClashLink link(port, "s");
    EXPECT_TRUE(run(link.ready()));
    EXPECT_TRUE(core.running());
    EXPECT_EQ(core.stop(), 0);
}

// Both rounds use the same configuration, whose secret is marked-secret, and differ only in the
// script's refuse text. The core runs when that text is not in the configuration and exits with
// code 1 when it is.
TEST(CoreStandin, AScriptedRefusalStopsOnlyTheConfigurationsItNames)
{
    struct Case {
        const char *refuse;
        bool starts;
    } cases[] = {{"other-secret", true}, {"marked-secret", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refuse);
        const int port = unusedLoopbackPort();
        CoreProcess core;
        core.script({{"refuse", c.refuse}});
        ASSERT_TRUE(core.start(minimalConfig(port, "marked-secret", {{"p1", 1}})));
        if (c.starts) {
            EXPECT_TRUE(CoreProcess::waitForPort(port, CoreProcess::kPatienceMs)) << core.output().toStdString();
            EXPECT_EQ(core.stop(), 0);
        } else {
            ASSERT_TRUE(core.process().waitForFinished(CoreProcess::kPatienceMs));
            EXPECT_EQ(core.process().exitCode(), 1);
            EXPECT_TRUE(core.output().contains("FATAL")) << core.output().toStdString();
        }
    }
}

// A loopback echo server for the proxy tests.
class Echo {
public:
    // Port 0 lets the system pick a free port, which port() then reports. The server lives on the
    // test's own thread, so it answers only while the event loop runs.
    Echo()
    {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            while (QTcpSocket *s = _server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                    const QByteArray in = s->readAll();
                    // The slash matters: a request line that still carries an absolute address
                    // doesn't match and is echoed instead. So hello comes back only when the proxy
                    // has reduced the address to a plain path.
                    if (in.startsWith("GET /"))
                        s->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
                    else
                        s->write("echo:" + in);
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }

private:
    QTcpServer _server;
};

// Collects input until the marker has arrived or the time is up and returns what came either way,
// so a timeout shows as a failed comparison in the caller. A marker split over two reads is still
// found.
QByteArray readFor(QTcpSocket &s, const QByteArray &until, int ms = CoreProcess::kPatienceMs)
{
    QByteArray got;
    pumpUntil([&] {
        got += s.readAll();
        return got.contains(until);
    }, ms);
    return got;
}

// One core takes four clients in turn on a single port and has to tell HTTP from SOCKS by what
// each sends. Clients and echo server share the test's thread, so the answers are awaited through
// pumpUntil; a blocking read would keep the echo server from replying.
TEST(CoreStandin, MixedInboundIsHttpAndSocksProxy)
{
    Echo echo;
    const int api = unusedLoopbackPort();
    const int mixedPort = unusedLoopbackPort();
    Json config = minimalConfig(api, "s", {{"p1", 1}});
    config["inbounds"] = Json::array({{{"type", "mixed"}, {"tag", "in"}, {"listen", "127.0.0.1"}, {"listen_port", mixedPort}}});
    CoreProcess core;
    ASSERT_TRUE(core.start(config));
    ASSERT_TRUE(CoreProcess::waitForPort(mixedPort, CoreProcess::kPatienceMs)) << core.output().toStdString();

    {   // HTTP CONNECT
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(mixedPort));
        ASSERT_TRUE(s.waitForConnected(2000));
        s.write("CONNECT 127.0.0.1:" + QByteArray::number(echo.port()) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(readFor(s, "\r\n\r\n").startsWith("HTTP/1.1 200"));
        s.write("ping");
        EXPECT_EQ(readFor(s, "echo:ping"), QByteArray("echo:ping"));
    }
    {   // HTTP absolute-URI request
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(mixedPort));
        ASSERT_TRUE(s.waitForConnected(2000));
        s.write("GET http://127.0.0.1:" + QByteArray::number(echo.port()) + "/x HTTP/1.1\r\nHost: y\r\nProxy-Connection: close\r\n\r\n");
        const QByteArray answer = readFor(s, "hello");
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
    }
    {   // SOCKS5 CONNECT by address
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(mixedPort));
        ASSERT_TRUE(s.waitForConnected(2000));
        // Version 5, one method offered, method 0 for no authentication. The explicit length keeps
        // the final zero byte, at which the constructor would otherwise stop.
        s.write(QByteArray("\x05\x01\x00", 3));
        EXPECT_EQ(readFor(s, QByteArray("\x05\x00", 2)), QByteArray("\x05\x00", 2));
        // Version 5, command 1 (connect), a reserved zero, address type 1 (IPv4) and 127.0.0.1.
        // The port follows in network byte order: 8080, or 0x1F90, becomes the bytes 1F 90.
        QByteArray req("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
        uchar port[2];
        qToBigEndian<quint16>(echo.port(), port);
        req.append(reinterpret_cast<const char *>(port), 2);
        s.write(req);
        const QByteArray reply = readFor(s, QByteArray("\x05\x00", 2));
        // A SOCKS5 reply with an IPv4 address has 4 bytes of head, 4 of address and 2 of port.
        ASSERT_GE(reply.size(), 10);
        EXPECT_EQ(reply.left(2), QByteArray("\x05\x00", 2));
        s.write("pong");
        EXPECT_TRUE(readFor(s, "echo:pong").endsWith("echo:pong"));
    }
    {   // Destinations outside loopback are refused by the stand-in.
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(mixedPort));
        ASSERT_TRUE(s.waitForConnected(2000));
        s.write("CONNECT 192.0.2.1:443 HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(readFor(s, "\r\n\r\n").startsWith("HTTP/1.1 403"));
    }
    EXPECT_EQ(core.stop(), 0);
}

// The TUN adapter appears in a network namespace of its own and is gone after the core ends.
TEST(CoreStandin, TunAdapterInsideNamespace)
{
#ifdef _WIN32
    GTEST_SKIP();
#else
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace";
    // Root alone may not be enough, for instance in a container, so a harmless command tries it
    // first. Where unshare isn't installed, waitForFinished returns false and the test is skipped
    // too.
    QProcess probe;
    probe.start("unshare", {"-n", "true"});
    if (!probe.waitForFinished(CoreProcess::kPatienceMs) || probe.exitCode() != 0)
        GTEST_SKIP() << "no network namespaces here";

    CoreProcess core;
    Json config = minimalConfig(9090, "s", {{"p1", 1}});
    config["inbounds"] = Json::array({{{"type", "tun"}, {"tag", "tun-in"}, {"interface_name", "Kestro"}, {"address", {"172.19.0.1/30"}}}});
    // The shell runs the core in the namespace, then reports whether the adapter is still there.
    QFile f(core.configPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(config.dump()));
    f.close();
    // $0, $1 and $2 are the core, its configuration and its folder, passed after the script. A new
    // namespace has its loopback down, hence the first command. The core runs in the background so
    // that the shell can print its pid and outlive it, which keeps the namespace there for the
    // final look at the adapter.
    const QString script = QStringLiteral(
        "ip link set lo up; \"$0\" run -c \"$1\" -D \"$2\" & echo core=$!; wait $!; echo exit=$?; "
        "if ip link show Kestro >/dev/null 2>&1; then echo left=yes; else echo left=no; fi");
    QProcess &p = core.process();
    p.start("unshare", {"-n", "sh", "-c", script, coreExe(), core.configPath(), core.dir()});
    ASSERT_TRUE(p.waitForStarted(CoreProcess::kPatienceMs));
    QByteArray out;
    ASSERT_TRUE(pumpUntil([&] {
        out += p.readAll();
        return out.contains("inbound/tun: started at Kestro");
    }, 10000)) << out.toStdString();
    // A line core=4711 yields 4711. This is the core's pid and not that of p, which runs the
    // shell; unshare -n leaves pid numbering alone, so it is valid out here too.
    const QByteArray pidText = out.mid(out.indexOf("core=") + 5).split('\n').value(0).trimmed();
    // An empty text would turn into pid 0, and kill() with 0 signals the test's own process group.
    ASSERT_FALSE(pidText.isEmpty());
    // The adapter exists in the core's namespace with its address.
    QProcess show;
    show.start("nsenter", {"-t", QString::fromLatin1(pidText), "-n", "ip", "-4", "addr", "show", "dev", "Kestro"});
    ASSERT_TRUE(show.waitForFinished(CoreProcess::kPatienceMs));
    EXPECT_TRUE(show.readAllStandardOutput().contains("172.19.0.1/30"));
    ::kill(pid_t(pidText.toLongLong()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000));
    out += p.readAll();
    EXPECT_TRUE(out.contains("exit=0")) << out.toStdString();
    EXPECT_TRUE(out.contains("left=no")) << out.toStdString();
#endif
}

} // namespace

namespace {

// On the machine's own network the stand-in never creates the adapter, even as root.
TEST(CoreStandin, NoAdapterOutsideATestNamespace)
{
    const int port = unusedLoopbackPort();
    Json config = minimalConfig(port, "s", {{"p1", 1}});
    config["inbounds"] = Json::array({{{"type", "tun"}, {"tag", "tun-in"}, {"interface_name", "KestroTestNo"}, {"address", {"172.19.0.1/30"}}}});
    CoreProcess core;
    ASSERT_TRUE(core.start(config));
    // The stand-in says when its start is over, every inbound included.
    QString out;
    // A core that dies early ends the wait as well, so that it doesn't use up the whole deadline
    // before the checks below fail.
    ASSERT_TRUE(pumpUntil([&] {
        out += core.output();
        return out.contains("core started") || !core.running();
    }, CoreProcess::kPatienceMs));
    EXPECT_TRUE(out.contains("running without it")) << out.toStdString();
    EXPECT_TRUE(core.running()) << out.toStdString();
    // This has to be asked once the start is over and before stop(): earlier the adapter might not
    // have been created yet, and later the exit would have removed it.
    EXPECT_FALSE(QNetworkInterface::interfaceFromName(QStringLiteral("KestroTestNo")).isValid());
    EXPECT_EQ(core.stop(), 0);
}

} // namespace
