// Fakes with a scripted service behind them: every request is logged with its virtual time and
// answered from the test's script (after the delay the script gives), and the diagnosis probes
// answer what the test set. A request nobody scripted fails the test.
#pragma once

#include <utility>

#include "fake_services.h"
#include "model_fixture.h"

#include <QMap>
#include <deque>
#include <functional>
#include <optional>

namespace kestro::test {

// One scripted answer: a JSON object, or an RYError with a message.
struct Reply {
    std::optional<Json> json;
    QString error;
    qint64 delayMs = 0;

    static Reply ok(Json extra = Json::object(), qint64 delayMs = 0);
    static Reply fail(const QString &message, qint64 delayMs = 0);
};

struct ApiRecord {
    QString path;
    bool auth = true;
    std::optional<Form> form;
    qint64 at = 0; // virtual time of the request

    QString field(const QString &name) const;
    QStringList keys() const;
};

// Records the pages a flow opens.
class RecordingOps : public FakeOps {
public:
    QStringList opened;
    bool openFails = false;
    QCoro::Task<> openUrl(QString url) override;
};

class ScriptedServices : public FakeServices {
public:
    using FakeServices::FakeServices;

    // Answers per path: queued ones first (each used once), then the standing one.
    QMap<QString, std::deque<Reply>> queued;
    QMap<QString, Reply> standing;
    QList<ApiRecord> requests;
    RecordingOps pages;

    // Diagnosis probes: per address a delay and a status (none: a transport failure).
    struct Probe {
        std::optional<int> status;
        qint64 delayMs = 0;
    };
    QMap<QString, Probe> http;
    bool resolves = true;
    std::optional<QDateTime> date;
    // Per "host:port": connect time (none: unreachable) and delay.
    QMap<QString, std::optional<double>> connects;
    QStringList connectTried;
    QString templateText;
    Json probes = Json::object();
    QStringList probed; // every address of httpProbe, resolveHost and headDate, in order

    QList<ApiRecord> sent(const QString &path) const;

    SystemOps &opsFor(const QString &netmode) override;
    QCoro::Task<Json> apiCall(QString path, bool auth, std::optional<Form> post) override;
    QCoro::Task<QPair<int, QString>> httpProbe(QString url) override;
    QCoro::Task<bool> resolveHost(QString host) override;
    QCoro::Task<std::optional<QDateTime>> headDate(QString url) override;
    QCoro::Task<std::optional<double>> connectTime(QString host, int port) override;
    QString storedTemplate() override { return templateText; }
    Json remoteProbes() override { return probes; }
};

// A model on the scripted services in virtual time.
class ScriptedModelTest : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        api.nodes = fake.nodes;
    }
    // A model whose own start (the main-screen start with a stored template: membership, device
    // report) has run on answers of its own; the test's script and the request log start after it.
    AppModel &make()
    {
        const auto queuedByTest = std::exchange(api.queued, {});
        const auto standingByTest = std::exchange(api.standing, {});
        for (const char *path : {"/api/v1/membership", "/api/v1/device/info", "/api/v1/diag/report"})
            api.standing[QString::fromLatin1(path)] = Reply::ok();
        model = std::make_unique<AppModel>(api);
        clock.runDue();
        api.queued = queuedByTest;
        api.standing = standingByTest;
        api.requests.clear();
        api.fetched.clear();
        QObject::connect(model.get(), &AppModel::changed, [this] { ++notified; });
        return *model;
    }
    // Starts an operation; it runs on as the test moves time.
    template <typename T>
    void start(QCoro::Task<T> &&task)
    {
        detach(std::move(task), QStringLiteral("test"));
    }

    ScriptedServices api{clock};
};

} // namespace kestro::test
