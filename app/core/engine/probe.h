// The client probe: before each start of the core, three direct TCP connects to the node's server,
// kept in "probe-pending" and later reported to the service while the tunnel is down.
#pragma once

#include "core/storage/settings.h"

#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestro {

inline constexpr const char *kProbeFile = "probe-pending";

class ClientProbe {
public:
    // Measures the run configuration's target for the stored template's node; never fails.
    static QCoro::Task<> measure(QString runPath);
    // Sends the last seven days of results when the tunnel is down and the model idle; never fails.
    static QCoro::Task<> report(std::function<bool()> isIdle, bool tunnelRunning);

    static std::optional<QPair<QString, int>> target(const QString &configText);
    // {"tries", "answered", "rtt_ms"}.
    static QCoro::Task<Json> sample(QString host, int port);
    static QCoro::Task<std::optional<double>> connectTime(QString host, int port);
    static Json pending();
    // "rtt_ms" of the connect times that arrived (null when none).
    static Json rttOf(QList<double> times);

    // How a report reaches the service: POST path with form fields, true on success; a failure may
    // also throw. By default the service client; tests may put another in its place (none restores it).
    using Poster = std::function<QCoro::Task<bool>(QString path, QList<QPair<QString, QString>> form)>;
    static void setPoster(Poster poster);

    static constexpr int kMaxEntries = 20;
    static constexpr qint64 kConnectLimitMs = 1500;
    static constexpr qint64 kKeepMs = 7LL * 24 * 3600 * 1000;
};

} // namespace kestro
