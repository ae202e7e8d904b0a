/*
 * Runs outside programs through QProcess, either awaited, blocking or detached. runProcess() and
 * runProcessSync() take the same path: runnable() turns a missing program away, configure() sets
 * it up, the input is written and closed, and finish() collects exit code and output. A program
 * that did not start gives 127, one that timed out or crashed gives -1. The helpers at the end
 * locate system programs and turn output bytes into text.
 */
#include "core/platform/process.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <memory>
#include <qcoro/qcoroprocess.h>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace kestro {

namespace {

// How long a program may take to start. The start is not part of the run's own limit: a busy
// machine may need longer to start a program than a short limit allows, and such a program is
// running, not missing.
constexpr int kStartWaitMs = 10000;

void configure(QProcess &process, const QString &program, const QStringList &args, const ProcessOptions &options)
{
    process.setProgram(program);
    process.setArguments(args);
    // extraEnv replaces the child's whole environment, so it has to hold the system's variables
    // too; addEnv() sees to that.
    if (options.hasExtraEnv)
        process.setProcessEnvironment(options.extraEnv);
    if (!options.workingDir.isEmpty())
        process.setWorkingDirectory(options.workingDir);
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *a) {
        a->flags |= CREATE_NO_WINDOW;
    });
#endif
}

void finish(QProcess &process, ProcessResult &result, bool finished)
{
    // A timed-out program is killed and given up to 2000 ms to end; what it printed until then is
    // still read below.
    if (!finished) {
        result.timedOut = true;
        result.exitCode = -1;
        process.kill();
        process.waitForFinished(2000);
    } else if (process.exitStatus() == QProcess::CrashExit) {
        // The exit code of a crashed process is not meaningful, so it is replaced by -1.
        result.exitCode = -1;
    } else {
        result.exitCode = process.exitCode();
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
}

// A program that cannot be found gives 127 at once (waiting for a start that never comes would
// take the whole time limit).
bool runnable(const QString &program)
{
    // With a separator the name is a path and is checked as it stands; a bare name is looked up in
    // PATH instead.
    if (program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\'))) {
        const QFileInfo info(program);
        return info.exists() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// The result of a program that could not be started: 127, with the reason as its error text.
ProcessResult notStarted(const QString &program, const QString &reason)
{
    ProcessResult result;
    result.exitCode = 127;
    result.err = (QStringLiteral("cannot start %1: %2").arg(QFileInfo(program).fileName(), reason)).toUtf8();
    return result;
}

} // namespace

void addEnv(ProcessOptions &options, const QString &name, const QString &value)
{
    // The first call copies the system environment; later ones add to that copy, so earlier
    // additions survive.
    if (!options.hasExtraEnv) {
        options.extraEnv = QProcessEnvironment::systemEnvironment();
        options.hasExtraEnv = true;
    }
    options.extraEnv.insert(name, value);
}

QCoro::Task<ProcessResult> runProcess(QString program, QStringList args, ProcessOptions options)
{
    if (!runnable(program))
        co_return notStarted(program, QStringLiteral("the program was not found"));
    ProcessResult result;
    auto process = std::make_unique<QProcess>();
    configure(*process, program, args, options);
    auto coro = qCoro(*process);
    const bool started = co_await coro.start(QIODevice::ReadWrite, std::chrono::milliseconds(kStartWaitMs));
    if (!started)
        co_return notStarted(program, process->errorString());
    result.started = true;
    if (!options.stdinData.isEmpty())
        process->write(options.stdinData);
    // A program that reads its input to the end would wait until the time limit if the channel
    // stayed open.
    process->closeWriteChannel();
    // A limit of 0 or below becomes 1 ms; passed on unchanged, -1 would mean waiting without
    // limit.
    const bool finished = co_await coro.waitForFinished(std::chrono::milliseconds(qMax(options.timeoutMs, 1)));
    finish(*process, result, finished);
    co_return result;
}

ProcessResult runProcessSync(const QString &program, const QStringList &args, const ProcessOptions &options)
{
    if (!runnable(program))
        return notStarted(program, QStringLiteral("the program was not found"));
    ProcessResult result;
    QProcess process;
    configure(process, program, args, options);
    process.start();
    if (!process.waitForStarted(kStartWaitMs))
        return notStarted(program, process.errorString());
    result.started = true;
    if (!options.stdinData.isEmpty())
        process.write(options.stdinData);
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(qMax(options.timeoutMs, 1));
    finish(process, result, finished);
    return result;
}

qint64 startDetached(const QString &program, const QStringList &args, const QString &workingDir)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    // The null device keeps the program independent of this process's own streams, as it goes on
    // running by itself.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *a) {
        a->flags |= CREATE_NO_WINDOW;
    });
#endif
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        return 0;
    return pid;
}

QString systemProgram(const QString &name)
{
#ifdef Q_OS_WIN
    wchar_t buffer[MAX_PATH];
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    // For a buffer that is too small the call returns the size it needs, so n at or above MAX_PATH
    // means the buffer holds no usable path.
    const QString system = (n > 0 && n < MAX_PATH) ? QString::fromWCharArray(buffer, int(n)) : QStringLiteral("C:\\Windows\\System32");
    QString file = name;
    if (!file.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        file += QStringLiteral(".exe");
    if (file.compare(QLatin1String("powershell.exe"), Qt::CaseInsensitive) == 0)
        return system + QStringLiteral("\\WindowsPowerShell\\v1.0\\powershell.exe");
    return system + QLatin1Char('\\') + file;
#else
    const QString found = QStandardPaths::findExecutable(name);
    // An unknown name is returned unchanged, and passing it to runProcess() then ends in the 127
    // result.
    return found.isEmpty() ? name : found;
#endif
}

QString decodeOutput(const QByteArray &bytes)
{
#ifdef Q_OS_WIN
    return QString::fromLocal8Bit(bytes);
#else
    return QString::fromUtf8(bytes);
#endif
}

QString failureText(const ProcessResult &result)
{
    // Output comes before error text; a program that printed nothing and ended with 3 gives "exit
    // code 3".
    const QString text = (decodeOutput(result.out) + decodeOutput(result.err)).trimmed();
    return text.isEmpty() ? QStringLiteral("exit code %1").arg(result.exitCode) : text;
}

} // namespace kestro
