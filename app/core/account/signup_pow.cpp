// The proof of work. The whole blocks of "challenge:" are hashed once; every try starts from that
// state and compresses the final block, in which the decimal counter is kept as text and
// incremented in place.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "core/account/signup.h"

#include "core/platform/async.h"
#include "core/storage/errors.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <openssl/sha.h>
#include <thread>

namespace kestro {

namespace {

constexpr std::uint64_t kCancelEvery = 65536;

std::atomic<int> g_workers{0};

// Whether the state words (the digest, most significant first) start with at least bits zero bits.
inline bool enoughZeros(const SHA_LONG *h, int bits)
{
    for (int w = 0; bits > 0; ++w, bits -= 32) {
        if (bits >= 32) {
            if (h[w] != 0)
                return false;
        } else {
            return (h[w] >> (32 - bits)) == 0;
        }
    }
    return true;
}

// The final block(s) of "challenge:" + counter, padded as SHA-256 wants, with the decimal
// counter written in place: only the digits change from one try to the next.
class FinalBlocks {
public:
    FinalBlocks(const QByteArray &tail, std::uint64_t hashedBytes)
        : _tail(tail), _hashedBytes(hashedBytes)
    {
        layout(1);
        _buf[_tail.size()] = '0';
    }

    const unsigned char *data() const { return _buf; }
    int blocks() const { return _blocks; }
    QString text() const
    {
        return QString::fromLatin1(reinterpret_cast<const char *>(_buf) + _tail.size(), static_cast<qsizetype>(_digits));
    }

    void increment()
    {
        unsigned char *first = _buf + _tail.size();
        unsigned char *p = first + _digits;
        while (p != first) {
            --p;
            if (*p != '9') {
                ++*p;
                return;
            }
            *p = '0';
        }
        // Every digit rolled over: "1" followed by one more zero.
        layout(_digits + 1);
        first[0] = '1';
        std::memset(first + 1, '0', _digits - 1);
    }

private:
    void layout(std::size_t digits)
    {
        _digits = digits;
        const std::size_t used = static_cast<std::size_t>(_tail.size()) + digits;
        _blocks = used + 9 <= 64 ? 1 : 2;
        std::memset(_buf, 0, sizeof _buf);
        std::memcpy(_buf, _tail.constData(), static_cast<std::size_t>(_tail.size()));
        _buf[used] = 0x80;
        const std::uint64_t bits = (_hashedBytes + used) * 8;
        unsigned char *len = _buf + _blocks * 64 - 8;
        for (int i = 0; i < 8; ++i)
            len[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    }

    QByteArray _tail;           // bytes of the prefix after its last whole block
    std::uint64_t _hashedBytes; // bytes of the prefix already compressed
    std::size_t _digits = 1;
    int _blocks = 1;
    unsigned char _buf[128];
};

} // namespace

int leadingZeroBits(const unsigned char *digest, int size)
{
    int bits = 0;
    for (int i = 0; i < size; ++i) {
        if (digest[i] == 0) {
            bits += 8;
            continue;
        }
        return bits + std::countl_zero(static_cast<unsigned char>(digest[i]));
    }
    return bits;
}

std::optional<QString> Signup::findNonce(const QString &challenge, int bits, const std::atomic<bool> *cancel)
{
    if (bits <= 0)
        return QStringLiteral("0");
    bits = std::min(bits, 256);
    const QByteArray prefix = challenge.toUtf8() + ':';
    // The whole blocks of the prefix are compressed once; every try compresses only the last one
    // or two blocks (an 20-digit counter may spill over into a second block).
    const qsizetype whole = prefix.size() / 64 * 64;
    SHA256_CTX base;
    SHA256_Init(&base);
    for (qsizetype off = 0; off < whole; off += 64)
        SHA256_Transform(&base, reinterpret_cast<const unsigned char *>(prefix.constData() + off));
    FinalBlocks block(prefix.mid(whole), static_cast<std::uint64_t>(whole));

    SHA256_CTX ctx = base;
    for (std::uint64_t tries = 1;; ++tries) {
        std::memcpy(ctx.h, base.h, sizeof ctx.h);
        SHA256_Transform(&ctx, block.data());
        if (block.blocks() == 2)
            SHA256_Transform(&ctx, block.data() + 64);
        if (enoughZeros(ctx.h, bits))
            return block.text();
        block.increment();
        if ((tries & (kCancelEvery - 1)) == 0 && cancel && cancel->load(std::memory_order_relaxed))
            return std::nullopt;
    }
}

int Signup::runningWorkers()
{
    return g_workers.load();
}

QCoro::Task<QString> Signup::solve(QString challenge, int bits, SignupCancel::Flag cancel)
{
    if (bits > kMaxBits)
        throw RYError(QStringLiteral("暂时无法注册，请稍后再试，或到官网注册。"));
    // Without a handle of the caller's the search still gets a flag of its own.
    if (!cancel)
        cancel = std::make_shared<std::atomic<bool>>(false);

    Completion<std::optional<QString>> done;
    const std::string utf8 = challenge.toStdString();
    ++g_workers;
    std::thread([cancel, done, utf8, bits]() mutable {
        // Only the challenge and the bit count go in; only the nonce comes out.
        auto nonce = findNonce(QString::fromStdString(utf8), bits, cancel.get());
        --g_workers;
        // The worker always reports back, also when stopped, so the waiting frame ends either way.
        QCoreApplication *loop = QCoreApplication::instance();
        if (!loop)
            return;
        QMetaObject::invokeMethod(
            loop,
            [cancel, done, nonce]() mutable {
                done.set(cancel->load() ? std::nullopt : nonce);
            },
            Qt::QueuedConnection);
    }).detach();
    const std::optional<QString> nonce = co_await done;
    if (!nonce)
        throw RYError(QStringLiteral("暂时无法注册，请稍后再试，或到官网注册。"));
    co_return *nonce;
}

} // namespace kestro
