#include "httpio.h"

#include <QList>
#include <QUrl>

namespace kestro::core {

Parse parseRequest(QByteArray &buffer, HttpRequest &request)
{
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return buffer.size() > 65536 ? Parse::Bad : Parse::NeedMore;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() != 3 || !first[2].startsWith("HTTP/1."))
        return Parse::Bad;
    HttpRequest r;
    r.method = first[0];
    const QByteArray target = first[1];
    const int q = target.indexOf('?');
    r.path = q < 0 ? target : target.left(q);
    r.query = q < 0 ? QByteArray() : target.mid(q + 1);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0)
            return Parse::Bad;
        r.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    qint64 length = 0;
    if (r.headers.contains("content-length")) {
        bool ok = false;
        length = r.headers.value("content-length").toLongLong(&ok);
        if (!ok || length < 0 || length > 1 << 20)
            return Parse::Bad;
    }
    if (buffer.size() < end + 4 + length)
        return Parse::NeedMore;
    r.body = buffer.mid(end + 4, length);
    buffer.remove(0, end + 4 + length);
    request = std::move(r);
    return Parse::Done;
}

static QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

QByteArray httpAnswer(int status, const QByteArray &body, const QByteArray &contentType)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    if (status != 204) {
        out += "Content-Type: " + contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    if (status != 204)
        out += body;
    return out;
}

QByteArray queryValue(const QByteArray &query, const QByteArray &name, bool *found)
{
    *found = false;
    for (const QByteArray &pair : query.split('&')) {
        const int eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        if (key != name)
            continue;
        *found = true;
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        value.replace('+', ' ');
        return QByteArray::fromPercentEncoding(value);
    }
    return {};
}

} // namespace kestro::core
