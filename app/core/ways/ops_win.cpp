/*
 * Runs the tunnel mode on Windows: the core is started by a scheduled task, and the system tools
 * are driven as child processes. start() calls launch(), which clears away earlier tasks and
 * cores, sets the data folder's rights, has prepareCore() put verified files in place, registers
 * and runs the task, then polls until the adapter has an address and, if asked, a check page
 * answers. Any failure leads through stop(), which removes the task and kills the core. The steps
 * build on each other, so their order matters. Everything is awaited on the event loop, while file
 * hashing goes to pool threads.
 */
#include "core/ways/ops_win.h"

#include "core/platform/async.h"
#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "core/storage/log.h"
#include "core/platform/netinfo.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/service/remote.h"
#include "core/platform/scheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <memory>

namespace kestro {

namespace {

const char *kMissingCore = "找不到连接组件，请重新安装。";
const char *kDamagedCore = "连接组件已被修改或损坏，请从官网重新下载安装。";
// Each check page: 6 s to connect and send, then 6 s for the answer.
constexpr int kOnlineOpenMs = 6000;
constexpr int kOnlineAnswerMs = 6000;

// Both streams are joined because a tool may write its reason to either one.
QString outputText(const ProcessResult &r)
{
    return (decodeOutput(r.out) + decodeOutput(r.err)).trimmed();
}

void ensureDir(const QString &dir)
{
    if (!QDir().mkpath(dir))
        throw std::runtime_error("cannot create folder " + dir.toStdString());
}

// Whether the core's files (the program, then its library) match the expected digests, each file
// hashed on a pool thread while the loop goes on; all false without valid expected digests.
QCoro::Task<std::vector<bool>> coreFilesMatch(QStringList files)
{
    // Read once, before any hashing, so both files are judged against the same pair and no work
    // starts when there is nothing to compare with.
    const std::optional<CoreDigests> expected = expectedCoreDigests();
    if (!expected)
        co_return std::vector<bool>(size_t(files.size()), false);
    struct Shared {
        QStringList digests;
        std::atomic<int> left;
        Completion<bool> done;
    };
    auto shared = std::make_shared<Shared>();
    shared->digests.resize(files.size());
    // Set to the full count before any job starts; otherwise a quick first job could bring it to
    // zero while others are still to come.
    shared->left = int(files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        QThreadPool::globalInstance()->start([shared, i, path = files[i]] {
            shared->digests[i] = fileSha256(path);
            // Each job writes only its own slot and then counts down. With two files the counter
            // goes 2, 1, 0, and the job that reaches 0 reports that all digests are there.
            if (--shared->left == 0) {
                // resumed on the loop's thread, on a later turn
                QMetaObject::invokeMethod(QCoreApplication::instance(), [shared] { shared->done.set(true); },
                                          Qt::QueuedConnection);
            }
        });
    }
    co_await shared->done;
    // The order must match that of the files passed in: the program first, then the library. The
    // test for an empty digest below keeps an unreadable file from counting as a match.
    const QStringList wanted = {expected->exe, expected->dll};
    std::vector<bool> out;
    for (qsizetype i = 0; i < files.size(); ++i)
        out.push_back(!shared->digests[i].isEmpty() && shared->digests[i] == wanted.value(i));
    co_return out;
}

} // namespace

QCoro::Task<bool> WinOps::coreRunning()
{
    // The direct process listing may give no answer at all, which differs from "not running"; only
    // then is tasklist started and its text searched.
    if (const std::optional<bool> listed = imageRunning({QString::fromLatin1(kCoreExeName), QStringLiteral("ry-core.exe")}))
        co_return *listed;
    const ProcessResult r = co_await runSystem("tasklist.exe", QStringLiteral("/nh"));
    const QString listed = decodeOutput(r.out).toLower();
    co_return listed.contains(QStringLiteral("kestro-core.exe")) || listed.contains(QStringLiteral("ry-core.exe"));
}

QCoro::Task<> WinOps::killCore()
{
    // The exit codes are ignored: taskkill also fails when no such process exists, and the loop
    // below finds out what is still running.
    co_await runSystem("taskkill.exe", QStringLiteral("/f"), QStringLiteral("/im"), QStringLiteral("kestro-core.exe"));
    co_await runSystem("taskkill.exe", QStringLiteral("/f"), QStringLiteral("/im"), QStringLiteral("ry-core.exe"));
    // Waits for the processes to be gone, since Windows does not let a running program's file be
    // replaced. The wait is limited to 20 rounds of 250 ms, about 5 s plus the checks, and then
    // returns without an error.
    for (int i = 0; i < 20; ++i) {
        const bool running = co_await coreRunning();
        if (!running)
            co_return;
        co_await Scheduler::instance().sleep(250);
    }
}

QCoro::Task<> WinOps::lockDataDir()
{
    ensureDir(dataDir());
    const QString icacls = systemProgram(QStringLiteral("icacls.exe"));
    // the owner first: an owner could change the rights back after the reset
    const ProcessResult owner = co_await runProcess(icacls, dataDirOwnerArgs(dataDir()));
    if (owner.exitCode != 0)
        logEvent(QStringLiteral("datadir"), QStringLiteral("owner change failed: ") + failureText(owner));
    const ProcessResult rights = co_await runProcess(icacls, dataDirRightsArgs(dataDir()));
    if (rights.exitCode != 0)
        logEvent(QStringLiteral("datadir"), QStringLiteral("access rights reset failed: ") + failureText(rights));
}

// Makes sure that the folder the task runs from holds the expected program and library, or throws.
// An installed program is only checked in place; otherwise wrong or missing files are replaced
// from the shipped ones and checked again. Without valid expected digests no file matches, so this
// ends in the damaged-core error.
QCoro::Task<> WinOps::prepareCore()
{
    const QString target = coreDir();
    ensureDir(target);
    const bool installed = installedInProgramFiles();
    const QStringList names = {QString::fromLatin1(kCoreExeName), QString::fromLatin1(kCoreDllName)};
    const QStringList files = {joinPath(target, names[0]), joinPath(target, names[1])};
    if (!installed) {
        // Both shipped files are looked for before anything in the target folder is removed.
        for (const QString &name : names) {
            if (!QFile::exists(joinPath(shippedCoreDir(), name)))
                throw RYError(QString::fromUtf8(kMissingCore));
        }
    }
    // The files that will run are checked where they lie; a copy that holds the expected files
    // already is not copied again.
    auto first = coreFilesMatch(files);
    std::vector<bool> matches = co_await std::move(first);
    if (std::find(matches.begin(), matches.end(), false) == matches.end())
        co_return;
    if (!installed) {
        for (size_t i = 0; i < files.size(); ++i) {
            if (matches[i])
                continue;
            // QFile::copy() does not overwrite, so the old file has to go first.
            QFile::remove(files[i]);
            QFile source(joinPath(shippedCoreDir(), names[i]));
            if (!source.copy(files[i]))
                throw std::runtime_error(("cannot copy " + names[i] + ": " + source.errorString()).toStdString());
        }
        // The copies are hashed again in their final place, because a copy that succeeded only
        // shows that the bytes match the source, not that the source was right.
        auto again = coreFilesMatch(files);
        matches = co_await std::move(again);
        if (std::find(matches.begin(), matches.end(), false) == matches.end())
            co_return;
    }
    // copies under Program Files are removed; the installation itself is never touched
    if (!installed) {
        for (const QString &file : files)
            QFile::remove(file);
    }
    throw RYError(QString::fromUtf8(kDamagedCore));
}

// Tells whether the core has brought up its adapter. The name alone is not enough: Windows gives
// an interface a 169.254.x.x address by itself when it has no other, so some other IPv4 address is
// required. A failed listing counts as not there yet, and launch() asks again a second later.
bool WinOps::hasTunAdapter()
{
    try {
        for (const NetInterface &i : NetInfo::instance().interfaces()) {
            if (i.loopback || i.name != QStringLiteral("Kestro"))
                continue;
            for (const QString &address : i.ipv4)
                if (!address.startsWith(QStringLiteral("169.254.")))
                    return true;
        }
    } catch (...) {
    }
    return false;
}

QCoro::Task<bool> WinOps::checkOnline()
{
    const QStringList urls = Remote::onlineUrls();
    for (const QString &url : urls) {
        const std::optional<int> status = co_await httpStatus(url, kOnlineOpenMs, kOnlineAnswerMs);
        // Only 204 counts. A login page of a public network typically answers 200 or a redirect,
        // and redirects are not followed. A page that gives no answer costs up to 12 s before the
        // next one is tried.
        if (status == 204)
            co_return true;
    }
    co_return false;
}

QCoro::Task<bool> WinOps::start(QString configPath, bool check)
{
    // Checked before anything is stopped, so a missing core leaves an existing connection as it
    // was.
    if (!QFile::exists(shippedCoreExe()))
        throw RYError(QString::fromUtf8(kMissingCore));
    bool ok = false;
    std::exception_ptr error;
    try {
        auto steps = launch(std::move(configPath), check);
        ok = co_await std::move(steps);
    } catch (...) {
        // Stored instead of handled here because co_await is not allowed inside a catch block; it
        // is thrown again once stop() has finished.
        error = std::current_exception();
    }
    if (ok)
        co_return true;
    // A start that failed or gave up leaves neither the task nor a core behind.
    co_await stop();
    if (error)
        std::rethrow_exception(error);
    co_return false;
}

// Does the start itself and leaves tidying up to start(). True means that the adapter has an
// address and, with check, that a page answered; false means that time ran out; a step that cannot
// be done throws.
QCoro::Task<bool> WinOps::launch(QString configPath, bool check)
{
    // The tasks are ended before the core is killed, since a task set to restart on failure could
    // bring it back. Exit codes are ignored because the tasks may well not exist.
    co_await runSystem("schtasks.exe", QStringLiteral("/end"), QStringLiteral("/tn"), QString::fromLatin1(kTunnelTask));
    co_await runSystem("schtasks.exe", QStringLiteral("/end"), QStringLiteral("/tn"), QStringLiteral("RYTunnel"));
    co_await runSystem("schtasks.exe", QStringLiteral("/delete"), QStringLiteral("/tn"), QStringLiteral("RYTunnel"), QStringLiteral("/f"));
    co_await killCore();
    co_await lockDataDir();
    // Comes after killCore(), so that the old files are no longer in use when they have to be
    // replaced.
    co_await prepareCore();

    ensureDir(dataDir());
    const QString xmlPath = dataPath(QStringLiteral("task.xml"));
    // schtasks takes a full definition only from a file. It is written after the folder's rights
    // were set and removed right after use, whether or not the creation worked.
    writeAtomic(xmlPath, utf16leWithBom(tunnelTaskXml(configPath, coreExe(), coreDir(), dataDir())));
    const ProcessResult created = co_await runSystem("schtasks.exe", QStringLiteral("/create"), QStringLiteral("/tn"),
                                               QString::fromLatin1(kTunnelTask), QStringLiteral("/xml"),
                                               QDir::toNativeSeparators(xmlPath), QStringLiteral("/f"));
    QFile::remove(xmlPath);
    if (created.exitCode != 0)
        throw RYError(QStringLiteral("创建连接任务失败：") + outputText(created));
    const ProcessResult started =
        co_await runSystem("schtasks.exe", QStringLiteral("/run"), QStringLiteral("/tn"), QString::fromLatin1(kTunnelTask));
    if (started.exitCode != 0)
        throw RYError(QStringLiteral("启动连接失败：") + outputText(started));

    // Up to 40 rounds with a pause of 1 s before each, so at least 40 s pass before giving up, and
    // more when check pages are slow to fail. An offline result is not final: the next round asks
    // again.
    for (int attempt = 0; attempt < 40; ++attempt) {
        co_await Scheduler::instance().sleep(1000);
        if (!hasTunAdapter())
            continue;
        if (!check)
            co_return true;
        const bool online = co_await checkOnline();
        if (online)
            co_return true;
    }
    co_return false;
}

// Deleting the task matters as much as ending it: its boot trigger would start the core again at
// the next boot. The calls also do no harm when nothing runs, so start() can use this after a
// failure at any step.
QCoro::Task<> WinOps::stop()
{
    co_await runSystem("schtasks.exe", QStringLiteral("/end"), QStringLiteral("/tn"), QString::fromLatin1(kTunnelTask));
    co_await runSystem("schtasks.exe", QStringLiteral("/delete"), QStringLiteral("/tn"), QString::fromLatin1(kTunnelTask), QStringLiteral("/f"));
    co_await killCore();
}

QCoro::Task<bool> WinOps::isRunning()
{
    co_return co_await coreRunning();
}

QCoro::Task<std::optional<AdapterStats>> WinOps::stats()
{
    // Without the adapter the script prints nothing, and parseStats() turns that into none. The
    // two numbers are joined by a plain comma, the form parseStats() splits.
    const ProcessResult r = co_await runSystem(
        "powershell.exe", QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-Command"),
        QStringLiteral("$s = Get-NetAdapterStatistics -Name 'Kestro' -ErrorAction SilentlyContinue; "
                       "if ($s) { '{0},{1}' -f $s.ReceivedBytes, $s.SentBytes }"));
    co_return parseStats(decodeOutput(r.out));
}

QCoro::Task<> WinOps::cleanup()
{
    co_return;
}

} // namespace kestro
