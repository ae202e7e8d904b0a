// Power button to connected in proxy mode, repeated, against the test service, the Windows-program
// stand-ins and the stand-in core on loopback. Prints the median total, the median of the waits the
// flow schedules itself (every timer that ran out while the connect ran: line-check windows, port
// polls, retries; overlapping waits counted once) and the median overhead (total minus those waits).
// Then the steps of the proxy mode's core start one by one (medians of as many runs): the check of
// the core copy under the program folder (digests), the copy itself, and the programs that set
// and put back the system proxy.
//   bench_connect [runs]
#include "core/account/configrev.h"
#include "core/account/session.h"
#include "core/platform/async.h"
#include "core/platform/scheduler.h"
#include "core/service/api.h"
#include "core/storage/settings.h"
#include "core/ways/ops.h"
#include "core/ways/ops_win.h"
#include "core/ways/proxymode.h"
#include "endpoints/endpoints.h"
#include "model/app_model.h"
#include "model/services.h"
#include "support/fixtures.h"
#include "support/service.h"
#include "testsvc.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <mutex>

using namespace kestro;

namespace {

// The real scheduler, noting every timer that ran out.
class WaitRecorder : public RealScheduler {
public:
    struct Span {
        qint64 from;
        qint64 to;
    };
    std::vector<Span> fired;

    // Time covered by the waits that ran out within [from, to].
    qint64 waitedBetween(qint64 from, qint64 to) const
    {
        std::vector<Span> spans;
        for (const Span &s : fired) {
            if (s.to > from && s.from < to)
                spans.push_back({std::max(s.from, from), std::min(s.to, to)});
        }
        std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.from < b.from; });
        qint64 total = 0, end = from;
        for (const Span &s : spans) {
            const qint64 start = std::max(s.from, end);
            if (s.to > start) {
                total += s.to - start;
                end = s.to;
            }
        }
        return total;
    }

protected:
    Id schedule(qint64 ms, std::function<void()> fn) override
    {
        const qint64 at = now();
        // The connect ticker only repaints; it is no wait of the flow.
        const bool ticker = ms == 1000;
        return RealScheduler::schedule(ms, [this, at, ticker, fn = std::move(fn)] {
            if (!ticker)
                fired.push_back({at, now()});
            fn();
        });
    }
};

class BenchServices : public ModelServices {
public:
    void listen(NativeChannel::Handler) override {}
    void tellHost(QString, channel::Value) override {}
    QCoro::Task<> connectivityCheck() override { co_return; }
};

qint64 median(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

QCoro::Task<> pressAndNote(AppModel *model, bool *done)
{
    co_await model->toggle();
    *done = true;
}

bool press(AppModel &m)
{
    bool done = false;
    detach(pressAndNote(&m, &done), QStringLiteral("bench"));
    return test::pumpUntil([&] { return done; }, 90'000);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;

    QTemporaryDir tmp;
    QDir(tmp.path()).mkpath("ProgramData/Kestro");
    QDir(tmp.path()).mkpath("ProgramFiles");
    qputenv("ProgramData", (tmp.path() + "/ProgramData").toUtf8());
    qputenv("ProgramFiles", (tmp.path() + "/ProgramFiles").toUtf8());
    resetSettingsCache();
    if (test::installShippedCore(tmp.path()).isEmpty()) {
        std::fprintf(stderr, "no stand-in core in this build\n");
        return 1;
    }
    test::StubEnv stubs;

    testsvc::TestService svc;
    if (!svc.start()) {
        std::fprintf(stderr, "the test service could not start\n");
        return 1;
    }
    ApiConfig config;
    config.bases = {svc.base()};
    config.pin = QString::fromLatin1(testsvc::kServicePin);
    Api::configure(config);

    QTcpServer p1, p2;
    p1.listen(QHostAddress::LocalHost, 0);
    p2.listen(QHostAddress::LocalHost, 0);
    test::pointTemplateLines(svc, p1.serverPort(), p2.serverPort());
    test::run(Session::loginRequest(QString::fromLatin1(testsvc::kTestUser), QString::fromLatin1(testsvc::kTestPassword), {}, {}));
    test::run(fetchTemplate(QStringLiteral("jp1")));
    saveSetting(QStringLiteral("node"), "jp1");
    saveSetting(QStringLiteral("netmode"), "proxy");

    WaitRecorder clock;
    ScopedScheduler scoped(clock);
    BenchServices services;
    AppModel model(services);
    model.tickTimer.cancel(); // the one-second tick is no part of a connect

    std::vector<qint64> totals, waits, overheads, startOverheads;
    // The milliseconds of a step mark ("core-up=603ms"), or -1.
    const auto markAt = [&model](const QString &step) -> qint64 {
        for (const QString &m : model.marks) {
            if (m.startsWith(step + "="))
                return m.mid(step.size() + 1).chopped(2).toLongLong();
        }
        return -1;
    };
    for (int i = 0; i < runs; ++i) {
        const qint64 t0 = clock.now();
        if (!press(model) || !model.connected) {
            std::fprintf(stderr, "run %d did not connect\n", i + 1);
            return 1;
        }
        const qint64 t1 = clock.now();
        const qint64 waited = clock.waitedBetween(t0, t1);
        totals.push_back(t1 - t0);
        waits.push_back(waited);
        overheads.push_back(t1 - t0 - waited);
        // The core start of the way of working, with its own waits taken out.
        const qint64 prepared = markAt("prepared"), coreUp = markAt("core-up");
        if (prepared >= 0 && coreUp >= prepared)
            startOverheads.push_back(coreUp - prepared - clock.waitedBetween(t0 + prepared, t0 + coreUp));
        if (!press(model) || model.connected) {
            std::fprintf(stderr, "run %d did not disconnect\n", i + 1);
            return 1;
        }
    }
    std::printf("connect (proxy mode, stand-ins on loopback), %d runs\n", runs);
    std::printf("median total     %lld ms\n", static_cast<long long>(median(totals)));
    std::printf("median waits     %lld ms\n", static_cast<long long>(median(waits)));
    std::printf("median overhead  %lld ms (target at most 300 ms)\n", static_cast<long long>(median(overheads)));
    std::printf("  of which the proxy mode's core start (programs it runs)  %lld ms\n",
                static_cast<long long>(median(startOverheads)));
    model.dispose();

    // The steps one by one.
    const auto timed = [](auto makeTask) {
        QElapsedTimer t;
        t.start();
        test::run(makeTask());
        return t.elapsed();
    };
    std::vector<qint64> checked, copied, proxySet, proxyRestored;
    for (int i = 0; i < runs; ++i) {
        checked.push_back(timed([] { return WinOps::prepareCore(); }));
        QDir(coreDir()).removeRecursively();
        copied.push_back(timed([] { return WinOps::prepareCore(); }));
        proxySet.push_back(timed([] { return ProxyOps::setSystemProxy(1080); }));
        proxyRestored.push_back(timed([] { return ProxyOps::restoreSystemProxy(); }));
    }
    std::printf("steps of the proxy mode's core start, medians:\n");
    std::printf("  core copy in place: checked (digests)         %lld ms\n", static_cast<long long>(median(checked)));
    std::printf("  no copy yet: copied and checked               %lld ms\n", static_cast<long long>(median(copied)));
    std::printf("  system proxy set (reg, powershell)            %lld ms\n", static_cast<long long>(median(proxySet)));
    std::printf("  system proxy put back (reg, powershell)       %lld ms\n", static_cast<long long>(median(proxyRestored)));
    setExeDirOverride({});
    stubs.endProcesses();
    return 0;
}
