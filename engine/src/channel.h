// The named method channel between host and module. The engine only carries the encoded bytes:
// every call and every reply is delivered on a later turn of the event loop, never inside the
// sender's own call, so neither side is re-entered.
#pragma once

#include "kestro_engine.h"
#include "kestro_module.h"

#include <QByteArray>

#include <map>
#include <memory>
#include <string>

namespace kestro::engine {

template <typename Fn>
struct Handler {
    Fn fn = nullptr;
    void *user = nullptr;
};

// What the pending calls of a view share: the handlers, and whether the view still exists.
struct ChannelState {
    bool closed = false;
    std::map<std::string, Handler<KsChannelHandler>> host;
    std::map<std::string, Handler<KsModuleHandler>> module;
};

} // namespace kestro::engine

// The pending answer of a call from the module to the host.
struct KsReply {
    std::shared_ptr<kestro::engine::ChannelState> state;
    KsModuleReplyCallback done = nullptr;
    void *user = nullptr;
};

// The pending answer of a call from the host to the module.
struct KsModuleReply {
    std::shared_ptr<kestro::engine::ChannelState> state;
    KsReplyCallback done = nullptr;
    void *user = nullptr;
};

namespace kestro::engine {

class Channel {
public:
    Channel() : _state(std::make_shared<ChannelState>()) {}

    void setHostHandler(const char *channel, KsChannelHandler handler, void *user);
    void setModuleHandler(const char *channel, KsModuleHandler handler, void *user);
    // Drops every handler; calls and replies still on their way are then dropped too.
    void close();

    // Module -> host; `done` gets the reply (size 0 when the host has no handler).
    void sendToHost(const char *channel, const uint8_t *message, size_t size, KsModuleReplyCallback done, void *user);
    // Host -> module; `done` gets the reply (size 0 when the module has no handler).
    void sendToModule(const char *channel, const uint8_t *message, size_t size, KsReplyCallback done, void *user);

    static void replyToModule(KsReply *reply, const uint8_t *data, size_t size);
    static void replyToHost(KsModuleReply *reply, const uint8_t *data, size_t size);

private:
    std::shared_ptr<ChannelState> _state;
};

} // namespace kestro::engine
