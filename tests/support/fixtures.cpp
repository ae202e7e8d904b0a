#include "fixtures.h"

#include "core/service/api.h"
#include "core/platform/paths.h"
#include "core/service/remote.h"
#include "core/storage/vault.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>
#include <QFileInfo>
#ifndef _WIN32
#include <csignal>
#endif

namespace kestro::test {

void DataDirTest::SetUp()
{
    ASSERT_TRUE(_tmp.isValid());
    _oldData = qgetenv("ProgramData");
    _oldFiles = qgetenv("ProgramFiles");
    QDir(_tmp.path()).mkpath(QStringLiteral("ProgramData/Kestro"));
    QDir(_tmp.path()).mkpath(QStringLiteral("ProgramFiles"));
    qputenv("ProgramData", (_tmp.path() + QStringLiteral("/ProgramData")).toUtf8());
    qputenv("ProgramFiles", (_tmp.path() + QStringLiteral("/ProgramFiles")).toUtf8());
    // Dropped after the variables change, so the next read loads from the new folder and not from
    // values cached for the old one.
    resetSettingsCache();
    Vault::forget();
    // No service unless the test starts one; the remote configuration of another test is forgotten.
    Api::configure(ApiConfig{});
    Remote::reset();
}

void DataDirTest::TearDown()
{
    Api::configure(ApiConfig{});
    Remote::reset();
    resetSettingsCache();
    Vault::forget();
    qputenv("ProgramData", _oldData);
    qputenv("ProgramFiles", _oldFiles);
}

QString DataDirTest::file(const QString &name) const
{
    return dataPath(name);
}

void DataDirTest::put(const QString &name, const QByteArray &bytes) const
{
    // Creates parent folders too, so a name such as rules/a.srs works in an empty data folder.
    QDir().mkpath(QFileInfo(file(name)).absolutePath());
    QFile f(file(name));
    // A failed assertion here leaves only this helper; the calling test records the failure and
    // carries on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray DataDirTest::get(const QString &name) const
{
    QFile f(file(name));
    // A missing file reads the same as an empty one; exists() tells them apart.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool DataDirTest::exists(const QString &name) const
{
    return QFile::exists(file(name));
}

void DataDirTest::blockDataDir() const
{
    // The folder has to go first, since a file cannot be created at a path a directory holds.
    QDir(dataDir()).removeRecursively();
    QFile f(dataDir());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a folder");
}

StubEnv::StubEnv()
{
    _bin = _tmp.path() + QStringLiteral("/bin");
    QDir().mkpath(_bin);
    QDir().mkpath(stateDir());
    // A private copy of the link farm, so a test can remove a program without touching others.
    const QDir shared(QStringLiteral(KS_STUB_BIN));
    for (const QFileInfo &entry : shared.entryInfoList(QDir::Files | QDir::System)) {
        // Links to what a shared link points at, or to the entry itself when it is a plain file.
        const QString target = entry.symLinkTarget().isEmpty() ? entry.absoluteFilePath() : entry.symLinkTarget();
        QFile::link(target, _bin + QLatin1Char('/') + entry.fileName());
    }
    _oldPath = qgetenv("PATH");
    qputenv("PATH", _bin.toUtf8() + ":" + _oldPath);
    qputenv("KS_STUB_LOG", logFile().toUtf8());
    qputenv("KS_STUB_STATE", stateDir().toUtf8());
}

StubEnv::~StubEnv()
{
    // Must run before the members are destroyed, because _tmp then deletes the state folder these
    // processes use.
    endProcesses();
    qputenv("PATH", _oldPath);
    qunsetenv("KS_STUB_LOG");
    qunsetenv("KS_STUB_STATE");
}

void StubEnv::endProcesses() const
{
#ifndef _WIN32
    // Processes started under this state folder (a task started by the stand-in scheduler, a core)
    // carry it in their environment.
    const QByteArray mark = "KS_STUB_STATE=" + stateDir().toUtf8();
    const qint64 self = QCoreApplication::applicationPid();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // Only numeric names in /proc are processes; others, such as "sys", fail the conversion
        // and are skipped.
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid == self)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        // The file holds NAME=value entries separated by NUL bytes. Comparing whole entries keeps
        // a folder ending in /state from matching one ending in /state2.
        if (environ.readAll().split('\0').contains(mark))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
#endif
}

void StubEnv::setMode(const QString &prog, const QString &mode) const
{
    QFile f(stateDir() + QStringLiteral("/mode-") + prog);
    // The mode lasts until it is changed, as it lives in a file; an empty mode deletes that file.
    if (mode.isEmpty()) {
        f.remove();
        return;
    }
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(mode.toUtf8());
}

void StubEnv::remove(const QString &prog)
{
    // Deletes the private link, not its target. A name that is absent is ignored.
    QFile::remove(_bin + QLatin1Char('/') + prog);
    QFile::remove(_bin + QLatin1Char('/') + prog + QStringLiteral(".exe"));
}

void StubEnv::restore(const QString &prog)
{
    const QDir shared(QStringLiteral(KS_STUB_BIN));
    for (const QString &name : {prog, prog + QStringLiteral(".exe")}) {
        const QFileInfo entry(shared.filePath(name));
        if (!entry.exists())
            continue;
        const QString target = entry.symLinkTarget().isEmpty() ? entry.absoluteFilePath() : entry.symLinkTarget();
        // link() does not overwrite, so restoring a program that is still present changes nothing.
        QFile::link(target, _bin + QLatin1Char('/') + name);
    }
}

QList<Json> StubEnv::calls(const QString &prog) const
{
    QList<Json> result;
    QFile f(logFile());
    // No log file yet means no calls, not an error.
    if (!f.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        // Parsing without exceptions lets a malformed or half-written line be skipped while the
        // other calls are still returned.
        Json j = Json::parse(line.toStdString(), nullptr, false);
        if (j.is_discarded())
            continue;
        if (prog.isEmpty() || j.value("prog", std::string()) == prog.toStdString())
            result << j;
    }
    return result;
}

bool pumpUntil(const std::function<bool()> &done, int deadlineMs)
{
    QDeadlineTimer deadline(deadlineMs);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // limit of 0. Each further round runs the event loop for about 5 ms.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

quint16 unusedLoopbackPort()
{
    QTcpServer probe;
    // Port 0 lets the system choose. The probe closes on return, which frees the port again.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace kestro::test
