#include "core/storage/write_gate.h"

#include <mutex>
#include <utility>
#include <vector>

namespace kestro {

namespace {
std::mutex g_mutex;
std::function<void()> g_wait;
bool g_holdAppends = false;
std::vector<std::function<void()>> g_held;
} // namespace

void setDataWriteWait(std::function<void()> wait)
{
    const std::lock_guard lock(g_mutex);
    if (wait)
        g_holdAppends = true;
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

void appendData(std::function<void()> append)
{
    {
        const std::lock_guard lock(g_mutex);
        if (g_holdAppends) {
            g_held.push_back(std::move(append));
            return;
        }
    }
    append();
}

void releaseDataAppends()
{
    for (;;) {
        std::vector<std::function<void()>> held;
        {
            const std::lock_guard lock(g_mutex);
            if (g_held.empty()) {
                g_holdAppends = false;
                return;
            }
            held.swap(g_held);
        }
        // Outside the lock: an append may log, which comes back here in order.
        for (auto &append : held)
            append();
    }
}

} // namespace kestro
