#include "core/storage/log.h"

#include "core/storage/datafiles.h"
#include "core/storage/write_gate.h"
#include "core/platform/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>

namespace kestro {

namespace {

QString localTimestamp()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const qint64 micros = duration_cast<microseconds>(now.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::LocalTime);
    const int extra = static_cast<int>(((micros % 1000) + 1000) % 1000);
    const int year = local.date().year();
    QString text;
    if (year >= -9999 && year <= 9999)
        text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    else
        text = QStringLiteral("%1%2").arg(year < 0 ? QLatin1Char('-') : QLatin1Char('+')).arg(qAbs(year), 6, 10, QLatin1Char('0'))
               + local.toString(QStringLiteral("-MM-ddTHH:mm:ss.zzz"));
    if (extra != 0)
        text += QStringLiteral("%1").arg(extra, 3, 10, QLatin1Char('0'));
    return text;
}

// Keeps roughly the newer half, from a line boundary on. Bytes, not text: a line torn by a crash
// mid-append must not stop the log for good; a line break byte is never inside a UTF-8 sequence.
void cutIfLarge(const QString &path)
{
    QFileInfo info(path);
    if (!info.exists() || info.size() <= kLogLimit)
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("log not readable");
    const QByteArray bytes = file.readAll();
    file.close();
    const qsizetype brk = bytes.indexOf('\n', bytes.size() / 2);
    writeAtomic(path, brk < 0 ? QByteArray() : bytes.mid(brk + 1));
}

} // namespace

QString logPath()
{
    return dataPath(QStringLiteral("client.log"));
}

QString formatLogLine(const QString &tag, const QString &message)
{
    QString msg = message;
    msg.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    msg.replace(QLatin1Char('\n'), QLatin1Char(' '));
    msg.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return localTimestamp() + QStringLiteral(" b%1 ").arg(kBuildNumber) + tag + QStringLiteral(": ") + msg;
}

void logEvent(const QString &tag, const QString &message)
{
    try {
        // The line carries the moment of the event; while the start-up still sets the folder's access
        // rights it is kept and appended once they are set.
        appendData([path = logPath(), line = formatLogLine(tag, message) + QLatin1Char('\n')] {
            try {
                awaitDataWrites();
                QDir().mkpath(QFileInfo(path).absolutePath());
                cutIfLarge(path);
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
                    return;
                file.write(line.toUtf8());
            } catch (...) {
            }
        });
    } catch (...) {
    }
}

void logTrace(const QString &tag, const QString &trace)
{
    QStringList lines = trace.split(QLatin1Char('\n'));
    for (QString &l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    logEvent(tag + QStringLiteral("-trace"), lines.mid(0, 8).join(QStringLiteral(" | ")));
}

} // namespace kestro
