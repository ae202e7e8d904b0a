/*
 * Sends each request to one or more entrances and turns the outcome into a value or an RYError.
 * The public calls take the ordered list from bases() and pass an attempt function to api::race or
 * api::inOrder; each attempt runs one api::exchange with the pin check as its certificate test.
 * Configuration, shared client and remembered entrance live in one process-wide state without a
 * lock, so the calls belong on one thread. Installing a configuration resets the client and the
 * remembered entrance.
 */
#include "core/service/api.h"

#include "core/service/api_race.h"
#include "core/service/api_transport.h"
#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "core/service/remote.h"
#include "bounded_json.h"

#include <QCryptographicHash>
#include <QStringDecoder>
#include <QUrl>

#ifndef KESTRO_API_BASES
#define KESTRO_API_BASES ""
#endif
#ifndef KESTRO_API_PIN
#define KESTRO_API_PIN ""
#endif

namespace kestro {

namespace {

struct ApiState {
    ApiConfig config = ApiConfig::release();
    std::shared_ptr<api::Client> shared;
    QString remembered;
    // Set at the first look at the file, so that a missing or unusable entry is not read again
    // until configure() clears it.
    bool entranceRead = false;
};

ApiState &state()
{
    static ApiState s;
    return s;
}

std::shared_ptr<api::Client> sharedClient()
{
    auto &s = state();
    if (!s.shared)
        s.shared = std::make_shared<api::Client>();
    return s.shared;
}

// A failed request drops the shared client at once, unless it was replaced meanwhile.
void dropShared(const std::shared_ptr<api::Client> &client)
{
    auto &s = state();
    if (s.shared == client) {
        s.shared.reset();
        client->forceClose();
    }
}

void readEntrance()
{
    auto &s = state();
    if (s.entranceRead)
        return;
    s.entranceRead = true;
    const QString stored = readData(QStringLiteral("entrance.txt"));
    // Other content is ignored and leaves no entrance remembered.
    if (stored.startsWith(QLatin1String("https://")))
        s.remembered = stored;
}

void remember(const QString &base)
{
    auto &s = state();
    // An unchanged entrance costs no file write.
    if (base == s.remembered)
        return;
    s.remembered = base;
    // The entrance only affects the order of later requests, so a failed write must not fail the
    // request that was just answered; the value in memory still holds.
    try {
        writeData(QStringLiteral("entrance.txt"), base);
    } catch (...) {
    }
}

// The pin list is built anew for each check, so changed remote pins count at once. With no pins at
// all, no certificate matches.
bool isPinned(const QByteArray &der)
{
    return Api::pins().contains(Api::fingerprint(der));
}

// Raises RYError for a finished request that did not give a value.
template <typename T>
[[noreturn]] void raiseFailure(const api::RaceEnd<T> &end, const QString &offline)
{
    // The most specific cause wins: an error from the service, then an unrecognised answer from
    // some entrance, and only then the caller's offline text.
    if (end.serviceError)
        std::rethrow_exception(end.serviceError);
    if (end.sawBadAnswer)
        throw RYError(QString::fromUtf8(kUnrecognisedAnswer));
    throw RYError(offline);
}

Json decodeAnswer(const QByteArray &body)
{
    // Stateless makes a sequence cut off at the end an error too. Decoding happens only on
    // conversion to QString, so that conversion has to come before hasError() even though its text
    // is dropped.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8.decode(body));
    if (utf8.hasError())
        throw api::BadAnswer("not UTF-8");
    // The transport has already held the body to the configured answer limit.
    auto parsed = parseBoundedJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())),
                                   static_cast<std::size_t>(body.size()));
    if (!parsed)
        throw api::BadAnswer("not JSON");
    if (!parsed->is_object())
        throw api::BadAnswer("not an object");
    return std::move(*parsed);
}

// The parameters are taken by value because the coroutine may outlive its caller's arguments. A
// non-shared attempt gets a client of its own, so its failure leaves the common connection alone.
QCoro::Task<Json> rawAttempt(QString base, QString path, ApiRequest request, bool shared)
{
    const ApiConfig &cfg = Api::config();
    auto client = shared ? sharedClient() : std::make_shared<api::Client>();
    QByteArray authorization;
    if (request.auth)
        authorization = QByteArray("Bearer ") + Api::token().toUtf8();
    std::optional<QByteArray> form;
    if (request.post)
        form = Api::formText(*request.post);
    api::Limits limits;
    // Opening never gets more time than the whole request allows: with the defaults, min(20000,
    // 15000) gives 15000 ms.
    limits.open = qMin(request.timeoutMs, cfg.connectTimeoutMs);
    limits.head = request.timeoutMs;
    limits.body = request.timeoutMs;
    limits.cap = cfg.answerLimit;
    api::Exchange answer;
    try {
        answer = co_await api::exchange(client, QUrl(base + path), authorization, form, limits, isPinned);
    } catch (const api::BadAnswer &) {
        // An unrecognised answer keeps the shared client, as does one rejected by decodeAnswer()
        // below; other exceptions from the exchange drop it.
        throw;
    } catch (...) {
        if (shared)
            dropShared(client);
        throw;
    }
    co_return decodeAnswer(answer.body);
}

// Works like rawAttempt() but sends no token or form and returns the body undecoded. A refused
// download becomes an RYError, while other failures pass on unchanged.
QCoro::Task<QByteArray> downloadAttempt(QString base, QString path, bool shared)
{
    const ApiConfig &cfg = Api::config();
    auto client = shared ? sharedClient() : std::make_shared<api::Client>();
    api::Limits limits;
    limits.open = qMin(cfg.downloadTimeoutMs, cfg.connectTimeoutMs);
    limits.head = cfg.downloadTimeoutMs;
    limits.body = 0;
    limits.cap = cfg.downloadLimit;
    limits.only200 = true;
    try {
        auto answer = co_await api::exchange(client, QUrl(base + path), QByteArray(), std::nullopt, limits, isPinned);
        co_return std::move(answer.body);
    } catch (const api::DownloadRefused &) {
        if (shared)
            dropShared(client);
    } catch (...) {
        if (shared)
            dropShared(client);
        throw;
    }
    // The service answered, but not with the file: no other entrance is tried.
    throw RYError(QString::fromUtf8(kDownloadFailed));
}

} // namespace

ApiConfig ApiConfig::release()
{
    ApiConfig c;
    // The order is kept, so the first usable piece becomes the default entrance. Empty pieces and
    // those without https are skipped.
    const QStringList parts = QString::fromUtf8(KESTRO_API_BASES).split(QLatin1Char('|'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QString base = part.trimmed();
        if (base.startsWith(QLatin1String("https://")))
            c.bases << base;
    }
    c.pin = QString::fromUtf8(KESTRO_API_PIN).trimmed().toUpper();
    return c;
}

void Api::configure(ApiConfig config)
{
    auto &s = state();
    // fingerprint() gives upper-case hex and pins are compared exactly, so a lower-case pin would
    // never match.
    config.pin = config.pin.toUpper();
    s.config = std::move(config);
    if (s.shared) {
        // Taken out of the state before closing, so a request failing from the close finds another
        // client, or none, in dropShared() and leaves the state alone.
        auto old = std::move(s.shared);
        old->forceClose();
    }
    s.remembered.clear();
    s.entranceRead = false;
}

const ApiConfig &Api::config()
{
    return state().config;
}

QString Api::token()
{
    // Read from storage on each call, so a request after a new sign-in uses the new token.
    return readData(QStringLiteral("token"));
}

QString Api::rememberedEntrance()
{
    readEntrance();
    return state().remembered;
}

QStringList Api::bases()
{
    const auto &defaults = state().config.bases;
    QStringList list = defaults;
    for (const QString &entrance : Remote::entrances()) {
        if (!defaults.contains(entrance))
            list << entrance;
    }
    const QString remembered = rememberedEntrance();
    // The index is -1 for an entrance no longer listed and 0 for one already in front; neither
    // moves. With A, B, C and C remembered, the order becomes C, A, B.
    const auto at = list.indexOf(remembered);
    if (!remembered.isEmpty() && at > 0)
        list.move(at, 0);
    return list;
}

QStringList Api::pins()
{
    QStringList list;
    // An empty built-in pin is left out rather than listed as an empty text.
    if (!state().config.pin.isEmpty())
        list << state().config.pin;
    list << Remote::pins();
    return list;
}

QString Api::fingerprint(const QByteArray &der)
{
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex().toUpper());
}

QByteArray Api::percentEncode(const QString &text)
{
    // URL-component encoding: everything but letters, digits and - _ . ! ~ * ' ( ) is escaped.
    return text.toUtf8().toPercentEncoding(QByteArrayLiteral("!~*'()"));
}

// The fields a = "1 2" and b = "x&y" give a=1%202&b=x%26y. An empty value still sends its key and
// "="; an empty form gives an empty body, and the request remains a POST.
QByteArray Api::formText(const Form &form)
{
    QByteArray out;
    for (const auto &[key, value] : form) {
        if (!out.isEmpty())
            out += '&';
        out += percentEncode(key);
        out += '=';
        out += percentEncode(value);
    }
    return out;
}

void Api::closeClient()
{
    // Requests still running over it keep it until they end; then its connections close.
    state().shared.reset();
}

QCoro::Task<Json> Api::raw(QString path, ApiRequest request)
{
    const QStringList list = bases();
    // Only GETs are raced: a POST sent to two entrances at once could be carried out twice.
    const bool race = !request.post && list.size() >= 2;
    // Path and request are captured by value, since the same function may serve several entrances,
    // each attempt getting its own copies.
    auto attempt = [path, request](QString base, bool shared) { return rawAttempt(base, path, request, shared); };
    api::RaceEnd<Json> end;
    if (race)
        end = co_await api::race<Json>(list, Api::config().hedgeDelayMs, attempt, remember);
    else
        end = co_await api::inOrder<Json>(list, attempt, remember);
    if (end.value)
        co_return std::move(*end.value);
    raiseFailure(end, request.offlineMessage);
}

QCoro::Task<Json> Api::call(QString path, bool auth, std::optional<Form> post)
{
    ApiRequest request;
    request.auth = auth;
    request.post = std::move(post);
    Json answer = co_await raw(std::move(path), std::move(request));
    // Only an "ok" that passes jsonTrue() returns the answer; a missing one counts as a refusal.
    if (jsonTrue(answer, "ok"))
        co_return answer;
    const auto error = answer.find("error");
    // The type is checked before the text is read, so an "error" holding a number or an object
    // leads to the general message.
    if (error != answer.end() && error->is_string() && !error->get<std::string>().empty())
        throw RYError(QString::fromStdString(error->get<std::string>()));
    throw RYError(QString::fromUtf8(kRequestFailed));
}

QCoro::Task<QByteArray> Api::download(QString path)
{
    const QStringList list = bases();
    auto attempt = [path](QString base, bool shared) { return downloadAttempt(base, path, shared); };
    api::RaceEnd<QByteArray> end;
    if (list.size() >= 2)
        end = co_await api::race<QByteArray>(list, Api::config().hedgeDelayMs, attempt, remember);
    else
        end = co_await api::inOrder<QByteArray>(list, attempt, remember);
    if (end.value)
        co_return std::move(*end.value);
    // An end without a value gives the offline text whatever its cause; unlike raw(), this does
    // not go through raiseFailure().
    throw RYError(QString::fromUtf8(kOfflineMessage));
}

} // namespace kestro
