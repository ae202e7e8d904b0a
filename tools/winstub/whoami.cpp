// whoami.exe: the stand-in user. <state>/whoami.txt, when present, is printed as it stands.
#include "stub.h"

#include <cstdio>

namespace winstub {

// The pointer itself is not const, so the name has external linkage and other files can declare it
// to use the same SID.
const char *kStubUserSid = "S-1-5-21-3623811015-3361044348-30300820-1013";

int runWhoami(const Args &args)
{
    if (printScripted("whoami.txt"))
        return 0;
    std::string user = env("USER");
    // env gives "" for an unset variable, so unset and empty both fall back to "user".
    if (user.empty())
        user = "user";
    const std::string account = "desktop-stub\\" + user;
    bool sid = false, csv = false, header = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string a = lower(args[i]);
        if (a == "/user")
            sid = true;
        else if (a == "/fo" && i + 1 < args.size())
            csv = lower(args[++i]) == "csv";
        else if (a == "/nh")
            header = false;
        else {
            std::fprintf(stderr, "ERROR: Invalid argument/option - '%s'.\r\nType \"WHOAMI /?\" for usage.\r\n",
                         args[i].c_str());
            return 1;
        }
    }
    // Without /user only the account name is printed; /fo and /nh are accepted but change nothing.
    if (!sid) {
        std::fputs((account + "\r\n").c_str(), stdout);
        return 0;
    }
    std::string out;
    if (csv) {
        if (header)
            out += "\"User Name\",\"SID\"\r\n";
        out += "\"" + account + "\",\"" + kStubUserSid + "\"\r\n";
    } else {
        out += "\r\nUSER INFORMATION\r\n----------------\r\n\r\n";
        char line[256];
        if (header) {
            std::snprintf(line, sizeof line, "%-24s %s\r\n%-24s %s\r\n", "User Name", "SID",
                          "========================", "==============================================");
            out += line;
        }
        // The account is padded to 24 characters to line up with the header but not cut, so a
        // longer name pushes the SID to the right.
        std::snprintf(line, sizeof line, "%-24s %s\r\n", account.c_str(), kStubUserSid);
        out += line;
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

// rundll32.exe url.dll,FileProtocolHandler URL: the URL is appended to <state>/opened-urls.txt.
int runRundll32(const Args &args)
{
    // The arguments start after the program name: args[0] is the DLL entry, compared without case,
    // and args[1] is the URL. Anything else returns 1 and records nothing.
    if (args.size() < 2 || !ieq(args[0], "url.dll,FileProtocolHandler"))
        return 1;
    const std::string dir = stateDir();
    // With no state folder the URL is dropped, yet the call still succeeds.
    if (!dir.empty()) {
        bool ok = false;
        // Appending means reading the old text and rewriting the whole file with one more line, so
        // the URLs stand in the order they were opened.
        const std::string old = readFile(dir + "/opened-urls.txt", &ok);
        writeFile(dir + "/opened-urls.txt", old + args[1] + "\n");
    }
    return 0;
}

} // namespace winstub
