// kestro-testsvc [--port N] [--state DIR] [--answers FILE] [--strict] [--stranger]
// Serves the test service on https://127.0.0.1:<port> until it is ended; prints "port N" and
// "pin HEX" on its first lines. It answers the configuration request with a full configuration (its
// rule sets included); with --state, "<DIR>/config.json" replaces it and every request is appended
// to "<DIR>/requests.jsonl". TEST-ONLY.
#include "testsvc.h"

#include "endpoints/endpoints.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

using namespace kestro::testsvc;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local test service (test-only certificate)"));
    parser.addHelpOption();
    QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port (0: a free one)."), QStringLiteral("N"), QStringLiteral("0"));
    QCommandLineOption state(QStringLiteral("state"), QStringLiteral("State folder."), QStringLiteral("DIR"));
    QCommandLineOption answers(QStringLiteral("answers"), QStringLiteral("Answers file (JSON)."), QStringLiteral("FILE"));
    QCommandLineOption strict(QStringLiteral("strict"), QStringLiteral("Only answer the requests of the answers file."));
    QCommandLineOption stranger(QStringLiteral("stranger"), QStringLiteral("Present the unpinned test certificate."));
    parser.addOptions({port, state, answers, strict, stranger});
    parser.process(app);

    TestService svc;
    TestService::Options options;
    options.port = static_cast<quint16>(parser.value(port).toUInt());
    options.stateDir = parser.value(state);
    options.identity = parser.isSet(stranger) ? Identity::Stranger : Identity::Service;
    if (!svc.start(options)) {
        std::fprintf(stderr, "kestro-testsvc: cannot listen on 127.0.0.1:%u\n", unsigned(options.port));
        return 1;
    }
    // A configuration as the service sends it, unless the state folder brings its own.
    svc.state()["config"] = defaultConfig(svc);
    if (!options.stateDir.isEmpty()) {
        svc.setLogFile(options.stateDir + QStringLiteral("/requests.jsonl"));
        QFile config(options.stateDir + QStringLiteral("/config.json"));
        if (config.open(QIODevice::ReadOnly)) {
            const Json value = Json::parse(config.readAll().toStdString(), nullptr, false);
            if (value.is_object())
                svc.state()["config"] = value;
        }
    }
    QString why;
    if (parser.isSet(answers) && !svc.loadAnswers(parser.value(answers), &why)) {
        std::fprintf(stderr, "kestro-testsvc: cannot use the answers file: %s\n", qPrintable(why));
        return 1;
    }
    svc.setStrict(parser.isSet(strict));
    svc.onUnexpected([](const QString &key) { std::fprintf(stderr, "unexpected request: %s\n", qPrintable(key)); });
    std::printf("port %u\npin %s\n", unsigned(svc.port()), qPrintable(svc.pin()));
    std::fflush(stdout);
    return app.exec();
}
