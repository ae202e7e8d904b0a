/*
 * Decides what one template request leads to: store the answer, keep the stored template, or fail
 * with a message. decideTemplate reads nothing from disk and writes nothing. fetchTemplateNow
 * fills a TemplateFetch from the data files and the service's answer, then carries out the
 * decision. templatePath supplies the address of that request.
 */
#include "core/account/configrev.h"

#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "core/storage/log.h"

#include <QUrl>

namespace kestro {

namespace {

// Whether the stored template may stand in for the node asked for. It must be of this build and
// belong to that very node: another node's template is never used silently.
bool storedUsable(const TemplateFetch &f)
{
    // An empty node means no particular one was asked for, so any template of this build will do.
    return !f.stale && (f.node.isEmpty() || f.storedNode == f.node);
}

} // namespace

QString storedTemplate()
{
    return readData(QString::fromLatin1(kTemplateFile));
}

bool hasStoredTemplate()
{
    return !storedTemplate().isEmpty();
}

// Encodes the UTF-8 bytes one by one: "a b/é" becomes "a+b%2F%C3%A9".
QString templatePath(const QString &node)
{
    // Query-component encoding: unreserved characters stay, a blank becomes "+".
    QByteArray encoded;
    for (const char c : node.toUtf8()) {
        // Where char is signed, bytes from 0x80 up would be negative and spoil the hexadecimal
        // digits.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.'
            || u == '_' || u == '~')
            encoded.append(c);
        else if (u == ' ')
            encoded.append('+');
        else
            encoded.append('%').append(QByteArray::number(u, 16).rightJustified(2, '0').toUpper());
    }
    // arg() is applied to the last literal alone, so escapes in the encoded node cannot be taken
    // for place markers.
    return QStringLiteral("/api/v1/config?node=") + QString::fromLatin1(encoded)
        + QStringLiteral("&smart=1&v=2&n=1&b=%1&ch=direct").arg(kBuildNumber);
}

TemplateDecision decideTemplate(const TemplateFetch &f)
{
    const QString unavailable = QString::fromUtf8(kTemplateUnavailable);
    if (f.requestFailed) {
        if (f.stale)
            return {TemplateDecision::Fail, unavailable};
        if (!storedUsable(f))
            return {TemplateDecision::Fail, QString::fromUtf8(kTemplateNoSwitch)};
        return {};
    }
    const Json &a = f.answer;
    if (jsonTrue(a, "ok")) {
        const auto cfg = a.find("core_config");
        if (cfg != a.end() && cfg->is_string()) {
            const QString text = QString::fromStdString(cfg->get<std::string>());
            // An "ok" answer without this marker is not stored; it falls through to the checks at
            // the end, which may keep the stored template.
            if (text.contains(QStringLiteral("@OUTS@"))) {
                TemplateDecision d{TemplateDecision::Store};
                d.coreConfig = text;
                const auto lines = a.find("lines");
                d.lines = lines == a.end() ? Json() : *lines;
                // "tpl-node" names the node that was asked for; the answer's node only when none was.
                d.recordNode = f.node;
                if (d.recordNode.isEmpty()) {
                    const auto node = a.find("node");
                    if (node != a.end() && node->is_object()) {
                        const auto id = node->find("id");
                        if (id != node->end() && id->is_string())
                            d.recordNode = QString::fromStdString(id->get<std::string>());
                    }
                }
                return d;
            }
        }
    } else {
        // These three refusals reach the user even when the stored template would still be usable;
        // other errors do not.
        const QString error = a.is_object() ? jsonText(a, "error") : QString();
        if (error.contains(QStringLiteral("已被停用")) || error.contains(QStringLiteral("不在账号下"))
            || error.contains(QStringLiteral("节点太多")))
            return {TemplateDecision::Fail, error};
    }
    if (f.stale)
        return {TemplateDecision::Fail, unavailable};
    // With "a" stored and "b" asked for, the service's own error is shown if it sent one; with "a"
    // asked for, the result is Keep.
    if (!storedUsable(f)) {
        const QString error = a.is_object() && !jsonTrue(a, "ok") ? jsonText(a, "error").trimmed() : QString();
        return {TemplateDecision::Fail, error.isEmpty() ? unavailable : error};
    }
    return {};
}

} // namespace kestro
