// kestro-testsvc [--port N] [--state DIR] [--answers FILE] [--strict] [--stranger] [--page-port N]
// Serves the test service on https://127.0.0.1:<port> until it is ended; prints "port N" and
// "pin HEX" on its first lines. With --page-port it also serves plain-HTTP pages on loopback, the
// online check page "/generate_204" (named as the configuration's online probe) and a text page
// at every other path (for fetches through the client's proxy); the template's lines lead there
// too, so that they answer. It prints "page N".
// It answers the configuration request with a full configuration (its
// rule sets included); with --state, "<DIR>/config.json" replaces it, every request is appended
// to "<DIR>/requests.jsonl" (passwords and bearer tokens redacted) and what the accounts own
// (membership, devices, sign-ins, orders) is kept in "<DIR>/state.json" across restarts. TEST-ONLY.
#include "testsvc.h"

#include "endpoints/endpoints.h"

#include "bounded_json.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>

using namespace kestro::testsvc;

namespace {

// The text page's body, for a fetch to compare with.
constexpr const char *kPageBody = "kestro test page\n";

// One plain-HTTP answer per connection: 204 for "/generate_204", the text page otherwise.
void servePages(QTcpServer &pages)
{
    QObject::connect(&pages, &QTcpServer::newConnection, &pages, [&pages] {
        while (QTcpSocket *socket = pages.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                const QByteArray head = socket->peek(64 * 1024);
                if (!head.contains("\r\n\r\n"))
                    return;
                socket->readAll();
                const QList<QByteArray> first = head.left(head.indexOf("\r\n")).split(' ');
                const QByteArray path = first.value(1);
                if (path == "/generate_204")
                    socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                else
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                  QByteArray::number(qstrlen(kPageBody)) + "\r\nConnection: close\r\n\r\n" + kPageBody);
                socket->disconnectFromHost();
            });
        }
    });
}

} // namespace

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
    QCommandLineOption pagePort(QStringLiteral("page-port"), QStringLiteral("Also serve plain-HTTP pages on this port (0: a free one)."),
                                QStringLiteral("N"));
    parser.addOptions({port, state, answers, strict, stranger, pagePort});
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
    QTcpServer pages;
    if (parser.isSet(pagePort)) {
        if (!pages.listen(QHostAddress::LocalHost, static_cast<quint16>(parser.value(pagePort).toUInt()))) {
            std::fprintf(stderr, "kestro-testsvc: cannot serve pages on 127.0.0.1:%s\n", qPrintable(parser.value(pagePort)));
            return 1;
        }
        servePages(pages);
        const std::string page = std::to_string(pages.serverPort());
        svc.state()["config"]["probes"] = Json{{"online", Json::array({"http://127.0.0.1:" + page + "/generate_204"})}};
        // The template's two lines lead to the same loopback port, so that they answer.
        std::string served = defaultTemplate();
        for (const char *line : {"20001", "20002"})
            if (const auto at = served.find(line); at != std::string::npos)
                served.replace(at, 5, page);
        svc.state()["template"] = served;
    }
    if (!options.stateDir.isEmpty()) {
        svc.setLogFile(options.stateDir + QStringLiteral("/requests.jsonl"));
        QString why;
        if (!svc.keepState(options.stateDir + QStringLiteral("/state.json"), &why)) {
            std::fprintf(stderr, "kestro-testsvc: cannot use the kept state: %s\n", qPrintable(why));
            return 1;
        }
        QFile config(options.stateDir + QStringLiteral("/config.json"));
        if (config.open(QIODevice::ReadOnly)) {
            std::string why;
            const auto value = kestro::parseBoundedJson(config.readAll().toStdString(), kestro::kJsonMaxBytes, &why);
            if (!value) {
                std::fprintf(stderr, "kestro-testsvc: cannot use %s: %s\n", qPrintable(config.fileName()), why.c_str());
                return 1;
            }
            if (value->is_object())
                svc.state()["config"] = *value;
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
    if (pages.isListening())
        std::printf("page %u\n", unsigned(pages.serverPort()));
    std::fflush(stdout);
    return app.exec();
}
