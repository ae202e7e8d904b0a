// Stand-in for the tunnel core "kestro-core.exe".
//
//   kestro-core.exe run -c FILE -D DIR     run from a configuration until terminated
//   kestro-core.exe check -c FILE [-D DIR] check a configuration, its rule-set files included, and exit
//   kestro-core.exe version
//
// Test scripting: the file named by KS_CORE_SCRIPT, else "kestro-core-script.json" in DIR (script.h).
#include "config_check.h"
#include "control.h"
#include "mixed.h"
#include "net.h"
#include "script.h"
#include "tun.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <csignal>
#include <pthread.h>
#endif

using namespace kestro::core;

namespace {

void say(const std::string &level, const std::string &text)
{
    std::fprintf(stderr, "%s[0000] %s\n", level.c_str(), text.c_str());
    std::fflush(stderr);
}

int fatal(const std::string &text)
{
    say("FATAL", text);
    return 1;
}

// The end of the run: asked for by a termination request or by a failed late start.
struct Ending {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<int> code;

    void request(int exitCode)
    {
        std::lock_guard guard(lock);
        if (!code)
            code = exitCode;
        changed.notify_all();
    }
    int wait()
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [this] { return code.has_value(); });
        return *code;
    }
};
Ending g_ending;

#ifdef _WIN32
std::string utf8(const wchar_t *text)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? std::size_t(size - 1) : 0, '\0');
    if (size > 1)
        ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

BOOL WINAPI onConsoleEvent(DWORD)
{
    g_ending.request(0);
    // The process ends when this returns: give the run time to clean up.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return TRUE;
}
#endif

std::vector<std::string> arguments(int argc, char **argv)
{
    std::vector<std::string> args;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t **wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i)
        args.push_back(utf8(wide[i]));
    ::LocalFree(wide);
#else
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
#endif
    return args;
}

std::string environment(const char *name)
{
#ifdef _WIN32
    const std::wstring wideName(name, name + std::strlen(name));
    const wchar_t *value = ::_wgetenv(wideName.c_str());
    return value ? utf8(value) : std::string();
#else
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
#endif
}

std::optional<Json> readConfig(const std::string &path, std::string *error)
{
    std::string why;
    const auto text = readFile(path, &why);
    if (!text) {
        *error = "read config at " + path + ": " + why;
        return std::nullopt;
    }
    Json config;
    const auto problems = kestro::corecheck::checkText(*text, &config);
    if (!problems.empty()) {
        std::string lines;
        for (const auto &p : problems)
            lines += (lines.empty() ? "" : "; ") + p;
        *error = "decode config at " + path + ": " + lines;
        return std::nullopt;
    }
    return config;
}

// Opens every local rule-set file the configuration names (relative paths from the working
// folder), as the core does when it starts: a missing or unreadable file, or one that is not a
// binary rule set where the format says binary, stops the start.
bool openRuleSets(const Json &config, std::string *error)
{
    if (!config.contains("route") || !config["route"].is_object())
        return true;
    const Json list = config["route"].value("rule_set", Json::array());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Json &rs = list[i];
        if (rs.value("type", "") != "local")
            continue;
        const std::string path = rs.value("path", "");
        const std::string tag = rs.value("tag", "");
        std::string why;
        const auto text = readFile(path, &why);
        if (!text) {
            *error = "initialize rule-set[" + tag + "]: open " + path + ": " + why;
            return false;
        }
        if (rs.value("format", "") == "binary" && text->compare(0, 3, "SRS") != 0) {
            *error = "initialize rule-set[" + tag + "]: read " + path + ": invalid binary rule-set file";
            return false;
        }
    }
    return true;
}

std::string option(const std::vector<std::string> &args, const std::string &name)
{
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name)
            return args[i + 1];
    return {};
}

// Ends the process at once: the serving threads are not waited for.
[[noreturn]] void leave(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args = arguments(argc, argv);
    const std::string command = args.empty() ? std::string() : args[0];
    if (command == "version") {
        std::printf("kestro-core stand-in version 1.0.0\n");
        return 0;
    }
    if (command != "run" && command != "check")
        return fatal("unknown command \"" + command + "\"; use run -c FILE -D DIR");
    const std::string configPath = option(args, "-c");
    if (configPath.empty())
        return fatal("missing -c");
    // Termination is caught from the start, so a stop right after the first port opens is still
    // a clean exit; it is acted on once the run is set up.
#ifdef _WIN32
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::thread([stopSignals] {
        int received = 0;
        while (sigwait(&stopSignals, &received) != 0) {
        }
        g_ending.request(0);
    }).detach();
#endif
    // A check goes the way of a run up to the point where the run would open its ports: the same
    // configuration reading, the same working folder and the same rule-set files.
    std::string error;
    const auto config = readConfig(configPath, &error);
    if (!config)
        return fatal(error);
    const std::string dir = option(args, "-D");
    if (!dir.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(fsPath(dir), ignored);
        std::filesystem::current_path(fsPath(dir), ignored);
    }
    if (!openRuleSets(*config, &error))
        return fatal(error);
    if (command == "check")
        return 0;
    if (!netInit())
        return fatal("cannot start the socket layer");

    std::string scriptPath = environment("KS_CORE_SCRIPT");
    if (scriptPath.empty() && !dir.empty())
        scriptPath = dir + "/kestro-core-script.json";
    const Script script(scriptPath);
    if (const auto refused = script.refuse()) {
        const auto text = readFile(configPath);
        if (text && text->find(*refused) != std::string::npos)
            return fatal("start: the script refuses a configuration holding \"" + *refused + "\"");
    }
    // Inbounds: the mixed proxy and the TUN adapter.
    MixedProxy mixed;
    std::string tunName;
    for (const Json &in : config->value("inbounds", Json::array())) {
        const std::string type = in.value("type", "");
        if (type == "mixed") {
            const std::string listen = in.value("listen", "127.0.0.1");
            const int port = in.value("listen_port", 0);
            if (!mixed.listen(listen, std::uint16_t(port)))
                return fatal("start inbound/mixed: listen " + listen + ":" + std::to_string(port) + ": " + mixed.error());
            say("INFO", "inbound/mixed[" + in.value("tag", "") + "]: tcp server started at " + listen + ":" + std::to_string(port));
        } else if (type == "tun") {
            const std::string name = in.value("interface_name", "tun0");
            std::string prefix = "172.19.0.1/30";
            if (in.contains("address"))
                for (const Json &a : in["address"].is_array() ? in["address"] : Json::array({in["address"]}))
                    if (a.is_string() && a.get<std::string>().find(':') == std::string::npos) {
                        prefix = a.get<std::string>();
                        break;
                    }
            if (!mayCreateTun()) {
                say("WARN", "inbound/tun: not permitted to create " + name + ", running without it");
                continue;
            }
            std::string why;
            if (!bringUpTun(name, prefix, &why))
                return fatal("start inbound/tun: configure tun interface " + name + ": " + why);
            tunName = name;
            say("INFO", "inbound/tun: started at " + name + " (" + prefix + ")");
        }
    }

    // The control interface, possibly late (scripted).
    ControlServer control(*config, script);
    std::uint16_t apiPort = 0;
    if (config->contains("experimental") && (*config)["experimental"].contains("clash_api")) {
        const std::string ctl = (*config)["experimental"]["clash_api"].value("external_controller", "");
        apiPort = std::uint16_t(std::stoi(ctl.substr(ctl.rfind(':') + 1)));
    }
    auto cleanup = [&] {
        control.close();
        mixed.close();
        if (!tunName.empty()) {
            removeTun(tunName);
            say("INFO", "inbound/tun: removed " + tunName);
            tunName.clear();
        }
    };
    auto startControl = [&control, apiPort] {
        if (!control.listen(apiPort)) {
            say("FATAL", "start clash-api: listen 127.0.0.1:" + std::to_string(apiPort) + ": " + control.error());
            g_ending.request(1);
            return;
        }
        say("INFO", "clash-api: restful api listening at 127.0.0.1:" + std::to_string(apiPort));
    };
    if (apiPort) {
        const std::int64_t late = script.apiLateMs();
        if (late > 0)
            std::thread([late, startControl] {
                std::this_thread::sleep_for(std::chrono::milliseconds(late));
                startControl();
            }).detach();
        else
            startControl();
    }

    say("INFO", "core started");
    const int rc = g_ending.wait();
    if (rc == 0)
        say("INFO", "received termination, closing");
    cleanup();
    leave(rc);
}
