/*
 * Runs one module in one window. The constructor queues the module's entry and createWindow makes
 * the native window. On a later turn runEntry takes the module's root widget, puts it into the
 * window's layout and asks for a frame, and frameReady lays everything out and calls the host's
 * callback. The module's C callbacks carry no view, so they find it through a global that the
 * constructor sets and teardown clears. Queued calls can arrive after teardown, so they check for
 * the window or the root first.
 */
#include "view.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLayout>
#include <QLibrary>
#include <QMetaObject>
#include <QResizeEvent>
#include <QMoveEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <cstdio>
#include <exception>

namespace kestro::engine {

namespace {

KsView *g_view = nullptr;
// Owns the characters g_moduleHost.assets_path points to, so it must not be a local of runEntry.
std::string g_assetsPath;

void moduleSend(const char *channel, const uint8_t *message, size_t size, KsModuleReplyCallback done, void *user)
{
    if (g_view) {
        g_view->channel().sendToHost(channel, message, size, done, user);
        return;
    }
    if (done) {
        // No view: answered like a call nobody handles, on a later turn as always.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [done, user] { done(nullptr, 0, user); },
                                  Qt::QueuedConnection);
    }
}

void moduleSetHandler(const char *channel, KsModuleHandler handler, void *user)
{
    if (g_view)
        g_view->channel().setModuleHandler(channel, handler, user);
}

void moduleReply(KsModuleReply *reply, const uint8_t *data, size_t size)
{
    Channel::replyToHost(reply, data, size);
}

KsModuleHost g_moduleHost = {KS_ENGINE_API_VERSION, "", moduleSend, moduleSetHandler, moduleReply};

// Delivers the resize and move events Qt keeps back for widgets that were never shown, so that a
// hidden view's widgets have their final geometry too.
void sendPendingGeometry(QWidget *widget)
{
    if (widget->testAttribute(Qt::WA_PendingMoveEvent)) {
        QMoveEvent e(widget->pos(), QPoint());
        QCoreApplication::sendEvent(widget, &e);
        widget->setAttribute(Qt::WA_PendingMoveEvent, false);
    }
    if (widget->testAttribute(Qt::WA_PendingResizeEvent)) {
        QResizeEvent e(widget->size(), QSize());
        QCoreApplication::sendEvent(widget, &e);
        widget->setAttribute(Qt::WA_PendingResizeEvent, false);
    }
}

} // namespace

// Null and empty give an empty string, not the base folder. With the base /opt/app/bin,
// ..\mod\a.so is joined to /opt/app/bin/../mod/a.so and cleaned to /opt/app/mod/a.so.
QString resolveProjectPath(const char *path, const QString &baseDir)
{
    QString p = QString::fromUtf8(path ? path : "");
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (p.isEmpty())
        return {};
    if (QDir::isAbsolutePath(p))
        return QDir::cleanPath(p);
    return QDir::cleanPath(baseDir + QLatin1Char('/') + p);
}

KsView *currentView()
{
    return g_view;
}

} // namespace kestro::engine

using namespace kestro::engine;

KsView::KsView(ResolvedProject project, QLibrary *library, KsModuleEntry entry)
    : _project(std::move(project)), _library(library), _entry(entry)
{
    // These pointers lead into _project.args, which must not change from here on.
    for (const auto &arg : _project.args)
        _argv.push_back(arg.c_str());
    // Closing null as for main(): two arguments give three entries, and runEntry passes 2 as the
    // count.
    _argv.push_back(nullptr);
    g_view = this;
    // The module's entry runs on the first turn of the event loop, never inside the create call.
    QMetaObject::invokeMethod(this, &KsView::runEntry, Qt::QueuedConnection);
}

KsView::~KsView()
{
    teardown();
}

bool KsView::createWindow(int width, int height, intptr_t parent)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    // The host counts in device pixels, Qt in logical ones: 1200 at a ratio of 1.5 becomes 800. A
    // tiny size is kept at 1 or more.
    const QSize logical(qMax(1, int(std::lround(width / ratio))), qMax(1, int(std::lround(height / ratio))));

    _window = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
    _window->setAttribute(Qt::WA_NativeWindow);
    auto *layout = new QVBoxLayout(_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _window->resize(logical);
    // winId() forces the native window into being, so that there is a windowHandle() to put under
    // the host's window. On failure the caller deletes the view, and teardown frees what was made.
    if (!_window->winId() || !_window->windowHandle())
        return false;
    if (parent) {
        QWindow *host = QWindow::fromWinId(static_cast<WId>(parent));
        if (!host)
            return false;
        _host = host;
        _window->windowHandle()->setParent(host);
        _window->move(0, 0);
        _window->show();
    }
    return true;
}

intptr_t KsView::nativeWindow() const
{
    return _window ? static_cast<intptr_t>(_window->winId()) : 0;
}

void KsView::runEntry()
{
    // The object outlives its teardown until deleteLater() takes effect, so this queued call can
    // find the window gone.
    if (_entryDone || !_window)
        return;
    _entryDone = true;
    g_assetsPath = _project.assetsPath.toStdString();
    g_moduleHost.assets_path = g_assetsPath.c_str();
    void *root = nullptr;
    // An exception must not travel on through Qt's event loop. It leaves root null, and without a
    // root the frame callback is not called.
    try {
        root = _entry(&g_moduleHost, static_cast<int>(_argv.size()) - 1, _argv.data());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kestro_engine: the module's entry failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "kestro_engine: the module's entry failed\n");
    }
    if (!root) {
        std::fprintf(stderr, "kestro_engine: the module gave no root view\n");
        return;
    }
    if (!_window) // torn down from inside the entry
        return;
    // The module must have made this void * from a QWidget *: the cast cannot adjust a pointer to
    // another type.
    _root = static_cast<QWidget *>(root);
    _window->layout()->addWidget(_root);
    _root->show();
    layOut();
    scheduleFrame();
}

void KsView::layOut()
{
    if (!_window)
        return;
    _window->ensurePolished();
    if (_window->layout())
        _window->layout()->activate();
    sendPendingGeometry(_window);
    // The module's widgets may create or delete others while they handle these events.
    QList<QPointer<QWidget>> children;
    for (QWidget *child : _window->findChildren<QWidget *>())
        children.append(child);
    for (const QPointer<QWidget> &child : children) {
        if (!child)
            continue;
        child->ensurePolished();
        if (!child)
            continue;
        sendPendingGeometry(child);
        if (child && child->layout())
            child->layout()->activate();
    }
}

// Replaces a callback still waiting; null cancels it. One set before the module's entry has run
// waits until runEntry has a root and calls scheduleFrame again.
void KsView::setNextFrameCallback(KsFrameCallback callback, void *user)
{
    _frameCallback = callback;
    _frameUser = user;
    scheduleFrame();
}

void KsView::scheduleFrame()
{
    if (!_frameCallback || !_root || _frameScheduled)
        return;
    _frameScheduled = true;
    // Queued behind the layout requests the new root has posted.
    QMetaObject::invokeMethod(this, &KsView::frameReady, Qt::QueuedConnection);
}

void KsView::frameReady()
{
    _frameScheduled = false;
    if (!_root || !_frameCallback)
        return;
    layOut();
    // Copied and cleared before the call, so that it fires once per registration and may register
    // the next one from inside.
    KsFrameCallback callback = _frameCallback;
    void *user = _frameUser;
    _frameCallback = nullptr;
    _frameUser = nullptr;
    callback(user);
}

void KsView::forceRedraw()
{
    if (!_window)
        return;
    layOut();
    _window->update();
    for (QWidget *child : _window->findChildren<QWidget *>())
        child->update();
    scheduleFrame();
}

// Runs twice for a view destroyed through the C API, here and again from the destructor, so each
// step has to stand a repeat. The channel closes first, so that no handler is called for widgets
// already gone.
void KsView::teardown()
{
    _channel.close();
    _frameCallback = nullptr;
    delete _root.data();
    delete _window;
    _window = nullptr;
    // Deleted after the window, whose QWindow is its child and would otherwise be deleted along
    // with it.
    delete _host.data();
    // Another view may have been created before this one's destructor runs; that view must stay
    // registered.
    if (g_view == this)
        g_view = nullptr;
    // The library stays loaded: the module's code may still be referenced by queued work.
    delete _library;
    _library = nullptr;
}
