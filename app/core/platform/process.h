// Running Windows programs (and their stand-ins): never through a shell, always with a time limit.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestro {

struct ProcessResult {
    int exitCode = 127;      // 127: the program could not start
    QByteArray out;
    QByteArray err;          // also the reason when the program could not start
    bool timedOut = false;   // killed at the time limit (exitCode is then -1)
    bool started = false;
};

struct ProcessOptions {
    int timeoutMs = 30000;
    // Added to (or replacing in) the inherited environment.
    QProcessEnvironment extraEnv = QProcessEnvironment(QProcessEnvironment::InheritFromParent);
    bool hasExtraEnv = false;
    QString workingDir;
    QByteArray stdinData;
};

// Adds one variable to the options' environment.
void addEnv(ProcessOptions &options, const QString &name, const QString &value);

// Runs without holding the event loop. Never throws.
QCoro::Task<ProcessResult> runProcess(QString program, QStringList args, ProcessOptions options = {});
// Runs and waits synchronously (the event loop waits too). Never throws.
ProcessResult runProcessSync(const QString &program, const QStringList &args, const ProcessOptions &options = {});

// Starts a detached process; returns its process id, or 0 when it could not start.
qint64 startDetached(const QString &program, const QStringList &args, const QString &workingDir = {});

// The program to run for a Windows program name such as "schtasks.exe" or "powershell": on Windows
// the absolute path in the system folder; elsewhere the first match on PATH (stand-ins in tests),
// or the name itself when there is none (so that the start fails with 127).
QString systemProgram(const QString &name);

// Windows: whether the process with this id runs the image (file name such as "kestro-core.exe",
// compared without case), read from the system's process table. Elsewhere nothing: the caller asks
// the "tasklist" program (its stand-in in tests).
std::optional<bool> processRunsImage(qint64 pid, const QString &image);
// Windows: whether any process runs one of the images. Elsewhere nothing, as above.
std::optional<bool> imageRunning(const QStringList &images);

// Decodes a child's output (system code page on Windows, UTF-8 elsewhere).
QString decodeOutput(const QByteArray &bytes);
// What a refused run said (output then error, trimmed), or its exit code when it said nothing.
QString failureText(const ProcessResult &result);

// Runs a Windows program by its system path with its arguments as separate texts (C strings or
// QStrings); every argument is copied before the run starts. Never throws.
inline QString processArg(const char *text) { return QString::fromUtf8(text); }
inline QString processArg(const QString &text) { return text; }
template <typename... A>
QCoro::Task<ProcessResult> runSystem(const char *program, const A &...args)
{
    return runProcess(systemProgram(QString::fromLatin1(program)), QStringList{processArg(args)...});
}

} // namespace kestro
