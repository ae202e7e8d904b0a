/*
 * Tells which language is chosen by matching the "lang" setting, "zh" by default, exactly.
 */
#include "i18n.h"

#include "core/settings.h"

namespace kestro {

namespace {

QString lang()
{
    return setting(QStringLiteral("lang"), "zh");
}

} // namespace

bool isEnglish()
{
    return lang() == QLatin1String("en");
}

bool isTraditional()
{
    return lang() == QLatin1String("zht");
}

} // namespace kestro
