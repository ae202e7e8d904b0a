// How the service client runs one request over its entrances: a hedged race for GETs, strictly one
// after the other for POSTs. Internal to the service client.
#pragma once

#include "core/service/api_transport.h"
#include "core/platform/async.h"
#include "core/storage/errors.h"
#include "core/platform/scheduler.h"

#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestro::api {

template <typename T>
struct RaceEnd {
    std::optional<T> value;
    // The service's own refusal (RYError): ends the request, no other entrance is tried.
    std::exception_ptr serviceError;
    // Some entrance answered with something that is not a JSON object.
    bool sawBadAnswer = false;
};

template <typename T>
using Attempt = std::function<QCoro::Task<T>(QString base, bool shared)>;
using Remember = std::function<void(const QString &base)>;

enum class Verdict { Value, Refusal, Failure };

// Sorts an attempt's failure: the service refused (RYError) or the entrance failed.
inline Verdict classify(std::exception_ptr error, bool &badAnswer)
{
    try {
        std::rethrow_exception(error);
    } catch (const RYError &) {
        return Verdict::Refusal;
    } catch (const BadAnswer &) {
        badAnswer = true;
    } catch (...) {
    }
    return Verdict::Failure;
}

template <typename T>
class Race : public std::enable_shared_from_this<Race<T>> {
public:
    Race(QStringList bases, qint64 hedgeDelay, Attempt<T> attempt, Remember remember)
        : _bases(std::move(bases)), _hedge(hedgeDelay), _attempt(std::move(attempt)), _remember(std::move(remember))
    {
    }

    // Starts the next entrance; another follows after the hedge delay unless this one ends first.
    void launch()
    {
        _timer.cancel();
        if (_complete || _next >= _bases.size())
            return;
        const QString base = _bases[_next];
        const bool shared = _next == 0; // only the first entrance uses the shared client
        ++_next;
        ++_inFlight;
        if (_next < _bases.size()) {
            std::weak_ptr<Race> weak = this->shared_from_this();
            _timer = Scheduler::instance().after(_hedge, [weak]() {
                if (auto self = weak.lock())
                    self->launch();
            });
        }
        run(this->shared_from_this(), base, shared);
    }

    Completion<std::shared_ptr<RaceEnd<T>>> done;

private:
    static QCoro::Task<> run(std::shared_ptr<Race> self, QString base, bool shared)
    {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value = co_await self->_attempt(base, shared);
        } catch (...) {
            error = std::current_exception();
        }
        --self->_inFlight;
        if (self->_complete)
            co_return; // a late answer: the request has ended
        if (!error) {
            self->_remember(base);
            self->_end->value = std::move(value);
            self->finish();
            co_return;
        }
        if (classify(error, self->_end->sawBadAnswer) == Verdict::Refusal) {
            self->_remember(base);
            self->_end->serviceError = error;
            self->finish();
            co_return;
        }
        if (self->_next < self->_bases.size())
            self->launch(); // a dead entrance does not wait for the hedge delay
        else if (self->_inFlight == 0)
            self->finish();
    }

    void finish()
    {
        _complete = true;
        _timer.cancel();
        done.set(_end);
    }

    QStringList _bases;
    qint64 _hedge;
    Attempt<T> _attempt;
    Remember _remember;
    qsizetype _next = 0;
    int _inFlight = 0;
    bool _complete = false;
    Timer _timer;
    std::shared_ptr<RaceEnd<T>> _end = std::make_shared<RaceEnd<T>>();
};

// The hedged race: first answer wins; late answers are ignored.
template <typename T>
QCoro::Task<RaceEnd<T>> race(QStringList bases, qint64 hedgeDelay, Attempt<T> attempt, Remember remember)
{
    auto state = std::make_shared<Race<T>>(std::move(bases), hedgeDelay, std::move(attempt), std::move(remember));
    auto done = state->done;
    state->launch();
    auto end = co_await done;
    co_return std::move(*end);
}

// Every entrance in order over the shared client, until one answers or refuses.
template <typename T>
QCoro::Task<RaceEnd<T>> inOrder(QStringList bases, Attempt<T> attempt, Remember remember)
{
    RaceEnd<T> end;
    for (const QString &base : bases) {
        std::exception_ptr error;
        try {
            end.value = co_await attempt(base, true);
        } catch (...) {
            error = std::current_exception();
        }
        if (!error) {
            remember(base);
            co_return end;
        }
        if (classify(error, end.sawBadAnswer) == Verdict::Refusal) {
            remember(base);
            end.serviceError = error;
            co_return end;
        }
    }
    co_return end;
}

} // namespace kestro::api
