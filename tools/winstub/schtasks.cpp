// schtasks.exe: /create /xml, /run, /end, /delete and /query over <state>/tasks.json.
//
// /create reads the task definition as Task Scheduler does (UTF-16 little-endian with its byte-order
// mark) and keeps its Exec action; /run starts that command detached, its output appended to
// <state>/task-<name>.log. A file <state>/refuse-schtasks-<verb> makes that verb fail with the file's
// text on standard error and exit code 1 (how tests play a refused creation or start).
#include "procs.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <spawn.h>
#include <thread>
#include <unistd.h>

// Plays the Windows task scheduler's command line on Linux, one verb per run. runSchtasks parses
// the options, lets a refusal file stop the verb, then works on the JSON task table that it loads
// and, after a change, saves whole. A created definition passes through UTF-16 decoding, parseTask
// and create into that table, and a later run hands the stored command to startDetached. The pid
// saved then is the only link between runs: query, run and end pass it to processAlive, which
// counts only processes under the same state folder.
extern char **environ;

namespace winstub {

namespace {

// Maps each task name to its command, arguments, workdir, xml and pid; a pid of 0 means no
// instance is recorded.
const char *kTasks = "tasks.json";
const char *kNoTask = "ERROR: The system cannot find the file specified.\r\n";

// Drops the root folder prefix, so "\Demo" and "Demo" name the same task. A name of backslashes
// alone comes out empty and is then handled as if none was given.
std::string taskName(std::string name)
{
    while (!name.empty() && name.front() == '\\')
        name.erase(name.begin());
    return name;
}

// The stored spelling of a task name, or "".
std::string findTask(const Json &tasks, const std::string &name)
{
    for (const auto &item : tasks.items())
        if (ieq(item.key(), name))
            return item.key();
    return {};
}

// Decodes the five named entities and decimal references below 128, so "&#65;" gives "A" while
// "&#x41;" is refused. *ok is only ever set to false, so the caller must set it to true first; on
// failure the returned text is incomplete.
std::string unescapeXml(const std::string &text, bool *ok)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const auto semi = text.find(';', i);
        if (semi == std::string::npos) {
            *ok = false;
            return out;
        }
        const std::string entity = text.substr(i + 1, semi - i - 1);
        if (entity == "amp")
            out += '&';
        else if (entity == "lt")
            out += '<';
        else if (entity == "gt")
            out += '>';
        else if (entity == "quot")
            out += '"';
        else if (entity == "apos")
            out += '\'';
        else if (entity.size() > 1 && entity[0] == '#' && entity.find_first_not_of("0123456789", 1) == std::string::npos &&
                 std::stol(entity.substr(1)) < 128)
            out += static_cast<char>(std::stol(entity.substr(1)));
        else {
            *ok = false;
            return out;
        }
        // Moves to the semicolon; the loop's own increment then steps past it.
        i = semi;
    }
    return out;
}

// A small well-formedness check: declaration first, balanced elements, one root "Task", no stray "&"
// or "<". Gives the decoded text of each leaf element by its path ("Task/Actions/Exec/Command").
bool parseTask(const std::string &xml, std::map<std::string, std::string> *leaves)
{
    if (xml.rfind("<?xml ", 0) != 0)
        return false;
    const auto declEnd = xml.find("?>");
    if (declEnd == std::string::npos)
        return false;
    const std::string decl = xml.substr(0, declEnd);
    // The caller has already decoded the text from UTF-16, so the declaration must name that
    // encoding, in this exact spelling with double quotes.
    if (decl.find("encoding=\"UTF-16\"") == std::string::npos)
        return false;
    // Names of the elements now open, outermost first; joined with "/" they form the path of the
    // one being closed.
    std::vector<std::string> stack;
    bool sawRoot = false;
    size_t i = declEnd + 2;
    // Character data since the last tag. Each tag clears it, so a closing tag sees only what
    // directly precedes it.
    std::string text;
    while (i < xml.size()) {
        if (xml[i] != '<') {
            text += xml[i++];
            continue;
        }
        const auto close = xml.find('>', i);
        if (close == std::string::npos)
            return false;
        std::string tag = xml.substr(i + 1, close - i - 1);
        i = close + 1;
        if (tag.empty() || tag.find('<') != std::string::npos)
            return false;
        // A closing tag must match the innermost open element. Parents get an entry too, holding
        // just the text after their last child, and a repeated path keeps its last value.
        if (tag[0] == '/') {
            const std::string name = tag.substr(1);
            if (stack.empty() || stack.back() != name)
                return false;
            bool ok = true;
            std::string path;
            for (const auto &s : stack)
                path += (path.empty() ? "" : "/") + s;
            const std::string value = unescapeXml(text, &ok);
            if (!ok)
                return false;
            (*leaves)[path] = value;
            stack.pop_back();
            text.clear();
            continue;
        }
        // A self-closing element is never pushed and gets no entry, so a caller looking up its
        // path with [] reads an empty string, as for an absent one.
        const bool selfClosing = tag.back() == '/';
        if (selfClosing)
            tag.pop_back();
        const std::string name = tag.substr(0, tag.find_first_of(" \t\r\n"));
        // An empty stack here means a root element is opening: it must be the first one, be called
        // "Task" and carry the Task Scheduler namespace.
        if (stack.empty()) {
            if (sawRoot || name != "Task" ||
                tag.find("xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"") == std::string::npos)
                return false;
            sawRoot = true;
        }
        text.clear();
        if (!selfClosing)
            stack.push_back(name);
    }
    // Elements left open, a missing root or anything but white space after the root make the
    // document invalid.
    return sawRoot && stack.empty() && text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Splits a command line the way Windows programs do.
std::vector<std::string> splitCommandLine(const std::string &line)
{
    std::vector<std::string> out;
    std::string cur;
    // any records that an argument has begun even if cur is still empty, so "" yields an empty
    // argument while a run of spaces yields none.
    bool quoted = false, any = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\') {
            size_t n = 0;
            while (i < line.size() && line[i] == '\\') {
                ++n;
                ++i;
            }
            // Backslashes are special only before a quote: each pair gives one backslash, and an
            // odd one left over makes the quote literal. For a\\"b c" the count is 2, so one
            // backslash is added and the quote opens a quoted part, giving the single argument a\b
            // c. The loop's increment then skips the quote.
            if (i < line.size() && line[i] == '"') {
                cur.append(n / 2, '\\');
                if (n % 2) {
                    cur += '"';
                } else {
                    quoted = !quoted;
                }
                any = true;
            } else {
                // With no quote following, every backslash stays, as in C:\dir. The index steps
                // back because the scan stopped on the next character, which the loop must still
                // handle.
                cur.append(n, '\\');
                --i;
            }
            any = true;
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any)
                out.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    // The last argument has no blank after it to end it; an unclosed quote simply runs to the end
    // of the line.
    if (any)
        out.push_back(cur);
    return out;
}

// Returns the new process id, or 0 when the spawn failed, which processAlive reads as not running.
pid_t startDetached(const std::string &command, const std::string &arguments, const std::string &workdir,
                    const std::string &logPath)
{
    std::vector<std::string> argv = {command};
    for (auto &a : splitCommandLine(arguments))
        argv.push_back(a);
    // These pointers go into the strings of argv, so argv must be complete before this loop and
    // stay unchanged until the spawn.
    std::vector<char *> cargv;
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run in the order added: the log has to be open as descriptor 1 before it is
    // copied to 2, and it is opened before the directory change, so a relative log path would not
    // depend on workdir.
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!workdir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own detaches the task from the caller's terminal and process group, so it
    // outlives this run.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // Passing on environ gives the child the same KS_STUB_STATE, without which processAlive would
    // not count it as part of this machine.
    const int rc = posix_spawn(&pid, command.c_str(), &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : 0;
}

// Asks with SIGTERM, waits up to 3 seconds (300 steps of 10 ms), then uses SIGKILL and waits up to
// 1 second more. Waiting lets a query made right afterwards see the process gone.
void endProcess(pid_t pid)
{
    // Also keeps signals away from a stored pid that now belongs to a process under another state
    // folder.
    if (!processAlive(pid))
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 300 && processAlive(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (processAlive(pid))
        ::kill(pid, SIGKILL);
    for (int i = 0; i < 100 && processAlive(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The verb comes without its slash. The file's presence decides, so an empty one refuses too, just
// without a message.
bool refused(const std::string &verb)
{
    const std::string dir = stateDir();
    if (dir.empty())
        return false;
    bool ok = false;
    const std::string text = readFile(dir + "/refuse-schtasks-" + verb, &ok);
    if (ok)
        std::fputs(text.c_str(), stderr);
    return ok;
}

int usage(const std::string &arg)
{
    std::fprintf(stderr, "ERROR: Invalid argument/option - '%s'.\r\nType \"SCHTASKS /?\" for usage.\r\n", arg.c_str());
    return 1;
}

int create(const std::string &name, const std::string &xmlPath, bool force)
{
    bool ok = false;
    const std::string bytes = readFile(xmlPath, &ok);
    if (!ok) {
        std::fputs(kNoTask, stderr);
        return 1;
    }
    std::map<std::string, std::string> leaves;
    // Needs the bytes FF FE and an even length, since UTF-16 units are two bytes each. The mark is
    // cut off before decoding because parseTask expects the declaration at the very start.
    const bool bom = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                     static_cast<unsigned char>(bytes[1]) == 0xFE && bytes.size() % 2 == 0;
    const std::string xml = bom ? utf16leToUtf8(bytes.substr(2)) : std::string();
    if (!bom || !parseTask(xml, &leaves) || leaves["Task/Actions/Exec/Command"].empty()) {
        std::fputs("ERROR: The task XML is malformed.\r\n(1,1)::ERROR: incorrect document syntax\r\n", stderr);
        return 1;
    }
    Json state = loadState(kTasks);
    const std::string existing = findTask(state, name);
    if (!existing.empty()) {
        if (!force) {
            std::fputs("ERROR: Cannot create a file when that file already exists.\r\n", stderr);
            return 1;
        }
        // Erased under its old spelling, since the new name may differ in case and would otherwise
        // leave two entries for one task.
        state.erase(existing);
    }
    state[name] = {{"command", leaves["Task/Actions/Exec/Command"]},
                   {"arguments", leaves["Task/Actions/Exec/Arguments"]},
                   {"workdir", leaves["Task/Actions/Exec/WorkingDirectory"]},
                   {"xml", xml},
                   {"pid", 0}};
    saveState(kTasks, state);
    std::fprintf(stdout, "SUCCESS: The scheduled task \"%s\" has successfully been created.\r\n", name.c_str());
    return 0;
}

} // namespace

int runSchtasks(const Args &args)
{
    if (args.empty())
        return usage("");
    const std::string verb = lower(args[0]);
    std::string name, xmlPath;
    bool force = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string a = lower(args[i]);
        if (a == "/tn" && i + 1 < args.size())
            name = taskName(args[++i]);
        else if (a == "/xml" && i + 1 < args.size())
            xmlPath = args[++i];
        else if (a == "/f")
            force = true;
        else if ((a == "/fo" || a == "/ru") && i + 1 < args.size())
            ++i;
        else if (a != "/nh" && a != "/v")
            return usage(args[i]);
    }
    // Checked before the refusal lookup, which relies on the verb starting with a slash.
    if (verb != "/create" && verb != "/run" && verb != "/end" && verb != "/delete" && verb != "/query")
        return usage(args[0]);
    if (refused(verb.substr(1)))
        return 1;
    if (verb == "/create") {
        if (name.empty() || xmlPath.empty())
            return usage("/create");
        return create(name, xmlPath, force);
    }
    Json state = loadState(kTasks);
    const std::string stored = findTask(state, name);
    // Only a query may omit the name, and it then lists all tasks; this has to come before the
    // empty-name check below.
    if (verb == "/query" && name.empty()) {
        std::string out = "\r\nFolder: \\\r\nTaskName                                 Next Run Time          Status         \r\n"
                          "======================================== ====================== ===============\r\n";
        char line[256];
        for (const auto &item : state.items()) {
            const bool running = processAlive(static_cast<pid_t>(item.value().value("pid", 0)));
            // Names are cut or padded to 40 bytes, so a row takes 81 bytes and fits the buffer.
            std::snprintf(line, sizeof line, "%-40.40s %-22s %-15s\r\n", item.key().c_str(), "N/A",
                          running ? "Running" : "Ready");
            out += line;
        }
        std::fputs(out.c_str(), stdout);
        return 0;
    }
    if (name.empty())
        return usage(verb);
    if (stored.empty()) {
        std::fputs(kNoTask, stderr);
        return 1;
    }
    // A reference into state, so setting the pid through it changes what saveState writes; it is
    // no longer valid once the entry is erased.
    Json &task = state[stored];
    const pid_t pid = static_cast<pid_t>(task.value("pid", 0));
    if (verb == "/query") {
        char line[256];
        std::snprintf(line, sizeof line, "%-40.40s %-22s %-15s\r\n", stored.c_str(), "N/A",
                      processAlive(pid) ? "Running" : "Ready");
        std::fputs(("\r\nFolder: \\\r\nTaskName                                 Next Run Time          Status         \r\n"
                    "======================================== ====================== ===============\r\n" +
                    std::string(line))
                       .c_str(),
                   stdout);
        return 0;
    }
    if (verb == "/run") {
        // a running instance is left alone (the definitions ask to ignore a new one)
        if (!processAlive(pid)) {
            std::string command = task.value("command", std::string());
            // A command that is not executable as written is tried with forward slashes, so
            // "\tmp\app" becomes "/tmp/app".
            if (access(command.c_str(), X_OK) != 0) {
                std::string alt = command;
                std::replace(alt.begin(), alt.end(), '\\', '/');
                command = alt;
            }
            std::string workdir = task.value("workdir", std::string());
            const pid_t started = startDetached(command, task.value("arguments", std::string()), workdir,
                                                stateDir() + "/task-" + stored + ".log");
            // A failed start stores 0 and the task shows as Ready; the message below claims only
            // an attempt.
            task["pid"] = started;
            saveState(kTasks, state);
        }
        std::fprintf(stdout, "SUCCESS: Attempted to run the scheduled task \"%s\".\r\n", stored.c_str());
        return 0;
    }
    if (verb == "/end") {
        endProcess(pid);
        // Forgetting the pid keeps a later process that reuses the number from being taken for
        // this task.
        task["pid"] = 0;
        saveState(kTasks, state);
        std::fprintf(stdout, "SUCCESS: The scheduled task \"%s\" has been terminated successfully.\r\n", stored.c_str());
        return 0;
    }
    // /delete: the task goes, a running instance keeps running
    if (!force) {
        std::fprintf(stdout, "WARNING: Are you sure you want to remove the task \"%s\" (Y/N)? ", stored.c_str());
        std::fflush(stdout);
        std::string answer;
        // End of input or an answer not starting with "y" in either case leaves the task in place,
        // with exit code 0.
        if (!std::getline(std::cin, answer) || lower(answer).rfind("y", 0) != 0)
            return 0;
    }
    state.erase(stored);
    saveState(kTasks, state);
    std::fprintf(stdout, "SUCCESS: The scheduled task \"%s\" was successfully deleted.\r\n", stored.c_str());
    return 0;
}

} // namespace winstub
