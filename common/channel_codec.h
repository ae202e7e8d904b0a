// The method channel's message codec, shared by the host program, the engine adapter and the
// application module. No dependencies beyond the standard library.
//
// Wire format (all integers little-endian):
//   value   := tag:u8 payload
//              tag 0 null, 1 true, 2 false (no payload)
//              tag 3 int32 (4 bytes)
//              tag 4 string (length:u32, then that many bytes of UTF-8)
//   call    := method (a string value) argument (any value)
//   reply   := empty                          not implemented
//            | 0x00 value                     success
//            | 0x01 code message details      error: code and message are string values,
//                                             details any value
// A decoder accepts a message only when it is well-formed and consumed to its last byte; it never
// reads past the end of the buffer it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::channel {

using Bytes = std::vector<std::uint8_t>;

// Longest string a decoder accepts and an encoder writes (a sane bound for window and tray messages).
inline constexpr std::uint32_t kMaxStringBytes = 16u * 1024u * 1024u;

class Value {
public:
    enum class Type : std::uint8_t { Null, Bool, Int32, String };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : _type(Type::Bool), _bool(b) {}
    Value(std::int32_t i) : _type(Type::Int32), _int(i) {}
    Value(std::string s) : _type(Type::String), _string(std::move(s)) {}
    Value(const char *s) : _type(Type::String), _string(s ? s : "") {}
    Value(std::string_view s) : _type(Type::String), _string(s) {}

    Type type() const { return _type; }
    bool isNull() const { return _type == Type::Null; }
    bool isBool() const { return _type == Type::Bool; }
    bool isInt() const { return _type == Type::Int32; }
    bool isString() const { return _type == Type::String; }

    // The payload; a value of another type gives false / 0 / "".
    bool toBool() const { return _type == Type::Bool && _bool; }
    std::int32_t toInt() const { return _type == Type::Int32 ? _int : 0; }
    const std::string &toString() const { return _string; }

    bool operator==(const Value &other) const;

private:
    Type _type = Type::Null;
    bool _bool = false;
    std::int32_t _int = 0;
    std::string _string;
};

struct MethodCall {
    std::string method;
    Value argument;
    bool operator==(const MethodCall &) const = default;
};

struct Reply {
    enum class Kind : std::uint8_t { NotImplemented, Success, Error };
    Kind kind = Kind::NotImplemented;
    Value value;          // Success
    std::string code;     // Error
    std::string message;  // Error
    Value details;        // Error

    static Reply notImplemented() { return {}; }
    static Reply success(Value v = {}) { Reply r; r.kind = Kind::Success; r.value = std::move(v); return r; }
    static Reply error(std::string code, std::string message, Value details = {})
    {
        Reply r;
        r.kind = Kind::Error;
        r.code = std::move(code);
        r.message = std::move(message);
        r.details = std::move(details);
        return r;
    }
    bool operator==(const Reply &) const = default;
};

// Encoders throw std::length_error for a string over kMaxStringBytes (which no decoder accepts).
// Appends the encoding of a value.
void encodeValue(Bytes &out, const Value &value);

Bytes encodeCall(std::string_view method, const Value &argument = {});
Bytes encodeReply(const Reply &reply);
inline Bytes encodeSuccess(const Value &value = {}) { return encodeReply(Reply::success(value)); }
inline Bytes encodeError(std::string code, std::string message, Value details = {})
{
    return encodeReply(Reply::error(std::move(code), std::move(message), std::move(details)));
}

// nullopt: malformed (truncated, unknown tag, trailing bytes, method not a string, oversized).
std::optional<Value> decodeValue(const std::uint8_t *data, std::size_t size);
std::optional<MethodCall> decodeCall(const std::uint8_t *data, std::size_t size);
// An empty buffer is the not-implemented reply.
std::optional<Reply> decodeReply(const std::uint8_t *data, std::size_t size);

inline std::optional<MethodCall> decodeCall(const Bytes &b) { return decodeCall(b.data(), b.size()); }
inline std::optional<Reply> decodeReply(const Bytes &b) { return decodeReply(b.data(), b.size()); }

} // namespace kestro::channel
