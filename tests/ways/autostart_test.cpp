// Start at logon and opening web pages.
#include "core/storage/errors.h"
#include "core/ways/ops.h"
#include "core/ways/ops_win.h"
#include "core/platform/process.h"
#include "core/ways/proxymode.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>

using namespace kestro;
using namespace kestro::test;

namespace {

const QString kRun = QString::fromLatin1(kRunKey);

class AutoStartTest : public DataDirTest {
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        _stubs = std::make_unique<StubEnv>();
    }
    void TearDown() override
    {
        // The program folder override is process-wide and is cleared here so that it does not
        // reach other tests. The rest is undone in the reverse order of SetUp.
        setExeDirOverride({});
        _stubs.reset();
        DataDirTest::TearDown();
    }
    void writeState(const QString &name, const QByteArray &bytes)
    {
        QFile f(_stubs->stateDir() + "/" + name);
        // A failed ASSERT leaves just this helper, and the calling test carries on. The file is
        // closed when the helper returns, so the scripted tools then see the full content.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    std::optional<QString> runValue(const QString &name)
    {
        const auto r = runProcessSync(systemProgram("reg"), {"query", kRun, "/v", name});
        if (r.exitCode != 0)
            return std::nullopt;
        // The value is on the third line of the output, in fields separated by four blanks. The
        // leading indent makes field 0 empty, then come name, type and data. Reading from field 3
        // to the end keeps data that itself contains four blanks.
        return QString::fromUtf8(r.out).split("\r\n").value(2).section("    ", 3);
    }
    bool logonTaskExists()
    {
        // The query exits with 0 only if the task is there, so no output needs to be parsed.
        return runProcessSync(systemProgram("schtasks"), {"/query", "/tn", "KestroAppLogon"}).exitCode == 0;
    }
    std::unique_ptr<StubEnv> _stubs;
};

TEST_F(AutoStartTest, DecisionTable)
{
    struct Case {
        const char *what;
        bool inProgramFiles;
        const char *whoami;        // scripted whoami output, or null for the stand-in's own
        bool refuseTask;
        bool on;
        bool task, runValue;        // what is left in place
        bool oldTask = false;       // a logon task of an earlier choice exists
        bool oldTaskStays = false;  // and it cannot be deleted
    };
    // No row expects both a task and a Run value, as the program would then start twice at logon.
    // The task is chosen for a program under Program Files when the user's identifier is known and
    // the task can be created. Otherwise the Run value takes over, unless an old task cannot be
    // removed.
    const Case cases[] = {
        {"installed: task", true, nullptr, false, true, true, false},
        {"elsewhere: Run value", false, nullptr, false, true, false, true},
        {"no identifier: Run value", true, "\"desktop\\user\",\"unknown\"\r\n", false, true, false, true},
        {"task refused: Run value", true, nullptr, true, true, false, true},
        {"off", true, nullptr, false, false, false, false},
        {"off elsewhere", false, nullptr, false, false, false, false},
        {"moved out of Program Files: the old task goes", false, nullptr, false, true, false, true, true},
        {"task refused: the old task goes", true, nullptr, true, true, false, true, true},
        {"an old task that cannot go: no Run value beside it", false, nullptr, false, true, true, false, true, true},
        {"off with an old task", true, nullptr, false, false, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // leftovers of older versions and earlier choices
        runProcessSync(systemProgram("reg"), {"add", kRun, "/v", "RY", "/d", "old", "/f"});
        // A value under the current name with wrong content shows whether it is replaced or
        // removed, and not merely added when absent.
        runProcessSync(systemProgram("reg"), {"add", kRun, "/v", "Kestro", "/d", "stale", "/f"});
        const QString dir = c.inProgramFiles ? root() + "/ProgramFiles/Kestro" : root() + "/Apps/Kestro";
        setExeDirOverride(dir);
        if (c.whoami)
            writeState("whoami.txt", c.whoami);
        // The earlier task is made by the real code from a folder where a task is allowed, then
        // the folder of the case is restored. This has to come before the refusal files are
        // written, because a refused creation would block this task too.
        if (c.oldTask) {
            setExeDirOverride(root() + "/ProgramFiles/Kestro");
            WinOps earlier;
            run(earlier.setAutoStart(true));
            ASSERT_TRUE(logonTaskExists());
            setExeDirOverride(dir);
        }
        if (c.oldTaskStays)
            writeState("refuse-schtasks-delete", "ERROR: Access is denied.\r\n");
        if (c.refuseTask)
            writeState("refuse-schtasks-create", "ERROR: Access is denied.\r\n");

        WinOps ops;
        run(ops.setAutoStart(c.on));
        EXPECT_EQ(logonTaskExists(), c.task);
        EXPECT_EQ(runValue("RY"), std::nullopt);
        // The path is quoted because folder names may contain blanks. Where no Run value is
        // expected, the "stale" one from the start must be gone as well.
        EXPECT_EQ(runValue("Kestro"),
                  c.runValue ? std::optional<QString>("\"" + dir + "/Kestro.exe\" --background") : std::nullopt);
        // The task definition file may not be left behind, whichever way the case went.
        EXPECT_FALSE(exists("app-task.xml"));

        QFile::remove(_stubs->stateDir() + "/whoami.txt");
        QFile::remove(_stubs->stateDir() + "/refuse-schtasks-create");
        QFile::remove(_stubs->stateDir() + "/refuse-schtasks-delete");
        // Runs after the refusal files are gone, since otherwise the task of the "cannot go" case
        // would survive into the next one.
        runProcessSync(systemProgram("schtasks"), {"/delete", "/tn", "KestroAppLogon", "/f"});
    }
}

TEST_F(AutoStartTest, TaskRunsTheProgramInTheBackground)
{
    // The ampersand has a meaning in XML, so it must be escaped in the task definition. The
    // command read back below has to show it as a plain character again.
    setExeDirOverride(root() + "/ProgramFiles/K&K");
    // the proxy mode makes the same task
    run(ProxyOps::instance().setAutoStart(true));
    QFile tasks(_stubs->stateDir() + "/tasks.json");
    ASSERT_TRUE(tasks.open(QIODevice::ReadOnly));
    const Json task = Json::parse(tasks.readAll().toStdString())["KestroAppLogon"];
    EXPECT_EQ(task["command"], (root() + "/ProgramFiles/K&K/Kestro.exe").toStdString());
    EXPECT_EQ(task["arguments"], "--background");
    EXPECT_EQ(task["workdir"], (root() + "/ProgramFiles/K&K").toStdString());
    // The task names one account by its identifier. S-1-5-21- is the usual start of the
    // identifiers of machine and domain accounts.
    EXPECT_NE(task["xml"].get<std::string>().find("<UserId>S-1-5-21-"), std::string::npos);
}

TEST_F(AutoStartTest, NeitherTaskNorRunValueIsReported)
{
    setExeDirOverride(root() + "/Apps/Kestro");
    writeState("mode-reg", "exit:1");
    WinOps ops;
    // Outside Program Files only the Run value is left as a way, and reg is scripted to fail, so
    // nothing would start the program and the caller must be told. Switching off under the same
    // failure may not throw, as an exception there would fail the test.
    EXPECT_THROW(run(ops.setAutoStart(true)), RYError);
    // turning it off never reports
    run(ops.setAutoStart(false));
}

TEST_F(AutoStartTest, OnlyWebLinksAreOpened)
{
    WinOps ops;
    for (const char *url : {"https://kestro.app/help?a=1&b=2", "http://127.0.0.1:8080/x", "file:///etc/passwd",
                            "javascript:alert(1)", "https://", "ms-settings:network", "C:\\Windows\\system32\\calc.exe",
                            "  https://kestro.app", ""})
        run(ops.openUrl(QString::fromUtf8(url)));
    QFile opened(_stubs->stateDir() + "/opened-urls.txt");
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    // The address must arrive byte for byte, including "&" and the query, and in the order of the
    // calls.
    EXPECT_EQ(opened.readAll(), "https://kestro.app/help?a=1&b=2\nhttp://127.0.0.1:8080/x\n");
    const auto calls = _stubs->calls("rundll32");
    // Refused links must not start the tool at all. The ASSERT also guards the index on the next
    // line.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0]["argv"][0], "url.dll,FileProtocolHandler");
}

} // namespace
