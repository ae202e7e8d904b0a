/*
 * Checks timers, coroutine sleeps and withTimeout on a virtual clock that moves when advance() is
 * called, then timers and sleep on the real event loop. In the virtual tests a coroutine runs to
 * its first sleep when called, and advance() resumes it, so minutes pass without waiting.
 */
#include "core/platform/async.h"
#include "core/platform/scheduler.h"
#include "support/fixtures.h"

#include <vector>

using namespace kestro;

namespace {

TEST(VirtualSchedulerTest, FiresInDueOrderAndRepeats)
{
    VirtualScheduler s;
    std::vector<QString> seen;
    auto a = s.after(300, [&] { seen.push_back(QStringLiteral("a@%1").arg(s.now())); });
    auto b = s.after(100, [&] { seen.push_back(QStringLiteral("b@%1").arg(s.now())); });
    auto c = s.every(250, [&] { seen.push_back(QStringLiteral("c@%1").arg(s.now())); });
    auto d = s.after(200, [&] { seen.push_back("never"); });
    d.cancel();
    // Inside a callback now() is the due time, not the target of 600. The order is b at 100, c at
    // 250, a at 300 and c again at 500; the next c would be due at 750.
    s.advance(600);
    EXPECT_EQ(seen, (std::vector<QString>{"b@100", "c@250", "a@300", "c@500"}));
    EXPECT_EQ(s.now(), 600);
    c.cancel();
    s.advance(10'000);
    EXPECT_EQ(seen.size(), 4u);
}

TEST(VirtualSchedulerTest, DestroyedTimerNeverFiresAndCallbackMayCancelItself)
{
    VirtualScheduler s;
    int count = 0;
    {
        auto t = s.after(10, [&] { ++count; });
    }
    // Declared before every() is called because the callback captures it by reference to cancel
    // the timer that is running it.
    Timer self;
    self = s.every(10, [&] {
        if (++count == 3)
            self.cancel();
    });
    s.advance(1000);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(s.pending(), 0u);
}

QCoro::Task<int> sleeper(Scheduler &s, std::vector<qint64> &marks)
{
    for (int i = 0; i < 3; ++i) {
        co_await s.sleep(60'000);
        marks.push_back(s.now());
    }
    co_return 7;
}

TEST(VirtualSchedulerTest, CoroutineSleepsAdvanceInVirtualTime)
{
    VirtualScheduler s;
    ScopedScheduler use(s);
    std::vector<qint64> marks;
    auto task = sleeper(s, marks);
    EXPECT_TRUE(marks.empty());
    s.advance(59'999);
    EXPECT_TRUE(marks.empty());
    // Each sleep starts at the virtual time the last one ended, so one advance to 659,999 wakes
    // all three, at 60,000, 120,000 and 180,000.
    s.advance(10 * 60'000);
    EXPECT_EQ(marks, (std::vector<qint64>{60'000, 120'000, 180'000}));
    EXPECT_TRUE(task.isReady());
}

QCoro::Task<int> slowValue(Scheduler &s, qint64 ms)
{
    co_await s.sleep(ms);
    co_return 42;
}

QCoro::Task<> failing(Scheduler &s)
{
    // Sleeping first makes the exception leave a resumed coroutine, not the initial call.
    co_await s.sleep(5);
    throw std::runtime_error("boom");
}

TEST(VirtualSchedulerTest, WithTimeoutGivesValueOrNothing)
{
    VirtualScheduler s;
    ScopedScheduler use(s);
    // The outer optional tells whether the coroutine finished, the inner one whether the value
    // came before the limit.
    std::optional<std::optional<int>> fast, slow;
    // Coroutine lambdas are kept alive as named objects: their captures live in the closure.
    auto first = [&]() -> QCoro::Task<> { fast = co_await withTimeout(slowValue(s, 100), 500); };
    auto second = [&]() -> QCoro::Task<> { slow = co_await withTimeout(slowValue(s, 900), 500); };
    auto t1 = first();
    auto t2 = second();
    s.advance(1000);
    ASSERT_TRUE(fast && slow);
    EXPECT_EQ(fast->value_or(-1), 42);
    EXPECT_FALSE(slow->has_value());

    bool threw = false;
    auto third = [&]() -> QCoro::Task<> {
        try {
            co_await withTimeout(failing(s), 500);
        } catch (const std::runtime_error &) {
            threw = true;
        }
    };
    auto t3 = third();
    s.advance(10);
    EXPECT_TRUE(threw);
}

TEST(RealSchedulerTest, SleepAndTimerRunOnTheEventLoop)
{
    RealScheduler s;
    int fired = 0;
    auto t = s.after(5, [&] { ++fired; });
    const qint64 start = s.now();
    test::run([&]() -> QCoro::Task<> { co_await s.sleep(30); }());
    // The bound is below 30 to allow for a timer that wakes slightly early.
    EXPECT_GE(s.now() - start, 25);
    EXPECT_EQ(fired, 1);
}

} // namespace
