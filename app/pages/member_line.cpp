/*
 * Formats the membership line, using the no-membership text when no seconds are left or when the
 * model returns an empty remaining time.
 */
#include "pages/member_line.h"

#include "i18n/i18n.h"
#include "model/app_model.h"

namespace kestro {

QString memberLine(const AppModel &model, qint64 secondsLeft, const std::optional<QDateTime> &expiresAt)
{
    if (secondsLeft > 0) {
        const QString left = model.remainingText(expiresAt, secondsLeft);
        if (!left.isEmpty())
            return (isEnglish() ? QStringLiteral("Remaining: ") : QStringLiteral("剩余时间: ")) + left;
    }
    return L(QStringLiteral("未开通会员"));
}

} // namespace kestro
