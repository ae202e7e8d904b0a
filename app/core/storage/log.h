// The event log "client.log" in the data folder.
#pragma once

#include <QString>
#include <QStringList>

namespace kestro {

inline constexpr int kBuildNumber = 61;
inline constexpr qint64 kLogLimit = 262144;

QString logPath();
// Appends one line; never fails. Callers never pass secrets.
void logEvent(const QString &tag, const QString &message);
// Logs the first 8 lines of a trace under tag + "-trace", joined by " | ".
void logTrace(const QString &tag, const QString &trace);
// The line as it is written (without the trailing line break); exposed for tests.
QString formatLogLine(const QString &tag, const QString &message);

} // namespace kestro
