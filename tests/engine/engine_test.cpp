// The engine adapter: module loading, the entry on the first loop turn, the next-frame callback and
// the channel in both directions, with a small module library built beside this test.
#include "kestro_engine.h"
#include "support/fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using kestro::test::pumpUntil;

namespace {

// Must name the folder that the engine resolves relative project paths against: the tests pass
// "data\\assets" and expect this folder plus "/assets" back from the module.
QString moduleDir()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data");
}

// The functions the test module exports to let the test look inside it.
struct ModuleProbe {
    // The same file that the engine loads. Opening it a second time yields the image already in
    // the process, so the probe reads the very globals that the engine's entry call changed. They
    // outlive a single test, which is why tests compare counters with a value taken first instead
    // of with zero.
    QLibrary lib{moduleDir() + QStringLiteral("/test_module.so")};
    int entryCalls() { return fn<int (*)()>("test_module_entry_calls")(); }
    // Returned as a copy, because the export hands out a pointer into a global string that the
    // next entry call rewrites.
    std::string args() { return fn<const char *(*)()>("test_module_args")(); }
    std::string assets() { return fn<const char *(*)()>("test_module_assets")(); }
    int replies() { return fn<int (*)()>("test_module_replies")(); }
    std::string lastReply() { return fn<const char *(*)()>("test_module_last_reply")(); }
    // Works only after the entry has run, since the module sends through the host pointer it
    // stores there. The message is measured up to its first NUL, so binary data cannot go this
    // way.
    void send(const char *channel, const char *message) { fn<void (*)(const char *, const char *)>("test_module_send")(channel, message); }
    void removeEcho() { fn<void (*)()>("test_module_remove_echo")(); }
    // The module never resets this pointer, so a non-null result does not prove that the widget
    // still exists. Read it only while the view that made it is alive.
    QWidget *root() { return static_cast<QWidget *>(fn<void *(*)()>("test_module_root")()); }

    // F has to repeat the export's exact signature; the cast hides a mismatch from the compiler. A
    // library that fails to load and a symbol that is absent both end in the exception, so the
    // test fails with the name instead of calling a null pointer.
    template <typename F>
    F fn(const char *name)
    {
        auto f = reinterpret_cast<F>(lib.resolve(name));
        if (!f)
            throw std::runtime_error(std::string("missing ") + name);
        return f;
    }
};

// Lets every event that is already queued run (a few turns, no waiting for time to pass).
void drainEvents()
{
    // Callbacks run by one pass may queue more work, which the further passes pick up. Checks that
    // something did not happen rest on this, so a single pass would make them weaker.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Owns the storage that the KsProject fields point into. A copy would still point into the object
// it was copied from, so build it in place and pass the address of its project member.
struct Project {
    std::string module;
    std::vector<const char *> args;
    KsProject project{};
    explicit Project(std::string modulePath, std::vector<const char *> arguments = {})
        : module(std::move(modulePath)), args(std::move(arguments))
    {
        project.assets_path = "data\\assets";
        project.icu_data_path = "data\\icudtl.dat";
        project.module_path = module.c_str();
        project.entry_argc = static_cast<int>(args.size());
        project.entry_argv = args.data();
    }
};

class EngineTest : public ::testing::Test {
protected:
    // A test that destroys the view itself must set it to null, or it would be destroyed twice
    // here. Draining afterwards keeps leftover events from running inside the next test.
    void TearDown() override
    {
        if (view)
            ks_view_destroy(view);
        drainEvents();
    }

    // The Project lives only until this returns, while the entry runs on a later loop turn, so the
    // engine has to keep its own copy of the path and the argument array. The view pointer is
    // overwritten without destroying the old one: call this again only when the last result was
    // null.
    KsView *create(const std::string &module = "data\\test_module.so", std::vector<const char *> args = {})
    {
        Project p(module, std::move(args));
        view = ks_view_create(&p.project, 400, 688, 0);
        return view;
    }

    ModuleProbe probe;
    KsView *view = nullptr;
};

// The empty flag starts false, so an answer of zero bytes can be told from no answer at all; bytes
// looks the same in both cases.
struct Captured {
    int calls = 0;
    std::string bytes;
    bool empty = false;
};

// Matches the reply callback of ks_channel_send, with a Captured passed as user. Null data becomes
// an empty string, since building a string from a null pointer is not allowed.
void capture(const uint8_t *data, size_t size, void *user)
{
    auto *c = static_cast<Captured *>(user);
    ++c->calls;
    c->bytes = data ? std::string(reinterpret_cast<const char *>(data), size) : std::string();
    c->empty = size == 0;
}

TEST_F(EngineTest, EntryRunsOnTheFirstLoopTurnWithResolvedPaths)
{
    const int before = probe.entryCalls();
    ASSERT_NE(create("data\\test_module.so", {"--background", "x y"}), nullptr);
    EXPECT_EQ(probe.entryCalls(), before) << "the entry must not run inside ks_view_create";
    EXPECT_NE(ks_view_native_window(view), 0);
    ASSERT_TRUE(pumpUntil([&] { return probe.entryCalls() == before + 1; }, 5000));
    EXPECT_EQ(probe.args(), "--background|x y");
    // The project gave a relative path with a backslash; the module must see an absolute one with
    // forward slashes.
    EXPECT_EQ(QString::fromStdString(probe.assets()), QDir::cleanPath(moduleDir() + "/assets"));
    drainEvents();
    EXPECT_EQ(probe.entryCalls(), before + 1);
}

TEST_F(EngineTest, MissingModuleOrEntryGivesNull)
{
    // Three ways to fail: no such file, a module meant to lack the entry, and an empty path. Each
    // must be reported by the return value at once, not on a later loop turn.
    for (const char *module : {"data\\no_such_module.so", "data/test_module_noentry.so", ""}) {
        SCOPED_TRACE(module);
        EXPECT_EQ(create(module), nullptr);
    }
    // Nothing of a failed attempt stays behind: a good module still starts.
    const int before = probe.entryCalls();
    // Also covers an absolute path, where the other tests use a relative one.
    ASSERT_NE(create((moduleDir() + "/test_module.so").toStdString()), nullptr);
    EXPECT_TRUE(pumpUntil([&] { return probe.entryCalls() == before + 1; }, 5000));
}

TEST_F(EngineTest, NextFrameFiresOnceWhenTheRootIsLaidOut)
{
    const int before = probe.entryCalls();
    ASSERT_NE(create(), nullptr);
    struct Frame {
        // The -1 below cannot equal a real call count, so a callback that never recorded anything
        // cannot pass the check.
        int fired = 0;
        int entryCallsAtFire = -1;
        QSize rootSize;
        ModuleProbe *probe;
    } frame{0, -1, {}, &probe};
    // The callback reads the count and the root size itself, at the moment it fires. Reading them
    // after the wait would also accept a frame reported before the entry or before layout.
    ks_view_set_next_frame_callback(view, [](void *user) {
        auto *f = static_cast<Frame *>(user);
        ++f->fired;
        f->entryCallsAtFire = f->probe->entryCalls();
        if (QWidget *root = f->probe->root())
            f->rootSize = root->size();
    }, &frame);
    ASSERT_TRUE(pumpUntil([&] { return frame.fired > 0; }, 5000));
    EXPECT_EQ(frame.entryCallsAtFire, before + 1);
    // Laid out although the window was never shown (a hidden host window never paints).
    EXPECT_EQ(frame.rootSize, QSize(400, 688));
    drainEvents();
    // Asks for one more frame: the callback was used up by the first one, so the count has to stay
    // at 1.
    ks_view_force_redraw(view);
    drainEvents();
    EXPECT_EQ(frame.fired, 1);

    // A callback set later fires once after the next frame too.
    ks_view_set_next_frame_callback(view, [](void *user) { ++static_cast<Frame *>(user)->fired; }, &frame);
    ASSERT_TRUE(pumpUntil([&] { return frame.fired == 2; }, 5000));
    drainEvents();
    EXPECT_EQ(frame.fired, 2);
}

TEST_F(EngineTest, NoFrameWhenTheEntryGivesNoRoot)
{
    // The module reads this variable when its entry runs, not when the view is created, so it has
    // to stay set until the wait below is over. The entry counts the call before it gives up, so
    // the counter still shows that it ran.
    qputenv("KS_TEST_MODULE_FAIL", "1");
    const int before = probe.entryCalls();
    ASSERT_NE(create(), nullptr);
    int fired = 0;
    ks_view_set_next_frame_callback(view, [](void *user) { ++*static_cast<int *>(user); }, &fired);
    const bool entered = pumpUntil([&] { return probe.entryCalls() == before + 1; }, 5000);
    // Cleared before the assertion, which leaves the test on failure and would let the variable
    // reach later tests.
    qunsetenv("KS_TEST_MODULE_FAIL");
    ASSERT_TRUE(entered);
    drainEvents();
    EXPECT_EQ(fired, 0);
}

TEST_F(EngineTest, HostCallsReachTheModuleAndComeBack)
{
    const int before = probe.entryCalls();
    ASSERT_NE(create(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return probe.entryCalls() == before + 1; }, 5000));

    Captured echo, unknown;
    // Holds a NUL and a byte that is not valid UTF-8, hence the explicit length of 5. Code that
    // treated messages as C strings would echo only the first byte.
    const std::string payload("\x01\x00\xffok", 5);
    ks_channel_send(view, "test/echo", reinterpret_cast<const uint8_t *>(payload.data()), payload.size(), capture, &echo);
    ks_channel_send(view, "test/none", reinterpret_cast<const uint8_t *>("x"), 1, capture, &unknown);
    EXPECT_EQ(echo.calls, 0) << "calls are delivered on a later loop turn";
    ASSERT_TRUE(pumpUntil([&] { return echo.calls == 1 && unknown.calls == 1; }, 5000));
    EXPECT_EQ(echo.bytes, "echo:" + payload);
    EXPECT_TRUE(unknown.empty);

    // A removed handler answers like a missing one.
    probe.removeEcho();
    Captured removed;
    ks_channel_send(view, "test/echo", reinterpret_cast<const uint8_t *>("x"), 1, capture, &removed);
    ASSERT_TRUE(pumpUntil([&] { return removed.calls == 1; }, 5000));
    EXPECT_TRUE(removed.empty);
    drainEvents();
    EXPECT_EQ(echo.calls, 1);
}

TEST_F(EngineTest, ModuleCallsReachTheHostWhichMayAnswerLater)
{
    const int before = probe.entryCalls();
    ASSERT_NE(create(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return probe.entryCalls() == before + 1; }, 5000));

    struct Host {
        std::vector<std::string> calls;
        KsReply *pending = nullptr;
    } host;
    ks_channel_set_handler(view, "kestro/native", [](const uint8_t *m, size_t n, KsReply *reply, void *user) {
        auto *h = static_cast<Host *>(user);
        h->calls.emplace_back(reinterpret_cast<const char *>(m), n);
        // The reply handle is kept after the handler returns, so it must stay valid until
        // ks_channel_reply is called on it.
        h->pending = reply; // answered later
    }, &host);

    const int replies = probe.replies();
    probe.send("kestro/native", "windowDrag");
    EXPECT_TRUE(host.calls.empty());
    ASSERT_TRUE(pumpUntil([&] { return host.calls.size() == 1; }, 5000));
    EXPECT_EQ(host.calls[0], "windowDrag");
    drainEvents();
    EXPECT_EQ(probe.replies(), replies) << "no answer before the host replies";
    ks_channel_reply(host.pending, reinterpret_cast<const uint8_t *>("done"), 4);
    ASSERT_TRUE(pumpUntil([&] { return probe.replies() == replies + 1; }, 5000));
    EXPECT_EQ(probe.lastReply(), "done");

    // No handler for a channel, or a removed one: the module gets the empty reply.
    probe.send("other/channel", "x");
    ASSERT_TRUE(pumpUntil([&] { return probe.replies() == replies + 2; }, 5000));
    // The last reply was "done" before, so the empty text shows that a new, empty reply arrived.
    EXPECT_EQ(probe.lastReply(), "");
    ks_channel_set_handler(view, "kestro/native", nullptr, nullptr);
    probe.send("kestro/native", "windowClose");
    ASSERT_TRUE(pumpUntil([&] { return probe.replies() == replies + 3; }, 5000));
    // Still the one call from before: windowClose was answered without reaching the removed
    // handler.
    EXPECT_EQ(host.calls.size(), 1u);
}

TEST_F(EngineTest, NothingArrivesAfterTheViewIsDestroyed)
{
    const int before = probe.entryCalls();
    ASSERT_NE(create(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return probe.entryCalls() == before + 1; }, 5000));
    Captured echo;
    int fired = 0;
    // The call and the frame callback are both pending when the view goes away, with no loop turn
    // in between. Their user pointers belong to the caller, so destroying the view has to drop
    // them rather than deliver late.
    ks_channel_send(view, "test/echo", reinterpret_cast<const uint8_t *>("x"), 1, capture, &echo);
    ks_view_set_next_frame_callback(view, [](void *user) { ++*static_cast<int *>(user); }, &fired);
    ks_view_destroy(view);
    view = nullptr;
    drainEvents();
    EXPECT_EQ(echo.calls, 0);
    EXPECT_EQ(fired, 0);
}

} // namespace

namespace {

TEST(EngineLoop, RunReturnsTheCodeGivenToQuit)
{
    // The function answers for the engine that was linked, the macro for the header this test was
    // compiled with.
    EXPECT_EQ(ks_engine_api_version(), KS_ENGINE_API_VERSION);
    EXPECT_EQ(ks_monitor_dpi(0), 96u); // offscreen: one screen at scale 1
    // The zero timer fires only once the loop is running, so the quit comes from inside it. A code
    // other than 0 cannot be mistaken for a default result.
    QTimer::singleShot(0, [] { ks_engine_quit(7); });
    EXPECT_EQ(ks_engine_run(), 7);
}

} // namespace
