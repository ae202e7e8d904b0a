// Starts the stand-in core on a configuration in a temporary folder and ends it again.
#pragma once

#include "core/storage/settings.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTcpServer>
#include <memory>

namespace kestro::test {

// The stand-in core's path in the build tree.
QString coreExe();

// A minimal run configuration: the control interface on apiPort with secret, the groups "proxy"
// (selector over "auto" and the lines) and "auto" (urltest over the lines), one outbound per line
// pointing at the given loopback port, and "direct".
Json minimalConfig(int apiPort, const QString &secret, const QList<QPair<QString, int>> &lines);

class CoreProcess {
public:
    CoreProcess();
    ~CoreProcess();
    CoreProcess(const CoreProcess &) = delete;
    CoreProcess &operator=(const CoreProcess &) = delete;

    QString dir() const { return _dir.path(); }
    QString configPath() const { return _dir.path() + QStringLiteral("/run.json"); }
    // Writes the script file the core reads at each delay test.
    void script(const Json &script) const;
    // Writes the configuration (as JSON) and starts the core; false when it could not start.
    bool start(const Json &config, const QStringList &prefix = {});
    bool startText(const QString &configText, const QStringList &prefix = {});
    // How long a start, a port or an exit may take on a loaded machine (a deadline, not a wait).
    static constexpr int kPatienceMs = 20000;
    // Waits until something accepts connections on the port.
    static bool waitForPort(int port, int ms);
    // SIGTERM, then waits; the exit code (-1 when it had to be killed).
    int stop(int ms = kPatienceMs);
    bool running() const;
    qint64 pid() const;
    QString output() const;
    QProcess &process() { return *_process; }

private:
    QTemporaryDir _dir;
    std::unique_ptr<QProcess> _process;
};

// A loopback server that answers every connection with fixed bytes and records what it got.
class CannedServer {
public:
    explicit CannedServer(QByteArray answer);
    int port() const { return _server.serverPort(); }
    // Everything received so far, over all connections.
    QByteArray received() const { return *_last; }

private:
    QTcpServer _server;
    QByteArray _answer;
    std::shared_ptr<QByteArray> _last = std::make_shared<QByteArray>();
};

} // namespace kestro::test
