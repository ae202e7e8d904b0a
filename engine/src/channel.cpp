/*
 * Carries method calls and their answers between host and module, with the same steps in both
 * directions. A send copies the message and queues its delivery; that later turn finds the handler
 * by channel name and gives it a reply object holding the sender's callback. Answering takes the
 * object back and queues the callback. Queued work keeps its own handle to the state and does
 * nothing once the channel is closed.
 */
#include "channel.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace kestro::engine {

namespace {

// Runs `fn` on a later turn of the event loop.
template <typename Fn>
void later(Fn fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

QByteArray copyBytes(const uint8_t *data, size_t size)
{
    // The work runs after the caller has returned, when its buffer may be gone, so the bytes are
    // copied now.
    if (!data || size == 0)
        return {};
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

const uint8_t *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const uint8_t *>(bytes.constData());
}

} // namespace

void Channel::setHostHandler(const char *channel, KsChannelHandler handler, void *user)
{
    if (!channel)
        return;
    if (handler)
        _state->host[channel] = {handler, user};
    else
        _state->host.erase(channel);
}

void Channel::setModuleHandler(const char *channel, KsModuleHandler handler, void *user)
{
    if (!channel)
        return;
    if (handler)
        _state->module[channel] = {handler, user};
    else
        _state->module.erase(channel);
}

// Work already queued still runs but sees the flag and stops, so neither handlers nor waiting
// callbacks are called afterwards.
void Channel::close()
{
    _state->closed = true;
    _state->host.clear();
    _state->module.clear();
}

void Channel::sendToHost(const char *channel, const uint8_t *message, size_t size, KsModuleReplyCallback done, void *user)
{
    std::string name = channel ? channel : "";
    later([state = _state, name, bytes = copyBytes(message, size), done, user] {
        if (state->closed)
            return;
        // The lookup happens at delivery, so a handler installed or replaced after the send still
        // gets the call.
        auto it = state->host.find(name);
        if (it == state->host.end()) {
            if (done)
                done(nullptr, 0, user);
            return;
        }
        // Ownership passes to the handler, which gives it back through replyToModule.
        auto *reply = new KsReply{state, done, user};
        it->second.fn(bytesOf(bytes), static_cast<size_t>(bytes.size()), reply, it->second.user);
    });
}

void Channel::sendToModule(const char *channel, const uint8_t *message, size_t size, KsReplyCallback done, void *user)
{
    std::string name = channel ? channel : "";
    later([state = _state, name, bytes = copyBytes(message, size), done, user] {
        if (state->closed)
            return;
        auto it = state->module.find(name);
        if (it == state->module.end()) {
            if (done)
                done(nullptr, 0, user);
            return;
        }
        auto *reply = new KsModuleReply{state, done, user};
        it->second.fn(bytesOf(bytes), static_cast<size_t>(bytes.size()), reply, it->second.user);
    });
}

void Channel::replyToModule(KsReply *reply, const uint8_t *data, size_t size)
{
    if (!reply)
        return;
    // Frees the reply object on every path, even without a callback, so the pointer must not be
    // used again after the first answer.
    std::unique_ptr<KsReply> owned(reply);
    if (!owned->done)
        return;
    later([state = owned->state, done = owned->done, user = owned->user, bytes = copyBytes(data, size)] {
        // constData() is not null for an empty array, so null is passed explicitly. An empty
        // answer then looks the same as a missing handler.
        if (!state->closed)
            done(bytes.isEmpty() ? nullptr : bytesOf(bytes), static_cast<size_t>(bytes.size()), user);
    });
}

void Channel::replyToHost(KsModuleReply *reply, const uint8_t *data, size_t size)
{
    if (!reply)
        return;
    std::unique_ptr<KsModuleReply> owned(reply);
    if (!owned->done)
        return;
    later([state = owned->state, done = owned->done, user = owned->user, bytes = copyBytes(data, size)] {
        if (!state->closed)
            done(bytes.isEmpty() ? nullptr : bytesOf(bytes), static_cast<size_t>(bytes.size()), user);
    });
}

} // namespace kestro::engine
