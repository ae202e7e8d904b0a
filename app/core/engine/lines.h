// Transport lines: the outbounds of a node's template that reach the same node over different
// transports, kept in "lines.json" and checked at every read.
#pragma once

#include "core/storage/settings.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace kestro {

struct Line {
    QString id;        // outbound name in the run configuration and the control interface
    QString label;     // display name among the connection-method choices
    QString transport; // "tcp" or "udp"
    bool hidden = false;
    QString group;     // for a hidden line: the connection method it joins
    bool fallback = false;

    bool operator==(const Line &) const = default;
};

struct LineChoice {
    QString value;
    QString label;
    QString note;

    bool operator==(const LineChoice &) const = default;
};

class Lines {
public:
    // The valid lines of "lines.json", else the built-in pair.
    static QList<Line> all();
    // Stores the service's list unchanged when it is a non-empty array; anything else is ignored.
    static void save(const Json &lines);
    static QSet<QString> fallbackIds();
    // Line id -> transport over all lines; a later line with the same id wins.
    static QMap<QString, QString> transports();
    // Outbound ids of the run configuration for a connection method (remote "prefer_fast_line").
    static QStringList outsFor(const QString &proto);
    // "auto" or the id of a line that is not hidden; anything else gives "auto".
    static QString normProto(const QString &proto);
    // The setting "proto" normalised.
    static QString proto();
    static QList<LineChoice> choices();

    // The pure parts, over a given list.
    static QList<Line> parse(const Json &doc);
    static QList<Line> builtIn();
    static QStringList outsFor(const QList<Line> &lines, const QString &proto, bool preferFast);
    static QString normProto(const QList<Line> &lines, const QString &proto);
    static QList<LineChoice> choices(const QList<Line> &lines);
};

} // namespace kestro
