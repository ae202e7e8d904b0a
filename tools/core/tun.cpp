/*
 * Creates and removes a TUN interface by running the system's ip program, and tells whether this
 * process may do so. On Windows the public functions only refuse or do nothing. Elsewhere
 * bringUpTun() and removeTun() go through runIp(), which spawns the program, waits with a limit
 * and turns its exit status into a bool. bringUpTun() does not call mayCreateTun(), so asking
 * first is left to the caller.
 */
#include "tun.h"

#ifndef _WIN32
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;
#endif

namespace kestro::core {

#ifdef _WIN32

bool mayCreateTun()
{
    return false;
}

bool bringUpTun(const std::string &, const std::string &, std::string *error)
{
    if (error)
        *error = "not supported";
    return false;
}

void removeTun(const std::string &) {}

#else

namespace {

// Tries fixed places in order and does not search PATH; an empty result means none is executable.
std::string ipProgram()
{
    for (const char *p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(p, X_OK) == 0)
            return p;
    return {};
}

// Runs "ip" with the arguments (its error output into a pipe), at most 10 s.
bool runIp(const std::vector<std::string> &args, std::string *error)
{
    const std::string program = ipProgram();
    if (program.empty()) {
        if (error)
            *error = "ip not found";
        return false;
    }
    // The pointers borrow from program and args, which outlive the spawn; the list must end in a
    // null.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    // O_CLOEXEC closes both pipe ends in the started program; the copy made as descriptor 2 does
    // not inherit the flag, so only stderr stays connected.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed next: while it is open, the read loop below cannot see the
    // end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        if (error)
            *error = "cannot start ip";
        return false;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // With WNOHANG a running child gives 0, so this polls every 20 ms. After a kill, the blocking
    // waitpid reaps the child.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(pipeFds[0]);
            if (error)
                *error = "ip did not finish";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string text;
    char chunk[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, std::size_t(n));
    ::close(pipeFds[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (error) {
            while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
                text.pop_back();
            *error = text;
        }
        return false;
    }
    return true;
}

} // namespace

bool mayCreateTun()
{
    // Only as root and only inside a network namespace made for it (a test's), recognised by
    // having no interface but loopback; never on the machine's own network.
    if (::geteuid() != 0 || ipProgram().empty())
        return false;
    ifaddrs *all = nullptr;
    if (::getifaddrs(&all) != 0)
        return false;
    bool onlyLoopback = true;
    for (ifaddrs *i = all; i; i = i->ifa_next)
        if (!(i->ifa_flags & IFF_LOOPBACK))
            onlyLoopback = false;
    ::freeifaddrs(all);
    return onlyLoopback;
}

bool bringUpTun(const std::string &name, const std::string &prefix, std::string *error)
{
    if (!runIp({"tuntap", "add", "dev", name, "mode", "tun"}, error))
        return false;
    if (!runIp({"addr", "add", prefix, "dev", name}, error) || !runIp({"link", "set", name, "up"}, error)) {
        // The device exists by now, so it is taken away again. removeTun() passes no error
        // pointer, which keeps the failed step's message in *error.
        removeTun(name);
        return false;
    }
    return true;
}

void removeTun(const std::string &name)
{
    runIp({"link", "del", name}, nullptr);
}

#endif

} // namespace kestro::core
