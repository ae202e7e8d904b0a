// Proof-of-work speed: hashes per second of the nonce search against OpenSSL's own single-thread
// SHA-256 over messages of the same length, and the blocks per second the search compresses after
// the cached prefix against OpenSSL's block rate on 16 KiB buffers (the machine's single-core
// SHA-256 throughput). Prints both ratios; the goal is a block ratio of at least 0.9 where a try
// is one block.
//
//   bench_pow [seconds per measurement, default 2]
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "core/account/signup.h"

#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <string>
#include <vector>

using namespace kestro;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Solves challenges until the time is up; every nonce n cost n + 1 hashes.
struct SearchResult {
    double rate = 0;
    double meanLength = 0;
    double blocksPerTry = 0; // compressed after the cached prefix, averaged over the tries
};

// Blocks one try compresses after the whole blocks of "challenge:" (the counter has `digits`).
int blocksAfterPrefix(std::size_t prefixBytes, std::size_t digits)
{
    return prefixBytes % 64 + digits + 9 <= 64 ? 1 : 2;
}

SearchResult searchRate(const std::string &stem, int bits, double budget)
{
    unsigned long long hashes = 0;
    unsigned long long lengthSum = 0, solved = 0;
    double blocks = 0;
    const auto start = Clock::now();
    auto now = start;
    for (int round = 0; seconds(start, now) < budget; ++round) {
        const std::string challenge = stem + std::to_string(round);
        const QString nonce = *Signup::findNonce(QString::fromStdString(challenge), bits);
        hashes += nonce.toULongLong() + 1;
        // Tries 0..n: count the blocks of each counter length.
        for (unsigned long long from = 0, width = 1, limit = 10; from <= nonce.toULongLong(); ++width, limit *= 10) {
            const unsigned long long to = std::min<unsigned long long>(nonce.toULongLong(), limit - 1);
            blocks += double(to - from + 1) * blocksAfterPrefix(challenge.size() + 1, width);
            from = limit;
        }
        lengthSum += challenge.size() + 1 + nonce.size();
        ++solved;
        now = Clock::now();
    }
    return {hashes / seconds(start, now), double(lengthSum) / double(solved), blocks / double(hashes)};
}

// OpenSSL's own single-thread rate for one message length: the best of its one-shot call, its
// low-level init/update/final and its EVP interface with a fetched digest and a reused context.
template <typename Hash>
double timeHashes(std::size_t length, double budget, Hash hash, int batch = 65536)
{
    std::vector<unsigned char> message(length, 'a');
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned long long hashes = 0;
    unsigned sink = 0;
    const auto start = Clock::now();
    auto now = start;
    while (seconds(start, now) < budget) {
        for (int i = 0; i < batch; ++i) {
            message[length - 1] = static_cast<unsigned char>(i);
            hash(message.data(), length, digest);
            sink += digest[0];
        }
        hashes += static_cast<unsigned long long>(batch);
        now = Clock::now();
    }
    if (sink == 0xFFFFFFFFu)
        std::puts("");
    return hashes / seconds(start, now);
}

double opensslRate(std::size_t length, double budget)
{
    const double oneShot = timeHashes(length, budget, [](const unsigned char *m, std::size_t n, unsigned char *d) {
        SHA256(m, n, d);
    });
    const double lowLevel = timeHashes(length, budget, [](const unsigned char *m, std::size_t n, unsigned char *d) {
        SHA256_CTX ctx;
        SHA256_Init(&ctx);
        SHA256_Update(&ctx, m, n);
        SHA256_Final(d, &ctx);
    });
    EVP_MD *md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    const double evp = timeHashes(length, budget, [&](const unsigned char *m, std::size_t n, unsigned char *d) {
        unsigned int len = 0;
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, m, n);
        EVP_DigestFinal_ex(ctx, d, &len);
    });
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    return std::max({oneShot, lowLevel, evp});
}

// OpenSSL's single-thread SHA-256 throughput on 16 KiB buffers, in 64-byte blocks per second.
double blockRate(double budget)
{
    constexpr std::size_t kBuffer = 16384;
    const double buffers = timeHashes(kBuffer, budget, [](const unsigned char *m, std::size_t n, unsigned char *d) {
        SHA256(m, n, d);
    }, 256);
    return buffers * (kBuffer / 64);
}

} // namespace

int main(int argc, char **argv)
{
    const double budget = argc > 1 ? std::atof(argv[1]) : 2.0;
    const double blocks = blockRate(budget);
    std::printf("OpenSSL block rate on 16 KiB buffers: %.0f blocks/s\n", blocks);
    std::printf("%-16s %13s %13s %7s %13s %7s\n", "challenge", "search h/s", "openssl h/s", "ratio", "blocks/try", "block ratio");
    const struct {
        const char *name;
        std::string stem;
    } cases[] = {
        {"32 hex digits", std::string(28, 'c')},
        {"64 hex digits", std::string(60, 'c')},
        {"8 characters", std::string(4, 'c')},
    };
    double worst = 1e9;
    double worstBlock = 1e9;
    for (const auto &c : cases) {
        const SearchResult s = searchRate(c.stem, 20, budget);
        const auto length = static_cast<std::size_t>(s.meanLength + 0.5);
        const double ref = opensslRate(length, budget);
        const double ratio = s.rate / ref;
        const double blockRatio = s.rate * s.blocksPerTry / blocks;
        worst = std::min(worst, ratio);
        worstBlock = std::min(worstBlock, blockRatio);
        std::printf("%-16s %13.0f %13.0f %7.3f %13.3f %7.3f   (message %zu bytes)\n", c.name, s.rate, ref, ratio,
                    s.blocksPerTry, blockRatio, length);
    }
    std::printf("worst ratio to one-shot hashing: %.3f; worst block ratio: %.3f (goal >= 0.9)\n", worst, worstBlock);
    return 0;
}
