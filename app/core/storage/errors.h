// Error types of the client and the rule that turns a caught error into the text shown to the user.
#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <nlohmann/json.hpp>
#include <exception>
#include <string>

namespace kestro {

// The one error whose message is finished, user-facing text.
class RYError : public std::exception {
public:
    explicit RYError(QString message);
    const QString &message() const { return _message; }
    const char *what() const noexcept override { return _utf8.c_str(); }

private:
    QString _message;
    std::string _utf8;
};

// The service refused an e-mail sign-in.
class LoginCredentialError : public RYError {
public:
    using RYError::RYError;
};

// One signed-in device listed by a device-limit refusal.
struct FullDevice {
    QString address;
    QString name;
    QString type;
    QString model;
    QString appVersion;
    QString addedAt;
    QString lastLoginAt;
    QString lastSeen;
    bool online = false;
};

// One entry of the service's device list; text fields are the entry's value as text ("" when
// absent, a number as its decimal text), online only when the entry is exactly true.
FullDevice parseFullDevice(const nlohmann::ordered_json &entry);
// A JSON value as text: "" for null, a text as it is, a number as its decimal text, anything else
// as compact JSON.
QString valueText(const nlohmann::ordered_json &value);
// The same rule for one field of any service record ("" when absent or not an object).
QString jsonText(const nlohmann::ordered_json &object, const char *key);
// A JSON number as a whole number, cut toward zero and held to the 64-bit range (1e30 gives the
// largest value, not undefined behaviour); none for anything that is not a number.
std::optional<qint64> jsonWhole(const nlohmann::ordered_json &value);
// Whether the member is exactly true (false for anything else, or when it is absent).
bool jsonTrue(const nlohmann::ordered_json &object, const char *key);
// The answer's "error" as text, trimmed; the fallback when it is absent or blank.
QString answerError(const nlohmann::ordered_json &answer, const QString &fallback);

// The account's device limit is reached.
class DeviceFull : public RYError {
public:
    DeviceFull(QString message, QList<FullDevice> devices);
    const QList<FullDevice> &devices() const { return _devices; }

private:
    QList<FullDevice> _devices;
};

// A state error with a finished message (thrown by the run-configuration builder).
class StateError : public std::exception {
public:
    explicit StateError(QString message);
    const QString &message() const { return _message; }
    const char *what() const noexcept override { return _utf8.c_str(); }

private:
    QString _message;
    std::string _utf8;
};

// Generic fallback text for errors that carry no user message.
inline constexpr const char *kGenericFailure = "操作没有成功，请稍后重试。";

// Whether the text holds at least one CJK ideograph.
bool hasCjkIdeograph(const QString &text);

// The message to show for a caught error: an RYError or StateError gives its message, a thrown text
// (QString, std::string, const char*, or an exception whose what() is that text) holding a CJK
// ideograph gives itself; anything else is logged under "error" and gives the generic text.
QString errorText(std::exception_ptr error);

} // namespace kestro
