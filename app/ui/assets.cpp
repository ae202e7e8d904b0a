#include "ui/assets.h"

#include <QHash>
#include <QImageReader>

namespace kestro {

namespace {
QString &folder()
{
    static QString dir;
    return dir;
}
} // namespace

void setAssetsFolder(const QString &dir)
{
    folder() = dir;
}

QString assetsFolder()
{
    return folder();
}

QImage earthPicture()
{
    static QHash<QString, QImage> decoded;
    const QString path = folder() + QStringLiteral("/earth.png");
    const auto it = decoded.constFind(path);
    if (it != decoded.constEnd())
        return *it;
    // Our own asset, always a PNG: read as such, without asking every picture plug-in first.
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    const QImage picture = reader.read();
    decoded.insert(path, picture);
    return picture;
}

} // namespace kestro
