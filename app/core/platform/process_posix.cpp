#include "core/platform/process.h"

namespace kestro {

// Outside Windows the callers ask the "tasklist" stand-in.
std::optional<bool> processRunsImage(qint64, const QString &)
{
    return std::nullopt;
}

std::optional<bool> imageRunning(const QStringList &)
{
    return std::nullopt;
}

} // namespace kestro
