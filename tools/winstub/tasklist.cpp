// tasklist.exe and taskkill.exe over the stand-in machine's processes.
#include "procs.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace winstub {

namespace {

// Groups the digits in threes from the right: 1234567 first gets a comma at index 4, then at index
// 1, giving "1,234,567 K". Working from right to left keeps the remaining insert positions valid,
// and stopping at i > 0 keeps a three-digit number such as 512 free of a leading comma.
std::string memText(long kb)
{
    std::string digits = std::to_string(kb);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<size_t>(i), ",");
    return digits + " K";
}

// "name" matches "pattern" without case; a trailing "*" matches any rest.
bool nameMatches(const std::string &name, const std::string &pattern)
{
    // The search starts and ends at position 0, so this is a prefix test. A lone "*" leaves an
    // empty prefix and so matches every name. A star anywhere but at the end is compared as an
    // ordinary character.
    if (!pattern.empty() && pattern.back() == '*')
        return lower(name).rfind(lower(pattern.substr(0, pattern.size() - 1)), 0) == 0;
    return ieq(name, pattern);
}

// Accepts a whole decimal number from 0 to 0x7fffffff and leaves *pid untouched on failure.
bool parsePid(const std::string &text, pid_t *pid)
{
    char *end = nullptr;
    // strtol reports overflow only through errno, which a success does not reset, so it must be
    // cleared before the call.
    errno = 0;
    const long n = std::strtol(text.c_str(), &end, 10);
    // The *end test rejects trailing text, so "12x" fails instead of being read as 12.
    if (text.empty() || *end != '\0' || errno != 0 || n < 0 || n > 0x7fffffff)
        return false;
    *pid = static_cast<pid_t>(n);
    return true;
}

struct Filter {
    std::string field; // "pid" or "imagename"
    bool equal = true;
    std::string value;
};

// Splits a filter into field, operator and value, so "IMAGENAME ne my app.exe" gives "imagename",
// equal = false and "my app.exe". *f may be partly filled when this returns false, so use it only
// after a true result.
bool parseFilter(const std::string &text, Filter *f)
{
    std::istringstream in(text);
    std::string field, op, value;
    in >> field >> op;
    // Taking the rest of the line, not one more word, keeps spaces inside an image name. The blank
    // after the operator comes along and is stripped next.
    std::getline(in, value);
    while (!value.empty() && value.front() == ' ')
        value.erase(value.begin());
    f->field = lower(field);
    op = lower(op);
    if ((f->field != "pid" && f->field != "imagename") || (op != "eq" && op != "ne") || value.empty())
        return false;
    f->equal = op == "eq";
    f->value = value;
    pid_t unused = 0;
    // A pid value must be a number even though it is later compared as text; an image name needs
    // no further check.
    return f->field != "pid" || parsePid(value, &unused);
}

bool passes(const ProcessInfo &p, const Filter &f)
{
    const bool hit = f.field == "pid" ? std::to_string(p.pid) == f.value : nameMatches(p.name, f.value);
    // Comparing with equal covers both operators: for "pid ne 42", process 42 gives hit = true
    // against equal = false and is dropped, while process 7 gives false against false and is kept.
    return hit == f.equal;
}

int usage(const char *prog, const std::string &arg)
{
    std::fprintf(stderr, "ERROR: Invalid argument/option - '%s'.\r\nType \"%s /?\" for usage.\r\n", arg.c_str(), prog);
    return 1;
}

// Waits briefly until a killed process has gone, as TerminateProcess does before taskkill reports.
void waitGone(pid_t pid)
{
    // Gives up after 200 polls of 10 ms, about two seconds, and does not tell the caller whether
    // the process went.
    for (int i = 0; i < 200 && processAlive(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

int runTasklist(const Args &args)
{
    // A scripted answer comes before any argument check, so with that file present even bad
    // options return 0.
    if (printScripted("tasklist.txt"))
        return 0;
    bool header = true;
    std::string format = "table";
    std::vector<Filter> filters;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string a = lower(args[i]);
        if (a == "/nh") {
            header = false;
        } else if (a == "/fo" && i + 1 < args.size()) {
            // The value is consumed here, so a bad format is reported by its own text and not as
            // "/fo". An option that lacks its value fails the size test and ends in the last
            // branch.
            format = lower(args[++i]);
            if (format != "table" && format != "csv")
                return usage("TASKLIST", args[i]);
        } else if (a == "/fi" && i + 1 < args.size()) {
            Filter f;
            if (!parseFilter(args[++i], &f)) {
                std::fputs("ERROR: The search filter cannot be recognized.\r\n", stderr);
                return 1;
            }
            filters.push_back(f);
        } else {
            return usage("TASKLIST", args[i]);
        }
    }
    std::vector<ProcessInfo> rows;
    // Filters combine with AND, and with no filters all_of is true, so every process is listed.
    for (const ProcessInfo &p : machineProcesses())
        if (std::all_of(filters.begin(), filters.end(), [&p](const Filter &f) { return passes(p, f); }))
            rows.push_back(p);
    // An empty result is not an error: the message goes to stdout and the exit code stays 0.
    if (rows.empty()) {
        std::fputs("INFO: No tasks are running which match the specified criteria.\r\n", stdout);
        return 0;
    }
    std::string out;
    char line[256];
    if (format == "csv") {
        if (header)
            out += "\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"\r\n";
        for (const ProcessInfo &p : rows)
            out += "\"" + p.name + "\",\"" + std::to_string(p.pid) + "\",\"Console\",\"1\",\"" + memText(p.memKb) +
                   "\"\r\n";
    } else {
        out += "\r\n";
        if (header) {
            out += "Image Name                     PID Session Name        Session#    Mem Usage\r\n";
            out += "========================= ======== ================ =========== ============\r\n";
        }
        for (const ProcessInfo &p : rows) {
            // The name is padded and also cut to 25 characters to keep the columns aligned; the
            // CSV form above prints it in full.
            std::snprintf(line, sizeof line, "%-25.25s %8d %-16s %11d %12s\r\n", p.name.c_str(), static_cast<int>(p.pid),
                          "Console", 1, memText(p.memKb).c_str());
            out += line;
        }
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

int runTaskkill(const Args &args)
{
    bool force = false;
    std::vector<std::string> images;
    std::vector<std::string> pids;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string a = lower(args[i]);
        if (a == "/f") {
            force = true;
        } else if (a == "/t") {
        } else if (a == "/im" && i + 1 < args.size()) {
            images.push_back(args[++i]);
        } else if (a == "/pid" && i + 1 < args.size()) {
            pids.push_back(args[++i]);
        } else {
            return usage("TASKKILL", args[i]);
        }
    }
    if (images.empty() && pids.empty()) {
        std::fputs("ERROR: Invalid syntax. Neither /FI nor /PID nor /IM were specified.\r\nType \"TASKKILL /?\" "
                   "for usage.\r\n",
                   stderr);
        return 1;
    }
    const pid_t self = getpid();
    int rc = 0;
    // Messages are gathered during the kills and printed at the end, all successes on stdout
    // before all errors on stderr.
    std::string out, err;
    auto kill1 = [&](const ProcessInfo &p, const std::string &what) {
        if (::kill(p.pid, force ? SIGKILL : SIGTERM) != 0) {
            err += "ERROR: The process with PID " + std::to_string(p.pid) +
                   " could not be terminated.\r\nReason: Access is denied.\r\n";
            // Keeps an earlier 128. As the not-found branches assign 128 outright, it wins over 1
            // in whichever order the failures occur.
            rc = rc ? rc : 1;
            return;
        }
        // Only a forced kill waits for the process to go; SIGTERM may be handled late or ignored,
        // so the text claims no more than that the signal was sent.
        if (force) {
            waitGone(p.pid);
            out += "SUCCESS: The process " + what + " has been terminated.\r\n";
        } else {
            out += "SUCCESS: Sent termination signal to the process " + what + ".\r\n";
        }
    };
    for (const std::string &image : images) {
        bool found = false;
        for (const ProcessInfo &p : machineProcesses()) {
            // Skipping this process keeps a broad pattern such as "*" from ending the run before
            // its report is printed.
            if (p.pid == self || !nameMatches(p.name, image))
                continue;
            // Set before the kill, so a match that cannot be killed counts as a failure with code
            // 1 and not as "not found".
            found = true;
            kill1(p, "\"" + p.name + "\" with PID " + std::to_string(p.pid));
        }
        if (!found) {
            err += "ERROR: The process \"" + image + "\" not found.\r\n";
            rc = 128;
        }
    }
    for (const std::string &text : pids) {
        pid_t pid = 0;
        ProcessInfo p;
        // The tests run left to right, so pid is parsed before it is used. Bad text, this process
        // itself and a dead process all get the same message, and the loop goes on to the next
        // one.
        if (!parsePid(text, &pid) || pid == self || !processAlive(pid) || !readProcess(pid, &p)) {
            err += "ERROR: The process \"" + text + "\" not found.\r\n";
            rc = 128;
            continue;
        }
        kill1(p, "with PID " + std::to_string(pid));
    }
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return rc;
}

} // namespace winstub
