/*
 * Passes encoded calls and replies between the module and the engine through the function table
 * kept by setModuleHost. An outgoing call leaves through sendToHost, and its heap-held callback
 * comes back to replyArrived with the reply. An incoming call reaches callArrived, which runs the
 * handler that listenToHost stored for the channel and hands it a HostResponder for the answer.
 * The table has to be set before listenToHost runs, since a handler installed earlier is stored
 * but not registered with the engine.
 */
#include "module_host.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <map>
#include <memory>
#include <string>

namespace kestro {

namespace {

const KsModuleHost *g_host = nullptr;

// The engine keeps a raw pointer to a stored handler as its user data, so handlers sit on the heap
// and keep their address while other channels come and go.
std::map<std::string, std::unique_ptr<HostCallHandler>> &handlers()
{
    static std::map<std::string, std::unique_ptr<HostCallHandler>> map;
    return map;
}

channel::Bytes toBytes(const uint8_t *data, size_t size)
{
    return data && size ? channel::Bytes(data, data + size) : channel::Bytes();
}

void replyArrived(const uint8_t *reply, size_t size, void *user)
{
    // Takes back the callback that sendToHost allocated, so it is freed after the call. This
    // relies on the engine replying once per send.
    std::unique_ptr<std::function<void(channel::Bytes)>> done(static_cast<std::function<void(channel::Bytes)> *>(user));
    (*done)(toBytes(reply, size));
}

void callArrived(const uint8_t *message, size_t size, KsModuleReply *reply, void *user)
{
    auto *handler = static_cast<HostCallHandler *>(user);
    HostResponder responder(reply);
    // The handler is copied: it may remove itself while it runs.
    HostCallHandler call = *handler;
    call(toBytes(message, size), std::move(responder));
}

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

void sendToHost(const char *channelName, const channel::Bytes &message, std::function<void(channel::Bytes)> done)
{
    if (!g_host || !g_host->send) {
        // Without a QCoreApplication there is no loop to queue on, and done is dropped uncalled.
        if (done && QCoreApplication::instance())
            QMetaObject::invokeMethod(QCoreApplication::instance(), [done] { done({}); }, Qt::QueuedConnection);
        return;
    }
    if (!done) {
        g_host->send(channelName, message.data(), message.size(), nullptr, nullptr);
        return;
    }
    auto *user = new std::function<void(channel::Bytes)>(std::move(done));
    g_host->send(channelName, message.data(), message.size(), &replyArrived, user);
}

HostResponder::HostResponder(KsModuleReply *reply) : _reply(reply) {}

HostResponder::HostResponder(HostResponder &&other) noexcept : _reply(other._reply)
{
    other._reply = nullptr;
}

HostResponder &HostResponder::operator=(HostResponder &&other) noexcept
{
    if (this != &other) {
        if (_reply)
            respond({});
        _reply = other._reply;
        other._reply = nullptr;
    }
    return *this;
}

HostResponder::~HostResponder()
{
    if (_reply)
        respond({});
}

void HostResponder::respond(const channel::Bytes &reply)
{
    if (!_reply)
        return;
    KsModuleReply *r = _reply;
    // Cleared before the engine is called, so a second respond, or the destructor, finds nothing
    // left to answer.
    _reply = nullptr;
    if (g_host && g_host->reply)
        g_host->reply(r, reply.data(), reply.size());
}

void listenToHost(const char *channelName, HostCallHandler handler)
{
    if (!channelName)
        return;
    auto &map = handlers();
    if (!handler) {
        // The engine must let go of the handler's address before erase frees it.
        if (g_host && g_host->set_handler)
            g_host->set_handler(channelName, nullptr, nullptr);
        map.erase(channelName);
        return;
    }
    auto &slot = map[channelName];
    slot = std::make_unique<HostCallHandler>(std::move(handler));
    if (g_host && g_host->set_handler)
        g_host->set_handler(channelName, &callArrived, slot.get());
}

void notifyHost(const QString &method)
{
    sendToHost(kNativeChannel, channel::encodeCall(method.toStdString()));
}

} // namespace kestro
