/*
 * Carries failures from the place they are thrown to the text a user reads or the log keeps, and
 * reads the service's JSON records without failing on absent or oddly typed fields. valueText sets
 * the rule for turning a value into text; jsonText applies it to one member, and answerError and
 * parseFullDevice build on that. A caught exception goes to errorText when it is to be shown, or
 * to logDetachedError when it is only to be recorded.
 */
#include "core/storage/errors.h"

#include "core/storage/log.h"
#include "core/platform/async.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace kestro {

// _utf8 is built from the member, not from the parameter, which has already been moved from. This
// relies on _message being declared first in the class. what() points into _utf8, so its result
// lives as long as the exception.
RYError::RYError(QString message) : _message(std::move(message)), _utf8(_message.toStdString()) {}

DeviceFull::DeviceFull(QString message, QList<FullDevice> devices)
    : RYError(std::move(message)), _devices(std::move(devices))
{
}

StateError::StateError(QString message) : _message(std::move(message)), _utf8(_message.toStdString()) {}

QString valueText(const nlohmann::ordered_json &value)
{
    if (value.is_null() || value.is_discarded())
        return {};
    // Returned directly because dump() would add quotes and escapes around the text.
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // Numbers as the JSON writer puts them: the shortest text that reads back the same (6.1, not
    // 6.0999999999999996).
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::optional<qint64> jsonWhole(const nlohmann::ordered_json &value)
{
    // is_number_integer() is also true for unsigned values, so those are excluded here and
    // range-checked below: 18446744073709551615 gives 9223372036854775807.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<qint64>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                                   : static_cast<qint64>(u);
    }
    if (!value.is_number_float())
        return std::nullopt;
    const double d = std::trunc(value.get<double>());
    // 2^63 is exact as a double; every double below it converts.
    constexpr double kLimit = 9223372036854775808.0;
    // NaN fails both range tests below and would reach the cast, which is undefined for it.
    if (std::isnan(d))
        return std::nullopt;
    if (d >= kLimit)
        return std::numeric_limits<qint64>::max();
    // Strictly less, unlike the upper test: -2^63 itself fits in qint64, while 2^63 does not. -2.7
    // has already become -2 and simply converts.
    if (d < -kLimit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(d);
}

bool jsonTrue(const nlohmann::ordered_json &object, const char *key)
{
    if (!object.is_object())
        return false;
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

QString answerError(const nlohmann::ordered_json &answer, const QString &fallback)
{
    // A blank text says nothing either: the fallback stands in for it.
    const QString error = jsonText(answer, "error").trimmed();
    return error.isEmpty() ? fallback : error;
}

QString jsonText(const nlohmann::ordered_json &object, const char *key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it == object.end() ? QString() : valueText(*it);
}

FullDevice parseFullDevice(const nlohmann::ordered_json &entry)
{
    FullDevice d;
    d.address = jsonText(entry, "address");
    d.name = jsonText(entry, "name");
    d.type = jsonText(entry, "type");
    d.model = jsonText(entry, "model");
    d.appVersion = jsonText(entry, "app_version");
    d.addedAt = jsonText(entry, "added_at");
    d.lastLoginAt = jsonText(entry, "last_login_at");
    d.lastSeen = jsonText(entry, "last_seen");
    d.online = jsonTrue(entry, "online");
    return d;
}

bool hasCjkIdeograph(const QString &text)
{
    for (auto it = text.cbegin(); it != text.cend(); ++it) {
        char32_t c = it->unicode();
        // Characters above U+FFFF take two units: U+20000 is stored as D840 DC00. The pair is
        // joined before the range test and its second half skipped; a lone surrogate matches no
        // range.
        if (it->isHighSurrogate() && it + 1 != text.cend() && (it + 1)->isLowSurrogate()) {
            c = QChar::surrogateToUcs4(*it, *(it + 1));
            ++it;
        }
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF)
            || (c >= 0x20000 && c <= 0x2FA1F))
            return true;
    }
    return false;
}

// The handlers for RYError and StateError must stay ahead of std::exception, their common base, or
// finished messages would be treated as raw text. Types derived from RYError, such as DeviceFull,
// are caught there too. A null pointer gives the generic text and logs nothing.
QString errorText(std::exception_ptr error)
{
    QString raw;
    try {
        if (error)
            std::rethrow_exception(error);
        return QString::fromUtf8(kGenericFailure);
    } catch (const RYError &e) {
        return e.message();
    } catch (const StateError &e) {
        return e.message();
    } catch (const QString &text) {
        raw = text;
    } catch (const std::string &text) {
        raw = QString::fromStdString(text);
    } catch (const char *text) {
        raw = QString::fromUtf8(text ? text : "");
    } catch (const std::exception &e) {
        raw = QString::fromUtf8(e.what());
    } catch (...) {
        raw = QStringLiteral("unknown error");
    }
    // An ideograph is the sign that the text was written for the user. Anything else, such as a
    // library's English message, goes to the log and the user sees the generic text.
    if (hasCjkIdeograph(raw))
        return raw;
    logEvent(QStringLiteral("error"), raw);
    return QString::fromUtf8(kGenericFailure);
}

// Records every outcome under the caller's tag, including RYError messages, which errorText
// returns without logging.
void logDetachedError(const QString &tag, std::exception_ptr error)
{
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const RYError &e) {
        text = e.message();
    } catch (const StateError &e) {
        text = e.message();
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("unknown error");
    }
    logEvent(tag, text);
}

} // namespace kestro
