// Stand-in for the tunnel core "kestro-core.exe".
//
//   kestro-core.exe run -c FILE -D DIR     run from a configuration until terminated
//   kestro-core.exe check -c FILE          check a configuration and exit
//   kestro-core.exe version
//
// Test scripting: the file named by KS_CORE_SCRIPT, else "kestro-core-script.json" in DIR (script.h).
#include "config_check.h"
#include "control.h"
#include "mixed.h"
#include "script.h"
#include "tun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <regex>

#ifndef _WIN32
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace kestro::core;

namespace {

void say(const QString &level, const QString &text)
{
    std::fprintf(stderr, "%s[0000] %s\n", level.toUtf8().constData(), text.toUtf8().constData());
    std::fflush(stderr);
}

int fatal(const QString &text)
{
    say(QStringLiteral("FATAL"), text);
    return 1;
}

#ifndef _WIN32
int g_signalPipe[2] = {-1, -1};
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}
#endif

std::optional<Json> readConfig(const QString &path, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("read config at %1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    const std::string text = f.readAll().toStdString();
    const auto problems = kestro::corecheck::checkText(text);
    if (!problems.empty()) {
        QStringList lines;
        for (const auto &p : problems)
            lines << QString::fromStdString(p);
        *error = QStringLiteral("decode config at %1: %2").arg(path, lines.join(QStringLiteral("; ")));
        return std::nullopt;
    }
    Json config = Json::parse(text, nullptr, false);
    return config;
}

// Opens every local rule-set file the configuration names (relative paths from the working
// folder), as the core does when it starts: a missing or unreadable file, or one that is not a
// binary rule set where the format says binary, stops the start.
bool openRuleSets(const Json &config, QString *error)
{
    if (!config.contains("route") || !config["route"].is_object())
        return true;
    const Json list = config["route"].value("rule_set", Json::array());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Json &rs = list[i];
        if (rs.value("type", "") != "local")
            continue;
        const QString path = QString::fromStdString(rs.value("path", ""));
        const QString tag = QString::fromStdString(rs.value("tag", ""));
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("initialize rule-set[%1]: open %2: %3").arg(tag, path, f.errorString());
            return false;
        }
        if (rs.value("format", "") == "binary" && f.read(3) != "SRS") {
            *error = QStringLiteral("initialize rule-set[%1]: read %2: invalid binary rule-set file").arg(tag, path);
            return false;
        }
    }
    return true;
}

QString option(const QStringList &args, const QString &name)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString command = args.value(0);
    if (command == "version") {
        std::printf("kestro-core stand-in version 1.0.0\n");
        return 0;
    }
    if (command != "run" && command != "check")
        return fatal(QStringLiteral("unknown command \"%1\"; use run -c FILE -D DIR").arg(command));
    const QString configPath = option(args, "-c");
    if (configPath.isEmpty())
        return fatal(QStringLiteral("missing -c"));
    // Termination is caught from the start, so a stop right after the first port opens is still
    // a clean exit; it is acted on in the event loop.
    std::function<void()> onTerminate = [&app] { app.exit(0); };
#ifndef _WIN32
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&onTerminate] {
            char c;
            [[maybe_unused]] auto n = ::read(g_signalPipe[0], &c, 1);
            onTerminate();
        });
        struct sigaction sa = {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGHUP, &sa, nullptr);
    }
#endif
    QString error;
    const auto config = readConfig(configPath, &error);
    if (!config)
        return fatal(error);
    if (command == "check")
        return 0;

    const QString dir = option(args, "-D");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        QDir::setCurrent(dir);
    }
    QString scriptPath = qEnvironmentVariable("KS_CORE_SCRIPT");
    if (scriptPath.isEmpty() && !dir.isEmpty())
        scriptPath = QDir(dir).filePath(QStringLiteral("kestro-core-script.json"));
    const Script script(scriptPath);
    if (const auto refused = script.refuse()) {
        QFile text(configPath);
        if (text.open(QIODevice::ReadOnly) && text.readAll().contains(refused->toUtf8()))
            return fatal(QStringLiteral("start: the script refuses a configuration holding \"%1\"").arg(*refused));
    }
    if (!openRuleSets(*config, &error))
        return fatal(error);

    // Inbounds: the mixed proxy and the TUN adapter.
    MixedProxy mixed;
    QString tunName;
    for (const Json &in : config->value("inbounds", Json::array())) {
        const std::string type = in.value("type", "");
        if (type == "mixed") {
            const QString listen = QString::fromStdString(in.value("listen", "127.0.0.1"));
            const int port = in.value("listen_port", 0);
            if (!mixed.listen(listen, quint16(port)))
                return fatal(QStringLiteral("start inbound/mixed: listen %1:%2: %3").arg(listen).arg(port).arg(mixed.error()));
            say("INFO", QStringLiteral("inbound/mixed[%1]: tcp server started at %2:%3")
                            .arg(QString::fromStdString(in.value("tag", ""))).arg(listen).arg(port));
        } else if (type == "tun") {
            const QString name = QString::fromStdString(in.value("interface_name", "tun0"));
            QString prefix = QStringLiteral("172.19.0.1/30");
            if (in.contains("address"))
                for (const Json &a : in["address"].is_array() ? in["address"] : Json::array({in["address"]}))
                    if (a.is_string() && a.get<std::string>().find(':') == std::string::npos) {
                        prefix = QString::fromStdString(a.get<std::string>());
                        break;
                    }
            if (!mayCreateTun()) {
                say("WARN", QStringLiteral("inbound/tun: not permitted to create %1, running without it").arg(name));
                continue;
            }
            QString why;
            if (!bringUpTun(name, prefix, &why))
                return fatal(QStringLiteral("start inbound/tun: configure tun interface %1: %2").arg(name, why));
            tunName = name;
            say("INFO", QStringLiteral("inbound/tun: started at %1 (%2)").arg(name, prefix));
        }
    }

    // The control interface, possibly late (scripted).
    ControlServer control(*config, script);
    quint16 apiPort = 0;
    if (config->contains("experimental") && (*config)["experimental"].contains("clash_api")) {
        const std::string ctl = (*config)["experimental"]["clash_api"].value("external_controller", "");
        apiPort = quint16(std::stoi(ctl.substr(ctl.rfind(':') + 1)));
    }
    auto cleanup = [&] {
        control.close();
        mixed.close();
        if (!tunName.isEmpty()) {
            removeTun(tunName);
            say("INFO", QStringLiteral("inbound/tun: removed %1").arg(tunName));
            tunName.clear();
        }
    };
    int exitCode = 0;
    auto startControl = [&] {
        if (!control.listen(apiPort)) {
            say("FATAL", QStringLiteral("start clash-api: listen 127.0.0.1:%1: %2").arg(apiPort).arg(control.error()));
            exitCode = 1;
            cleanup();
            app.exit(1);
            return;
        }
        say("INFO", QStringLiteral("clash-api: restful api listening at 127.0.0.1:%1").arg(apiPort));
    };
    if (apiPort) {
        const qint64 late = script.apiLateMs();
        if (late > 0)
            QTimer::singleShot(int(late), &app, startControl);
        else
            startControl();
    }

    // The termination handler was installed first; from here on it cleans up.
    onTerminate = [&] {
        say("INFO", QStringLiteral("received termination, closing"));
        cleanup();
        app.exit(0);
    };
    say("INFO", QStringLiteral("core started"));
    const int rc = app.exec();
    cleanup();
    return rc ? rc : exitCode;
}
