// powershell.exe: the scripts the client runs, recognised by what they call.
#include "stub.h"

#include <cstdio>
#include <filesystem>
#include <openssl/sha.h>

namespace winstub {

namespace {

// Stand-in for machine-scope data protection: a reversible transform under a per-"machine" secret
// (the state folder's "machine-secret", so a key protected on one stand-in machine does not open on
// another).
const std::string kMagic = "KSDP1";

std::string machineSecret()
{
    const std::string dir = stateDir();
    if (!dir.empty()) {
        bool ok = false;
        const std::string s = readFile(dir + "/machine-secret", &ok);
        if (ok && !s.empty())
            return s;
    }
    return "stub-machine-secret";
}

// Identifies the stand-in machine, so that protected data of another one is refused.
std::string machineMark()
{
    const std::string secret = machineSecret();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(secret.data()), secret.size(), digest);
    return std::string(reinterpret_cast<const char *>(digest), 8);
}

std::string transform(const std::string &data)
{
    const std::string secret = machineSecret();
    std::string out = data;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ secret[i % secret.size()] ^ static_cast<char>(i * 31));
    return out;
}

int protect(bool unprotect)
{
    std::string input;
    if (!base64Decode(env("KS_IN"), &input)) {
        std::fputs("Exception calling \"FromBase64String\": The input is not a valid Base-64 string.\r\n", stderr);
        return 1;
    }
    std::string output;
    if (!unprotect) {
        output = kMagic + machineMark() + transform(input);
    } else {
        const std::string head = kMagic + machineMark();
        if (input.rfind(head, 0) != 0) {
            std::fputs("Exception calling \"Unprotect\": The data is invalid.\r\n", stderr);
            return 1;
        }
        output = transform(input.substr(head.size()));
    }
    std::fputs((base64Encode(output) + "\r\n").c_str(), stdout);
    return 0;
}

// The computer model: "Manufacturer Model" trimmed, then the system caption, one per line, from
// <state>/computer.json {"manufacturer", "model", "caption"} (defaults below for missing fields).
int computerModel()
{
    const Json c = loadState("computer.json");
    auto field = [&c](const char *name, const char *fallback) {
        const auto it = c.find(name);
        return it != c.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
    };
    std::string machine = field("manufacturer", "Stub Computers") + " " + field("model", "Model 7");
    while (!machine.empty() && machine.front() == ' ')
        machine.erase(machine.begin());
    while (!machine.empty() && machine.back() == ' ')
        machine.pop_back();
    std::fputs((machine + "\r\n" + field("caption", "Microsoft Windows 11 Pro") + "\r\n").c_str(), stdout);
    return 0;
}

// Statistics of the adapter "Kestro": "received,sent". <state>/adapter-stats.txt, when present, is
// printed as it stands; otherwise the counters of a real interface of that name in this network
// namespace; nothing when there is none.
int adapterStats()
{
    const std::string dir = stateDir();
    bool ok = false;
    if (!dir.empty()) {
        const std::string scripted = readFile(dir + "/adapter-stats.txt", &ok);
        if (ok) {
            std::fputs(scripted.c_str(), stdout);
            return 0;
        }
    }
    const std::string base = "/sys/class/net/Kestro/statistics/";
    bool rxOk = false, txOk = false;
    std::string rx = readFile(base + "rx_bytes", &rxOk);
    std::string tx = readFile(base + "tx_bytes", &txOk);
    if (!rxOk || !txOk)
        return 0;
    while (!rx.empty() && (rx.back() == '\n' || rx.back() == '\r'))
        rx.pop_back();
    while (!tx.empty() && (tx.back() == '\n' || tx.back() == '\r'))
        tx.pop_back();
    std::fputs((rx + "," + tx + "\r\n").c_str(), stdout);
    return 0;
}

// Tells WinINet that its settings changed; each call is counted in <state>/wininet-refresh.log.
int refreshWinInet()
{
    const std::string dir = stateDir();
    if (!dir.empty()) {
        bool ok = false;
        const std::string old = readFile(dir + "/wininet-refresh.log", &ok);
        writeFile(dir + "/wininet-refresh.log", old + "refresh\n");
    }
    return 0;
}

} // namespace

int runPowershell(const Args &args)
{
    std::string script;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (ieq(args[i], "-Command")) {
            script = args[i + 1];
        } else if (ieq(args[i], "-EncodedCommand")) {
            std::string bytes;
            if (!base64Decode(args[i + 1], &bytes) || bytes.size() % 2 != 0) {
                std::fputs("Cannot process the command because the value specified with -EncodedCommand is not "
                           "properly encoded.\r\n",
                           stderr);
                return 1;
            }
            script = utf16leToUtf8(bytes);
        }
    }
    if (script.find("ProtectedData]::Protect(") != std::string::npos)
        return protect(false);
    if (script.find("ProtectedData]::Unprotect(") != std::string::npos)
        return protect(true);
    if (script.find("Win32_ComputerSystem") != std::string::npos &&
        script.find("Win32_OperatingSystem).Caption") != std::string::npos)
        return computerModel();
    if (script.find("Get-NetAdapterStatistics -Name 'Kestro'") != std::string::npos)
        return adapterStats();
    if (script.find("InternetSetOption([IntPtr]::Zero,39,") != std::string::npos &&
        script.find("InternetSetOption([IntPtr]::Zero,37,") != std::string::npos)
        return refreshWinInet();
    std::fputs("powershell stand-in: script not recognised\r\n", stderr);
    return 1;
}

} // namespace winstub
