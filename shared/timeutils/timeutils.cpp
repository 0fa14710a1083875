// Calendar arithmetic over 400-year eras that begin on 1 March.
#include "shared/timeutils/timeutils.h"

#define DAYS_PER_ERA 146097          // 400 Gregorian years
#define DAYS_0000_03_01_TO_1970 719468 // day number of 1970-01-01 counted from 0000-03-01
#define SECONDS_PER_DAY 86400

// Floor division and the matching non-negative remainder (d > 0).
static int64_t floor_div(int64_t n, int64_t d) {
    int64_t q = n / d;
    return (n % d < 0) ? q - 1 : q;
}

static int64_t floor_mod(int64_t n, int64_t d) {
    int64_t r = n % d;
    return r < 0 ? r + d : r;
}

bool timeutils_is_leap_year(int32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint8_t timeutils_days_in_month(int32_t year, int32_t month) {
    static const uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 0;
    }
    return (uint8_t)(days[month - 1] + (month == 2 && timeutils_is_leap_year(year)));
}

// Days from 1970-01-01 to year-month-day (month 1..12; day may be any value,
// it just counts on from the first of the month).
static int64_t days_from_civil(int64_t year, int64_t month, int64_t mday) {
    // Count years from March so the leap day ends the year.
    int64_t y = month <= 2 ? year - 1 : year;
    int64_t era = floor_div(y, 400);
    int64_t yoe = y - era * 400;                                 // 0..399
    int64_t mp = month > 2 ? month - 3 : month + 9;              // March = 0
    int64_t doy = (153 * mp + 2) / 5 + mday - 1;                 // from 1 March
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;          // from the era's start
    return era * DAYS_PER_ERA + doe - DAYS_0000_03_01_TO_1970;
}

// The date of a day number (days since 1970-01-01).
static void civil_from_days(int64_t days, int64_t *year, int32_t *month, int32_t *mday) {
    int64_t z = days + DAYS_0000_03_01_TO_1970;
    int64_t era = floor_div(z, DAYS_PER_ERA);
    int64_t doe = z - era * DAYS_PER_ERA;                                 // 0..146096
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               // 0..365, from 1 March
    int64_t mp = (5 * doy + 2) / 153;                                    // March = 0
    *mday = (int32_t)(doy - (153 * mp + 2) / 5 + 1);
    *month = (int32_t)(mp < 10 ? mp + 3 : mp - 9);
    *year = yoe + era * 400 + (*month <= 2);
}

uint16_t timeutils_year_day(int32_t year, int32_t month, int32_t mday) {
    return (uint16_t)(days_from_civil(year, month, mday) - days_from_civil(year, 1, 1) + 1);
}

timeutils_result_t timeutils_seconds_to_struct_time(int64_t seconds, timeutils_struct_time_t *tm) {
    if (seconds < 0 || seconds > TIMEUTILS_SECONDS_MAX) {
        return TIMEUTILS_ERR_RANGE;
    }
    int64_t days = seconds / SECONDS_PER_DAY;
    int32_t secs = (int32_t)(seconds % SECONDS_PER_DAY);
    int64_t year;
    int32_t month, mday;
    civil_from_days(days, &year, &month, &mday);
    tm->tm_year = (uint16_t)year;
    tm->tm_mon = (uint8_t)month;
    tm->tm_mday = (uint8_t)mday;
    tm->tm_hour = (uint8_t)(secs / 3600);
    tm->tm_min = (uint8_t)(secs / 60 % 60);
    tm->tm_sec = (uint8_t)(secs % 60);
    tm->tm_wday = (uint8_t)((days + 3) % 7);  // 1970-01-01 was a Thursday
    tm->tm_yday = timeutils_year_day((int32_t)year, month, mday);
    return TIMEUTILS_OK;
}

timeutils_result_t timeutils_mktime(int32_t year, int32_t month, int32_t mday, int32_t hours, int32_t minutes,
                                    int32_t seconds, int64_t *out) {
    // With 32-bit inputs every intermediate stays far inside 64 bits: the
    // largest is about 2^31 years of days times 86400, below 2^57.
    int64_t m = (int64_t)minutes + floor_div(seconds, 60);
    int64_t s = floor_mod(seconds, 60);
    int64_t h = (int64_t)hours + floor_div(m, 60);
    m = floor_mod(m, 60);
    int64_t extra_days = floor_div(h, 24);
    h = floor_mod(h, 24);
    int64_t m0 = (int64_t)month - 1;
    int64_t y = (int64_t)year + floor_div(m0, 12);
    m0 = floor_mod(m0, 12);
    // Counting days on from the first of the month is the same as borrowing
    // from or running into neighbouring months one at a time.
    int64_t days = days_from_civil(y, m0 + 1, 1) + ((int64_t)mday - 1) + extra_days;
    int64_t total = days * SECONDS_PER_DAY + h * 3600 + m * 60 + s;
    if (total < 0 || total > TIMEUTILS_SECONDS_MAX) {
        return TIMEUTILS_ERR_RANGE;
    }
    *out = total;
    return TIMEUTILS_OK;
}
