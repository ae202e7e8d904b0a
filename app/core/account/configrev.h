// The connection template (the service's per-node configuration of the tunnel core) and the
// configuration revision that makes the client fetch it again.
#pragma once

#include "core/storage/settings.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace kestro {

// The protected data file that holds the template; its presence means "signed in and usable".
inline constexpr const char *kTemplateFile = "kestro-template.json";
// Data files that describe the stored template.
inline constexpr const char *kTemplateNodeFile = "tpl-node";
inline constexpr const char *kTemplateBuildFile = "tpl-build";
inline constexpr const char *kConfigRevFile = "cfg-rev";

// The stored template text ("" when none or unreadable).
QString storedTemplate();
bool hasStoredTemplate();

// What one template fetch leads to (a pure decision over the stored state and the answer).
struct TemplateFetch {
    bool stale = false;      // "tpl-build" is not this build
    QString storedNode;      // "tpl-node"
    QString node;            // the node asked for
    bool requestFailed = false;
    Json answer;             // the decoded answer when the request did not fail
};

struct TemplateDecision {
    enum Kind { Keep, Store, Fail };
    Kind kind = Keep;
    QString error;        // Fail: the message
    QString coreConfig;   // Store: the new template
    QString recordNode;   // Store: what "tpl-node" becomes ("" leaves it)
    Json lines;           // Store: the answer's "lines", whatever its shape

    bool operator==(const TemplateDecision &) const = default;
};

inline constexpr const char *kTemplateUnavailable = "暂时无法取得连接配置，请检查网络后重试。";
inline constexpr const char *kTemplateNoSwitch = "连不上服务器，没有切换节点。请检查网络后再试。";

TemplateDecision decideTemplate(const TemplateFetch &fetch);

// The request path of a node's template.
QString templatePath(const QString &node);

// Fetches a node's template and stores it (protected) with its lines, node and build; decides
// whether a failed fetch may keep the stored one (decideTemplate). Fetches run one at a time.
QCoro::Task<> fetchTemplate(QString node);

class ConfigRev {
public:
    // Acts once on a new revision announced by the remote configuration. Never fails.
    static QCoro::Task<> apply(Json revision);
    // The stored node's template, then the catalogue with force.
    static QCoro::Task<> refresh();
    // Reports the stored revision to the service; answer and failures ignored.
    static QCoro::Task<> report();
    // Exactly 12 lower-case hexadecimal digits.
    static bool validShape(const Json &revision);
    // Makes the remote configuration hand its revisions to apply() (module start).
    static void install();
};

} // namespace kestro
