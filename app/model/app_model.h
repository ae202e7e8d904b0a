// The one state object of the application module: every field the pages read, the screen and its
// back targets, the status message, the label getters, and the flows that run on it (one source
// file per flow: connect.cpp, watch.cpp, boot.cpp, ...). Pages change it only through its operations
// (and the few fields they write directly); it tells them about every visible change with changed().
#pragma once

#include "channel_codec.h"
#include "core/engine/catalog.h"
#include "core/engine/smart.h"
#include "core/platform/async.h"
#include "core/platform/scheduler.h"
#include "core/service/api.h"
#include "core/storage/errors.h"
#include "model/records.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestro {

class ModelServices;
class SystemOps;

enum class Screen {
    login,
    boot,
    main,
    center,
    member,
    addDevices,
    pay,
    orders,
    invites,
    tickets,
    ticketNew,
    ticketDetail,
    protocols,
    exits,
    tags,
    regions,
    country,
    settings,
    devices,
    password,
    deleteAccount,
    advanced,
    rules,
    apps,
    tools,
    report,
    about,
    help,
    contact,
    announce,
    scan,
    mode,
};

// Every member in declared order.
const QList<Screen> &allScreens();
// The member's name ("orders"); screenText gives "Screen.orders".
QString screenName(Screen screen);
QString screenText(Screen screen);
// The member whose name equals the text exactly, else none.
std::optional<Screen> screenFromName(const QString &name);

// The guard of operations that must not overlap. Taking it tests and sets in one step; only the
// token that took it releases it, so a late finisher can never clear a newer owner's hold.
class BusyFlag {
    struct State {
        bool held = false;
        quint64 generation = 0;
    };

public:
    class Token {
    public:
        Token(Token &&other) noexcept : _state(std::move(other._state)), _generation(other._generation) {}
        Token &operator=(Token &&other) noexcept
        {
            if (this != &other) {
                release();
                _state = std::move(other._state);
                _generation = other._generation;
            }
            return *this;
        }
        Token(const Token &) = delete;
        Token &operator=(const Token &) = delete;
        ~Token() { release(); }
        // Gives the hold back when this token still owns it; later calls do nothing.
        void release()
        {
            if (_state && _state->held && _state->generation == _generation)
                _state->held = false;
            _state.reset();
        }
        bool owns() const { return _state && _state->held && _state->generation == _generation; }

    private:
        friend class BusyFlag;
        Token(std::shared_ptr<State> state, quint64 generation) : _state(std::move(state)), _generation(generation) {}
        std::shared_ptr<State> _state;
        quint64 _generation = 0;
    };

    BusyFlag() : _state(std::make_shared<State>()) {}
    BusyFlag(const BusyFlag &) = delete;
    BusyFlag &operator=(const BusyFlag &) = delete;

    // A token when the flag was free, else none.
    std::optional<Token> tryAcquire()
    {
        if (_state->held)
            return std::nullopt;
        _state->held = true;
        ++_state->generation;
        return Token(_state, _state->generation);
    }
    bool held() const { return _state->held; }
    operator bool() const { return _state->held; }

private:
    std::shared_ptr<State> _state;
};

// Elapsed time of the current connect on the module's scheduler.
class Stopwatch {
public:
    void reset(qint64 now) { _start = now; _running = true; }
    void stop() { _running = false; }
    bool running() const { return _running; }
    qint64 elapsed(qint64 now) const { return _running ? now - _start : 0; }

private:
    qint64 _start = 0;
    bool _running = false;
};

struct SpeedSample {
    qint64 received = 0;
    qint64 sent = 0;
    qint64 at = 0; // the scheduler's clock, milliseconds
};

class AppModel : public QObject {
    Q_OBJECT
public:
    // Reads the stored state, answers the host's calls, starts the first tunnel-state poll and the
    // one-second tick, and the start-up flows. Never fails.
    explicit AppModel(ModelServices &services, QObject *parent = nullptr);
    AppModel();
    ~AppModel() override;

    // ---- fields, in declared order (pages read them; a few they write, see the notes)
    Screen screen = Screen::login;
    QString user;     // the sign-in page writes the typed e-mail
    QString password; // the sign-in page writes it
    QString message;  // pages may clear it
    bool messageError = false;
    BusyFlag busy;
    bool connected = false;
    QString address;
    QList<Tag> tags;
    QList<Node> nodes;
    QMap<QString, double> latency;
    QSet<QString> probed;
    QList<Order> orders;
    QList<InviteRecord> invites;
    int inviteDays = 0;
    QList<Ticket> tickets;
    QString payToken;
    QString payUrl;
    QString payQr;
    QString payMethod;
    int payDevices = 0;
    QString payPlanId;
    std::optional<Json> payInfo;
    Timer payTimer;
    QString ticketId; // the ticket pages write it
    Member member;
    QList<Device> devices;
    int deviceLimit = 8;
    QString reportText;
    QList<ReportStep> reportSteps;
    bool reportRunning = false;
    bool reportTunnelUp = false;
    int reportRun = 0;
    QString notice;
    QString contact;
    QString speedText;
    int bootStep = 0;
    Timer remoteTimer;
    bool justConnected = false;
    bool justDisconnected = false;
    Timer elapsedTimer;
    Timer tickTimer;
    int ticks = 0;
    std::optional<SpeedSample> speedSample;
    bool reconnecting = false;
    bool disconnecting = false;
    int bootRun = 0;
    bool disposed = false;
    QMap<Screen, Screen> backTargets;
    std::optional<Screen> messageScreen;
    QList<FullDevice> fullDevices; // the sign-in page clears it
    Link link;
    int watchFailures = 0;
    bool watching = false;
    std::optional<Verdict> verdict;
    QMap<QString, qint64> failedAt; // node id -> wall-clock milliseconds of the failed connect
    std::optional<QString> currentNode;
    std::optional<QString> lastNode;
    bool firstPoll = true;
    QString progress;
    Stopwatch stopwatch;
    QStringList marks;
    std::optional<QString> appliedNode;
    std::optional<QString> appliedTag;
    std::optional<QPair<QString, QString>> pendingSwitch; // (tag, node)
    std::optional<QString> pendingTag;
    QString shownCountry;
    Screen addDevicesFrom = Screen::devices;
    int memberRetries = 0;
    BusyFlag orderBusy; // order and payment-method requests

    // ---- construction and teardown
    // Cancels every timer; nothing started before touches the model afterwards.
    void dispose();
    // The native channel's handler: "trayToggle" runs toggle; anything else is ignored.
    QCoro::Task<channel::Value> onHostCall(QString method, channel::Value argument);

    // ---- navigation and messages
    void goTo(Screen next, std::optional<Screen> from = std::nullopt);
    Screen backOf(Screen of) const;
    void setMessage(const QString &text, bool error = false);
    void showError(std::exception_ptr error, const QString &tag);
    void hideError(std::exception_ptr error, const QString &tag);
    void hideError(const QString &text, const QString &tag);
    void setProgress(const QString &text);

    // ---- getters the pages read
    QString connectStatus() const;
    QString memberText() const;
    QString remainingText(const std::optional<QDateTime> &expiresAt, qint64 secondsLeft) const;
    std::optional<QString> countryFilter() const;
    std::optional<Node> selectedNode() const;
    std::optional<Node> connectedNode() const;
    std::optional<Tag> currentTag() const;
    std::optional<Tag> savedTag() const;
    QString tagName() const;
    QList<Node> tagNodes() const;
    std::optional<Node> autoCandidate(const QSet<QString> &excluded = {}) const;
    QString nodeLabel() const;
    std::optional<QString> countryCode() const;
    QString protoLabel() const;
    QString verdictText() const;
    SystemOps &ops() const;
    QStringList lineIds() const;
    bool isIdle() const;

    // ---- boot and main-screen start (boot.cpp)
    // Remote configuration and catalogue behind the boot screen's three steps, then main (or login
    // once the deadline passed). A newer run takes over; the older one stops at its next check.
    QCoro::Task<> runBoot(qint64 retryDelayMs = 3000, qint64 timeoutMs = 180000);
    // The start of a stored sign-in: background refreshes, device report, template, logon connect.
    QCoro::Task<> enterMain();
    void startRemoteRefresh();
    // Waits until the minimum step time has passed since the moment (scheduler clock).
    QCoro::Task<> minStepDelay(qint64 since);
    // The remote "boot_step_ms" when it is a number, else 900 (not clamped).
    qint64 bootStepMs() const;
    // The boot or diagnostics report; sent only with a stored template and a step; never fails.
    QCoro::Task<> sendReport(QString kind, Json steps, bool tunnelUp);
    // Tells the service about this computer; never fails.
    QCoro::Task<> reportDeviceInfo();
    // The update message the main screen shows ("" when no newer build is asked for).
    QString updateNotice() const;

    // ---- sign-in, logout and account (account.cpp)
    // E-mail sign-in with user and password as typed; unbind names a device to sign out first.
    QCoro::Task<> signIn(QString unbind = {});
    // The common completion of a sign-in: the request, the boot sequence, the optional connect.
    // Does nothing while another operation holds busy.
    QCoro::Task<> runSignIn(std::function<QCoro::Task<>()> action);
    // The QR enrolment has stored the sign-in already.
    QCoro::Task<> finishQrSignIn();
    QCoro::Task<> logout();
    // Deletes the sign-in files ("last-user.txt" and "last-node" stay).
    void wipeSession();
    QCoro::Task<> changePassword(QString current, QString next, QString repeated);
    QCoro::Task<> deleteAccount(QString typed);
    // keepMessage: a reload started beside a message of its own (a device swap) leaves it standing.
    QCoro::Task<> loadDevices(bool keepMessage = false);
    QCoro::Task<> unbindDevice(Device device);

    // ---- invitations, tickets and notices (notices.cpp)
    void openInvites();
    QCoro::Task<> loadInvites();
    void openTickets();
    QCoro::Task<> loadTickets();
    QCoro::Task<> newTicket(QString subject, QString body, QString orderNo);
    QCoro::Task<bool> replyTicket(QString id, QString body);
    QCoro::Task<> loadNotice();

    // ---- connect and disconnect
    QCoro::Task<> toggle();
    // skip: nodes this loop must not try (one that just failed as the kept node).
    QCoro::Task<bool> connect(QSet<QString> skip = {});
    QStringList candidates(const QSet<QString> &excluded) const;
    QCoro::Task<bool> connectNode(QString id);
    QCoro::Task<bool> startCore(QString configPath, bool check);
    QCoro::Task<> stopCore();
    QCoro::Task<> disconnect();
    void finishConnect(bool ok);
    QCoro::Task<> closeFailed();
    // closeFailed without the message: stops the core, clears the link and the current node.
    QCoro::Task<> dropFailedCore();
    void startTicker();
    void setCurrentNode(const std::optional<QString> &id);
    void _mark(const QString &step);
    void probeAfterConnect();
    // Node ids whose last failed connect lies less than 600 seconds back.
    QSet<QString> recentlyFailed() const;

    // ---- tunnel-state poll, tick, line watch and speed text
    QCoro::Task<> pollTunnel();
    // Waits until no tunnel-state poll runs.
    QCoro::Task<> pollsEnded();
    QCoro::Task<> tick();
    QCoro::Task<> watchLines(int tickNumber);
    QCoro::Task<> updateSpeedText();

    // ---- membership, payment and orders (membership.cpp)
    // Loads the membership; a failure is retried quietly after 5, 15 and 45 seconds.
    QCoro::Task<> loadMember();
    QCoro::Task<> reloadMember();
    void openMember();
    void openAddDevices(Screen from = Screen::devices);
    QCoro::Task<> choosePlan(MPlan plan);
    QCoro::Task<> upgradeDevices(int count);
    QCoro::Task<bool> swapDevices(int count);
    void resetPay(Json methods);
    QCoro::Task<> payNewOrder();
    QCoro::Task<> choosePayMethod(QString method);
    QCoro::Task<> payWith(QString method);
    QCoro::Task<> loadPayQr();
    QCoro::Task<> pollPayment();
    bool paid() const;
    QCoro::Task<> openPayPage();
    void closePay();
    void openOrders();
    // keepMessage: a reload after a failure leaves that failure's message standing.
    QCoro::Task<> loadOrders(bool keepMessage = false);
    QCoro::Task<> resumeOrder(Order order);
    void startResumedPay(QString token, QString url);

    // ---- network diagnosis (diagnosis.cpp)
    // The ten steps one after another, 8 s each; a newer run makes an older one stop writing.
    QCoro::Task<> runReport();
    // The probe address of a kind: the remote "probes" entry when it is an http(s) text, else def.
    QString probeUrl(const QString &kind, const QString &def) const;

    // ---- reconnect with rollback and live changes (reconnect.cpp)
    // Writes the old value of a changed setting back; true when it had something to restore.
    using Revert = std::function<bool()>;
    QCoro::Task<> reconnect(QString failureText, QString tag, Revert revert, QString extra = {},
                            std::optional<QString> first = std::nullopt);
    // With backTo: that node alone. With keep: that node, else the candidate loop. Else the loop.
    QCoro::Task<bool> connectWith(std::optional<QString> keep, std::optional<QString> backTo = std::nullopt);
    QCoro::Task<bool> connectAndKeep(QString id);
    QCoro::Task<> switchMode(QString mode);
    QCoro::Task<> toggleMode();
    QCoro::Task<> chooseMode(QString mode);
    QCoro::Task<> choose(QString proto);
    QCoro::Task<> applyChange(Revert revert);
    QCoro::Task<> setDns(QString value);
    QCoro::Task<> setBt(QString value);
    QCoro::Task<> saveRules(QString direct, QString proxy);
    QCoro::Task<> saveAppRules(QString direct, QString proxy);
    QCoro::Task<> switchSelection();

    // ---- settings operations (settings_ops.cpp)
    void setLang(const QString &value);
    void setClose(const QString &value);
    void setCheck(bool on);
    void setSpeed(bool on);
    QCoro::Task<> setAutoStart(bool on);
    QCoro::Task<> setNetMode(QString value);
    QCoro::Task<> openLink(QString address);

    // ---- node, tag and country choice (choice.cpp)
    void openTags();
    QCoro::Task<> refreshCatalog();
    void pingNodes();
    QCoro::Task<> pickTag(QString id);
    void rechooseTag();
    QCoro::Task<> chooseNode(QString id);
    QCoro::Task<> chooseCountry(QString code);
    void openCountry(const QString &code);
    QCoro::Task<> commitChoice(QString value, Screen next);
    QList<Country> countries() const;
    // "native_ip" stands for no tag.
    static QString normTag(const QString &id);
    // The nodes by country (upper-cased code), countries in the order their first node appears.
    static QList<Country> groupCountries(const QList<Node> &nodes);

    ModelServices &services() const { return *_services; }
    // The module's wall clock as a date-time (what "now" means for the getters).
    QDateTime wallNow() const;
    qint64 clockNow() const;

signals:
    // Something the pages show changed.
    void changed();

protected:
    // Notifies the listeners unless disposed.
    void notify();

    // Whether the model is still there: a coroutine keeps one and checks it after every wait.
    class Life {
    public:
        bool gone() const { return !*_alive; }

    private:
        friend class AppModel;
        explicit Life(std::shared_ptr<bool> alive) : _alive(std::move(alive)) {}
        std::shared_ptr<bool> _alive;
    };
    Life life() const { return Life(_alive); }

    // Whether an answer still belongs to the signed-in account: gone once the model went or the
    // account signed out (logout).
    class AccountLife {
    public:
        bool gone() const { return _model.gone() || !*_account; }

    private:
        friend class AppModel;
        AccountLife(Life model, std::shared_ptr<bool> account) : _model(std::move(model)), _account(std::move(account)) {}
        Life _model;
        std::shared_ptr<bool> _account;
    };
    AccountLife accountLife() const { return AccountLife(life(), _account); }

    // The text of a caught error for the event log (never shown).
    static QString errorDetail(std::exception_ptr error);

    // A one-shot timer owned by the model (cancelled by dispose).
    void later(qint64 ms, std::function<void()> fn);

private:
    void construct();
    static QCoro::Task<channel::Value> forwardHostCall(AppModel *model, Life alive, QString method,
                                                       channel::Value argument);
    QString settingNode() const;
    QString settingTag() const;

    // boot.cpp
    bool bootCurrent(int run, const Life &alive) const;
    // One service request through the client's call convention, with the token (GET without a
    // form). Callers pass locals only.
    QCoro::Task<Json> callApi(QString path, std::optional<Form> post);
    // The same when only success counts: the failure's text for the user, or none.
    QCoro::Task<std::optional<QString>> sendApi(QString path, std::optional<Form> post);
    // account.cpp: forgets everything of the signed-out account.
    void clearAccount();
    // notices.cpp: the ticket load; true when it succeeded.
    QCoro::Task<bool> fetchTickets();

    ModelServices *_services;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    std::shared_ptr<bool> _account = std::make_shared<bool>(true); // replaced at every logout
    std::vector<Timer> _oneShots;
    bool _pollInFlight = false;
    std::shared_ptr<Completion<bool>> _lastPoll; // the newest poll's end
    // membership.cpp
    QCoro::Task<> askPayMethods(QString planId, int devices);
    // The method change with orderBusy already held; true when it succeeded.
    QCoro::Task<bool> applyPayMethod(QString method);
    void dropMessage();
    void startPayPoll();
    bool _payPollInFlight = false;
    // diagnosis.cpp
    QCoro::Task<> runStep(int run, int index);
    QCoro::Task<bool> stepTest(int index);
    QCoro::Task<bool> coreRuns();
    void syncReportText();
    bool _speedInFlight = false;
    // the domain and per-application rule pages: save both texts, go back, apply a change live
    QCoro::Task<> saveRulePair(QString directKey, QString direct, QString proxyKey, QString proxy);
    // node, tag and country choice: the latency probes' run (a newer run ignores older answers)
    int _pingRun = 0;
    // reconnect.cpp: a node or tag wish waits for the running change to end
    bool _wishWaiting = false;
};

} // namespace kestro
