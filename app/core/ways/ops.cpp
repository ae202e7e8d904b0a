/*
 * Works out where the core's files belong, checks them against SHA-256 digests, builds Task
 * Scheduler definitions and icacls arguments, and probes web addresses. A tunnel start draws on
 * these in turn: coreDir() gives the folder, expectedCoreDigests() and fileSha256() decide whether
 * its files are the right ones, tunnelTaskXml() and utf16leWithBom() make the task definition, and
 * httpStatus() tells whether a page answers. Apart from the one WinOps object, the state shared
 * between calls is the digest override, which affects all later digest checks.
 */
#include "core/ways/ops.h"

#include "core/platform/later.h"
#include "core/ways/ops_win.h"
#include "core/platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <memory>

#include <openssl/evp.h>

namespace kestro {

SystemOps &SystemOps::instance()
{
    static WinOps ops;
    return ops;
}

namespace {
// While this holds a text, even an empty one, the built-in digests are not consulted.
std::optional<QString> g_digests;
} // namespace

bool isWithin(const QString &path, const QString &folder)
{
    QString p = path;
    QString f = folder;
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    f.replace(QLatin1Char('/'), QLatin1Char('\\'));
    p = p.toLower();
    f = f.toLower();
    if (p == f)
        return true;
    // The closing backslash makes the prefix end at a folder boundary. For the folder "C:/Apps"
    // the prefix becomes "c:\apps\", so "C:\Apps\x.exe" is inside while "C:\AppsOld\x.exe" is not.
    if (!f.endsWith(QLatin1Char('\\')))
        f += QLatin1Char('\\');
    return p.startsWith(f);
}

bool installedInProgramFiles()
{
    return isWithin(exeDir(), programFilesDir());
}

QString shippedCoreDir()
{
    return joinPath(exeDir(), QStringLiteral("core"));
}

QString shippedCoreExe()
{
    return joinPath(shippedCoreDir(), QString::fromLatin1(kCoreExeName));
}

// For an installed program this is the same folder as shippedCoreDir(), so nothing needs copying.
// Otherwise the two differ, and the shipped files must be copied here before the core can run.
QString coreDir()
{
    if (installedInProgramFiles())
        return shippedCoreDir();
    return joinPath(joinPath(programFilesDir(), QStringLiteral("Kestro")), QStringLiteral("core"));
}

QString coreExe()
{
    return joinPath(coreDir(), QString::fromLatin1(kCoreExeName));
}

void overrideCoreDigests(std::optional<QString> text)
{
    g_digests = std::move(text);
}

QStringList dataDirOwnerArgs(const QString &dir)
{
    // The asterisk tells icacls that a SID follows. S-1-5-32-544 is the Administrators group on
    // every Windows, whereas its name changes with the display language. /T goes through the whole
    // tree and /C carries on after a file that fails.
    return {QDir::toNativeSeparators(dir), QStringLiteral("/setowner"), QStringLiteral("*S-1-5-32-544"), QStringLiteral("/T"),
            QStringLiteral("/C")};
}

QStringList dataDirRightsArgs(const QString &dir)
{
    // /inheritance:r drops the entries inherited from the parent folder, and /grant:r replaces
    // earlier grants to the named SIDs instead of adding to them. S-1-5-18 is SYSTEM. (OI)(CI)
    // passes the full control on to files and subfolders, including those created later.
    return {QDir::toNativeSeparators(dir), QStringLiteral("/inheritance:r"), QStringLiteral("/grant:r"),
            QStringLiteral("*S-1-5-18:(OI)(CI)F"), QStringLiteral("*S-1-5-32-544:(OI)(CI)F")};
}

std::optional<CoreDigests> parseCoreDigests(const QString &text)
{
    // Anchored at both ends, so a part of 65 digits fails instead of matching on its first 64.
    // Lower-case digits fail too, since fileSha256() writes upper case and the texts are compared
    // exactly.
    static const QRegularExpression digest(QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-F]{64}")));
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    if (parts.size() != 2 || !digest.match(parts[0]).hasMatch() || !digest.match(parts[1]).hasMatch())
        return std::nullopt;
    return CoreDigests{parts[0], parts[1]};
}

std::optional<CoreDigests> expectedCoreDigests()
{
    // Text that does not parse gives none, and callers then treat the core's files as not
    // matching.
    return parseCoreDigests(g_digests ? *g_digests : builtInCoreDigests());
}

QString fileSha256(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The crypto library's digest: it uses the processor's SHA instructions where there are any.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return {};
    // Reads 1 MiB (1 << 20 = 1048576 bytes) at a time, so a large file never sits in memory whole.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(chunk.data(), chunk.size());
        // A read error gives the empty text, not the digest of the part read so far. An empty file
        // is no error: it has a regular digest of its own.
        if (n < 0)
            return {};
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), chunk.constData(), size_t(n)) != 1)
            return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(size)).toHex().toUpper());
}

// Without valid expected digests the answer is false. An unreadable file gives "", which cannot
// equal a parsed digest of 64 digits. Both files are hashed on the calling thread, so the call
// blocks for as long as that takes.
bool verifyCore(const QString &exe, const QString &dll)
{
    const auto expected = expectedCoreDigests();
    if (!expected || !QFile::exists(exe) || !QFile::exists(dll))
        return false;
    return fileSha256(exe) == expected->exe && fileSha256(dll) == expected->dll;
}

QString xmlEscape(const QString &text)
{
    QString out = text;
    // The ampersand must be first: the later replacements bring in ampersands of their own. Done
    // last, it would turn "<" into "&lt;" and then into "&amp;lt;".
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    out.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    return out;
}

QByteArray utf16leWithBom(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(2 + text.size() * 2);
    bytes.append(static_cast<char>(0xFF));
    bytes.append(static_cast<char>(0xFE));
    // Low byte first: "A" (0x0041) becomes 41 00. Characters outside the basic plane are already
    // two QChars in the string, and each half is written as it stands.
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

namespace {
const char *kTaskHead = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
                        "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">";
}

// Definition of the task that runs the core as SYSTEM at every boot and on demand. PT0S means no
// time limit, and a failed run is repeated after one minute, up to 999 times, so ending the core
// for good means ending the task too. The paths stand in quotes within the arguments because they
// may contain spaces; the command element holds one path and needs none.
QString tunnelTaskXml(const QString &configPath, const QString &exe, const QString &dir, const QString &dataDir)
{
    return QString::fromLatin1(kTaskHead) +
           QStringLiteral("<Triggers><BootTrigger><Enabled>true</Enabled></BootTrigger></Triggers>"
                          "<Principals><Principal id=\"Author\"><UserId>S-1-5-18</UserId>"
                          "<RunLevel>HighestAvailable</RunLevel></Principal></Principals>"
                          "<Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"
                          "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"
                          "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"
                          "<AllowHardTerminate>true</AllowHardTerminate>"
                          "<StartWhenAvailable>true</StartWhenAvailable>"
                          "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit><Priority>5</Priority>"
                          "<RestartOnFailure><Interval>PT1M</Interval><Count>999</Count></RestartOnFailure>"
                          "</Settings><Actions Context=\"Author\"><Exec><Command>") +
           xmlEscape(exe) + QStringLiteral("</Command><Arguments>run -c \"") + xmlEscape(configPath) +
           QStringLiteral("\" -D \"") + xmlEscape(dataDir) + QStringLiteral("\"</Arguments><WorkingDirectory>") +
           xmlEscape(dir) + QStringLiteral("</WorkingDirectory></Exec></Actions></Task>");
}

// Definition of the task that starts a program when the given user logs on. The SID appears twice:
// in the trigger, so that other users' logons do not fire it, and in the principal, so that it
// runs as that user. InteractiveToken uses the logged-on session and needs no stored password;
// HighestAvailable gives an administrator the elevated token.
QString logonTaskXml(const QString &workDir, const QString &command, const QString &userSid)
{
    return QString::fromLatin1(kTaskHead) + QStringLiteral("<Triggers><LogonTrigger><Enabled>true</Enabled><UserId>") +
           xmlEscape(userSid) +
           QStringLiteral("</UserId></LogonTrigger></Triggers><Principals><Principal id=\"Author\"><UserId>") +
           xmlEscape(userSid) +
           QStringLiteral("</UserId><LogonType>InteractiveToken</LogonType><RunLevel>HighestAvailable</RunLevel>"
                          "</Principal></Principals><Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"
                          "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"
                          "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"
                          "<AllowHardTerminate>true</AllowHardTerminate>"
                          "<StartWhenAvailable>false</StartWhenAvailable>"
                          "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit><Enabled>true</Enabled>"
                          "<AllowStartOnDemand>true</AllowStartOnDemand></Settings>"
                          "<Actions Context=\"Author\"><Exec><Command>") +
           xmlEscape(command) + QStringLiteral("</Command><Arguments>") + xmlEscape(QStringLiteral("--background")) +
           QStringLiteral("</Arguments><WorkingDirectory>") + xmlEscape(workDir) +
           QStringLiteral("</WorkingDirectory></Exec></Actions></Task>");
}

std::optional<AdapterStats> parseStats(const QString &output)
{
    const QStringList parts = output.trimmed().split(QLatin1Char(','));
    // Empty output splits into one empty part and so ends here as none; that is the case when the
    // script finds no adapter.
    if (parts.size() != 2)
        return std::nullopt;
    static const QRegularExpression decimal(QStringLiteral("^[0-9]+$"));
    bool okReceived = false, okSent = false;
    const QString a = parts[0].trimmed(), b = parts[1].trimmed();
    // toLongLong() would accept a sign, so the digits are checked first: "1024,2048" passes,
    // "-1,5" does not.
    if (!decimal.match(a).hasMatch() || !decimal.match(b).hasMatch())
        return std::nullopt;
    const qint64 received = a.toLongLong(&okReceived);
    const qint64 sent = b.toLongLong(&okSent);
    // Digits alone can still overflow: 9223372036854775808 is one more than a qint64 holds and
    // gives none.
    if (!okReceived || !okSent)
        return std::nullopt;
    return AdapterStats{received, sent};
}

QCoro::Task<std::optional<int>> httpStatus(QString url, int openMs, int answerMs, int proxyPort)
{
    auto manager = std::make_unique<QNetworkAccessManager>();
    if (proxyPort > 0)
        manager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), static_cast<quint16>(proxyPort)));
    else
        manager->setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    // A redirect is reported with its own status, such as 302, and not with that of the page it
    // leads to.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // HTTP/1.1 only: its "request sent" moment is what starts the wait for the answer
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setTransferTimeout(openMs + answerMs);
    QNetworkReply *reply = manager->get(request);
    Completion<bool> done;
    // from a later turn: the manager, and with it the reply, is gone before the signal has returned otherwise
    QObject::connect(reply, &QNetworkReply::finished, reply, [done]() { setLater(done, true); });
    // Connecting and sending have one limit; once the request is out, the answer has its own.
    auto limit = std::make_shared<Timer>(Scheduler::instance().after(openMs, [done]() mutable { done.set(false); }));
    // Swaps the connect limit for the answer limit. With 6000 and 6000, a request sent after 2 s
    // may wait until about 8 s, while one not sent after 6 s is given up. The timer is shared so
    // that the coroutine can cancel whichever one is current.
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [limit, done, answerMs]() mutable {
        *limit = Scheduler::instance().after(answerMs, [done]() mutable { done.set(false); });
    });
    const bool finished = co_await done;
    limit->cancel();
    std::optional<int> status;
    if (finished) {
        reply->readAll();
        const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Qt also signals finished for failed requests; one that never received a status line has
        // no code here and gives none.
        if (code.isValid())
            status = code.toInt();
    }
    // closed forcefully in every case
    reply->abort();
    reply->deleteLater();
    co_return status;
}

} // namespace kestro
