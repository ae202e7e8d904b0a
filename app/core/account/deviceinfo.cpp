/*
 * Describes this computer by running two Windows programs and tidying what they print. machineId()
 * takes the GUID from reg.exe through parseMachineGuid and hashes it in machineIdFor; model() runs
 * a PowerShell script and joins its lines in modelFrom. Both keep their result in a global for
 * later calls, and an empty result is kept too, so a failure is not retried until forget() is
 * called.
 */
#include "core/account/deviceinfo.h"

#include "core/platform/async.h"
#include "core/platform/process.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace kestro {

namespace {

// An unset optional means not asked yet; a set but empty string means asked without success.
std::optional<QString> g_machineId;
std::optional<QString> g_model;

// Part of the hashed text, so changing it changes the machine id of every computer.
const QString kSalt = QStringLiteral("zorbit-dexhale-v7|");

QCoro::Task<QString> readModel(int limitMs)
{
    ProcessOptions options;
    options.timeoutMs = limitMs;
    const QStringList args{QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-Command"),
                           QString::fromLatin1(DeviceInfo::kModelScript)};
    const ProcessResult r = co_await runProcess(systemProgram(QStringLiteral("powershell.exe")), args, options);
    if (r.exitCode != 0 || r.timedOut)
        co_return QString();
    co_return DeviceInfo::modelFrom(decodeOutput(r.out).trimmed());
}

} // namespace

// Prints the machine on the first line and the system on the second; modelFrom relies on that
// order.
const char *const DeviceInfo::kModelScript =
    "$c = Get-CimInstance Win32_ComputerSystem; ($c.Manufacturer + ' ' + $c.Model).Trim(); "
    "(Get-CimInstance Win32_OperatingSystem).Caption";

int DeviceInfo::modelLimitMs = 6000;

void DeviceInfo::forget()
{
    g_machineId.reset();
    g_model.reset();
}

std::optional<QString> DeviceInfo::parseMachineGuid(const QString &regOutput)
{
    static const QRegularExpression re(QStringLiteral("MachineGuid\\s+REG_SZ\\s+([0-9A-Fa-f-]{16,})"));
    const auto m = re.match(regOutput);
    if (!m.hasMatch())
        return std::nullopt;
    const QString guid = m.captured(1).trimmed();
    if (guid.size() < 16)
        return std::nullopt;
    return guid;
}

QString DeviceInfo::machineIdFor(const QString &guid)
{
    // Trimming and lower-casing come first, so the same GUID written in capitals gives the same
    // id.
    const QByteArray text = (kSalt + guid.trimmed().toLower()).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

QString DeviceInfo::modelFrom(const QString &output)
{
    static const QRegularExpression breaks(QStringLiteral("\\r?\\n"));
    QStringList parts;
    for (const QString &line : output.split(breaks)) {
        if (!line.trimmed().isEmpty())
            parts.append(line.trimmed());
    }
    // Blank lines are already gone: "Contoso X1", "", "Windows 11" gives "Contoso X1 · Windows
    // 11". value() returns an empty string for a missing part, so a single line is returned alone
    // and no output gives "".
    const QString machine = parts.value(0);
    const QString system = parts.value(1);
    if (machine.isEmpty())
        return system;
    if (system.isEmpty())
        return machine;
    return machine + QStringLiteral(" · ") + system;
}

QCoro::Task<QString> DeviceInfo::machineId()
{
    if (g_machineId)
        co_return *g_machineId;
    const QStringList args{QStringLiteral("query"), QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Cryptography"),
                           QStringLiteral("/v"), QStringLiteral("MachineGuid")};
    ProcessOptions options;
    options.timeoutMs = 15000;
    const ProcessResult r = co_await runProcess(systemProgram(QStringLiteral("reg.exe")), args, options);
    QString id;
    // The exit code is not consulted; output without a matching GUID leaves the id empty.
    if (r.started && !r.timedOut) {
        if (const auto guid = parseMachineGuid(decodeOutput(r.out)))
            id = machineIdFor(*guid);
    }
    g_machineId = id;
    co_return id;
}

QCoro::Task<QString> DeviceInfo::model()
{
    if (g_model)
        co_return *g_model;
    // The child is killed at the limit, so the whole run ends within it and leaves nothing behind.
    QString text;
    // A failure to run the script becomes an empty model, so it cannot stop the sign-in that
    // awaits it.
    try {
        text = co_await readModel(modelLimitMs);
    } catch (...) {
        text.clear();
    }
    g_model = text;
    co_return text;
}

} // namespace kestro
