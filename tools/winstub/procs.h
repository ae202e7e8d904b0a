// Processes of the stand-in machine (see procs.cpp).
#pragma once

#include "stub.h"

#include <sys/types.h>

namespace winstub {

struct ProcessInfo {
    pid_t pid = 0;
    std::string name;   // image name
    long memKb = 0;     // resident memory
};

bool readProcess(pid_t pid, ProcessInfo *info);
// Every live process of this stand-in machine, by process id.
std::vector<ProcessInfo> machineProcesses();
bool processAlive(pid_t pid);

} // namespace winstub
