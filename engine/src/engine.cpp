// The engine's C API over Qt. One QApplication per process, created by the first ks_view_create().
#include "kestro_engine.h"
#include "view.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QFont>
#include <QLibrary>
#include <QScreen>
#include <QTimer>

#include <cstdio>

#if defined(_WIN32)
#  include <windows.h>
#endif

using namespace kestro::engine;

namespace {

int g_argc = 1;
char g_arg0[] = "kestro";
char *g_argv[] = {g_arg0, nullptr};

bool g_ownLoop = false;

QApplication *ensureApplication()
{
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        return app;
    if (QCoreApplication::instance())
        return nullptr; // a non-widget application already exists: nothing can be shown
    auto *app = new QApplication(g_argc, g_argv);
    QApplication::setQuitOnLastWindowClosed(false);
#if defined(_WIN32)
    // A Win32 host runs its own GetMessage loop: Qt's work is dispatched through it, but objects
    // deleted "later" wait for an event loop of Qt's own. Flush them regularly while none runs.
    auto *flush = new QTimer(app);
    QObject::connect(flush, &QTimer::timeout, app, [] {
        if (!g_ownLoop)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    flush->start(100);
#endif
    return app;
}

QString executableDir()
{
    return QCoreApplication::applicationDirPath();
}

} // namespace

extern "C" {

KS_ENGINE_API int ks_engine_api_version(void)
{
    return KS_ENGINE_API_VERSION;
}

KS_ENGINE_API KsView *ks_view_create(const KsProject *project, int width, int height, intptr_t parent_window)
{
    if (!project || width <= 0 || height <= 0)
        return nullptr;
    if (currentView()) {
        std::fprintf(stderr, "kestro_engine: a view exists already\n");
        return nullptr;
    }
    if (!ensureApplication())
        return nullptr;

    ResolvedProject resolved;
    const QString base = executableDir();
    resolved.assetsPath = resolveProjectPath(project->assets_path, base);
    resolved.modulePath = resolveProjectPath(project->module_path, base);
    for (int i = 0; i < project->entry_argc && project->entry_argv; ++i)
        resolved.args.emplace_back(project->entry_argv[i] ? project->entry_argv[i] : "");

    if (resolved.modulePath.isEmpty() || !QFileInfo(resolved.modulePath).isFile()) {
        std::fprintf(stderr, "kestro_engine: module not found: %s\n", qPrintable(resolved.modulePath));
        return nullptr;
    }
    auto *library = new QLibrary(resolved.modulePath);
    // Never unloaded: timers and queued work of the module may outlive its root.
    library->setLoadHints(QLibrary::PreventUnloadHint);
    if (!library->load()) {
        std::fprintf(stderr, "kestro_engine: cannot load the module: %s\n", qPrintable(library->errorString()));
        delete library;
        return nullptr;
    }
    auto entry = reinterpret_cast<KsModuleEntry>(library->resolve(KS_MODULE_ENTRY_NAME));
    if (!entry) {
        std::fprintf(stderr, "kestro_engine: the module has no entry %s\n", KS_MODULE_ENTRY_NAME);
        delete library;
        return nullptr;
    }
    auto *view = new KsView(std::move(resolved), library, entry);
    if (!view->createWindow(width, height, parent_window)) {
        std::fprintf(stderr, "kestro_engine: cannot create the view's window\n");
        delete view;
        return nullptr;
    }
    return view;
}

KS_ENGINE_API intptr_t ks_view_native_window(KsView *view)
{
    return view ? view->nativeWindow() : 0;
}

KS_ENGINE_API int ks_view_handle_message(KsView *view, intptr_t window, unsigned message, uintptr_t wparam,
                                         intptr_t lparam, intptr_t *result)
{
    // Qt handles the messages of its own child window; nothing of the host's window is needed.
    (void)view;
    (void)window;
    (void)message;
    (void)wparam;
    (void)lparam;
    if (result)
        *result = 0;
    return 0;
}

KS_ENGINE_API void ks_view_set_next_frame_callback(KsView *view, KsFrameCallback callback, void *user)
{
    if (view)
        view->setNextFrameCallback(callback, user);
}

KS_ENGINE_API void ks_view_force_redraw(KsView *view)
{
    if (view)
        view->forceRedraw();
}

KS_ENGINE_API void ks_engine_reload_fonts(KsView *view)
{
    if (!qApp)
        return;
    // Qt reads the system's font list itself; re-apply the application font so every widget
    // lays its text out again, then redraw.
    QApplication::setFont(QApplication::font());
    if (view)
        view->forceRedraw();
}

KS_ENGINE_API unsigned ks_monitor_dpi(intptr_t monitor)
{
#if defined(_WIN32)
    using GetDpiForMonitorFn = HRESULT(WINAPI *)(HMONITOR, int, UINT *, UINT *);
    if (monitor) {
        if (HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
            auto fn = reinterpret_cast<GetDpiForMonitorFn>(GetProcAddress(shcore, "GetDpiForMonitor"));
            UINT x = 0, y = 0;
            if (fn && fn(reinterpret_cast<HMONITOR>(monitor), 0 /* MDT_EFFECTIVE_DPI */, &x, &y) == S_OK && x > 0)
                return x;
        }
    }
    HDC dc = GetDC(nullptr);
    if (dc) {
        int dpi = GetDeviceCaps(dc, LOGPIXELSX);
        ReleaseDC(nullptr, dc);
        if (dpi > 0)
            return static_cast<unsigned>(dpi);
    }
    return 96;
#else
    (void)monitor;
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        if (QScreen *screen = gui->primaryScreen())
            return static_cast<unsigned>(qRound(96 * screen->devicePixelRatio()));
    }
    return 96;
#endif
}

KS_ENGINE_API void ks_engine_resync_stdio(void)
{
#if defined(_WIN32)
    if (GetConsoleWindow()) {
        FILE *ignored = nullptr;
        if (freopen_s(&ignored, "CONOUT$", "w", stdout) != 0)
            return;
        freopen_s(&ignored, "CONOUT$", "w", stderr);
    }
#endif
    std::fflush(stdout);
    std::fflush(stderr);
}

KS_ENGINE_API void ks_view_destroy(KsView *view)
{
    if (!view)
        return;
    view->teardown();
    // The view object itself may be on the stack (a callback of its own): delete it later.
    view->deleteLater();
}

KS_ENGINE_API int ks_engine_run(void)
{
    if (!ensureApplication())
        return 1;
    g_ownLoop = true;
    const int code = QApplication::exec();
    g_ownLoop = false;
    return code;
}

KS_ENGINE_API void ks_engine_quit(int code)
{
    QCoreApplication::exit(code);
}

KS_ENGINE_API void ks_channel_set_handler(KsView *view, const char *channel, KsChannelHandler handler, void *user)
{
    if (view)
        view->channel().setHostHandler(channel, handler, user);
}

KS_ENGINE_API void ks_channel_reply(KsReply *reply, const uint8_t *data, size_t size)
{
    Channel::replyToModule(reply, data, size);
}

KS_ENGINE_API void ks_channel_send(KsView *view, const char *channel, const uint8_t *message, size_t size,
                                   KsReplyCallback done, void *user)
{
    if (view)
        view->channel().sendToModule(channel, message, size, done, user);
}

} // extern "C"
