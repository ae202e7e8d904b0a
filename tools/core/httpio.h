// Minimal HTTP/1.1 request parsing and answers for the stand-in core's control interface.
#pragma once

#include <QByteArray>
#include <QHash>

namespace kestro::core {

struct HttpRequest {
    QByteArray method;
    QByteArray path;   // raw (still percent-encoded), without the query
    QByteArray query;  // raw, without "?"
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

enum class Parse { NeedMore, Done, Bad };

// Takes one complete request off the front of buffer.
Parse parseRequest(QByteArray &buffer, HttpRequest &request);

// One answer with a body; Connection: close.
QByteArray httpAnswer(int status, const QByteArray &body, const QByteArray &contentType = "application/json; charset=utf-8");

// The value of one query parameter, percent-decoded ("+" as blank); nullopt-like empty + found flag.
QByteArray queryValue(const QByteArray &query, const QByteArray &name, bool *found);

} // namespace kestro::core
