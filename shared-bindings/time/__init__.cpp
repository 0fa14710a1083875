// The time module: the monotonic clock and delays over the supervisor's
// tick, and calendar conversions (shared/timeutils) between seconds since
// 1970 and struct_time. The board has no real-time clock, so there is no
// wall-clock time: time() and localtime() without seconds raise
// RuntimeError. Dates before 2000-01-01 are out of this module's range.
//
// Every float that becomes an integer here (a delay, a number of seconds)
// is checked first: NaN is a ValueError and a value beyond the integer's
// range an OverflowError, never an undefined conversion.
#include <cmath>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared/timeutils/timeutils.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

// ---- struct_time ---------------------------------------------------------------------------

#define STRUCT_TIME_FIELDS (9)

static const qstr struct_time_fields[STRUCT_TIME_FIELDS] = {
    KEL_QSTR_tm_year, KEL_QSTR_tm_mon,  KEL_QSTR_tm_mday, KEL_QSTR_tm_hour, KEL_QSTR_tm_min,
    KEL_QSTR_tm_sec,  KEL_QSTR_tm_wday, KEL_QSTR_tm_yday, KEL_QSTR_tm_isdst,
};

extern const kel_obj_type_t time_struct_time_type;

// A struct_time holding the nine items (a tuple record of the struct_time type).
static kel_obj_t struct_time_new(const kel_obj_t *items) {
    kel_obj_tuple_t *t = (kel_obj_tuple_t *)kel_obj_malloc_helper(
        sizeof(kel_obj_tuple_t) + STRUCT_TIME_FIELDS * sizeof(kel_obj_t), &time_struct_time_type);
    t->len = STRUCT_TIME_FIELDS;
    for (size_t i = 0; i < STRUCT_TIME_FIELDS; i++) {
        t->items[i] = items[i];
    }
    return KEL_OBJ_FROM_PTR(t);
}

// struct_time(seq): exactly one positional argument, a tuple or list of 9 items.
static kel_obj_t struct_time_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                      const kel_obj_t *args) {
    (void)type;
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(1, 1, false));
    size_t len;
    kel_obj_t *items;
    kel_obj_get_array(args[0], &len, &items);
    kel_arg_validate_length(len, STRUCT_TIME_FIELDS, KEL_QSTR_value);
    return struct_time_new(items);
}

static void struct_time_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_print_str(print, "time.struct_time");
    kel_obj_attrtuple_print_helper(print, struct_time_fields, (kel_obj_tuple_t *)KEL_OBJ_TO_PTR(self_in));
}

// The field names read the items; the tuple methods (count, index) stay.
static void struct_time_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    if (dest[0] != KEL_OBJ_NULL) {
        return; // read-only
    }
    kel_obj_tuple_t *self = KEL_OBJ_TO_PTR(self_in);
    for (size_t i = 0; i < STRUCT_TIME_FIELDS; i++) {
        if (struct_time_fields[i] == attr) {
            dest[0] = self->items[i];
            return;
        }
    }
    kel_obj_tuple_load_method(self_in, attr, dest);
}

KEL_DEFINE_CONST_OBJ_TYPE(time_struct_time_type, KEL_QSTR_struct_time, KEL_TYPE_FLAG_EQ_ANY_OTHER_TYPE,
                          make_new, struct_time_make_new,
                          print, struct_time_print,
                          unary_op, kel_obj_tuple_unary_op,
                          binary_op, kel_obj_tuple_binary_op,
                          attr, struct_time_attr,
                          subscr, kel_obj_tuple_subscr,
                          iter, kel_obj_tuple_getiter,
                          parent, &kel_type_tuple);

// ---- Clock and delays ----------------------------------------------------------------------

// Seconds since start-up from the 64-bit millisecond count: a single-precision
// float, so the resolution coarsens as the uptime grows.
static kel_obj_t time_monotonic(void) {
    return kel_obj_new_float((kel_float_t)supervisor_ticks_ms64() / 1000.0f);
}
static KEL_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);

// Exact nanoseconds: a tick is 1/1024 s = 976562.5 ns, a sub-tick 1/32768 s
// (counted as 30518 ns).
static kel_obj_t time_monotonic_ns(void) {
    uint8_t subticks = 0;
    uint64_t ticks = port_get_raw_ticks(&subticks);
    uint64_t ns = ticks * 1953125u / 2u + (uint64_t)subticks * 30518u;
    return kel_obj_new_int_from_ull(ns);
}
static KEL_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

// Milliseconds of a delay in seconds (an int or a float): seconds * 1000,
// rounded half up for floats; ValueError naming `seconds` when negative or
// NaN, OverflowError when too long for a 64-bit count.
static uint64_t delay_ms(kel_obj_t seconds) {
    long long whole;
    bool is_int = kel_obj_int_get_ll_maybe(seconds, &whole);
    if (seconds == kel_const_false || seconds == kel_const_true) {
        whole = seconds == kel_const_true;
        is_int = true;
    }
    if (is_int) {
        long long ms;
        if (whole < 0) {
            kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q must be >= %d"), (qstr)KEL_QSTR_seconds, 0);
        }
        if (__builtin_mul_overflow(whole, 1000LL, &ms)) {
            kel_raise_OverflowError_varg(KEL_ERROR_TEXT("sleep length too large"));
        }
        return (uint64_t)ms;
    }
    if (kel_obj_is_type(seconds, &kel_type_int)) {
        kel_raise_OverflowError_varg(KEL_ERROR_TEXT("sleep length too large"));
    }
    kel_float_t ms = truncf(kel_obj_get_float(seconds) * 1000.0f + 0.5f);
    if (!(ms >= 0.0f)) { // negative or NaN
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q must be >= %d"), (qstr)KEL_QSTR_seconds, 0);
    }
    if (ms >= 9223372036854775808.0f) { // 2^63
        kel_raise_OverflowError_varg(KEL_ERROR_TEXT("sleep length too large"));
    }
    return (uint64_t)ms;
}

// Longest single wait handed to the supervisor's delay (its count is 32-bit).
#define TIME_DELAY_CHUNK_MS (0x7FFFFFFFu)

// sleep(seconds): waits through the supervisor's delay, which runs background
// work and ends early when an exception (ctrl-C, a reload) is pending; that
// exception is raised at once.
static kel_obj_t time_sleep(kel_obj_t seconds) {
    uint64_t ms = delay_ms(seconds);
    do {
        uint32_t chunk = ms > TIME_DELAY_CHUNK_MS ? TIME_DELAY_CHUNK_MS : (uint32_t)ms;
        kel_hal_delay_ms(chunk);
        ms -= chunk;
        kel_handle_pending(true);
    } while (ms > 0);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);

// ---- Calendar ------------------------------------------------------------------------------

KEL_NORETURN static void no_time_source(void) {
    kel_raise_RuntimeError(KEL_ERROR_TEXT("no time source"));
}

KEL_NORETURN static void out_of_range(void) {
    kel_raise_OverflowError_varg(KEL_ERROR_TEXT("timestamp out of range for platform time_t"));
}

// Seconds as a 64-bit count: ints exactly, floats truncated (NaN: ValueError;
// beyond 64 bits: OverflowError).
static long long seconds_arg(kel_obj_t secs) {
    long long v;
    if (kel_obj_int_get_ll_maybe(secs, &v)) {
        return v;
    }
    if (kel_obj_is_type(secs, &kel_type_int)) {
        out_of_range();
    }
    if (kel_obj_is_float(secs)) {
        kel_float_t f = truncf(kel_obj_float_get(secs));
        if (std::isnan(f)) {
            kel_raise_ValueError(KEL_ERROR_TEXT("cannot convert float NaN to integer"));
        }
        if (!(f >= -9223372036854775808.0f && f < 9223372036854775808.0f)) {
            out_of_range();
        }
        return (long long)f;
    }
    return kel_obj_get_int(secs); // bool, or TypeError
}

// localtime(secs): the date and time of secs seconds since 1970, which must
// be at or after 2000-01-01 00:00:00; tm_isdst is -1 (unknown).
static kel_obj_t time_localtime(size_t n_args, const kel_obj_t *args) {
    if (n_args == 0 || args[0] == kel_const_none) {
        no_time_source();
    }
    long long secs = seconds_arg(args[0]);
    timeutils_struct_time_t tm;
    if (secs < TIMEUTILS_SECONDS_1970_TO_2000 ||
        timeutils_seconds_to_struct_time(secs, &tm) != TIMEUTILS_OK) {
        out_of_range();
    }
    kel_obj_t items[STRUCT_TIME_FIELDS] = {
        KEL_OBJ_NEW_SMALL_INT(tm.tm_year), KEL_OBJ_NEW_SMALL_INT(tm.tm_mon),
        KEL_OBJ_NEW_SMALL_INT(tm.tm_mday), KEL_OBJ_NEW_SMALL_INT(tm.tm_hour),
        KEL_OBJ_NEW_SMALL_INT(tm.tm_min),  KEL_OBJ_NEW_SMALL_INT(tm.tm_sec),
        KEL_OBJ_NEW_SMALL_INT(tm.tm_wday), KEL_OBJ_NEW_SMALL_INT(tm.tm_yday),
        KEL_OBJ_NEW_SMALL_INT(-1),
    };
    return struct_time_new(items);
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(time_localtime_obj, 0, 1, time_localtime);

// mktime(t): seconds since 1970 of a 9-item tuple or struct_time (year,
// month, day, hour, minute, second; weekday, day of year and DST are
// ignored). Fields out of their ranges carry into the next larger ones.
static kel_obj_t time_mktime(kel_obj_t t) {
    if (!kel_obj_is_type(t, &kel_type_tuple) && !kel_obj_is_type(t, &time_struct_time_type)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)KEL_QSTR_value,
                                 (qstr)KEL_QSTR_tuple, kel_obj_get_type_qstr(t));
    }
    size_t len;
    kel_obj_t *items;
    kel_obj_get_array(t, &len, &items);
    if (len != STRUCT_TIME_FIELDS) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                 STRUCT_TIME_FIELDS, (int)len);
    }
    kel_int_t fields[6];
    for (size_t i = 0; i < 6; i++) {
        fields[i] = kel_obj_get_int(items[i]);
    }
    if (fields[0] < 2000) {
        kel_raise_OverflowError_varg(KEL_ERROR_TEXT("%q out of range"), (qstr)KEL_QSTR_tm_year);
    }
    int64_t secs;
    if (timeutils_mktime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], &secs) !=
        TIMEUTILS_OK) {
        out_of_range();
    }
    return kel_obj_new_int_from_ull((unsigned long long)secs);
}
static KEL_DEFINE_CONST_FUN_OBJ_1(time_mktime_obj, time_mktime);

static kel_obj_t time_time(void) {
    no_time_source();
}
static KEL_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);

// ---- The module -----------------------------------------------------------------------------

static const kel_map_elem_t time_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_time)},
    {KEL_ROM_QSTR(KEL_QSTR_monotonic), KEL_ROM_PTR(&time_monotonic_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_sleep), KEL_ROM_PTR(&time_sleep_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_struct_time), KEL_ROM_PTR(&time_struct_time_type)},
    {KEL_ROM_QSTR(KEL_QSTR_localtime), KEL_ROM_PTR(&time_localtime_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_mktime), KEL_ROM_PTR(&time_mktime_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_time), KEL_ROM_PTR(&time_time_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_monotonic_ns), KEL_ROM_PTR(&time_monotonic_ns_obj)},
};
static KEL_DEFINE_CONST_DICT(time_globals, time_globals_table);

extern const kel_obj_module_t kel_module_time;
const kel_obj_module_t kel_module_time = {{&kel_type_module}, const_cast<kel_obj_dict_t *>(&time_globals)};
