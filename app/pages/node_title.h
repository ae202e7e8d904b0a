// The exit location as the main screen and the account centre name it.
#pragma once

#include <QString>

namespace kestro {

// "自动" translated; "自动：" translated with the rest as it is; any other label translated part by
// part around " · ".
QString nodeTitle(const QString &label);

} // namespace kestro
