#include "tun.h"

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
    return geteuid() == 0 && !ipProgram().isEmpty();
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
