// The process table of Windows, asked directly: the "tasklist" program is not needed for it, and
// its output (localised, and empty under some Windows compatibility layers) is not parsed.
#include "core/platform/process.h"

#include <windows.h>
#include <tlhelp32.h>

namespace kestro {

namespace {

// Calls visit(pid, image) for every process; false when the table cannot be read.
template <typename Visit>
bool eachProcess(Visit visit)
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return false;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
        if (visit(qint64(entry.th32ProcessID), QString::fromWCharArray(entry.szExeFile)))
            break;
    }
    CloseHandle(snap);
    return true;
}

} // namespace

std::optional<bool> processRunsImage(qint64 pid, const QString &image)
{
    if (pid <= 0)
        return false;
    bool found = false;
    const bool read = eachProcess([&](qint64 id, const QString &name) {
        if (id != pid)
            return false;
        found = name.compare(image, Qt::CaseInsensitive) == 0;
        return true;
    });
    if (!read)
        return std::nullopt;
    return found;
}

std::optional<bool> imageRunning(const QStringList &images)
{
    bool found = false;
    const bool read = eachProcess([&](qint64, const QString &name) {
        found = images.contains(name, Qt::CaseInsensitive);
        return found;
    });
    if (!read)
        return std::nullopt;
    return found;
}

} // namespace kestro
