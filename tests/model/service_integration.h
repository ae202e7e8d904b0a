// A model on the real service client against kestro-testsvc: the service calls, catalogue, remote
// configuration and template are real; time is virtual (Qt's events run between timers), the ways
// of working are fakes and nothing leaves the loopback range (the internet probes are stand-ins).
#pragma once

#include "core/storage/datafiles.h"
#include "endpoints/endpoints.h"
#include "fake_services.h"
#include "model/app_model.h"
#include "support/service.h"

#include <memory>

namespace kestro::test {

class LoopbackServices : public ModelServices {
public:
    explicit LoopbackServices(Scheduler &scheduler) : _scheduler(scheduler) {}

    FakeOps ops;
    bool templateStored = true;
    QStringList probed;

    Scheduler &scheduler() override { return _scheduler; }
    std::optional<QString> env(const QString &) override { return std::nullopt; }
    SystemOps &opsFor(const QString &) override { return ops; }
    QCoro::Task<bool> tunnelCoreRunning() override { co_return false; }
    bool hasTemplate() override { return templateStored; }
    void listen(NativeChannel::Handler) override {}
    void tellHost(QString, channel::Value) override {}
    QCoro::Task<QPair<int, QString>> httpProbe(QString url) override
    {
        probed << url;
        const QPair<int, QString> answer(204, QString());
        co_return answer;
    }
    QCoro::Task<bool> resolveHost(QString) override { co_return true; }
    QCoro::Task<std::optional<QDateTime>> headDate(QString) override
    {
        const std::optional<QDateTime> now = QDateTime::fromMSecsSinceEpoch(_scheduler.wallNow(), Qt::UTC);
        co_return now;
    }
    QCoro::Task<std::optional<double>> connectTime(QString, int) override
    {
        const std::optional<double> ms = 20.0;
        co_return ms;
    }

private:
    Scheduler &_scheduler;
};

class LoopbackModelTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        clock.setProcessEvents(true);
        _scoped = std::make_unique<ScopedScheduler>(clock);
        writeData(QStringLiteral("token"), testsvc::signInDevice(svc));
    }
    void TearDown() override
    {
        if (model)
            model->dispose();
        model.reset();
        _scoped.reset();
        ServiceTest::TearDown();
    }
    AppModel &make()
    {
        model = std::make_unique<AppModel>(services);
        return *model;
    }

    VirtualScheduler clock;
    LoopbackServices services{clock};
    std::unique_ptr<AppModel> model;

private:
    std::unique_ptr<ScopedScheduler> _scoped;
};

} // namespace kestro::test
