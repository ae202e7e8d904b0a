// The main road without the model: sign-in and the node's template from the test service -> ports
// and secret -> run configuration -> the stand-in core started directly -> control interface ready ->
// line check -> stop.
#include "config_check.h"
#include "core/engine/clash_link.h"
#include "core/engine/config.h"
#include "core/account/configrev.h"
#include "core/storage/datafiles.h"
#include "core/engine/lines.h"
#include "core/platform/paths.h"
#include "core/account/session.h"
#include "core/engine/smart.h"
#include "core/service/remote.h"
#include "core_harness.h"
#include "endpoints/endpoints.h"
#include "support/fixtures.h"
#include "support/service.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

using namespace kestro;
using namespace kestro::test;

namespace {

class MainRoad : public ServiceTest {
protected:
    // Signs in, fetches the node's template (its two lines pointing at the given loopback ports),
    // builds the run configuration for proxy mode and starts the core on it.
    void startCore(int p1Port, int p2Port, const Json &script = Json::object())
    {
        ASSERT_TRUE(pointTemplateLines(svc, quint16(p1Port), quint16(p2Port)));
        run(Session::loginRequest(QString::fromLatin1(testsvc::kTestUser), QString::fromLatin1(testsvc::kTestPassword), {}, {}));
        run(fetchTemplate(QStringLiteral("jp1")));
        ASSERT_EQ(svc.count(QStringLiteral("GET /api/v1/config")), 1);
        EXPECT_EQ(readData(QStringLiteral("tpl-node")), QStringLiteral("jp1"));
        ASSERT_TRUE(TunnelConfig::hasTemplate());
        ASSERT_TRUE(TunnelConfig::hasApi());
        // The smart mode needs the rule sets: the configuration names them and the client fetches
        // them into the data folder, as at every start (the core refuses to run without them).
        Json config = testsvc::defaultConfig(svc);
        config.erase("rev");
        svc.state()["config"] = config;
        run(fetchRemoteConfig());
        ASSERT_TRUE(pumpUntil([] {
            return QFile::exists(dataPath(QStringLiteral("rules/geosite-cn.srs"))) &&
                   QFile::exists(dataPath(QStringLiteral("rules/geoip-cn.srs")));
        }));
        run(ClashLink::prepare());
        saveSetting(QStringLiteral("netmode"), "proxy");
        saveSetting(QStringLiteral("mode"), "smart");
        const QString path = TunnelConfig::build();
        const auto text = readTextFile(path);
        ASSERT_TRUE(text.has_value());
        for (const auto &p : corecheck::checkText(text->toStdString()))
            ADD_FAILURE() << p;
        _core.script(script);
        // The core runs from the run file in the data folder, as the proxy mode starts it.
        QFile::copy(path, _core.configPath());
        QProcess &p = _core.process();
        p.start(coreExe(), {"run", "-c", path, "-D", _core.dir()});
        ASSERT_TRUE(p.waitForStarted(5000));
        _link = std::make_shared<ClashLink>(ClashLink::apiPort(), ClashLink::apiSecret());
    }
    void TearDown() override
    {
        if (_core.running())
            EXPECT_EQ(_core.stop(), 0);
        ServiceTest::TearDown();
    }

    StubEnv _stubs; // the machine id and model the sign-in asks Windows for
    CoreProcess _core;
    std::shared_ptr<ClashLink> _link;
};

TEST_F(MainRoad, ConnectsAndChoosesALine)
{
    QTcpServer p1, p2;
    ASSERT_TRUE(p1.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(p2.listen(QHostAddress::LocalHost, 0));
    startCore(p1.serverPort(), p2.serverPort());

    const QStringList lines = Lines::outsFor(Lines::proto());
    ASSERT_EQ(lines, (QStringList{"p2", "p1"}));
    QStringList marks;
    const Verdict v = run(Smart::check(_link, lines, Lines::fallbackIds(), Lines::transports(), std::nullopt,
        [&marks](const QString &m) { marks << m; }));
    EXPECT_TRUE(v.ok) << _core.output().toStdString();
    EXPECT_EQ(v.cause, Cause::none);
    ASSERT_TRUE(v.best.has_value());
    EXPECT_TRUE(lines.contains(*v.best));
    EXPECT_GE(v.delay.value_or(0), 1);
    EXPECT_EQ(marks.value(0), QStringLiteral("ready"));
    EXPECT_TRUE(marks.contains(QStringLiteral("decided")));
    // The group carries what the check chose.
    EXPECT_EQ(run(_link->now(QStringLiteral("proxy"))), v.selected);
    const auto carrying = run(_link->current());
    ASSERT_TRUE(carrying.has_value());
    EXPECT_TRUE(lines.contains(*carrying));

    // The core's local proxy answers on the prepared mixed port.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(ClashLink::mixedPort()));
    ASSERT_TRUE(s.waitForConnected(CoreProcess::kPatienceMs));
    s.write("CONNECT 127.0.0.1:" + QByteArray::number(p1.serverPort()) + " HTTP/1.1\r\n\r\n");
    QByteArray answer;
    EXPECT_TRUE(pumpUntil([&] {
        answer += s.readAll();
        return answer.contains("\r\n\r\n");
    }, CoreProcess::kPatienceMs));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200"));

    EXPECT_EQ(_core.stop(), 0);
    EXPECT_FALSE(run(_link->ready()));
}

TEST_F(MainRoad, DeadLinesWithTheInternetUpMeanTheNodeIsUnreachable)
{
    startCore(unusedLoopbackPort(), unusedLoopbackPort(), {{"lines", {{"direct", {{"delay", 12}}}}}});
    const Verdict v = run(Smart::check(_link, Lines::outsFor(Lines::proto()), Lines::fallbackIds(), Lines::transports()));
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.cause, Cause::nodeUnreachable);
    EXPECT_EQ(v.delays.size(), 2);
    EXPECT_EQ(v.selected, std::nullopt);
}

} // namespace
