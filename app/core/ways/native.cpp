/*
 * Carries encoded method calls both ways between the module and its host, over a table of C
 * functions. Outgoing calls start in notifyHost() or invokeHost() and go through
 * HostChannel::instance(); incoming ones reach the handler installed by listen(), whose task
 * result is encoded and sent back. The channel in use is one global pointer, so attach() has to
 * run before listen(): a handler installed earlier goes to the channel without a host, which
 * discards it. Reply objects cross the C boundary as raw pointers, and small owner types here see
 * that they are answered or freed.
 */
#include "core/ways/native.h"

#include "core/platform/async.h"
#include "kestro_module.h"
#include "core/storage/log.h"

#include <memory>
#include <stdexcept>

namespace kestro {

namespace {

// No host: every call is answered "not implemented"; calls from the host never arrive.
class NoHostChannel : public HostChannel {
public:
    void send(const channel::Bytes &, Respond done) override
    {
        if (done)
            done({});
    }
    void setHandler(Handler) override {}
};

// Borrowed, not owned: whoever sets it must keep the channel alive until it is replaced or reset
// to null.
HostChannel *g_channel = nullptr;

// The engine keeps a call's reply slot until it is answered, exactly once: a slot dropped
// unanswered answers "not implemented", so the host never waits for a call the module forgot.
class ReplySlot {
public:
    ReplySlot(const KsModuleHost *host, KsModuleReply *reply) : _host(host), _reply(reply) {}
    ReplySlot(const ReplySlot &) = delete;
    ReplySlot &operator=(const ReplySlot &) = delete;
    ~ReplySlot() { answer({}); }

    void answer(const channel::Bytes &bytes)
    {
        if (!_reply)
            return;
        KsModuleReply *reply = _reply;
        // Cleared before the host is called, so a second answer, or the destructor afterwards,
        // finds null and does nothing.
        _reply = nullptr;
        if (_host && _host->reply)
            _host->reply(reply, bytes.data(), bytes.size());
    }

private:
    const KsModuleHost *_host;
    KsModuleReply *_reply;
};

// Heap holder that carries the callback through the C interface's void pointer; send() allocates
// it and engineReplied() frees it.
struct PendingReply {
    HostChannel::Respond done;
};

void engineReplied(const uint8_t *reply, size_t size, void *user)
{
    // Takes ownership back from the raw pointer, so the holder is freed even if the callback
    // throws. This relies on the host calling back once per send.
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply *>(user));
    if (pending && pending->done)
        pending->done(reply && size ? channel::Bytes(reply, reply + size) : channel::Bytes());
}

} // namespace

HostChannel &HostChannel::instance()
{
    static NoHostChannel none;
    return g_channel ? *g_channel : none;
}

void HostChannel::setInstance(HostChannel *channel)
{
    g_channel = channel;
}

EngineHostChannel::EngineHostChannel(const KsModuleHost *host) : _host(host) {}

EngineHostChannel::~EngineHostChannel()
{
    // The host holds a raw pointer to this object as user data, so the registration must go before
    // the object does. Without an installed handler there is nothing to withdraw.
    if (_host && _host->set_handler && _handler)
        _host->set_handler(kNativeChannelName, nullptr, nullptr);
}

void EngineHostChannel::send(const channel::Bytes &message, Respond done)
{
    if (!_host || !_host->send) {
        if (done)
            done({});
        return;
    }
    // A notification passes no callback and no user pointer, so no holder is allocated that would
    // wait for a reply.
    if (!done) {
        _host->send(kNativeChannelName, message.data(), message.size(), nullptr, nullptr);
        return;
    }
    auto *pending = new PendingReply{std::move(done)};
    _host->send(kNativeChannelName, message.data(), message.size(), &engineReplied, pending);
}

void EngineHostChannel::setHandler(Handler handler)
{
    _handler = std::move(handler);
    if (!_host || !_host->set_handler)
        return;
    if (!_handler) {
        _host->set_handler(kNativeChannelName, nullptr, nullptr);
        return;
    }
    // It captures nothing, so it converts to the plain function pointer the C interface takes; the
    // object travels through the user argument instead.
    auto trampoline = [](const uint8_t *message, size_t size, KsModuleReply *reply, void *user) {
        auto *self = static_cast<EngineHostChannel *>(user);
        auto slot = std::make_shared<ReplySlot>(self->_host, reply);
        // Each copy of respond shares the slot. A handler may keep one and answer later; when the
        // last copy goes unused, the slot's destructor answers.
        Respond respond = [slot](const channel::Bytes &bytes) { slot->answer(bytes); };
        // copied: the handler may replace itself while it runs
        const Handler handler = self->_handler;
        if (!handler) {
            respond({});
            return;
        }
        handler(message && size ? channel::Bytes(message, message + size) : channel::Bytes(), respond);
    };
    _host->set_handler(kNativeChannelName, trampoline, this);
}

void FakeHostChannel::send(const channel::Bytes &message, Respond done)
{
    channel::Bytes reply;
    // A message that cannot be decoded is not recorded, and done then gets the empty reply.
    if (const auto call = channel::decodeCall(message)) {
        sent.append(*call);
        if (hostReply)
            reply = hostReply(*call);
    }
    if (done)
        done(reply);
}

void FakeHostChannel::callModule(const channel::Bytes &message, Respond done)
{
    if (!_handler) {
        done({});
        return;
    }
    _handler(message, std::move(done));
}

namespace NativeChannel {

namespace {

// Runs one host call to its end and turns its value or exception into reply bytes. The parameters
// are taken by value because the caller returns at the first suspension; the shared pointer keeps
// the handler and its captures alive even if listen() replaces it meanwhile.
QCoro::Task<> answer(std::shared_ptr<Handler> handler, channel::MethodCall call, HostChannel::Respond respond)
{
    channel::Reply reply;
    try {
        const channel::Value value = co_await (*handler)(QString::fromStdString(call.method), call.argument);
        reply = channel::Reply::success(value);
    } catch (const std::exception &e) {
        reply = channel::Reply::error("error", e.what());
    } catch (...) {
        reply = channel::Reply::error("error", "unknown error");
    }
    channel::Bytes bytes;
    try {
        // Encoding can fail after the handler has succeeded. The short error reply sent instead
        // still gives the host an answer.
        bytes = channel::encodeReply(reply);
    } catch (const std::length_error &) {
        bytes = channel::encodeError("error", "reply too large for the channel");
    }
    respond(bytes);
}

std::unique_ptr<EngineHostChannel> g_engine;

} // namespace

void listen(Handler handler)
{
    // Wrapped in the lambda below, an empty handler would look like a real one, so removal is
    // passed on as an empty function.
    if (!handler) {
        HostChannel::instance().setHandler({});
        return;
    }
    auto shared = std::make_shared<Handler>(std::move(handler));
    HostChannel::instance().setHandler([shared](const channel::Bytes &message, HostChannel::Respond respond) {
        const auto call = channel::decodeCall(message);
        if (!call) {
            logEvent(QStringLiteral("native"), QStringLiteral("undecodable call from the host"));
            respond(channel::encodeError("bad-call", "undecodable call"));
            return;
        }
        // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
        // its Task object. Exceptions from the handler are caught inside answer(), since nobody
        // awaits it here.
        answer(shared, *call, std::move(respond));
    });
}

void attach(const KsModuleHost *host)
{
    g_engine = std::make_unique<EngineHostChannel>(host);
    // g_engine owns the channel and the global pointer only borrows it, so the two are set
    // together.
    HostChannel::setInstance(g_engine.get());
}

} // namespace NativeChannel

void notifyHost(const QString &method)
{
    HostChannel::instance().send(channel::encodeCall(method.toStdString()), {});
}

QCoro::Task<channel::Value> invokeHost(QString method, channel::Value argument)
{
    Completion<channel::Bytes> replied;
    const channel::Bytes call = channel::encodeCall(method.toStdString(), argument);
    // The callback completes a copy of the same Completion that is awaited below, so the reply may
    // arrive before or after the wait begins.
    HostChannel::instance().send(call, [replied](const channel::Bytes &reply) mutable { replied.set(reply); });
    const channel::Bytes bytes = co_await replied;
    const auto reply = channel::decodeReply(bytes);
    if (!reply)
        throw std::runtime_error("malformed reply on the native channel");
    if (reply->kind == channel::Reply::Kind::NotImplemented)
        co_return channel::Value();
    if (reply->kind == channel::Reply::Kind::Success)
        co_return reply->value;
    // Becomes the caller's exception. With code "error" and message "disk full" the text is "disk
    // full"; with an empty message it is "error".
    throw std::runtime_error(reply->message.empty() ? reply->code : reply->message);
}

} // namespace kestro
