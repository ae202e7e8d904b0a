// The developer runner as a program: offscreen, it starts the module through the engine, draws the
// first frame, writes it out and ends cleanly; it answers the module's close request.
#include "support/fixtures.h"

#include "core/platform/paths.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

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

    Result run(const QStringList &args, const QProcessEnvironment &extra = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const QString &key : extra.keys())
            env.insert(key, extra.value(key));
        p.setProcessEnvironment(env);
        p.start(kRunner, args);
        Result r;
        r.finished = p.waitForFinished(60000);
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
        // Signed out, the first frame already shows the sign-in screen's page (a stand-in page on
        // the sub-page ground until that screen is built), not an empty page area.
        EXPECT_EQ(image.pixel(200, 400), QColor(0xFFF5F7FB).rgb());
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
        for (const char *option : {"--background", "--screenshot", "--exit-after-first-frame", "--frame-timeout", "--module", "--help"})
            EXPECT_TRUE(r.out.contains(QString::fromLatin1(option))) << option;
    }
    EXPECT_TRUE(stubs.calls(QStringLiteral("icacls")).empty()) << "the module never started";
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

} // namespace
} // namespace kestro
