/*
 * Builds the list of registered programs by running the Windows reg tool and reading its text
 * output. Callers use list(), which awaits query(); that runs reg once per hive and hands each
 * output to parse(), and the combined entries then go through clean(). Nothing is cached, so each
 * call starts the processes again.
 */
#include "core/ways/installed_apps.h"

#include "core/storage/log.h"
#include "core/platform/process.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace kestro {

namespace InstalledApps {

QCoro::Task<QList<InstalledApp>> query()
{
    QList<InstalledApp> entries;
    for (const char *hive : {"HKLM", "HKCU"}) {
        const QString key = QString::fromLatin1(hive) + QStringLiteral("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths");
        const QStringList args = {QStringLiteral("query"), key, QStringLiteral("/s")};
        const ProcessResult r = co_await runProcess(systemProgram(QStringLiteral("reg")), args);
        if (r.exitCode == 0)
            entries += parse(decodeOutput(r.out));
    }
    co_return entries;
}

QList<InstalledApp> parse(const QString &output)
{
    QList<InstalledApp> entries;
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n|\r"));
    for (const QString &raw : output.split(lineBreak)) {
        const QString line = raw.trimmed();
        // Value lines can end in ".exe" as well, but they begin with a value name, so only key
        // lines pass both tests.
        if (!line.startsWith(QStringLiteral("HKEY_")) || !line.toLower().endsWith(QStringLiteral(".exe")))
            continue;
        const QString exe = line.mid(line.lastIndexOf(QLatin1Char('\\')) + 1);
        // The test above makes the last four characters the suffix: "Foo.EXE" gives the name "Foo"
        // and keeps "Foo.EXE" as the file.
        entries.append({exe.left(exe.size() - 4), exe});
    }
    return entries;
}

QList<InstalledApp> clean(const QList<InstalledApp> &entries)
{
    QList<InstalledApp> kept;
    QSet<QString> seen;
    for (const InstalledApp &entry : entries) {
        const QString exe = entry.exe.trimmed();
        QString name = entry.name.trimmed();
        if (name.isEmpty())
            name = exe;
        if (exe.isEmpty() || exe.size() > 200)
            continue;
        // Only a bare file name gets through: control characters, quotes and path separators rule
        // an entry out.
        const bool bad = std::any_of(exe.begin(), exe.end(), [](QChar c) {
            return c.unicode() < 32 || c == QLatin1Char('"') || c == QLatin1Char('/') || c == QLatin1Char('\\');
        });
        if (bad)
            continue;
        const QString folded = exe.toLower();
        // query() puts the machine hive first, so for "Foo.exe" there and "foo.EXE" in the user
        // hive the machine entry stays.
        if (seen.contains(folded))
            continue;
        seen.insert(folded);
        kept.append({name, exe});
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const InstalledApp &a, const InstalledApp &b) { return a.name.toLower() < b.name.toLower(); });
    return kept;
}

QCoro::Task<QList<InstalledApp>> list()
{
    // The co_await stands inside the try, so an exception from query() also ends here and gives
    // the empty list.
    try {
        co_return clean(co_await query());
    } catch (const std::exception &e) {
        logEvent(QStringLiteral("apps"), QString::fromUtf8(e.what()));
    } catch (...) {
    }
    co_return QList<InstalledApp>{};
}

} // namespace InstalledApps

} // namespace kestro
