/*
 * Runs the core as a detached process and points the user's proxy settings in the registry at it,
 * then undoes both on stop. start() first stops an earlier run, launches the core and hands over
 * to serve(), which records the process id and port, waits for the port, sets the proxy and, if
 * asked, checks the connection. What must survive the client lies in data files, not in the
 * object: the id used to find the core again, and the saved proxy values, whose file means that a
 * restore is still owed.
 */
#include "core/ways/proxymode.h"

#include "core/ways/ops_win.h"

#include "core/platform/later.h"
#include "core/engine/clash_link.h"
#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "core/storage/log.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/service/remote.h"
#include "core/platform/scheduler.h"
#include "core/storage/settings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>

namespace kestro {

namespace {

const char *kSavedFile = "sysproxy-prev.json";
const char *kPidFile = "proxy.pid";
const char *kPortFile = "proxy.port";
// The check through the proxy: 8 s to connect and send, then 10 s for the answer.
constexpr int kProxyCheckOpenMs = 8000;
constexpr int kProxyCheckAnswerMs = 10000;
constexpr qint64 kPortLimitMs = 10000;
// Shared by the whole process: serve() reads it at each start and setPortLimitMs() replaces it.
qint64 g_portLimitMs = kPortLimitMs;

QCoro::Task<ProcessResult> reg(QStringList args)
{
    co_return co_await runProcess(systemProgram(QStringLiteral("reg")), std::move(args));
}

QCoro::Task<bool> regAdd(QString name, QString type, QString data)
{
    // /f makes reg overwrite an existing value without asking; otherwise it would wait for an
    // answer that nobody gives.
    const QStringList args = {QStringLiteral("add"), QString::fromLatin1(kInternetSettingsKey), QStringLiteral("/v"), name,
                              QStringLiteral("/t"), type, QStringLiteral("/d"), data, QStringLiteral("/f")};
    const ProcessResult r = co_await reg(args);
    co_return r.exitCode == 0;
}

// Deleting a value that is already absent counts as done.
QCoro::Task<bool> regDelete(QString name)
{
    const QStringList args = {QStringLiteral("delete"), QString::fromLatin1(kInternetSettingsKey), QStringLiteral("/v"), name,
                              QStringLiteral("/f")};
    const ProcessResult r = co_await reg(args);
    if (r.exitCode == 0)
        co_return true;
    // A failed delete is settled by a query: an empty result means the value is gone, while none
    // means reg itself did not work and counts as a failure.
    const auto still = co_await ProxyOps::regQueryValue(name);
    co_return still && still->isEmpty();
}

qint64 recordedPid()
{
    bool ok = false;
    // Text that is not a number gives 0, which pidAlive() rejects, so stop() can pass the result
    // on unchecked.
    const qint64 pid = readData(QString::fromLatin1(kPidFile)).toLongLong(&ok);
    return ok ? pid : 0;
}

Json savedJson(const SavedProxy &p)
{
    Json j = Json::object();
    j["enable"] = p.enable.toStdString();
    j["server"] = p.server.toStdString();
    j["override"] = p.override_.toStdString();
    return j;
}

QString jsonString(const Json &doc, const char *key)
{
    // A missing key and a value that is not a string both read as an empty string, which
    // restoreSystemProxy() treats as "was absent".
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A row "image","pid",... of tasklist: the id alone is not enough, the image must be the core's.
bool listsCore(const QString &output, qint64 pid)
{
    static const QRegularExpression row(QStringLiteral("^\"([^\"]*)\",\"([0-9]+)\""), QRegularExpression::MultilineOption);
    auto it = row.globalMatch(output);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Windows reuses process ids, so a recorded 4120 may by now belong to another program;
        // comparing the image name as well keeps stopCore() from ending that one.
        if (m.captured(2) == QString::number(pid) &&
            m.captured(1).compare(QString::fromLatin1(kCoreExeName), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

ProxyOps &ProxyOps::instance()
{
    static ProxyOps ops;
    return ops;
}

QCoro::Task<std::optional<QString>> ProxyOps::regQueryValue(QString name)
{
    const QStringList args = {QStringLiteral("query"), QString::fromLatin1(kInternetSettingsKey), QStringLiteral("/v"), name};
    const ProcessResult r = co_await reg(args);
    // 1: the value (or the key) does not exist; anything else but 0: reg did not work
    if (r.exitCode != 0 && r.exitCode != 1)
        co_return std::nullopt;
    // Takes what follows the type column: a row "ProxyEnable REG_DWORD 0x1" gives "0x1". Without
    // such a row the result is an empty string, not none.
    static const QRegularExpression line(QStringLiteral("\\s+REG_\\w+\\s+(.*)$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(decodeOutput(r.out));
    co_return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

QCoro::Task<std::optional<SavedProxy>> ProxyOps::readSystemProxy()
{
    // three independent reads: all started before the first is awaited
    auto enableRead = regQueryValue(QStringLiteral("ProxyEnable"));
    auto serverRead = regQueryValue(QStringLiteral("ProxyServer"));
    auto overrideRead = regQueryValue(QStringLiteral("ProxyOverride"));
    const auto enable = co_await std::move(enableRead);
    const auto server = co_await std::move(serverRead);
    const auto override_ = co_await std::move(overrideRead);
    // One failed read spoils the whole set. Otherwise a value that could not be read would be
    // saved as absent and deleted on restore.
    if (!enable || !server || !override_)
        co_return std::nullopt;
    co_return SavedProxy{*enable, *server, *override_};
}

QCoro::Task<> ProxyOps::refreshWinInet()
{
    const QString script = QStringLiteral(
        "Add-Type -Namespace W -Name N -MemberDefinition '[DllImport(\"wininet.dll\")] public static extern bool "
        "InternetSetOption(IntPtr h,int o,IntPtr b,int l);';[W.N]::InternetSetOption([IntPtr]::Zero,39,[IntPtr]::Zero,0) "
        "| Out-Null;[W.N]::InternetSetOption([IntPtr]::Zero,37,[IntPtr]::Zero,0) | Out-Null");
    QByteArray utf16;
    // -EncodedCommand expects Base64 over UTF-16 with the low byte first, so "A" goes in as the
    // bytes 41 00. It also spares the script's nested quotes from command-line quoting.
    for (const QChar c : script) {
        utf16.append(static_cast<char>(c.unicode() & 0xFF));
        utf16.append(static_cast<char>(c.unicode() >> 8));
    }
    const QStringList args = {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-EncodedCommand"),
                              QString::fromLatin1(utf16.toBase64())};
    co_await runProcess(systemProgram(QStringLiteral("powershell")), args);
}

QCoro::Task<bool> ProxyOps::setSystemProxy(int port)
{
    if (!QFile::exists(dataPath(QString::fromLatin1(kSavedFile)))) {
        const auto current = co_await readSystemProxy();
        if (!current) {
            logEvent(QStringLiteral("proxy"), QStringLiteral("cannot read the system proxy"));
            co_return false;
        }
        // Must come before the first registry write, since after that the original values can no
        // longer be read back.
        writeAtomic(dataPath(QString::fromLatin1(kSavedFile)), QByteArray::fromStdString(savedJson(*current).dump()));
    }
    // The server and the bypass list are written together; the proxy is switched on only once both
    // are in place, so it never points at a server that is not (yet) ours.
    auto serverWrite = regAdd(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"), QStringLiteral("127.0.0.1:%1").arg(port));
    auto bypassWrite = regAdd(QStringLiteral("ProxyOverride"), QStringLiteral("REG_SZ"), QString::fromLatin1(kProxyBypass));
    const bool serverSet = co_await std::move(serverWrite);
    const bool bypassSet = co_await std::move(bypassWrite);
    bool ok = serverSet && bypassSet;
    if (ok) {
        auto enableWrite = regAdd(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"), QStringLiteral("1"));
        ok = co_await std::move(enableWrite);
    }
    // Runs after a failed write too, because some of the values may already have changed.
    auto refresh = refreshWinInet();
    co_await std::move(refresh);
    if (!ok)
        logEvent(QStringLiteral("proxy"), QStringLiteral("cannot set the system proxy"));
    co_return ok;
}

QCoro::Task<bool> ProxyOps::restoreSystemProxy()
{
    const QString path = dataPath(QString::fromLatin1(kSavedFile));
    // No file means nothing is owed, so a repeated call succeeds without touching the registry.
    if (!QFile::exists(path))
        co_return true;
    // Stays an empty object when the file cannot be read or does not hold an object; the steps
    // below then switch the proxy off and delete the server and the bypass list.
    Json saved = Json::object();
    if (const auto text = readTextFile(path)) {
        Json doc = parseLocalJson(*text);
        if (doc.is_object())
            saved = doc;
    }
    const QString server = jsonString(saved, "server");
    const QString override_ = jsonString(saved, "override");
    // reg prints the number in hexadecimal but is given a decimal here: "0x1" becomes 1, while
    // "0x0" and an absent value both become 0. A value that was absent therefore comes back as 0.
    bool ok = co_await regAdd(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"),
                              jsonString(saved, "enable") == QStringLiteral("0x1") ? QStringLiteral("1") : QStringLiteral("0"));
    // In each step the await stands left of "&& ok", so it still runs after an earlier failure.
    // With the operands swapped, one failed write would skip the remaining ones.
    if (!server.isEmpty())
        ok = co_await regAdd(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"), server) && ok;
    else
        ok = co_await regDelete(QStringLiteral("ProxyServer")) && ok;
    if (!override_.isEmpty())
        ok = co_await regAdd(QStringLiteral("ProxyOverride"), QStringLiteral("REG_SZ"), override_) && ok;
    else
        ok = co_await regDelete(QStringLiteral("ProxyOverride")) && ok;
    co_await refreshWinInet();
    // the saved values are the only copy: keep them until they are back in place
    if (ok)
        QFile::remove(path);
    else
        logEvent(QStringLiteral("proxy"), QStringLiteral("cannot restore the system proxy; will retry"));
    co_return ok;
}

QCoro::Task<bool> ProxyOps::pidAlive(qint64 pid)
{
    // Covers the 0 that recordedPid() gives when there is no usable id, without starting a
    // process.
    if (pid <= 1)
        co_return false;
    // The direct check is used whenever it has an answer, yes or no; tasklist is started only when
    // it gives none.
    if (const std::optional<bool> listed = processRunsImage(pid, QString::fromLatin1(kCoreExeName)))
        co_return *listed;
    const QStringList args = {QStringLiteral("/FI"), QStringLiteral("PID eq %1").arg(pid), QStringLiteral("/FO"),
                              QStringLiteral("CSV"), QStringLiteral("/NH")};
    const ProcessResult r = co_await runProcess(systemProgram(QStringLiteral("tasklist")), args);
    co_return listsCore(decodeOutput(r.out), pid);
}

QCoro::Task<bool> ProxyOps::waitForPort(int port, qint64 limitMs)
{
    Scheduler &clock = Scheduler::instance();
    const qint64 deadline = clock.now() + limitMs;
    // The limit is tested only between attempts, and an attempt can take 500 ms plus a 250 ms
    // pause. With 10000 ms, the answer may therefore come up to about 750 ms late.
    while (clock.now() < deadline) {
        // Each attempt gets a fresh socket, so nothing of a refused or hanging connection carries
        // over to the next one.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        Completion<bool> done;
        // from a later turn: the socket is gone before its own signal has returned otherwise
        QObject::connect(&socket, &QTcpSocket::connected, &socket, [done]() { setLater(done, true); });
        QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket, [done]() { setLater(done, false); });
        // Bounds an attempt that neither connects nor fails; it counts as not connected and the
        // loop goes on.
        auto timer = clock.after(500, [done]() mutable { done.set(false); });
        const bool connected = co_await done;
        timer.cancel();
        socket.abort();
        if (connected)
            co_return true;
        co_await clock.sleep(250);
    }
    co_return false;
}

void ProxyOps::setPortLimitMs(qint64 ms)
{
    // Zero and negative values both bring back the default.
    g_portLimitMs = ms > 0 ? ms : kPortLimitMs;
}

QCoro::Task<bool> ProxyOps::checkOnlineViaProxy(int port)
{
    // the first "online" check page of the remote configuration, else the first built-in one
    const QStringList urls = Remote::probeUrls(QStringLiteral("online"), {QStringLiteral("https://cp.cloudflare.com/generate_204")});
    const QString url = urls.value(0);
    const std::optional<int> status = co_await httpStatus(url, kProxyCheckOpenMs, kProxyCheckAnswerMs, port);
    // No answer at all counts as offline. Redirects pass, since 302 is below 400, while 404 or 502
    // fails.
    co_return status && *status < 400;
}

QCoro::Task<bool> ProxyOps::start(QString configPath, bool check)
{
    // Ends a core left from an earlier run and puts the user's proxy values back first, so that
    // setSystemProxy() later saves those and not the ones this mode wrote.
    co_await stop();
    const int port = ClashLink::mixedPort();
    // This and the errors up to the launch leave nothing to undo: stop() has already run and no
    // new core exists yet.
    if (port < 1)
        throw RYError(QStringLiteral("无法准备本地代理端口。"));
    // The core runs elevated: it is checked where the user cannot change it (the copy under
    // Program Files, or the installation there), and exactly that file is started.
    co_await WinOps::prepareCore();
    const QString exe = coreExe();
    const QString runDir = dataPath(QStringLiteral("proxy-run"));
    if (!QDir().mkpath(runDir))
        throw std::runtime_error("cannot create the proxy working folder");
    const QStringList coreArgs = {QStringLiteral("run"), QStringLiteral("-c"), configPath, QStringLiteral("-D"),
                                  QDir::toNativeSeparators(runDir)};
    const qint64 pid = startDetached(exe, coreArgs);
    if (pid <= 0)
        throw std::runtime_error("cannot start the core");

    // From here on the core runs: every way out but success ends it and puts the proxy back.
    bool ok = false;
    // C++ does not allow co_await inside a catch block, so the exception is kept here, the cleanup
    // runs after the block, and then the exception is thrown again.
    std::exception_ptr error;
    try {
        auto steps = serve(pid, port, check);
        ok = co_await std::move(steps);
    } catch (...) {
        error = std::current_exception();
    }
    if (ok)
        co_return true;
    // Uses the id from the launch and not the recorded one, so the core is ended even when writing
    // the id file was what failed.
    co_await stopCore(pid);
    if (error)
        std::rethrow_exception(error);
    co_return false;
}

QCoro::Task<bool> ProxyOps::serve(qint64 pid, int port, bool check)
{
    // Recorded before the wait, so that stop() can find the core even if the client ends during
    // the start.
    writeData(QString::fromLatin1(kPidFile), QString::number(pid));
    writeData(QString::fromLatin1(kPortFile), QString::number(port));
    // The proxy is set only after the port answers; the other way round, programs using it would
    // be sent to a closed port.
    const bool listening = co_await waitForPort(port, g_portLimitMs);
    if (!listening) {
        logEvent(QStringLiteral("proxy"), QStringLiteral("the core did not listen on its port"));
        co_return false;
    }
    const bool proxySet = co_await setSystemProxy(port);
    if (!proxySet)
        co_return false;
    if (!check)
        co_return true;
    const bool online = co_await checkOnlineViaProxy(port);
    co_return online;
}

QCoro::Task<> ProxyOps::stop()
{
    co_await stopCore(recordedPid());
}

QCoro::Task<> ProxyOps::stopCore(qint64 pid)
{
    // The proxy goes back before the core ends, so that programs are not left pointing at a port
    // that has just closed. A failed restore does not stop the rest: the saved file stays and
    // isRunning() tries again.
    co_await restoreSystemProxy();
    // taskkill /F ends whatever holds the id, so the id must first be confirmed as a core process.
    const bool alive = co_await pidAlive(pid);
    if (alive) {
        const QStringList args = {QStringLiteral("/PID"), QString::number(pid), QStringLiteral("/F")};
        co_await runProcess(systemProgram(QStringLiteral("taskkill")), args);
    }
    deleteData(QString::fromLatin1(kPidFile));
    deleteData(QString::fromLatin1(kPortFile));
}

QCoro::Task<bool> ProxyOps::isRunning()
{
    const bool alive = co_await pidAlive(recordedPid());
    if (alive)
        co_return true;
    // More than a query: when the core is gone but the saved file remains, as after a crash or a
    // restart of the computer, the proxy still points at a dead port and is put back here. The
    // answer stays false whether or not that works.
    if (QFile::exists(dataPath(QString::fromLatin1(kSavedFile))))
        co_await restoreSystemProxy();
    co_return false;
}

QCoro::Task<std::optional<AdapterStats>> ProxyOps::stats()
{
    // This mode reads no adapter, so it has no counters to give.
    co_return std::nullopt;
}

QCoro::Task<> ProxyOps::setAutoStart(bool on)
{
    // Passed on to the shared system object, as are openUrl() and cleanup(), so these do not
    // differ by mode.
    co_await SystemOps::instance().setAutoStart(on);
}

QCoro::Task<> ProxyOps::openUrl(QString url)
{
    co_await SystemOps::instance().openUrl(std::move(url));
}

QCoro::Task<> ProxyOps::cleanup()
{
    co_await SystemOps::instance().cleanup();
}

} // namespace kestro
