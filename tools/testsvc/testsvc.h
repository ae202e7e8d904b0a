// kestro-testsvc: the service API on loopback HTTPS for tests. A table of endpoint answers (one file
// per endpoint group under endpoints/), per-test overrides, a request log and a strict mode in which
// any request the test did not declare fails it. TEST-ONLY: its certificates and keys are public.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>

class QSslServer;
class QSslSocket;

namespace kestro::testsvc {

using Json = nlohmann::ordered_json;

// Pins (SHA-256 of the certificate's DER, upper-case hex) of the committed test-only certificates.
inline constexpr const char *kServicePin = "344B3DB3AF110CEB54BB5F8F90E8FE81F4157F148A9DB8917604E37A6229CA34";
inline constexpr const char *kStrangerPin = "AEF76BA7AD5A46F0E1DD1121EEF7E07AF70F433C6F8A46D60D254F1FB919BB47";

// Which committed certificate the service presents.
enum class Identity { Service, Stranger };

struct Request {
    int connection = 0; // the connection it came over (1, 2, ... in order of acceptance)
    QByteArray method;
    QString path;       // without the query
    QString query;      // decoded-as-sent text after "?" ("" when none)
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray body;

    // "METHOD /path", the key of the endpoint table.
    QString key() const;
    QByteArray header(const QByteArray &name) const;
    // The token of "Authorization: Bearer ..." (nullopt-like "" with hasBearer false when absent).
    bool hasBearer() const;
    QString bearer() const;
    // Form fields of a form body, in order, decoded.
    QList<QPair<QString, QString>> form() const;
    QString field(const QString &name) const;
    // A query parameter, decoded ("+" as blank).
    QString queryItem(const QString &name) const;
    Json toJson() const;
    // The same request with its secrets (the bearer token, every password field) blanked out, for a
    // log that a developer may share.
    Request redacted() const;
};

struct Answer {
    enum class Kind { Normal, Hang, Drop, Stall };
    Kind kind = Kind::Normal;
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // extra headers (e.g. Location)
    int delayMs = 0; // real milliseconds before the answer is sent

    static Answer json(const Json &value, int status = 200);
    // {"ok": true} with the fields of extra.
    static Answer ok(const Json &extra = Json::object());
    // {"ok": false, "error": message}.
    static Answer refuse(const QString &message, int status = 200);
    static Answer text(const QByteArray &body, int status = 200, const QByteArray &type = "text/plain");
    // Accept the request and never answer.
    static Answer hang();
    // Close the connection without an answer.
    static Answer drop();
    // Send the head and half the body of this answer, then nothing more.
    Answer stalled() const;
    // An answers-file entry: {"status", "json" | "body", "type", "hang", "drop", "stall", "delay_ms"};
    // none, with the reason in why, for an entry that is not an object, has an unknown member or a
    // member of the wrong type or range. "stall" sends the head and half of the given body.
    static std::optional<Answer> fromJson(const Json &entry, QString *why = nullptr);
};

class TestService;
using Handler = std::function<Answer(const Request &, TestService &)>;

class TestService : public QObject {
    Q_OBJECT
public:
    struct Options {
        quint16 port = 0;          // 0: a free port
        QString stateDir;          // "" : a temporary folder owned by the service
        Identity identity = Identity::Service;
        bool defaultEndpoints = true;
    };

    explicit TestService(QObject *parent = nullptr);
    ~TestService() override;

    // Listens on 127.0.0.1; false when it cannot.
    bool start();
    bool start(const Options &options);
    void stop();

    quint16 port() const;
    // "https://127.0.0.1:<port>"
    QString base() const;
    // The pin of the certificate it presents.
    QString pin() const;
    // Files of endpoint groups (rule sets ...).
    QString stateDir() const;
    // Coherent in-memory state that the endpoint groups share (e.g. state()["config"]).
    Json &state() { return _state; }

    // The endpoint table. A key is "METHOD /path"; a key ending in "*" matches every path that
    // begins with the text before it. Endpoint groups register here.
    void route(const QString &key, Handler handler);
    // Per-test overrides, looked at before the table. A fixed answer or a handler.
    void answer(const QString &key, Answer answer);
    void answer(const QString &key, Handler handler);
    void clearAnswer(const QString &key);
    // Loads overrides from a JSON file {"GET /api/v1/config": {...}, ...}; false, with the reason
    // in why, when it is unreadable or an entry is refused (nothing is loaded then).
    bool loadAnswers(const QString &file, QString *why = nullptr);

    // Limits of a request: a longer head, or a body said to be longer, is answered 400 and the
    // connection is closed.
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    static constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;

    // Strict mode: only requests that match an override or an allow() key are expected; any other
    // is answered 500 and reported to the unexpected handler (tests: ADD_FAILURE).
    void setStrict(bool strict) { _strict = strict; }
    void allow(const QString &key) { _allowed << key; }
    void onUnexpected(std::function<void(const QString &)> handler) { _onUnexpected = std::move(handler); }
    QStringList unexpected() const { return _unexpected; }

    // The request log, oldest first; optionally only one key.
    QList<Request> requests(const QString &key = {}) const;
    int count(const QString &key) const { return requests(key).size(); }
    void clearLog() { _log.clear(); }
    // Connections accepted so far.
    int connections() const { return _connectionCount; }
    // Requests waiting forever (Hang and Stall answers) so far.
    int hanging() const { return _hanging; }

    // Writes every request as a JSON line to this file too (command-line use), its secrets redacted.
    void setLogFile(const QString &file) { _logFile = file; }

    // Keeps what accounts own (the accounts with their devices, membership and tickets, the sign-in
    // tokens, the orders) in this file across restarts: takes it over now when it exists and writes
    // it after every request that changed it. False, with the reason in why, when the file exists
    // but cannot be read or is not such a state (it is then left as it is).
    bool keepState(const QString &file, QString *why = nullptr);
    // The state keys keepState keeps.
    static const QStringList &keptKeys();

private:
    struct Conn;
    void accept();
    void onData(const std::shared_ptr<Conn> &conn);
    void serve(const std::shared_ptr<Conn> &conn, Request request);
    void send(const std::shared_ptr<Conn> &conn, const Answer &answer);
    void refuseRequest(const std::shared_ptr<Conn> &conn, const QString &why);
    Json keptState() const;
    void saveKept();
    Handler *lookup(QHash<QString, Handler> &table, const QString &key);

    QSslServer *_server = nullptr;
    QSslCertificate _cert;
    QSslKey _key;
    std::unique_ptr<QTemporaryDir> _tmp;
    QString _stateDir;
    Json _state = Json::object();
    QHash<QString, Handler> _routes;
    QHash<QString, Handler> _overrides;
    bool _strict = false;
    QStringList _allowed;
    QStringList _unexpected;
    std::function<void(const QString &)> _onUnexpected;
    QList<Request> _log;
    QString _logFile;
    QString _keptFile;
    std::string _keptSaved; // what the kept file holds
    int _connectionCount = 0;
    int _hanging = 0;
    QList<std::shared_ptr<Conn>> _conns;
};

// Where the committed test-only certificates live.
QString certDir();

} // namespace kestro::testsvc
