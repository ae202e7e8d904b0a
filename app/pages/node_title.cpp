/*
 * Translates an exit label according to its shape, leaving what follows the automatic prefix
 * untranslated.
 */
#include "pages/node_title.h"

#include "i18n/i18n.h"

#include <QStringList>

namespace kestro {

QString nodeTitle(const QString &label)
{
    const QString automatic = QStringLiteral("自动");
    const QString automaticPrefix = QStringLiteral("自动：");
    if (label == automatic)
        return L(automatic);
    if (label.startsWith(automaticPrefix))
        return L(automaticPrefix) + label.mid(automaticPrefix.size());
    const QString separator = QStringLiteral(" · ");
    // A label without the separator comes back as a single part and is translated whole.
    QStringList parts = label.split(separator);
    for (QString &part : parts)
        part = L(part);
    return parts.join(separator);
}

} // namespace kestro
