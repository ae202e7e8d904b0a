/*
 * Reads the stored line list and answers which lines exist, which outbound ids a connection method
 * stands for and which choices a user sees. Stored text goes through parse, which drops bad
 * entries, and all() puts the built-in pair in place of an empty result. The overloads without a
 * list read the file afresh on each call and hand the result to the overloads that take one, so a
 * save takes effect at the next call and nothing is cached.
 */
#include "core/engine/lines.h"

#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "core/service/remote.h"

#include <QRegularExpression>

namespace kestro {

namespace {

const QString kLinesFile = QStringLiteral("lines.json");

bool validId(const QString &text)
{
    // The whole text: a plain "$" would also let a trailing line break through.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9]{1,12}")));
    return re.match(text).hasMatch();
}

bool preferFastLine()
{
    return Remote::flag(QStringLiteral("prefer_fast_line"), true);
}

} // namespace

QList<Line> Lines::builtIn()
{
    return {Line{QStringLiteral("p1"), QStringLiteral("稳定线路"), QStringLiteral("tcp"), false, {}, false},
            Line{QStringLiteral("p2"), QStringLiteral("极速线路"), QStringLiteral("udp"), false, {}, false}};
}

// Drops a bad entry alone and keeps the order of the others, which later becomes the order of the
// outbound ids. Repeated ids are not removed here.
QList<Line> Lines::parse(const Json &doc)
{
    QList<Line> out;
    if (!doc.is_array())
        return out;
    for (const Json &entry : doc) {
        if (!entry.is_object())
            continue;
        Line line;
        line.id = jsonText(entry, "id");
        line.label = jsonText(entry, "label");
        line.transport = jsonText(entry, "transport");
        line.hidden = jsonTrue(entry, "hidden");
        line.group = jsonText(entry, "group");
        line.fallback = jsonTrue(entry, "fallback");
        if (!validId(line.id) || line.label.isEmpty())
            continue;
        if (line.transport != QLatin1String("tcp") && line.transport != QLatin1String("udp"))
            continue;
        // The group is checked for hidden lines only, because it is the method name through which
        // outsFor finds them; a visible line may leave it empty.
        if (line.hidden && !validId(line.group))
            continue;
        out.append(line);
    }
    return out;
}

QList<Line> Lines::all()
{
    const QString text = readData(kLinesFile);
    const Json doc = parseLocalJson(text);
    QList<Line> lines = parse(doc);
    // An array whose entries all fail the checks ends here too, so callers never get an empty
    // list.
    return lines.isEmpty() ? builtIn() : lines;
}

void Lines::save(const Json &lines)
{
    if (!lines.is_array() || lines.empty())
        return;
    // The replace handler turns invalid UTF-8 into replacement characters, where the default
    // handler would make dump throw.
    writeData(kLinesFile, QString::fromStdString(lines.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

QSet<QString> Lines::fallbackIds()
{
    QSet<QString> ids;
    for (const Line &line : all()) {
        if (line.fallback)
            ids.insert(line.id);
    }
    return ids;
}

QMap<QString, QString> Lines::transports()
{
    QMap<QString, QString> map;
    for (const Line &line : all())
        map.insert(line.id, line.transport);
    return map;
}

// Hidden lines are included throughout. With p1 on tcp and p2 on udp, "auto" gives p2, p1 when
// preferFast is set and p1, p2 when it is not; within each transport the list order stays.
QStringList Lines::outsFor(const QList<Line> &lines, const QString &proto, bool preferFast)
{
    QStringList ids;
    if (proto == QLatin1String("auto")) {
        if (preferFast) {
            for (const Line &line : lines) {
                if (line.transport == QLatin1String("udp"))
                    ids.append(line.id);
            }
            for (const Line &line : lines) {
                if (line.transport != QLatin1String("udp"))
                    ids.append(line.id);
            }
        } else {
            for (const Line &line : lines)
                ids.append(line.id);
        }
        return ids;
    }
    // A named method takes the line with that id plus the lines whose group names it, in list
    // order. A name that matches nothing gives an empty list, so normalise it first.
    for (const Line &line : lines) {
        if (line.id == proto || line.group == proto)
            ids.append(line.id);
    }
    return ids;
}

QStringList Lines::outsFor(const QString &proto)
{
    return outsFor(all(), proto, preferFastLine());
}

QString Lines::normProto(const QList<Line> &lines, const QString &proto)
{
    if (proto == QLatin1String("auto"))
        return proto;
    for (const Line &line : lines) {
        if (!line.hidden && line.id == proto)
            return proto;
    }
    return QStringLiteral("auto");
}

QString Lines::normProto(const QString &proto)
{
    return normProto(all(), proto);
}

QString Lines::proto()
{
    // Normalised at each read, so a setting that names a line since removed or hidden acts as
    // "auto" without being rewritten.
    return normProto(setting(QStringLiteral("proto"), "auto"));
}

QList<LineChoice> Lines::choices(const QList<Line> &lines)
{
    QList<LineChoice> out{{QStringLiteral("auto"), QStringLiteral("自动选线"), {}}};
    for (const Line &line : lines) {
        if (!line.hidden)
            out.append({line.id, line.label, {}});
    }
    return out;
}

QList<LineChoice> Lines::choices()
{
    return choices(all());
}

} // namespace kestro
