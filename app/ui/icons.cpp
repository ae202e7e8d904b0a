/*
 * Registers the bundled icon font and draws its glyphs by code point, centred in a rectangle.
 */
#include "icons.h"

#include <QFontDatabase>
#include <QHash>

namespace kestro::icons {

namespace {
bool g_loaded = false;
}

bool load(const QString &assetsDir)
{
    // A failed load leaves the flag false, so a later call tries again; after a success assetsDir
    // is no longer looked at.
    if (g_loaded)
        return true;
    const int id = QFontDatabase::addApplicationFont(assetsDir + QStringLiteral("/icons/MaterialIcons-Regular.ttf"));
    // font() asks for the font by family name, so a valid id alone is not enough.
    g_loaded = id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(QString::fromLatin1(kFamily));
    return g_loaded;
}

bool loaded()
{
    return g_loaded;
}

QFont font(double size)
{
    QFont f(QString::fromLatin1(kFamily));
    // setPixelSize needs a value above zero, so a size of 0.4 becomes 1.
    f.setPixelSize(qMax(1, qRound(size)));
    // Without merging, a code point this font lacks is not taken from another font.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

void paint(QPainter &painter, const QRectF &rect, char16_t glyph, double size, const QColor &color)
{
    painter.save();
    painter.setFont(font(size));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, QString(QChar(glyph)));
    painter.restore();
}

char16_t tagGlyph(const QString &name)
{
    static const QHash<QString, char16_t> table = {
        {QStringLiteral("chat"), ChatBubbleOutline}, {QStringLiteral("video"), PlayCircleOutline},
        {QStringLiteral("music"), MusicNote},        {QStringLiteral("game"), SportsEsports},
        {QStringLiteral("shop"), ShoppingBag},       {QStringLiteral("news"), Article},
        {QStringLiteral("social"), Groups},          {QStringLiteral("work"), WorkOutline},
        {QStringLiteral("cloud"), CloudQueue},       {QStringLiteral("globe"), Public},
        {QStringLiteral("book"), MenuBook},          {QStringLiteral("bolt"), Bolt},
    };
    return table.value(name, 0);
}

} // namespace kestro::icons
