#include "shell/startup.h"

#include "core/storage/log.h"
#include "core/storage/write_gate.h"
#include "core/ways/ops.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/startup_profile.h"

#include <QDir>

namespace kestro {

namespace {

// Empty on success, else why the run failed.
QString runIcacls(const QString &program, const QStringList &args, int timeoutMs, const QString &what)
{
    ProcessOptions options;
    options.timeoutMs = timeoutMs;
    const ProcessResult r = runProcessSync(program, args, options);
    if (r.started && !r.timedOut && r.exitCode == 0)
        return {};
    QString why = !r.started ? QStringLiteral("could not start")
                 : r.timedOut ? QStringLiteral("timed out")
                              : QStringLiteral("exit code %1").arg(r.exitCode);
    return QStringLiteral("%1 failed: %2 %3").arg(what, why, decodeOutput(r.out + r.err).trimmed());
}

} // namespace

void DataDirPreparation::begin(int timeoutMs)
{
    // Paths are read here, on the calling thread; the worker only creates and runs.
    _worker = std::thread([this, dir = dataDir(), timeoutMs] { run(dir, timeoutMs); });
    // Reads go on meanwhile; the first write waits for the runs.
    setDataWriteWait([this] { finish(); });
}

void DataDirPreparation::run(QString dir, int timeoutMs)
{
    if (!QDir().mkpath(dir) || !QDir(dir).exists())
        return;
    _result.created = true;
    const QString icacls = systemProgram(QStringLiteral("icacls.exe"));
    // the owner first: an owner could change the rights back after the reset
    const QString owner = runIcacls(icacls, dataDirOwnerArgs(dir), timeoutMs, QStringLiteral("owner"));
    const QString rights = runIcacls(icacls, dataDirRightsArgs(dir), timeoutMs, QStringLiteral("access rights"));
    _result.ownerSet = owner.isEmpty();
    _result.rightsSet = rights.isEmpty();
    for (const QString &failure : {owner, rights})
        if (!failure.isEmpty())
            _failures << failure;
    profileMark("access-rights runs ended");
}

DataDirPrepared DataDirPreparation::finish()
{
    setDataWriteWait(nullptr);
    if (_worker.joinable())
        _worker.join();
    if (!_finished) {
        _finished = true;
        releaseDataAppends();
        for (const QString &failure : _failures)
            logEvent(QStringLiteral("datadir"), failure);
    }
    return _result;
}

DataDirPreparation::~DataDirPreparation()
{
    finish();
}

DataDirPrepared prepareDataDir(int timeoutMs)
{
    DataDirPreparation preparation;
    preparation.begin(timeoutMs);
    return preparation.finish();
}

} // namespace kestro
