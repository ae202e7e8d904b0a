// The two ways of working share this interface: the tunnel mode (WinOps, a scheduled task that runs
// the core as SYSTEM) and the proxy mode (ProxyOps, a local proxy with the system proxy pointed at it).
// Also the path rules, digests and task definitions of the core.
#pragma once

#include "core/platform/paths.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestro {

// Running byte totals of the virtual adapter.
struct AdapterStats {
    qint64 received = 0;
    qint64 sent = 0;
    bool operator==(const AdapterStats &) const = default;
};

class SystemOps {
public:
    virtual ~SystemOps() = default;

    // Starts the core with the run configuration at path; with check, also requires the computer to
    // be online. True when the core runs.
    virtual QCoro::Task<bool> start(QString configPath, bool check) = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual QCoro::Task<bool> isRunning() = 0;
    virtual QCoro::Task<std::optional<AdapterStats>> stats() = 0;
    virtual QCoro::Task<> setAutoStart(bool on) = 0;
    virtual QCoro::Task<> openUrl(QString url) = 0;
    virtual QCoro::Task<> cleanup() = 0;

    // The tunnel mode's object, made at first use.
    static SystemOps &instance();
};

// --- the program's folders -------------------------------------------------------------------

// Case-insensitive prefix rule with slashes and backslashes alike; a sibling that merely shares the
// folder's leading letters is not within it.
bool isWithin(const QString &path, const QString &folder);
bool installedInProgramFiles();
// Where the tunnel task runs the core from: beside the program when it is installed under Program
// Files, else a copy in Program Files\Kestro\core.
QString coreDir();
QString coreExe();
// The core that comes with the program.
QString shippedCoreDir();
QString shippedCoreExe();

inline constexpr const char *kCoreExeName = "kestro-core.exe";
inline constexpr const char *kCoreDllName = "ks_tun.dll";

// --- the core's digests ------------------------------------------------------------------------

struct CoreDigests {
    QString exe;
    QString dll;
};
// The built-in digest text ("<exe>:<dll>", upper-case SHA-256), a build option.
QString builtInCoreDigests();
// Tests replace the built-in text; nullopt restores it.
void overrideCoreDigests(std::optional<QString> text);
// Exactly two parts of 64 upper-case hexadecimal digits, else none.
std::optional<CoreDigests> parseCoreDigests(const QString &text);
std::optional<CoreDigests> expectedCoreDigests();
// SHA-256 of a file's content in upper-case hexadecimal; "" when it cannot be read.
QString fileSha256(const QString &path);
bool verifyCore(const QString &exe, const QString &dll);

// --- task definitions ----------------------------------------------------------------------------

QString xmlEscape(const QString &text);
// UTF-16 little-endian with the byte-order mark, as Task Scheduler reads its definitions.
QByteArray utf16leWithBom(const QString &text);
QString tunnelTaskXml(const QString &configPath, const QString &coreExe, const QString &coreDir,
                      const QString &dataDir);
QString logonTaskXml(const QString &workDir, const QString &command, const QString &userSid);

// "received,sent" as the adapter-statistics script prints it; none unless both are integers.
std::optional<AdapterStats> parseStats(const QString &output);

// --- the data folder's access rights ---------------------------------------------------------------

// icacls arguments: Administrators take the folder (and what is in it) over, so that a folder
// someone else created and owns cannot keep rights of its own after the reset; then only SYSTEM and
// Administrators keep (inherited) full control.
QStringList dataDirOwnerArgs(const QString &dir);
QStringList dataDirRightsArgs(const QString &dir);

// --- checks --------------------------------------------------------------------------------------

// GETs url (no redirects, the whole body read) and gives the status, or none on an error, when
// connecting and sending the request take longer than openMs, or when the answer then takes longer
// than answerMs. With a proxy port the request goes through the local proxy on 127.0.0.1.
QCoro::Task<std::optional<int>> httpStatus(QString url, int openMs, int answerMs, int proxyPort = 0);

} // namespace kestro
