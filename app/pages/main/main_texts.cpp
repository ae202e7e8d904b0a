/*
 * Turns the state it is given into the main screen's caption and splits a speed text in two,
 * keeping nothing between calls.
 */
#include "main_texts.h"

#include "i18n/i18n.h"

#include <QRegularExpression>
#include <QStringList>

namespace kestro {

Caption captionFor(const QString &message, bool messageError, bool busy, bool connected)
{
    Caption c;
    c.error = messageError;
    if (!message.isEmpty())
        c.text = L(message);
    else if (busy)
        c.text = L(QStringLiteral("连接中…"));
    else if (connected)
        c.text = L(QStringLiteral("已连接"));
    else
        c.text = L(QStringLiteral("已断开，点击按钮连接"));
    // A pending message or a running connect holds the emblem back even while connected.
    c.emblem = connected && message.isEmpty() && !busy;
    return c;
}

std::optional<QPair<QString, QString>> speedParts(const QString &text)
{
    // The lazy first group ends at the whitespace before ↑, so "↓ 1.2 MB/s   ↑ 30 KB/s" gives "1.2
    // MB/s" and "30 KB/s".
    static const QRegularExpression shape(QStringLiteral("↓\\s*(.+?)\\s+↑\\s*(.+)"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = shape.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    return QPair<QString, QString>(m.captured(1).trimmed(), m.captured(2).trimmed());
}

} // namespace kestro
