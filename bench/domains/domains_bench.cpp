// Speed of the user's domain lists: parseDomains over 10,000 and 100,000 entries (a tenth of them
// repeated). Linear time shows as a ratio near 10 between the two; a quadratic search as near 100.
//
//   bench_domains
#include "core/engine/config.h"

#include <QString>
#include <chrono>
#include <cstdio>

using namespace kestro;
using Clock = std::chrono::steady_clock;

namespace {

QString domainList(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("host-%1.example.com\n").arg(i % 10 == 9 ? i - 1 : i);
    return text;
}

double secondsFor(const QString &text, qsizetype *kept)
{
    const auto start = Clock::now();
    *kept = TunnelConfig::parseDomains(text).second.size();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main()
{
    qsizetype small = 0, large = 0;
    const double a = secondsFor(domainList(10'000), &small);
    const double b = secondsFor(domainList(100'000), &large);
    std::printf("parseDomains  10,000 entries: %.3f s (%lld kept)\n", a, static_cast<long long>(small));
    std::printf("parseDomains 100,000 entries: %.3f s (%lld kept)\n", b, static_cast<long long>(large));
    std::printf("ratio: %.1f (linear ~10, quadratic ~100)\n", b / a);
    return 0;
}
