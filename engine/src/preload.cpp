#include "preload.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>
#include <thread>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace kestro::engine {

namespace {

// The handle is never closed: the module is never unloaded, and the view's own load of the same
// file takes it over. Only the UI thread starts and waits for the worker.
class Preloader {
public:
    ~Preloader()
    {
        // The process ends without a view: let a load under way finish rather than run the
        // library's initialisers against a process tearing down. (On Windows the worker has
        // already been ended by then and this returns at once.)
        wait();
    }

    void start(const QString &modulePath)
    {
        wait();
#if defined(_WIN32)
        std::wstring path = QDir::toNativeSeparators(modulePath).toStdWString();
        _thread = std::thread([path = std::move(path)] {
            // No "bad image" or "no disk" dialog from a worker: the view's own load reports.
            DWORD previous = 0;
            SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
            LoadLibraryW(path.c_str());
            SetThreadErrorMode(previous, nullptr);
        });
#else
        std::string path = QFile::encodeName(modulePath).toStdString();
        _thread = std::thread([path = std::move(path)] {
            // The flags of the view's own load, so that it takes this one over as it is. (Binding
            // every symbol here at once was measured slower: the view's load waits for all of it.)
            if (!dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL))
                dlerror();
        });
#endif
    }

    void wait()
    {
        if (_thread.joinable())
            _thread.join();
    }

private:
    std::thread _thread;
};

Preloader &preloader()
{
    static Preloader instance;
    return instance;
}

} // namespace

QString executableDirectory()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
#if defined(_WIN32)
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    return QFileInfo(QDir::fromNativeSeparators(QString::fromStdWString(buffer))).absolutePath();
#else
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
#endif
}

void startPreload(const QString &modulePath)
{
    preloader().start(modulePath);
}

void finishPreload()
{
    preloader().wait();
}

} // namespace kestro::engine
