#include "startup.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"

#include <QDir>
#include <QStringList>

namespace kestro {

namespace {

bool runIcacls(const QStringList &args, int timeoutMs, const QString &what)
{
    ProcessOptions options;
    options.timeoutMs = timeoutMs;
    const ProcessResult r = runProcessSync(systemProgram(QStringLiteral("icacls.exe")), args, options);
    if (r.started && !r.timedOut && r.exitCode == 0)
        return true;
    QString why = !r.started ? QStringLiteral("could not start")
                 : r.timedOut ? QStringLiteral("timed out")
                              : QStringLiteral("exit code %1").arg(r.exitCode);
    logEvent(QStringLiteral("datadir"), QStringLiteral("%1 failed: %2 %3").arg(what, why, decodeOutput(r.out + r.err).trimmed()));
    return false;
}

} // namespace

DataDirPrepared prepareDataDir(int timeoutMs)
{
    DataDirPrepared result;
    const QString dir = dataDir();
    if (!QDir().mkpath(dir) || !QDir(dir).exists())
        return result;
    result.created = true;
    // Take the folder (and what is in it) over for Administrators first, so that a folder someone
    // else created and owns cannot keep rights of its own after the reset below.
    result.ownerSet = runIcacls({QDir::toNativeSeparators(dir), QStringLiteral("/setowner"), QStringLiteral("*S-1-5-32-544"),
                                 QStringLiteral("/T"), QStringLiteral("/C")},
                                timeoutMs, QStringLiteral("owner"));
    result.rightsSet = runIcacls({QDir::toNativeSeparators(dir), QStringLiteral("/inheritance:r"), QStringLiteral("/grant:r"),
                                  QStringLiteral("*S-1-5-18:(OI)(CI)F"), QStringLiteral("*S-1-5-32-544:(OI)(CI)F")},
                                 timeoutMs, QStringLiteral("access rights"));
    return result;
}

} // namespace kestro
