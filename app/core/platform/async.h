// Helpers for coroutines on the module's event loop.
#pragma once

#include "core/platform/scheduler.h"

#include <QString>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

namespace kestro {

// Logs an escaped exception under the tag in the event log; never lets secrets in (only the error's
// own text). It lives with the event log (core/storage/errors.cpp).
void logDetachedError(const QString &tag, std::exception_ptr error);

// Keeps a task running on its own; any exception it throws is logged under tag.
template <typename T>
void detach(QCoro::Task<T> &&task, QString tag)
{
    [](QCoro::Task<T> inner, QString name) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            logDetachedError(name, std::current_exception());
        }
    }(std::move(task), std::move(tag));
}

// A one-shot value that one or more coroutines can wait for.
template <typename T>
class Completion {
    struct State {
        std::optional<T> value;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    Completion() : _state(std::make_shared<State>()) {}

    bool done() const { return _state->value.has_value(); }
    // The first call wins; later calls are ignored.
    void set(T value)
    {
        if (_state->value)
            return;
        _state->value = std::move(value);
        auto waiters = std::move(_state->waiters);
        auto keep = _state;
        for (auto h : waiters)
            h.resume();
    }
    const T &value() const { return *_state->value; }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        T await_resume() { return *state->value; }
    };
    Awaiter operator co_await() const { return Awaiter{_state}; }

private:
    std::shared_ptr<State> _state;
};

// Waits for the task at most ms on the module scheduler. nullopt on time-out (the task goes on
// and its late result is dropped); an exception of the task is rethrown.
template <typename T>
QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, qint64 ms)
{
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
        bool timedOut = false;
    };
    Completion<std::shared_ptr<Outcome>> done;
    auto timer = Scheduler::instance().after(ms, [done]() mutable {
        auto o = std::make_shared<Outcome>();
        o->timedOut = true;
        done.set(o);
    });
    [](QCoro::Task<T> inner, Completion<std::shared_ptr<Outcome>> d) -> QCoro::Task<> {
        auto o = std::make_shared<Outcome>();
        try {
            o->value = co_await std::move(inner);
        } catch (...) {
            o->error = std::current_exception();
        }
        d.set(o);
    }(std::move(task), done);
    auto outcome = co_await done;
    timer.cancel();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if (outcome->timedOut)
        co_return std::nullopt;
    co_return std::move(outcome->value);
}

// The same for a task without a value: true when it finished in time.
QCoro::Task<bool> withTimeout(QCoro::Task<> task, qint64 ms);

} // namespace kestro
