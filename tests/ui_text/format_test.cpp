/*
 * Pins down the exact display text of amounts, times and device names, and the value of colours,
 * mostly through tables of input and expected output. Most of the functions depend on their
 * arguments alone. The conversion to local time also depends on the time zone of the process,
 * which a small scope object sets for one test and puts back afterwards.
 */
#include "i18n/format.h"
#include "ui/paint_util.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <cstdlib>
#include <ctime>

using namespace kestro;

namespace {

TEST(Format, MoneyPrefixesAndTwoDecimalsWithoutGrouping)
{
    struct Case {
        qint64 minor;
        const char *currency;
        const char *expected;
    };
    // The amount is divided by 100 whatever the currency, so 250000 JPY reads ¥2500.00. A code
    // without a symbol becomes a prefix followed by a blank, which is why an empty code gives "
    // 0.07" and lower-case "usd" stays as it is. The largest qint64 must keep all its digits,
    // which arithmetic in double would lose.
    const Case cases[] = {
        {1999, "USD", "$19.99"},   {5, "CNY", "¥0.05"},      {0, "EUR", "€0.00"},
        {123456, "USD", "$1234.56"}, {1999, "CAD", "CAD 19.99"}, {100, "GBP", "£1.00"},
        {250000, "JPY", "¥2500.00"}, {1010, "HKD", "HK$10.10"}, {7, "", " 0.07"},
        {1999, "usd", "usd 19.99"}, {-150, "USD", "$-1.50"},
        {std::numeric_limits<qint64>::max(), "USD", "$92233720368547758.07"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(money(c.minor, QString::fromUtf8(c.currency)), QString::fromUtf8(c.expected)) << c.minor << " " << c.currency;
}

TEST(Format, MinuteAndSecondTextKeepTheDateTimesOwnZone)
{
    const QDateTime local(QDate(2024, 3, 5), QTime(7, 4, 9));
    EXPECT_EQ(minuteText(local), "2024-03-05 07:04");
    EXPECT_EQ(secondText(local), "2024-03-05 07:04:09");

    // Converting to UTC would turn this into 04:59:58 on the next day. The expected text shows the
    // clock of the value's own offset.
    const QDateTime offset(QDate(2024, 12, 31), QTime(23, 59, 58), Qt::OffsetFromUTC, -5 * 3600);
    EXPECT_EQ(secondText(offset), "2024-12-31 23:59:58");
    const QDateTime utc(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(minuteText(utc), "2024-01-01 00:00");
    // The year is a plain number, not padded to four digits.
    EXPECT_EQ(minuteText(QDateTime(QDate(987, 6, 5), QTime(4, 3), Qt::UTC)), "987-06-05 04:03");
}

// Runs the body with the process time zone set to tz (POSIX form), restoring it afterwards.
class LocalZone {
public:
    explicit LocalZone(const char *tz)
    {
        // The text is copied at once because the pointer from getenv may become invalid when
        // setenv changes the variable.
        if (const char *old = std::getenv("TZ"))
            _old = old;
        setenv("TZ", tz, 1);
        // The C library picks up a changed TZ reliably only after tzset, so both the constructor
        // and the destructor call it.
        tzset();
    }
    ~LocalZone()
    {
        // An empty saved value stands for a variable that was not set, so it is removed rather
        // than set to an empty text.
        if (_old.isEmpty())
            unsetenv("TZ");
        else
            setenv("TZ", _old.constData(), 1);
        tzset();
    }

private:
    QByteArray _old;
};

TEST(Format, LocalTimeTextConvertsUtcAndKeepsZonelessTimes)
{
    // POSIX counts hours west of Greenwich, so the minus sign means east. The object must exist
    // before the first conversion and live until the last.
    LocalZone zone("CST-8"); // UTC+8, no daylight saving
    struct Case {
        const char *in;
        const char *expected;
    };
    // A time with a zone is moved to local time: 20:04:09-0500 is 01:04:09 UTC on the 6th, and
    // eight hours more give 09:04:09. Without a zone the clock time is kept and missing parts
    // become zero. Fractions of a second are dropped. Text that does not parse as a whole, such as
    // month 13, 30 February or trailing words, comes back unchanged.
    const Case cases[] = {
        {"2024-03-05T07:04:09Z", "2024-03-05 15:04:09"},
        {"2024-03-05 07:04:09Z", "2024-03-05 15:04:09"},
        {"2024-03-05T07:04:09.123456z", "2024-03-05 15:04:09"},
        {"2024-03-05T07:04:09+02:00", "2024-03-05 13:04:09"},
        {"2024-03-05T20:04:09-0500", "2024-03-06 09:04:09"},
        {"2024-03-05T07:04:09", "2024-03-05 07:04:09"},
        {"2024-03-05 07:04", "2024-03-05 07:04:00"},
        {"20240305T070409Z", "2024-03-05 15:04:09"},
        {"2024-03-05", "2024-03-05 00:00:00"},
        {"not a date", "not a date"},
        {"", ""},
        {"2024-13-05T07:04:09Z", "2024-13-05T07:04:09Z"},
        {"2024-02-30 07:04:09", "2024-02-30 07:04:09"},
        {"2024-03-05T25:00:00Z", "2024-03-05T25:00:00Z"},
        {"2024-03-05T07:04:09Z trailing", "2024-03-05T07:04:09Z trailing"},
        {"2024/03/05 07:04:09", "2024/03/05 07:04:09"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(localTimeText(QString::fromUtf8(c.in)), QString::fromUtf8(c.expected)) << c.in;
}

TEST(Format, DeviceTypeLabelsIgnoreCaseAndCapitaliseTheRest)
{
    // Known names match in any case. For others only the first letter is raised and the rest is
    // left alone, so "harmonyOS" becomes "HarmonyOS" and "ANDROID" is not lowered.
    const std::pair<const char *, const char *> cases[] = {
        {"macos", "macOS"}, {"MacOS", "macOS"}, {"windows", "Windows"}, {"Windows", "Windows"},
        {"linux", "Linux"}, {"iphone", "iPhone / iPad"}, {"IPHONE", "iPhone / iPad"},
        {"appletv", "Apple TV"}, {"", ""}, {"android", "Android"}, {"ANDROID", "ANDROID"},
        {"harmonyOS", "HarmonyOS"}, {"平板", "平板"},
    };
    for (const auto &[in, expected] : cases)
        EXPECT_EQ(deviceTypeLabel(QString::fromUtf8(in)), QString::fromUtf8(expected)) << in;
}

TEST(Format, RgbColorIsOpaqueAndIgnoresHighBits)
{
    // Only the low 24 bits count and alpha is forced to 255: 0x12FFFFFF loses its 0x12, and -1,
    // with all bits set, becomes opaque white.
    EXPECT_EQ(rgbColor(0x2563EB).rgba(), 0xFF2563EBu);
    EXPECT_EQ(rgbColor(0x000000).rgba(), 0xFF000000u);
    EXPECT_EQ(rgbColor(0x12FFFFFF).rgba(), 0xFFFFFFFFu);
    EXPECT_EQ(rgbColor(0x7F00000000123456LL).rgba(), 0xFF123456u);
    EXPECT_EQ(rgbColor(-1).rgba(), 0xFFFFFFFFu);
}

TEST(Format, NotEmptyDropsEmptyEntries)
{
    QStringList list{QStringLiteral("a"), QString(), QStringLiteral(" "), QStringLiteral("")};
    // Only the length matters: a single blank is kept, while a null string and an empty one are
    // both dropped.
    list.removeIf([](const QString &s) { return !notEmpty(s); });
    EXPECT_EQ(list, (QStringList{QStringLiteral("a"), QStringLiteral(" ")}));
}

} // namespace
