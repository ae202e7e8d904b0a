#include "ui/assets.h"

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

} // namespace kestro
