/*
 * Turns amounts, times and device types into display text. The time functions build on each other:
 * localTimeText() parses with parseIsoDateTime() and prints through secondText(), which extends
 * minuteText(). Input that cannot be parsed comes back unchanged instead of as an error.
 */
#include "i18n/format.h"

#include <QRegularExpression>

namespace kestro {

namespace {

QString pad2(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString datePart(const QDateTime &time)
{
    const QDate date = time.date();
    return QString::number(date.year()) + QLatin1Char('-') + pad2(date.month()) + QLatin1Char('-') + pad2(date.day());
}

} // namespace

QString money(qint64 minor, const QString &currency)
{
    QString prefix;
    if (currency == QLatin1String("USD"))
        prefix = QStringLiteral("$");
    else if (currency == QLatin1String("CNY") || currency == QLatin1String("JPY"))
        prefix = QStringLiteral("¥");
    else if (currency == QLatin1String("EUR"))
        prefix = QStringLiteral("€");
    else if (currency == QLatin1String("GBP"))
        prefix = QStringLiteral("£");
    else if (currency == QLatin1String("HKD"))
        prefix = QStringLiteral("HK$");
    else
        prefix = currency + QLatin1Char(' ');
    // Whole-number arithmetic, so no amount picks up a binary rounding error.
    const bool negative = minor < 0;
    // Negated as unsigned, because the lowest qint64 has no positive counterpart. Example: -5 in
    // USD gives magnitude 5 and the text "$-0.05", with the sign after the prefix.
    const quint64 magnitude = negative ? quint64(0) - quint64(minor) : quint64(minor);
    const QString amount = QString::number(magnitude / 100) + QLatin1Char('.') + pad2(int(magnitude % 100));
    return prefix + (negative ? QStringLiteral("-") : QString()) + amount;
}

QString minuteText(const QDateTime &time)
{
    const QTime t = time.time();
    return datePart(time) + QLatin1Char(' ') + pad2(t.hour()) + QLatin1Char(':') + pad2(t.minute());
}

QString secondText(const QDateTime &time)
{
    return minuteText(time) + QLatin1Char(':') + pad2(time.time().second());
}

QDateTime parseIsoDateTime(const QString &text)
{
    // Date (with or without dashes), then optionally "T" or a blank and the time (minutes, seconds and
    // a fraction optional), then optionally "Z" or an offset.
    static const QRegularExpression re(QStringLiteral(
        "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
        "(?:[T ](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
        "( ?[zZ]| ?([+-])(\\d\\d)(?::?(\\d\\d))?)?)?$"));
    // The year takes up to six digits but gives some back until the rest fits, so "20240131"
    // splits into 2024, 01 and 31. A zone is accepted only after a time.
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return {};
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return {};
    int ms = 0;
    if (m.hasCaptured(7)) {
        // Padded, then cut to milliseconds: ".5" gives 500 and ".123456" gives 123, without
        // rounding.
        const QString fraction = (m.captured(7) + QStringLiteral("000")).left(3);
        ms = fraction.toInt();
    }
    const int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt();
    const int second = m.captured(6).toInt();
    QTime time(hour, minute, second, ms);
    qint64 extraDays = 0;
    // 24:00 is the end of the day, which QTime rejects, so it becomes 00:00 of the next day:
    // 2024-02-28T24:00 is 2024-02-29 00:00.
    if (hour == 24 && minute == 0 && second == 0 && ms == 0) {
        time = QTime(0, 0);
        extraDays = 1;
    }
    if (!time.isValid())
        return {};
    // Without "Z" or an offset the time is taken as local; a bare date becomes local midnight.
    if (!m.hasCaptured(8))
        return QDateTime(date.addDays(extraDays), time, Qt::LocalTime);
    int offset = 0;
    // "Z" has no sign group, so the offset stays 0.
    if (m.hasCaptured(9)) {
        const int hours = m.captured(10).toInt();
        const int minutes = m.captured(11).toInt();
        if (hours > 23 || minutes > 59)
            return {};
        offset = (hours * 60 + minutes) * 60 * (m.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    const QDateTime utc(date.addDays(extraDays), time, Qt::UTC);
    // The offset is subtracted to reach UTC: 12:00+02:00 has offset 7200 and gives 10:00 UTC.
    return utc.addSecs(-offset);
}

QString localTimeText(const QString &text)
{
    const QDateTime parsed = parseIsoDateTime(text);
    if (!parsed.isValid())
        return text;
    return secondText(parsed.timeSpec() == Qt::LocalTime ? parsed : parsed.toLocalTime());
}

QString deviceTypeLabel(const QString &type)
{
    const QString lower = type.toLower();
    if (lower == QLatin1String("macos"))
        return QStringLiteral("macOS");
    if (lower == QLatin1String("windows"))
        return QStringLiteral("Windows");
    if (lower == QLatin1String("linux"))
        return QStringLiteral("Linux");
    if (lower == QLatin1String("iphone"))
        return QStringLiteral("iPhone / iPad");
    if (lower == QLatin1String("appletv"))
        return QStringLiteral("Apple TV");
    if (type.isEmpty())
        return type;
    // A character outside the basic plane takes two UTF-16 units, which must stay together;
    // otherwise one unit is enough, so "router" becomes "Router".
    const int first = type.at(0).isHighSurrogate() && type.size() > 1 ? 2 : 1;
    return type.left(first).toUpper() + type.mid(first);
}

bool notEmpty(const QString &text)
{
    return !text.isEmpty();
}

} // namespace kestro
