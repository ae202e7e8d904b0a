// The native method channel "kestro/native" between the module and the host program.
#pragma once

#include "channel_codec.h"

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

struct KsModuleHost;

namespace kestro {

inline constexpr const char *kNativeChannelName = "kestro/native";

// The engine's channel as bytes in, bytes out (the seam tests replace).
class HostChannel {
public:
    using Respond = std::function<void(const channel::Bytes &reply)>;
    // Receives one encoded call from the host. The first call of respond answers; when every copy of
    // respond is gone unanswered the engine gets the not-implemented reply.
    using Handler = std::function<void(const channel::Bytes &message, Respond respond)>;

    virtual ~HostChannel() = default;
    // Sends an encoded call; done (may be empty: a notification) receives the encoded reply
    // (empty: not implemented).
    virtual void send(const channel::Bytes &message, Respond done) = 0;
    // Installs the module's handler (an empty one removes it).
    virtual void setHandler(Handler handler) = 0;

    // The channel in use: the engine's once attached, else one without a host (every call gives the
    // not-implemented reply).
    static HostChannel &instance();
    // nullptr restores the default. The channel is not owned.
    static void setInstance(HostChannel *channel);
};

// The engine's channel, over the functions the engine handed the module's entry.
class EngineHostChannel : public HostChannel {
public:
    explicit EngineHostChannel(const KsModuleHost *host);
    ~EngineHostChannel() override;
    void send(const channel::Bytes &message, Respond done) override;
    void setHandler(Handler handler) override;

private:
    const KsModuleHost *_host;
    Handler _handler;
};

// A channel for tests: answers the module's calls through hostReply and records them, and lets a
// test play the host calling the module.
class FakeHostChannel : public HostChannel {
public:
    // Answers a call of the module; by default not implemented.
    std::function<channel::Bytes(const channel::MethodCall &call)> hostReply;
    QList<channel::MethodCall> sent;

    void send(const channel::Bytes &message, Respond done) override;
    void setHandler(Handler handler) override { _handler = std::move(handler); }
    bool hasHandler() const { return static_cast<bool>(_handler); }
    // Delivers a call from the host; done gets the module's encoded reply. Without a handler the
    // engine itself answers "not implemented".
    void callModule(const channel::Bytes &message, Respond done);

private:
    Handler _handler;
};

namespace NativeChannel {

// Handles one call from the host: the value its task completes with is the reply; an exception
// becomes the error reply.
using Handler = std::function<QCoro::Task<channel::Value>(QString method, channel::Value argument)>;

// Installs the module's handler on the channel (replacing an earlier one).
void listen(Handler handler);
// Uses the engine's channel from now on (called by the module's entry).
void attach(const KsModuleHost *host);

} // namespace NativeChannel

// Sends a call without an argument and waits for no answer (window drag, close, minimise ...).
void notifyHost(const QString &method);

// Calls a host method. The not-implemented reply (the host has no handler, or does not know the
// method) gives null; an error reply throws a std::runtime_error with its message (or its code when
// the message is empty); a reply that cannot be decoded throws as well.
QCoro::Task<channel::Value> invokeHost(QString method, channel::Value argument = {});

} // namespace kestro
