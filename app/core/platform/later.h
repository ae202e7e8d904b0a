// Completions set from inside a Qt signal.
#pragma once

#include "core/platform/async.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace kestro {

// Sets the completion from a later turn of the event loop. For a value found inside a Qt signal: its
// waiters may destroy the signal's sender, which Qt still uses once the handler has returned.
template <typename T>
void setLater(Completion<T> done, T value)
{
    QCoreApplication *loop = QCoreApplication::instance();
    if (!loop) {
        done.set(std::move(value));
        return;
    }
    QMetaObject::invokeMethod(
        loop, [done, value = std::move(value)]() mutable { done.set(std::move(value)); }, Qt::QueuedConnection);
}

} // namespace kestro
