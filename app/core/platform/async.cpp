/*
 * Gives a task without a value the result true, so that the template's nullopt can still mean a
 * time-out.
 */
#include "core/platform/async.h"

namespace kestro {

QCoro::Task<bool> withTimeout(QCoro::Task<> task, qint64 ms)
{
    auto wrapped = [](QCoro::Task<> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    }(std::move(task));
    const auto r = co_await withTimeout<bool>(std::move(wrapped), ms);
    co_return r.has_value();
}

} // namespace kestro
