// The service's answers as small immutable records the pages read: membership, plans and device
// upgrades, devices, orders, tickets, invitations, diagnostics steps and the regions' countries.
#pragma once

#include "core/engine/catalog.h"
#include "core/storage/settings.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace kestro {

// Field readers shared by every record. A JSON object is expected; missing keys and null give the
// default. An integer field of another type throws RYError (the whole answer is unusable).
namespace field {
QString text(const Json &object, const char *key, const QString &def = {});
qint64 integer(const Json &object, const char *key, qint64 def = 0);
std::optional<qint64> optInteger(const Json &object, const char *key);
bool flag(const Json &object, const char *key);
// ISO 8601 from the value's text form; none when absent or not a date-time.
std::optional<QDateTime> time(const Json &object, const char *key);
// The same, only from a JSON string, turned into local time.
std::optional<QDateTime> localTime(const Json &object, const char *key);
// The local display text of a date-time, or the text unchanged when it does not parse.
QString displayTime(const Json &object, const char *key);
// The member when it is an object, else an empty object.
Json object(const Json &object, const char *key);
// The entries of a list member that are objects.
QList<Json> objects(const Json &object, const char *key);
} // namespace field

struct MPlan {
    QString id;
    QString name;
    QString currency = QStringLiteral("USD");
    qint64 durationDays = 0;
    qint64 priceMinor = 0;
    qint64 originalMinor = 0;
    qint64 saveMinor = 0;
    double discount = 10;
    bool recommended = false;

    static MPlan fromMap(const Json &map);
};

struct MUpgrade {
    qint64 devices = 0;
    std::optional<qint64> amountMinor;
    QString currency = QStringLiteral("USD");
    std::optional<QDateTime> expiresAt;
    std::optional<QDateTime> swapExpiresAt;

    static MUpgrade fromMap(const Json &map);
};

struct Member {
    bool isActive = false;
    qint64 secondsLeft = 0;
    std::optional<QDateTime> expiresAt;
    QList<MPlan> plans;
    bool usdc = false;
    bool inviteEnabled = false;
    QString inviteCode;
    QString inviter;
    qint64 maxDevices = 0;
    QList<MUpgrade> upgrades;
    bool crypto = false;

    // GET /api/v1/membership.
    static Member fromAnswer(const Json &answer);
};

struct Device {
    QString id;
    QString name;
    QString typeLabel;
    QString address;
    QString lastSeen;
    bool online = false;
    bool current = false;
    QString addedAt;
    QString model;
    QString appVersion;
    QString lastLoginAt;

    static Device fromMap(const Json &map);
};

struct Order {
    QString id;
    QString planName;
    QString currency = QStringLiteral("USD");
    QString status;
    QString provider;
    QString orderNo;
    QString cnAmount;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> paidAt;
    std::optional<QDateTime> payExpiresAt;
    bool resumable = false;
    bool lapsed = false;
    qint64 amountMinor = 0;

    static Order fromMap(const Json &map);
    // The payment deadline, else a day after creation.
    std::optional<QDateTime> deadline() const;
    bool isLapsed(const QDateTime &now) const;
    bool canResume(const QDateTime &now) const;
};

// True when the time text does not parse or lies at most 24 hours before now.
bool isRecent(const QString &timeText, const QDateTime &now);

struct TicketMessage {
    bool fromSupport = false;
    QString body;
    QString at;

    static TicketMessage fromMap(const Json &map);
};

struct Ticket {
    QString id;
    QString subject;
    QString status;
    QString updatedAt;
    QList<TicketMessage> messages; // only the recent ones, in the service's order
    QString orderNo;

    static Ticket fromMap(const Json &map, const QDateTime &now);
};

struct InviteRecord {
    QString friend_;
    QString state;
    QString registeredAt;
    QString rewardedAt;
    qint64 days = 0;

    static InviteRecord fromMap(const Json &map);
};

enum class ReportState { pending, running, ok, fail };
// "ReportState." followed by the member's name.
QString reportStateText(ReportState state);

struct ReportStep {
    QString key;
    QString title; // Simplified Chinese, translated when shown
    ReportState state = ReportState::pending;
};

struct Country {
    QString code; // upper case
    QString name;
    QString continent;
    QList<Node> nodes;
};

} // namespace kestro
