// The client of the tunnel core's loopback control interface for one connection, and the
// process-wide ports and secret chosen before each connect that needs them.
#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestro {

class ClashLink {
public:
    ClashLink(int port, QString secret);
    virtual ~ClashLink() = default;

    int port() const { return _port; }
    const QString &secret() const { return _secret; }

    // The values of the current connection, replaced as a whole by prepare().
    static int apiPort();
    static int mixedPort();
    static QString apiSecret();

    // Picks two distinct free loopback ports (the first stays bound until the second is) and a new
    // secret of 48 lower-case hexadecimal digits. Throws when no listening socket can be opened.
    static QCoro::Task<> prepare();
    // Back to nothing prepared (tests).
    static void forget();

    struct Answer {
        int status = 0;
        QString body;
    };
    // One request on its own connection: connect within 3 s, then sending, the response head and
    // the body each within limitMs. Throws on any transport failure, time-out or a body that is not
    // UTF-8.
    QCoro::Task<Answer> request(QString method, QString path, qint64 limitMs, std::optional<QString> body = {}) const;

    // GET /proxies answers 200. Never throws.
    virtual QCoro::Task<bool> ready() const;
    // A group's chosen member; none for anything but a 200 object with a non-empty text "now".
    virtual QCoro::Task<std::optional<QString>> now(QString group) const;
    // The member that carries traffic: "proxy"'s choice, or "auto"'s when "proxy" is on "auto".
    QCoro::Task<std::optional<QString>> current() const;
    // Puts the group "proxy" on a member; true exactly on status 204.
    virtual QCoro::Task<bool> select(QString member) const;
    // The core's delay test of one outbound: whole milliseconds, at least 1, else none.
    virtual QCoro::Task<std::optional<int>> delay(QString line, qint64 probeMs, QString url) const;

    // Time limits of the single operations.
    static constexpr qint64 kConnectMs = 3000;
    static constexpr qint64 kReadyMs = 3000;
    static constexpr qint64 kGroupMs = 4000;
    static constexpr qint64 kDelayExtraMs = 3000;
    // Largest answer head and body taken from the core; a longer one is a transport failure.
    static constexpr qint64 kMaxHeadBytes = 64 * 1024;
    static constexpr qint64 kMaxBodyBytes = 4 * 1024 * 1024;

private:
    int _port;
    QString _secret;
};

} // namespace kestro
