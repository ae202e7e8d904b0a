// The tools page's cache clearing (what goes, what stays, the confirm card, failures that are counted)
// and the diagnostics report page (derived values, the run button, the copy button's timer).
#include "page_fixture.h"
#include "pages/settings/report_page.h"
#include "pages/settings/tools_page.h"

#include "core/platform/paths.h"
#include "core/storage/settings.h"
#include "model/diagnosis.h"
#include "ui/kit.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// Checks cache clearing on real files in the fixture's data folder, and the report page on step
// lists made by hand. For the cache, fill() lays out files that must go beside near misses that
// must stay, and filesUnder() lists what is left for comparison with kept; the page tests reach
// the same result through clicks and the confirm card. For the report, stepsWith() feeds both the
// plain progress function and the page. Model fields are written directly there, so changed() has
// to be emitted before the page is expected to follow. Timers run on the fixture's clock, moved by
// hand.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// Gives paths relative to dir. A folder appears through its contents, as in "sub/inner.log"; an
// empty one would vanish that way and is listed with a trailing slash, as in "folder.tmp/".
QStringList filesUnder(const QString &dir)
{
    QStringList out;
    QDir base(dir);
    // Sorted by name at each level with files and folders mixed, so results can be compared as
    // whole lists.
    for (const QFileInfo &i : base.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (i.isDir()) {
            for (const QString &inner : filesUnder(i.absoluteFilePath()))
                out << i.fileName() + "/" + inner;
            if (QDir(i.absoluteFilePath()).isEmpty())
                out << i.fileName() + "/";
        } else {
            out << i.fileName();
        }
    }
    return out;
}

class CacheTest : public PageTest {
protected:
    void fill()
    {
        const QString dir = dataDir();
        // The first three must go. The rest are near misses: endings in capitals, an ending that
        // is not last, a name without the dot, and files in subfolders.
        for (const char *name : {"client.log", "a.tmp", "b.cache", "UPPER.LOG", "x.Tmp", "settings.json", "token",
                                 "kestro-template.json.new", "log.txt", "sub/inner.log", "rules/geo.srs"})
            touch(dir + "/" + QString::fromLatin1(name));
        // A folder with a matching name, to show that the endings apply to files alone.
        QDir().mkpath(dir + "/folder.tmp");
        // A readable settings file: a damaged one would be kept beside it when the model loads it.
        QFile settings(dir + "/settings.json");
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("{}");
    }
    // Has to stay in the order filesUnder() produces, with capitals before small letters, because
    // the lists are compared item by item.
    const QStringList kept{"UPPER.LOG", "folder.tmp/", "kestro-template.json.new", "log.txt", "rules/geo.srs",
                           "settings.json", "sub/inner.log", "token", "x.Tmp"};
};

TEST_F(CacheTest, OnlyTopLevelFilesWithTheThreeEndingsGo)
{
    fill();
    const CacheClearResult r = clearCacheFiles(dataDir());
    EXPECT_TRUE(r.listed);
    EXPECT_EQ(r.removed, 3);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(filesUnder(dataDir()), kept);
    EXPECT_EQ(cacheMessage(r), qMakePair(QStringLiteral("本地缓存已清除。"), false));
}

TEST_F(CacheTest, OutcomesAndTheirMessages)
{
    // No folder at all: success.
    const CacheClearResult missing = clearCacheFiles(dataDir() + "/does-not-exist");
    // A folder that does not exist has nothing to clear, so it counts as listed and gives the
    // success message.
    EXPECT_TRUE(missing.listed);
    EXPECT_EQ(cacheMessage(missing), qMakePair(QStringLiteral("本地缓存已清除。"), false));

    // A path that cannot be listed (a file where the folder should be): an error.
    touch(dataDir() + "/plain-file");
    const CacheClearResult broken = clearCacheFiles(dataDir() + "/plain-file");
    EXPECT_FALSE(broken.listed);
    EXPECT_EQ(cacheMessage(broken), qMakePair(QStringLiteral("清除缓存失败，请稍后重试。"), true));

    // Files that could not be deleted are counted and reported, never passed off as cleared.
    fill();
    QStringList tried;
    // Stands in for the delete step: it notes each path, refuses client.log and really removes the
    // others, which gives two removed and one failed.
    const CacheClearResult held = clearCacheFiles(dataDir(), [&tried](const QString &path) {
        tried << QFileInfo(path).fileName();
        return !path.endsWith("client.log") && QFile::remove(path);
    });
    EXPECT_EQ(held.removed, 2);
    EXPECT_EQ(held.failed, 1);
    // Sorted because the order in which files are tried is not what is being checked.
    tried.sort();
    EXPECT_EQ(tried, (QStringList{"a.tmp", "b.cache", "client.log"}));
    const auto [text, error] = cacheMessage(held);
    EXPECT_TRUE(error);
    EXPECT_EQ(text, "有 1 个缓存文件未能清除，请关闭占用它们的程序后重试。");
}

class ToolsPageTest : public CacheTest {
protected:
    // Taps the row, lets the card come up, answers it and lets it go.
    void clearWith(const char *answer)
    {
        QWidget *row = page->findChild<QWidget *>("row-clear-cache");
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, 10));
        settle();
        // Searched from the window, since the confirm card lies over the page and need not be its
        // child.
        QWidget *button = page->window()->findChild<QWidget *>(QString::fromLatin1(answer));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 20));
        settle();
    }
    // Five rounds of 200 ms make one second of virtual time, with events handled before each
    // advance so that animations move on. Deferred deletes come last: a dismissed card must be
    // gone before the next lookup of a button with the same name.
    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            clock.advance(200);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(ToolsPageTest, CancelDeletesNothingAndConfirmClears)
{
    // Files are laid down before the model is made, because the model loads the settings file
    // among them.
    fill();
    makeModel();
    model->screen = Screen::tools;
    makePage<ToolsPage>();
    clearWith("confirm-no");
    EXPECT_TRUE(filesUnder(dataDir()).contains("client.log"));
    // Cancelling leaves no message, so the text checked later must come from the confirmed run.
    EXPECT_EQ(model->message, "");

    clearWith("confirm-yes");
    EXPECT_EQ(filesUnder(dataDir()), kept);
    EXPECT_EQ(model->message, "本地缓存已清除。");
    EXPECT_FALSE(model->messageError);
}

TEST_F(ToolsPageTest, TheNetworkCheckOpensTheReportAndStartsARun)
{
    makeModel();
    model->screen = Screen::tools;
    makePage<ToolsPage>();
    QTest::mouseClick(page->findChild<QWidget *>("row-network-check"), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(model->screen, Screen::report);
    // Checked right after the click without advancing the clock: the screen, the run count and the
    // running flag change at once.
    EXPECT_EQ(model->reportRun, 1);
    EXPECT_TRUE(model->reportRunning);
}

// ---- the diagnostics report ----

QList<ReportStep> stepsWith(const QList<ReportState> &states)
{
    QList<ReportStep> steps = diagnosisSteps();
    steps = steps.mid(0, states.size());
    for (int i = 0; i < states.size(); ++i)
        steps[i].state = states[i];
    return steps;
}

TEST(ReportProgressValues, DerivedFromTheSteps)
{
    using S = ReportState;
    const QList<S> tenPending(10, S::pending);
    QList<S> thirdRunning = tenPending;
    thirdRunning[0] = thirdRunning[1] = S::ok;
    thirdRunning[2] = S::running;
    const QList<S> allOk(10, S::ok);
    QList<S> oneFailed = allOk;
    oneFailed[8] = S::fail;
    QList<S> stoppedEarly = tenPending;
    stoppedEarly[0] = S::ok;
    stoppedEarly[1] = S::fail;
    struct Case {
        const char *name;
        QList<S> states;
        bool running;
        ReportProgress expected; // count, done, position, finished, failed
    };
    // A failed step counts as done: ok plus fail gives 2. The position is the running step, so two
    // done with the third running gives 3; with none running it equals the done count. Finished
    // needs all steps done and the run over, so ten done while still running is not finished, and
    // neither is a run that stopped after two. Without a list the count falls back to 10.
    const QList<Case> cases{
        {"no list yet", {}, true, {10, 0, 0, false, false}},
        {"no list, not running", {}, false, {10, 0, 0, false, false}},
        {"fresh run", tenPending, true, {10, 0, 0, false, false}},
        {"third running", thirdRunning, true, {10, 2, 3, false, false}},
        {"all passed", allOk, false, {10, 10, 10, true, false}},
        {"all done but still running", allOk, true, {10, 10, 10, false, false}},
        {"one failed", oneFailed, false, {10, 10, 10, true, true}},
        {"none running, two done", stoppedEarly, false, {10, 2, 2, false, true}},
        {"three steps", {S::ok, S::running, S::pending}, true, {3, 1, 2, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ReportProgress got = reportProgress(stepsWith(c.states), c.running);
        EXPECT_EQ(got.count, c.expected.count);
        EXPECT_EQ(got.done, c.expected.done);
        EXPECT_EQ(got.position, c.expected.position);
        EXPECT_EQ(got.finished, c.expected.finished);
        EXPECT_EQ(got.failed, c.expected.failed);
    }
    // The label shows the position, 3, and not the two steps done.
    EXPECT_EQ(reportRunLabel(reportProgress(stepsWith(thirdRunning), true), true), "检测中 (3/10)…");
    EXPECT_EQ(reportRunLabel(reportProgress(stepsWith(allOk), false), false), "重新检测");
}

class ReportPageTest : public PageTest {
protected:
    ReportPage &open()
    {
        makeModel();
        model->screen = Screen::report;
        return makePage<ReportPage>();
    }
    void tapCopy()
    {
        QWidget *copy = page->findChild<QWidget *>("copy-report");
        ASSERT_NE(copy, nullptr);
        QTest::mouseClick(copy, Qt::LeftButton, {}, QPoint(10, 10));
    }
};

TEST_F(ReportPageTest, EveryCopyRestartsTheTimerAndLeavingThePageTakesItAway)
{
    ReportPage &p = open();
    QSignalSpy copies(QGuiApplication::clipboard(), &QClipboard::dataChanged);

    // The report text is still empty, so the tap must leave the clipboard and the button's look
    // alone.
    tapCopy();
    EXPECT_EQ(copies.count(), 0) << "nothing to copy yet";
    EXPECT_FALSE(p.copied().copied());

    model->reportSteps = stepsWith(QList<ReportState>(10, ReportState::ok));
    model->reportText = diagnosisText(model->reportSteps, false, false);
    emit model->changed();
    tapCopy();
    EXPECT_EQ(copies.count(), 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), model->reportText);
    EXPECT_TRUE(p.copied().copied());

    // A second copy 1.5 s later starts the 2 s again.
    clock.advance(1500);
    tapCopy();
    EXPECT_EQ(copies.count(), 2);
    // 1500 + 1999 = 3499 ms after the first copy but 1999 after the second, so the look must still
    // be on; one more millisecond ends it.
    clock.advance(1999);
    EXPECT_TRUE(p.copied().copied()) << "2 s from the second copy, not the first";
    clock.advance(1);
    EXPECT_FALSE(p.copied().copied());

    tapCopy();
    clock.advance(500); // the look's change has run its course
    ASSERT_TRUE(p.copied().copied());
    // Counted once the look's own change is over, so the one entry that disappears with the page
    // can be put down to the copy timer.
    const std::size_t waiting = clock.pending();
    // Turns null by itself when the object is destroyed, which makes the check after the page is
    // gone possible.
    QPointer<CopyFeedback> feedback = &p.copied();
    page.reset();
    EXPECT_TRUE(feedback.isNull()) << "the copy timer goes with the page";
    EXPECT_EQ(clock.pending(), waiting - 1) << "its end is no longer scheduled";
    clock.advance(5000); // nothing left to fire on the page that is gone
}

TEST_F(ReportPageTest, TheRunButtonFollowsTheRun)
{
    ReportPage &p = open();
    Q_UNUSED(p);
    // The pointer is kept through both model changes, so the page has to update this button in
    // place and not replace it.
    auto *run = page->findChild<RyButton *>("run-again");
    ASSERT_NE(run, nullptr);
    model->reportRunning = true;
    model->reportSteps = stepsWith({ReportState::ok, ReportState::ok, ReportState::running, ReportState::pending,
                                    ReportState::pending, ReportState::pending, ReportState::pending,
                                    ReportState::pending, ReportState::pending, ReportState::pending});
    emit model->changed();
    EXPECT_TRUE(run->busy());
    QTest::mouseClick(run, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(model->reportRun, 0) << "a busy button starts nothing";
    // Matches names that start with "step-" except exactly "step-state", so the ten rows are
    // counted without the state widgets inside them.
    EXPECT_EQ(page->findChildren<QWidget *>(QRegularExpression("^step-(?!state$)")).size(), 10);

    // The steps stay as they were, the third still marked running, so the button must follow the
    // run flag and not the list.
    model->reportRunning = false;
    emit model->changed();
    EXPECT_FALSE(run->busy());
    QTest::mouseClick(run, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(model->reportRun, 1);
}

} // namespace
