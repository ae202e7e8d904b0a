/*
 * Builds one-shot timers, repeating timers and coroutine sleeps on two primitives, schedule and
 * unschedule, backed by QTimer objects in real time and by an ordered queue in virtual time. A
 * timer handle owns the shared state, while the queued callback holds it only weakly, so dropping
 * the handle ends the timer. The state points back to its scheduler without owning it, so a
 * scheduler must outlive the timers still active on it.
 */
#include "core/platform/scheduler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

namespace kestro {

struct Timer::State {
    Scheduler *scheduler = nullptr;
    Scheduler::Id id = 0;
    bool repeating = false;
    bool cancelled = false;
    bool fired = false;
    qint64 interval = 0;
    std::function<void()> fn;
};

// ---- Timer ----

Timer::Timer(std::shared_ptr<State> state) : _state(std::move(state)) {}
Timer::Timer(Timer &&other) noexcept : _state(std::move(other._state)) {}
Timer &Timer::operator=(Timer &&other) noexcept
{
    // The timer held so far is cancelled before the other one is taken over; self-assignment must
    // not cancel it.
    if (this != &other) {
        cancel();
        _state = std::move(other._state);
    }
    return *this;
}
Timer::~Timer() { cancel(); }

// A one-shot already counts as inactive inside its own callback, because fired is set before the
// callback runs; a repeating timer stays active until cancelled.
bool Timer::active() const
{
    return _state && !_state->cancelled && (_state->repeating || !_state->fired);
}

// ---- Scheduler ----

namespace {
Scheduler *g_override = nullptr;
}

Scheduler &Scheduler::instance()
{
    if (g_override)
        return *g_override;
    static RealScheduler real;
    return real;
}

void Scheduler::setInstance(Scheduler *scheduler)
{
    g_override = scheduler;
}

// Safe to call repeatedly and from the timer's own callback: the running callback is a copy, so
// clearing fn here does not destroy it mid-call.
void Timer::cancel()
{
    if (!_state)
        return;
    if (!_state->cancelled) {
        _state->cancelled = true;
        if (_state->scheduler && _state->id)
            _state->scheduler->unschedule(_state->id);
        _state->fn = nullptr;
    }
    _state.reset();
}

Timer Scheduler::after(qint64 ms, std::function<void()> fn)
{
    auto state = std::make_shared<Timer::State>();
    state->scheduler = this;
    state->fn = std::move(fn);
    std::weak_ptr<Timer::State> weak = state;
    state->id = schedule(ms, [weak]() {
        auto s = weak.lock();
        if (!s || s->cancelled)
            return;
        s->fired = true;
        // The entry has left the queue by now; a zero id keeps cancel() from unscheduling it
        // again.
        s->id = 0;
        auto fn = s->fn; // the callback may cancel or destroy its own timer
        if (fn)
            fn();
    });
    return Timer(state);
}

Timer Scheduler::every(qint64 ms, std::function<void()> fn)
{
    auto state = std::make_shared<Timer::State>();
    state->scheduler = this;
    state->repeating = true;
    // At least 1 ms: with 0, a re-armed timer would fall due at the same virtual time again and
    // advance() would never finish.
    state->interval = qMax<qint64>(ms, 1);
    state->fn = std::move(fn);
    armRepeating(state);
    return Timer(state);
}

void Scheduler::armRepeating(const std::shared_ptr<Timer::State> &state)
{
    std::weak_ptr<Timer::State> weak = state;
    state->id = schedule(state->interval, [weak, this]() {
        auto s = weak.lock();
        if (!s || s->cancelled)
            return;
        // Arming before the callback also lets a cancel() inside it find the new id and unschedule
        // that.
        armRepeating(s); // next period counts from this firing
        auto fn = s->fn;
        if (fn)
            fn();
    });
}

// The id is dropped, so a sleep cannot be cancelled and the coroutine must still exist when it
// falls due. A sleep of 0 still suspends; a negative one never gets here.
void Scheduler::SleepAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    scheduler->schedule(ms, [handle]() { handle.resume(); });
}

// ---- RealScheduler ----

struct RealScheduler::Impl {
    QElapsedTimer clock;
    // Starts at 1 because Timer::cancel() takes id 0 to mean that nothing is scheduled.
    Id next = 1;
    std::unordered_map<Id, QTimer *> timers;
};

RealScheduler::RealScheduler() : _impl(std::make_unique<Impl>())
{
    _impl->clock.start();
}

RealScheduler::~RealScheduler()
{
    for (auto &[id, timer] : _impl->timers)
        delete timer;
}

qint64 RealScheduler::now() const
{
    return _impl->clock.elapsed();
}

qint64 RealScheduler::wallNow() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

RealScheduler::Id RealScheduler::schedule(qint64 ms, std::function<void()> fn)
{
    const Id id = _impl->next++;
    auto *timer = new QTimer();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    Impl *impl = _impl.get();
    // The entry goes first, so the callback may schedule or unschedule freely; the timer is
    // deleted later because it is still emitting its signal.
    QObject::connect(timer, &QTimer::timeout, timer, [impl, id, timer, fn = std::move(fn)]() {
        impl->timers.erase(id);
        timer->deleteLater();
        fn();
    });
    _impl->timers.emplace(id, timer);
    // QTimer takes an int here, so longer delays are cut to 2147483647 ms, about 24.8 days.
    timer->start(static_cast<int>(qBound<qint64>(0, ms, qint64(std::numeric_limits<int>::max()))));
    return id;
}

void RealScheduler::unschedule(Id id)
{
    auto it = _impl->timers.find(id);
    if (it == _impl->timers.end())
        return;
    it->second->stop();
    it->second->deleteLater();
    _impl->timers.erase(it);
}

// ---- VirtualScheduler ----

VirtualScheduler::VirtualScheduler(qint64 wallStart) : _wallStart(wallStart) {}

VirtualScheduler::Id VirtualScheduler::schedule(qint64 ms, std::function<void()> fn)
{
    const Id id = _next++;
    const qint64 due = _now + qMax<qint64>(ms, 0);
    // Ids grow, so they order equal times: two timers due at 150 get the keys (150, 1) and (150,
    // 2).
    _queue.emplace(std::make_pair(due, id), std::move(fn));
    // Lets unschedule() rebuild the queue key from the id alone.
    _due.emplace(id, due);
    return id;
}

void VirtualScheduler::unschedule(Id id)
{
    auto it = _due.find(id);
    if (it == _due.end())
        return;
    _queue.erase(std::make_pair(it->second, id));
    _due.erase(it);
}

void VirtualScheduler::advance(qint64 ms)
{
    const qint64 target = _now + qMax<qint64>(ms, 0);
    for (;;) {
        if (_processEvents)
            QCoreApplication::processEvents();
        // Looked up afresh each round, since callbacks and processed events may add or remove
        // entries.
        auto it = _queue.begin();
        if (it == _queue.end() || it->first.first > target)
            break;
        // The clock stands at the due time during the callback, so a 100 ms repeating timer
        // started at 0 fires at 100 and 200 within advance(250), and its next firing waits at 300.
        _now = it->first.first;
        auto fn = std::move(it->second);
        _due.erase(it->first.second);
        _queue.erase(it);
        fn();
    }
    _now = target;
    if (_processEvents)
        QCoreApplication::processEvents();
}

} // namespace kestro
