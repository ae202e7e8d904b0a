/*
 * Writes named time marks to standard error when an environment variable is set; the variable is
 * looked up once per process, so later changes have no effect.
 */
#include "core/platform/startup_profile.h"

#include <QtGlobal>

#include <chrono>
#include <cstdio>

namespace kestro {

bool profiling()
{
    static const bool enabled = qEnvironmentVariableIsSet("KESTRO_PROFILE");
    return enabled;
}

void profileMark(const char *name)
{
    if (!profiling())
        return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const long long us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    std::fprintf(stderr, "profile %s %lld\n", name, us);
}

} // namespace kestro
