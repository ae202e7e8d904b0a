/*
 * Stores the host table's pointer without copying it, so the table must stay alive while it is
 * used.
 */
#include "shell/module_host.h"

namespace kestro {

namespace {
const KsModuleHost *g_host = nullptr;
} // namespace

void setModuleHost(const KsModuleHost *host)
{
    g_host = host;
}

const KsModuleHost *moduleHost()
{
    return g_host;
}

QString assetsDir()
{
    return g_host && g_host->assets_path ? QString::fromUtf8(g_host->assets_path) : QString();
}

} // namespace kestro
