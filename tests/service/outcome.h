// Starting a service-client request and looking at how it ended, with real or virtual time.
#pragma once

#include "core/storage/errors.h"
#include "support/service.h"

#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestro::test {

template <typename T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::optional<QString> error; // the RYError message
    bool otherError = false;
};

// Starts the task at once; the outcome fills in when it ends.
template <typename T>
std::shared_ptr<Outcome<T>> begin(QCoro::Task<T> task)
{
    auto out = std::make_shared<Outcome<T>>();
    [](QCoro::Task<T> inner, std::shared_ptr<Outcome<T>> o) -> QCoro::Task<> {
        try {
            o->value = co_await std::move(inner);
        } catch (const RYError &e) {
            o->error = e.message();
        } catch (...) {
            o->otherError = true;
        }
        o->done = true;
    }(std::move(task), out);
    return out;
}

// Runs the task to its end on real time.
template <typename T>
std::shared_ptr<Outcome<T>> settle(QCoro::Task<T> task)
{
    auto out = begin(std::move(task));
    EXPECT_TRUE(pumpUntil([&] { return out->done; }, 90'000)) << "the request did not end";
    return out;
}

} // namespace kestro::test
