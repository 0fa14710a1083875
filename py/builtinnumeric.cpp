// The numeric built-ins and their relatives: bin, hex, oct, chr, ord, pow,
// round, min, max and sum.
#include <cmath>

#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/runtime.h"

// ---- Integer texts --------------------------------------------------------------------------

static bool is_int_value(kel_obj_t o);

// The texts are of integers only (a float has no binary form).
static void check_integer(kel_obj_t x) {
    // Small ints, bools and big ints all pass, so bin(True) is accepted, while a float or a str
    // raises TypeError here, before any formatting starts.
    if (!is_int_value(x)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("'%q' object cannot be interpreted as an integer"),
                                 kel_obj_get_type_qstr(x));
    }
}

static kel_obj_t builtin_bin(kel_obj_t x) {
    check_integer(x);
    // The first argument is the format string itself and the second the value. The % operator used
    // by hex and oct has no binary conversion, so bin goes through str.format instead.
    kel_obj_t args[2] = {KEL_OBJ_NEW_QSTR(KEL_QSTR__brace_open__colon__hash_b_brace_close_), x};
    return kel_obj_str_format(2, args, nullptr);
}
KEL_DEFINE_CONST_FUN_OBJ_1(kel_builtin_bin_obj, builtin_bin);

static kel_obj_t builtin_hex(kel_obj_t x) {
    check_integer(x);
    // The # flag adds the prefix, and the sign goes in front of it: 255 gives 0xff and -255 gives
    // -0xff.
    return str_modulo_format(KEL_OBJ_NEW_QSTR(KEL_QSTR__percent__hash_x), x);
}
KEL_DEFINE_CONST_FUN_OBJ_1(kel_builtin_hex_obj, builtin_hex);

static kel_obj_t builtin_oct(kel_obj_t x) {
    check_integer(x);
    return str_modulo_format(KEL_OBJ_NEW_QSTR(KEL_QSTR__percent__hash_o), x);
}
KEL_DEFINE_CONST_FUN_OBJ_1(kel_builtin_oct_obj, builtin_oct);

// ---- Characters -----------------------------------------------------------------------------

static kel_obj_t builtin_chr(kel_obj_t o) {
    kel_int_t c = kel_obj_get_int(o);
    // The value is still signed here, so this one test refuses negatives as well as anything past
    // the last Unicode code point.
    if (c < 0 || c > 0x10FFFF) {
        kel_raise_ValueError(KEL_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    // Four bytes are the longest UTF-8 sequence, and the range check above keeps every code point
    // within that.
    char buf[4];
    size_t len = kel_str_encode_char(c, true, buf);
    return kel_obj_new_str_via_qstr(buf, len);
}
KEL_DEFINE_CONST_FUN_OBJ_1(kel_builtin_chr_obj, builtin_chr);

static kel_obj_t builtin_ord(kel_obj_t o) {
    size_t len;
    if (kel_obj_is_str(o)) {
        const byte *s = (const byte *)kel_obj_str_get_data(o, &len);
        // An empty string has no first byte to read, so it gets length 0 and falls through to the
        // error.
        size_t seq = len > 0 ? kel_utf8_seq_len(s[0]) : 0;
        // The string is exactly one character when the sequence its first byte announces fills the
        // whole of it.
        if (len > 0 && seq == len) {
            // The shift leaves only the payload bits of the lead byte: 0x1F for two bytes, 0x0F
            // for three, 0x07 for four. For the bytes C3 A9, 0xC3 & 0x1F is 3, then (3 << 6) |
            // 0x29 is 233.
            unichar c = seq == 1 ? s[0] : (s[0] & (0x7F >> seq));
            for (size_t i = 1; i < seq; i++) {
                c = (c << 6) | (s[i] & 0x3F);
            }
            return kel_obj_new_small_int(c);
        }
        // The error should give characters, not bytes, so continuation bytes (10xxxxxx) are left
        // out of the count.
        size_t chars = 0;
        for (size_t i = 0; i < len; i++) {
            chars += ((s[i] & 0xC0) != 0x80);
        }
        len = chars;
    } else {
        kel_buffer_info_t buf;
        if (!kel_get_buffer(o, &buf, KEL_BUFFER_READ)) {
            kel_raise_TypeError_varg(KEL_ERROR_TEXT("ord() expected string of length 1, but %q found"),
                                     kel_obj_get_type_qstr(o));
        }
        // A single byte is returned as its value, 0 to 255, with no UTF-8 decoding.
        if (buf.len == 1) {
            return kel_obj_new_small_int(((const byte *)buf.buf)[0]);
        }
        len = buf.len;
    }
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("ord() expected a character, but string of length %d found"),
                             (int)len);
}
KEL_DEFINE_CONST_FUN_OBJ_1(kel_builtin_ord_obj, builtin_ord);

// ---- pow ----------------------------------------------------------------------------------------

static kel_obj_t builtin_pow(size_t n_args, const kel_obj_t *args) {
    if (n_args == 3) {
        // Modular powers of integers (the only kind there is).
        return kel_obj_int_pow3(args[0], args[1], args[2]);
    }
    // With two arguments this is the same operation as x ** y, so floats and other operand types
    // are handled by the operator's own dispatch.
    return kel_binary_op(KEL_BINARY_OP_POWER, args[0], args[1]);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_builtin_pow_obj, 2, 3, builtin_pow);

// ---- round --------------------------------------------------------------------------------------

static bool is_int_value(kel_obj_t o) {
    return kel_obj_is_small_int_or_bool(o) || kel_obj_is_type(o, &kel_type_int);
}

// x rounded to a multiple of 10^-n (n < 0), ties to the even multiple.
static kel_obj_t round_int(kel_obj_t x, kel_int_t n) {
    // n is negative here, so -n is a positive exponent. The steps below work on objects, not
    // machine integers, so big ints go through the same path.
    kel_obj_t unit = kel_binary_op(KEL_BINARY_OP_POWER, kel_obj_new_small_int(10), kel_obj_new_int(-n));
    // Division floors, so the remainder is never negative and the only choice is between q and q +
    // 1. For -25 and n = -1 the pair is (-3, 5): a tie with q odd, so q becomes -2 and the result
    // is -20.
    kel_obj_t qr = kel_binary_op(KEL_BINARY_OP_DIVMOD, x, unit);
    kel_obj_t *items;
    kel_obj_get_array_fixed_n(qr, 2, &items);
    kel_obj_t q = items[0];
    // Doubling the remainder compares it with half a unit without dividing.
    kel_obj_t twice_r = kel_binary_op(KEL_BINARY_OP_ADD, items[1], items[1]);
    bool up = kel_obj_is_true(kel_binary_op(KEL_BINARY_OP_MORE, twice_r, unit));
    if (!up && kel_obj_is_true(kel_binary_op(KEL_BINARY_OP_EQUAL, twice_r, unit))) {
        // On an exact tie only an odd q moves up: 25 gives q = 2 and stays at 20, 35 gives q = 3
        // and becomes 40.
        up = kel_obj_is_true(kel_binary_op(KEL_BINARY_OP_AND, q, kel_obj_new_small_int(1)));
    }
    if (up) {
        q = kel_binary_op(KEL_BINARY_OP_ADD, q, kel_obj_new_small_int(1));
    }
    return kel_binary_op(KEL_BINARY_OP_MULTIPLY, q, unit);
}

// x to n decimal places, computed in double so that the scaling is exact
// enough. When 10^n leaves x with no fraction to round away (or overflows),
// x comes back unchanged; when 10^-n is beyond any float, the result is a
// zero of x's sign (never the NaN a plain x * 10^n / 10^n would give).
static kel_obj_t round_float(kel_float_t x, kel_int_t n) {
    if (!std::isfinite(x)) {
        return kel_obj_new_float(x);
    }
    if (n >= 0) {
        // Tested before pow, so that p is at most 10^60, which a double holds easily.
        if (n > 60) {
            return kel_obj_new_float(x);
        }
        double p = std::pow(10.0, (double)n);
        double y = (double)x * p;
        if (!std::isfinite(y) || std::fabs(y) >= 4503599627370496.0) { // 2^52: no fraction left
            return kel_obj_new_float(x);
        }
        // In the default rounding mode nearbyint sends ties to even: 0.125 to 2 places scales to
        // 12.5, rounds to 12 and gives 0.12.
        return kel_obj_new_float((kel_float_t)(std::nearbyint(y) / p));
    }
    if (n < -60) {
        return kel_obj_new_float(std::copysign(0.0f, x));
    }
    // Dividing by a positive power of ten is more accurate than multiplying by 10^n, since 0.1 or
    // 0.01 has no exact binary form. 1250.0 with n = -2 becomes 12.5, then 12, then 1200.0.
    double p = std::pow(10.0, (double)-n);
    double r = std::nearbyint((double)x / p) * p;
    if (r == 0.0) {
        r = std::copysign(0.0, (double)x);
    }
    return kel_obj_new_float((kel_float_t)r);
}

// The nearest integer, ties to even, as an int.
static kel_obj_t round_float_to_int(kel_float_t x) {
    // NaN and infinity must be caught before the cast below, which is undefined for them.
    if (std::isnan(x)) {
        kel_raise_ValueError(KEL_ERROR_TEXT("cannot convert float NaN to integer"));
    }
    if (std::isinf(x)) {
        kel_raise_msg(&kel_type_OverflowError, KEL_ERROR_TEXT("cannot convert float infinity to integer"));
    }
    kel_float_t r = std::nearbyint(x);
    // Below 2^30 the value fits even a 32-bit integer, so the direct cast is well defined.
    // Anything larger is left to the int type's own conversion from float.
    if (std::fabs(r) < 1073741824.0f) {
        return kel_obj_new_int((kel_int_t)r);
    }
    return kel_call_function_1(KEL_OBJ_FROM_PTR(&kel_type_int), kel_obj_new_float(r));
}

static kel_obj_t builtin_round(size_t n_args, const kel_obj_t *args) {
    kel_obj_t x = args[0];
    // An explicit None counts as no argument. The difference shows for floats: round(2.7) is the
    // int 3, but round(2.7, 0) is the float 3.0.
    bool have_n = n_args > 1 && args[1] != kel_const_none;
    kel_int_t n = have_n ? kel_obj_get_int(args[1]) : 0;
    if (is_int_value(x)) {
        if (!have_n || n >= 0) {
            // An integer has no decimals to lose, so its value is unchanged. The small case is
            // rebuilt so that round(True) gives 1 rather than True; a big int is returned as it
            // is.
            return kel_obj_is_small_int_or_bool(x) ? kel_obj_new_small_int(kel_obj_get_int(x)) : x;
        }
        return round_int(x, n);
    }
    if (kel_obj_is_float(x)) {
        kel_float_t f = kel_obj_float_get(x);
        return have_n ? round_float(f, n) : round_float_to_int(f);
    }
    // Two slots are for the method and its self; the third leaves room for the digits argument.
    kel_obj_t dest[3];
    kel_load_method_maybe(x, KEL_QSTR___round__, dest);
    if (dest[0] == KEL_OBJ_NULL) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("type %q doesn't define __round__ method"),
                                 kel_obj_get_type_qstr(x));
    }
    if (have_n) {
        dest[2] = args[1];
        return kel_call_method_n_kw(1, 0, dest);
    }
    return kel_call_method_n_kw(0, 0, dest);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_builtin_round_obj, 1, 2, builtin_round);

// ---- min, max, sum -------------------------------------------------------------------------------

// The first item whose key is less (min) or more (max) than every earlier
// one: equal items leave the first in place.
static kel_obj_t min_max(size_t n_args, const kel_obj_t *args, kel_map_t *kwargs, kel_binary_op_t op) {
    // These indexes must stay in the order of the table below.
    enum { ARG_key, ARG_default };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_key, KEL_ARG_OBJ | KEL_ARG_KW_ONLY, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_default, KEL_ARG_OBJ | KEL_ARG_KW_ONLY, {.u_rom_obj = KEL_OBJ_NULL}},
    };
    kel_arg_val_t vals[KEL_ARRAY_SIZE(allowed)];
    kel_arg_parse_all(0, nullptr, kwargs, KEL_ARRAY_SIZE(allowed), allowed, vals);
    kel_obj_t key = vals[ARG_key].u_obj;
    kel_obj_t best = KEL_OBJ_NULL, best_key = KEL_OBJ_NULL;

    kel_obj_iter_buf_t iter_buf;
    // The iterator is set only in the one-argument form, max([3, 1]); in max(3, 1) the arguments
    // themselves are the items.
    kel_obj_t it = KEL_OBJ_NULL;
    if (n_args == 1) {
        it = kel_getiter(args[0], &iter_buf);
    }
    for (size_t i = 0;; i++) {
        kel_obj_t item;
        if (n_args == 1) {
            item = kel_iternext(it);
            if (item == KEL_OBJ_STOP_ITERATION) {
                break;
            }
        } else if (i < n_args) {
            item = args[i];
        } else {
            break;
        }
        // The key function runs once per item, and the winner's key is kept beside it for later
        // comparisons.
        kel_obj_t item_key = key == kel_const_none ? item : kel_call_function_1(key, item);
        // The first item is taken without a comparison. After that the new key stands on the left
        // of a strict test, so min(1, 1.0) keeps 1.
        if (best == KEL_OBJ_NULL || kel_obj_is_true(kel_binary_op(op, item_key, best_key))) {
            best = item;
            best_key = item_key;
        }
    }
    // Two or more arguments always leave a best item, so only an empty iterable gets here.
    if (best == KEL_OBJ_NULL) {
        if (n_args == 1 && vals[ARG_default].u_obj != KEL_OBJ_NULL) {
            return vals[ARG_default].u_obj;
        }
        kel_raise_ValueError(KEL_ERROR_TEXT("arg is an empty sequence"));
    }
    return best;
}

static kel_obj_t builtin_max(size_t n_args, const kel_obj_t *args, kel_map_t *kwargs) {
    return min_max(n_args, args, kwargs, KEL_BINARY_OP_MORE);
}
KEL_DEFINE_CONST_FUN_OBJ_KW(kel_builtin_max_obj, 1, builtin_max);

static kel_obj_t builtin_min(size_t n_args, const kel_obj_t *args, kel_map_t *kwargs) {
    return min_max(n_args, args, kwargs, KEL_BINARY_OP_LESS);
}
KEL_DEFINE_CONST_FUN_OBJ_KW(kel_builtin_min_obj, 1, builtin_min);

static kel_obj_t builtin_sum(size_t n_args, const kel_obj_t *args) {
    // The start value is the left operand of the first addition and is returned itself when the
    // iterable is empty.
    kel_obj_t total = n_args > 1 ? args[1] : kel_obj_new_small_int(0);
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t it = kel_getiter(args[0], &iter_buf);
    kel_obj_t item;
    while ((item = kel_iternext(it)) != KEL_OBJ_STOP_ITERATION) {
        // A plain add rather than an in-place one, so a list passed as the start value is not
        // changed. sum([1, 2.5], 10) goes 10, 11, 13.5.
        total = kel_binary_op(KEL_BINARY_OP_ADD, total, item);
    }
    return total;
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_builtin_sum_obj, 1, 2, builtin_sum);
