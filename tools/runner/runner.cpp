/*
 * Hosts one engine view in a Qt window, with a tray icon, a lock that keeps a data folder to one
 * process, and a scripted power cycle. Runner::start() creates the view, finds its widget and
 * registers the frame and channel callbacks, which get the Runner back through their user pointer.
 * The first frame decides what follows: showing the window, saving a picture, quitting, or
 * starting the timer behind cycleStep(). Channel calls update the tunnel state that the tray menu
 * is built from, and a close request either hides the window or quits.
 */
#include "runner.h"

#include "channel_codec.h"
#include "core/engine/config.h"
#include "core/platform/paths.h"
#include "core/platform/startup_profile.h"
#include "core/storage/errors.h"
#include "core/storage/settings.h"
#include "policy.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QIcon>
#include <QDateTime>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <utility>

namespace kestro::runner {

namespace {

QIcon trayImage()
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0xFF1D5BFF));
    p.setPen(Qt::NoPen);
    p.drawEllipse(4, 4, 56, 56);
    p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts angles in sixteenths of a degree, counterclockwise from three o'clock. The arc
    // starts at 120 and spans 300 degrees, ending at 420, which is 60; the gap from 60 to 120 at
    // the top is where the line goes.
    p.drawArc(QRect(18, 18, 28, 28), 120 * 16, 300 * 16);
    p.drawLine(32, 14, 32, 30);
    return QIcon(pixmap);
}

// Nothing means the file could not be opened; an existing but empty file gives an empty string, so
// the two stay distinct for requestClose().
std::optional<std::string> readSettingsBytes()
{
    QFile file(settingsPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The power button's states the cycle waits for (its "state" property, the same in every language).
const QString kIdleState = QStringLiteral("idle");
const QString kConnectedState = QStringLiteral("connected");
constexpr int kCycleTickMs = 100;
constexpr qint64 kSettleMs = 1000;        // a caption must hold this long before the picture
constexpr qint64 kConnectedShowMs = 2500; // the success sequence and the ground's ripple end first

// sendEvent() delivers at once, so the target has handled both press and release when this
// returns. The release carries NoButton because the buttons argument tells what is still held
// after the event. The target must not be null.
void press(QWidget *target)
{
    const QPointF local = QRectF(target->rect()).center();
    const QPointF global = target->mapToGlobal(local);
    QMouseEvent down(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &up);
}

// Calls back once, on the loop turn after the first paint of a widget of the window.
class PaintWatch : public QObject {
public:
    // Owned by the window, so the watch goes away with it even if no paint ever comes.
    PaintWatch(QWidget *window, std::function<void()> done) : QObject(window), _window(window), _done(std::move(done)) {}

protected:
    bool eventFilter(QObject *target, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(target);
        // The filter sits on the application and sees events of every widget, hence the check that
        // the painted one belongs to this window.
        if (event->type() == QEvent::Paint && _done && widget && widget->window() == _window) {
            // The filter runs before the widget gets its paint event, so the callback waits for a
            // later loop turn. Emptying _done at the same time keeps a second paint from
            // scheduling it again.
            QTimer::singleShot(0, this, std::exchange(_done, nullptr));
            qApp->removeEventFilter(this);
        }
        // False lets the event go on to its target; true would swallow the very paint being waited
        // for.
        return false;
    }

private:
    QWidget *_window;
    std::function<void()> _done;
};

} // namespace

namespace {

// Local names of a data folder: its lock file and the socket the first start listens on.
QString instanceName(const QString &dataFolder)
{
    // The absolute path makes relative and absolute spellings of a folder agree. The first 16 hex
    // digits of the hash keep the name short and free of path separators, and every start on the
    // same folder computes the same one.
    const QByteArray folder = QDir(dataFolder).absolutePath().toUtf8();
    return QStringLiteral("kestro-runner-") +
           QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16));
}

constexpr char kShowRequest[] = "show\n";

} // namespace

SingleInstance::SingleInstance(const QString &dataFolder)
    : _name(instanceName(dataFolder)), _lock(QDir(QDir::tempPath()).filePath(instanceName(dataFolder) + QStringLiteral(".lock")))
{
    // Only a lock whose process is gone is taken over, never one that is merely old.
    _lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    _server.close();
}

bool SingleInstance::claim()
{
    // The lock decides who is first, so it comes before any work on the socket: without it, a
    // later start would remove the name the running one listens on. The 0 means one attempt
    // without waiting.
    if (!_lock.tryLock(0))
        return false;
    // The lock is ours: a socket left by a runner that died is stale.
    QLocalServer::removeServer(_name);
    // Limits the socket to the current user, and has to be set before listen() to take effect.
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    // A failure here is only reported. The lock alone makes this start the first, so claim() still
    // returns true and the runner works without being reachable.
    if (!_server.listen(_name))
        std::fprintf(stderr, "kestro-runner: a later start cannot reach this one: %s\n", qPrintable(_server.errorString()));
    connect(&_server, &QLocalServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied. Each
        // socket deletes itself once its connection ends.
        while (QLocalSocket *socket = _server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains(kShowRequest)) {
                    std::printf("kestro-runner: a second start asked for the window\n");
                    std::fflush(stdout);
                    emit showRequested();
                }
                // Closing the connection is what ends the wait for disconnection in
                // askFirstToShow().
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

bool SingleInstance::askFirstToShow(int timeoutMs)
{
    // The first start may still be between its lock and its socket: try until the deadline.
    const QDeadlineTimer deadline(timeoutMs);
    // Each attempt uses a new socket and waits up to 200 ms, with a pause of 50 ms in between, so
    // a first start that begins to listen late is still found.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(_name);
        if (socket.waitForConnected(200)) {
            socket.write(kShowRequest);
            // Each wait gets at least 100 ms even when the deadline is near or past: connected
            // after 4950 of 5000 ms, the write may still take 100, not 50. The call can therefore
            // run slightly over timeoutMs.
            const bool sent = socket.waitForBytesWritten(int(std::max<qint64>(100, deadline.remainingTime())));
            // The first start closes the connection once it has read the request.
            socket.waitForDisconnected(int(std::max<qint64>(100, deadline.remainingTime())));
            if (sent)
                return true;
        }
        QThread::msleep(50);
    }
    return false;
}

bool prepareData(const Options &options, QString *error)
{
    QDir().mkpath(dataDir());
    if (!settingsMap().contains("netmode"))
        saveSetting(QStringLiteral("netmode"), "proxy");
    Q_UNUSED(options);
    Q_UNUSED(error);
    return true;
}

QString usage()
{
    return QStringLiteral(
        "Usage: kestro-runner [options] [module arguments...]\n"
        "Runs the client module in a 400 x 688 window, as the Windows host does.\n"
        "\n"
        "  --background               start in the tray (also handed on to the module)\n"
        "  --screenshot FILE          write the first frame to FILE as PNG\n"
        "  --exit-after-first-frame   end once the first frame is ready\n"
        "  --frame-timeout MS         with --exit-after-first-frame: give up after MS (default 30000)\n"
        "  --module PATH              the module library (default data/app.so)\n"
        "  --power-cycle DIR          on the main screen press the power button, wait for the connect,\n"
        "                             press it again, wait for the disconnect; pictures into DIR\n"
        "  --stage-timeout MS         with --power-cycle: give each stage MS (default 90000)\n"
        "  -h, --help                 print this help and exit\n"
        "\n"
        "Every other argument is handed on to the module. QT_QPA_PLATFORM=offscreen runs without a display.\n");
}

Options parseOptions(const std::vector<std::string> &args, QString *error)
{
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Moves i on to the value, so the loop does not look at it again as an option: "--module x
        // --foo" sets module to x and hands only "--foo" on. With nothing left it sets the error
        // and returns an empty string while parsing goes on, so the caller must check the error
        // before using the options.
        auto value = [&](const char *name) -> std::string {
            if (i + 1 >= args.size()) {
                if (error)
                    *error = QStringLiteral("%1 needs a value").arg(QString::fromUtf8(name));
                return {};
            }
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--screenshot") {
            o.screenshot = QString::fromStdString(value("--screenshot"));
        } else if (a == "--exit-after-first-frame") {
            o.exitAfterFirstFrame = true;
        } else if (a == "--module") {
            o.module = value("--module");
        } else if (a == "--power-cycle") {
            o.powerCycleDir = QString::fromStdString(value("--power-cycle"));
        } else if (a == "--stage-timeout") {
            o.stageTimeoutMs = QString::fromStdString(value("--stage-timeout")).toInt();
        } else if (a == "--frame-timeout") {
            o.frameTimeoutMs = QString::fromStdString(value("--frame-timeout")).toInt();
        } else {
            o.moduleArgs.push_back(a);
        }
    }
    // "--background" has no branch above and lands in moduleArgs like any unknown argument, so the
    // flag can only be read once the loop is done.
    o.background = host::hasBackgroundFlag(o.moduleArgs);
    return o;
}

Runner::Runner(Options options) : _options(std::move(options)) {}

Runner::~Runner()
{
    // The icon goes before the menu it refers to. Left to the member order, _trayMenu, declared
    // later, would be destroyed first.
    _tray.reset();
    if (_view)
        ks_view_destroy(_view);
}

bool Runner::start()
{
    // The entries point into the strings of _options, which the Runner owns, so moduleArgs must
    // not change while they are in use.
    std::vector<const char *> argv;
    for (const auto &a : _options.moduleArgs)
        argv.push_back(a.c_str());
    KsProject project{};
    project.assets_path = "data/assets";
    project.icu_data_path = "data/icudtl.dat";
    project.module_path = _options.module.c_str();
    project.entry_argc = static_cast<int>(argv.size());
    project.entry_argv = argv.data();

    // The window's physical size from the screen's DPI, as the Windows host does.
    const unsigned dpi = ks_monitor_dpi(0);
    // Only width and height are taken from this rectangle; the position is set further down, once
    // the widget is known.
    const host::Rect rect = host::windowRect(dpi, host::Rect{0, 0, 0, 0});
    _view = ks_view_create(&project, rect.width(), rect.height(), 0);
    if (!_view)
        return false;
    profileMark("module load and window");

    const auto wid = static_cast<WId>(ks_view_native_window(_view));
    // The engine gives a native handle, so the widget is found by comparing ids. internalWinId()
    // only reads the id, whereas winId() would create a native window for each widget that has
    // none. Without a match _window stays null, which is why its later uses check it.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->internalWinId() == wid)
            _window = w;
    }
    if (_window) {
        _window->setWindowTitle(QStringLiteral("Kestro"));
        _window->setWindowIcon(trayImage());
        // Centred in the screen's work area, as the Windows host places its window (in logical
        // pixels here: Qt scales them).
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // 96 DPI stands for a scale of 1, which gives logical pixels. The edges are built as
            // left plus width because QRect::right() is one less: for left 0 and width 1920 it
            // gives 1919, not 1920.
            const host::Rect placed = host::windowRect(96, host::Rect{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()});
            _window->move(placed.left, placed.top);
        }
    }
    // Both callbacks keep this as their user pointer, so the Runner must stay at its address for
    // as long as the view can call back.
    ks_channel_set_handler(_view, std::string(host::kNativeChannel).c_str(), &Runner::onChannelCall, this);
    ks_view_set_next_frame_callback(_view, &Runner::onFrame, this);
    createTray();
    if (_options.exitAfterFirstFrame) {
        // The timer is not stopped when the frame arrives; _framed turns its late call into
        // nothing. With this as context, it does not fire after the Runner is gone.
        QTimer::singleShot(_options.frameTimeoutMs, this, [this] {
            if (!_framed) {
                std::fprintf(stderr, "kestro-runner: no first frame in time\n");
                quit(3);
            }
        });
    }
    return true;
}

int Runner::exec()
{
    return ks_engine_run();
}

void Runner::onFrame(void *user)
{
    static_cast<Runner *>(user)->firstFrame();
}

void Runner::onChannelCall(const uint8_t *message, size_t size, KsReply *reply, void *user)
{
    static_cast<Runner *>(user)->handleCall(message, size, reply);
}

void Runner::firstFrame()
{
    _framed = true;
    profileMark("first frame");
    if (_window && !_options.background) {
        _window->show();
        _window->raise();
        _window->activateWindow();
    }
    // Works in the background as well: grab() renders the widget itself rather than copying the
    // screen, so the window need not be visible.
    if (!_options.screenshot.isEmpty() && _window) {
        QDir().mkpath(QFileInfo(_options.screenshot).absolutePath());
        if (!_window->grab().save(_options.screenshot, "PNG")) {
            std::fprintf(stderr, "kestro-runner: cannot write %s\n", qPrintable(_options.screenshot));
            quit(4);
            // Leaves before the branches below, which could otherwise ask for exit code 0 after
            // the 4.
            return;
        }
    }
    if (_options.exitAfterFirstFrame) {
        // Only a shown window is painted. In the background the watch could wait forever, so that
        // case quits directly.
        if (profiling() && _window && !_options.background) {
            // The profile goes on to the first paint of the shown window.
            quitAfterFirstPaint();
            return;
        }
        quit(0);
        return;
    }
    // The stage check keeps a repeated call from starting a second timer, which would run the
    // cycle at twice the pace.
    if (!_options.powerCycleDir.isEmpty() && _stage == 0) {
        _stage = 1;
        _stageStart = QDateTime::currentMSecsSinceEpoch();
        _stageBegan = _stageStart;
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &Runner::cycleStep);
        timer->start(kCycleTickMs);
    }
}

void Runner::quitAfterFirstPaint()
{
    auto *watch = new PaintWatch(_window, [this] {
        profileMark("first paint");
        quit(0);
    });
    // Installed on the application and not on the window, since a filter on the window alone would
    // miss paints of its child widgets.
    qApp->installEventFilter(watch);
}

void Runner::grabTo(const QString &name)
{
    QDir().mkpath(_options.powerCycleDir);
    const QString path = QDir(_options.powerCycleDir).filePath(name);
    // A picture that cannot be written is only reported; the cycle goes on and its exit code does
    // not change.
    if (!_window || !_window->grab().save(path, "PNG"))
        std::fprintf(stderr, "kestro-runner: cannot write %s\n", qPrintable(path));
}

// One look at the page per tick: the stages follow the power button's state; the caption under it
// is printed as it changes.
void Runner::cycleStep()
{
    // Looked up again on each tick, so no pointer to a page widget is kept between ticks. A
    // missing or hidden button reads as an empty state, which matches no stage; a state of idle or
    // connected thus also proves that power is not null, as press() needs.
    QWidget *power = _window ? _window->findChild<QWidget *>(QStringLiteral("power")) : nullptr;
    QWidget *caption = _window ? _window->findChild<QWidget *>(QStringLiteral("caption")) : nullptr;
    const QString text = caption && caption->isVisible() ? caption->accessibleName() : QString();
    const QString state = power && power->isVisible() ? power->property("state").toString() : QString();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (text != _lastCaption) {
        _lastCaption = text;
        if (!text.isEmpty())
            std::printf("caption: %s\n", text.toUtf8().constData());
        // Output to a pipe or file is buffered; flushing lets a reader follow the changes as they
        // happen.
        std::fflush(stdout);
    }
    if (state != _lastState) {
        _lastState = state;
        if (!state.isEmpty())
            std::printf("state: %s\n", state.toUtf8().constData());
        std::fflush(stdout);
        // A settling stage waits for its state to hold still.
        if (_stage == 1 || _stage == 3 || _stage == 5)
            _stageStart = now;
    }
    // Two clocks run. _stageStart restarts when the state changes in stages 1, 3 and 5, so held
    // measures how long the state has been still; _stageBegan moves only with the stage and feeds
    // the timeout. If idle appears 400 ms into stage 1, the picture comes at about 1400 ms, while
    // a state that keeps flickering still runs into the timeout.
    const qint64 held = now - _stageStart;
    auto next = [&] {
        ++_stage;
        _stageStart = now;
        _stageBegan = now;
    };
    switch (_stage) {
    case 1: // the main screen, idle and settled
        if (state == kIdleState && held >= kSettleMs) {
            // The picture comes before the press, which would already change what the window
            // shows.
            grabTo(QStringLiteral("main-runner-idle.png"));
            press(power);
            next();
            return;
        }
        break;
    case 2: // connecting
        if (state == kConnectedState) {
            // Restarts held as well, so the 2500 ms of stage 3 count from the tick that first saw
            // the connected state.
            next();
            return;
        }
        break;
    case 3: // connected: the success sequence plays out
        if (state == kConnectedState && held >= kConnectedShowMs) {
            grabTo(QStringLiteral("main-runner-connected.png"));
            press(power);
            next();
            return;
        }
        break;
    case 4: // disconnecting
        if (state == kIdleState) {
            next();
            return;
        }
        break;
    case 5: // disconnected and settled
        if (state == kIdleState && held >= kSettleMs) {
            grabTo(QStringLiteral("main-runner-disconnected.png"));
            std::printf("power cycle: done\n");
            std::fflush(stdout);
            // The timer keeps ticking until the engine has ended; stage 6 falls into the default
            // branch, so quit() is not asked for twice.
            _stage = 6;
            quit(0);
            return;
        }
        break;
    default:
        return;
    }
    // Reached only when this tick did not finish a stage, so a stage completed on its last tick
    // counts as done and not as stuck.
    if (now - _stageBegan > _options.stageTimeoutMs) {
        std::fprintf(stderr, "kestro-runner: power cycle stuck at stage %d, state \"%s\", caption \"%s\"\n", _stage,
                     state.toUtf8().constData(), text.toUtf8().constData());
        _stage = 6;
        quit(5);
    }
}

void Runner::handleCall(const uint8_t *message, size_t size, KsReply *reply)
{
    host::ChannelDecision d = host::decideChannelCall(message, size);
    // Answered first: like the Windows host, a close is only queued when the answer goes out.
    ks_channel_reply(reply, d.reply.data(), d.reply.size());
    switch (d.action) {
    case host::ChannelAction::SetTunnelState:
        // A decision without a state leaves the last known one in place. The tray menu picks the
        // value up the next time it opens.
        if (d.tunnelState)
            _tunnelConnected = *d.tunnelState;
        break;
    case host::ChannelAction::WindowDrag:
        if (_window && _window->windowHandle())
            _window->windowHandle()->startSystemMove();
        break;
    case host::ChannelAction::WindowMinimize:
        if (_window)
            _window->showMinimized();
        break;
    case host::ChannelAction::WindowClose:
        // Deferred to a later loop turn, so that hiding or quitting happens after this callback
        // has returned to the engine.
        QTimer::singleShot(0, this, &Runner::requestClose);
        break;
    case host::ChannelAction::None:
        break;
    }
}

void Runner::requestClose()
{
    // Read from disk at each request, so a changed setting counts without a restart. An unreadable
    // file is passed on as no settings at all.
    const auto bytes = readSettingsBytes();
    std::optional<std::string_view> view;
    // The view borrows from bytes, which has to stay in scope until closeHidesWindow() has
    // returned.
    if (bytes)
        view = *bytes;
    if (host::closeHidesWindow(view, _tray != nullptr)) {
        if (_window)
            _window->hide();
        return;
    }
    quit(0);
}

void Runner::createTray()
{
    // _tray stays null here, and requestClose() passes that on as there being no tray.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    _tray = std::make_unique<QSystemTrayIcon>(trayImage());
    _tray->setToolTip(QString::fromUtf8(host::kTrayTip.data(), static_cast<int>(host::kTrayTip.size())));
    _trayMenu = std::make_unique<QMenu>();
    // Rebuilt each time it is about to open, so its entries follow the current _tunnelConnected;
    // the direct call below gives it entries from the start.
    connect(_trayMenu.get(), &QMenu::aboutToShow, this, &Runner::fillTrayMenu);
    fillTrayMenu();
    // The icon does not take ownership of the menu; _trayMenu keeps it alive.
    _tray->setContextMenu(_trayMenu.get());
    connect(_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
            bringToFront();
    });
    _tray->show();
}

void Runner::fillTrayMenu()
{
    // The menu owns the actions it made, so clear() deletes them along with their connections, and
    // refilling does not pile up handlers.
    _trayMenu->clear();
    for (const host::TrayMenuItem &item : host::trayMenu(_tunnelConnected)) {
        // An id of 0 marks a separator, so it never reaches the switch below.
        if (item.id == 0) {
            _trayMenu->addSeparator();
            continue;
        }
        QAction *action = _trayMenu->addAction(QString::fromUtf8(item.label.data(), static_cast<int>(item.label.size())));
        switch (item.id) {
        case host::kTrayToggle:
            connect(action, &QAction::triggered, this, &Runner::sendTrayToggle);
            break;
        case host::kTrayShow:
            connect(action, &QAction::triggered, this, &Runner::bringToFront);
            break;
        case host::kTrayQuit:
            connect(action, &QAction::triggered, this, [this] { quit(0); });
            break;
        default:
            break;
        }
    }
}

// Only sends the request. _tunnelConnected is left alone and changes when a SetTunnelState call
// arrives in handleCall(), so the menu shows the reported state and not the wished one.
void Runner::sendTrayToggle()
{
    if (!_view)
        return;
    const channel::Bytes call = channel::encodeCall(host::kTrayToggleMethod);
    ks_channel_send(_view, std::string(host::kNativeChannel).c_str(), call.data(), call.size(), nullptr, nullptr);
}

void Runner::bringToFront()
{
    if (!_window)
        return;
    // Covers both a hidden and a minimised window, where raise() alone would bring back neither.
    _window->showNormal();
    _window->raise();
    _window->activateWindow();
}

// The codes passed in here are 0 for a normal end, 3 for no first frame in time, 4 for a
// screenshot that could not be written and 5 for a stuck power cycle.
void Runner::quit(int code)
{
    ks_engine_quit(code);
}

} // namespace kestro::runner
