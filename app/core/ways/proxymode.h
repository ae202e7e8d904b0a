// The proxy mode: the core runs as a detached local proxy of the current user and the user's system
// proxy points at its mixed port; the previous values are saved once and put back on stop or when the
// core is found gone.
#pragma once

#include "core/ways/ops.h"

#include <QString>

namespace kestro {

inline constexpr const char *kInternetSettingsKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// Local addresses that bypass the proxy (the private 172.16.0.0/12 range spelled out).
inline constexpr const char *kProxyBypass =
    "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;172.23.*;172.24.*;"
    "172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;192.168.*;<local>";

struct SavedProxy {
    QString enable;   // as reg prints it: "0x1", "0x0", or "" when absent
    QString server;
    QString override_;
};

class ProxyOps : public SystemOps {
public:
    static ProxyOps &instance();

    // False or an error only after cleaning up: no core left running, the proxy values put back.
    QCoro::Task<bool> start(QString configPath, bool check) override;
    QCoro::Task<> stop() override;
    QCoro::Task<bool> isRunning() override;
    QCoro::Task<std::optional<AdapterStats>> stats() override;
    QCoro::Task<> setAutoStart(bool on) override;
    QCoro::Task<> openUrl(QString url) override;
    QCoro::Task<> cleanup() override;

    // The steps, public for tests.
    static QCoro::Task<bool> waitForPort(int port, qint64 limitMs = 10000);
    // Saves the current values once, then points the proxy at the port; false when a value could not
    // be read or written.
    static QCoro::Task<bool> setSystemProxy(int port);
    // Puts the saved values back; the saved file is removed only when every value was restored.
    static QCoro::Task<bool> restoreSystemProxy();
    // None when reg could not be run (a value that does not exist reads as "").
    static QCoro::Task<std::optional<SavedProxy>> readSystemProxy();
    static QCoro::Task<std::optional<QString>> regQueryValue(QString name);
    // Whether the process id is a live core process.
    static QCoro::Task<bool> pidAlive(qint64 pid);
    static QCoro::Task<bool> checkOnlineViaProxy(int port);
    static QCoro::Task<> refreshWinInet();
    // How long a start waits for the core's port; tests shorten it, 0 restores the 10 s.
    static void setPortLimitMs(qint64 ms);

private:
    // The steps after the core started: record it, wait for its port, point the proxy at it, check.
    static QCoro::Task<bool> serve(qint64 pid, int port, bool check);
    // Puts the proxy back and ends the core with this id, when it is one.
    static QCoro::Task<> stopCore(qint64 pid);
};

} // namespace kestro
