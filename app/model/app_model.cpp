/*
 * Holds the frame of the application model: start and teardown, navigation, messages, and the
 * texts and choices the pages derive from its state. construct() reads the stored state, picks the
 * first screen, connects the host's calls and starts the tunnel poll, the tick and, where needed,
 * a boot run; dispose() marks the model as gone and cancels its timers. Changes reach the pages
 * through notify(), which is silent after disposal. Work that may finish later carries a Life and
 * tests it before touching the model. The getters compute their result from the settings, the
 * catalogue and the connection at each call.
 */
#include "model/app_model.h"

#include "core/engine/lines.h"
#include "core/platform/async.h"
#include "core/storage/datafiles.h"
#include "core/storage/log.h"
#include "core/storage/settings.h"
#include "i18n/i18n.h"
#include "model/services.h"

#include <QMetaEnum>

namespace kestro {

namespace {

// The names stand in the order of the enum Screen, because screenName() uses the enum value as the
// index. A new screen needs its name at the same position.
const char *const kScreenNames[] = {
    "login", "boot", "main", "center", "member", "addDevices", "pay", "orders", "invites", "tickets",
    "ticketNew", "ticketDetail", "protocols", "exits", "tags", "regions", "country", "settings", "devices",
    "password", "deleteAccount", "advanced", "rules", "apps", "tools", "report", "about", "help", "contact",
    "announce", "scan", "mode",
};
constexpr int kScreenCount = int(sizeof(kScreenNames) / sizeof(kScreenNames[0]));
// Catches a missing or extra name, but not two names in the wrong order. It needs Screen::mode to
// be the last member.
static_assert(kScreenCount == int(Screen::mode) + 1, "every screen has its name");

// A message set on one of these screens outlives a change of screen.
bool keepsMessage(Screen s)
{
    switch (s) {
    case Screen::main:
    case Screen::regions:
    case Screen::country:
    case Screen::tags:
    case Screen::mode:
    case Screen::protocols:
        return true;
    default:
        return false;
    }
}

} // namespace

const QList<Screen> &allScreens()
{
    static const QList<Screen> all = [] {
        QList<Screen> list;
        for (int i = 0; i < kScreenCount; ++i)
            list.append(Screen(i));
        return list;
    }();
    return all;
}

// A value outside the enum gives an empty string instead of reading past the table.
QString screenName(Screen screen)
{
    const int i = int(screen);
    return i >= 0 && i < kScreenCount ? QString::fromLatin1(kScreenNames[i]) : QString();
}

QString screenText(Screen screen) { return QStringLiteral("Screen.") + screenName(screen); }

// The match is exact and case-sensitive: "addDevices" is found, "adddevices" is not.
std::optional<Screen> screenFromName(const QString &name)
{
    for (int i = 0; i < kScreenCount; ++i) {
        if (name == QLatin1String(kScreenNames[i]))
            return Screen(i);
    }
    return std::nullopt;
}

// ---- construction and teardown

AppModel::AppModel() : AppModel(ModelServices::real()) {}

// The services are kept as a pointer and not owned, so they must outlive the model.
AppModel::AppModel(ModelServices &services, QObject *parent) : QObject(parent), _services(&services)
{
    construct();
}

// dispose() may already have been called, in which case there is nothing left to do.
AppModel::~AppModel()
{
    if (!disposed)
        dispose();
}

// The order matters: the stored state decides the screen, the environment may replace it, and the
// boot decision needs both. The polls and the tick start only after the fields they work with have
// been read.
void AppModel::construct()
{
    ModelServices &s = *_services;
    // 1. Stored state.
    const bool hasTemplate = s.hasTemplate();
    screen = hasTemplate ? Screen::main : Screen::login;
    user = readData(QStringLiteral("last-user.txt"));
    address = readData(QStringLiteral("address.txt"));
    tags = s.catalogTags();
    nodes = s.catalogNodes();
    // A blank entry leaves lastNode unset, so autoCandidate() has nothing to offer.
    const QString last = readData(QStringLiteral("last-node")).trimmed();
    if (!last.isEmpty())
        lastNode = last;

    // 2. The start screen the environment asks for (exact member name only).
    const std::optional<QString> wanted = s.env(QStringLiteral("KESTRO_START_SCREEN"));
    if (wanted) {
        if (const auto named = screenFromName(*wanted))
            screen = *named;
    }

    // 3. The host's calls.
    const Life alive = life();
    // The lambda only hands its captures on as arguments and is no coroutine itself.
    // forwardHostCall() keeps them in its own frame.
    s.listen([this, alive](QString method, channel::Value argument) {
        return forwardHostCall(this, alive, std::move(method), std::move(argument));
    });
    // A setting that could not be stored is shown where the user made the change, once the flow
    // that made it has ended (a flow clears its own message as it ends).
    auto showUnsaved = std::make_shared<std::function<void(QString)>>();
    *showUnsaved = [this, weak = std::weak_ptr(showUnsaved)](QString text) {
        if (disposed)
            return;
        if (busy) {
            // Tries again every 250 ms until busy is free. The retry holds the function weakly,
            // because a function that owned itself would never be freed.
            later(250, [weak, text] {
                if (const auto again = weak.lock())
                    (*again)(text);
            });
            return;
        }
        setMessage(text, true);
    };
    // This callback holds the owning pointer to the function, so the weak one inside it stays
    // valid as long as the callback is registered.
    onSettingsNotSaved(this, [showUnsaved](const QString &text) { (*showUnsaved)(text); });

    // 4. The first tunnel-state poll.
    detach(pollTunnel(), QStringLiteral("poll"));

    // 5. The one-second tick.
    tickTimer = s.scheduler().every(1000, [this] { detach(tick(), QStringLiteral("tick")); });

    // 6. Boot when the catalogue is missing, and whenever the boot screen was asked for: a boot
    // screen without a boot run behind it would never move on.
    // The catalogue stands in its one built-in node for a missing list: that is no catalogue.
    const bool noCatalogue = nodes.isEmpty()
        || (nodes.size() == 1 && nodes[0].id == Catalog::builtInNode().id && nodes[0].host.isEmpty());
    // With a start screen requested, a missing catalogue alone starts no boot, so the requested
    // screen stays.
    const bool bootForCatalogue = hasTemplate && noCatalogue && !wanted;
    if (bootForCatalogue || screen == Screen::boot) {
        screen = Screen::boot;
        detach(runBoot(), QStringLiteral("boot"));
    }

    // 7. The main-screen start.
    if (hasTemplate)
        detach(enterMain(), QStringLiteral("enter-main"));
}

// Can be called more than once; only the first call acts. The flags are set before the timers are
// cancelled, so anything that still runs later already sees the model as gone.
void AppModel::dispose()
{
    if (disposed)
        return;
    disposed = true;
    ++bootRun;
    *_alive = false;
    tickTimer.cancel();
    elapsedTimer.cancel();
    remoteTimer.cancel();
    payTimer.cancel();
    for (Timer &t : _oneShots)
        t.cancel();
    _oneShots.clear();
    // Only the listeners of changed() are cut off; connections of other signals stay.
    QObject::disconnect(this, &AppModel::changed, nullptr, nullptr);
}

// Tests alive before the model pointer is used, since a host call can arrive after the model is
// gone. The arguments are taken by value, so they live in this frame through the wait, and the
// model is not touched after it.
QCoro::Task<channel::Value> AppModel::forwardHostCall(AppModel *model, Life alive, QString method,
                                                      channel::Value argument)
{
    if (alive.gone())
        co_return channel::Value();
    channel::Value result = co_await model->onHostCall(std::move(method), std::move(argument));
    co_return result;
}

// Only "trayToggle" does anything, and its answer goes out once toggle() has finished. Whatever
// the method, the answer is an empty value.
QCoro::Task<channel::Value> AppModel::onHostCall(QString method, channel::Value argument)
{
    Q_UNUSED(argument);
    if (method == QLatin1String("trayToggle") && !disposed)
        co_await toggle();
    co_return channel::Value();
}

void AppModel::notify()
{
    if (!disposed)
        emit changed();
}

// Runs fn once after ms milliseconds, unless the model is gone by then. Timers that are no longer
// active are removed first, so the list does not grow with each call; the others stay there for
// dispose() to cancel.
void AppModel::later(qint64 ms, std::function<void()> fn)
{
    std::erase_if(_oneShots, [](const Timer &t) { return !t.active(); });
    const Life alive = life();
    _oneShots.push_back(_services->scheduler().after(ms, [alive, fn = std::move(fn)] {
        if (!alive.gone())
            fn();
    }));
}

qint64 AppModel::clockNow() const { return _services->scheduler().now(); }

QDateTime AppModel::wallNow() const
{
    return QDateTime::fromMSecsSinceEpoch(_services->scheduler().wallNow());
}

// Gives the text for the log, whereas errorText() gives the one for the user. RYError and
// StateError are caught ahead of std::exception so that their own message() is used. A null error
// gives an empty text.
QString AppModel::errorDetail(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const RYError &e) {
        return e.message();
    } catch (const StateError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (const QString &text) {
        return text;
    } catch (...) {
        return QStringLiteral("unknown error");
    }
    return {};
}

// ---- navigation and messages

void AppModel::goTo(Screen next, std::optional<Screen> from)
{
    // A given origin replaces the recorded one. For regions it is recorded for the tags screen
    // too, so both lead back to the same place.
    if (from) {
        backTargets[next] = *from;
        if (next == Screen::regions)
            backTargets[Screen::tags] = *from;
    } else if (next != screen && next != Screen::main && next != Screen::login && next != Screen::boot) {
        // A step back does not record a loop.
        const auto back = backTargets.constFind(screen);
        // Say main opened settings and settings opened devices, so devices leads back to settings.
        // On the step back, the target recorded for devices equals next and nothing is written:
        // settings still leads to main. Without the test, settings and devices would point at each
        // other.
        if (back == backTargets.constEnd() || *back != next)
            backTargets[next] = screen;
    }
    // A tag picked but not yet saved lives only while the user moves between regions and country.
    // On any other screen currentTag() goes back to the saved one.
    if (next != Screen::regions && next != Screen::country)
        pendingTag.reset();
    // What counts is the screen where the message was set, not the one being opened: a message
    // from main stays, one from settings goes.
    if (next != screen && messageScreen && !keepsMessage(*messageScreen)) {
        message.clear();
        messageError = false;
        messageScreen.reset();
    }
    screen = next;
    notify();
}

// A screen with no recorded origin leads back to main.
Screen AppModel::backOf(Screen of) const { return backTargets.value(of, Screen::main); }

// Remembers the current screen along with the text, so that goTo() can decide later whether the
// message stays. An empty text clears that memory too.
void AppModel::setMessage(const QString &text, bool error)
{
    message = text;
    messageError = error;
    if (text.isEmpty())
        messageScreen.reset();
    else
        messageScreen = screen;
    notify();
}

void AppModel::showError(std::exception_ptr error, const QString &tag)
{
    logEvent(tag, errorDetail(error));
    setMessage(errorText(error), true);
}

// The counterpart of showError(): the detail goes to the log, but the user sees no error and the
// present message is cleared.
void AppModel::hideError(std::exception_ptr error, const QString &tag)
{
    logEvent(tag, errorDetail(error));
    setMessage(QString());
}

void AppModel::hideError(const QString &text, const QString &tag)
{
    logEvent(tag, text);
    setMessage(QString());
}

// The translated text is what is stored and compared, so repeated reports of the same step cause
// no further rebuild.
void AppModel::setProgress(const QString &text)
{
    const QString translated = L(text);
    if (translated == progress)
        return;
    progress = translated;
    notify();
}

// ---- getters

QString AppModel::settingNode() const { return setting(QStringLiteral("node"), "auto"); }
QString AppModel::settingTag() const { return setting(QStringLiteral("tag"), ""); }

// The first state that applies wins: progress of a running connect, then the short success,
// disconnecting and disconnected notes. A disconnect that is part of a reconnect is not shown as
// one.
QString AppModel::connectStatus() const
{
    if (busy && !connected && elapsedTimer.active() && !progress.isEmpty())
        return L(progress);
    if (justConnected)
        return L(QStringLiteral("连接成功"));
    if (disconnecting && !reconnecting)
        return L(QStringLiteral("正在断开…"));
    if (justDisconnected)
        return L(QStringLiteral("已断开连接"));
    return {};
}

QString AppModel::memberText() const
{
    // secondsLeft decides whether the text appears at all, even when expiresAt is set.
    if (member.secondsLeft <= 0 || !_services->flag(QStringLiteral("show_remaining"), true))
        return {};
    const QString left = remainingText(member.expiresAt, member.secondsLeft);
    if (left.isEmpty())
        return {};
    // The colon after the label is a Latin one in English.
    return L(QStringLiteral("VIP会员")) + (isEnglish() ? QStringLiteral(": ") : QStringLiteral("： ")) + left;
}

QString AppModel::remainingText(const std::optional<QDateTime> &expiresAt, qint64 secondsLeft) const
{
    // With an expiry time the span is counted from the wall clock and shrinks at each call;
    // secondsLeft is a fixed number, used only when no expiry is known.
    const qint64 span = expiresAt ? (expiresAt->toMSecsSinceEpoch() - _services->scheduler().wallNow()) / 1000 : secondsLeft;
    if (span < 1)
        return {};
    // 93784 seconds give d=1, h=2, m=3, s=4 and show as "1 d 2 h 3 m". Seconds appear only below
    // one hour: 184 gives "3 m 4 s", while 7384 gives "2 h 3 m".
    const qint64 d = span / 86400;
    const qint64 h = span % 86400 / 3600;
    const qint64 m = span % 3600 / 60;
    const qint64 s = span % 60;
    const auto n = [](qint64 v) { return QString::number(v); };
    if (isEnglish()) {
        if (d == 0 && h == 0)
            return n(m) + " m " + n(s) + " s";
        if (d == 0)
            return n(h) + " h " + n(m) + " m";
        return n(d) + " d " + n(h) + " h " + n(m) + " m";
    }
    if (d == 0 && h == 0)
        return n(m) + QStringLiteral("分 ") + n(s) + QStringLiteral("秒");
    if (d == 0)
        return n(h) + QStringLiteral("小时 ") + n(m) + QStringLiteral("分");
    return n(d) + QStringLiteral("天 ") + n(h) + QStringLiteral("小时 ") + n(m) + QStringLiteral("分");
}

// The setting "node" holds "auto", a node id or a country: "country:US" gives "US", and the other
// two give nullopt.
std::optional<QString> AppModel::countryFilter() const
{
    const QString node = settingNode();
    static const QString prefix = QStringLiteral("country:");
    if (!node.startsWith(prefix))
        return std::nullopt;
    return node.mid(prefix.size());
}

// Also nullopt when the chosen node is no longer in the catalogue, so callers need a fallback.
std::optional<Node> AppModel::selectedNode() const
{
    const QString id = settingNode();
    for (const Node &n : nodes) {
        if (n.id == id)
            return n;
    }
    return std::nullopt;
}

// currentNode alone is not enough: without a running connection the result is nullopt.
std::optional<Node> AppModel::connectedNode() const
{
    if (!connected || !currentNode)
        return std::nullopt;
    for (const Node &n : nodes) {
        if (n.id == *currentNode)
            return n;
    }
    return std::nullopt;
}

namespace {
// An empty id stands for "native_ip", the same as having chosen no tag.
std::optional<Tag> tagById(const QList<Tag> &tags, QString id)
{
    if (id.isEmpty())
        id = QStringLiteral("native_ip");
    for (const Tag &t : tags) {
        if (t.id == id)
            return t;
    }
    return std::nullopt;
}
} // namespace

// A pending tag wins even when it is empty, which then means "native_ip" and not the saved tag.
std::optional<Tag> AppModel::currentTag() const { return tagById(tags, pendingTag ? *pendingTag : settingTag()); }

std::optional<Tag> AppModel::savedTag() const { return tagById(tags, settingTag()); }

QString AppModel::tagName() const
{
    const auto t = savedTag();
    return t ? t->name : QStringLiteral("原生IP");
}

// "native_ip" does not filter, and neither does a tag missing from the list: both give the whole
// catalogue. For another tag the list may be empty.
QList<Node> AppModel::tagNodes() const
{
    const auto tag = currentTag();
    if (!tag || tag->id == QLatin1String("native_ip"))
        return nodes;
    QList<Node> out;
    for (const Node &n : nodes) {
        if (n.tags.contains(tag->id))
            out.append(n);
    }
    return out;
}

// Offers the last used node for automatic mode, or nothing; it never picks a different node. The
// node must not be excluded, must still be in the catalogue and must carry the current tag.
std::optional<Node> AppModel::autoCandidate(const QSet<QString> &excluded) const
{
    if (!lastNode || excluded.contains(*lastNode) || settingNode() != QLatin1String("auto") || countryFilter())
        return std::nullopt;
    bool inCatalogue = false;
    for (const Node &n : nodes)
        inCatalogue = inCatalogue || n.id == *lastNode;
    if (!inCatalogue)
        return std::nullopt;
    for (const Node &n : tagNodes()) {
        if (n.id == *lastNode)
            return n;
    }
    return std::nullopt;
}

// In automatic mode the connected node is named first, then the candidate. With a country filter
// the connected node counts only if it lies in that country; otherwise the label is the country's
// name from its first node.
QString AppModel::nodeLabel() const
{
    const auto filter = countryFilter();
    const QString automatic = QStringLiteral("自动");
    if (!filter) {
        if (settingNode() == QLatin1String("auto")) {
            if (const auto c = connectedNode())
                return QStringLiteral("自动：") + c->name;
            if (const auto a = autoCandidate())
                return QStringLiteral("自动：") + a->name;
            return automatic;
        }
        if (const auto s = selectedNode())
            return s->name + QStringLiteral(" · ") + s->country;
        return automatic;
    }
    if (const auto c = connectedNode()) {
        // Only the node's code is put in upper case, so the filter has to be stored in upper case
        // to match.
        if (c->code.toUpper() == *filter)
            return c->name;
    }
    for (const Node &n : nodes) {
        if (n.code.toUpper() == *filter)
            return n.country + QStringLiteral(" · 自动");
    }
    return automatic;
}

// nullopt means automatic mode with no node known yet. A fixed node that has left the catalogue
// gives "US". The filter and the codes are returned as stored, with no change of case.
std::optional<QString> AppModel::countryCode() const
{
    if (const auto filter = countryFilter())
        return filter;
    if (settingNode() == QLatin1String("auto")) {
        if (const auto c = connectedNode())
            return c->code;
        if (const auto a = autoCandidate())
            return a->code;
        return std::nullopt;
    }
    if (const auto s = selectedNode())
        return s->code;
    return QStringLiteral("US");
}

// If the stored value matches none of the choices, the first choice's label is shown. An empty
// list gives an empty text.
QString AppModel::protoLabel() const
{
    const QList<LineChoice> choices = Lines::choices();
    if (choices.isEmpty())
        return {};
    const QString id = Lines::proto();
    for (const LineChoice &c : choices) {
        if (c.value == id)
            return c.label;
    }
    return choices.first().label;
}

QString AppModel::verdictText() const
{
    // A missing verdict is treated as cause none and ends in the general text below.
    switch (verdict ? verdict->cause : Cause::none) {
    case Cause::offline:
        return QStringLiteral("本机网络不可用，请检查网络连接。");
    case Cause::nodeUnreachable:
        return QStringLiteral("该节点暂时无法连接。");
    case Cause::tcpBlocked:
    case Cause::udpBlocked:
        return QStringLiteral("部分线路受限，已改用其他线路。");
    case Cause::none:
        break;
    }
    return QStringLiteral("已启动隧道，但暂未连通。请检查网络后重试。");
}

// Looked up from the setting at each call, so a changed "netmode" takes effect the next time this
// is asked.
SystemOps &AppModel::ops() const { return _services->opsFor(setting(QStringLiteral("netmode"), "tun")); }

QStringList AppModel::lineIds() const { return Lines::outsFor(Lines::proto()); }

bool AppModel::isIdle() const { return !connected && !busy; }

} // namespace kestro
