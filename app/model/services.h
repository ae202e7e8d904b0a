// Everything the application model reaches in the core services, behind one object: the real
// services by default, fakes in tests. Each entry is virtual with the real call as its default, so a
// fake overrides only what a test drives and a new flow adds its entries here.
#pragma once

#include "channel_codec.h"
#include "core/engine/catalog.h"
#include "core/engine/smart.h"
#include "core/account/keys.h"
#include "core/account/signup.h"
#include "core/service/api.h"
#include "core/service/remote.h"
#include "core/ways/native.h"
#include "core/ways/ops.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestro {

class Scheduler;

class ModelServices {
public:
    virtual ~ModelServices() = default;

    // --- time and environment
    virtual Scheduler &scheduler();
    virtual std::optional<QString> env(const QString &name);

    // --- ways of working
    // The ops object of a way of working: "proxy" gives the proxy mode, anything else the tunnel.
    virtual SystemOps &opsFor(const QString &netmode);
    // Whether a core process is listed (the tunnel mode's own state check).
    virtual QCoro::Task<bool> tunnelCoreRunning();

    // --- service client
    virtual QCoro::Task<Json> apiCall(QString path, bool auth, std::optional<Form> post);
    virtual QCoro::Task<Json> apiRaw(QString path, ApiRequest request);
    virtual void closeClient();

    // --- catalogue
    virtual QList<Node> catalogNodes();
    virtual QList<Tag> catalogTags();
    virtual QCoro::Task<> refreshCatalog(bool force);
    virtual QCoro::Task<> refreshSignals();

    // --- session
    virtual QCoro::Task<> loginRequest(QString user, QString password,
                                       std::function<void(const QString &)> progress, QString unbind);

    // --- template and run configuration
    virtual QCoro::Task<> fetchTemplate(QString node);
    virtual bool hasTemplate();
    virtual bool hasApi();
    // Builds and writes the run configuration; its path.
    virtual QString buildConfig();

    // --- control link
    virtual QCoro::Task<> prepareLink();
    virtual int apiPort();
    virtual QString apiSecret();
    virtual Link makeLink(int port, QString secret);
    // The member that carries traffic, or none.
    virtual QCoro::Task<std::optional<QString>> currentLine(Link link);

    // --- line check and scene memory
    virtual QCoro::Task<Verdict> check(Link link, QStringList lines, QSet<QString> fallbacks,
        QMap<QString, QString> transports, std::optional<QString> remembered,
        std::function<void(const QString &)> mark);
    virtual QCoro::Task<bool> healthy(Link link);
    virtual QCoro::Task<bool> primaryBack(Link link, QStringList lines, QSet<QString> fallbacks);
    virtual QCoro::Task<bool> restoreAuto(Link link, QSet<QString> fallbacks);
    virtual QString scene();
    virtual std::optional<QPair<QString, QString>> recall(const QString &scene);
    virtual void remember(const QString &scene, const QString &line, const QString &node);
    virtual QStringList rankNodes(const QList<Node> &nodes, const QSet<QString> &excluded);
    virtual QStringList pickBackups(const QList<Node> &nodes, const QString &start, const QSet<QString> &excluded);

    // --- client probe and the after-connect check
    virtual QCoro::Task<> measure(QString runPath);
    virtual QCoro::Task<> report(std::function<bool()> isIdle, bool tunnelRunning);
    // A GET of a public address answering 204 once a connect stands; never fails.
    virtual QCoro::Task<> connectivityCheck();

    // --- native channel
    virtual void listen(NativeChannel::Handler handler);
    // Sends a call to the host without waiting for its answer.
    virtual void tellHost(QString method, channel::Value argument);

    // --- remote configuration
    virtual QCoro::Task<> fetchRemoteConfig();
    virtual bool updateRequired();
    virtual UpdateInfo update();
    virtual bool flag(const QString &name, bool def);
    virtual Json remoteFlags();

    // --- boot, sign-in and account
    // The computer's model text ("" when unknown); never fails.
    virtual QCoro::Task<QString> deviceModel();
    // Stores a new sign-in token (protected).
    virtual void saveToken(QString token);

    // --- QR sign-in, password reset and sign-up (the sign-in screen)
    // The stored device key, or a new one that is not saved yet.
    virtual DeviceKey deviceKey();
    virtual QCoro::Task<QString> newQrCode(DeviceKey key);
    // false while the code waits for approval; true once signed in (the sign-in files stored).
    virtual QCoro::Task<bool> enrollByQr(DeviceKey key, QString code);
    virtual QCoro::Task<QString> requestResetCode(QString email);
    virtual QCoro::Task<> resetPassword(QString email, QString code, QString password);
    // The challenge, the proof of work on its worker and the code request; cancel stops both.
    virtual QCoro::Task<QString> requestSignupCode(QString email, SignupCancel::Flag cancel);
    // The trial minutes granted.
    virtual QCoro::Task<int> registerAccount(QString email, QString code, QString password, QString invite);
    // The trial offer, or none; never fails.
    virtual QCoro::Task<std::optional<SignupOffer>> signupOffer();

    // --- network diagnosis (diagnosis_net.cpp)
    // A GET with the platform's certificate trust, redirects not followed: the status and the
    // body's first 80 characters (trimmed when shorter). Fails on any transport error.
    virtual QCoro::Task<QPair<int, QString>> httpProbe(QString url);
    // Whether the host name resolves to at least one address (any family).
    virtual QCoro::Task<bool> resolveHost(QString host);
    // The "date" header of a HEAD request (5 s to connect); none when absent or malformed.
    virtual QCoro::Task<std::optional<QDateTime>> headDate(QString url);
    // TCP connect time in ms to host:port within 1.5 s, else none.
    virtual QCoro::Task<std::optional<double>> connectTime(QString host, int port);
    // The stored connection template's text ("" when none).
    virtual QString storedTemplate();
    // The remote configuration's "probes" object.
    virtual Json remoteProbes();

    // --- node choice
    // TCP connect time to port 443 of the host in ms, or none (2-second limit); never throws.
    virtual QCoro::Task<std::optional<double>> tcpLatency(QString host);

    // The real services (process-wide, never destroyed).
    static ModelServices &real();
};

} // namespace kestro
