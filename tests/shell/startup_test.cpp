// The start-up work on the data folder: created, taken over for Administrators, access rights
// reset, by the stand-in icacls; failures logged and never stopping the start.
#include "shell/module_host.h"
#include "shell/startup.h"

#include "core/storage/datafiles.h"
#include "core/storage/log.h"
#include "core/platform/paths.h"
#include "support/fixtures.h"

#include <QDir>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <functional>

namespace kestro {
namespace {

using test::DataDirTest;
using test::StubEnv;

class StartupTest : public DataDirTest {
protected:
    StubEnv stubs;

    std::vector<std::vector<std::string>> icaclsCalls() const
    {
        std::vector<std::vector<std::string>> out;
        for (const Json &call : stubs.calls(QStringLiteral("icacls")))
            out.push_back(call["argv"].get<std::vector<std::string>>());
        return out;
    }
    std::vector<std::vector<std::string>> expectedCalls() const
    {
        const std::string dir = QDir::toNativeSeparators(dataDir()).toStdString();
        return {{dir, "/setowner", "*S-1-5-32-544", "/T", "/C"},
                {dir, "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F", "*S-1-5-32-544:(OI)(CI)F"}};
    }
};

TEST_F(StartupTest, CreatesTheFolderAndRestrictsIt)
{
    QDir(dataDir()).removeRecursively();
    ASSERT_FALSE(QDir(dataDir()).exists());
    const DataDirPrepared r = prepareDataDir();
    EXPECT_TRUE(r.created);
    EXPECT_TRUE(QDir(dataDir()).exists());
    EXPECT_TRUE(r.ownerSet);
    EXPECT_TRUE(r.rightsSet);
    EXPECT_EQ(icaclsCalls(), expectedCalls());
}

TEST_F(StartupTest, ExistingFolderKeepsItsFilesAndGetsTheSameRights)
{
    put(QStringLiteral("settings.json"), R"({"close":"background"})");
    put(QStringLiteral("rules/a.srs"), "x");
    prepareDataDir();
    prepareDataDir();
    EXPECT_EQ(get(QStringLiteral("settings.json")), R"({"close":"background"})");
    EXPECT_TRUE(exists(QStringLiteral("rules/a.srs")));
    auto twice = expectedCalls();
    auto once = expectedCalls();
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(icaclsCalls(), twice);
}

TEST_F(StartupTest, NoFolderNoAccessRun)
{
    blockDataDir();
    const DataDirPrepared r = prepareDataDir();
    EXPECT_FALSE(r.created);
    EXPECT_TRUE(icaclsCalls().empty());
}

TEST_F(StartupTest, FailuresAreLoggedAndTheStartGoesOn)
{
    struct Case {
        const char *mode;   // stand-in failure mode, or "missing"
        const char *logged;
        int limitMs; // the hanging run reaches the shortest limit at once; the others keep the usual one
    };
    for (const Case c : {Case{"exit:5", "exit code 5", kAccessRunTimeoutMs}, Case{"hang", "timed out", 1},
                         Case{"missing", "could not start", kAccessRunTimeoutMs}}) {
        SCOPED_TRACE(c.mode);
        QFile::remove(logPath());
        if (QString::fromLatin1(c.mode) == QLatin1String("missing")) {
            stubs.remove(QStringLiteral("icacls"));
            stubs.remove(QStringLiteral("icacls.exe"));
        } else {
            stubs.setMode(QStringLiteral("icacls"), QString::fromLatin1(c.mode));
        }
        const DataDirPrepared r = prepareDataDir(c.limitMs);
        EXPECT_TRUE(r.created);
        EXPECT_FALSE(r.ownerSet);
        EXPECT_FALSE(r.rightsSet);
        QFile log(logPath());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        EXPECT_TRUE(text.contains(QStringLiteral("datadir"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromLatin1(c.logged))) << text.toStdString();
    }
}

// Reads may overlap the runs; a write waits for them, whichever writer it is.
TEST_F(StartupTest, WritesDuringTheRunsWaitForThem)
{
    put(QStringLiteral("last-user.txt"), "ann");
    const std::vector<std::function<void()>> writers = {
        [] { writeData(QStringLiteral("last-node"), QStringLiteral("jp1")); },
        [] { deleteData(QStringLiteral("last-node")); },
    };
    constexpr int kRunMs = 300; // each run hangs until its limit
    for (size_t i = 0; i < writers.size(); ++i) {
        SCOPED_TRACE(i);
        stubs.setMode(QStringLiteral("icacls"), QStringLiteral("hang"));
        QElapsedTimer clock;
        clock.start();
        DataDirPreparation preparation;
        preparation.begin(kRunMs);
        EXPECT_EQ(readData(QStringLiteral("last-user.txt")), QStringLiteral("ann"));
        writers[i]();
        // Both runs (owner, then rights) had ended before the write went ahead.
        EXPECT_GE(clock.elapsed(), 2 * kRunMs);
        const DataDirPrepared r = preparation.finish();
        EXPECT_TRUE(r.created);
        EXPECT_FALSE(r.rightsSet);
    }
    // Once the runs are over, writes no longer wait.
    QElapsedTimer clock;
    clock.start();
    writeData(QStringLiteral("last-node"), QStringLiteral("jp2"));
    EXPECT_LT(clock.elapsed(), kRunMs);
}

// The event log does not hold the start up: its lines are kept while the runs go on and appended, in
// the order they came, once the runs have ended; nothing reaches the folder before.
TEST_F(StartupTest, LogLinesDuringTheRunsAreAppendedAfterThem)
{
    constexpr int kRunMs = 1000; // each run hangs until its limit
    stubs.setMode(QStringLiteral("icacls"), QStringLiteral("hang"));
    DataDirPreparation preparation;
    preparation.begin(kRunMs);
    logEvent(QStringLiteral("test"), QStringLiteral("first line"));
    logEvent(QStringLiteral("test"), QStringLiteral("second line"));
    // The second run has not started yet: the log did not wait for the first one.
    EXPECT_LE(icaclsCalls().size(), 1u) << "the log waited for the runs";
    EXPECT_FALSE(exists(QStringLiteral("client.log")));
    preparation.finish();
    const QString text = QString::fromUtf8(get(QStringLiteral("client.log")));
    const qsizetype first = text.indexOf(QStringLiteral("test: first line"));
    const qsizetype second = text.indexOf(QStringLiteral("test: second line"));
    const qsizetype failure = text.indexOf(QStringLiteral("access rights failed"));
    ASSERT_GE(first, 0) << text.toStdString();
    EXPECT_GT(second, first);
    EXPECT_GT(failure, second);
    // Afterwards a line is appended at once.
    logEvent(QStringLiteral("test"), QStringLiteral("third line"));
    EXPECT_TRUE(QString::fromUtf8(get(QStringLiteral("client.log"))).contains(QStringLiteral("test: third line")));
}

// The assets folder is the one the engine resolved; without an engine there is none.
TEST(ModuleHost, AssetsFolderComesFromTheEngine)
{
    KsModuleHost host{};
    host.assets_path = "/opt/kestro/data/assets";
    setModuleHost(&host);
    EXPECT_EQ(assetsDir(), QStringLiteral("/opt/kestro/data/assets"));
    host.assets_path = nullptr;
    EXPECT_TRUE(assetsDir().isEmpty());
    setModuleHost(nullptr);
    EXPECT_TRUE(assetsDir().isEmpty());
}

} // namespace
} // namespace kestro
