/*
 * Runs the core program as a child process for tests, builds a small configuration for it and
 * answers HTTP requests with a fixed reply. A configuration passed to start() is dumped to text
 * and goes on to startText(), which writes it into the object's own folder and launches the core
 * with that folder as -D; script() puts its file in the same place. A test then waits for a port,
 * reads the output and calls stop(), or leaves that to the destructor.
 */
#include "core_harness.h"

#include "support/fixtures.h"

#include <QFile>
#include <QTcpSocket>

#ifndef _WIN32
#include <csignal>
#endif

namespace kestro::test {

QString coreExe()
{
    return QStringLiteral(KS_BUILD_DIR "/core/kestro-core.exe");
}

Json minimalConfig(int apiPort, const QString &secret, const QList<QPair<QString, int>> &lines)
{
    Json outbounds = Json::array();
    Json members = Json::array();
    // The selector offers "auto" and each line, while "auto" lists the lines alone, as a group
    // must not contain itself. One line "a" gives ["auto","a"] and ["a"].
    Json proxyMembers = Json::array({"auto"});
    for (const auto &[tag, port] : lines) {
        members.push_back(tag.toStdString());
        proxyMembers.push_back(tag.toStdString());
    }
    outbounds.push_back({{"type", "selector"}, {"tag", "proxy"}, {"outbounds", proxyMembers}});
    outbounds.push_back({{"type", "urltest"}, {"tag", "auto"}, {"outbounds", members}});
    for (const auto &[tag, port] : lines)
        outbounds.push_back({{"type", "shadowsocks"}, {"tag", tag.toStdString()}, {"server", "127.0.0.1"},
            {"server_port", port}, {"method", "aes-128-gcm"}, {"password", "test"}});
    outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});
    Json config = {{"log", {{"level", "info"}}},
        {"outbounds", outbounds},
        {"route", {{"final", "proxy"}}},
        {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(apiPort)}, {"secret", secret.toStdString()}}}}}};
    return config;
}

CoreProcess::CoreProcess() : _process(std::make_unique<QProcess>())
{
    _process->setProcessChannelMode(QProcess::MergedChannels);
}

// Asks a running core to end and gives it 3 s, where QProcess's own destructor would kill it at
// once.
CoreProcess::~CoreProcess()
{
    if (running())
        stop(3000);
}

void CoreProcess::script(const Json &script) const
{
    QFile f(_dir.path() + QStringLiteral("/kestro-core-script.json"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QByteArray::fromStdString(script.dump()));
}

bool CoreProcess::start(const Json &config, const QStringList &prefix)
{
    return startText(QString::fromStdString(config.dump(2)), prefix);
}

bool CoreProcess::startText(const QString &configText, const QStringList &prefix)
{
    QFile f(configPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(configText.toUtf8());
    // Closing flushes the text to disk before the child process opens the file.
    f.close();
    // With a prefix, its first item becomes the program and the core's path one of the arguments:
    // {"x","y"} runs x with y, the core's path, run and so on. Without one the core itself is
    // started.
    QStringList args = prefix;
    args << coreExe() << "run" << "-c" << configPath() << "-D" << _dir.path();
    const QString program = args.takeFirst();
    _process->start(program, args);
    return _process->waitForStarted(kPatienceMs);
}

// Each try uses a new socket and blocks for up to 200 ms, so the total wait can run slightly past
// ms.
bool CoreProcess::waitForPort(int port, int ms)
{
    return pumpUntil([port] {
        QTcpSocket s;
        s.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port));
        return s.waitForConnected(200);
    }, ms);
}

// Returns the exit code of a normal end, and -1 after a crash or when the process had to be
// killed. If it has already ended, the code of that run is returned.
int CoreProcess::stop(int ms)
{
    if (!running())
        return _process->exitCode();
#ifndef _WIN32
    ::kill(pid_t(_process->processId()), SIGTERM);
#else
    _process->terminate();
#endif
    if (!_process->waitForFinished(ms)) {
        _process->kill();
        _process->waitForFinished(2000);
        return -1;
    }
    return _process->exitStatus() == QProcess::NormalExit ? _process->exitCode() : -1;
}

bool CoreProcess::running() const
{
    return _process->state() != QProcess::NotRunning;
}

qint64 CoreProcess::pid() const
{
    return _process->processId();
}

// Reading empties the buffer, so each call returns just what has arrived since the last one, with
// both output channels mixed.
QString CoreProcess::output() const
{
    return QString::fromUtf8(_process->readAll());
}

CannedServer::CannedServer(QByteArray answer) : _answer(std::move(answer))
{
    // Port 0 lets the system pick a free port, so tests do not collide.
    _server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
        while (QTcpSocket *s = _server.nextPendingConnection()) {
            // The socket's handler holds its own copies and does not capture this.
            auto last = _last;
            const QByteArray answer = _answer;
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, last, answer] {
                last->append(s->readAll());
                // A request can arrive in several pieces; the blank line that ends an HTTP header
                // is awaited before answering.
                if (last->contains("\r\n\r\n")) {
                    s->write(answer);
                    // The pending answer is still sent before the connection closes.
                    s->disconnectFromHost();
                }
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

} // namespace kestro::test
