// Calendar conversions: the known dates, the Gregorian leap rule, every day
// of the supported range against a day-by-day model, mktime's carrying, and
// the range limits.
#include <gtest/gtest.h>
#include <stdint.h>

#include "shared/timeutils/timeutils.h"

namespace {

// Checks the conversions between seconds since 1970 and calendar fields in both directions. Fixed
// tables cover known dates, leap years, carrying and range errors, while one long loop compares
// each day up to the end of 9999 with an independent model. expect_date is the shared step: it
// converts seconds to fields, compares them with a Date, then converts the fields back and expects
// the same seconds.
struct Date {
    // mon, mday and yday count from 1, while wday counts from Monday as 0, so Thursday 1970-01-01
    // has wday 3 and yday 1.
    int32_t year, mon, mday, hour, min, sec, wday, yday;
};

void expect_date(int64_t seconds, const Date &d) {
    timeutils_struct_time_t tm;
    // A failed ASSERT leaves just this helper; the calling test goes on with its next case.
    ASSERT_EQ(timeutils_seconds_to_struct_time(seconds, &tm), TIMEUTILS_OK) << seconds;
    EXPECT_EQ(tm.tm_year, d.year) << seconds;
    EXPECT_EQ(tm.tm_mon, d.mon) << seconds;
    EXPECT_EQ(tm.tm_mday, d.mday) << seconds;
    EXPECT_EQ(tm.tm_hour, d.hour) << seconds;
    EXPECT_EQ(tm.tm_min, d.min) << seconds;
    EXPECT_EQ(tm.tm_sec, d.sec) << seconds;
    EXPECT_EQ(tm.tm_wday, d.wday) << seconds;
    EXPECT_EQ(tm.tm_yday, d.yday) << seconds;
    // No valid time is negative, so -1 shows up if mktime reports success without writing a
    // result.
    int64_t back = -1;
    // wday and yday are not passed, since they follow from the date.
    ASSERT_EQ(timeutils_mktime(d.year, d.mon, d.mday, d.hour, d.min, d.sec, &back), TIMEUTILS_OK);
    EXPECT_EQ(back, seconds);
}

TEST(Timeutils, KnownDates) {
    // Worked case: 1700000000 is 19675 days and 80000 seconds. The remainder is 22:13:20, and (3 +
    // 19675) % 7 gives weekday 1, a Tuesday.
    const struct {
        int64_t seconds;
        Date date;
    } known[] = {
        {0, {1970, 1, 1, 0, 0, 0, 3, 1}},                         // a Thursday
        {946684799, {1999, 12, 31, 23, 59, 59, 4, 365}},
        {946684800, {2000, 1, 1, 0, 0, 0, 5, 1}},                 // localtime(946684800): Saturday
        {951782400, {2000, 2, 29, 0, 0, 0, 1, 60}},               // 2000 is a leap year
        {951868800, {2000, 3, 1, 0, 0, 0, 2, 61}},
        {978307199, {2000, 12, 31, 23, 59, 59, 6, 366}},
        {1700000000, {2023, 11, 14, 22, 13, 20, 1, 318}},
        {2147483647, {2038, 1, 19, 3, 14, 7, 1, 19}},
        {2147483648, {2038, 1, 19, 3, 14, 8, 1, 19}},             // past 31 bits
        {4102444800, {2100, 1, 1, 0, 0, 0, 4, 1}},
        {4107456000, {2100, 2, 28, 0, 0, 0, 6, 59}},
        {4107542400, {2100, 3, 1, 0, 0, 0, 0, 60}},               // 2100 is not a leap year
        {4133980799, {2100, 12, 31, 23, 59, 59, 4, 365}},
        {4294967295, {2106, 2, 7, 6, 28, 15, 6, 38}},
        {4294967296, {2106, 2, 7, 6, 28, 16, 6, 38}},             // past 32 bits
        {13574563200, {2400, 2, 29, 0, 0, 0, 1, 60}},             // 2400 is a leap year
        {253402300799, {9999, 12, 31, 23, 59, 59, 4, 365}},       // the last second
    };
    for (const auto &k : known) {
        expect_date(k.seconds, k.date);
    }
}

TEST(Timeutils, GregorianLeapRule) {
    const struct {
        int32_t year;
        bool leap;
    } years[] = {{1970, false}, {1972, true}, {1900, false}, {2000, true}, {2024, true}, {2023, false},
                 {2100, false}, {2200, false}, {2300, false}, {2400, true}, {9996, true}, {9999, false}};
    for (const auto &y : years) {
        EXPECT_EQ(timeutils_is_leap_year(y.year), y.leap) << y.year;
        EXPECT_EQ(timeutils_days_in_month(y.year, 2), y.leap ? 29 : 28) << y.year;
        // The last day's number equals the length of the year, which checks the leap day through a
        // third function.
        EXPECT_EQ(timeutils_year_day(y.year, 12, 31), y.leap ? 366 : 365) << y.year;
    }
    // Months outside 1 to 12 yield 0 days instead of reading past a month table.
    EXPECT_EQ(timeutils_days_in_month(2023, 0), 0);
    EXPECT_EQ(timeutils_days_in_month(2023, 13), 0);
    EXPECT_EQ(timeutils_days_in_month(2023, 4), 30);
    EXPECT_EQ(timeutils_days_in_month(2023, 12), 31);
}

// Every day from 1970-01-01 to 9999-12-31, against a model that steps one
// day at a time with its own month table and leap rule, at a time of day that
// varies from day to day.
TEST(Timeutils, EveryDayOfTheRangeRoundTrips) {
    static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The model starts on day 0, a Thursday, and advances by simple steps, so it shares no
    // arithmetic with the code under test.
    int year = 1970, mon = 1, mday = 1, wday = 3, yday = 1;
    int64_t day = 0;
    for (;; day++) {
        // Day 1 gives 7919 + 12345 = 20264 seconds, or 05:37:44. The product is taken in 64 bits
        // and narrowed after the remainder.
        int32_t tod = (int32_t)((day * 7919 + 12345) % 86400);
        if (day % 97 == 0) {
            // Among multiples of 97, even days take midnight and odd days the last second: day 0
            // gets 0 and day 97 gets 86399. An error of one second at either end would land on the
            // wrong date.
            tod = day % 2 ? 86399 : 0;  // the ends of the day now and then
        }
        int64_t seconds = day * 86400 + tod;
        timeutils_struct_time_t tm;
        ASSERT_EQ(timeutils_seconds_to_struct_time(seconds, &tm), TIMEUTILS_OK);
        ASSERT_TRUE(tm.tm_year == year && tm.tm_mon == mon && tm.tm_mday == mday && tm.tm_wday == wday
                    && tm.tm_yday == yday)
            << year << "-" << mon << "-" << mday;
        ASSERT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, tod);
        int64_t back = -1;
        ASSERT_EQ(timeutils_mktime(year, mon, mday, tm.tm_hour, tm.tm_min, tm.tm_sec, &back), TIMEUTILS_OK);
        ASSERT_EQ(back, seconds);

        // Leaving before the step keeps day at the index of 9999-12-31, which the check after the
        // loop relies on.
        if (year == 9999 && mon == 12 && mday == 31) {
            break;
        }
        bool leap = (year % 400 == 0) || (year % 4 == 0 && year % 100 != 0);
        int len = kMonthDays[mon - 1] + (mon == 2 && leap ? 1 : 0);
        wday = (wday + 1) % 7;
        yday++;
        // Month and year roll over together: passing the month's length resets mday, and passing
        // December also resets yday. The weekday runs on without a reset.
        if (++mday > len) {
            mday = 1;
            if (++mon > 12) {
                mon = 1;
                year++;
                yday = 1;
            }
        }
    }
    // The last day is number 2932896, so its final second is 2932896 * 86400 + 86399 =
    // 253402300799.
    EXPECT_EQ(day * 86400 + 86399, TIMEUTILS_SECONDS_MAX);
}

TEST(Timeutils, MktimeCarriesOutOfRangeFields) {
    // Months carry into the year before days are counted: month 0 is the previous December and
    // month -11 the January before that. Day 0 is the last day of the previous month, so
    // 2000-03-00 is February 29 but 2100-03-00 is February 28. The 1969-12-32 case shows that the
    // range limit applies to the carried result, not to the year passed in.
    const struct {
        int32_t year, mon, mday, hour, min, sec;
        Date expect;
    } cases[] = {
        {2000, 1, 1, 0, 0, -1, {1999, 12, 31, 23, 59, 59, 4, 365}},
        {2000, 1, 1, 0, 0, 60, {2000, 1, 1, 0, 1, 0, 5, 1}},
        {2000, 1, 1, 0, 60, 0, {2000, 1, 1, 1, 0, 0, 5, 1}},
        {2000, 1, 1, 24, 0, 0, {2000, 1, 2, 0, 0, 0, 6, 2}},
        {2000, 1, 1, -1, 0, 0, {1999, 12, 31, 23, 0, 0, 4, 365}},
        {2000, 1, 1, 0, -61, 0, {1999, 12, 31, 22, 59, 0, 4, 365}},
        {2000, 13, 1, 0, 0, 0, {2001, 1, 1, 0, 0, 0, 0, 1}},
        {2000, 0, 1, 0, 0, 0, {1999, 12, 1, 0, 0, 0, 2, 335}},
        {2001, -11, 1, 0, 0, 0, {2000, 1, 1, 0, 0, 0, 5, 1}},
        {2000, 25, 1, 0, 0, 0, {2002, 1, 1, 0, 0, 0, 1, 1}},
        {2000, 3, 0, 0, 0, 0, {2000, 2, 29, 0, 0, 0, 1, 60}},
        {2100, 3, 0, 0, 0, 0, {2100, 2, 28, 0, 0, 0, 6, 59}},
        {2100, 2, 29, 0, 0, 0, {2100, 3, 1, 0, 0, 0, 0, 60}},
        {2000, 3, -1, 0, 0, 0, {2000, 2, 28, 0, 0, 0, 0, 59}},
        {2000, 1, 32, 0, 0, 0, {2000, 2, 1, 0, 0, 0, 1, 32}},
        {2001, 1, 366, 0, 0, 0, {2002, 1, 1, 0, 0, 0, 1, 1}},
        {2000, 1, 367, 0, 0, 0, {2001, 1, 1, 0, 0, 0, 0, 1}},
        {1969, 12, 32, 0, 0, 0, {1970, 1, 1, 0, 0, 0, 3, 1}},
        {2000, 1, 1, 0, 0, 86400 * 366, {2001, 1, 1, 0, 0, 0, 0, 1}},
        {1970, 1, 1, 0, 0, INT32_MAX, {2038, 1, 19, 3, 14, 7, 1, 19}},
    };
    for (const auto &c : cases) {
        int64_t seconds = -1;
        ASSERT_EQ(timeutils_mktime(c.year, c.mon, c.mday, c.hour, c.min, c.sec, &seconds), TIMEUTILS_OK)
            << c.year << "-" << c.mon << "-" << c.mday;
        expect_date(seconds, c.expect);
    }
}

TEST(Timeutils, OutsideTheRangeIsAnError) {
    timeutils_struct_time_t tm = {1, 2, 3, 4, 5, 6, 0, 7};
    // The values just outside both ends of the range, plus the int64_t extremes, where careless
    // arithmetic could overflow.
    const int64_t bad_seconds[] = {-1, -86400, TIMEUTILS_SECONDS_MAX + 1, INT64_MIN, INT64_MAX};
    for (int64_t s : bad_seconds) {
        EXPECT_EQ(timeutils_seconds_to_struct_time(s, &tm), TIMEUTILS_ERR_RANGE) << s;
    }
    EXPECT_EQ(tm.tm_year, 1);  // untouched

    // The first cases miss the range by one second or one carry. In the extreme ones the carries
    // push the year itself beyond int32_t, as with INT32_MAX years plus INT32_MAX months, so the
    // sums need a wider type.
    const struct {
        int32_t year, mon, mday, hour, min, sec;
    } bad[] = {
        {1969, 12, 31, 23, 59, 59},
        {1970, 1, 1, 0, 0, -1},
        {10000, 1, 1, 0, 0, 0},
        {9999, 12, 31, 23, 59, 60},
        {9999, 13, 1, 0, 0, 0},
        {INT32_MAX, 1, 1, 0, 0, 0},
        {INT32_MIN, 1, 1, 0, 0, 0},
        {2000, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {2000, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
    };
    for (const auto &b : bad) {
        // A recognisable value, because a failed call must leave the output as it was.
        int64_t out = 42;
        EXPECT_EQ(timeutils_mktime(b.year, b.mon, b.mday, b.hour, b.min, b.sec, &out), TIMEUTILS_ERR_RANGE)
            << b.year << "-" << b.mon << "-" << b.mday;
        EXPECT_EQ(out, 42);
    }
    // Far-out fields that carry back into the range are fine.
    int64_t out = 0;
    // Month -23 lies 24 months before January, which takes 10001 back two years to 9999.
    EXPECT_EQ(timeutils_mktime(10001, -23, 1, 0, 0, 0, &out), TIMEUTILS_OK);  // 9999-01-01
    expect_date(out, {9999, 1, 1, 0, 0, 0, 4, 1});
    EXPECT_EQ(timeutils_mktime(2000, 1, 1, 0, 0, 0, &out), TIMEUTILS_OK);
    EXPECT_EQ(out, TIMEUTILS_SECONDS_1970_TO_2000);
}

}  // namespace
