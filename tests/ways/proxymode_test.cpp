// Proxy mode: the system proxy's save, set and restore, and the process checks.
#include "core/ways/ops.h"
#include "core/platform/process.h"
#include "core/ways/proxymode.h"
#include "support/fixtures.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>

using namespace kestro;
using namespace kestro::test;

namespace {

const QString kKey = QString::fromLatin1(kInternetSettingsKey);

class SystemProxyTest : public DataDirTest {
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        _stubs = std::make_unique<StubEnv>();
    }
    void TearDown() override
    {
        _stubs.reset();
        DataDirTest::TearDown();
    }
    // The ASSERT ends only this helper, not the calling test; a failed seed is reported, but the
    // test carries on.
    void regAdd(const QString &name, const QString &type, const QString &data)
    {
        ASSERT_EQ(runProcessSync(systemProgram("reg"), {"add", kKey, "/v", name, "/t", type, "/d", data, "/f"}).exitCode, 0);
    }
    // The value as reg prints it, or none when it does not exist.
    std::optional<QString> value(const QString &name)
    {
        const auto r = runProcessSync(systemProgram("reg"), {"query", kKey, "/v", name});
        if (r.exitCode != 0)
            return std::nullopt;
        // Split at the line ends, the output is an empty line, the key, then the value line, hence
        // index 2. That line begins with four spaces, so section 0 is empty, 1 is the name, 2 the
        // type and 3 the data. Leaving the end open keeps data that itself holds four spaces
        // whole.
        const QString line = QString::fromUtf8(r.out).split("\r\n").value(2);
        return line.section("    ", 3);
    }
    // Parsing with exceptions off turns damaged text into a discarded value instead of a throw.
    Json saved() { return Json::parse(get("sysproxy-prev.json").toStdString(), nullptr, false); }
    // Counts one refresh per line of the log; a log that does not exist yet counts as 0.
    int refreshes()
    {
        QFile f(_stubs->stateDir() + "/wininet-refresh.log");
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
    }

    std::unique_ptr<StubEnv> _stubs;
};

TEST_F(SystemProxyTest, SetAndRestoreAcrossPriorStates)
{
    // An empty optional means the value does not exist before the set, which differs from existing
    // with empty data. savedEnable is the text expected in the saved file: reg prints a REG_DWORD
    // in hex, so a seeded "1" is saved as "0x1", and an absent value is saved as "".
    struct Before {
        const char *what;
        std::optional<QString> enable, server, override_;
        const char *savedEnable;
    };
    const Before cases[] = {
        {"absent", std::nullopt, std::nullopt, std::nullopt, ""},
        {"off", QString("0"), std::nullopt, std::nullopt, "0x0"},
        {"on", QString("1"), QString("proxy.corp:3128"), QString("*.corp;<local>"), "0x1"},
    };
    for (const Before &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops what the previous case left in the registry, so that "absent" really means absent.
        QFile::remove(_stubs->stateDir() + "/registry.json");
        if (c.enable)
            regAdd("ProxyEnable", "REG_DWORD", *c.enable);
        if (c.server)
            regAdd("ProxyServer", "REG_SZ", *c.server);
        if (c.override_)
            regAdd("ProxyOverride", "REG_SZ", *c.override_);
        // The log grows over the whole test, so each case counts from its own start: with two
        // refreshes per case, the third starts at 4 and expects 5 after the set and 6 after the
        // restore.
        const int refreshed = refreshes();

        ASSERT_TRUE(run(ProxyOps::setSystemProxy(7890)));
        EXPECT_EQ(value("ProxyEnable"), "0x1");
        EXPECT_EQ(value("ProxyServer"), "127.0.0.1:7890");
        EXPECT_EQ(value("ProxyOverride"), QString::fromLatin1(kProxyBypass));
        EXPECT_FALSE(value("ProxyOverride")->contains("172.2*"));
        EXPECT_EQ(saved()["enable"], c.savedEnable);
        EXPECT_EQ(saved()["server"], c.server.value_or("").toStdString());
        EXPECT_EQ(refreshes(), refreshed + 1);

        ASSERT_TRUE(run(ProxyOps::restoreSystemProxy()));
        EXPECT_FALSE(exists("sysproxy-prev.json"));
        // Restoring does not bring back an absent ProxyEnable: it ends as an explicit 0x0, the
        // same as "off". The server and bypass values, in contrast, are expected to be gone again
        // if they were absent before.
        EXPECT_EQ(value("ProxyEnable"), QString(QString(c.savedEnable) == "0x1" ? "0x1" : "0x0"));
        EXPECT_EQ(value("ProxyServer"), c.server);
        EXPECT_EQ(value("ProxyOverride"), c.override_);
        EXPECT_EQ(refreshes(), refreshed + 2);
    }
}

// The server and the bypass list may be written at the same time, but the proxy is switched on only
// once both are in place (a slow write of either is waited for), and any refused write fails the step
// without switching it on; the values saved before the first write bring everything back.
TEST_F(SystemProxyTest, SwitchedOnOnlyAfterServerAndBypassAreWritten)
{
    struct Case {
        const char *what;
        const char *value;   // whose writes the plan slows or refuses
        Json plan;
        bool ok;
    };
    const Case cases[] = {
        {"slow server", "ProxyServer", {{"delay_ms", 400}}, true},
        {"slow bypass list", "ProxyOverride", {{"delay_ms", 400}}, true},
        {"server refused", "ProxyServer", {{"exit", 5}}, false},
        {"bypass list refused", "ProxyOverride", {{"exit", 5}}, false},
        {"switch refused", "ProxyEnable", {{"exit", 5}}, false},
    };
    const QString state = _stubs->stateDir();
    // Gives the logged writes in the order they were made, or an empty list when there is no log.
    const auto writes = [&state]() {
        QFile f(state + "/registry-writes.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts) : QStringList();
    };
    // The plan is keyed by value name, for example {"ProxyServer": {"delay_ms": 400}}; values it
    // does not name are written normally.
    const auto setPlan = [&state](const Json &plan) {
        QFile f(state + "/reg-plan.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(plan.dump()));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(state + "/registry.json");
        // Seeded before the plan is set, since a plan that refuses ProxyServer would refuse this
        // write too.
        regAdd("ProxyServer", "REG_SZ", "mine:8080");
        // Forgets the seeding write, so the count of three below covers only what setSystemProxy
        // wrote.
        QFile::remove(state + "/registry-writes.log");
        setPlan({{c.value, c.plan}});

        EXPECT_EQ(run(ProxyOps::setSystemProxy(7890)), c.ok);
        const QStringList done = writes();
        EXPECT_EQ(saved()["server"], "mine:8080");
        if (c.ok) {
            // Server and bypass list may land in either order, so only the count and the last
            // entry are fixed.
            ASSERT_EQ(done.size(), 3) << done.join(", ").toStdString();
            EXPECT_EQ(done.last().toStdString(), "add ProxyEnable") << done.join(", ").toStdString();
            EXPECT_EQ(value("ProxyEnable"), "0x1");
        } else {
            // This covers the refused switch as well: a write that was turned down must not show
            // up in the log.
            EXPECT_FALSE(done.contains("add ProxyEnable")) << done.join(", ").toStdString();
            EXPECT_EQ(value("ProxyEnable"), std::nullopt);
        }

        // The refusal has to be lifted first, or it would hit the restore and the seeding of the
        // next case.
        setPlan(Json::object());
        ASSERT_TRUE(run(ProxyOps::restoreSystemProxy()));
        EXPECT_FALSE(exists("sysproxy-prev.json"));
        EXPECT_EQ(value("ProxyEnable"), "0x0");
        EXPECT_EQ(value("ProxyServer"), "mine:8080");
        EXPECT_EQ(value("ProxyOverride"), std::nullopt);
    }
}

TEST_F(SystemProxyTest, SecondSetKeepsTheFirstSavedValues)
{
    regAdd("ProxyServer", "REG_SZ", "mine:8080");
    ASSERT_TRUE(run(ProxyOps::setSystemProxy(1111)));
    ASSERT_TRUE(run(ProxyOps::setSystemProxy(2222)));
    EXPECT_EQ(saved()["server"], "mine:8080");
    EXPECT_EQ(value("ProxyServer"), "127.0.0.1:2222");
    ASSERT_TRUE(run(ProxyOps::restoreSystemProxy()));
    EXPECT_EQ(value("ProxyServer"), "mine:8080");
}

TEST_F(SystemProxyTest, DamagedSavedFileTurnsTheProxyOff)
{
    regAdd("ProxyEnable", "REG_DWORD", "1");
    regAdd("ProxyServer", "REG_SZ", "127.0.0.1:9");
    // Three kinds of damage: text that is not JSON, valid JSON that is an array and not an object,
    // and bytes that are not valid UTF-8. With no usable values to return to, the restore switches
    // the proxy off, deletes the server and still counts as done, so the file goes away.
    for (const QByteArray &damaged : {QByteArray("{not json"), QByteArray("[1,2]"), QByteArray("\xff\xfe")}) {
        put("sysproxy-prev.json", damaged);
        ASSERT_TRUE(run(ProxyOps::restoreSystemProxy()));
        EXPECT_EQ(value("ProxyEnable"), "0x0");
        EXPECT_EQ(value("ProxyServer"), std::nullopt);
        EXPECT_FALSE(exists("sysproxy-prev.json"));
    }
}

TEST_F(SystemProxyTest, FailedRestoreKeepsTheSavedValues)
{
    regAdd("ProxyServer", "REG_SZ", "mine:8080");
    ASSERT_TRUE(run(ProxyOps::setSystemProxy(7890)));
    // From here each reg call fails, so the restore cannot write. The saved file is the only
    // record of the user's values and has to survive for the retry below.
    _stubs->setMode("reg", "exit:5");
    EXPECT_FALSE(run(ProxyOps::restoreSystemProxy()));
    EXPECT_TRUE(exists("sysproxy-prev.json"));
    _stubs->setMode("reg", "");
    ASSERT_TRUE(run(ProxyOps::restoreSystemProxy()));
    EXPECT_EQ(value("ProxyServer"), "mine:8080");
}

// With reg gone the current values cannot be read. The set has to stop before saving, because a
// file of unread values would later be restored as if they were the user's.
TEST_F(SystemProxyTest, UnreadableProxyIsNeitherSavedNorChanged)
{
    _stubs->remove("reg");
    EXPECT_FALSE(run(ProxyOps::setSystemProxy(7890)));
    EXPECT_FALSE(exists("sysproxy-prev.json"));
}

TEST_F(SystemProxyTest, StoredProcessMustBeALiveCore)
{
    // a process of another program under a recorded id is not the core
    QProcess other;
    other.start("/bin/sleep", {"30"});
    ASSERT_TRUE(other.waitForStarted());
    EXPECT_FALSE(run(ProxyOps::pidAlive(other.processId())));
    EXPECT_FALSE(run(ProxyOps::pidAlive(1)));
    EXPECT_FALSE(run(ProxyOps::pidAlive(0)));

    // A recorded id may by now belong to an unrelated program. The stop must then leave that
    // process alone, with no taskkill call at all, yet still clear both records.
    put("proxy.pid", QByteArray::number(other.processId()));
    put("proxy.port", "7890");
    run(ProxyOps::instance().stop());
    EXPECT_EQ(other.state(), QProcess::Running);
    EXPECT_TRUE(_stubs->calls("taskkill").isEmpty());
    EXPECT_FALSE(exists("proxy.pid"));
    EXPECT_FALSE(exists("proxy.port"));

    // An id that is not a number counts as not running, and stop clears that record too.
    put("proxy.pid", "abc");
    EXPECT_FALSE(run(ProxyOps::instance().isRunning()));
    run(ProxyOps::instance().stop());
    EXPECT_FALSE(exists("proxy.pid"));
    other.kill();
    // Waits for the killed process to end, so the QProcess is not destroyed while its child still
    // runs.
    other.waitForFinished(5000);
}

TEST_F(SystemProxyTest, OnlyTheQuotedIdOfACoreRowCountsAsAlive)
{
    struct Case {
        const char *listing;
        bool alive;
    };
    // A row counts when its first field is the core's name in any case and its second is exactly
    // "1234". The false rows hold 1234 where a plain text search would be fooled: as the start of
    // 12345, as the end of 51234, in the memory column, in an unquoted table and beside another
    // program.
    const Case cases[] = {
        {"\"kestro-core.exe\",\"1234\",\"Console\",\"1\",\"10,240 K\"\r\n", true},
        {"\"KESTRO-CORE.EXE\",\"1234\",\"Console\",\"1\",\"10,240 K\"\r\n", true},
        {"\"kestro-core.exe\",\"12345\",\"Console\",\"1\",\"10,240 K\"\r\n", false},
        {"\"kestro-core.exe\",\"51234\",\"Console\",\"1\",\"1234 K\"\r\n", false},
        {"kestro-core.exe              1234 Console                    1     10,240 K\r\n", false},
        {"\"notepad.exe\",\"1234\",\"Console\",\"1\",\"10,240 K\"\r\n", false},
        {"INFO: No tasks are running which match the specified criteria.\r\n", false},
    };
    for (const Case &c : cases) {
        QFile listing(_stubs->stateDir() + "/tasklist.txt");
        ASSERT_TRUE(listing.open(QIODevice::WriteOnly | QIODevice::Truncate));
        listing.write(c.listing);
        // Closing flushes the text to disk before the tasklist process reads it.
        listing.close();
        EXPECT_EQ(run(ProxyOps::pidAlive(1234)), c.alive) << c.listing;
    }
}

// The wait for the core's port ends from the socket's own signals, and then frees the socket: under
// the sanitizers a socket freed before its signal returned shows as a use after free.
TEST(ProxyPortWait, SeesAListeningPortAndGivesUpOnAClosedOne)
{
    QTcpServer listening;
    // Port 0 lets the system pick a free port, so parallel runs do not collide.
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost, 0));
    struct Case {
        const char *name;
        int port;
        bool open;
    };
    for (const Case &c : {Case{"listening", listening.serverPort(), true}, Case{"closed", unusedLoopbackPort(), false}}) {
        // Each round is a separate wait with its own ending, which gives a wrongly timed free
        // several chances to show.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(run(ProxyOps::waitForPort(c.port, 1000)), c.open) << c.name;
    }
}

TEST_F(SystemProxyTest, ProxyModeHasNoStats)
{
    EXPECT_EQ(run(ProxyOps::instance().stats()), std::nullopt);
}

} // namespace
