// float: single-precision values packed into the object word (py/obj.h).
// This file holds the type record, hashing and the arithmetic the object
// layer itself needs; parsing and formatting of float text are the number
// and string modules'.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "py/obj.h"
#include "py/objint.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// Python requires hash(x) == hash(n) whenever x == n, so an integral float
// hashes like the int it equals: its value modulo 2^32 as a signed word,
// which is also what a heap integer hashes to. A non-integral float hashes
// by truncation. inf, -inf and NaN get fixed values, and huge values no
// longer go through an undefined float-to-int conversion.
kel_int_t kel_float_hash(kel_float_t f) {
    if (std::isnan(f)) {
        return 0;
    }
    if (std::isinf(f)) {
        return f > 0 ? 314159 : -314159;
    }
    kel_float_t t = std::trunc(f);
    if (t > -2147483648.0f && t < 2147483648.0f) {
        return (kel_int_t)(int32_t)t;
    }
    // |t| >= 2^31: t is a multiple of a power of two, so the double
    // remainder is exact.
    double mag = std::fmod(std::fabs((double)t), 4294967296.0);
    uint32_t h = (uint32_t)mag;
    if (t < 0) {
        h = 0u - h;
    }
    return (kel_int_t)(int32_t)h;
}

static kel_obj_t float_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                const kel_obj_t *args) {
    KEL_UNUSED(type);
    if (n_kw != 0 || n_args > 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("float() takes at most 1 argument"));
    }
    if (n_args == 0) {
        return kel_obj_new_float(0);
    }
    if (kel_obj_is_float(args[0])) {
        return args[0];
    }
    // Text reads exactly as a literal does (white space, "inf" and "nan"
    // allowed), so float(repr(x)) == x.
    kel_buffer_info_t bufinfo;
    if (kel_get_buffer(args[0], &bufinfo, KEL_BUFFER_READ)) {
        return kel_parse_num_decimal((const char *)bufinfo.buf, bufinfo.len, false, false, nullptr);
    }
    return kel_obj_new_float(kel_obj_get_float(args[0]));
}

static void float_print(const kel_print_t *print, kel_obj_t o_in, kel_print_kind_t kind) {
    KEL_UNUSED(kind);
    kel_print_float(print, kel_obj_float_get(o_in), 'g', KEL_FMT_FORCE_POINT, '\0', -1, 99);
}

static kel_obj_t float_unary_op(kel_unary_op_t op, kel_obj_t o_in) {
    kel_float_t val = kel_obj_float_get(o_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(val != 0);
        case KEL_UNARY_OP_HASH:
            return kel_obj_new_small_int(kel_float_hash(val));
        case KEL_UNARY_OP_POSITIVE:
            return o_in;
        case KEL_UNARY_OP_NEGATIVE:
            return kel_obj_new_float(-val);
        case KEL_UNARY_OP_ABS:
            return std::signbit(val) ? kel_obj_new_float(-val) : o_in;
        default:
            return KEL_OBJ_NULL;
    }
}

// Python's float floor division and modulo: the remainder takes the sign of
// the divisor.
static void float_divmod(kel_float_t a, kel_float_t b, kel_float_t *div_out, kel_float_t *mod_out) {
    kel_float_t mod = std::fmod(a, b);
    kel_float_t div = (a - mod) / b;
    if (mod != 0) {
        if ((b < 0) != (mod < 0)) {
            mod += b;
            div -= 1;
        }
    } else {
        mod = std::copysign(0.0f, b);
    }
    kel_float_t floordiv;
    if (div != 0) {
        floordiv = std::floor(div);
        if (div - floordiv > 0.5f) {
            floordiv += 1;
        }
    } else {
        floordiv = std::copysign(0.0f, a / b);
    }
    *div_out = floordiv;
    *mod_out = mod;
}

void kel_obj_float_divmod(kel_float_t *x, kel_float_t *y) {
    float_divmod(*x, *y, x, y);
}

// The comparison seen from the other operand: a < b is b > a.
static kel_binary_op_t mirror_comparison(kel_binary_op_t op) {
    switch (op) {
        case KEL_BINARY_OP_LESS: return KEL_BINARY_OP_MORE;
        case KEL_BINARY_OP_MORE: return KEL_BINARY_OP_LESS;
        case KEL_BINARY_OP_LESS_EQUAL: return KEL_BINARY_OP_MORE_EQUAL;
        case KEL_BINARY_OP_MORE_EQUAL: return KEL_BINARY_OP_LESS_EQUAL;
        default: return op;
    }
}

kel_obj_t kel_obj_float_binary_op(kel_binary_op_t op, kel_float_t lhs, kel_obj_t rhs_in) {
    // A float compared with an int is compared exactly, not through the
    // int rounded to a float: 2**24 + 1 != 16777216.0, 10**39 != inf.
    if (op <= KEL_BINARY_OP_NOT_EQUAL &&
        (kel_obj_is_small_int(rhs_in) || kel_obj_is_type(rhs_in, &kel_type_int))) {
        return kel_obj_int_float_compare(mirror_comparison(op), rhs_in, lhs);
    }
    // Only real numbers combine with a float; anything else (complex, or an
    // object with __float__) is for its own type to answer.
    kel_float_t rhs;
    if (!(kel_obj_is_small_int_or_bool(rhs_in) || kel_obj_is_float(rhs_in) ||
          kel_obj_is_type(rhs_in, &kel_type_int)) ||
        !kel_obj_get_float_maybe(rhs_in, &rhs)) {
        return KEL_OBJ_NULL;
    }
    if (op >= KEL_BINARY_OP_INPLACE_OR && op <= KEL_BINARY_OP_INPLACE_POWER) {
        op = (kel_binary_op_t)(op + (KEL_BINARY_OP_OR - KEL_BINARY_OP_INPLACE_OR));
    } else if (op >= KEL_BINARY_OP_REVERSE_OR && op <= KEL_BINARY_OP_REVERSE_POWER) {
        kel_float_t t = lhs;
        lhs = rhs;
        rhs = t;
        op = (kel_binary_op_t)(op - 15);
    }
    switch (op) {
        case KEL_BINARY_OP_LESS: return KEL_OBJ_NEW_BOOL(lhs < rhs);
        case KEL_BINARY_OP_MORE: return KEL_OBJ_NEW_BOOL(lhs > rhs);
        case KEL_BINARY_OP_EQUAL: return KEL_OBJ_NEW_BOOL(lhs == rhs);
        case KEL_BINARY_OP_NOT_EQUAL: return KEL_OBJ_NEW_BOOL(lhs != rhs);
        case KEL_BINARY_OP_LESS_EQUAL: return KEL_OBJ_NEW_BOOL(lhs <= rhs);
        case KEL_BINARY_OP_MORE_EQUAL: return KEL_OBJ_NEW_BOOL(lhs >= rhs);
        case KEL_BINARY_OP_ADD: return kel_obj_new_float(lhs + rhs);
        case KEL_BINARY_OP_SUBTRACT: return kel_obj_new_float(lhs - rhs);
        case KEL_BINARY_OP_MULTIPLY: return kel_obj_new_float(lhs * rhs);
        case KEL_BINARY_OP_TRUE_DIVIDE:
        case KEL_BINARY_OP_FLOOR_DIVIDE:
        case KEL_BINARY_OP_MODULO:
        case KEL_BINARY_OP_DIVMOD: {
            if (rhs == 0) {
                kel_raise_ZeroDivisionError();
            }
            if (op == KEL_BINARY_OP_TRUE_DIVIDE) {
                return kel_obj_new_float(lhs / rhs);
            }
            kel_float_t div, mod;
            float_divmod(lhs, rhs, &div, &mod);
            if (op == KEL_BINARY_OP_FLOOR_DIVIDE) {
                return kel_obj_new_float(div);
            }
            if (op == KEL_BINARY_OP_MODULO) {
                return kel_obj_new_float(mod);
            }
            kel_obj_t pair[2] = {kel_obj_new_float(div), kel_obj_new_float(mod)};
            return kel_obj_new_tuple(2, pair);
        }
        case KEL_BINARY_OP_POWER:
            if (lhs == 0 && rhs < 0 && std::isfinite(rhs)) {
                kel_raise_ZeroDivisionError();
            }
            if (lhs < 0 && std::isfinite(lhs) && std::isfinite(rhs) && rhs != std::floor(rhs)) {
                // A negative number to a fractional power is complex.
                return kel_obj_complex_binary_op(KEL_BINARY_OP_POWER, lhs, 0, kel_obj_new_float(rhs));
            }
            return kel_obj_new_float(std::pow(lhs, rhs));
        default:
            return KEL_OBJ_NULL;
    }
}

static kel_obj_t float_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    if (kel_obj_is_type(rhs_in, &kel_type_complex)) {
        return kel_obj_complex_binary_op(op, kel_obj_float_get(lhs_in), 0, rhs_in);
    }
    return kel_obj_float_binary_op(op, kel_obj_float_get(lhs_in), rhs_in);
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_float, KEL_QSTR_float,
                          KEL_TYPE_FLAG_EQ_IRREFLEXIVE | KEL_TYPE_FLAG_EQ_ANY_OTHER_TYPE |
                              KEL_TYPE_FLAG_JSON_PRINTABLE,
                          make_new, float_make_new,
                          print, float_print,
                          unary_op, float_unary_op,
                          binary_op, float_binary_op);
