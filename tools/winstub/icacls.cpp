// icacls.exe: access-rights changes are only recorded (the call log has them).
#include "stub.h"

#include <cstdio>
#include <filesystem>

namespace winstub {

// Of the arguments only args[0], the path, is read; it alone decides between success and the
// not-found result.
int runIcacls(const Args &args)
{
    if (args.empty()) {
        std::fputs("icacls: missing path\r\n", stderr);
        return 87;
    }
    std::error_code ec;
    // The error_code overload does not throw, so a path that cannot be checked is reported as not
    // found.
    if (!std::filesystem::exists(args[0], ec)) {
        std::fprintf(stderr, "%s: The system cannot find the file specified.\r\n", args[0].c_str());
        std::fputs("Successfully processed 0 files; Failed processing 1 files\r\n", stdout);
        return 2;
    }
    std::fputs("processed file: ", stdout);
    std::fputs(args[0].c_str(), stdout);
    std::fputs("\r\nSuccessfully processed 1 files; Failed processing 0 files\r\n", stdout);
    return 0;
}

} // namespace winstub
