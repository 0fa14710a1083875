// Calendar conversions between seconds since 1970-01-01 00:00:00 and dates,
// for time.localtime and time.mktime and for FAT timestamps.
//
// Design:
//   - Seconds count from 1970-01-01 00:00:00 with no time zone and no leap
//     seconds (the board has no clock; the numbers come from Python or from
//     FAT directory entries). They are 64-bit, so no date in the range wraps.
//   - The calendar is the proleptic Gregorian one: a year is a leap year when
//     it is divisible by 4, except centuries not divisible by 400, so 2100 is
//     not a leap year while 2000 and 2400 are.
//   - Day numbers are computed arithmetically over 400-year eras of 146 097
//     days that start on 1 March, so that the leap day is the last day of the
//     era's year: no month tables are walked and nothing loops, whatever the
//     inputs.
//   - The supported range is 1970-01-01 00:00:00 to 9999-12-31 23:59:59.
//     Anything outside gives TIMEUTILS_ERR_RANGE, which the time module turns
//     into OverflowError; the time module also applies its own lower bound of
//     2000-01-01 (TIMEUTILS_SECONDS_1970_TO_2000) before calling.
#pragma once

#include <stdint.h>

typedef struct {
    uint16_t tm_year;  // 1970..9999
    uint8_t tm_mon;    // 1..12
    uint8_t tm_mday;   // 1..31
    uint8_t tm_hour;   // 0..23
    uint8_t tm_min;    // 0..59
    uint8_t tm_sec;    // 0..59
    uint8_t tm_wday;   // 0 = Monday .. 6 = Sunday
    uint16_t tm_yday;  // 1..366
} timeutils_struct_time_t;

typedef enum {
    TIMEUTILS_OK = 0,
    TIMEUTILS_ERR_RANGE = 1,  // the date or the seconds lie outside the supported range
} timeutils_result_t;

#define TIMEUTILS_YEAR_MIN 1970
#define TIMEUTILS_YEAR_MAX 9999
#define TIMEUTILS_SECONDS_MAX INT64_C(253402300799)   // 9999-12-31 23:59:59
#define TIMEUTILS_SECONDS_1970_TO_2000 INT64_C(946684800) // 2000-01-01 00:00:00

// Gregorian leap year.
bool timeutils_is_leap_year(int32_t year);

// Days in month 1..12 of year; 0 for any other month.
uint8_t timeutils_days_in_month(int32_t year, int32_t month);

// Day of the year, 1-based, of a valid date (month 1..12, day within it).
uint16_t timeutils_year_day(int32_t year, int32_t month, int32_t mday);

// The date and time of `seconds`, with weekday and day of the year.
// TIMEUTILS_ERR_RANGE (tm untouched) when seconds is below 0 or above
// TIMEUTILS_SECONDS_MAX.
timeutils_result_t timeutils_seconds_to_struct_time(int64_t seconds, timeutils_struct_time_t *tm);

// Seconds since 1970 of a date and time whose fields may lie out of their
// ranges: seconds carry into minutes, minutes into hours, hours into days and
// months into years (floor division, so negative fields borrow); then days
// below 1 count back into the preceding months and days beyond the month's
// length run on into the following ones. TIMEUTILS_ERR_RANGE (out untouched)
// when the normalised time lies outside the supported range. Any 32-bit
// inputs are safe.
timeutils_result_t timeutils_mktime(int32_t year, int32_t month, int32_t mday, int32_t hours, int32_t minutes,
                                    int32_t seconds, int64_t *out);
