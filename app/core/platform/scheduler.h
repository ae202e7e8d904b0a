// Time for the whole module: monotonic and wall clocks, one-shot and repeating timers, coroutine
// sleeps. The real scheduler runs on Qt timers; the virtual one is advanced by tests.
#pragma once

#include <QtGlobal>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

namespace kestro {

class Scheduler;

// How long ago a stored time was (both in milliseconds since the epoch). None for a time that lies
// ahead of now (a clock that was set forward once) or is too far back to subtract: a stored time is
// outside input, and either kind counts as "long ago" wherever it decides freshness.
inline std::optional<qint64> ageOf(qint64 now, qint64 at)
{
    qint64 age = 0;
    if (at > now || __builtin_sub_overflow(now, at, &age))
        return std::nullopt;
    return age;
}

// A time stored in whole seconds, in milliseconds; none when the product does not fit.
inline std::optional<qint64> secondsToMs(qint64 seconds)
{
    qint64 ms = 0;
    if (__builtin_mul_overflow(seconds, qint64(1000), &ms))
        return std::nullopt;
    return ms;
}

// A cancellable timer; cancels itself when destroyed. Move-only.
class Timer {
public:
    Timer() = default;
    Timer(Timer &&other) noexcept;
    Timer &operator=(Timer &&other) noexcept;
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;
    ~Timer();

    void cancel();
    bool active() const;

private:
    friend class Scheduler;
public:
    struct State; // opaque
private:
    explicit Timer(std::shared_ptr<State> state);
    std::shared_ptr<State> _state;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Milliseconds on a monotonic clock.
    virtual qint64 now() const = 0;
    // Milliseconds since the epoch.
    virtual qint64 wallNow() const = 0;

    // Runs fn once after ms; the returned timer cancels it.
    [[nodiscard]] Timer after(qint64 ms, std::function<void()> fn);
    // Runs fn every ms until cancelled.
    [[nodiscard]] Timer every(qint64 ms, std::function<void()> fn);

    // co_await scheduler.sleep(ms)
    struct SleepAwaiter {
        Scheduler *scheduler;
        qint64 ms;
        bool await_ready() const noexcept { return ms < 0; }
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}
    };
    SleepAwaiter sleep(qint64 ms) { return SleepAwaiter{this, ms}; }

    // The scheduler in use by the module (real unless a test installed another).
    static Scheduler &instance();
    static void setInstance(Scheduler *scheduler); // nullptr restores the real one

protected:
    using Id = std::uint64_t;
    virtual Id schedule(qint64 ms, std::function<void()> fn) = 0;
    virtual void unschedule(Id id) = 0;

private:
    friend class Timer;
    void armRepeating(const std::shared_ptr<Timer::State> &state);
};

// Qt timers and the system clocks.
class RealScheduler : public Scheduler {
public:
    RealScheduler();
    ~RealScheduler() override;
    qint64 now() const override;
    qint64 wallNow() const override;

protected:
    Id schedule(qint64 ms, std::function<void()> fn) override;
    void unschedule(Id id) override;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// Test time: nothing moves until advance() is called.
class VirtualScheduler : public Scheduler {
public:
    explicit VirtualScheduler(qint64 wallStart = 1767225600000LL);
    qint64 now() const override { return _now; }
    qint64 wallNow() const override { return _wallStart + _now; }

    // Moves time forward by ms, firing every timer that falls due, in order of due time (equal
    // times in order of scheduling). Timers scheduled while advancing fire too when they fall due.
    void advance(qint64 ms);
    // Fires what is due now without moving time.
    void runDue() { advance(0); }
    // Number of timers waiting.
    std::size_t pending() const { return _queue.size(); }
    // Time until the earliest waiting timer falls due; -1 when none waits.
    qint64 nextDueIn() const { return _queue.empty() ? -1 : _queue.begin()->first.first - _now; }
    // Number of timers scheduled so far (tests wait for code on real I/O to reach its next limit).
    std::size_t scheduled() const { return static_cast<std::size_t>(_next - 1); }
    // Also process Qt's posted events between timers (for code mixing timers with real I/O).
    void setProcessEvents(bool on) { _processEvents = on; }

protected:
    Id schedule(qint64 ms, std::function<void()> fn) override;
    void unschedule(Id id) override;

private:
    qint64 _now = 0;
    qint64 _wallStart;
    Id _next = 1;
    bool _processEvents = false;
    std::map<std::pair<qint64, Id>, std::function<void()>> _queue;
    std::unordered_map<Id, qint64> _due;
};

// Installs a scheduler for the lifetime of this object (tests).
class ScopedScheduler {
public:
    explicit ScopedScheduler(Scheduler &scheduler) { Scheduler::setInstance(&scheduler); }
    ~ScopedScheduler() { Scheduler::setInstance(nullptr); }
};

} // namespace kestro
