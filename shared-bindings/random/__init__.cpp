// The random module: seed, getrandbits, randrange, randint, choice, random
// and uniform over the generator of shared-module/random.
//
// Range arithmetic is 64-bit with overflow checks, so that every range of
// 32-bit (and 64-bit) integers has its length computed exactly; a range of
// more than 2^32 values is refused, since one 32-bit output cannot cover it
// uniformly.
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/random/__init__.h"

// Most values one draw of 32 bits can choose between.
#define RANDOM_MAX_RANGE ((uint64_t)1 << 32)

// An int argument as a 64-bit value: TypeError for non-integers,
// OverflowError for integers beyond 64 bits.
static long long arg_int64(kel_obj_t o) {
    long long v;
    if (kel_obj_int_get_ll_maybe(o, &v)) {
        return v;
    }
    if (kel_obj_is_type(o, &kel_type_int)) {
        kel_raise_OverflowError_varg(KEL_ERROR_TEXT("int too large"));
    }
    return kel_obj_get_int(o); // bool, or TypeError
}

KEL_NORETURN static void empty_range(void) {
    kel_raise_ValueError(KEL_ERROR_TEXT("empty range for randrange"));
}

// start + step * r for r uniform over the len values of the range.
static kel_obj_t draw_from_range(long long start, long long step, uint64_t len) {
    if (len > RANDOM_MAX_RANGE) {
        kel_raise_ValueError(KEL_ERROR_TEXT("range too large for randrange"));
    }
    uint64_t r = shared_module_random_below(len);
    // Both the offset and the sum stay within the range's own bounds, which
    // are 64-bit values.
    return kel_obj_new_int_from_ll(start + step * (long long)r);
}

// The number of values in range(start, stop, step), or 0 when it is empty;
// ValueError when the difference does not fit 64 bits.
static uint64_t range_len(long long start, long long stop, long long step) {
    long long width;
    if (__builtin_sub_overflow(stop, start, &width)) {
        kel_raise_ValueError(KEL_ERROR_TEXT("range too large for randrange"));
    }
    if (step > 0) {
        if (width <= 0) {
            return 0;
        }
        return ((uint64_t)width - 1) / (uint64_t)step + 1;
    }
    if (width >= 0) {
        return 0;
    }
    // width and step are both negative: count in magnitudes.
    uint64_t span = (uint64_t)0 - (uint64_t)width;
    uint64_t stride = (uint64_t)0 - (uint64_t)step;
    return (span - 1) / stride + 1;
}

// seed([n]): restart the sequence from n truncated to 32 bits; without n
// (or with None) the next draw seeds from the board's random source.
static kel_obj_t random_seed(size_t n_args, const kel_obj_t *args) {
    if (n_args == 0 || args[0] == kel_const_none) {
        shared_module_random_reseed_from_board();
    } else {
        shared_module_random_seed((uint32_t)kel_obj_get_int_truncated(args[0]));
    }
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_seed_obj, 0, 1, random_seed);

// getrandbits(k), 0 <= k <= 32: the low k bits of one output.
static kel_obj_t random_getrandbits(kel_obj_t k_in) {
    kel_int_t k = kel_obj_get_int(k_in);
    if (k < 0 || k > 32) {
        kel_raise_ValueError(KEL_ERROR_TEXT("bits must be 32 or less"));
    }
    if (k == 0) {
        return KEL_OBJ_NEW_SMALL_INT(0);
    }
    uint32_t r = shared_module_random_getrandbits32();
    if (k < 32) {
        r &= ((uint32_t)1 << k) - 1;
    }
    return kel_obj_new_int_from_uint(r);
}
static KEL_DEFINE_CONST_FUN_OBJ_1(random_getrandbits_obj, random_getrandbits);

// randrange(stop), randrange(start, stop[, step]).
static kel_obj_t random_randrange(size_t n_args, const kel_obj_t *args) {
    long long start = 0;
    long long stop;
    long long step = 1;
    if (n_args == 1) {
        stop = arg_int64(args[0]);
    } else {
        start = arg_int64(args[0]);
        stop = arg_int64(args[1]);
        if (n_args == 3) {
            step = arg_int64(args[2]);
            if (step == 0) {
                kel_raise_ValueError_varg(KEL_ERROR_TEXT("zero step for %q"), (qstr)KEL_QSTR_randrange);
            }
        }
    }
    uint64_t len = range_len(start, stop, step);
    if (len == 0) {
        empty_range();
    }
    return draw_from_range(start, step, len);
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_randrange_obj, 1, 3, random_randrange);

// randint(a, b): a <= result <= b.
static kel_obj_t random_randint(kel_obj_t a_in, kel_obj_t b_in) {
    long long a = arg_int64(a_in);
    long long b = arg_int64(b_in);
    if (b < a) {
        empty_range();
    }
    // b - a + 1 values; as unsigned this cannot overflow for b >= a except
    // for the full 64-bit span, which the 2^32 limit refuses anyway.
    uint64_t len = (uint64_t)b - (uint64_t)a + 1;
    if (len == 0) {
        len = UINT64_MAX;
    }
    return draw_from_range(a, 1, len);
}
static KEL_DEFINE_CONST_FUN_OBJ_2(random_randint_obj, random_randint);

// choice(seq): an item at a uniform index; IndexError for an empty sequence.
static kel_obj_t random_choice(kel_obj_t seq) {
    kel_int_t len = kel_obj_get_int(kel_obj_len(seq));
    if (len <= 0) {
        kel_raise_IndexError(KEL_ERROR_TEXT("can't choose from an empty sequence"));
    }
    uint64_t i = shared_module_random_below((uint64_t)len);
    return kel_obj_subscr(seq, KEL_OBJ_NEW_SMALL_INT((kel_int_t)i), KEL_OBJ_SENTINEL);
}
static KEL_DEFINE_CONST_FUN_OBJ_1(random_choice_obj, random_choice);

static kel_obj_t random_random(void) {
    return kel_obj_new_float(shared_module_random_float());
}
static KEL_DEFINE_CONST_FUN_OBJ_0(random_random_obj, random_random);

// uniform(a, b): a + (b - a) * random(), in single precision.
static kel_obj_t random_uniform(kel_obj_t a_in, kel_obj_t b_in) {
    kel_float_t a = kel_obj_get_float(a_in);
    kel_float_t b = kel_obj_get_float(b_in);
    return kel_obj_new_float(a + (b - a) * shared_module_random_float());
}
static KEL_DEFINE_CONST_FUN_OBJ_2(random_uniform_obj, random_uniform);

static const kel_map_elem_t random_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_random)},
    {KEL_ROM_QSTR(KEL_QSTR_seed), KEL_ROM_PTR(&random_seed_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_getrandbits), KEL_ROM_PTR(&random_getrandbits_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_randrange), KEL_ROM_PTR(&random_randrange_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_randint), KEL_ROM_PTR(&random_randint_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_choice), KEL_ROM_PTR(&random_choice_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_random), KEL_ROM_PTR(&random_random_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_uniform), KEL_ROM_PTR(&random_uniform_obj)},
};
static KEL_DEFINE_CONST_DICT(random_globals, random_globals_table);

extern const kel_obj_module_t kel_module_random;
const kel_obj_module_t kel_module_random = {{&kel_type_module},
                                            const_cast<kel_obj_dict_t *>(&random_globals)};
