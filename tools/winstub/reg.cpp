// reg.exe: query, add and delete over a JSON registry in the state folder.
//
// <state>/registry.json maps full key paths (root spelled out, e.g. "HKEY_CURRENT_USER\Software\X")
// to objects of values: {"Name": {"type": "REG_SZ", "data": "text"}}, "" naming the default value;
// REG_DWORD/REG_QWORD data are numbers. Keys and value names compare without case. A missing file
// reads as a machine with only its MachineGuid (kDefaultMachineGuid); an existing file is taken as is.
//
// Runs at the same time see each other's writes whole (a lock over the file, as the registry keeps
// single values). Every write of a named value that took effect is appended to
// <state>/registry-writes.log as "add NAME" or "delete NAME", in the order they took effect.
// <state>/reg-plan.json ({"NAME": {"delay_ms": N, "exit": N}}) slows the writes of one value
// (before they take effect) or refuses them with an exit code, leaving the value as it was.
#include "stub.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace winstub {

namespace {

const char *kRegistryFile = "registry.json";
const char *kDefaultMachineGuid = "7d3f0a62-91c4-4b8e-a5d2-3e6f1b9c8a04";
const char *kNotFound = "ERROR: The system was unable to find the specified registry key or value.\r\n";
const char *kDone = "The operation completed successfully.\r\n";
const char *kLockFile = "registry.lock";
const char *kWritesFile = "registry-writes.log";
const char *kPlanFile = "reg-plan.json";

// Held for one run: the whole read, change and write of the registry file.
class RegistryLock {
public:
    RegistryLock()
    {
        const std::string dir = stateDir();
        if (!dir.empty())
            _fd = ::open((dir + "/" + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (_fd >= 0)
            ::flock(_fd, LOCK_EX);
    }
    ~RegistryLock()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;

private:
    int _fd = -1;
};

void noteWrite(const std::string &op, const std::string &name)
{
    const std::string dir = stateDir();
    if (dir.empty())
        return;
    std::ofstream out(dir + "/" + kWritesFile, std::ios::app | std::ios::binary);
    out << op << " " << name << "\n";
}

// The plan for writes of one value name (compared without case): an empty object when there is none.
Json planFor(const std::string &name)
{
    const Json plan = loadState(kPlanFile);
    for (const auto &item : plan.items())
        if (ieq(item.key(), name) && item.value().is_object())
            return item.value();
    return Json::object();
}

Json loadRegistry()
{
    const std::string dir = stateDir();
    bool ok = false;
    if (!dir.empty())
        readFile(dir + "/" + kRegistryFile, &ok);
    if (ok)
        return loadState(kRegistryFile);
    Json reg = Json::object();
    reg["HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography"]["MachineGuid"] = {{"type", "REG_SZ"},
                                                                                    {"data", kDefaultMachineGuid}};
    return reg;
}

// Full spelling of the root; "" for an unknown one. Drops a trailing backslash.
std::string canonicalKey(std::string key)
{
    while (!key.empty() && key.back() == '\\')
        key.pop_back();
    const auto slash = key.find('\\');
    const std::string root = lower(key.substr(0, slash));
    const std::string rest = slash == std::string::npos ? std::string() : key.substr(slash);
    static const std::pair<const char *, const char *> roots[] = {
        {"hklm", "HKEY_LOCAL_MACHINE"}, {"hkcu", "HKEY_CURRENT_USER"}, {"hkcr", "HKEY_CLASSES_ROOT"},
        {"hku", "HKEY_USERS"},          {"hkcc", "HKEY_CURRENT_CONFIG"},
    };
    for (const auto &[shortName, longName] : roots) {
        if (root == shortName || root == lower(longName))
            return longName + rest;
    }
    return {};
}

// The stored spelling of a key path (case-insensitive match), or "".
std::string findKey(const Json &reg, const std::string &key)
{
    for (const auto &item : reg.items())
        if (ieq(item.key(), key))
            return item.key();
    return {};
}

bool isBelow(const std::string &path, const std::string &key)
{
    return path.size() > key.size() + 1 && ieq(path.substr(0, key.size()), key) && path[key.size()] == '\\';
}

// A key exists when it is stored or anything below it is.
bool keyExists(const Json &reg, const std::string &key)
{
    if (!findKey(reg, key).empty())
        return true;
    for (const auto &item : reg.items())
        if (isBelow(item.key(), key))
            return true;
    return false;
}

// Every key at or below key, in the stored spelling where there is one, sorted without case;
// intermediate keys that only exist through their children are included.
std::vector<std::string> subtree(const Json &reg, const std::string &key)
{
    std::vector<std::string> out;
    auto add = [&out](const std::string &k) {
        for (const auto &o : out)
            if (ieq(o, k))
                return;
        out.push_back(k);
    };
    const std::string self = findKey(reg, key);
    add(self.empty() ? key : self);
    for (const auto &item : reg.items()) {
        const std::string &path = item.key();
        if (!isBelow(path, key))
            continue;
        // the chain of keys from key down to path
        size_t pos = key.size();
        while ((pos = path.find('\\', pos + 1)) != std::string::npos)
            add(path.substr(0, pos));
        add(path);
    }
    std::sort(out.begin(), out.end(), [](const std::string &a, const std::string &b) { return lower(a) < lower(b); });
    return out;
}

std::string valueText(const Json &value)
{
    const std::string type = value.value("type", std::string("REG_SZ"));
    const Json &data = value.contains("data") ? value["data"] : Json();
    char buf[32];
    if (type == "REG_DWORD" || type == "REG_QWORD") {
        const uint64_t n = data.is_number() ? data.get<uint64_t>() : 0;
        std::snprintf(buf, sizeof buf, "0x%" PRIx64, n);
        return buf;
    }
    if (data.is_string())
        return data.get<std::string>();
    return data.is_null() ? std::string() : data.dump();
}

std::string valueLine(const std::string &name, const Json &value)
{
    return "    " + (name.empty() ? std::string("(Default)") : name) + "    " +
           value.value("type", std::string("REG_SZ")) + "    " + valueText(value) + "\r\n";
}

// The stored spelling of a value name in a key, or nullopt.
const Json *findValue(const Json &values, const std::string &name, std::string *spelling = nullptr)
{
    if (!values.is_object())
        return nullptr;
    for (const auto &item : values.items()) {
        if (ieq(item.key(), name)) {
            if (spelling)
                *spelling = item.key();
            return &item.value();
        }
    }
    return nullptr;
}

struct Options {
    std::string key;
    bool hasValue = false;      // /v or /ve
    std::string valueName;      // "" for /ve
    bool allValues = false;     // /va
    bool recurse = false;       // /s
    bool force = false;         // /f
    std::string type = "REG_SZ";
    bool hasData = false;
    std::string data;
    bool bad = false;
};

Options parseOptions(const Args &args)
{
    Options o;
    if (args.size() < 2) {
        o.bad = true;
        return o;
    }
    o.key = canonicalKey(args[1]);
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string a = lower(args[i]);
        const bool hasNext = i + 1 < args.size();
        if (a == "/v" && hasNext) {
            o.hasValue = true;
            o.valueName = args[++i];
        } else if (a == "/ve") {
            o.hasValue = true;
            o.valueName.clear();
        } else if (a == "/va") {
            o.allValues = true;
        } else if (a == "/s") {
            o.recurse = true;
        } else if (a == "/f") {
            o.force = true;
        } else if (a == "/t" && hasNext) {
            o.type = args[++i];
            for (char &c : o.type)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else if (a == "/d" && hasNext) {
            o.hasData = true;
            o.data = args[++i];
        } else {
            o.bad = true;
        }
    }
    return o;
}

int syntaxError(const std::string &op)
{
    std::fputs(("ERROR: Invalid syntax.\r\nType \"REG " + op + " /?\" for usage.\r\n").c_str(), stderr);
    return 1;
}

int invalidKey(const std::string &op)
{
    std::fputs(("ERROR: Invalid key name.\r\nType \"REG " + op + " /?\" for usage.\r\n").c_str(), stderr);
    return 1;
}

// Asks like reg.exe does without /f; anything but yes cancels.
bool confirm(const std::string &question)
{
    std::fputs((question + " (Yes/No)? ").c_str(), stdout);
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    answer = lower(answer);
    return answer == "y" || answer == "yes";
}

int query(const Options &o)
{
    const Json reg = loadRegistry();
    if (!keyExists(reg, o.key)) {
        std::fputs(kNotFound, stderr);
        return 1;
    }
    std::string out = "\r\n";
    if (o.hasValue) {
        int found = 0;
        for (const std::string &k : o.recurse ? subtree(reg, o.key) : std::vector<std::string>{o.key}) {
            const std::string stored = findKey(reg, k);
            std::string spelling;
            const Json *v = stored.empty() ? nullptr : findValue(reg[stored], o.valueName, &spelling);
            if (!v)
                continue;
            ++found;
            out += (stored.empty() ? k : stored) + "\r\n" + valueLine(spelling, *v) + "\r\n";
        }
        if (!found) {
            std::fputs(kNotFound, stderr);
            return 1;
        }
        if (o.recurse)
            out += "End of search: " + std::to_string(found) + " match(es) found.\r\n";
        std::fputs(out.c_str(), stdout);
        return 0;
    }
    const std::vector<std::string> keys = subtree(reg, o.key);
    auto valuesOf = [&reg](const std::string &k) {
        std::string text;
        const std::string stored = findKey(reg, k);
        if (!stored.empty() && reg[stored].is_object())
            for (const auto &item : reg[stored].items())
                text += valueLine(item.key(), item.value());
        return text;
    };
    if (o.recurse) {
        for (const std::string &k : keys)
            out += k + "\r\n" + valuesOf(k) + "\r\n";
    } else {
        out += keys.front() + "\r\n" + valuesOf(keys.front()) + "\r\n";
        for (size_t i = 1; i < keys.size(); ++i)
            if (keys[i].find('\\', o.key.size() + 1) == std::string::npos)
                out += keys[i] + "\r\n";
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

int add(const Options &o)
{
    Json reg = loadRegistry();
    std::string stored = findKey(reg, o.key);
    if (stored.empty()) {
        stored = o.key;
        reg[stored] = Json::object();
    }
    if (o.hasValue) {
        static const char *types[] = {"REG_SZ", "REG_EXPAND_SZ", "REG_MULTI_SZ", "REG_DWORD", "REG_QWORD",
                                      "REG_BINARY", "REG_NONE"};
        if (std::none_of(std::begin(types), std::end(types), [&](const char *t) { return o.type == t; }))
            return syntaxError("ADD");
        Json value = {{"type", o.type}};
        if (o.type == "REG_DWORD" || o.type == "REG_QWORD") {
            const std::string text = o.hasData ? o.data : "0";
            char *end = nullptr;
            const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
            errno = 0;
            const unsigned long long n = std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
            if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-' ||
                (o.type == "REG_DWORD" && n > 0xFFFFFFFFull))
                return syntaxError("ADD");
            value["data"] = n;
        } else {
            value["data"] = o.data;
        }
        std::string spelling;
        if (findValue(reg[stored], o.valueName, &spelling)) {
            if (!o.force && !confirm("Value " + (o.valueName.empty() ? std::string("(Default)") : o.valueName) +
                                     " exists, overwrite")) {
                std::fputs("The operation was cancelled by the user.\r\n", stdout);
                return 0;
            }
            reg[stored].erase(spelling);
        }
        reg[stored][o.valueName] = value;
    }
    saveState(kRegistryFile, reg);
    if (o.hasValue)
        noteWrite("add", o.valueName);
    std::fputs(kDone, stdout);
    return 0;
}

int remove(const Options &o)
{
    Json reg = loadRegistry();
    if (!keyExists(reg, o.key)) {
        std::fputs(kNotFound, stderr);
        return 1;
    }
    const std::string stored = findKey(reg, o.key);
    if (o.hasValue) {
        std::string spelling;
        if (stored.empty() || !findValue(reg[stored], o.valueName, &spelling)) {
            std::fputs(kNotFound, stderr);
            return 1;
        }
        if (!o.force && !confirm("Delete the registry value " + o.valueName))
            return 1;
        reg[stored].erase(spelling);
    } else if (o.allValues) {
        if (!o.force && !confirm("Delete all values under the registry key " + o.key))
            return 1;
        if (!stored.empty())
            reg[stored] = Json::object();
    } else {
        if (!o.force && !confirm("Permanently delete the registry key " + o.key))
            return 1;
        std::vector<std::string> doomed;
        for (const auto &item : reg.items())
            if (ieq(item.key(), o.key) || isBelow(item.key(), o.key))
                doomed.push_back(item.key());
        for (const auto &k : doomed)
            reg.erase(k);
    }
    saveState(kRegistryFile, reg);
    if (o.hasValue)
        noteWrite("delete", o.valueName);
    std::fputs(kDone, stdout);
    return 0;
}

} // namespace

int runReg(const Args &args)
{
    if (args.empty())
        return syntaxError("");
    const std::string op = lower(args[0]);
    std::string upperOp = op;
    for (char &c : upperOp)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (op != "query" && op != "add" && op != "delete")
        return syntaxError("");
    const Options o = parseOptions(args);
    if (o.bad)
        return syntaxError(upperOp);
    if (o.key.empty())
        return invalidKey(upperOp);
    if (op != "query" && o.hasValue) {
        const Json plan = planFor(o.valueName);
        if (plan.contains("delay_ms") && plan["delay_ms"].is_number_unsigned())
            std::this_thread::sleep_for(std::chrono::milliseconds(plan["delay_ms"].get<unsigned>()));
        if (plan.contains("exit") && plan["exit"].is_number_integer()) {
            std::fputs("ERROR: Access is denied.\r\n", stderr);
            return plan["exit"].get<int>();
        }
    }
    const RegistryLock lock;
    if (op == "query")
        return query(o);
    if (op == "add")
        return add(o);
    return remove(o);
}

} // namespace winstub
