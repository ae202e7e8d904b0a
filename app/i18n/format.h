// Formatters of money, dates and device types, and a small value helper. None of them translates.
#pragma once

#include <QDateTime>
#include <QString>

namespace kestro {

// An amount in minor units with its currency: 1999 "USD" -> "$19.99", 1999 "CAD" -> "CAD 19.99".
QString money(qint64 minor, const QString &currency);
// "yyyy-MM-dd HH:mm" in the date-time's own zone (the year as a plain number).
QString minuteText(const QDateTime &time);
// "yyyy-MM-dd HH:mm:ss" in the date-time's own zone.
QString secondText(const QDateTime &time);
// An ISO 8601 date-time as local secondText (a UTC time is converted, one without zone is kept);
// a text that is not a date-time comes back unchanged.
QString localTimeText(const QString &text);
// Parses the ISO 8601 forms localTimeText accepts; an invalid QDateTime when the text is none.
QDateTime parseIsoDateTime(const QString &text);
// Display name of a device type ("iphone" -> "iPhone / iPad").
QString deviceTypeLabel(const QString &type);
// A filter that drops empty entries from lists.
bool notEmpty(const QString &text);

} // namespace kestro
