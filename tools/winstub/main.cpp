// Stand-in for the Windows programs the client runs (schtasks, taskkill, tasklist, icacls, whoami,
// reg, powershell, rundll32). The program it plays is chosen by the name it was started under.
//
// Every call is appended to $KS_STUB_LOG as one JSON line: {"prog", "argv", "env": {...}}.
// State lives in $KS_STUB_STATE. A failure mode per program comes from the variable
// KS_STUB_MODE_<PROG> or the file <state>/mode-<prog>: "exit:N" (exit with N, no output),
// "hang" (never ends), "garbage" (prints nonsense and exits 0), "echo:TEXT" (prints TEXT and
// exits 0), "crash" (dies by a signal); unset or "ok" plays the program.
#include "stub.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

namespace {

using namespace winstub;

std::string programName(const char *argv0)
{
    std::string name = argv0 ? argv0 : "";
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    name = lower(name);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
        name.resize(name.size() - 4);
    return name;
}

void logCall(const std::string &prog, const Args &args)
{
    const std::string path = env("KS_STUB_LOG");
    if (path.empty())
        return;
    Json line;
    line["prog"] = prog;
    line["argv"] = args;
    Json e = Json::object();
    for (const char *name : {"KS_IN", "KS_STUB_TAG"}) {
        if (const char *v = std::getenv(name))
            e[name] = v;
    }
    line["env"] = e;
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

std::string modeFor(const std::string &prog)
{
    std::string upper = prog;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string state = stateDir();
    if (!state.empty()) {
        bool ok = false;
        std::string m = readFile(state + "/mode-" + prog, &ok);
        while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' '))
            m.pop_back();
        if (ok && !m.empty())
            return m;
    }
    return env(("KS_STUB_MODE_" + upper).c_str());
}

} // namespace

int main(int argc, char **argv)
{
    const std::string prog = programName(argv[0]);
    Args args(argv + 1, argv + argc);
    logCall(prog, args);

    const std::string mode = modeFor(prog);
    if (mode == "hang") {
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (mode.rfind("exit:", 0) == 0)
        return std::atoi(mode.c_str() + 5);
    if (mode == "garbage") {
        std::fputs("\x01\xff garbage \xfe\n", stdout);
        return 0;
    }
    if (mode.rfind("echo:", 0) == 0) {
        std::fputs((mode.substr(5) + "\r\n").c_str(), stdout);
        return 0;
    }
    if (mode == "crash")
        std::abort();

    static const std::map<std::string, std::function<int(const Args &)>> programs = {
        {"powershell", runPowershell},
        {"icacls", runIcacls},
        {"reg", runReg},
        {"schtasks", runSchtasks},
        {"tasklist", runTasklist},
        {"taskkill", runTaskkill},
        {"whoami", runWhoami},
        {"rundll32", runRundll32},
    };
    const auto it = programs.find(prog);
    if (it == programs.end()) {
        std::fprintf(stderr, "winstub: %s is not played yet\n", prog.c_str());
        return 1;
    }
    return it->second(args);
}
