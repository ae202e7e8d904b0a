// Proof-of-work speed: hashes per second of the nonce search against OpenSSL's own single-thread
// SHA-256 over messages of the same length. Prints both rates and their ratio (goal: >= 0.9).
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
};

SearchResult searchRate(const std::string &stem, int bits, double budget)
{
    unsigned long long hashes = 0;
    unsigned long long lengthSum = 0, solved = 0;
    const auto start = Clock::now();
    auto now = start;
    for (int round = 0; seconds(start, now) < budget; ++round) {
        const std::string challenge = stem + std::to_string(round);
        const QString nonce = *Signup::findNonce(QString::fromStdString(challenge), bits);
        hashes += nonce.toULongLong() + 1;
        lengthSum += challenge.size() + 1 + nonce.size();
        ++solved;
        now = Clock::now();
    }
    return {hashes / seconds(start, now), double(lengthSum) / double(solved)};
}

// OpenSSL's own single-thread rate for one message length: the best of its one-shot call, its
// low-level init/update/final and its EVP interface with a fetched digest and a reused context.
template <typename Hash>
double timeHashes(std::size_t length, double budget, Hash hash)
{
    std::vector<unsigned char> message(length, 'a');
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned long long hashes = 0;
    unsigned sink = 0;
    const auto start = Clock::now();
    auto now = start;
    while (seconds(start, now) < budget) {
        for (int i = 0; i < 65536; ++i) {
            message[length - 1] = static_cast<unsigned char>(i);
            hash(message.data(), length, digest);
            sink += digest[0];
        }
        hashes += 65536;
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

} // namespace

int main(int argc, char **argv)
{
    const double budget = argc > 1 ? std::atof(argv[1]) : 2.0;
    std::printf("%-28s %14s %14s %7s\n", "challenge", "search h/s", "openssl h/s", "ratio");
    const struct {
        const char *name;
        std::string stem;
    } cases[] = {
        {"32 hex digits", std::string(28, 'c')},
        {"64 hex digits", std::string(60, 'c')},
        {"8 characters", std::string(4, 'c')},
    };
    double worst = 1e9;
    for (const auto &c : cases) {
        const SearchResult s = searchRate(c.stem, 20, budget);
        const auto length = static_cast<std::size_t>(s.meanLength + 0.5);
        const double ref = opensslRate(length, budget);
        const double ratio = s.rate / ref;
        worst = std::min(worst, ratio);
        std::printf("%-28s %14.0f %14.0f %7.3f   (message %zu bytes)\n", c.name, s.rate, ref, ratio, length);
    }
    std::printf("worst ratio: %.3f (goal >= 0.9)\n", worst);
    return 0;
}
