// The two rule editors and their pages: the all-or-nothing domain add, loading that cleans the stored
// lists, per-tab marks, delete and clear; program entries compared ignoring case, stored lists split
// at every separator, the installed list arriving late, and what each save stores.
#include "page_fixture.h"
#include "pages/settings/apps_page.h"
#include "pages/settings/rule_parts.h"
#include "pages/settings/rules_page.h"

#include "core/platform/async.h"
#include "core/storage/settings.h"
#include "settings_limit.h"
#include "ui/kit.h"
#include "ui/widgets.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// ---- the domain editor ----

TEST(DomainRulesEditor, AddIsAllOrNothing)
{
    // One row per input. taken is what add() returns, and list and error are the editor's state
    // afterwards.
    struct Case {
        const char *name;
        QString input;
        bool taken;
        QStringList list;
        QString error;
    };
    // Starting with one entry makes it visible that a refused input leaves the list as it was.
    const QStringList start{"a.com"};
    const QList<Case> cases{
        {"scheme, user, port, path", "HTTPS://user@Www.Example.COM:8443/x?y#z", true, {"a.com", "www.example.com"}, ""},
        {"leading star and dot", "*.cdn.Example.net", true, {"a.com", "cdn.example.net"}, ""},
        {"every separator, in order, once", "b.com c.com,d.com;e.com\nf.com\r\nb.com", true,
         {"a.com", "b.com", "c.com", "d.com", "e.com", "f.com"}, ""},
        {"one unreadable among valid ones", "b.com bad_name! c.com", false, {"a.com"}, "以下内容无法识别：bad_name!"},
        {"two unreadable", "x!y b.com ???", false, {"a.com"}, "以下内容无法识别：x!y、???"},
        {"separators only", " , ;, ", false, {"a.com"}, "请输入有效的域名"},
        {"already listed", "A.COM", true, {"a.com"}, ""},
        {"empty", "   ", false, {"a.com"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new editor for each row, so no entry or error carries over from the row before.
        DomainRules r;
        r.load(start.join('\n'), "");
        EXPECT_EQ(r.add(c.input), c.taken);
        EXPECT_EQ(r.list(true), c.list);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_TRUE(r.list(false).isEmpty()) << "the other tab is untouched";
    }
}

TEST(DomainRulesEditor, LoadingDropsUnreadableAndRepeatedEntriesAndSaveStoresTheCleanLists)
{
    DomainRules r;
    // Of the direct lines, not_a_domain! is dropped, the second google.com and the blank line add
    // nothing, the star is cut from *.github.com, and the address is reduced to x.org. The proxy
    // text shows that stored lists may be split at a semicolon too.
    r.load("Google.com\nnot_a_domain!\ngoogle.com\n\n*.github.com\nhttps://x.org/path", "b.com;b.com");
    EXPECT_EQ(r.list(true), (QStringList{"google.com", "github.com", "x.org"}));
    EXPECT_EQ(r.list(false), (QStringList{"b.com"}));
    // Saving joins with line breaks and ends without one, whatever separators the stored text had.
    EXPECT_EQ(r.serialise(true), "google.com\ngithub.com\nx.org");
    EXPECT_EQ(r.serialise(false), "b.com");
    DomainRules empty;
    empty.load("", "");
    EXPECT_EQ(empty.serialise(true), "");
}

// The editor keeps a list and a set of marks for each tab, true for direct and false for proxy.
// Actions without a tab argument work on the shown tab, which is direct after loading.
TEST(DomainRulesEditor, MarksDeleteAndClearActOnTheShownTabOnly)
{
    DomainRules r;
    r.load("a.com\nb.com\nc.com", "x.com\ny.com");
    r.toggle("a.com");
    r.toggle("c.com");
    // The marks on a.com and c.com must survive this switch, since the delete further down relies
    // on them.
    r.showTab(false);
    r.toggle("y.com");
    r.toggle("nothere.com");
    EXPECT_EQ(r.currentSelection(), (QSet<QString>{"y.com"})) << "only listed domains can be marked";

    r.showTab(true);
    // Takes out a.com and c.com and empties the direct marks, so no mark is left for a domain that
    // is gone.
    r.deleteSelected();
    EXPECT_EQ(r.list(true), (QStringList{"b.com"}));
    EXPECT_TRUE(r.selection(true).isEmpty());
    EXPECT_EQ(r.selection(false), (QSet<QString>{"y.com"})) << "the proxy tab keeps its marks";

    r.toggle("b.com");
    r.toggle("b.com");
    EXPECT_TRUE(r.currentSelection().isEmpty()) << "a second tap unmarks";

    r.showTab(false);
    // y.com is still marked here, so this checks that removing a single domain drops its mark as
    // well.
    r.remove("y.com");
    EXPECT_EQ(r.list(false), (QStringList{"x.com"}));
    EXPECT_TRUE(r.selection(false).isEmpty()) << "a removed domain leaves the selection";
    r.clear();
    EXPECT_TRUE(r.list(false).isEmpty());
    EXPECT_EQ(r.list(true), (QStringList{"b.com"})) << "clearing one tab leaves the other";
}

TEST(DomainRulesEditor, ATabSwitchClearsTheError)
{
    DomainRules r;
    r.load("", "");
    // Needs separators rather than an empty string, because blank input is refused without an
    // error and there would be nothing to clear.
    EXPECT_FALSE(r.add(",,,"));
    EXPECT_FALSE(r.error().isEmpty());
    r.showTab(false);
    EXPECT_TRUE(r.error().isEmpty());
}

// ---- the domain rules page ----

class RulesPageTest : public PageTest {
protected:
    // The settings a test stores must be written before this call, as the page reads its lists
    // when it is made. The model is put on the rules screen so that a test can tell whether save()
    // left it.
    RulesPage &open()
    {
        makeModel();
        model->screen = Screen::rules;
        return makePage<RulesPage>();
    }
};

TEST_F(RulesPageTest, SavingAddsAReadablePendingInputAndStoresBothLists)
{
    // The direct list is never edited in this test, yet it is stored without the bad entry and the
    // repeat, because a save writes both lists as the editor holds them.
    saveSetting("direct", "a.com\nbad_entry!\na.com");
    saveSetting("proxy", "p.com");
    RulesPage &p = open();
    p.switchTab(false);
    // Left in the box and not added, so it is the save itself that has to take it in, in lower
    // case.
    p.input()->setPlainText("New.com");
    p.save();
    // Moves the virtual clock on, so that anything the save puts on a timer has run before the
    // checks.
    clock.advance(10);
    EXPECT_EQ(setting("direct", ""), "a.com") << "stored cleaned";
    EXPECT_EQ(setting("proxy", ""), "p.com\nnew.com") << "the pending input joins the shown tab";
    EXPECT_EQ(model->screen, Screen::advanced);
}

TEST_F(RulesPageTest, AnUnreadablePendingInputStopsTheSave)
{
    saveSetting("direct", "a.com");
    RulesPage &p = open();
    // The readable b.com must not be saved on its own: the add fails as a whole, and the page
    // stays open with the text ready to be corrected.
    p.input()->setPlainText("b.com bad!");
    p.save();
    clock.advance(10);
    EXPECT_EQ(setting("direct", ""), "a.com");
    EXPECT_EQ(model->screen, Screen::rules);
    EXPECT_EQ(p.input()->toPlainText(), "b.com bad!") << "the input stays";
    auto *error = page->findChild<PlainLabel *>("error");
    ASSERT_NE(error, nullptr);
    // isVisibleTo() asks whether the label would show if the page did, so the check does not
    // depend on the page being on screen.
    EXPECT_TRUE(error->isVisibleTo(page.get()));
    EXPECT_EQ(error->fullText(), "以下内容无法识别：bad!");
}

// Lists that would leave the settings file too large to read back are not saved: the page says so.
TEST_F(RulesPageTest, ListsThatDoNotFitTheSettingsFileAreRefusedWithAMessage)
{
    saveSetting("direct", "a.com");
    // The filler stays 32 * 1024 = 32768 bytes below the maximum, far more than two short domains
    // need, so the refusal rests on a margin that the page keeps under the limit.
    saveSetting("filler", QString(qsizetype(kSettingsMaxBytes - 32 * 1024), QLatin1Char('x')));
    RulesPage &p = open();
    p.input()->setPlainText("b.com");
    p.save();
    clock.advance(10);
    EXPECT_EQ(setting("direct", ""), "a.com") << "nothing saved";
    // A refused save does not leave the page, so the edits are still there.
    EXPECT_EQ(model->screen, Screen::rules);
    EXPECT_EQ(model->message, QString::fromUtf8(kTooManyRulesMessage));
    EXPECT_TRUE(model->messageError);
}

TEST_F(RulesPageTest, EnterAddsAndADuplicateStillEmptiesTheBox)
{
    saveSetting("direct", "a.com");
    RulesPage &p = open();
    p.input()->setPlainText("A.com");
    // Key_Return is the main key and Key_Enter, used below, the one on the number pad; the box has
    // to accept both.
    QTest::keyClick(p.input(), Qt::Key_Return);
    EXPECT_EQ(p.rules().list(true), (QStringList{"a.com"}));
    EXPECT_EQ(p.input()->toPlainText(), "");
    p.input()->setPlainText("b.com");
    QTest::keyClick(p.input(), Qt::Key_Enter);
    EXPECT_EQ(p.rules().list(true), (QStringList{"a.com", "b.com"}));
    EXPECT_EQ(setting("direct", ""), "a.com") << "nothing is stored before the save";
}

// ---- the program editor ----

TEST(AppRulesEditor, StoredListsSplitAtEverySeparatorAndDropExactRepeats)
{
    // Stored text and the entries that split() must make of it.
    struct Case {
        QString text;
        QStringList entries;
    };
    // A \r\n pair is one break and leaves no empty entry between its halves. Entries are trimmed,
    // but a space inside one stays, so the path under Program Files is a single entry, where the
    // domain editor would split it. Only exact repeats go, so A.exe is kept beside a.exe.
    const QList<Case> cases{
        {"a.exe;b.exe,c.exe", {"a.exe", "b.exe", "c.exe"}},
        {"a.exe\r\nb.exe\rc.exe\nd.exe", {"a.exe", "b.exe", "c.exe", "d.exe"}},
        {" a.exe ;; ,\n\nA.exe;a.exe", {"a.exe", "A.exe"}},
        {"C:\\Program Files\\x.exe", {"C:\\Program Files\\x.exe"}},
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(AppRules::split(c.text), c.entries);
    }
    AppRules r;
    r.load("x.exe;y.exe,z.exe", "");
    EXPECT_EQ(r.serialise(true), "x.exe\ny.exe\nz.exe");
}

TEST(AppRulesEditor, EntriesAreComparedIgnoringCase)
{
    AppRules r;
    // Loading keeps steam.exe and STEAM.EXE as two entries, which the next steps need to show how
    // a tap differs from a remove.
    r.load("WeChat.exe\nsteam.exe\nSTEAM.EXE", "");
    EXPECT_TRUE(r.holds("wechat.EXE"));

    r.toggleInstalled("WECHAT.exe");
    EXPECT_EQ(r.list(true), (QStringList{"steam.exe", "STEAM.EXE"})) << "the row removes the entry in another case";
    // Both remaining entries equal this name when case is ignored, but one tap takes only the
    // first of them.
    r.toggleInstalled("steam.exe");
    EXPECT_EQ(r.list(true), (QStringList{"STEAM.EXE"})) << "one entry per tap";
    r.toggleInstalled("Code.exe");
    EXPECT_EQ(r.list(true), (QStringList{"STEAM.EXE", "Code.exe"})) << "added as the list gives it";

    r.load("steam.exe\nSTEAM.EXE\nx.exe", "");
    // Unlike a tap, remove() takes out steam.exe and STEAM.EXE at once, though neither is written
    // this way.
    r.remove("Steam.Exe");
    EXPECT_EQ(r.list(true), (QStringList{"x.exe"})) << "the remove mark takes every equal entry";

    // True means the input was dealt with and the box can be emptied, even if nothing was added.
    // Blank input, tried below, returns false.
    EXPECT_TRUE(r.addManual("  X.EXE "));
    EXPECT_EQ(r.list(true), (QStringList{"x.exe"})) << "held in another case: unchanged, box emptied";
    EXPECT_TRUE(r.addManual(" My Tool.exe "));
    EXPECT_EQ(r.list(true), (QStringList{"x.exe", "My Tool.exe"}));
    EXPECT_FALSE(r.addManual("   "));

    r.showTab(false);
    EXPECT_FALSE(r.holds("x.exe")) << "each tab has its own list";
    r.addManual("p.exe");
    r.clear();
    EXPECT_TRUE(r.list(false).isEmpty());
    // x.exe and My Tool.exe are still there: clearing the proxy tab did not reach the direct one.
    EXPECT_EQ(r.list(true).size(), 2);
}

TEST(AppRulesEditor, SearchAndDisplayNames)
{
    // WeChat has an executable whose name differs from its display name, so a search for chatapp
    // can only match through the executable.
    const QList<InstalledApp> apps{{"Chrome", "chrome.exe"}, {"Code", "Code.exe"}, {"WeChat", "WeChatApp.exe"}};
    struct Case {
        QString search;
        QStringList names;
    };
    // The search is trimmed and ignores case, so "  CH " finds Chrome and also WeChat, which has
    // the letters in the middle. An empty search keeps every program.
    const QList<Case> cases{{"", {"Chrome", "Code", "WeChat"}},
                            {"  CH ", {"Chrome", "WeChat"}},
                            {"chatapp", {"WeChat"}},
                            {".EXE", {"Chrome", "Code", "WeChat"}},
                            {"zzz", {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.search.toStdString());
        QStringList names;
        for (const InstalledApp &a : AppRules::filter(apps, c.search))
            names << a.name;
        EXPECT_EQ(names, c.names);
    }
    EXPECT_EQ(AppRules::displayName("WECHATAPP.EXE", apps), "WeChat");
    // An executable missing from the installed list is shown under its own name.
    EXPECT_EQ(AppRules::displayName("other.exe", apps), "other.exe");
}

// ---- the per-application rules page ----

class AppsPageTest : public PageTest {
protected:
    // Builds the page by hand because this constructor takes the list source. The list stays
    // pending until the test calls installed.set(), so the loading state can be checked first.
    AppsPage &open()
    {
        makeModel();
        model->screen = Screen::apps;
        // The lambda holds a copy that shares its result with the member, so the source does not
        // refer to the fixture.
        Completion<QList<InstalledApp>> list = installed;
        auto *p = new AppsPage(*model, [list]() -> QCoro::Task<QList<InstalledApp>> {
            // Copied once more into the coroutine, because the lambda and what it captured may be
            // gone while the wait goes on.
            auto wait = list;
            co_return co_await wait;
        });
        page.reset(p);
        // With the page as context object the connection ends when the page is destroyed, so a
        // later model signal cannot reach it.
        QObject::connect(model.get(), &AppModel::changed, p, [p] { p->refresh(); });
        p->show();
        return *p;
    }
    // Reads the chips in the order the page holds them. The cast skips a widget that carries the
    // object name but is not a RuleChip.
    QStringList chipTexts() const
    {
        QStringList out;
        for (QWidget *w : page->findChildren<QWidget *>(QStringLiteral("chip")))
            if (auto *c = dynamic_cast<RuleChip *>(w))
                out << c->text();
        return out;
    }
    Completion<QList<InstalledApp>> installed;
};

TEST_F(AppsPageTest, TheInstalledListArrivesOnceAndNamesTheChips)
{
    saveSetting("apps-direct", "wechat.EXE;custom.exe");
    AppsPage &p = open();
    // No value means still loading, which the page keeps apart from a list that arrived empty.
    EXPECT_FALSE(p.installed().has_value());
    EXPECT_NE(page->findChild<QWidget *>("loading"), nullptr);
    EXPECT_EQ(chipTexts(), (QStringList{"wechat.EXE", "custom.exe"})) << "stored entries while the list loads";

    // set() resumes the waiting page at once: the checks that follow run without an event pass or
    // a clock step.
    installed.set({{"Chrome", "chrome.exe"}, {"WeChat", "WeChat.exe"}});
    ASSERT_TRUE(p.installed().has_value());
    // wechat.EXE matches WeChat.exe when case is ignored and takes its name, while custom.exe
    // matches nothing and keeps its own text.
    EXPECT_EQ(chipTexts(), (QStringList{"WeChat", "custom.exe"}));

    p.search()->setText("zzz");
    auto *empty = page->findChild<PlainLabel *>("empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->fullText(), "没有匹配的程序，可直接点上方「+ 手动添加」");
    p.search()->clear();
    EXPECT_EQ(p.shownPrograms().size(), 2);
}

TEST_F(AppsPageTest, NoInstalledProgramsShowsItsOwnText)
{
    AppsPage &p = open();
    // An arrived but empty list has its own text, different from the one for a search without
    // matches.
    installed.set({});
    ASSERT_TRUE(p.installed().has_value());
    auto *empty = page->findChild<PlainLabel *>("empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->fullText(), "没有读到已安装的程序，可直接在上方输入进程名点「+ 手动添加」");
}

TEST_F(AppsPageTest, AListArrivingAfterThePageIsGoneIsDropped)
{
    open();
    // The pointer turns null when the page is destroyed, which shows that the page really is gone
    // before the list arrives.
    QPointer<QWidget> watch = page.get();
    page.reset();
    ASSERT_TRUE(watch.isNull());
    // The page was waiting for this list. The result must still be accepted without anything
    // touching the destroyed page.
    installed.set({{"Chrome", "chrome.exe"}});
    EXPECT_TRUE(installed.done());
}

TEST_F(AppsPageTest, SaveStoresTheListsWithoutTheTextLeftInTheBox)
{
    saveSetting("apps-direct", "a.exe;b.exe,c.exe");
    AppsPage &p = open();
    installed.set({});
    // The box doubles as the search field, so a save leaves its text out; the domain page, in
    // contrast, adds what is still in its box.
    p.search()->setText("typed.exe");
    p.switchTab(false);
    // The name is toggled into the proxy list although the installed list is empty.
    p.toggleProgram("p.exe");
    p.save();
    clock.advance(10);
    // Loaded with mixed separators and stored with line breaks, though this tab was never edited.
    EXPECT_EQ(setting("apps-direct", ""), "a.exe\nb.exe\nc.exe");
    EXPECT_EQ(setting("apps-proxy", ""), "p.exe");
    EXPECT_EQ(model->screen, Screen::advanced);
}

TEST_F(AppsPageTest, ListsThatDoNotFitTheSettingsFileAreRefusedWithAMessage)
{
    saveSetting("filler", QString(qsizetype(kSettingsMaxBytes - 32 * 1024), QLatin1Char('x')));
    AppsPage &p = open();
    installed.set({});
    p.toggleProgram("p.exe");
    p.save();
    clock.advance(10);
    // The fallback is a word no save would write, so getting it back shows that the key was not
    // stored at all, not even as an empty list.
    EXPECT_EQ(setting("apps-direct", "none"), "none") << "nothing saved";
    EXPECT_EQ(model->screen, Screen::apps);
    EXPECT_EQ(model->message, QString::fromUtf8(kTooManyRulesMessage));
}

TEST_F(AppsPageTest, EnterAddsTheTypedNameAndEmptiesTheBox)
{
    saveSetting("apps-direct", "Tool.exe");
    AppsPage &p = open();
    installed.set({});
    // Already held in another case, so the list keeps Tool.exe as it was stored, and the box is
    // emptied all the same.
    p.search()->setText("tool.EXE");
    QTest::keyClick(p.search(), Qt::Key_Return);
    EXPECT_EQ(p.rules().list(true), (QStringList{"Tool.exe"}));
    EXPECT_EQ(p.search()->text(), "");
    p.search()->setText("other.exe");
    // Called directly here, to show that it adds the typed name just as the key press does.
    p.addManual();
    EXPECT_EQ(p.rules().list(true), (QStringList{"Tool.exe", "other.exe"}));
}

} // namespace
