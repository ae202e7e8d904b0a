// Node, tag and country choice: the tags screen with its catalogue refresh and latency probes, the
// pending tag, committing a choice to the settings (and switching a running tunnel to it), and the
// nodes grouped by country.
#include "model/app_model.h"

#include "core/platform/async.h"
#include "core/storage/log.h"
#include "core/storage/settings.h"
#include "model/services.h"

#include <deque>

namespace kestro {

namespace {
// Latency probes connecting at the same time; the rest wait for a free one.
constexpr int kMaxProbes = 8;
} // namespace

QString AppModel::normTag(const QString &id)
{
    return id == QLatin1String("native_ip") ? QString() : id;
}

void AppModel::openTags()
{
    tags = _services->catalogTags();
    nodes = _services->catalogNodes();
    // Opened from outside the choice screens: tags and regions lead back there, not to where an
    // earlier visit came from.
    if (screen != Screen::tags && screen != Screen::regions && screen != Screen::country) {
        backTargets[Screen::tags] = screen;
        backTargets[Screen::regions] = screen;
    }
    screen = Screen::tags;
    notify();
    detach(refreshCatalog(), QStringLiteral("catalog"));
}

QCoro::Task<> AppModel::refreshCatalog()
{
    const Life alive = life();
    std::exception_ptr failure;
    try {
        const bool force = false;
        co_await _services->refreshCatalog(force);
        if (alive.gone())
            co_return;
        co_await _services->refreshSignals();
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.gone())
        co_return;
    if (failure) {
        // The cached lists stay.
        logEvent(QStringLiteral("catalog"), errorDetail(failure));
        co_return;
    }
    tags = _services->catalogTags();
    nodes = _services->catalogNodes();
    pingNodes();
    notify();
}

namespace {
struct ProbeQueue {
    std::deque<QPair<QString, QString>> waiting; // (node id, host)
};
} // namespace

void AppModel::pingNodes()
{
    probed.clear();
    latency.clear();
    const int run = ++_pingRun;
    auto queue = std::make_shared<ProbeQueue>();
    const QList<Node> copy = nodes;
    for (const Node &n : copy) {
        if (!n.host.isEmpty())
            queue->waiting.emplace_back(n.id, n.host);
    }
    // A few workers take the hosts in turn; an answer of an older run never lands in the tables.
    auto worker = [](AppModel *model, Life alive, int run, std::shared_ptr<ProbeQueue> queue) -> QCoro::Task<> {
        while (!queue->waiting.empty()) {
            if (alive.gone() || model->_pingRun != run)
                co_return;
            const QString id = queue->waiting.front().first;
            const QString host = queue->waiting.front().second;
            queue->waiting.pop_front();
            const std::optional<double> ms = co_await model->_services->tcpLatency(host);
            if (alive.gone() || model->_pingRun != run)
                co_return;
            if (ms)
                model->latency.insert(id, *ms);
            model->probed.insert(id);
            model->notify();
        }
    };
    const int workers = std::min<int>(kMaxProbes, int(queue->waiting.size()));
    for (int i = 0; i < workers; ++i)
        detach(worker(this, life(), run, queue), QStringLiteral("ping"));
}

QCoro::Task<> AppModel::pickTag(QString id)
{
    id = normTag(id);
    pendingTag = id;
    if (id == normTag(settingTag())) {
        screen = Screen::regions;
        notify();
        co_return;
    }
    const QString value = QStringLiteral("auto");
    const Screen next = Screen::regions;
    co_await commitChoice(value, next);
}

void AppModel::rechooseTag()
{
    pendingTag.reset();
    screen = Screen::tags;
    notify();
}

QCoro::Task<> AppModel::chooseNode(QString id)
{
    const Screen next = backOf(Screen::regions);
    co_await commitChoice(id, next);
}

QCoro::Task<> AppModel::chooseCountry(QString code)
{
    const QString value = QStringLiteral("country:") + code.toUpper();
    const Screen next = Screen::main;
    co_await commitChoice(value, next);
}

void AppModel::openCountry(const QString &code)
{
    shownCountry = code.toUpper();
    // A country is always a step below regions: its back leads there, and regions keeps its own.
    backTargets[Screen::country] = Screen::regions;
    screen = Screen::country;
    notify();
}

QCoro::Task<> AppModel::commitChoice(QString value, Screen next)
{
    const QString savedTag = normTag(settingTag());
    const QString savedNode = settingNode();
    const QString chosenTag = normTag(pendingTag ? *pendingTag : settingTag());
    const bool change = chosenTag != savedTag || value != savedNode;
    pendingTag.reset();
    screen = next;
    if (change) {
        // Only what differs is written.
        if (chosenTag != settingTag())
            saveSetting(QStringLiteral("tag"), chosenTag);
        if (value != savedNode)
            saveSetting(QStringLiteral("node"), value);
    }
    notify();
    if (change)
        co_await switchSelection();
}

QList<Country> AppModel::groupCountries(const QList<Node> &list)
{
    QList<Country> out;
    QMap<QString, int> at;
    for (const Node &n : list) {
        const QString code = n.code.toUpper();
        auto it = at.find(code);
        if (it == at.end()) {
            it = at.insert(code, int(out.size()));
            out.append(Country{code, n.country, n.continent, {}});
        }
        out[*it].nodes.append(n);
    }
    return out;
}

QList<Country> AppModel::countries() const { return groupCountries(tagNodes()); }

} // namespace kestro
