// What the network diagnosis derives without touching the network: its steps, the report text, the
// server addresses of a connection template and the date of an HTTP answer.
#pragma once

#include "model/records.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace kestro {

// Default probe addresses of the diagnosis (the remote "probes" entries replace them).
inline constexpr const char *kDomesticProbe = "https://www.baidu.com/";
inline constexpr const char *kForeignSiteProbe = "https://www.google.com/generate_204";
inline constexpr const char *kForeignIpProbe = "https://api.ipify.org/";

// The ten steps in order, all pending.
QList<ReportStep> diagnosisSteps();
// The copyable report: the heading line, then one line per step.
QString diagnosisText(const QList<ReportStep> &steps, bool smart, bool tunnelUp);
// The (host, port) pairs the template's outbounds name, once each, in order of appearance; only
// non-empty hosts and ports from 1 to 65535.
QList<QPair<QString, int>> templateServers(const QString &templateText);
// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") in UTC; none when it is not one.
std::optional<QDateTime> parseHttpDate(const QByteArray &text);
// Whether the date lies at most 60 whole seconds from the clock (milliseconds since the epoch).
bool clockAgrees(qint64 clockMs, const QDateTime &date);

} // namespace kestro
