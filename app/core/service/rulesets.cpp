// The rule-set download: the data folder's "rules" follows the remote configuration's list, each file
// checked against its SHA-256 before it is put in place.
#include "core/service/rulesets.h"

#include "core/service/api.h"
#include "core/ways/ops.h"
#include "core/platform/paths.h"
#include "core/service/remote.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <filesystem>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kestro {

bool validRuleSetName(const QString &name)
{
    static const QRegularExpression shape(QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9][a-z0-9._-]{0,60}\\.srs")));
    return shape.match(name).hasMatch();
}

QString ruleSetDir()
{
    return dataPath(QStringLiteral("rules"));
}

namespace {

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The lower-case digest of a stored rule set, "" when it cannot be read.
QString storedDigest(const QString &path)
{
    return fileSha256(path).toLower();
}

// Writes the bytes to path + ".tmp", flushed to disk, and renames that over path.
void putInPlace(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(ruleSetDir()))
        throw std::runtime_error("rules folder");
    const QString tmp = path + QStringLiteral(".tmp");
    {
        QFile f(tmp);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush())
            throw std::runtime_error("write");
#ifdef Q_OS_WIN
        _commit(f.handle());
#else
        ::fsync(f.handle());
#endif
    }
    std::filesystem::rename(tmp.toStdWString(), path.toStdWString());
}

} // namespace

QCoro::Task<> Remote::syncRules()
{
    const Json cfg = load();
    const auto rules = cfg.find("rules");
    if (rules == cfg.end() || !rules->is_array())
        co_return;
    for (const Json &entry : *rules) {
        if (!entry.is_object())
            continue;
        const auto nameAt = entry.find("name");
        const auto digestAt = entry.find("sha256");
        const QString name = nameAt != entry.end() && nameAt->is_string() ? QString::fromStdString(nameAt->get<std::string>()) : QString();
        const QString digest = digestAt != entry.end() && digestAt->is_string() ? QString::fromStdString(digestAt->get<std::string>()).toLower() : QString();
        if (!validRuleSetName(name) || digest.size() != 64)
            continue;
        try {
            const QString path = joinPath(ruleSetDir(), name);
            if (QFile::exists(path) && storedDigest(path) == digest)
                continue;
            const QByteArray bytes = co_await Api::download(QStringLiteral("/api/v1/rules/") + name);
            if (sha256Hex(bytes) != digest)
                continue; // never put a file in place that does not match its digest
            putInPlace(path, bytes);
        } catch (...) {
            // offline, refused or a file-system failure: the old file stays in use
        }
    }
}

} // namespace kestro
