/*
 * Turns channel values, calls and replies into tagged bytes and back. Encoders append to a byte
 * vector, and every string passes through one length check. Decoders walk the caller's buffer with
 * a Reader whose position moves forward field by field; the first read that fails ends the
 * decoding with nullopt. Fields must be read in the order they were written, and bytes left over
 * after the last one also make the message invalid.
 */
#include "channel_codec.h"

#include <stdexcept>

namespace kestro::channel {

namespace {

// These numbers are the wire format, so both sides must agree on them. Tag and Envelope both use 0
// and 1; only the position tells them apart, the envelope being the first byte of a non-empty
// reply.
enum Tag : std::uint8_t { kNull = 0, kTrue = 1, kFalse = 2, kInt32 = 3, kString = 4 };
enum Envelope : std::uint8_t { kSuccess = 0, kError = 1 };

// Shifting writes the low byte first whatever the machine's byte order: 0x01020304 goes out as 04
// 03 02 01.
void putU32(Bytes &out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads from [_pos, _size); every read checks the bytes that remain first.
class Reader {
public:
    // Null data counts as size 0, so every read fails before the pointer is used.
    Reader(const std::uint8_t *data, std::size_t size) : _data(data), _size(data ? size : 0) {}

    bool atEnd() const { return _pos == _size; }

    bool byte(std::uint8_t &b)
    {
        if (_size - _pos < 1)
            return false;
        b = _data[_pos++];
        return true;
    }

    bool u32(std::uint32_t &v)
    {
        // _pos never passes _size, so the subtraction cannot wrap. Comparing with what remains
        // also avoids an overflow in _pos + 4.
        if (_size - _pos < 4)
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(_data[_pos + i]) << (8 * i);
        _pos += 4;
        return true;
    }

    // Writes out only on success. A failed read may already have moved the position, so the caller
    // must give up on the whole message.
    bool value(Value &out)
    {
        std::uint8_t tag = 0;
        if (!byte(tag))
            return false;
        switch (tag) {
        case kNull: out = Value(); return true;
        case kTrue: out = Value(true); return true;
        case kFalse: out = Value(false); return true;
        case kInt32: {
            std::uint32_t u = 0;
            if (!u32(u))
                return false;
            // Keeps the bit pattern, so FF FF FF FF comes back as -1.
            out = Value(static_cast<std::int32_t>(u));
            return true;
        }
        case kString: {
            std::string s;
            if (!string(s))
                return false;
            out = Value(std::move(s));
            return true;
        }
        default: return false;
        }
    }

    // A string value: its tag, then its length and bytes.
    bool stringValue(std::string &out)
    {
        std::uint8_t tag = 0;
        return byte(tag) && tag == kString && string(out);
    }

private:
    bool string(std::string &out)
    {
        std::uint32_t len = 0;
        // The announced length is checked before anything is allocated or copied: a length of 10
        // with 6 bytes left is refused. A length of 0 is valid and gives an empty string.
        if (!u32(len) || len > kMaxStringBytes || len > _size - _pos)
            return false;
        out.assign(reinterpret_cast<const char *>(_data + _pos), len);
        _pos += len;
        return true;
    }

    // Borrowed: the buffer must outlive the Reader. Decoded strings are copies and do not depend
    // on it.
    const std::uint8_t *_data;
    std::size_t _size;
    std::size_t _pos = 0;
};

void encodeString(Bytes &out, std::string_view s)
{
    // What no decoder accepts is not sent; the check also keeps the length within 32 bits.
    if (s.size() > kMaxStringBytes)
        throw std::length_error("channel string longer than 16 MiB");
    out.push_back(kString);
    putU32(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

} // namespace

bool Value::operator==(const Value &other) const
{
    // Null, false and 0 are all different values, because the type is compared before the payload.
    if (_type != other._type)
        return false;
    switch (_type) {
    case Type::Null: return true;
    case Type::Bool: return _bool == other._bool;
    case Type::Int32: return _int == other._int;
    case Type::String: return _string == other._string;
    }
    return false;
}

void encodeValue(Bytes &out, const Value &value)
{
    switch (value.type()) {
    case Value::Type::Null: out.push_back(kNull); break;
    case Value::Type::Bool: out.push_back(value.toBool() ? kTrue : kFalse); break;
    case Value::Type::Int32:
        out.push_back(kInt32);
        putU32(out, static_cast<std::uint32_t>(value.toInt()));
        break;
    case Value::Type::String: encodeString(out, value.toString()); break;
    }
}

Bytes encodeCall(std::string_view method, const Value &argument)
{
    Bytes out;
    // Tag, length and method text, plus 8 bytes that hold a null, boolean or int32 argument. It is
    // only a hint; a longer string argument makes the vector grow.
    out.reserve(1 + 4 + method.size() + 8);
    encodeString(out, method);
    encodeValue(out, argument);
    return out;
}

Bytes encodeReply(const Reply &reply)
{
    Bytes out;
    switch (reply.kind) {
    // Leaves the buffer empty, which decodeReply reads as not implemented. A success with a null
    // value differs: it is the two bytes 00 00.
    case Reply::Kind::NotImplemented: break;
    case Reply::Kind::Success:
        out.push_back(kSuccess);
        encodeValue(out, reply.value);
        break;
    case Reply::Kind::Error:
        out.push_back(kError);
        encodeString(out, reply.code);
        encodeString(out, reply.message);
        encodeValue(out, reply.details);
        break;
    }
    return out;
}

std::optional<Value> decodeValue(const std::uint8_t *data, std::size_t size)
{
    Reader r(data, size);
    Value v;
    if (!r.value(v) || !r.atEnd())
        return std::nullopt;
    return v;
}

std::optional<MethodCall> decodeCall(const std::uint8_t *data, std::size_t size)
{
    Reader r(data, size);
    MethodCall call;
    if (!r.stringValue(call.method) || !r.value(call.argument) || !r.atEnd())
        return std::nullopt;
    return call;
}

std::optional<Reply> decodeReply(const std::uint8_t *data, std::size_t size)
{
    if (!data || size == 0)
        return Reply::notImplemented();
    Reader r(data, size);
    std::uint8_t envelope = 0;
    // The result can be ignored, since the size is at least 1 here.
    r.byte(envelope);
    Reply reply;
    if (envelope == kSuccess) {
        reply.kind = Reply::Kind::Success;
        if (!r.value(reply.value))
            return std::nullopt;
    } else if (envelope == kError) {
        reply.kind = Reply::Kind::Error;
        // The same order as encodeReply writes: code, message, details.
        if (!r.stringValue(reply.code) || !r.stringValue(reply.message) || !r.value(reply.details))
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!r.atEnd())
        return std::nullopt;
    return reply;
}

} // namespace kestro::channel
