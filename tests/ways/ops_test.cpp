// Ways-of-working helpers and the tunnel mode against the Windows-program stand-ins.
#include "core/storage/errors.h"
#include "core/platform/netinfo.h"
#include "core/ways/ops.h"
#include "core/ways/ops_win.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/scheduler.h"
#include "core/service/remote.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace kestro;
using namespace kestro::test;

namespace {

TEST(OpsPathTest, IsWithin)
{
    struct Case {
        const char *path, *folder;
        bool within;
    };
    // Case and slash direction do not matter, and a folder is within itself. A shared text prefix
    // is not enough: "C:\Program FilesX" starts with "C:\Program Files" but lies outside it.
    const Case cases[] = {
        {"C:\\Program Files\\Kestro", "C:\\Program Files", true},
        {"c:\\program files\\kestro", "C:\\Program Files", true},
        {"C:/Program Files/Kestro", "C:\\Program Files", true},
        {"C:\\Program Files", "C:\\Program Files", true},
        {"C:\\Program Files", "c:/program files/", false},
        {"C:\\Program Files\\", "C:\\Program Files\\", true},
        {"C:\\Program Files (x86)\\Kestro", "C:\\Program Files", false},
        {"C:\\Program FilesX", "C:\\Program Files", false},
        {"D:\\Kestro", "C:\\Program Files", false},
        {"/opt/pf/kestro", "/opt/pf", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isWithin(QString::fromUtf8(c.path), QString::fromUtf8(c.folder)), c.within) << c.path << " in " << c.folder;
}

TEST(OpsTaskXmlTest, TunnelTaskGoldenBytes)
{
    const QString xml = tunnelTaskXml("C:\\Data\\a&b \"x\"\\run.json", "C:\\Program Files\\Kestro\\core\\kestro-core.exe",
                                      "C:\\Program Files\\Kestro\\core", "C:\\ProgramData\\Kestro");
    // Paths are escaped before they are put in quotes: the quotes around the configuration path
    // stay plain while those inside it become &quot;. The boot trigger and the system account
    // S-1-5-18 let the task run with nobody logged on.
    const QString expected =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
        "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"
        "<Triggers><BootTrigger><Enabled>true</Enabled></BootTrigger></Triggers>"
        "<Principals><Principal id=\"Author\"><UserId>S-1-5-18</UserId><RunLevel>HighestAvailable</RunLevel></Principal></Principals>"
        "<Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"
        "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries><StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"
        "<AllowHardTerminate>true</AllowHardTerminate><StartWhenAvailable>true</StartWhenAvailable>"
        "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit><Priority>5</Priority>"
        "<RestartOnFailure><Interval>PT1M</Interval><Count>999</Count></RestartOnFailure></Settings>"
        "<Actions Context=\"Author\"><Exec><Command>C:\\Program Files\\Kestro\\core\\kestro-core.exe</Command>"
        "<Arguments>run -c \"C:\\Data\\a&amp;b &quot;x&quot;\\run.json\" -D \"C:\\ProgramData\\Kestro\"</Arguments>"
        "<WorkingDirectory>C:\\Program Files\\Kestro\\core</WorkingDirectory></Exec></Actions></Task>";
    EXPECT_EQ(xml, expected);

    const QByteArray bytes = utf16leWithBom(xml);
    // Two bytes of byte order mark, then two for each UTF-16 unit.
    ASSERT_EQ(bytes.size(), 2 + 2 * expected.size());
    // The length is given because the literal contains zero bytes and would otherwise end at the
    // first one.
    EXPECT_EQ(bytes.left(8), QByteArray("\xFF\xFE<\0?\0x\0", 8));
    // The XML declaration is 39 characters long, so its line break starts at byte 2 + 78 = 80.
    EXPECT_EQ(bytes.mid(2 + 2 * 39, 4), QByteArray("\r\0\n\0", 4));
    // U+4E2D is stored low byte first, as 2D 4E.
    EXPECT_EQ(utf16leWithBom(QString::fromUtf8("中&")), QByteArray("\xFF\xFE\x2D\x4E&\0", 6));
    // Text that is already escaped is escaped again, so callers must pass raw text.
    EXPECT_EQ(xmlEscape("<a & \"b\"> &amp;"), "&lt;a &amp; &quot;b&quot;&gt; &amp;amp;");
}

TEST(OpsTaskXmlTest, LogonTaskGolden)
{
    const QString xml = logonTaskXml("C:\\Program Files\\K&K", "C:\\Program Files\\K&K\\Kestro.exe", "S-1-5-21-1-2-3-1001");
    // The user's SID stands in both the trigger and the principal, so the task starts at that
    // user's logon and runs as that user. The ampersand in the folder must be escaped in the
    // command and in the working directory.
    const QString expected =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
        "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"
        "<Triggers><LogonTrigger><Enabled>true</Enabled><UserId>S-1-5-21-1-2-3-1001</UserId></LogonTrigger></Triggers>"
        "<Principals><Principal id=\"Author\"><UserId>S-1-5-21-1-2-3-1001</UserId><LogonType>InteractiveToken</LogonType>"
        "<RunLevel>HighestAvailable</RunLevel></Principal></Principals>"
        "<Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"
        "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries><StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"
        "<AllowHardTerminate>true</AllowHardTerminate><StartWhenAvailable>false</StartWhenAvailable>"
        "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit><Enabled>true</Enabled><AllowStartOnDemand>true</AllowStartOnDemand>"
        "</Settings><Actions Context=\"Author\"><Exec><Command>C:\\Program Files\\K&amp;K\\Kestro.exe</Command>"
        "<Arguments>--background</Arguments><WorkingDirectory>C:\\Program Files\\K&amp;K</WorkingDirectory></Exec></Actions></Task>";
    EXPECT_EQ(xml, expected);
}

TEST(OpsParseTest, StatsAndDigests)
{
    // The comma separates two counters; it does not group thousands.
    EXPECT_EQ(parseStats("123,456\r\n"), (AdapterStats{123, 456}));
    EXPECT_EQ(parseStats(" 0,0 "), (AdapterStats{0, 0}));
    // The last text has a first number of twenty nines, too large for 64 bits; it must be refused,
    // not wrapped or cut short.
    for (const char *bad : {"", "\r\n", "12", "12,x", "12,3,4", "-1,2", "1.5,2", "99999999999999999999,1"})
        EXPECT_FALSE(parseStats(bad).has_value()) << bad;

    // Each digest is exactly 64 upper-case hexadecimal digits; b ends in F so that its lower-case
    // form differs.
    const QString a(64, 'A'), b = QString(63, '0') + "F";
    const auto ok = parseCoreDigests(" " + a + ":" + b + "\n");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->exe, a);
    EXPECT_EQ(ok->dll, b);
    // White space is accepted around the whole text but not next to the colon. The two texts with
    // a line break inside make sure that a match on one line is not enough.
    for (const QString &bad : {QString(), a, a + ":" + b.toLower(), a + ":" + b + ":" + a, a + ";" + b, a.left(63) + ":" + b,
                               a + ":" + b + "0", a + " :" + b, a + "\n:" + b, a + ":" + b + "\n:" + a})
        EXPECT_FALSE(parseCoreDigests(bad).has_value()) << bad.toStdString();
}

// The build's digests are those of the core files it ships.
TEST(OpsParseTest, BuiltInDigestsMatchTheShippedCore)
{
    const QString core = QStringLiteral(KS_BUILD_DIR) + "/core/";
    // Without the core files there is nothing to hash, so the test is skipped instead of failing.
    if (!QFile::exists(core + "kestro-core.exe"))
        GTEST_SKIP() << "no stand-in core in this build";
    const auto digests = parseCoreDigests(builtInCoreDigests());
    ASSERT_TRUE(digests.has_value()) << builtInCoreDigests().toStdString();
    // This also needs fileSha256 to give upper-case digits, since parseCoreDigests refuses lower
    // case.
    EXPECT_EQ(digests->exe, fileSha256(core + "kestro-core.exe"));
    EXPECT_EQ(digests->dll, fileSha256(core + "ks_tun.dll"));
}

// A program folder with a shipped core, the digests of that core, and the stand-ins.
class TunnelOpsTest : public DataDirTest {
protected:
    void SetUp() override
    {
        // Comes first, because the program folder below is created under root().
        DataDirTest::SetUp();
        _stubs = std::make_unique<StubEnv>();
        setAppDir(root() + "/App");
        NetInfo::setInstance(&_net);
    }
    void TearDown() override
    {
        // The instance, folder and digest overrides are shared by the whole process. They are
        // undone here so that later tests do not see a fake that is gone or a folder from this
        // test.
        NetInfo::setInstance(nullptr);
        setExeDirOverride({});
        overrideCoreDigests(std::nullopt);
        _stubs.reset();
        DataDirTest::TearDown();
    }
    // Installs a core into dir/core that runs until ended (its process name is the core's).
    void setAppDir(const QString &dir)
    {
        _app = dir;
        QDir().mkpath(dir + "/core");
        writeFile(dir + "/core/kestro-core.exe", "#!/bin/sh\nsleep 30\n", true);
        writeFile(dir + "/core/ks_tun.dll", "driver", false);
        setExeDirOverride(dir);
        // Hashes the files just written, so it must follow both writes. The digests then stay
        // fixed, and a test that rewrites a file afterwards makes it fail the check.
        overrideCoreDigests(fileSha256(dir + "/core/kestro-core.exe") + ":" + fileSha256(dir + "/core/ks_tun.dll"));
    }
    static void writeFile(const QString &path, const QByteArray &bytes, bool executable)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        // The script must be executable to be started as the core.
        if (executable)
            f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
    QString copyDir() const { return root() + "/ProgramFiles/Kestro/core"; }
    // Gives each logged call as the program and its arguments joined by spaces, in log order; an
    // empty name takes the calls of every program. Arguments are not quoted, so one containing
    // spaces looks like several.
    QStringList argLines(const QString &prog = {}) const
    {
        QStringList lines;
        for (const Json &call : _stubs->calls(prog)) {
            QStringList parts{QString::fromStdString(call["prog"].get<std::string>())};
            for (const auto &a : call["argv"])
                parts << QString::fromStdString(a.get<std::string>());
            lines << parts.join(' ');
        }
        return lines;
    }
    // Makes the tunnel's adapter appear present, which a start waits for before it succeeds.
    void addAdapter() { _net.list = {NetInterface{"Kestro", {"172.19.0.1"}, true, false}}; }

    std::unique_ptr<StubEnv> _stubs;
    FakeNetInfo _net;
    QString _app;
    WinOps _ops;
};

TEST_F(TunnelOpsTest, PrepareCoreCopiesSkipsAndRemovesOnlyCopies)
{
    // not installed under Program Files: copied
    run(_ops.prepareCore());
    ASSERT_TRUE(QFile::exists(copyDir() + "/kestro-core.exe"));
    EXPECT_EQ(fileSha256(copyDir() + "/ks_tun.dll"), fileSha256(_app + "/core/ks_tun.dll"));

    // identical copy: left alone
    const QDateTime old = QDateTime::currentDateTime().addDays(-3);
    QFile copy(copyDir() + "/ks_tun.dll");
    ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
    // The old time serves as a marker: writing the file again would give it a new one.
    ASSERT_TRUE(copy.setFileTime(old, QFileDevice::FileModificationTime));
    copy.close();
    run(_ops.prepareCore());
    // Compared in whole seconds, as file systems may store times less exactly.
    EXPECT_EQ(QFileInfo(copyDir() + "/ks_tun.dll").lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());

    // a changed copy is replaced
    writeFile(copyDir() + "/ks_tun.dll", "tampered", false);
    run(_ops.prepareCore());
    EXPECT_EQ(fileSha256(copyDir() + "/ks_tun.dll"), fileSha256(_app + "/core/ks_tun.dll"));

    // shipped files that do not match the digests: an intact copy is checked and kept, it is what runs
    writeFile(_app + "/core/ks_tun.dll", "other driver", false);
    run(_ops.prepareCore());
    // "driver" has 6 bytes and "other driver" 12, so the size tells which file is in place.
    EXPECT_EQ(QFileInfo(copyDir() + "/ks_tun.dll").size(), QByteArray("driver").size());
    // once the copy is changed too, the new copy fails its check: the copies go, the error names the damage
    writeFile(copyDir() + "/ks_tun.dll", "tampered", false);
    try {
        run(_ops.prepareCore());
        FAIL() << "no error";
    } catch (const RYError &e) {
        EXPECT_EQ(e.message(), "连接组件已被修改或损坏，请从官网重新下载安装。");
    }
    // The core program's copy was intact, yet it goes too: the two files are kept or removed
    // together.
    EXPECT_FALSE(QFile::exists(copyDir() + "/kestro-core.exe"));
    EXPECT_FALSE(QFile::exists(copyDir() + "/ks_tun.dll"));

    // a missing shipped file
    QFile::remove(_app + "/core/ks_tun.dll");
    try {
        run(_ops.prepareCore());
        FAIL() << "no error";
    } catch (const RYError &e) {
        // With the copies gone as well, nothing can stand in for the missing file, and the message
        // differs from the one for damage.
        EXPECT_EQ(e.message(), "找不到连接组件，请重新安装。");
    }
}

TEST_F(TunnelOpsTest, InstalledCoreIsNeverDeletedAndBadDigestTextFails)
{
    setAppDir(root() + "/ProgramFiles/Kestro");
    ASSERT_TRUE(installedInProgramFiles());
    run(_ops.prepareCore());
    EXPECT_EQ(coreDir(), joinPath(_app, "core"));

    // The last text has the right shape but lower-case digits. In all three cases the files must
    // survive, since they are the installation itself and not a copy that could be made again.
    for (const QString &text : {QString(), QString("nonsense"), QString(64, 'a') + ":" + QString(64, 'a')}) {
        overrideCoreDigests(text);
        EXPECT_THROW(run(_ops.prepareCore()), RYError);
        EXPECT_TRUE(QFile::exists(_app + "/core/kestro-core.exe"));
        EXPECT_TRUE(QFile::exists(_app + "/core/ks_tun.dll"));
    }
}

TEST_F(TunnelOpsTest, StartAndStopRunTheProgramsInOrder)
{
    // Present from the beginning, so the start need not wait; false below leaves out the online
    // check.
    addAdapter();
    const QString config = root() + "/run.json";
    ASSERT_TRUE(run(_ops.start(config, false)));
    EXPECT_TRUE(run(_ops.isRunning()));
    EXPECT_FALSE(exists("task.xml"));
    const QString data = dataDir();
    // Tasks are ended before the core processes are killed. The data folder gets its owner, then
    // its access rights: full control for administrators and the system account, with inherited
    // rights removed. Only then is the task created and run. The log is read after isRunning, so
    // calls made by that are included.
    QStringList expected = {
        "schtasks /end /tn KestroTunnel",
        "schtasks /end /tn RYTunnel",
        "schtasks /delete /tn RYTunnel /f",
        "taskkill /f /im kestro-core.exe",
        "taskkill /f /im ry-core.exe",
        "tasklist /nh",
        "icacls " + data + " /setowner *S-1-5-32-544 /T /C",
        "icacls " + data + " /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F",
        "schtasks /create /tn KestroTunnel /xml " + dataPath("task.xml") + " /f",
        "schtasks /run /tn KestroTunnel",
        "tasklist /nh",
    };
    EXPECT_EQ(argLines(), expected);

    // the task runs the copy under Program Files with the configuration and the data folder
    QFile tasks(_stubs->stateDir() + "/tasks.json");
    ASSERT_TRUE(tasks.open(QIODevice::ReadOnly));
    const Json task = Json::parse(tasks.readAll().toStdString())["KestroTunnel"];
    EXPECT_EQ(task["command"], (copyDir() + "/kestro-core.exe").toStdString());
    // Plain quotes here: the XML escapes are resolved once the task is registered.
    EXPECT_EQ(task["arguments"], ("run -c \"" + config + "\" -D \"" + data + "\"").toStdString());

    // Empties the log, so that the lines below come from stopping alone.
    QFile::remove(_stubs->logFile());
    run(_ops.stop());
    EXPECT_FALSE(run(_ops.isRunning()));
    const QStringList stopped = argLines();
    ASSERT_GE(stopped.size(), 5);
    // Only the first five calls are fixed, as more may follow, for example from isRunning.
    EXPECT_EQ(stopped.mid(0, 5), (QStringList{"schtasks /end /tn KestroTunnel", "schtasks /delete /tn KestroTunnel /f",
                                              "taskkill /f /im kestro-core.exe", "taskkill /f /im ry-core.exe",
                                              "tasklist /nh"}));
    // stopping again with nothing left finishes quietly
    run(_ops.stop());
}

TEST_F(TunnelOpsTest, RefusedCreateAndRunGiveTheTrimmedOutput)
{
    addAdapter();
    struct Case {
        const char *verb;
        const char *prefix;
    };
    for (const Case &c : {Case{"create", "创建连接任务失败："}, Case{"run", "启动连接失败："}}) {
        SCOPED_TRACE(c.verb);
        const QString refuse = _stubs->stateDir() + "/refuse-schtasks-" + c.verb;
        writeFile(refuse, "\r\n ERROR: Access is denied.\r\n\r\n", false);
        try {
            run(_ops.start(root() + "/run.json", false));
            FAIL() << "no error";
        } catch (const RYError &e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.prefix) + "ERROR: Access is denied.");
        }
        // The temporary task file must go after a failure too.
        EXPECT_FALSE(exists("task.xml"));
        // Without this the second round would already stop at create and never reach run.
        QFile::remove(refuse);
    }
    run(_ops.stop());
}

TEST_F(TunnelOpsTest, AccessRightsFailuresAreLoggedAndTheStartGoesOn)
{
    addAdapter();
    _stubs->setMode("icacls", "exit:5");
    ASSERT_TRUE(run(_ops.start(root() + "/run.json", false)));
    // A failed owner change does not skip the access rights call.
    EXPECT_EQ(_stubs->calls("icacls").size(), 2);
    const QString log = QString::fromUtf8(get("client.log"));
    EXPECT_TRUE(log.contains("owner change failed")) << log.toStdString();
    EXPECT_TRUE(log.contains("access rights reset failed")) << log.toStdString();
    run(_ops.stop());
}

TEST_F(TunnelOpsTest, AStartThatGivesUpOrFailsLeavesNoTaskAndNoCore)
{
    VirtualScheduler clock;
    clock.setProcessEvents(true);
    ScopedScheduler scoped(clock);
    // Nothing listens on this port, so the check page cannot be reached.
    const QString refused = QStringLiteral("http://127.0.0.1:%1/generate_204").arg(unusedLoopbackPort());
    Remote::replace(Json{{"probes", {{"online", {refused.toStdString()}}}}});
    struct Case {
        const char *what;
        bool adapter;
        bool check;
        const char *refuse;           // a schtasks verb that fails
        std::optional<QString> error; // else the start gives false
        qint64 atLeastMs;             // virtual time the start takes before it gives up
    };
    // The first two cases use up the start's attempts and give false; the third fails with an
    // error and needs no minimum time.
    const Case cases[] = {
        {"no adapter within the attempts", false, false, nullptr, std::nullopt, 40'000},
        {"an adapter but never online", true, true, nullptr, std::nullopt, 40'000},
        {"the task does not run", true, false, "run", QStringLiteral("启动连接失败：ERROR: Access is denied."), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the adapter that an earlier case may have added.
        _net.list.clear();
        if (c.adapter)
            addAdapter();
        if (c.refuse)
            writeFile(_stubs->stateDir() + "/refuse-schtasks-" + c.refuse, "ERROR: Access is denied.\r\n", false);
        // The clock runs on from case to case, so only the difference counts.
        const qint64 began = clock.now();
        // Started without waiting, because the start sleeps on the virtual clock and only the loop
        // below moves it.
        auto outcome = launch(_ops.start(root() + "/run.json", c.check));
        // Each poll moves the clock by 250 ms, so 40 seconds of virtual time take about 160 polls.
        ASSERT_TRUE(pumpUntil([&] {
            clock.advance(250);
            return outcome->done;
        }, 60'000));
        if (c.error)
            EXPECT_EQ(outcome->error, *c.error);
        else
            EXPECT_EQ(outcome->value, std::optional<bool>(false)) << outcome->error.toStdString();
        EXPECT_GE(clock.now() - began, c.atLeastMs);
        if (c.refuse)
            QFile::remove(_stubs->stateDir() + "/refuse-schtasks-" + c.refuse);
        // the task and its core are gone, not left for the caller
        EXPECT_NE(runProcessSync(systemProgram("schtasks.exe"), {"/query", "/tn", "KestroTunnel"}).exitCode, 0);
        EXPECT_FALSE(runProcessSync(systemProgram("tasklist.exe"), {"/nh"}).out.contains("kestro-core.exe"));
    }
    // The remote configuration is shared, so it is reset for the tests that follow.
    Remote::replace(Json::object());
}

TEST_F(TunnelOpsTest, MissingShippedCoreRunsNothing)
{
    QFile::remove(_app + "/core/kestro-core.exe");
    try {
        run(_ops.start(root() + "/run.json", false));
        FAIL() << "no error";
    } catch (const RYError &e) {
        EXPECT_EQ(e.message(), "找不到连接组件，请重新安装。");
    }
    // The shipped files are checked before anything else, so a start that cannot succeed does not
    // end a tunnel already running.
    EXPECT_TRUE(_stubs->calls().isEmpty());
}

TEST_F(TunnelOpsTest, StatsFromTheAdapterScript)
{
    struct Case {
        const char *output;
        std::optional<AdapterStats> stats;
    };
    const Case cases[] = {{"1024,2048\r\n", AdapterStats{1024, 2048}}, {"", std::nullopt}, {"5,abc\r\n", std::nullopt}};
    for (const Case &c : cases) {
        writeFile(_stubs->stateDir() + "/adapter-stats.txt", c.output, false);
        EXPECT_EQ(run(_ops.stats()), c.stats) << c.output;
    }
    _stubs->setMode("powershell", "exit:1");
    QFile::remove(_stubs->stateDir() + "/adapter-stats.txt");
    // A failing script gives no value, the same as unreadable output, and does not throw.
    EXPECT_EQ(run(_ops.stats()), std::nullopt);
}

} // namespace
