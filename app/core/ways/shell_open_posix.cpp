#include "core/ways/shell_open.h"

namespace kestro {

bool openThroughDesktopShell(const QString &)
{
    return false; // no desktop shell to hand the page to outside Windows
}

} // namespace kestro
