// The node catalogue: exit nodes, routing tags and the short-lived per-node signals, kept in data
// files and read back on every call; the refresh rules; latency thresholds and the TCP probe.
#pragma once

#include "core/storage/errors.h" // valueText
#include "core/storage/settings.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestro {

struct Node {
    QString id;
    QString name;
    QString country;
    QString code;
    QString continent;
    QString host;
    QStringList tags;
    std::optional<double> load;
    std::optional<int> signal;
    std::optional<int> bars;
    bool hot = false;

    bool operator==(const Node &) const = default;
    // Reads one catalogue entry; never throws (wrongly typed signal fields read as none).
    static Node fromJson(const Json &entry);
};

struct Tag {
    QString id;
    QString name;
    QStringList domains;
    QString icon;
    QString color;
    QString category;

    bool operator==(const Tag &) const = default;
    static Tag fromJson(const Json &entry);
};

class Catalog {
public:
    static QList<Node> nodes();
    static QList<Tag> tags();
    // Node id -> signal object; empty when the signals are older than signalMaxAge.
    // (Named so because "signals" is a keyword of the toolkit.)
    static QMap<QString, Json> nodeSignals();
    // The JSON array stored in a data file; an empty array on any problem.
    static Json readList(const QString &name);

    // Brings "tags.json" and "nodes.json" up to date; throws the RYError of a failed request.
    static QCoro::Task<> refresh(bool force = false);
    // Fetches the signal list; never throws.
    static QCoro::Task<> refreshSignals();

    // The four latency thresholds of the signal bars (ms).
    static QList<double> rttSteps();
    // TCP connect time to port 443 of the host in ms, or none (2 s limit); never throws.
    static QCoro::Task<std::optional<double>> tcpLatency(QString host);
    // The same against any port (tests use loopback listeners).
    static QCoro::Task<std::optional<double>> tcpLatency(QString host, quint16 port, int timeoutMs);

    // Maximum ages in milliseconds.
    static qint64 tagsMaxAge();
    static qint64 catalogMaxAge();
    static qint64 signalMaxAge();

    // The node used when the list is empty.
    static Node builtInNode();
    static QList<double> defaultRttSteps() { return {80, 150, 220, 300}; }
    static constexpr const char *kTagsBuild = "61.2";

    // The pure parts.
    // Merges the signal entries into the node entries (see nodes()).
    static QList<Node> mergeNodes(const Json &nodes, const QMap<QString, Json> &bySignal);
    static QMap<QString, Json> signalMap(const Json &list);
    static QList<double> rttStepsFrom(const Json &signalObject);
    // What a refresh must request.
    struct RefreshPlan {
        bool requestTags = false;
        bool requestNodes = false;
    };
    struct CatalogState {
        qint64 now = 0;
        qint64 tagsAt = 0;
        qint64 catalogAt = 0;
        QString tagsBuild;
        bool tagsPresent = false;  // "tags.json" holds a non-empty array
        bool nodesPresent = false; // "nodes.json" holds a non-empty array
        qint64 tagsMaxAge = 0;
        qint64 catalogMaxAge = 0;
    };
    static RefreshPlan planRefresh(const CatalogState &state, bool force);
};


} // namespace kestro
