#include "ui/assets.h"

#include <QHash>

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
    // Decoded on the first use, on the UI thread: the picture readers are set up there.
    static QHash<QString, QImage> decoded;
    const QString path = folder() + QStringLiteral("/earth.png");
    const auto it = decoded.constFind(path);
    if (it != decoded.constEnd())
        return *it;
    const QImage picture(path);
    decoded.insert(path, picture);
    return picture;
}

} // namespace kestro
