#include "module_host.h"

#include "channel_codec.h"

namespace kestro {

namespace {
const KsModuleHost *g_host = nullptr;
}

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

void notifyHost(const QString &method)
{
    if (!g_host || !g_host->send)
        return;
    const channel::Bytes call = channel::encodeCall(method.toStdString());
    g_host->send(kNativeChannel, call.data(), call.size(), nullptr, nullptr);
}

} // namespace kestro
