#include "tun.h"

#include <QNetworkInterface>
#include <algorithm>
#include <QProcess>
#include <QStandardPaths>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kestro::core {

namespace {

QString ipProgram()
{
    QString p = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (p.isEmpty())
        p = QStandardPaths::findExecutable(QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return p;
}

bool runIp(const QStringList &args, QString *error)
{
    QProcess p;
    p.start(ipProgram(), args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        if (error)
            *error = QStringLiteral("ip did not finish");
        return false;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}

} // namespace

bool mayCreateTun()
{
#ifdef _WIN32
    return false;
#else
    // Only as root and only inside a network namespace made for it (a test's), recognised by
    // having no interface but loopback; never on the machine's own network.
    if (geteuid() != 0 || ipProgram().isEmpty())
        return false;
    const auto all = QNetworkInterface::allInterfaces();
    return std::all_of(all.begin(), all.end(), [](const QNetworkInterface &i) {
        return i.flags().testFlag(QNetworkInterface::IsLoopBack);
    });
#endif
}

bool bringUpTun(const QString &name, const QString &prefix, QString *error)
{
    if (!runIp({"tuntap", "add", "dev", name, "mode", "tun"}, error))
        return false;
    if (!runIp({"addr", "add", prefix, "dev", name}, error) || !runIp({"link", "set", name, "up"}, error)) {
        removeTun(name);
        return false;
    }
    return true;
}

void removeTun(const QString &name)
{
    runIp({"link", "del", name}, nullptr);
}

} // namespace kestro::core
