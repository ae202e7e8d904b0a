// When running as root, a test moves into a network namespace of its own, so the core's adapter
// never reaches the machine's; it returns to the original namespace at the end.
#pragma once

#include "core/platform/process.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace kestro::test {

class PrivateNetwork {
public:
    PrivateNetwork()
    {
        if (geteuid() != 0)
            return;
        _original = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (_original < 0 || ::unshare(CLONE_NEWNET) != 0) {
            close();
            return;
        }
        runProcessSync(QStringLiteral("ip"), {"link", "set", "lo", "up"});
    }
    ~PrivateNetwork()
    {
        if (_original >= 0)
            ::setns(_original, CLONE_NEWNET);
        close();
    }
    PrivateNetwork(const PrivateNetwork &) = delete;
    PrivateNetwork &operator=(const PrivateNetwork &) = delete;
    // Whether the test runs in its own namespace.
    bool active() const { return _original >= 0; }

private:
    void close()
    {
        if (_original >= 0)
            ::close(_original);
        _original = -1;
    }
    int _original = -1;
};

} // namespace kestro::test
