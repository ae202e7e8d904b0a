// What the shop pages derive from the model, as pure functions: the plans' order, titles and
// per-month texts, the payment view of a payment map, and the add-devices options and templates.
#pragma once

#include "core/storage/settings.h"
#include "model/records.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace kestro {

// ---- membership plans

struct PlanLayout {
    std::optional<MPlan> featured; // the first recommended plan
    QList<MPlan> others;           // every plan not recommended, last first
};
PlanLayout planLayout(const QList<MPlan> &plans);

// "包年套餐", "季度套餐", "月度套餐" or the name (always the name in English).
QString planTitle(const MPlan &plan, bool english);
// Months of a plan: days / 30, halves away from zero.
qint64 planMonths(const MPlan &plan);
// "折合 $9.99 / 月", "$9.99 / mo", or the flexible-billing text under two months.
QString perMonthText(const MPlan &plan, bool english);
// The featured card's subtitle: the per-month text, with the best-value mark from 360 days.
QString featuredSubtitle(const MPlan &plan, bool english);
// The discount pill ("推荐 · 6.7 折"); empty when the plan saves nothing.
QString discountPill(const MPlan &plan, bool english);
// The featured buy button acts only when the model is idle and crypto payment is offered.
bool canBuyFeatured(bool busy, bool crypto);

// ---- payment

// The text of a value of the payment map: a text as it is, a number in its shortest form, true or
// false; a missing or null value (or a list or map) is empty, never the word "null".
QString payText(const Json &map, const char *key);
// "12.340000" -> "12.34"; anything else unchanged.
QString trimAmount(const QString &text);

struct Countdown {
    enum class Kind { none, running, ended };
    Kind kind = Kind::none;
    qint64 minutes = 0;
    qint64 seconds = 0;
};
// The countdown to a method map's "expires_at" at now.
Countdown countdownOf(const Json &method, const QDateTime &now);

struct PayTile {
    QString id;
    bool crypto = true;
    QString title;
    QString price;    // empty: none shown
    QString oldPrice; // struck through; empty: none
    QString hint;     // green, translated; empty: none
    bool selected = false;
};

struct CopyRowView {
    QString key;   // object name of the row
    QString label; // source text (translated when shown)
    QString value;
    bool highlight = false;
};

enum class PayState { loading, paid, pending, closed };
enum class BrowserStep { claimed, expired, open };

struct PayView {
    PayState state = PayState::loading;
    // paid
    QString grantedUntil; // local time text, empty: no line
    // pending: the order card
    QString plan;
    QString listPrice;
    std::optional<CopyRowView> orderNo;
    QList<PayTile> tiles;
    bool changeLink = false;
    bool noMethods = false;
    // pending: the transfer card
    bool transfer = false;
    std::optional<CopyRowView> network;
    std::optional<CopyRowView> address;
    QString amount; // trimmed; empty: no amount panel or amount row
    QString token;
    std::optional<CopyRowView> amountRow;
    Countdown transferCountdown;
    // pending: the browser-payment card
    bool browser = false;
    BrowserStep browserStep = BrowserStep::open;
    bool retryNewOrder = false; // else the retry button closes the page
    Countdown browserCountdown;
};

struct PayInputs {
    std::optional<Json> info;
    bool paid = false;
    bool hasOrder = false; // the model holds an order token
    QString payMethod;
    QString payPlanId;
    int payDevices = 0;
    QDateTime now;
};
// Everything the payment page shows, from the payment map and the model's payment fields.
PayView payView(const PayInputs &in);

// ---- add devices

using TemplateValues = std::vector<std::pair<QString, QString>>;
// The option whose devices equal chosen, else the first; none without options.
std::optional<MUpgrade> chosenOption(const Member &member, std::optional<qint64> chosen);
// a, b, p, d0, d1 of an option.
TemplateValues templateValues(const Member &member, const MUpgrade &option);
// The template through L, then every {key} replaced by its value, in order.
QString fillTemplate(const QString &source, const TemplateValues &values);
// Whether a way ("pay" or "swap") can be taken with an option.
bool wayOpen(const QString &way, const std::optional<MUpgrade> &option, bool crypto);

} // namespace kestro
