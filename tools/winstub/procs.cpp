// The stand-in machine's processes: the real processes that run under the same state folder
// (same $KS_STUB_STATE in their environment), so tests that run side by side never see or end each
// other's processes. The image name is the kernel's process name (15 characters at most, which
// "kestro-core.exe" fits); processes that have ended but are not yet reaped are left out.
#include "procs.h"

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace winstub {

namespace {

bool sameMachine(pid_t pid, const std::string &state)
{
    bool ok = false;
    const std::string environ = readFile("/proc/" + std::to_string(pid) + "/environ", &ok);
    if (!ok)
        return false;
    std::string found;
    bool has = false;
    std::istringstream in(environ);
    for (std::string entry; std::getline(in, entry, '\0');) {
        if (entry.rfind("KS_STUB_STATE=", 0) == 0) {
            found = entry.substr(14);
            has = true;
        }
    }
    return has ? found == state : state.empty();
}

} // namespace

bool readProcess(pid_t pid, ProcessInfo *info)
{
    bool ok = false;
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat", &ok);
    if (!ok)
        return false;
    // "pid (comm) state ..." where comm may itself hold parentheses
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
        return false;
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X')
        return false;
    info->pid = pid;
    info->name = stat.substr(open + 1, close - open - 1);
    long pages = 0;
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long size = 0;
    statm >> size >> pages;
    info->memKb = pages * (sysconf(_SC_PAGESIZE) / 1024);
    return true;
}

std::vector<ProcessInfo> machineProcesses()
{
    std::vector<ProcessInfo> out;
    const std::string state = env("KS_STUB_STATE");
    DIR *dir = opendir("/proc");
    if (!dir)
        return out;
    while (dirent *e = readdir(dir)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        ProcessInfo info;
        if (sameMachine(static_cast<pid_t>(pid), state) && readProcess(static_cast<pid_t>(pid), &info))
            out.push_back(info);
    }
    closedir(dir);
    std::sort(out.begin(), out.end(), [](const ProcessInfo &a, const ProcessInfo &b) { return a.pid < b.pid; });
    return out;
}

bool processAlive(pid_t pid)
{
    if (pid <= 0)
        return false;
    ProcessInfo info;
    return sameMachine(pid, env("KS_STUB_STATE")) && readProcess(pid, &info);
}

} // namespace winstub
