#include "core/platform/async.h"
#include "core/storage/datafiles.h"
#include "core/platform/process.h"
#include "support/fixtures.h"

#include <QFile>
#include <QTemporaryDir>

using namespace kestro;
using namespace kestro::test;

namespace {

TEST(ProcessTest, ExitCodesOutputAndMissingProgram)
{
    StubEnv stubs;
    const auto ok = run(runProcess(systemProgram("icacls.exe"), {"/tmp"}, {}));
    EXPECT_TRUE(ok.started);
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_TRUE(ok.out.contains("Successfully processed 1 files"));

    stubs.setMode("icacls", "exit:5");
    EXPECT_EQ(runProcessSync(systemProgram("icacls"), {"/tmp"}).exitCode, 5);

    // A program that cannot start: 127, no output, and the reason as the error text (which the
    // callers put after their own message).
    QTemporaryDir dir;
    const QString notExecutable = dir.filePath("plain.txt");
    QFile plain(notExecutable);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("not a program");
    plain.close();
    for (const QString &program : {systemProgram("no-such-program.exe"), QStringLiteral("/nonexistent/x"), notExecutable}) {
        SCOPED_TRACE(program.toStdString());
        const auto missing = run(runProcess(program, {}, {}));
        EXPECT_EQ(missing.exitCode, 127);
        EXPECT_FALSE(missing.started);
        EXPECT_TRUE(missing.out.isEmpty());
        EXPECT_TRUE(missing.err.startsWith("cannot start ")) << missing.err.toStdString();
        const auto missingSync = runProcessSync(program, {});
        EXPECT_EQ(missingSync.exitCode, 127);
        EXPECT_EQ(missingSync.err, missing.err);
    }
}

TEST(ProcessTest, TimeLimitEndsAHangingChild)
{
    StubEnv stubs;
    stubs.setMode("whoami", "hang");
    ProcessOptions o;
    o.timeoutMs = 300;
    const auto r = run(runProcess(systemProgram("whoami"), {}, o));
    EXPECT_TRUE(r.timedOut);
    EXPECT_NE(r.exitCode, 0);
    const auto s = runProcessSync(systemProgram("whoami"), {}, o);
    EXPECT_TRUE(s.timedOut);
}

// The limit counts the run, not the start: with a limit shorter than a program takes to start, a
// hanging child is still started and then ended at the limit, never reported as one that could
// not start.
TEST(ProcessTest, AShortLimitEndsTheRunNotTheStart)
{
    StubEnv stubs;
    stubs.setMode("whoami", "hang");
    ProcessOptions o;
    o.timeoutMs = 1;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const auto r = run(runProcess(systemProgram("whoami"), {}, o));
        EXPECT_TRUE(r.started) << r.err.toStdString();
        EXPECT_TRUE(r.timedOut);
        const auto s = runProcessSync(systemProgram("whoami"), {}, o);
        EXPECT_TRUE(s.started) << s.err.toStdString();
        EXPECT_TRUE(s.timedOut);
    }
}

TEST(ProcessTest, ArgumentsAreNeverParsedByAShell)
{
    StubEnv stubs;
    const QString tricky = "a b\"; rm -rf / & echo $(x) `y`";
    runProcessSync(systemProgram("icacls"), {tricky, "/grant"});
    const auto calls = stubs.calls("icacls");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["argv"][0], tricky.toStdString());
    EXPECT_EQ(calls[0]["argv"][1], "/grant");
}

class DetachTest : public DataDirTest {};

TEST_F(DetachTest, EscapedErrorIsLoggedUnderTag)
{
    detach([]() -> QCoro::Task<> {
        throw std::runtime_error("went wrong");
        co_return;
    }(),
           "bg-refresh");
    EXPECT_TRUE(QString::fromUtf8(get("client.log")).contains("bg-refresh: went wrong"));
}

} // namespace
