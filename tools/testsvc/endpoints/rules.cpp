// Rule-set files.
#include "endpoints.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace kestro::testsvc {

namespace {

QString rulesDir(const TestService &svc)
{
    return svc.stateDir() + QStringLiteral("/rules");
}

// Slashes fail the pattern, and the test for a leading dot refuses "..", so a request can't name a
// path outside the rules folder. An empty name fails too.
bool plainName(const QString &name)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9._-]+$"));
    return shape.match(name).hasMatch() && !name.startsWith(QLatin1Char('.'));
}

} // namespace

// Replaces an earlier file of the same name. The digest is the lower-case hex SHA-256 of the bytes
// passed in. Use a name that plainName accepts, or the GET route will refuse it.
Json putRuleSet(TestService &svc, const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(rulesDir(svc));
    QFile f(rulesDir(svc) + QLatin1Char('/') + name);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    return Json{{"name", name.toStdString()}, {"sha256", digest.toStdString()}};
}

void addRuleEndpoints(TestService &svc)
{
    svc.route(QStringLiteral("GET /api/v1/rules/*"), [](const Request &r, TestService &s) {
        const QString name = r.path.mid(QStringLiteral("/api/v1/rules/").size());
        QFile f(rulesDir(s) + QLatin1Char('/') + name);
        // The name is checked first, so a refused one is never opened; it gets the same 404 as a
        // missing file.
        if (!plainName(name) || !f.open(QIODevice::ReadOnly))
            return Answer::refuse(QStringLiteral("no such rule set"), 404);
        return Answer::text(f.readAll(), 200, "application/octet-stream");
    });
}

} // namespace kestro::testsvc
