// Speed of the bounded JSON reader on wide objects: one object at the member cap, a hundred of them
// (about 13 MB), and an object of a million members that is refused. Linear time shows as a ratio
// near 100 between the first two; the plain ordered reader is timed beside it for comparison (its
// search of the members makes the same pair take far longer).
//
//   bench_json
#include "bounded_json.h"

#include <chrono>
#include <cstdio>
#include <string>

using namespace kestro;
using Clock = std::chrono::steady_clock;

namespace {

// An array of `objects` objects of `members` members each.
std::string wideObjects(int objects, std::size_t members)
{
    std::string text = "[";
    for (int o = 0; o < objects; ++o) {
        text += o ? ",{" : "{";
        for (std::size_t m = 0; m < members; ++m)
            text += (m ? ",\"k" : "\"k") + std::to_string(m) + "\":" + std::to_string(m);
        text += "}";
    }
    return text + "]";
}

template <typename Read>
double secondsFor(const std::string &text, Read read, bool *ok)
{
    const auto start = Clock::now();
    *ok = read(text);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool bounded(const std::string &text)
{
    return parseBoundedJson(text, text.size()).has_value();
}

bool plain(const std::string &text)
{
    return !nlohmann::ordered_json::parse(text, nullptr, false).is_discarded();
}

} // namespace

int main()
{
    const std::string one = wideObjects(1, kJsonMaxMembers);
    const std::string hundred = wideObjects(100, kJsonMaxMembers);
    const std::string million = wideObjects(1, 1'000'000);
    bool ok = false;
    const double a = secondsFor(one, bounded, &ok);
    std::printf("bounded   1 x %zu members (%zu bytes): %.3f s, read: %d\n", kJsonMaxMembers, one.size(), a, ok);
    const double b = secondsFor(hundred, bounded, &ok);
    std::printf("bounded 100 x %zu members (%zu bytes): %.3f s, read: %d\n", kJsonMaxMembers, hundred.size(), b, ok);
    std::printf("ratio: %.1f (linear ~100)\n", b / a);
    const double c = secondsFor(million, bounded, &ok);
    std::printf("bounded   1 x 1,000,000 members (%zu bytes): %.3f s, read: %d\n", million.size(), c, ok);
    const double p = secondsFor(one, plain, &ok);
    std::printf("plain     1 x %zu members: %.3f s\n", kJsonMaxMembers, p);
    const std::string ten = wideObjects(10, kJsonMaxMembers);
    const double q = secondsFor(ten, plain, &ok);
    std::printf("plain    10 x %zu members: %.3f s\n", kJsonMaxMembers, q);
    return 0;
}
