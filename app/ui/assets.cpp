#include "ui/assets.h"

#include <future>
#include <mutex>

namespace kestro {

namespace {
QString &folder()
{
    static QString dir;
    return dir;
}

struct Earth {
    std::mutex mutex;
    QString path;
    std::shared_future<QImage> picture;
};

Earth &earth()
{
    static Earth e;
    return e;
}

// The decoding of the current folder's picture, started with the given policy when there is none yet.
std::shared_future<QImage> earthDecoding(std::launch policy)
{
    Earth &e = earth();
    const QString path = folder() + QStringLiteral("/earth.png");
    const std::lock_guard lock(e.mutex);
    if (!e.picture.valid() || e.path != path) {
        e.path = path;
        e.picture = std::async(policy, [path] { return QImage(path); }).share();
    }
    return e.picture;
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
    return earthDecoding(std::launch::deferred).get();
}

void prepareEarthPicture()
{
    earthDecoding(std::launch::async);
}

} // namespace kestro
