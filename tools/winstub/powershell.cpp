// powershell.exe: the scripts the client runs, recognised by what they call.
#include "stub.h"

#include <cstdio>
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

} // namespace

int runPowershell(const Args &args)
{
    std::string script;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (ieq(args[i], "-Command"))
            script = args[i + 1];
    if (script.find("ProtectedData]::Protect(") != std::string::npos)
        return protect(false);
    if (script.find("ProtectedData]::Unprotect(") != std::string::npos)
        return protect(true);
    std::fputs("powershell stand-in: script not recognised\r\n", stderr);
    return 1;
}

} // namespace winstub
