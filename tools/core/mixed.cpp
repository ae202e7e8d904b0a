#include "mixed.h"

#include <QHostAddress>
#include <QtEndian>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

namespace kestro::core {

namespace {

bool allowedHost(const QString &host, QHostAddress *address)
{
    if (host == QLatin1String("localhost")) {
        *address = QHostAddress(QHostAddress::LocalHost);
        return true;
    }
    return address->setAddress(host) && address->isLoopback();
}

// One client connection: reads the greeting, connects the destination, then relays both ways.
class Session : public QObject {
public:
    explicit Session(QTcpSocket *client) : QObject(client), _client(client)
    {
        connect(client, &QTcpSocket::readyRead, this, &Session::onClientData);
        connect(client, &QTcpSocket::disconnected, this, &Session::closeBoth);
    }

private:
    enum class Stage { Greeting, SocksRequest, Connecting, Relay };

    void onClientData()
    {
        _buffer += _client->readAll();
        if (_stage == Stage::Relay) {
            if (_upstream)
                _upstream->write(_buffer);
            _buffer.clear();
            return;
        }
        if (_stage == Stage::Connecting)
            return;
        if (_stage == Stage::Greeting && !_buffer.isEmpty() && quint8(_buffer[0]) == 5) {
            // SOCKS5: version, method count, methods.
            if (_buffer.size() < 2 || _buffer.size() < 2 + quint8(_buffer[1]))
                return;
            const QByteArray methods = _buffer.mid(2, quint8(_buffer[1]));
            _buffer.remove(0, 2 + quint8(_buffer[1]));
            if (!methods.contains(char(0))) {
                _client->write(QByteArray("\x05\xff", 2));
                _client->disconnectFromHost();
                return;
            }
            _client->write(QByteArray("\x05\x00", 2));
            _socks = true;
            _stage = Stage::SocksRequest;
        }
        if (_stage == Stage::SocksRequest) {
            socksRequest();
            return;
        }
        httpRequest();
    }

    void socksRequest()
    {
        if (_buffer.size() < 5)
            return;
        const quint8 cmd = quint8(_buffer[1]);
        const quint8 atyp = quint8(_buffer[3]);
        QString host;
        int used = 0;
        if (atyp == 1) {
            if (_buffer.size() < 10)
                return;
            host = QHostAddress(qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(_buffer.constData() + 4))).toString();
            used = 4 + 4;
        } else if (atyp == 3) {
            const int len = quint8(_buffer[4]);
            if (_buffer.size() < 5 + len + 2)
                return;
            host = QString::fromLatin1(_buffer.mid(5, len));
            used = 5 + len;
        } else if (atyp == 4) {
            if (_buffer.size() < 4 + 16 + 2)
                return;
            host = QHostAddress(reinterpret_cast<const quint8 *>(_buffer.constData() + 4)).toString();
            used = 4 + 16;
        } else {
            socksFail(8);
            return;
        }
        const quint16 port = qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(_buffer.constData() + used));
        _buffer.remove(0, used + 2);
        if (cmd != 1) {
            socksFail(7);
            return;
        }
        open(host, port, {});
    }

    void socksFail(char code)
    {
        _client->write(QByteArray("\x05", 1) + code + QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8));
        _client->disconnectFromHost();
    }

    void httpRequest()
    {
        const int end = _buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (_buffer.size() > 65536)
                _client->abort();
            return;
        }
        const int lineEnd = _buffer.indexOf("\r\n");
        const QList<QByteArray> first = _buffer.left(lineEnd).split(' ');
        if (first.size() != 3) {
            httpFail("400 Bad Request");
            return;
        }
        if (first[0] == "CONNECT") {
            const QByteArray authority = first[1];
            const int colon = authority.lastIndexOf(':');
            bool ok = false;
            const int port = colon < 0 ? 0 : authority.mid(colon + 1).toInt(&ok);
            if (!ok || port <= 0 || port > 65535) {
                httpFail("400 Bad Request");
                return;
            }
            QString host = QString::fromLatin1(authority.left(colon));
            if (host.startsWith('[') && host.endsWith(']'))
                host = host.mid(1, host.size() - 2);
            _buffer.remove(0, end + 4);
            open(host, quint16(port), {});
            return;
        }
        const QUrl url(QString::fromLatin1(first[1]));
        if (url.scheme() != QLatin1String("http") || url.host().isEmpty()) {
            httpFail("400 Bad Request");
            return;
        }
        QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
        if (path.isEmpty())
            path = "/";
        if (url.hasQuery())
            path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
        // Forward the request with an origin-form target and without the proxy's own headers.
        QByteArray head = first[0] + ' ' + path + ' ' + first[2] + "\r\n";
        for (const QByteArray &line : _buffer.mid(lineEnd + 2, end - lineEnd - 2).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.isEmpty() || trimmed.toLower().startsWith("proxy-"))
                continue;
            head += trimmed + "\r\n";
        }
        head += "\r\n";
        _buffer = head + _buffer.mid(end + 4);
        open(url.host(), quint16(url.port(80)), _buffer);
        _buffer.clear();
    }

    void httpFail(const QByteArray &status)
    {
        _client->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        _client->disconnectFromHost();
    }

    void open(const QString &host, quint16 port, const QByteArray &firstBytes)
    {
        QHostAddress address;
        if (!allowedHost(host, &address)) {
            if (_socks)
                socksFail(2);
            else
                httpFail("403 Forbidden");
            return;
        }
        _stage = Stage::Connecting;
        _upstream = new QTcpSocket(this);
        const bool tunnel = firstBytes.isEmpty();
        connect(_upstream, &QTcpSocket::connected, this, [this, tunnel, firstBytes] {
            if (_socks)
                _client->write(QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
            else if (tunnel)
                _client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            else
                _upstream->write(firstBytes);
            _stage = Stage::Relay;
            if (!_buffer.isEmpty()) {
                _upstream->write(_buffer);
                _buffer.clear();
            }
        });
        connect(_upstream, &QTcpSocket::readyRead, this, [this] { _client->write(_upstream->readAll()); });
        connect(_upstream, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
            if (_stage == Stage::Connecting) {
                if (_socks)
                    socksFail(5);
                else
                    httpFail("502 Bad Gateway");
            } else if (e == QAbstractSocket::RemoteHostClosedError) {
                closeBoth();
            }
        });
        connect(_upstream, &QTcpSocket::disconnected, this, &Session::closeBoth);
        _upstream->connectToHost(address, port);
    }

    void closeBoth()
    {
        if (_closing)
            return;
        _closing = true;
        if (_upstream && _upstream->state() == QAbstractSocket::ConnectedState) {
            _client->write(_upstream->readAll());
            _upstream->disconnectFromHost();
        }
        if (_client->state() == QAbstractSocket::ConnectedState)
            _client->disconnectFromHost();
    }

    QTcpSocket *_client;
    QPointer<QTcpSocket> _upstream;
    QByteArray _buffer;
    Stage _stage = Stage::Greeting;
    bool _socks = false;
    bool _closing = false;
};

} // namespace

MixedProxy::MixedProxy(QObject *parent) : QObject(parent)
{
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = _server.nextPendingConnection()) {
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            new Session(client);
        }
    });
}

bool MixedProxy::listen(const QString &address, quint16 port)
{
    QHostAddress a;
    if (!a.setAddress(address))
        a = QHostAddress(QHostAddress::LocalHost);
    return _server.listen(a, port);
}

} // namespace kestro::core
