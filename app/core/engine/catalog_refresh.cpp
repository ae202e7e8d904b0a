// The catalogue refresh: the parts that talk to the service.
#include "core/engine/catalog.h"

#include "core/service/api.h"
#include "core/storage/datafiles.h"
#include "core/platform/scheduler.h"

namespace kestro {

namespace {

// Invalid UTF-8 becomes the replacement character instead of making dump throw, so a bad byte in
// an answer cannot abort a refresh between two writes.
QString jsonFileText(const Json &value)
{
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// readList gives an empty array on any problem, so a missing or damaged file counts as not
// present, just like an empty list.
bool nonEmptyList(const QString &file)
{
    return !Catalog::readList(file).empty();
}

// Null when the key is absent or the answer is not an object. The pointer leads into the answer
// and is valid only while that answer lives.
const Json *member(const Json &answer, const char *key)
{
    const auto it = answer.find(key);
    return it == answer.end() ? nullptr : &*it;
}

} // namespace

QCoro::Task<> Catalog::refresh(bool force)
{
    Scheduler &clock = Scheduler::instance();
    CatalogState s;
    s.now = clock.wallNow();
    s.tagsAt = setting(QStringLiteral("tags-at"), qint64(0));
    s.catalogAt = setting(QStringLiteral("catalog-at"), qint64(0));
    s.tagsBuild = readData(QStringLiteral("tags-build"));
    s.tagsPresent = nonEmptyList(QStringLiteral("tags.json"));
    s.nodesPresent = nonEmptyList(QStringLiteral("nodes.json"));
    s.tagsMaxAge = tagsMaxAge();
    s.catalogMaxAge = catalogMaxAge();
    const RefreshPlan plan = planRefresh(s, force);
    // Tags that are due on their own cause no request; they are fetched only along with the nodes.
    if (!plan.requestNodes)
        co_return;

    // Both answers are in before anything is written: a failed request changes no file.
    Json tags = Json::object();
    if (plan.requestTags) {
        auto task = Api::call(QStringLiteral("/api/v1/tags"), false);
        tags = co_await std::move(task);
    }
    auto nodesTask = Api::call(QStringLiteral("/api/v1/nodes?v=2"), true);
    const Json nodes = co_await std::move(nodesTask);

    // When no tags were requested this is still the empty object, so the stored tags, their time
    // and their build stay as they are.
    if (const Json *list = member(tags, "tags")) {
        writeData(QStringLiteral("tags.json"), jsonFileText(*list));
        saveSetting(QStringLiteral("tags-at"), s.now);
        writeData(QStringLiteral("tags-build"), QString::fromLatin1(kTagsBuild));
    }
    const Json *list = member(nodes, "nodes");
    if (list)
        writeData(QStringLiteral("nodes.json"), jsonFileText(*list));
    if (const Json *signal = member(nodes, "signal"))
        writeData(QStringLiteral("signal.json"), jsonFileText(*signal));
    // Saved after the files and only with a node list: an answer without "nodes" leaves the old
    // time in place.
    if (list)
        saveSetting(QStringLiteral("catalog-at"), clock.wallNow());
}

QCoro::Task<> Catalog::refreshSignals()
{
    try {
        auto task = Api::call(QStringLiteral("/api/v1/signal"), false);
        const Json answer = co_await std::move(task);
        const Json *list = member(answer, "signals");
        if (list && list->is_array()) {
            writeData(QStringLiteral("signals.json"), jsonFileText(*list));
            saveSetting(QStringLiteral("signals-at"), Scheduler::instance().wallNow());
        }
        // "signal" and "signals" are separate members with separate files; either may be missing
        // without holding back the other.
        const Json *signal = member(answer, "signal");
        if (signal && !signal->is_null())
            writeData(QStringLiteral("signal.json"), jsonFileText(*signal));
    } catch (...) {
        // the signals are a nicety: the stored ones stay
    }
}

} // namespace kestro
