// The tunnel mode: the core runs as the SYSTEM scheduled task "KestroTunnel" and brings up the
// virtual adapter "Kestro". Start at logon and opening web pages live here too (autostart.cpp).
#pragma once

#include "core/ways/ops.h"

namespace kestro {

inline constexpr const char *kTunnelTask = "KestroTunnel";
inline constexpr const char *kLogonTask = "KestroAppLogon";
inline constexpr const char *kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class WinOps : public SystemOps {
public:
    QCoro::Task<bool> start(QString configPath, bool check) override;
    QCoro::Task<> stop() override;
    QCoro::Task<bool> isRunning() override;
    QCoro::Task<std::optional<AdapterStats>> stats() override;
    QCoro::Task<> setAutoStart(bool on) override;
    QCoro::Task<> openUrl(QString url) override;
    QCoro::Task<> cleanup() override;

    // Whether a core process is listed.
    QCoro::Task<bool> coreRunning();
    QCoro::Task<> killCore();
    QCoro::Task<> lockDataDir();
    // Copies the shipped core under Program Files when needed and checks both files' digests; the
    // checked files (coreExe() and its library) sit where the user cannot change them.
    static QCoro::Task<> prepareCore();
    bool hasTunAdapter();
    QCoro::Task<bool> checkOnline();
    // On: true when the logon task was created. Off: deletes it and gives true.
    QCoro::Task<bool> logonTask(bool on);

private:
    // The steps of start(); start() undoes them when they fail or give up.
    QCoro::Task<bool> launch(QString configPath, bool check);
};

// Whether a URL may be opened in the browser: http or https with a host.
bool isOpenableUrl(const QString &url);

} // namespace kestro
