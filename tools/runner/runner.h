// The developer host: one engine view in a frameless 400 x 688 top-level window, the native channel
// answered as the Windows host answers it, and a tray icon where the desktop has one.
#pragma once

#include "kestro_engine.h"

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QSystemTrayIcon;
class QMenu;

namespace kestro::runner {

struct Options {
    bool help = false;                // "--help" / "-h": print usage() and exit
    bool background = false;          // "--background": stay in the tray
    QString screenshot;               // write the first frame to this PNG file
    bool exitAfterFirstFrame = false;
    int frameTimeoutMs = 30000;       // with exitAfterFirstFrame: give up after this long
    std::string module = "data/app.so";
    // "--power-cycle DIR": once the main screen shows, presses the power button, waits for the
    // connect, presses it again and waits for the disconnect; writes the screen at each stage to
    // DIR and every state and caption change to stdout; ends with 0, or 5 when a stage does not come in time.
    QString powerCycleDir;
    int stageTimeoutMs = 90000;
    std::vector<std::string> moduleArgs;   // every argument, handed on to the module
};

// The runner's own options, as "--help" prints them.
QString usage();

// Prepares the data folder before the module starts: the proxy way of working unless one is chosen
// (the tunnel device needs a network namespace here). False with a message when it could not.
bool prepareData(const Options &options, QString *error);

// Reads the command line (without the program name). Runner-only options are taken out of the
// module's arguments; "--background" stays in them, as the host hands it on too.
Options parseOptions(const std::vector<std::string> &args, QString *error);

// One runner per data folder, as the Windows host allows one instance: the first start holds the
// folder's lock and listens; a later start asks it to show its window and ends with 0.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString &dataFolder);
    ~SingleInstance() override;

    // True when this start is the first: it now holds the lock and listens for later starts.
    bool claim();
    // From a later start: asks the first to show its window; false when it did not answer in time.
    bool askFirstToShow(int timeoutMs = 5000);

signals:
    void showRequested();

private:
    QString _name;
    QLockFile _lock;
    QLocalServer _server;
};

class Runner : public QObject {
    Q_OBJECT
public:
    explicit Runner(Options options);
    ~Runner() override;

    // Creates the view; false when the engine could not.
    bool start();
    int exec();
    // Shows the window in front (a later start asked for it, or the tray).
    void bringToFront();

private:
    static void onFrame(void *user);
    static void onChannelCall(const uint8_t *message, size_t size, KsReply *reply, void *user);

    void firstFrame();
    void cycleStep();
    void quitAfterFirstPaint();
    void grabTo(const QString &name);
    void handleCall(const uint8_t *message, size_t size, KsReply *reply);
    void requestClose();
    void createTray();
    void fillTrayMenu();
    void sendTrayToggle();
    void quit(int code);

    Options _options;
    KsView *_view = nullptr;
    QPointer<QWidget> _window;
    std::unique_ptr<QSystemTrayIcon> _tray;
    std::unique_ptr<QMenu> _trayMenu;
    bool _tunnelConnected = false;
    bool _framed = false;
    int _stage = 0;
    qint64 _stageStart = 0;   // since the caption last changed
    qint64 _stageBegan = 0;
    QString _lastCaption;
    QString _lastState;
    std::vector<std::string> _argStore;
};

} // namespace kestro::runner
