// The module's start-up work before the first frame: the data folder and its access rights.
#pragma once

#include <QString>

namespace kestro {

// Time each access-rights run may take before it is ended (the start waits for it).
inline constexpr int kAccessRunTimeoutMs = 20000;

struct DataDirPrepared {
    bool created = false;     // the folder exists
    bool ownerSet = false;    // the take-over for Administrators succeeded
    bool rightsSet = false;   // the reset of the access rights succeeded
};

// Creates the data folder with its parents, takes it over for the Administrators group and limits
// it to SYSTEM and Administrators (full control, inherited), running icacls by absolute path and
// waiting for it. Failures are logged, never thrown; without the folder icacls is not run.
DataDirPrepared prepareDataDir(int timeoutMs = kAccessRunTimeoutMs);

} // namespace kestro
