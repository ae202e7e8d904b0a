// What the service is told about this computer: a machine id derived from the Windows machine GUID
// and a model text, each computed at most once per run.
#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestro {

class DeviceInfo {
public:
    // 64 lower-case hex digits, or "" when the GUID cannot be had. Never fails.
    static QCoro::Task<QString> machineId();
    // "manufacturer model · OS caption" (either part alone), or "". Never fails; 6 s at most.
    static QCoro::Task<QString> model();

    // The pure parts.
    static std::optional<QString> parseMachineGuid(const QString &regOutput);
    static QString machineIdFor(const QString &guid);
    static QString modelFrom(const QString &output);

    // The script that prints the computer's model and the system's caption.
    static const char *const kModelScript;
    // Forgets both cached values (tests).
    static void forget();
    // Limit of the model run (6 s; tests shorten it).
    static int modelLimitMs;
};

} // namespace kestro
