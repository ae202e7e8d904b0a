/*
 * Loads fonts from an assets folder and checks which faces Qt then really resolves. Loading
 * reports how many faces of each Barlow family were registered and whether the Chinese font was
 * usable, and it also sets a process-wide flag. Text styles read that flag when they build their
 * fallback list, so the tests follow the path from a file on disk through the flag to the style.
 */
#include "support/fixtures.h"
#include "ui/text_style.h"

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QTemporaryDir>

using namespace kestro;
using namespace kestro::test;

namespace {

class BundledFontsTest : public DataDirTest {
protected:
    void TearDown() override
    {
        // The flag outlives a single test. Left on, it would put "MiSans" at the head of the
        // fallbacks in whatever test runs next in this process.
        setCjkFontLoaded(false);
        DataDirTest::TearDown();
    }
    static QString assets() { return QStringLiteral(KS_SOURCE_DIR "/assets"); }
};

TEST_F(BundledFontsTest, ShippedFamiliesResolveByTheNamesTextStylesUse)
{
    const BundledFonts loaded = loadBundledFonts(assets());
    EXPECT_EQ(loaded.barlow, 5);
    EXPECT_EQ(loaded.semiCondensed, 5);
    EXPECT_FALSE(loaded.cjk) << "the Chinese font is not shipped";
    EXPECT_FALSE(cjkFontLoaded());
    EXPECT_TRUE(QFile::exists(assets() + QStringLiteral("/fonts/OFL.txt")));

    struct Case {
        double size;
        std::optional<int> weight;
        const char *family;
        int resolvedWeight;
    };
    // 17.5 and 18 sit on either side of the change of family, and a style without a weight has to
    // resolve to 400.
    const Case cases[] = {
        {12.5, std::nullopt, "Barlow", 400},
        {14, 600, "Barlow", 600},
        {17.5, 800, "Barlow", 800},
        {18, std::nullopt, "Barlow Semi Condensed", 400},
        {24, 700, "Barlow Semi Condensed", 700},
        {30, 500, "Barlow Semi Condensed", 500},
    };
    for (const Case &c : cases) {
        // QFontInfo describes the font Qt matched, not the one requested, so a face that failed to
        // load shows up here as another family or weight.
        const QFontInfo info(textStyle(Qt::black, c.size, {.weight = c.weight}).font());
        EXPECT_EQ(info.family(), c.family) << c.size;
        EXPECT_EQ(info.weight(), c.resolvedWeight) << c.size;
    }
    // Loading again registers nothing twice and gives the same answer.
    const BundledFonts again = loadBundledFonts(assets());
    EXPECT_EQ(again.barlow, 5);
    EXPECT_EQ(again.semiCondensed, 5);
}

TEST_F(BundledFontsTest, MissingOrBrokenChineseFontLeavesTheFlagOff)
{
    QTemporaryDir dir;
    // A folder without fonts is no error: the count is just 0.
    EXPECT_EQ(loadBundledFonts(dir.path()).barlow, 0);
    EXPECT_FALSE(cjkFontLoaded());

    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("cjk")));
    QFile broken(dir.filePath(QStringLiteral("cjk/MiSans-Regular.ttf")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a font");
    // Closing flushes the bytes, so the loader reads the bad content rather than an empty file.
    broken.close();
    EXPECT_FALSE(loadBundledFonts(dir.path()).cjk);
    EXPECT_FALSE(cjkFontLoaded());
    EXPECT_FALSE(textStyle(Qt::black, 14).fallbacks.contains(QStringLiteral("MiSans")));
}

TEST_F(BundledFontsTest, ChineseFontAssetSetsTheFlagAndLeadsTheFallbacks)
{
    // Any valid font file stands in for the Chinese font here.
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("cjk")));
    // The loader goes by the path, so a Barlow face under this file name is enough to set the
    // flag.
    ASSERT_TRUE(QFile::copy(assets() + QStringLiteral("/fonts/Barlow-Medium.ttf"),
                            dir.filePath(QStringLiteral("cjk/MiSans-Regular.ttf"))));
    EXPECT_TRUE(loadBundledFonts(dir.path()).cjk);
    EXPECT_TRUE(cjkFontLoaded());
    EXPECT_EQ(textStyle(Qt::black, 14).fallbacks.first(), "MiSans");
    EXPECT_NE(QFontInfo(QFont(QStringLiteral("MiSans"))).family(), "MiSans") << "mapped onto the file's family";
}

} // namespace
