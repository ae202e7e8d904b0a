// One view of the engine: the view's window, the module loaded into it, its root widget and the
// channel handlers of both sides.
#pragma once

#include "channel.h"
#include "kestro_engine.h"
#include "kestro_module.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

class QLibrary;

namespace kestro::engine {

// The project of ks_view_create with its paths resolved.
struct ResolvedProject {
    QString assetsPath;
    QString modulePath;
    std::vector<std::string> args;
};

// A project path made absolute against the executable's folder; either separator is accepted.
QString resolveProjectPath(const char *path, const QString &baseDir);

} // namespace kestro::engine

struct KsView : public QObject {
    Q_OBJECT
public:
    KsView(kestro::engine::ResolvedProject project, QLibrary *library, KsModuleEntry entry);
    ~KsView() override;

    // Creates the view's window (a child of `parent`, or a frameless top-level window when 0).
    bool createWindow(int width, int height, intptr_t parent);
    intptr_t nativeWindow() const;

    void setNextFrameCallback(KsFrameCallback callback, void *user);
    void forceRedraw();
    // Tears the module's root down; the object itself goes later (it may be on the stack).
    void teardown();

    kestro::engine::Channel &channel() { return _channel; }
    QWidget *root() const { return _root; }

private:
    void runEntry();
    void scheduleFrame();
    void frameReady();
    void layOut();

    kestro::engine::ResolvedProject _project;
    std::vector<const char *> _argv;
    QLibrary *_library = nullptr;
    KsModuleEntry _entry = nullptr;
    QWidget *_window = nullptr;
    QPointer<QWindow> _host;               // the host's window, when the view is its child
    QPointer<QWidget> _root;
    bool _entryDone = false;
    bool _frameScheduled = false;
    KsFrameCallback _frameCallback = nullptr;
    void *_frameUser = nullptr;
    kestro::engine::Channel _channel;
};

namespace kestro::engine {
// The one live view (the module's calls go to it); null when there is none.
KsView *currentView();
}
