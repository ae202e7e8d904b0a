// Invitations, support tickets of the last day, and the notice and contact texts.
#include "model/app_model.h"

#include "core/platform/async.h"
#include "core/storage/errors.h"
#include "model/services.h"

#include <algorithm>
#include <limits>

namespace kestro {

void AppModel::openInvites()
{
    goTo(Screen::invites, Screen::settings);
    detach(loadInvites(), QStringLiteral("invites"));
}

QCoro::Task<> AppModel::loadInvites()
{
    const AccountLife alive = accountLife();
    const QString path = QStringLiteral("/api/v1/invites");
    const std::optional<Form> get;
    try {
        const Json answer = co_await callApi(path, get);
        if (alive.gone())
            co_return;
        // Filled aside and assigned together with the day count, so an entry that throws leaves
        // the old invitations and days in place.
        QList<InviteRecord> list;
        for (const Json &entry : field::objects(answer, "items"))
            list.append(InviteRecord::fromMap(entry));
        const qint64 days = field::integer(answer, "total_days", 0);
        invites = list;
        // The clamp keeps the narrowing cast in range: 3000000000 becomes 2147483647 and does not
        // turn negative.
        inviteDays = int(std::clamp<qint64>(days, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        setMessage(QString());
    } catch (...) {
        if (alive.gone())
            co_return;
        setMessage(errorText(std::current_exception()), true);
    }
}

void AppModel::openTickets()
{
    goTo(Screen::tickets);
    detach(loadTickets(), QStringLiteral("tickets"));
}

QCoro::Task<> AppModel::loadTickets()
{
    // The result can be ignored because fetchTickets has already set its own error message.
    const bool loaded = co_await fetchTickets();
    Q_UNUSED(loaded);
}

// The result lets newTicket and replyTicket tell a fresh list from a failed reload, whose error
// they must not clear. On failure the old tickets stay.
QCoro::Task<bool> AppModel::fetchTickets()
{
    const AccountLife alive = accountLife();
    const QString path = QStringLiteral("/api/v1/tickets");
    const std::optional<Form> get;
    try {
        const Json answer = co_await callApi(path, get);
        if (alive.gone())
            co_return false;
        // One moment serves the whole list, so the age filter and the ticket built from the same
        // entry cannot disagree near the limit.
        const QDateTime now = wallNow();
        QList<Ticket> list;
        for (const Json &entry : field::objects(answer, "tickets")) {
            if (isRecent(field::text(entry, "updated_at"), now))
                list.append(Ticket::fromMap(entry, now));
        }
        tickets = list;
        setMessage(QString());
        co_return true;
    } catch (...) {
        if (alive.gone())
            co_return false;
        setMessage(errorText(std::current_exception()), true);
    }
    co_return false;
}

QCoro::Task<> AppModel::newTicket(QString subject, QString body, QString orderNo)
{
    // Trimming is only for the test: text of spaces alone is refused, while accepted text is sent
    // with its spaces as typed.
    if (subject.trimmed().isEmpty() || body.trimmed().isEmpty()) {
        setMessage(QStringLiteral("标题和内容都要填写。"), true);
        co_return;
    }
    // A second tap while the first request runs sends nothing.
    std::optional<BusyFlag::Token> token = busy.tryAcquire();
    if (!token)
        co_return;
    const Life alive = life();
    notify();
    Form form = {{QStringLiteral("subject"), subject}, {QStringLiteral("body"), body}};
    // The field is left out when there is no order number, not sent empty.
    if (!orderNo.isEmpty())
        form.emplace_back(QStringLiteral("order_no"), orderNo);
    const QString path = QStringLiteral("/api/v1/tickets");
    const std::optional<Form> post = form;
    // A failure comes back here as a text to show. The screen then stays as it is, and only a sent
    // ticket leads to the list.
    const std::optional<QString> failure = co_await sendApi(path, post);
    if (alive.gone())
        co_return;
    if (failure) {
        setMessage(*failure, true);
    } else {
        // Switched before the reload, so the list is already the current screen when fetchTickets
        // sets its message.
        screen = Screen::tickets;
        // A failed reload keeps its own error on the list.
        const bool loaded = co_await fetchTickets();
        if (alive.gone())
            co_return;
        if (loaded)
            setMessage(QString());
    }
    token->release();
    notify();
}

QCoro::Task<bool> AppModel::replyTicket(QString id, QString body)
{
    // An empty reply is refused without a message, unlike an empty new ticket.
    if (body.trimmed().isEmpty())
        co_return false;
    std::optional<BusyFlag::Token> token = busy.tryAcquire();
    if (!token)
        co_return false;
    const Life alive = life();
    notify();
    const QString path = QStringLiteral("/api/v1/tickets/reply");
    const std::optional<Form> post = Form{{QStringLiteral("ticket_id"), id}, {QStringLiteral("body"), body}};
    const std::optional<QString> failure = co_await sendApi(path, post);
    if (alive.gone())
        co_return false;
    if (failure) {
        setMessage(*failure, true);
    } else {
        const bool loaded = co_await fetchTickets();
        if (alive.gone())
            co_return false;
        if (loaded)
            setMessage(QString());
    }
    token->release();
    notify();
    // Tells whether the reply was sent, not whether the list could be reloaded: a failed reload
    // after a successful send still gives true.
    co_return !failure;
}

QCoro::Task<> AppModel::loadNotice()
{
    // Guarded by life() and not by the account guard, as the notice is requested without
    // authorization.
    const Life alive = life();
    const QString path = QStringLiteral("/api/v1/notice");
    const bool auth = false;
    const std::optional<Form> get;
    // Failures stay silent and keep the texts already shown.
    try {
        const Json answer = co_await _services->apiCall(path, auth, get);
        if (alive.gone())
            co_return;
        const QString text = field::text(answer, "notice");
        // Both texts are read before either is assigned, so notice and contact change together.
        const QString reach = field::text(answer, "contact");
        notice = text;
        contact = reach;
        notify();
    } catch (...) {
    }
}

} // namespace kestro
