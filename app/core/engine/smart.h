// The line check: which transport line carries the traffic, decided through the core's control
// interface, with the reason when nothing works; and the three short tests of the line watch.
#pragma once

#include "core/engine/catalog.h"
#include "core/engine/clash_link.h"
#include "core/storage/settings.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestro {

enum class Cause { none = 0, offline = 1, nodeUnreachable = 2, tcpBlocked = 3, udpBlocked = 4 };
// "Cause." followed by the member's name.
QString causeText(Cause cause);

// Delays by line id in the order results first arrived; none = the line did not answer.
using Delays = QList<QPair<QString, std::optional<int>>>;

struct Verdict {
    bool ok = false;
    std::optional<QString> selected;
    std::optional<QString> best;
    std::optional<int> delay;
    Delays delays;
    Cause cause = Cause::none;

    bool operator==(const Verdict &) const = default;
};

// Every wait and probe limit of the line check, in milliseconds.
struct SmartTiming {
    static constexpr qint64 readyWait = 8000;       // the control interface must answer within this
    static constexpr qint64 readyRetry = 300;       // between readiness attempts
    static constexpr qint64 probe = 4000;           // first pass and the watch's tests
    static constexpr qint64 settle = 800;           // extra wait after the first answer
    static constexpr qint64 udpSettle = 900;        // further wait for a first UDP line
    static constexpr qint64 secondProbeOnline = 2000;
    static constexpr qint64 secondProbeOffline = 4000;
    static constexpr qint64 thirdProbe = 8000;
    static constexpr double rememberedFactor = 1.5; // a remembered line wins within factor x best + slack
    static constexpr int rememberedSlack = 80;
    static constexpr int udpMargin = 1000;          // a first UDP line wins within best + margin
};

using Link = std::shared_ptr<const ClashLink>;

class NetInfo;
inline constexpr const char *kSmartFile = "smart.json";

class Smart {
public:
    // The first delay any of the URLs yields through the outbound, or none.
    static QCoro::Task<std::optional<int>> delayRace(Link link, QString name, QStringList urls, qint64 probeMs);

    // Decides the line; never throws. Races still running when it returns only write into state
    // they own.
    static QCoro::Task<Verdict> check(Link link, QStringList lines, QSet<QString> fallbacks,
        QMap<QString, QString> transports, std::optional<QString> remembered = std::nullopt,
        std::function<void(const QString &)> mark = {});

    static QCoro::Task<bool> healthy(Link link);
    static QCoro::Task<bool> primaryBack(Link link, QStringList lines, QSet<QString> fallbacks);
    static QCoro::Task<bool> restoreAuto(Link link, QSet<QString> fallbacks);

    // The network scene: 10 lower-case hex digits over the local IPv4 prefixes, or "none".
    static QString scene();
    static QString sceneOf(const NetInfo &info);
    // The stored scenes of "smart.json"; an empty object on any problem.
    static Json memory();
    // Stores the line and node for the scene (at most 20 scenes kept); write failures pass through.
    static void remember(const QString &scene, const QString &line, const QString &node);
    // (node, line) stored for the scene within the last 30 days.
    static std::optional<QPair<QString, QString>> recall(const QString &scene);
    // Node ids in connect order; random(n) gives 0..n-1 (an ordinary source when not given).
    using Random = std::function<int(int)>;
    static QStringList rankNodes(const QList<Node> &nodes, const QSet<QString> &excluded, const Random &random = {});
    static QStringList pickBackups(const QList<Node> &nodes, const QString &start, const QSet<QString> &excluded);
    static constexpr int kMaxScenes = 20;
    static constexpr qint64 kRecallSeconds = 2592000;

    // The pure decisions of a check, exposed for tests.
    struct Choice {
        QString best;
        int delay = 0;
        bool rememberedFound = false;
    };
    // Working lines sorted by delay (stable), fallbacks dropped when primaries exist; best chosen.
    static QList<QPair<QString, int>> workingLines(const Delays &delays, const QSet<QString> &fallbacks, bool *primaries);
    static Choice choose(const QList<QPair<QString, int>> &working, const QStringList &lines,
        const QMap<QString, QString> &transports, const std::optional<QString> &remembered);
    static bool pinBest(const Choice &choice, const std::optional<QString> &autoNow, const Delays &delays,
        const QSet<QString> &fallbacks, bool primaries);
    static Cause causeOf(const Delays &delays, const QList<QPair<QString, int>> &working,
        const QMap<QString, QString> &transports);
};

} // namespace kestro
