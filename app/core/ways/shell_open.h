// Opening a web page as the signed-in user's desktop would: the page must not inherit the rights of
// an elevated client.
#pragma once

#include <QString>

namespace kestro {

// Asks the running desktop shell to open url (not checked here). False when there is no desktop
// shell to ask or it refused; the caller decides what to do then.
bool openThroughDesktopShell(const QString &url);

} // namespace kestro
