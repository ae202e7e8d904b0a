// The membership line shared by the account centre and the plans page.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace kestro {

class AppModel;

// The one-line membership text: "剩余时间: " (or "Remaining: " in English) and the remaining time while
// some is left, else the translated "未开通会员".
QString memberLine(const AppModel &model, qint64 secondsLeft, const std::optional<QDateTime> &expiresAt);

} // namespace kestro
