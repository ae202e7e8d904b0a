// The client of the service's HTTP API: several entrances raced for GETs, strictly ordered POSTs,
// certificate pinning instead of trusted authorities, form bodies, bearer token, JSON answers.
#pragma once

#include "core/storage/settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>
#include <vector>

namespace kestro {

// Form fields in the order they are sent.
using Form = std::vector<std::pair<QString, QString>>;

// Everything about the service client that differs between a release build and a test.
struct ApiConfig {
    // Built-in entrances, the default endpoint first (scheme and host, no path).
    QStringList bases;
    // Built-in pin: SHA-256 of the service's leaf certificate (DER), hexadecimal.
    QString pin;
    qint64 hedgeDelayMs = 6'000;
    qint64 connectTimeoutMs = 15'000;
    qint64 downloadTimeoutMs = 60'000;
    qint64 downloadLimit = 20'971'520;
    // Largest JSON answer accepted; a larger one counts as unrecognised content.
    qint64 answerLimit = 20'971'520;

    // The values this build was made with (KESTRO_API_BASES, KESTRO_API_PIN).
    static ApiConfig release();
};

inline constexpr const char *kOfflineMessage = "无法连接到服务器。";
inline constexpr const char *kUnrecognisedAnswer = "服务器返回了无法识别的内容。";
inline constexpr const char *kRequestFailed = "请求失败。";
inline constexpr const char *kDownloadFailed = "下载失败。";

// Options of one request. Use designated initialisers: Api::raw(path, {.auth = false}).
struct ApiRequest {
    bool auth = true;
    QString offlineMessage = QString::fromUtf8(kOfflineMessage);
    // A POST with this form when set, else a GET.
    std::optional<Form> post;
    qint64 timeoutMs = 20'000;
};

class Api {
public:
    // The answer object; does not look at "ok". Fails only with RYError: the offline message when no
    // entrance could be reached, kUnrecognisedAnswer for an answer that is not a JSON object.
    static QCoro::Task<Json> raw(QString path, ApiRequest request = {});
    // raw() whose answer must hold "ok": true; otherwise RYError with the answer's "error" text
    // (kRequestFailed when it is absent or not a non-empty text).
    static QCoro::Task<Json> call(QString path, bool auth = true, std::optional<Form> post = std::nullopt);
    // The body of a GET without token (rule sets); any failure is RYError kOfflineMessage.
    static QCoro::Task<QByteArray> download(QString path);
    // Closes the shared connection gently (requests over it finish) and forgets it.
    static void closeClient();
    // The stored sign-in token, "" when there is none.
    static QString token();

    // The entrances of the next request, in the order they are tried.
    static QStringList bases();
    // The entrance that answered last ("" when none).
    static QString rememberedEntrance();
    // The accepted pins in upper case: the built-in one, then the remote ones.
    static QStringList pins();

    // Form text: key=value joined by "&", percent-encoded as URL components (a blank is %20).
    static QByteArray formText(const Form &form);
    static QByteArray percentEncode(const QString &text);
    // 64 upper-case hex digits of SHA-256 over the bytes.
    static QString fingerprint(const QByteArray &der);

    // Installs the configuration (start-up, tests); drops the shared connection and forgets the
    // remembered entrance so that "entrance.txt" is read again on the next use.
    static void configure(ApiConfig config);
    static const ApiConfig &config();
};

} // namespace kestro
