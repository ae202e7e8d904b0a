// Start at logon (a logon task, else the per-user Run value) and opening web pages.
#include "core/ways/ops_win.h"

#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "core/storage/log.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/ways/shell_open.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace kestro {

namespace {

// Deletes the logon task; true when none is left (a task that was never made counts as gone).
QCoro::Task<bool> deleteLogonTask()
{
    const ProcessResult deleted =
        co_await runSystem("schtasks.exe", QStringLiteral("/delete"), QStringLiteral("/tn"), QString::fromLatin1(kLogonTask), QStringLiteral("/f"));
    if (deleted.exitCode == 0)
        co_return true;
    const ProcessResult query = co_await runSystem("schtasks.exe", QStringLiteral("/query"), QStringLiteral("/tn"), QString::fromLatin1(kLogonTask));
    co_return query.exitCode != 0;
}

} // namespace

bool isOpenableUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) &&
           !parsed.host().isEmpty();
}

QCoro::Task<bool> WinOps::logonTask(bool on)
{
    if (!on) {
        co_await deleteLogonTask();
        co_return true;
    }
    if (!installedInProgramFiles())
        co_return false;
    const ProcessResult who =
        co_await runSystem("whoami.exe", QStringLiteral("/user"), QStringLiteral("/fo"), QStringLiteral("csv"), QStringLiteral("/nh"));
    static const QRegularExpression sidPattern(QStringLiteral("\"(S-1-[0-9-]+)\""));
    const QRegularExpressionMatch match = sidPattern.match(decodeOutput(who.out));
    if (!match.hasMatch())
        co_return false;
    QDir().mkpath(dataDir());
    const QString xmlPath = dataPath(QStringLiteral("app-task.xml"));
    writeAtomic(xmlPath, utf16leWithBom(logonTaskXml(exeDir(), exePath(), match.captured(1))));
    const ProcessResult created =
        co_await runSystem("schtasks.exe", QStringLiteral("/create"), QStringLiteral("/tn"), QString::fromLatin1(kLogonTask),
                                      QStringLiteral("/xml"), QDir::toNativeSeparators(xmlPath), QStringLiteral("/f"));
    QFile::remove(xmlPath);
    if (created.exitCode != 0)
        logEvent(QStringLiteral("autostart"), QStringLiteral("logon task refused: ") + failureText(created));
    co_return created.exitCode == 0;
}

QCoro::Task<> WinOps::setAutoStart(bool on)
{
    const bool made = co_await logonTask(on);
    const QString key = QString::fromLatin1(kRunKey);
    if (!made && on) {
        // A task of an earlier choice (made before the program moved, or before a refused
        // creation) would start the program a second time beside the Run value.
        const bool noTask = co_await deleteLogonTask();
        if (noTask) {
            co_await runSystem("reg.exe", QStringLiteral("delete"), key, QStringLiteral("/v"), QStringLiteral("RY"), QStringLiteral("/f"));
            const QString value = QLatin1Char('"') + exePath() + QStringLiteral("\" --background");
            const ProcessResult added =
                co_await runSystem("reg.exe", QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("Kestro"),
                                         QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"), value,
                                         QStringLiteral("/f"));
            // neither the task nor the Run value: tell the user
            if (added.exitCode != 0)
                throw RYError(failureText(added));
            co_return;
        }
        // the older task still starts the program at logon: it serves instead of a Run value
        logEvent(QStringLiteral("autostart"), QStringLiteral("an older logon task could not be removed; it stays in place"));
    }
    co_await runSystem("reg.exe", QStringLiteral("delete"), key, QStringLiteral("/v"), QStringLiteral("Kestro"), QStringLiteral("/f"));
    co_await runSystem("reg.exe", QStringLiteral("delete"), key, QStringLiteral("/v"), QStringLiteral("RY"), QStringLiteral("/f"));
}

QCoro::Task<> WinOps::openUrl(QString url)
{
    if (!isOpenableUrl(url)) {
        logEvent(QStringLiteral("open-url"), QStringLiteral("refused a link that is not http(s)"));
        co_return;
    }
    // The desktop shell opens it as the user: a browser started by this (possibly elevated)
    // process would run with its rights.
    if (openThroughDesktopShell(url))
        co_return;
    co_await runSystem("rundll32.exe", QStringLiteral("url.dll,FileProtocolHandler"), url);
}

} // namespace kestro
