// Shared parts of the Windows-program stand-in.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace winstub {

using Json = nlohmann::ordered_json;
using Args = std::vector<std::string>;

// Environment variable or "" when unset.
std::string env(const char *name);
// The state folder ($KS_STUB_STATE, created on demand; "" when unset).
std::string stateDir();
std::string readFile(const std::string &path, bool *ok = nullptr);
bool writeFile(const std::string &path, const std::string &data);
// Prints <state>/<name> as it stands when the file is present (how tests play odd outputs); true
// when it did.
bool printScripted(const std::string &name);
// A JSON document in the state folder (object when missing or damaged).
Json loadState(const std::string &name);
void saveState(const std::string &name, const Json &doc);
std::string lower(std::string s);
bool ieq(const std::string &a, const std::string &b);

// UTF-16LE bytes (no byte-order mark) to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16leToUtf8(const std::string &bytes);

std::string base64Encode(const std::string &bytes);
bool base64Decode(const std::string &text, std::string *out);

// Each program: returns its exit code; writes to stdout/stderr itself.
int runPowershell(const Args &args);
int runIcacls(const Args &args);
int runReg(const Args &args);
int runSchtasks(const Args &args);
int runTasklist(const Args &args);
int runTaskkill(const Args &args);
int runWhoami(const Args &args);
int runRundll32(const Args &args);

} // namespace winstub
