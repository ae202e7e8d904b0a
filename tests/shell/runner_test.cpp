// The developer runner as a program: offscreen, it starts the module through the engine, draws the
// first frame, writes it out and ends cleanly; it answers the module's close request; signed in
// against the local test service it connects and disconnects with the power button.
#include "support/fixtures.h"

#include "core/account/session.h"
#include "core/platform/paths.h"
#include "core/service/api.h"
#include "core/platform/process.h"
#include "core/ways/proxymode.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace kestro {
namespace {

using test::DataDirTest;
using test::StubEnv;

const QString kRunner = QStringLiteral(KS_BUILD_DIR "/kestro-runner");

class RunnerTest : public DataDirTest {
protected:
    StubEnv stubs;
    QTemporaryDir out;

    struct Result {
        bool finished = false;
        int exitCode = -1;
        QString err;
        QString out;
    };

    Result run(const QStringList &args, const QProcessEnvironment &extra = {}, int limitMs = 60000)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const QString &key : extra.keys())
            env.insert(key, extra.value(key));
        p.setProcessEnvironment(env);
        p.start(kRunner, args);
        Result r;
        r.finished = p.waitForFinished(limitMs);
        if (!r.finished) {
            p.kill();
            p.waitForFinished(5000);
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.err = QString::fromUtf8(p.readAllStandardError());
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        return r;
    }
};

TEST_F(RunnerTest, DrawsTheFirstFrameWritesItAndExits)
{
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "--background" : "shown");
        // The shown frame is kept among the build's artifacts for looking at.
        const QString shot = background ? out.filePath("hidden.png") : QStringLiteral(KS_ARTIFACTS "/runner/first-frame.png");
        QFile::remove(shot);
        QStringList args{QStringLiteral("--screenshot"), shot, QStringLiteral("--exit-after-first-frame")};
        if (background)
            args << QStringLiteral("--background");
        const Result r = run(args);
        ASSERT_TRUE(r.finished) << r.err.toStdString();
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

        const QImage image(shot);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(400, 688));
        EXPECT_EQ(image.pixel(200, 14), QColor(0xFF1D5BFF).rgb());   // the title strip
        EXPECT_EQ(image.pixel(18, 14), QColor(0xFFFF5F57).rgb());    // its close dot
        // Signed out, the first frame already shows the sign-in screen: its blue ground under the
        // title strip and its white sheet lower down, not an empty page area.
        EXPECT_EQ(image.pixel(200, 620), QColor(Qt::white).rgb());
        EXPECT_NE(image.pixel(200, 120), QColor(Qt::white).rgb());
    }
    // The module's start-up ran before the frame: the folder was restricted each time.
    EXPECT_TRUE(QDir(dataDir()).exists());
    EXPECT_EQ(stubs.calls(QStringLiteral("icacls")).size(), 4);
}

TEST_F(RunnerTest, HelpPrintsTheOptionsWithoutADisplay)
{
    // No platform at all: a help that reached the engine would abort here.
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":none"));
    for (const char *flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        const Result r = run({QString::fromLatin1(flag), QStringLiteral("--module"), out.filePath("none.so")}, env);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        for (const char *option : {"--background", "--screenshot", "--exit-after-first-frame", "--frame-timeout", "--module", "--help",
                                   "--power-cycle", "--stage-timeout"})
            EXPECT_TRUE(r.out.contains(QString::fromLatin1(option))) << option;
    }
    EXPECT_TRUE(stubs.calls(QStringLiteral("icacls")).empty()) << "the module never started";
}

TEST_F(RunnerTest, AnOptionWithoutItsValuesIsRefused)
{
    // Refused before the engine starts.
    for (const QStringList &args : {QStringList{QStringLiteral("--power-cycle")}}) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const Result r = run(args);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("needs a value"))) << r.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(dataPath(QStringLiteral("token"))));
}

TEST_F(RunnerTest, MissingModuleFails)
{
    const Result r = run({QStringLiteral("--module"), out.filePath("none.so"), QStringLiteral("--exit-after-first-frame")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
}

TEST_F(RunnerTest, CloseRequestEndsTheRunnerWithoutATray)
{
    // No tray offscreen: a close ends the program even with "close" set to "background".
    put(QStringLiteral("settings.json"), R"({"close":"background"})");
    QProcessEnvironment env;
    env.insert(QStringLiteral("KS_TEST_MODULE_CLOSE"), QStringLiteral("1"));
    const Result r = run({QStringLiteral("--module"), QStringLiteral(KS_BUILD_DIR "/tests/engine/data/test_module.so")}, env);
    ASSERT_TRUE(r.finished) << "the runner did not end on the module's close request";
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// One runner per data folder, as one host per machine: a later start asks the first to show its
// window and ends with 0 before it makes a window of its own; the lock of a runner that died is
// taken over.
TEST_F(RunnerTest, ALaterStartShowsTheFirstAndEndsWithZero)
{
    const QString module = QStringLiteral(KS_BUILD_DIR "/tests/engine/data/test_module.so");
    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    first.setProcessEnvironment(env);
    first.start(kRunner, {QStringLiteral("--module"), module, QStringLiteral("--background"), QStringLiteral("--screenshot"),
                          out.filePath(QStringLiteral("first.png"))});
    ASSERT_TRUE(test::pumpUntil([&] { return QFile::exists(out.filePath(QStringLiteral("first.png"))); }, 60000))
        << first.readAllStandardError().toStdString();

    QByteArray firstOut;
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        const QString shot = out.filePath(QStringLiteral("later.png"));
        const Result r = run({QStringLiteral("--module"), module, QStringLiteral("--screenshot"), shot}, {}, 30000);
        ASSERT_TRUE(r.finished) << "a later start kept running beside the first";
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(shot)) << "a later start drew a window of its own";
        EXPECT_TRUE(test::pumpUntil([&] {
            firstOut += first.readAllStandardOutput();
            return firstOut.count("a second start asked for the window") == n;
        }, 10000)) << firstOut.toStdString();
    }
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));

    const QString shot = out.filePath(QStringLiteral("after.png"));
    const Result r = run({QStringLiteral("--module"), module, QStringLiteral("--screenshot"), shot,
                          QStringLiteral("--exit-after-first-frame")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(shot)) << "the lock of the runner that died was not taken over";
}

// The local test service as scripts/run starts it, on the one port this build's service client knows.
// Another run may hold that port for a while (scripts/run, a second test run): wait for it.
class LocalService {
public:
    explicit LocalService(const QString &stateDir)
    {
        QDeadlineTimer deadline(180000);
        while (!deadline.hasExpired()) {
            _process.setProcessChannelMode(QProcess::MergedChannels);
            _process.start(QStringLiteral(KS_ARTIFACTS "/kestro-testsvc"),
                           {QStringLiteral("--port"), QStringLiteral("47615"), QStringLiteral("--state"), stateDir});
            QString out;
            while (_process.waitForReadyRead(10000) || _process.state() == QProcess::Running) {
                out += QString::fromUtf8(_process.readAll());
                if (out.contains(QStringLiteral("\npin "))) {
                    _ready = true;
                    return;
                }
                if (_process.state() != QProcess::Running)
                    break;
            }
            _process.waitForFinished(5000);
            QThread::msleep(1000);
        }
    }
    ~LocalService()
    {
        _process.kill();
        _process.waitForFinished(5000);
    }
    bool ready() const { return _ready; }

private:
    QProcess _process;
    bool _ready = false;
};

QString proxyValue(const char *name)
{
    const ProcessResult r = runProcessSync(systemProgram("reg"), {"query", kInternetSettingsKey, "/v", name});
    // "    ProxyServer    REG_SZ    corp:3128"
    for (const QString &line : QString::fromUtf8(r.out).split(QLatin1Char('\n'))) {
        const QStringList parts = line.simplified().split(QLatin1Char(' '));
        if (parts.size() >= 3 && parts[0] == QLatin1String(name))
            return parts.mid(2).join(QLatin1Char(' '));
    }
    return {};
}

TEST_F(RunnerTest, ThePowerButtonConnectsAndDisconnectsThroughTheStandIns)
{
    const QString shots = QStringLiteral(KS_ARTIFACTS "/screens");
    for (const char *name : {"main-runner-idle.png", "main-runner-connected.png", "main-runner-disconnected.png"})
        QFile::remove(shots + QLatin1Char('/') + QLatin1String(name));
    // A system proxy of the user's own, which a disconnect must put back as it was.
    struct Value {
        const char *name, *type, *data, *shown; // shown: as reg prints it
    };
    const std::vector<Value> before = {{"ProxyEnable", "REG_DWORD", "0", "0x0"},
                                       {"ProxyServer", "REG_SZ", "corp:3128", "corp:3128"},
                                       {"ProxyOverride", "REG_SZ", "<local>;*.corp", "<local>;*.corp"}};
    for (const Value &v : before) {
        runProcessSync(systemProgram("reg"), {"add", kInternetSettingsKey, "/v", v.name, "/t", v.type, "/d", v.data, "/f"});
        ASSERT_EQ(proxyValue(v.name), QLatin1String(v.shown)) << v.name;
    }

    LocalService service(out.filePath(QStringLiteral("service")));
    QDir().mkpath(out.filePath(QStringLiteral("service")));
    ASSERT_TRUE(service.ready()) << "the local test service did not start on its port";
    QFile script(out.filePath(QStringLiteral("core-script.json")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(R"({"lines": {"p1": {"delay": 60}, "p2": {"delay": 40}}})");
    script.close();
    QProcessEnvironment env;
    env.insert(QStringLiteral("KS_CORE_SCRIPT"), script.fileName());

    // Signed in as on the sign-in screen; the client then starts with the boot, which loads the
    // node catalogue before the main screen.
    Api::configure(ApiConfig::release()); // the service the runner talks to
    auto signIn = Session::loginRequest(QStringLiteral("user@example.com"), QStringLiteral("secret1"), {}, {});
    test::run(std::move(signIn));
    ASSERT_TRUE(QFile::exists(dataPath(QStringLiteral("token"))));
    env.insert(QStringLiteral("KESTRO_START_SCREEN"), QStringLiteral("boot"));

    // The cycle follows the button's state, not its caption: it runs the same in either language.
    struct Language {
        const char *name;
        const char *settings;
        QString shots;
        QStringList captions; // in the order they must come
    };
    const std::vector<Language> languages = {
        {"default", "{}", shots,
         {QStringLiteral("已断开，点击按钮连接"), QStringLiteral("连接中…"), QStringLiteral("已连接"),
          QStringLiteral("正在断开..."), QStringLiteral("已断开，点击按钮连接")}},
        {"English", R"({"lang":"en"})", out.filePath(QStringLiteral("en")),
         {QStringLiteral("Disconnected. Tap to connect"), QStringLiteral("Connecting…"), QStringLiteral("Connected"),
          QStringLiteral("Disconnecting..."), QStringLiteral("Disconnected. Tap to connect")}},
    };
    for (const Language &language : languages) {
        SCOPED_TRACE(language.name);
        put(QStringLiteral("settings.json"), language.settings);
        const qsizetype regCallsBefore = stubs.calls(QStringLiteral("reg")).size();
        const Result r = run({QStringLiteral("--power-cycle"), language.shots, QStringLiteral("--stage-timeout"),
                              QStringLiteral("60000")},
                             env, 200000);
        ASSERT_TRUE(r.finished) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();

        // The caption and the state went through a whole cycle, in this order.
        qsizetype at = 0;
        for (const QString &caption : language.captions) {
            at = r.out.indexOf(QStringLiteral("caption: ") + caption + QLatin1Char('\n'), at);
            ASSERT_GE(at, 0) << "missing, or out of order: " << caption.toStdString() << "\n" << r.out.toStdString();
            ++at;
        }
        at = 0;
        for (const char *state : {"idle", "busy", "connected", "busy", "idle"}) {
            at = r.out.indexOf(QStringLiteral("state: ") + QLatin1String(state) + QLatin1Char('\n'), at);
            ASSERT_GE(at, 0) << "state missing, or out of order: " << state << "\n" << r.out.toStdString();
            ++at;
        }
        // The system proxy pointed at the core while connected, and is the user's own again.
        bool pointed = false;
        const auto regCalls = stubs.calls(QStringLiteral("reg"));
        for (qsizetype i = regCallsBefore; i < qsizetype(regCalls.size()); ++i) {
            const QString line = QString::fromStdString(regCalls[i].dump());
            pointed = pointed || (line.contains(QStringLiteral("ProxyServer")) && line.contains(QStringLiteral("127.0.0.1:")));
        }
        EXPECT_TRUE(pointed) << "the connect never set the system proxy";
        for (const Value &v : before)
            EXPECT_EQ(proxyValue(v.name), QLatin1String(v.shown)) << v.name;
    }

    // The pictures: idle on the slate ground, connected on the blue one (title strip included).
    const QImage idle(shots + QStringLiteral("/main-runner-idle.png"));
    const QImage connected(shots + QStringLiteral("/main-runner-connected.png"));
    const QImage after(shots + QStringLiteral("/main-runner-disconnected.png"));
    ASSERT_FALSE(idle.isNull());
    ASSERT_FALSE(connected.isNull());
    ASSERT_FALSE(after.isNull());
    EXPECT_EQ(idle.pixel(200, 14), QColor(0xFF163657).rgb());
    EXPECT_EQ(connected.pixel(200, 14), QColor(0xFF1D5BFF).rgb());
    EXPECT_EQ(after.pixel(200, 14), QColor(0xFF163657).rgb());
}

} // namespace
} // namespace kestro
