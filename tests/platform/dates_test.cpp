/*
 * Checks the conversions between QDateTime and the forms in which dates are kept: an ISO text in
 * UTC with whole seconds, and floating-point seconds counted from 1970 or from the start of 2001.
 * Writing drops fractions and converts offsets, while parsing accepts just the one form that
 * writing produces, so text and date map back to each other. The last test covers the time of day
 * shown to users, which follows the default locale.
 */
#include "platform/dates.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Text with another offset is converted, so comparisons in the tests are between UTC dates. Text
// that does not parse gives an invalid date, not an error.
QDateTime utc(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toUTC();
}

TEST(DatesTest, IsoTextHasWholeSecondsAndZ)
{
    struct Case {
        QDateTime date;
        const char* text;
    };
    // Fractions are cut towards the earlier second, also before 1970: -500 ms becomes 23:59:59 of
    // the last day of 1969, where cutting towards zero would give midnight. The +02:00 entry moves
    // from 11:26 to 09:26.
    const Case cases[] = {
        {utc("2025-03-14T09:26:53Z"), "2025-03-14T09:26:53Z"},
        {utc("2025-03-14T09:26:53.750Z"), "2025-03-14T09:26:53Z"}, // truncated, not rounded
        {utc("2025-03-14T09:26:53.999Z"), "2025-03-14T09:26:53Z"},
        {QDateTime::fromString(QStringLiteral("2025-03-14T11:26:53.5+02:00"), Qt::ISODateWithMs), "2025-03-14T09:26:53Z"},
        {QDateTime::fromMSecsSinceEpoch(-500, Qt::UTC), "1969-12-31T23:59:59Z"},
        {QDateTime::fromSecsSinceEpoch(978307200, Qt::UTC), "2001-01-01T00:00:00Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isoDateText(c.date), QString::fromLatin1(c.text));
    }
}

TEST(DatesTest, ParsingReadsTheStoredFormOnly)
{
    struct Case {
        const char* text;
        std::optional<qint64> msecs;
    };
    // The refused texts include several that are valid ISO 8601 or that a lenient parser would
    // accept, such as hour 24, an offset or a lower-case z. 29 February passes for 2024, a leap
    // year, and fails for 2025.
    const Case cases[] = {
        {"2025-03-14T09:26:53Z", 1741944413000},
        {"1969-12-31T23:59:59Z", -1000},
        {"2024-02-29T00:00:00Z", 1709164800000},
        {"2025/03/14T09:26:53Z", std::nullopt},
        {"2025)03%14T09:26:53Z", std::nullopt},
        {"2025-03-14T09:26:53.750Z", std::nullopt},
        {"2025-03-14T09:26:53,5Z", std::nullopt},
        {"2025-03-14T09:26:53.75Z", std::nullopt},
        {"2025-03-14T09:26:53z", std::nullopt},
        {"2025-03-14T09:26:53+0100", std::nullopt},
        {"2025-03-14T11:26:53+02:00", std::nullopt},
        {"2025-03-14T24:00:00Z", std::nullopt},
        {"2025-03-14T09:60:00Z", std::nullopt},
        {"2025-03-14T09:26:60Z", std::nullopt},
        {"2025-02-29T09:26:53Z", std::nullopt},
        {"2025-13-01T09:26:53Z", std::nullopt},
        {"2025-00-10T09:26:53Z", std::nullopt},
        {"+2025-03-14T09:26:53Z", std::nullopt},
        {" 2025-03-14T09:26:53Z", std::nullopt},
        {"2025-03-14T09:26:53", std::nullopt}, // no zone
        {"2025-03-14", std::nullopt},
        {"2025-03-14 09:26:53Z", std::nullopt},
        {"\u0662025-03-14T09:26:53Z", std::nullopt},
        {"yesterday at noon, roughly", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseIsoDate(QString::fromUtf8(c.text));
        // Stopping here on a mismatch matters: past this point a parsed value implies that c.msecs
        // holds one too, so it can be dereferenced.
        ASSERT_EQ(parsed.has_value(), c.msecs.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->toMSecsSinceEpoch(), *c.msecs);
            EXPECT_EQ(parsed->timeSpec(), Qt::UTC);
            // An accepted text must be written back character for character, so there is a single
            // spelling for each date.
            EXPECT_EQ(isoDateText(*parsed), QString::fromLatin1(c.text));
        }
    }
    // Digits of other scripts are digits to Qt but not to the stored form.
    EXPECT_FALSE(parseIsoDate(QStringLiteral("\u0662\u0660\u0662\u0665-03-14T09:26:53Z")));
}

TEST(DatesTest, WrittenDateReadsBackWithinASecond)
{
    const QDateTime written = utc("2025-03-14T09:26:53.750Z");
    const auto read = parseIsoDate(isoDateText(written));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, utc("2025-03-14T09:26:53Z"));
    // wholeSeconds has to cut exactly as a trip through the text does, so a date in memory can be
    // compared with its stored copy.
    EXPECT_EQ(wholeSeconds(written), *read);
    EXPECT_EQ(currentDateWholeSeconds().time().msec(), 0);
}

TEST(DatesTest, ReferenceDateIsTheStartOf2001)
{
    // From 1970 to 2001 there are 31 years with 8 leap days: 31 * 365 + 8 = 11323 days, times
    // 86400 gives 978307200 seconds.
    EXPECT_EQ(kReferenceDateOffset, 978307200.0);
    const QDateTime reference = utc("2001-01-01T00:00:00Z");
    EXPECT_EQ(unixSeconds(reference), 978307200.0);
    EXPECT_EQ(referenceSeconds(reference), 0.0);
    EXPECT_EQ(dateFromReferenceSeconds(0), reference);

    // A quarter of a second is exact in binary floating point, so the round trips below can be
    // compared for equality.
    const QDateTime later = utc("2025-03-14T09:26:53.250Z");
    EXPECT_DOUBLE_EQ(referenceSeconds(later), 1741944413.25 - 978307200.0);
    EXPECT_EQ(dateFromReferenceSeconds(referenceSeconds(later)), later);
    EXPECT_EQ(dateFromUnixSeconds(unixSeconds(later)), later);
    // Negative seconds keep their fraction: -1.5 is 1500 ms before 1970, not a whole second.
    EXPECT_EQ(dateFromUnixSeconds(-1.5), QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC));
}

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

// A time of day is shown in hours and minutes whatever the locale's short
// form holds: the C locale's carries seconds.
TEST(DatesTest, ClockTimeHasHoursAndMinutesInEveryLocale)
{
    // The default locale belongs to the whole process, so it is saved here and put back at the
    // end. The checks in between are EXPECTs, which do not leave the test before that happens.
    const QLocale before;
    const QDateTime at(QDate(2026, 3, 4), QTime(8, 28, 34));
    const struct {
        QLocale locale;
        QString shown;
    } cases[] = {
        {QLocale::c(), QStringLiteral("08:28")},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), QStringLiteral("08:28")},
        {QLocale(QLocale::German, QLocale::Germany), QStringLiteral("08:28")},
    };
    for (const auto& c : cases) {
        QLocale::setDefault(c.locale);
        EXPECT_EQ(clockTimeText(at), c.shown) << c.locale.name().toStdString();
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // For this locale only the absence of the seconds is checked, not the exact text. 34 appears
    // in neither the hour nor the minute, so finding it would mean that seconds were shown.
    EXPECT_FALSE(clockTimeText(at).contains(QStringLiteral("34")));
    QLocale::setDefault(before);
}

} // namespace
} // namespace quorvel
