// One HTTPS exchange of the service client over a pinned connection, with its own timer per phase.
// Internal to the service client.
#pragma once

#include "core/platform/async.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <set>
#include <stdexcept>

class QNetworkAccessManager;
class QNetworkReply;

namespace kestro::api {

// The entrance could not be reached or the exchange broke off (connection, TLS, pin, time limit).
class TransportFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The entrance answered with a body that is not a JSON object (or too large to be one).
class BadAnswer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One HTTP client: its connections are reused by the requests made over it. Destroying the last
// reference closes it gently (requests over it hold a reference); forceClose() aborts them.
class Client {
public:
    Client();
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    QNetworkAccessManager *manager() const { return _manager; }
    // Aborts every request in flight over this client.
    void forceClose();
    void track(QNetworkReply *reply) { _replies.insert(reply); }
    void untrack(QNetworkReply *reply) { _replies.erase(reply); }

private:
    QNetworkAccessManager *_manager;
    std::set<QNetworkReply *> _replies;
};

struct Limits {
    qint64 open = 0; // connection and TLS handshake
    qint64 head = 0; // from the request sent to the response head
    qint64 body = 0; // the whole body; 0 = no limit
    qint64 cap = 0;  // most body bytes; more fails the exchange
    // Only a 200 answer is taken (downloads).
    bool only200 = false;
};

struct Exchange {
    int status = 0;
    QByteArray body;
};

// Thrown by exchange() when only200 is set and the status differs, or the body passes the cap of
// a download.
class DownloadRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sends one request (GET, or POST of a form body when form is set) and reads the whole answer.
// pinned(der) decides every certificate: the one offered in the handshake and the peer of every
// response, also over a reused connection. Fails with TransportFailure, BadAnswer (a JSON answer over
// the cap) or DownloadRefused.
QCoro::Task<Exchange> exchange(std::shared_ptr<Client> client, QUrl url, QByteArray authorization,
                               std::optional<QByteArray> form, Limits limits,
                               std::function<bool(const QByteArray &der)> pinned);

} // namespace kestro::api
