// Scene fingerprints, the scene memory and the node orders.
#include "core/storage/datafiles.h"
#include "core/platform/netinfo.h"
#include "core/platform/scheduler.h"
#include "core/engine/smart.h"
#include "support/fixtures.h"

#include <QCryptographicHash>

using namespace kestro;
using namespace kestro::test;

namespace {

NetInterface iface(const char *name, QStringList ipv4)
{
    NetInterface i;
    i.name = QString::fromLatin1(name);
    i.ipv4 = std::move(ipv4);
    return i;
}

QString fingerprint(QList<NetInterface> list)
{
    FakeNetInfo info;
    info.list = std::move(list);
    return Smart::sceneOf(info);
}

TEST(SmartScene, FingerprintTable)
{
    const QString home = fingerprint({iface("Ethernet", {"192.168.1.23"})});
    EXPECT_EQ(home, QString::fromLatin1(QCryptographicHash::hash("192.168.1", QCryptographicHash::Sha256).toHex().left(10)));
    // Another computer on the same /24.
    EXPECT_EQ(fingerprint({iface("Wi-Fi", {"192.168.1.77"})}), home);
    // A second adapter on another subnet changes it; order of adapters does not.
    const QString two = fingerprint({iface("Ethernet", {"192.168.1.23"}), iface("Wi-Fi", {"10.0.5.9"})});
    EXPECT_NE(two, home);
    EXPECT_EQ(fingerprint({iface("Wi-Fi", {"10.0.5.9"}), iface("Ethernet", {"192.168.1.5"})}), two);
    EXPECT_EQ(two, QString::fromLatin1(QCryptographicHash::hash("10.0.5,192.168.1", QCryptographicHash::Sha256).toHex().left(10)));
    // Tunnels, loopback, link-local and the reserved prefix are left out.
    EXPECT_EQ(fingerprint({iface("Kestro", {"172.19.0.1"}), iface("lo", {"127.0.0.1"})}), QStringLiteral("none"));
    EXPECT_EQ(fingerprint({iface("RY", {"172.19.0.1"}), iface("utun3", {"10.1.1.1"}), iface("tun0", {"10.2.2.2"}),
                  iface("Ethernet", {"169.254.3.4", "10.254.77.2", "127.0.0.5"})}),
        QStringLiteral("none"));
    EXPECT_EQ(fingerprint({}), QStringLiteral("none"));
}

class SmartMemory : public DataDirTest {};

TEST_F(SmartMemory, RememberRecallAndLimit)
{
    VirtualScheduler clock(1'800'000'000'000LL);
    ScopedScheduler use(clock);
    EXPECT_TRUE(Smart::memory().empty());
    put(QStringLiteral("smart.json"), "[1,2]");
    EXPECT_TRUE(Smart::memory().empty());
    Smart::remember(QStringLiteral("abc"), QStringLiteral("p2"), QStringLiteral("n1"));
    EXPECT_EQ(Smart::recall(QStringLiteral("abc")), (QPair<QString, QString>{"n1", "p2"}));
    EXPECT_EQ(Smart::recall(QStringLiteral("other")), std::nullopt);
    // Exactly 30 days later it is still recalled; a second more and it is not.
    clock.advance(2'592'000'000LL);
    EXPECT_TRUE(Smart::recall(QStringLiteral("abc")).has_value());
    clock.advance(1000);
    EXPECT_EQ(Smart::recall(QStringLiteral("abc")), std::nullopt);

    // The 21st scene pushes out the oldest.
    for (int i = 0; i < 20; ++i) {
        clock.advance(1000);
        Smart::remember(QStringLiteral("s%1").arg(i), QStringLiteral("p1"), QStringLiteral("n"));
    }
    const Json mem = Smart::memory();
    EXPECT_EQ(mem.size(), 20u);
    EXPECT_FALSE(mem.contains("abc"));
    EXPECT_TRUE(mem.contains("s0"));
    // A damaged entry is not recalled.
    put(QStringLiteral("smart.json"), R"({"x":{"proto":1,"node":"n","t":1800000000}})");
    EXPECT_EQ(Smart::recall(QStringLiteral("x")), std::nullopt);
}

Node node(const char *id, std::optional<int> bars, bool hot = false, std::optional<double> load = std::nullopt)
{
    Node n;
    n.id = QString::fromLatin1(id);
    n.bars = bars;
    n.hot = hot;
    n.load = load;
    return n;
}

TEST(SmartRanking, Properties)
{
    const QList<Node> nodes = {node("a", 5), node("b", 4), node("c", 3), node("hot5", 5, true), node("none", std::nullopt, false, 0.9)};
    std::set<QString> firsts;
    for (int pick = 0; pick < 2; ++pick) {
        const QStringList order = Smart::rankNodes(nodes, {}, [pick](int n) { return pick % n; });
        firsts.insert(order.first());
        EXPECT_EQ(order.size(), nodes.size());
    }
    EXPECT_EQ(firsts, (std::set<QString>{"a", "b"})); // scores 5 and 4 may lead; 3 may not
    // Over many draws of a real random source only the near-top nodes lead.
    for (int i = 0; i < 50; ++i) {
        const QString first = Smart::rankNodes(nodes, {}).first();
        EXPECT_TRUE(first == "a" || first == "b") << first.toStdString();
    }
    // The rest by score, then load; a hot 5-bar node (score 2) below a node without bars (3).
    EXPECT_EQ(Smart::rankNodes(nodes, {}, [](int) { return 0; }), (QStringList{"a", "b", "c", "none", "hot5"}));
    // Excluded nodes go last in list order; all excluded gives the list order.
    EXPECT_EQ(Smart::rankNodes(nodes, {"a", "c"}, [](int) { return 0; }), (QStringList{"b", "none", "hot5", "a", "c"}));
    EXPECT_EQ(Smart::rankNodes(nodes, {"a", "b", "c", "hot5", "none"}), (QStringList{"a", "b", "c", "hot5", "none"}));

    // Backups: by bars (none last), then load; never the start or an excluded node.
    const QList<Node> more = {node("s", 5), node("x", std::nullopt), node("y", 4, false, 0.9), node("z", 4, true, 0.1)};
    EXPECT_EQ(Smart::pickBackups(more, "s", {}), (QStringList{"z", "y"}));
    EXPECT_EQ(Smart::pickBackups(more, "s", {"z"}), (QStringList{"y", "x"}));
    EXPECT_TRUE(Smart::pickBackups(more, "s", {"x", "y", "z"}).isEmpty());
}

} // namespace
