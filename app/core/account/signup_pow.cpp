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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KS_POW_SHA_EXT 1
#include <cpuid.h>
#include <immintrin.h>
#endif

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
    std::size_t digits() const { return _digits; }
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

#ifdef KS_POW_SHA_EXT

// The search on the CPU's SHA-256 instructions. The state stays in two registers in the order the
// instructions use (ABEF and CDGH); the leading 16-byte groups of the final block that hold no
// digit are the same in every try, so their rounds (and their share of the message schedule) are
// done once, and every try starts at the first group that holds a digit.

bool cpuHasShaExtensions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool sse41 = (c & bit_SSE4_1) != 0, ssse3 = (c & bit_SSSE3) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return sse41 && ssse3 && (b & (1u << 29)) != 0;
}

alignas(16) constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

struct ShaRegs {
    __m128i abef;
    __m128i cdgh;
};

#define KS_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

KS_SHA_TARGET inline __m128i loadGroup(const unsigned char *p)
{
    const __m128i bigEndian = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), bigEndian);
}

KS_SHA_TARGET inline ShaRegs toRegs(const SHA_LONG *h)
{
    __m128i dcba = _mm_shuffle_epi32(_mm_set_epi32(int(h[3]), int(h[2]), int(h[1]), int(h[0])), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_set_epi32(int(h[7]), int(h[6]), int(h[5]), int(h[4])), 0x1B);
    return {_mm_alignr_epi8(dcba, efgh, 8), _mm_blend_epi16(efgh, dcba, 0xF0)};
}

KS_SHA_TARGET inline void fromRegs(const ShaRegs &r, SHA_LONG *h)
{
    const __m128i feba = _mm_shuffle_epi32(r.abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(r.cdgh, 0xB1);
    alignas(16) std::uint32_t lo[4], hi[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(lo), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_store_si128(reinterpret_cast<__m128i *>(hi), _mm_alignr_epi8(dchg, feba, 8));
    for (int i = 0; i < 4; ++i) {
        h[i] = lo[i];
        h[4 + i] = hi[i];
    }
}

// Four rounds of group i with the schedule steps that belong to them (cur = W[4i..4i+3]), on the
// state s0 (ABEF) and s1 (CDGH).
#define KS_SHA_GROUP(i, s0, s1, cur, prev, next)                                                        \
    do {                                                                                                \
        const __m128i k_ = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i *>(kRoundConstants + 4 * (i)))); \
        s1 = _mm_sha256rnds2_epu32(s1, s0, k_);                                                         \
        if ((i) >= 3 && (i) <= 14)                                                                      \
            next = _mm_sha256msg2_epu32(_mm_add_epi32(next, _mm_alignr_epi8(cur, prev, 4)), cur);       \
        s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(k_, 0x0E));                                \
        if ((i) >= 1 && (i) <= 12)                                                                      \
            prev = _mm_sha256msg1_epu32(prev, cur);                                                     \
    } while (0)

// Groups 4 to 15: the message words rotate through four registers.
#define KS_SHA_LATER_GROUPS(G)                                                                           \
    G(4, m0, m3, m1); G(5, m1, m0, m2); G(6, m2, m1, m3); G(7, m3, m2, m0);                               \
    G(8, m0, m3, m1); G(9, m1, m0, m2); G(10, m2, m1, m3); G(11, m3, m2, m0);                             \
    G(12, m0, m3, m1); G(13, m1, m0, m2); G(14, m2, m1, m3); G(15, m3, m2, m0)
#define KS_SHA_ONE(i, c, p, n) KS_SHA_GROUP(i, s0, s1, c, p, n)

// One compression of a 64-byte block, starting at group `from` with the state and message groups
// that the rounds before it left (the groups from `from` on are read from the block).
KS_SHA_TARGET inline ShaRegs compressFrom(const ShaRegs &start, const __m128i *pre, int from, const unsigned char *block)
{
    __m128i s0 = start.abef, s1 = start.cdgh;
    __m128i m0 = pre[0], m1 = pre[1], m2 = pre[2], m3 = pre[3];
    switch (from) {
    case 0:
        m0 = loadGroup(block);
        KS_SHA_GROUP(0, s0, s1, m0, m3, m1);
        [[fallthrough]];
    case 1:
        m1 = loadGroup(block + 16);
        KS_SHA_GROUP(1, s0, s1, m1, m0, m2);
        [[fallthrough]];
    case 2:
        m2 = loadGroup(block + 32);
        KS_SHA_GROUP(2, s0, s1, m2, m1, m3);
        [[fallthrough]];
    default:
        m3 = loadGroup(block + 48);
        KS_SHA_GROUP(3, s0, s1, m3, m2, m0);
    }
    KS_SHA_LATER_GROUPS(KS_SHA_ONE);
    return {s0, s1};
}

// Two compressions at once, of blocks a and b that share the groups before `from`: the two
// chains of rounds are independent, so the processor overlaps them.
#define KS_SHA_PAIR(i, c, p, n)                                                                          \
    do {                                                                                                 \
        KS_SHA_GROUP(i, a0, a1, a##c, a##p, a##n);                                                        \
        KS_SHA_GROUP(i, b0, b1, b##c, b##p, b##n);                                                        \
    } while (0)
KS_SHA_TARGET inline void compressPair(const ShaRegs &start, const __m128i *pre, int from, const unsigned char *blockA,
                                       const unsigned char *blockB, ShaRegs &outA, ShaRegs &outB)
{
    __m128i a0 = start.abef, a1 = start.cdgh, b0 = start.abef, b1 = start.cdgh;
    __m128i am0 = pre[0], am1 = pre[1], am2 = pre[2], am3 = pre[3];
    __m128i bm0 = pre[0], bm1 = pre[1], bm2 = pre[2], bm3 = pre[3];
    switch (from) {
    case 0:
        am0 = loadGroup(blockA);
        bm0 = loadGroup(blockB);
        KS_SHA_PAIR(0, m0, m3, m1);
        [[fallthrough]];
    case 1:
        am1 = loadGroup(blockA + 16);
        bm1 = loadGroup(blockB + 16);
        KS_SHA_PAIR(1, m1, m0, m2);
        [[fallthrough]];
    case 2:
        am2 = loadGroup(blockA + 32);
        bm2 = loadGroup(blockB + 32);
        KS_SHA_PAIR(2, m2, m1, m3);
        [[fallthrough]];
    default:
        am3 = loadGroup(blockA + 48);
        bm3 = loadGroup(blockB + 48);
        KS_SHA_PAIR(3, m3, m2, m0);
    }
    KS_SHA_LATER_GROUPS(KS_SHA_PAIR);
    outA = {a0, a1};
    outB = {b0, b1};
}
#undef KS_SHA_PAIR

// The rounds of the groups before `from` (which hold no digit) and the schedule words they leave.
KS_SHA_TARGET inline ShaRegs roundsBefore(const ShaRegs &start, int from, const unsigned char *block, __m128i *pre)
{
    __m128i s0 = start.abef, s1 = start.cdgh;
    __m128i m0 = loadGroup(block), m1 = loadGroup(block + 16), m2 = loadGroup(block + 32), m3 = loadGroup(block + 48);
    if (from > 0)
        KS_SHA_GROUP(0, s0, s1, m0, m3, m1);
    if (from > 1)
        KS_SHA_GROUP(1, s0, s1, m1, m0, m2);
    if (from > 2)
        KS_SHA_GROUP(2, s0, s1, m2, m1, m3);
    pre[0] = m0;
    pre[1] = m1;
    pre[2] = m2;
    pre[3] = m3;
    return {s0, s1};
}

KS_SHA_TARGET inline ShaRegs addRegs(const ShaRegs &a, const ShaRegs &b)
{
    return {_mm_add_epi32(a.abef, b.abef), _mm_add_epi32(a.cdgh, b.cdgh)};
}

// The first digest word (A) of a state in registers.
KS_SHA_TARGET inline std::uint32_t firstWord(const ShaRegs &r)
{
    return static_cast<std::uint32_t>(_mm_extract_epi32(r.abef, 3));
}

// Whether a state in registers, added to the start, has enough leading zero bits.
KS_SHA_TARGET inline bool hit(const ShaRegs &r, int bits)
{
    if ((firstWord(r) >> (32 - std::min(bits, 32))) != 0)
        return false;
    SHA_LONG h[8];
    fromRegs(r, h);
    return enoughZeros(h, bits);
}

// Tries the counters two at a time: a and b = a + 1, while both have the same number of digits;
// the try before a counter gains a digit runs alone. A hit of a is taken before one of b.
KS_SHA_TARGET std::optional<QString> searchShaExt(const SHA_LONG *base, FinalBlocks &a, std::size_t digitsAt, int bits,
                                                  const std::atomic<bool> *cancel)
{
    const ShaRegs start = toRegs(base);
    FinalBlocks b = a;
    b.increment();
    std::uint64_t tries = 0;
    const auto cancelled = [&](std::uint64_t done) {
        const std::uint64_t before = tries;
        tries += done;
        return (before / kCancelEvery != tries / kCancelEvery) && cancel && cancel->load(std::memory_order_relaxed);
    };
    for (;;) {
        // Per layout of the final blocks (it changes when the counter gains a digit): the groups
        // before the first digit are done once.
        const int from = static_cast<int>(std::min<std::size_t>(digitsAt / 16, 3));
        __m128i pre[4];
        const ShaRegs mid = roundsBefore(start, from, a.data(), pre);
        const std::size_t digits = a.digits();
        const __m128i none[4] = {};
        if (a.blocks() == 1) {
            while (b.digits() == digits) {
                ShaRegs ra, rb;
                compressPair(mid, pre, from, a.data(), b.data(), ra, rb);
                ra = addRegs(start, ra);
                rb = addRegs(start, rb);
                if (hit(ra, bits))
                    return a.text();
                if (hit(rb, bits))
                    return b.text();
                a.increment();
                a.increment();
                b.increment();
                b.increment();
                if (cancelled(2))
                    return std::nullopt;
            }
        }
        // Two blocks a try (or the last counter before another digit): one at a time.
        while (a.digits() == digits) {
            ShaRegs r = addRegs(start, compressFrom(mid, pre, from, a.data()));
            if (a.blocks() == 2)
                r = addRegs(r, compressFrom(r, none, 0, a.data() + 64));
            if (hit(r, bits))
                return a.text();
            a.increment();
            b.increment();
            if (cancelled(1))
                return std::nullopt;
            if (a.blocks() == 1 && b.digits() == digits)
                break; // back to pairs (only after a pair loop left early)
        }
    }
}

#undef KS_SHA_ONE
#undef KS_SHA_LATER_GROUPS
#undef KS_SHA_GROUP

// Whether the instructions give SHA-256 here: one message through both ways.
bool shaExtensionsWork()
{
    if (!cpuHasShaExtensions())
        return false;
    const QByteArray prefix(70, 'k');
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Transform(&ctx, reinterpret_cast<const unsigned char *>(prefix.constData()));
    FinalBlocks block(prefix.mid(64), 64);
    SHA_LONG h[8];
    std::memcpy(h, ctx.h, sizeof h);
    const ShaRegs start = toRegs(h);
    __m128i pre[4];
    const ShaRegs mid = roundsBefore(start, 0, block.data(), pre);
    fromRegs(addRegs(start, compressFrom(mid, pre, 0, block.data())), h);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    const QByteArray message = prefix + '0';
    SHA256(reinterpret_cast<const unsigned char *>(message.constData()), static_cast<std::size_t>(message.size()), digest);
    for (int i = 0; i < 8; ++i) {
        const auto want = static_cast<SHA_LONG>(digest[4 * i]) << 24 | static_cast<SHA_LONG>(digest[4 * i + 1]) << 16 |
                          static_cast<SHA_LONG>(digest[4 * i + 2]) << 8 | static_cast<SHA_LONG>(digest[4 * i + 3]);
        if (h[i] != want)
            return false;
    }
    return true;
}

#endif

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

#ifdef KS_POW_SHA_EXT
    static const bool shaExt = shaExtensionsWork();
    if (shaExt)
        return searchShaExt(base.h, block, static_cast<std::size_t>(prefix.size() - whole), bits, cancel);
#endif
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
