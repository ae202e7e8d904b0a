#include "core/storage/write_gate.h"

#include <mutex>
#include <utility>

namespace kestro {

namespace {
std::mutex g_mutex;
std::function<void()> g_wait;
} // namespace

void setDataWriteWait(std::function<void()> wait)
{
    const std::lock_guard lock(g_mutex);
    g_wait = std::move(wait);
}

void awaitDataWrites()
{
    std::function<void()> wait;
    {
        const std::lock_guard lock(g_mutex);
        wait = std::exchange(g_wait, nullptr);
    }
    // Called outside the lock: the wait itself may log what failed, which writes.
    if (wait)
        wait();
}

} // namespace kestro
