// The module's side of the engine: what the engine handed the entry (the assets folder and the
// channel functions), kept for the run, and the channel in C++ terms for the host-channel seam.
#pragma once

#include "channel_codec.h"
#include "kestro_module.h"

#include <QString>

#include <functional>

namespace kestro {

inline constexpr const char *kNativeChannel = "kestro/native";

// Set once by the module's entry; null in tests and before the entry ran.
void setModuleHost(const KsModuleHost *host);
const KsModuleHost *moduleHost();

// The absolute assets folder the engine resolved ("<install>/data/assets"); empty without an engine.
QString assetsDir();

// Sends an encoded call to the host. `done` (may be empty) gets the encoded reply on a later loop
// turn; an empty reply means the host has no handler or did not implement the method. Without an
// engine `done` gets the empty reply on a later turn too.
void sendToHost(const char *channelName, const channel::Bytes &message, std::function<void(channel::Bytes)> done = {});

// Answers one call from the host, once. A responder dropped unanswered answers "not implemented",
// so the host never waits for a call the module forgot.
class HostResponder {
public:
    explicit HostResponder(KsModuleReply *reply);
    HostResponder(HostResponder &&other) noexcept;
    HostResponder &operator=(HostResponder &&other) noexcept;
    HostResponder(const HostResponder &) = delete;
    HostResponder &operator=(const HostResponder &) = delete;
    ~HostResponder();

    void respond(const channel::Bytes &reply);
    bool answered() const { return _reply == nullptr; }

private:
    KsModuleReply *_reply;
};

// Installs (or with an empty handler removes) the module's handler for calls from the host.
using HostCallHandler = std::function<void(channel::Bytes message, HostResponder responder)>;
void listenToHost(const char *channelName, HostCallHandler handler);

// Sends a call without an argument on the native channel and does not wait for the answer.
void notifyHost(const QString &method);

} // namespace kestro
