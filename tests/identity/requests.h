// Helpers for the request tests against the test service: the message a task failed with, and a
// task started in the background whose end the test can wait for.
#pragma once

#include "core/storage/errors.h"
#include "support/service.h"

#include <memory>
#include <optional>
#include <typeinfo>

namespace kestro::test {

// Runs the task; the message of the E it throws, "<no error>" when it succeeds, or the type of
// any other exception.
template <typename E, typename T>
QString failure(QCoro::Task<T> task)
{
    try {
        run(std::move(task));
    } catch (const E &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QStringLiteral("<other error: %1>").arg(QString::fromUtf8(typeid(e).name()));
    }
    return QStringLiteral("<no error>");
}

struct Started {
    bool done = false;
    std::optional<QString> error; // the RYError message
};

// Starts a task without a value at once; the returned state fills in when it ends.
inline std::shared_ptr<Started> start(QCoro::Task<> task)
{
    auto out = std::make_shared<Started>();
    [](QCoro::Task<> inner, std::shared_ptr<Started> o) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (const RYError &e) {
            o->error = e.message();
        } catch (...) {
            o->error = QStringLiteral("<other error>");
        }
        o->done = true;
    }(std::move(task), out);
    return out;
}

} // namespace kestro::test
