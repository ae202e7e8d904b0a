#include "shell/startup.h"

#include "core/storage/log.h"
#include "core/ways/ops.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"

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
    // the owner first: an owner could change the rights back after the reset
    result.ownerSet = runIcacls(dataDirOwnerArgs(dir), timeoutMs, QStringLiteral("owner"));
    result.rightsSet = runIcacls(dataDirRightsArgs(dir), timeoutMs, QStringLiteral("access rights"));
    return result;
}

} // namespace kestro
