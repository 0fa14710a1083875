// The math module: single-precision functions over the platform's float
// library (sqrtf, powf, expf ...). Arguments go through the float
// conversion of the object model, so ints, bools and floats are all
// accepted and anything else is a TypeError. Results are new float words
// (a NaN result becomes the one canonical NaN). Only the domain checks
// listed per function are made; everything else (acos(2), pow(-1, 0.5),
// fmod(x, 0)) yields what the float library gives, usually NaN.
#include <cmath>
#include <cstring>

#include "py/objfun.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// A float word for a read-only table, from the IEEE single bits: the packing
// of py/obj.h done at compile time (valid for any non-NaN value).
static constexpr kel_obj_t rom_float(uint32_t bits) {
    return (kel_obj_t)(((bits & ~(uint32_t)3) | 2) + 0x80800000u);
}

static kel_float_t float_from_bits(uint32_t bits) {
    kel_float_t f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}

KEL_NORETURN static void math_error(void) {
    kel_raise_ValueError(KEL_ERROR_TEXT("math domain error"));
}

// ---- One-argument functions without domain checks ---------------------------------------

#define MATH_FUN_1(py_name, c_name)                                                               \
    static kel_obj_t math_##py_name(kel_obj_t x) {                                                \
        return kel_obj_new_float(c_name(kel_obj_get_float(x)));                                   \
    }                                                                                              \
    static KEL_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name)

MATH_FUN_1(exp, expf);
MATH_FUN_1(cos, cosf);
MATH_FUN_1(sin, sinf);
MATH_FUN_1(tan, tanf);
MATH_FUN_1(acos, acosf);
MATH_FUN_1(asin, asinf);
MATH_FUN_1(atan, atanf);
MATH_FUN_1(fabs, fabsf);

// ---- Functions with their own rules ------------------------------------------------------

// -0.0 is not below zero, so sqrt(-0.0) is -0.0.
static kel_obj_t math_sqrt(kel_obj_t x_in) {
    kel_float_t x = kel_obj_get_float(x_in);
    if (x < 0) {
        math_error();
    }
    return kel_obj_new_float(sqrtf(x));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(math_sqrt_obj, math_sqrt);

static kel_obj_t math_pow(kel_obj_t x, kel_obj_t y) {
    return kel_obj_new_float(powf(kel_obj_get_float(x), kel_obj_get_float(y)));
}
static KEL_DEFINE_CONST_FUN_OBJ_2(math_pow_obj, math_pow);

static kel_obj_t math_atan2(kel_obj_t y, kel_obj_t x) {
    return kel_obj_new_float(atan2f(kel_obj_get_float(y), kel_obj_get_float(x)));
}
static KEL_DEFINE_CONST_FUN_OBJ_2(math_atan2_obj, math_atan2);

static kel_obj_t math_fmod(kel_obj_t x, kel_obj_t y) {
    return kel_obj_new_float(fmodf(kel_obj_get_float(x), kel_obj_get_float(y)));
}
static KEL_DEFINE_CONST_FUN_OBJ_2(math_fmod_obj, math_fmod);

// log(x) or log(x, base). The checks are written as "x <= 0" so that a NaN
// passes them and gives NaN.
static kel_obj_t math_log(size_t n_args, const kel_obj_t *args) {
    kel_float_t x = kel_obj_get_float(args[0]);
    if (x <= 0) {
        math_error();
    }
    kel_float_t l = logf(x);
    if (n_args == 2) {
        kel_float_t base = kel_obj_get_float(args[1]);
        if (base <= 0 || base == 1) {
            math_error();
        }
        l /= logf(base);
    }
    return kel_obj_new_float(l);
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_log_obj, 1, 2, math_log);

// Rounded as named, then an int of any size (NaN: ValueError; infinity:
// OverflowError, both from the conversion).
static kel_obj_t math_ceil(kel_obj_t x) {
    return kel_obj_new_int_from_float(ceilf(kel_obj_get_float(x)));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(math_ceil_obj, math_ceil);

static kel_obj_t math_floor(kel_obj_t x) {
    return kel_obj_new_int_from_float(floorf(kel_obj_get_float(x)));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(math_floor_obj, math_floor);

static kel_obj_t math_trunc(kel_obj_t x) {
    return kel_obj_new_int_from_float(truncf(kel_obj_get_float(x)));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(math_trunc_obj, math_trunc);

// x's magnitude with y's sign bit (so copysign(1, -0.0) is -1.0).
static kel_obj_t math_copysign(kel_obj_t x, kel_obj_t y) {
    return kel_obj_new_float(copysignf(kel_obj_get_float(x), kel_obj_get_float(y)));
}
static KEL_DEFINE_CONST_FUN_OBJ_2(math_copysign_obj, math_copysign);

static kel_obj_t math_frexp(kel_obj_t x) {
    int e = 0;
    kel_float_t m = frexpf(kel_obj_get_float(x), &e);
    kel_obj_t items[2] = {kel_obj_new_float(m), KEL_OBJ_NEW_SMALL_INT(e)};
    return kel_obj_new_tuple(2, items);
}
static KEL_DEFINE_CONST_FUN_OBJ_1(math_frexp_obj, math_frexp);

// Beyond this many binary orders a scale saturates every finite float to 0
// or infinity (the smallest subnormal is 2^-149, the largest float below
// 2^128), so a larger exponent can be clamped without changing any result.
#define MATH_LDEXP_EXP_LIMIT (400)

// ldexp(x, e): e is taken as a float and truncated to an integer. The
// truncation is checked: a NaN exponent is a ValueError, and exponents too
// large for any integer saturate rather than wrapping.
static kel_obj_t math_ldexp(kel_obj_t x_in, kel_obj_t e_in) {
    kel_float_t x = kel_obj_get_float(x_in);
    kel_float_t e = truncf(kel_obj_get_float(e_in));
    if (std::isnan(e)) {
        math_error();
    }
    int exp;
    if (e > MATH_LDEXP_EXP_LIMIT) {
        exp = MATH_LDEXP_EXP_LIMIT;
    } else if (e < -MATH_LDEXP_EXP_LIMIT) {
        exp = -MATH_LDEXP_EXP_LIMIT;
    } else {
        exp = (int)e;
    }
    return kel_obj_new_float(scalbnf(x, exp));
}
static KEL_DEFINE_CONST_FUN_OBJ_2(math_ldexp_obj, math_ldexp);

// (fractional part, integral part), both floats with x's sign.
static kel_obj_t math_modf(kel_obj_t x) {
    kel_float_t int_part = 0;
    kel_float_t frac = modff(kel_obj_get_float(x), &int_part);
    kel_obj_t items[2] = {kel_obj_new_float(frac), kel_obj_new_float(int_part)};
    return kel_obj_new_tuple(2, items);
}
static KEL_DEFINE_CONST_FUN_OBJ_1(math_modf_obj, math_modf);

static kel_obj_t math_isfinite(kel_obj_t x) {
    return KEL_OBJ_NEW_BOOL(std::isfinite(kel_obj_get_float(x)));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(math_isfinite_obj, math_isfinite);

static kel_obj_t math_isinf(kel_obj_t x) {
    return KEL_OBJ_NEW_BOOL(std::isinf(kel_obj_get_float(x)));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(math_isinf_obj, math_isinf);

static kel_obj_t math_isnan(kel_obj_t x) {
    return KEL_OBJ_NEW_BOOL(std::isnan(kel_obj_get_float(x)));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(math_isnan_obj, math_isnan);

// The conversion factors are the nearest single-precision values of pi/180
// and 180/pi.
#define MATH_RADIANS_PER_DEGREE_BITS (0x3C8EFA35u) // 0.017453292
#define MATH_DEGREES_PER_RADIAN_BITS (0x42652EE0u) // 57.29578

static kel_obj_t math_radians(kel_obj_t x) {
    return kel_obj_new_float(kel_obj_get_float(x) * float_from_bits(MATH_RADIANS_PER_DEGREE_BITS));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(math_radians_obj, math_radians);

static kel_obj_t math_degrees(kel_obj_t x) {
    return kel_obj_new_float(kel_obj_get_float(x) * float_from_bits(MATH_DEGREES_PER_RADIAN_BITS));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(math_degrees_obj, math_degrees);

// ---- The module -----------------------------------------------------------------------------

#define MATH_E_BITS (0x402DF855u)  // 2.7182820
#define MATH_PI_BITS (0x40490FDAu) // 3.1415925

static const kel_map_elem_t math_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_math)},
    {KEL_ROM_QSTR(KEL_QSTR_e), rom_float(MATH_E_BITS)},
    {KEL_ROM_QSTR(KEL_QSTR_pi), rom_float(MATH_PI_BITS)},
    {KEL_ROM_QSTR(KEL_QSTR_sqrt), KEL_ROM_PTR(&math_sqrt_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pow), KEL_ROM_PTR(&math_pow_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_exp), KEL_ROM_PTR(&math_exp_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_log), KEL_ROM_PTR(&math_log_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_cos), KEL_ROM_PTR(&math_cos_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_sin), KEL_ROM_PTR(&math_sin_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_tan), KEL_ROM_PTR(&math_tan_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_acos), KEL_ROM_PTR(&math_acos_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_asin), KEL_ROM_PTR(&math_asin_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_atan), KEL_ROM_PTR(&math_atan_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_atan2), KEL_ROM_PTR(&math_atan2_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_ceil), KEL_ROM_PTR(&math_ceil_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_copysign), KEL_ROM_PTR(&math_copysign_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_fabs), KEL_ROM_PTR(&math_fabs_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_floor), KEL_ROM_PTR(&math_floor_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_fmod), KEL_ROM_PTR(&math_fmod_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_frexp), KEL_ROM_PTR(&math_frexp_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_ldexp), KEL_ROM_PTR(&math_ldexp_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_modf), KEL_ROM_PTR(&math_modf_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isfinite), KEL_ROM_PTR(&math_isfinite_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isinf), KEL_ROM_PTR(&math_isinf_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isnan), KEL_ROM_PTR(&math_isnan_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_trunc), KEL_ROM_PTR(&math_trunc_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_radians), KEL_ROM_PTR(&math_radians_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_degrees), KEL_ROM_PTR(&math_degrees_obj)},
};
static KEL_DEFINE_CONST_DICT(math_globals, math_globals_table);

extern const kel_obj_module_t kel_module_math;
const kel_obj_module_t kel_module_math = {{&kel_type_module}, const_cast<kel_obj_dict_t *>(&math_globals)};
