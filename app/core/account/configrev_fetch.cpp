// The template fetch and the configuration revision: the parts that talk to the service.
#include "core/account/configrev.h"

#include "core/service/api.h"
#include "core/platform/async.h"
#include "core/engine/catalog.h"
#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "core/storage/log.h"
#include "core/account/keys.h"
#include "core/engine/lines.h"
#include "core/service/remote.h"
#include "core/storage/vault.h"

#include <QCoreApplication>
#include <algorithm>
#include <memory>
#include <utility>

namespace kestro {

namespace {

// Template fetches run one after another, in the order they were asked for, so the template, its
// lines, its node and its build always come from the same answer. Each fetch waits for the one
// before it; the last one asked for is remembered here.
std::shared_ptr<Completion<bool>> g_lastFetch;

// Hands the turn on when a fetch ends, however it ends. The next fetch goes on from the event
// loop rather than inside the end of this one.
struct FetchTurn {
    std::shared_ptr<Completion<bool>> done = std::make_shared<Completion<bool>>();
    ~FetchTurn()
    {
        QCoreApplication *loop = QCoreApplication::instance();
        if (!loop) {
            done->set(true);
            return;
        }
        QMetaObject::invokeMethod(loop, [d = done]() { d->set(true); }, Qt::QueuedConnection);
    }
};

// Only one revision run at a time; later revisions are ignored meanwhile.
bool g_applying = false;

QString dataText(const char *name)
{
    return readData(QString::fromLatin1(name));
}

QCoro::Task<> fetchTemplateNow(QString node)
{
    // Signed in means the template file is there; one that no longer reads back (damaged, sealed
    // with another key) is fetched again rather than left to fail every connect.
    if (!dataExists(QString::fromLatin1(kTemplateFile)) || !DeviceKey::stored())
        co_return; // not signed in
    TemplateFetch fetch;
    fetch.stale = dataText(kTemplateBuildFile) != QString::number(kBuildNumber);
    fetch.storedNode = dataText(kTemplateNodeFile);
    fetch.node = node;
    try {
        auto task = Api::raw(templatePath(node)); // with token, 20 s
        fetch.answer = co_await std::move(task);
    } catch (const RYError &) {
        fetch.requestFailed = true;
    }
    const TemplateDecision d = decideTemplate(fetch);
    if (d.kind == TemplateDecision::Fail)
        throw RYError(d.error);
    if (d.kind == TemplateDecision::Keep)
        co_return;
    // The template first: its node and build are recorded only for a template that was stored.
    const QString templateFile = QString::fromLatin1(kTemplateFile);
    if (d.coreConfig != storedTemplate() && writeProtected(templateFile, d.coreConfig) == Kept::No)
        throw RYError(QString::fromUtf8(kNotSavedMessage));
    Lines::save(d.lines);
    // While the vault's key serves this run only, these records are held with the template.
    if (!d.recordNode.isEmpty())
        writeData(QString::fromLatin1(kTemplateNodeFile), d.recordNode);
    writeData(QString::fromLatin1(kTemplateBuildFile), QString::number(kBuildNumber));
}

} // namespace

QCoro::Task<> fetchTemplate(QString node)
{
    FetchTurn turn;
    const std::shared_ptr<Completion<bool>> before = std::exchange(g_lastFetch, turn.done);
    if (before) {
        const bool ended = co_await *before;
        Q_UNUSED(ended);
    }
    auto task = fetchTemplateNow(std::move(node));
    co_await std::move(task);
}

bool ConfigRev::validShape(const Json &revision)
{
    // The whole text, exactly: 12 lower-case hexadecimal digits and nothing around them.
    if (!revision.is_string())
        return false;
    const std::string &text = revision.get_ref<const std::string &>();
    return text.size() == 12
        && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

QCoro::Task<> ConfigRev::apply(Json revision)
{
    if (!validShape(revision) || !hasStoredTemplate() || !Remote::flag(QStringLiteral("config_rev"), true))
        co_return;
    const QString rev = QString::fromStdString(revision.get<std::string>());
    if (rev == storedConfigRev() || g_applying)
        co_return;
    g_applying = true;
    struct Release {
        ~Release() { g_applying = false; }
    } release;
    bool done = false;
    try {
        auto task = refresh();
        co_await std::move(task);
        writeData(QString::fromLatin1(kConfigRevFile), rev);
        done = true;
    } catch (...) {
        // Not recorded: the next fetch of the remote configuration tries again.
    }
    if (done)
        detach(report(), QStringLiteral("config-rev"));
}

QCoro::Task<> ConfigRev::refresh()
{
    const QString node = dataText(kTemplateNodeFile);
    if (!node.isEmpty()) {
        auto fetch = fetchTemplate(node);
        co_await std::move(fetch);
    }
    auto catalog = Catalog::refresh(true);
    co_await std::move(catalog);
}

QCoro::Task<> ConfigRev::report()
{
    const QString rev = storedConfigRev();
    if (rev.isEmpty())
        co_return;
    try {
        auto task = Api::raw(QStringLiteral("/api/v1/device/info"),
                             {.post = Form{{QStringLiteral("config_rev"), rev}}, .timeoutMs = 15000});
        co_await std::move(task);
    } catch (...) {
        // best effort
    }
}

void ConfigRev::install()
{
    Remote::setRevisionHandler([](const Json &rev) { detach(ConfigRev::apply(rev), QStringLiteral("config-rev")); });
}

} // namespace kestro
