// Unary and binary operators.
//
// Two small ints are handled here, on the words themselves, without any
// dispatch: a small int word is 2v + 1, so sums, differences, comparisons and
// bitwise results come from one machine operation plus an overflow check,
// and only a result beyond 31 bits allocates (a heap integer). Everything
// else dispatches through the operands' slots: an in-place form falls back to
// its plain form on the same operand, a plain form to its reflected form on
// the right operand, and `in` to iterating the container.
#include <climits>

#include "py/objint.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// ---- Special-method names -------------------------------------------------------

const byte kel_unary_op_method_name[KEL_UNARY_OP_NUM_RUNTIME] = {
    KEL_QSTR___pos__,   KEL_QSTR___neg__,   KEL_QSTR___invert__, 0,
    KEL_QSTR___bool__,  KEL_QSTR___len__,   KEL_QSTR___hash__,   KEL_QSTR___abs__,
    KEL_QSTR___int__,   KEL_QSTR___float__, KEL_QSTR___complex__, 0,
};

const byte kel_binary_op_method_name[KEL_BINARY_OP_NUM_METHOD_NAMES] = {
    KEL_QSTR___lt__, KEL_QSTR___gt__, KEL_QSTR___eq__, KEL_QSTR___le__, KEL_QSTR___ge__,
    KEL_QSTR___ne__,
    0, 0, 0,          // IN, IS, EXCEPTION_MATCH
    0, 0, 0, 0, 0,    // INPLACE_OR .. INPLACE_RSHIFT
    KEL_QSTR___iadd__, KEL_QSTR___isub__,
    0, 0, 0, 0, 0, 0, // INPLACE_MULTIPLY .. INPLACE_POWER
    KEL_QSTR___or__, KEL_QSTR___xor__, KEL_QSTR___and__, KEL_QSTR___lshift__, KEL_QSTR___rshift__,
    KEL_QSTR___add__, KEL_QSTR___sub__, KEL_QSTR___mul__, KEL_QSTR___matmul__,
    KEL_QSTR___floordiv__, KEL_QSTR___truediv__, KEL_QSTR___mod__, KEL_QSTR___pow__,
    KEL_QSTR___divmod__, KEL_QSTR___contains__,
    KEL_QSTR___ror__, KEL_QSTR___rxor__, KEL_QSTR___rand__, KEL_QSTR___rlshift__,
    KEL_QSTR___rrshift__, KEL_QSTR___radd__, KEL_QSTR___rsub__, KEL_QSTR___rmul__,
    KEL_QSTR___rmatmul__, KEL_QSTR___rfloordiv__, KEL_QSTR___rtruediv__, KEL_QSTR___rmod__,
    KEL_QSTR___rpow__,
};

static_assert(KEL_BINARY_OP_INPLACE_OR + 13 == KEL_BINARY_OP_OR, "in-place = plain - 13");
static_assert(KEL_BINARY_OP_OR + 15 == KEL_BINARY_OP_REVERSE_OR, "reflected = plain + 15");
static_assert(KEL_BINARY_OP_POWER + 15 == KEL_BINARY_OP_REVERSE_POWER, "reflected = plain + 15");

// ---- Unary ------------------------------------------------------------------------

// Small int v: the operators that apply to integers, NULL for the others.
static kel_obj_t small_int_unary_op(kel_unary_op_t op, kel_obj_t arg) {
    kel_int_t v = kel_obj_small_int_value(arg);
    switch (op) {
        case KEL_UNARY_OP_POSITIVE:
        case KEL_UNARY_OP_HASH:
        case KEL_UNARY_OP_INT_MAYBE:
            return arg;
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(v != 0);
        case KEL_UNARY_OP_INVERT:
            return arg ^ ~(kel_obj_t)1; // ~(2v + 1) + 1 = 2(~v) + 1
        case KEL_UNARY_OP_ABS:
            if (v >= 0) {
                return arg;
            }
            [[fallthrough]];
        case KEL_UNARY_OP_NEGATIVE:
            // Only -(-2**30) leaves the small range.
            return v == KEL_SMALL_INT_MIN ? kel_obj_new_int(-v) : kel_obj_new_small_int(-v);
        default:
            return KEL_OBJ_NULL;
    }
}

KEL_NORETURN static void unary_op_unsupported(kel_unary_op_t op, kel_obj_t arg) {
    if (op == KEL_UNARY_OP_HASH) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("unhashable type: '%q'"), kel_obj_get_type_qstr(arg));
    }
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("unsupported type for %q: '%q'"),
                             (qstr)kel_unary_op_method_name[op], kel_obj_get_type_qstr(arg));
}

kel_obj_t kel_unary_op(kel_unary_op_t op, kel_obj_t arg) {
    if (op == KEL_UNARY_OP_NOT) {
        return KEL_OBJ_NEW_BOOL(!kel_obj_is_true(arg));
    }
    if (kel_obj_is_small_int(arg)) {
        kel_obj_t r = small_int_unary_op(op, arg);
        if (r != KEL_OBJ_NULL) {
            return r;
        }
    } else if (op == KEL_UNARY_OP_HASH && kel_obj_is_qstr(arg)) {
        return kel_obj_new_small_int((kel_int_t)qstr_hash(kel_obj_qstr_value(arg)));
    }
    const kel_obj_type_t *type = kel_obj_get_type(arg);
    if (op == KEL_UNARY_OP_HASH && KEL_OBJ_TYPE_HAS_SLOT(type, binary_op) &&
        KEL_OBJ_TYPE_GET_SLOT(type, binary_op) == kel_obj_str_binary_op) {
        kel_obj_str_t *s = KEL_OBJ_TO_PTR(arg);
        size_t h = s->hash != 0 ? s->hash : qstr_compute_hash(s->data, s->len);
        return kel_obj_new_small_int((kel_int_t)h);
    }
    if (KEL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        kel_obj_t r = KEL_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
        if (r != KEL_OBJ_NULL) {
            return r;
        }
    } else if (op == KEL_UNARY_OP_HASH) {
        // Objects without value semantics hash by identity.
        return kel_obj_new_small_int((kel_int_t)arg);
    }
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return kel_const_true;
        case KEL_UNARY_OP_INT_MAYBE:
        case KEL_UNARY_OP_FLOAT_MAYBE:
        case KEL_UNARY_OP_COMPLEX_MAYBE:
            return KEL_OBJ_NULL;
        default:
            unary_op_unsupported(op, arg);
    }
}

// ---- Binary: two small ints ---------------------------------------------------------

// Floor division and modulo (quotient towards -inf, remainder with the
// divisor's sign); the divisor is not 0.
static inline kel_int_t floor_divide(kel_int_t n, kel_int_t d) {
    kel_int_t q = n / d;
    if ((n % d != 0) && ((n < 0) != (d < 0))) {
        q -= 1;
    }
    return q;
}

static inline kel_int_t floor_modulo(kel_int_t n, kel_int_t d) {
    kel_int_t r = n % d;
    if (r != 0 && ((r < 0) != (d < 0))) {
        r += d;
    }
    return r;
}

// a ** b for b > 0 by square and multiply, each product checked; NULL when
// the result leaves the small range.
static kel_obj_t small_int_power(kel_int_t a, kel_int_t b) {
    long long result = 1, base = a;
    for (;;) {
        if (b & 1) {
            result *= base;
            if (result < KEL_SMALL_INT_MIN || result > KEL_SMALL_INT_MAX) {
                return KEL_OBJ_NULL;
            }
        }
        b >>= 1;
        if (b == 0) {
            return kel_obj_new_small_int((kel_int_t)result);
        }
        base *= base;
        if (base < KEL_SMALL_INT_MIN || base > KEL_SMALL_INT_MAX) {
            return KEL_OBJ_NULL;
        }
    }
}

KEL_NORETURN static void binary_op_unsupported(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    qstr name = (size_t)op < KEL_BINARY_OP_NUM_METHOD_NAMES ? kel_binary_op_method_name[op] : 0;
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("unsupported types for %q: '%q', '%q'"), name,
                             kel_obj_get_type_qstr(lhs), kel_obj_get_type_qstr(rhs));
}

// The operators that need more than one machine operation: shifts,
// division, powers. The result, or NULL when the operation must continue on
// the generic path with *lhs_io replaced by a heap integer (a big shift or
// power). op is a plain (not in-place) operator.
static __attribute__((noinline)) kel_obj_t small_int_binary_op_slow(kel_binary_op_t op,
                                                                    kel_obj_t *lhs_io, kel_obj_t rhs) {
    kel_obj_t lhs = *lhs_io;
    kel_int_t a = kel_obj_small_int_value(lhs), b = kel_obj_small_int_value(rhs);
    switch (op) {
        case KEL_BINARY_OP_MULTIPLY: {
            long long p = (long long)a * b; // 62 bits at most
            if (p >= KEL_SMALL_INT_MIN && p <= KEL_SMALL_INT_MAX) {
                return kel_obj_new_small_int((kel_int_t)p);
            }
            return kel_obj_new_int_from_ll(p);
        }
        case KEL_BINARY_OP_LSHIFT:
            if (b < 0) {
                kel_raise_ValueError(KEL_ERROR_TEXT("negative shift count"));
            }
            if (a == 0) {
                return lhs;
            }
            if (b < 32) {
                long long s = (long long)a * ((long long)1 << b); // 61 bits at most
                if (s >= KEL_SMALL_INT_MIN && s <= KEL_SMALL_INT_MAX) {
                    return kel_obj_new_small_int((kel_int_t)s);
                }
                return kel_obj_new_int_from_ll(s);
            }
            *lhs_io = kel_obj_new_int_from_ll(a);
            return KEL_OBJ_NULL;
        case KEL_BINARY_OP_RSHIFT:
            if (b < 0) {
                kel_raise_ValueError(KEL_ERROR_TEXT("negative shift count"));
            }
            return kel_obj_new_small_int(a >> (b < 31 ? b : 31));
        case KEL_BINARY_OP_FLOOR_DIVIDE:
            if (b == 0) {
                kel_raise_ZeroDivisionError();
            }
            return kel_obj_new_int(floor_divide(a, b)); // -2**30 // -1 leaves the range
        case KEL_BINARY_OP_MODULO:
            if (b == 0) {
                kel_raise_ZeroDivisionError();
            }
            return kel_obj_new_small_int(floor_modulo(a, b));
        case KEL_BINARY_OP_TRUE_DIVIDE:
            if (b == 0) {
                kel_raise_ZeroDivisionError();
            }
            return kel_obj_new_float((kel_float_t)a / (kel_float_t)b);
        case KEL_BINARY_OP_DIVMOD: {
            if (b == 0) {
                kel_raise_ZeroDivisionError();
            }
            kel_obj_t pair[2] = {kel_obj_new_int(floor_divide(a, b)),
                                 kel_obj_new_small_int(floor_modulo(a, b))};
            return kel_obj_new_tuple(2, pair);
        }
        case KEL_BINARY_OP_POWER: {
            if (b < 0) {
                return kel_obj_float_binary_op(op, (kel_float_t)a, rhs);
            }
            if (b == 0) {
                return kel_obj_new_small_int(1);
            }
            kel_obj_t p = small_int_power(a, b);
            if (p == KEL_OBJ_NULL) {
                *lhs_io = kel_obj_new_int_from_ll(a);
            }
            return p;
        }
        case KEL_BINARY_OP_ADD:
            return kel_obj_new_int(a + b); // the fast path found it out of range
        case KEL_BINARY_OP_SUBTRACT:
            return kel_obj_new_int(a - b);
        default:
            binary_op_unsupported(op, lhs, rhs);
    }
}

// Two small ints: the one-instruction operators inline, on the words; the
// rest out of line. Same contract as small_int_binary_op_slow.
static inline kel_obj_t small_int_binary_op(kel_binary_op_t op, kel_obj_t *lhs_io, kel_obj_t rhs) {
    kel_obj_t lhs = *lhs_io;
    int32_t lw = (int32_t)lhs, rw = (int32_t)rhs, r;
    if (op == KEL_BINARY_OP_LESS) {
        // What sorting and min/max ask for, before the table dispatch.
        return KEL_OBJ_NEW_BOOL(lw < rw);
    }
    if (op >= KEL_BINARY_OP_INPLACE_OR && op <= KEL_BINARY_OP_INPLACE_POWER) {
        op = (kel_binary_op_t)(op + (KEL_BINARY_OP_OR - KEL_BINARY_OP_INPLACE_OR));
    }
    switch (op) {
        // 2a+1 and 2b+1 order like a and b.
        case KEL_BINARY_OP_LESS: return KEL_OBJ_NEW_BOOL(lw < rw);
        case KEL_BINARY_OP_MORE: return KEL_OBJ_NEW_BOOL(lw > rw);
        case KEL_BINARY_OP_LESS_EQUAL: return KEL_OBJ_NEW_BOOL(lw <= rw);
        case KEL_BINARY_OP_MORE_EQUAL: return KEL_OBJ_NEW_BOOL(lw >= rw);
        case KEL_BINARY_OP_EQUAL: return KEL_OBJ_NEW_BOOL(lhs == rhs);
        case KEL_BINARY_OP_NOT_EQUAL: return KEL_OBJ_NEW_BOOL(lhs != rhs);
        case KEL_BINARY_OP_IS: return KEL_OBJ_NEW_BOOL(lhs == rhs);
        case KEL_BINARY_OP_OR: return lhs | rhs;
        case KEL_BINARY_OP_AND: return lhs & rhs;
        case KEL_BINARY_OP_XOR: return (lhs ^ rhs) | 1;
        // (2a+1) + (2b+1) - 1 = 2(a+b) + 1: the word overflows exactly when
        // the sum leaves the small range.
        case KEL_BINARY_OP_ADD:
            if (KEL_LIKELY(!__builtin_add_overflow(lw, rw - 1, &r))) {
                return (kel_obj_t)r;
            }
            break;
        case KEL_BINARY_OP_SUBTRACT:
            if (KEL_LIKELY(!__builtin_sub_overflow(lw, rw - 1, &r))) {
                return (kel_obj_t)r;
            }
            break;
        case KEL_BINARY_OP_MULTIPLY: {
            int32_t p;
            if (!__builtin_mul_overflow(lw >> 1, rw >> 1, &p) && KEL_SMALL_INT_FITS(p)) {
                return kel_obj_new_small_int(p);
            }
            break;
        }
        default:
            break;
    }
    return small_int_binary_op_slow(op, lhs_io, rhs);
}

// ---- Binary: the generic path ----------------------------------------------------------

// Whether lhs matches the exception type or any type of the tuple rhs.
static bool exception_match(kel_obj_t lhs, kel_obj_t rhs) {
    if (kel_obj_is_exception_type(rhs)) {
        return kel_obj_exception_match(lhs, (const kel_obj_type_t *)rhs);
    }
    if (kel_obj_is_type(rhs, &kel_type_tuple)) {
        // In order: an entry that is not an exception type is an error only
        // when no earlier entry matched.
        kel_obj_tuple_t *t = KEL_OBJ_TO_PTR(rhs);
        for (size_t i = 0; i < t->len; i++) {
            if (!kel_obj_is_exception_type(t->items[i])) {
                goto bad;
            }
            if (kel_obj_exception_match(lhs, (const kel_obj_type_t *)t->items[i])) {
                return true;
            }
        }
        return false;
    }
bad:
    kel_raise_TypeError(KEL_ERROR_TEXT("catching classes that do not inherit from BaseException is not allowed"));
}

// `rhs in container` by iteration, for containers without __contains__.
static kel_obj_t contains_by_iterating(kel_obj_t container, kel_obj_t value) {
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(container, &iter_buf);
    kel_obj_t item;
    while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        if (kel_obj_equal(item, value)) {
            return kel_const_true;
        }
    }
    return kel_const_false;
}

static kel_obj_t binary_op_generic(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    if (op == KEL_BINARY_OP_IN) {
        op = KEL_BINARY_OP_CONTAINS; // the container answers
        kel_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    kel_binary_op_t first_op = op;
    kel_obj_t first_lhs = lhs, first_rhs = rhs;
    for (;;) {
        const kel_obj_type_t *type = kel_obj_get_type(lhs);
        if (KEL_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            kel_obj_t r = KEL_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
            if (r != KEL_OBJ_NULL) {
                return r;
            }
        }
        if (op >= KEL_BINARY_OP_INPLACE_OR && op <= KEL_BINARY_OP_INPLACE_POWER) {
            op = (kel_binary_op_t)(op + (KEL_BINARY_OP_OR - KEL_BINARY_OP_INPLACE_OR));
            first_op = op;
        } else if (op >= KEL_BINARY_OP_OR && op <= KEL_BINARY_OP_POWER) {
            op = (kel_binary_op_t)(op + (KEL_BINARY_OP_REVERSE_OR - KEL_BINARY_OP_OR));
            kel_obj_t t = lhs;
            lhs = rhs;
            rhs = t;
        } else {
            break;
        }
    }
    // Report the form the program asked for, on its own operands.
    op = first_op;
    lhs = first_lhs;
    rhs = first_rhs;
    if (op == KEL_BINARY_OP_CONTAINS) {
        return contains_by_iterating(lhs, rhs);
    }
    binary_op_unsupported(op, lhs, rhs);
}

// ---- Binary: floats -------------------------------------------------------------------

// A float with a float or a small int, for the operators numeric loops run:
// the float type's own arithmetic (the int converted as it converts it),
// without its dispatch. Comparisons only of two floats (a float and an int
// compare exactly, in the int code); NULL for everything else, division by
// zero included, which the float type reports.
static inline kel_obj_t float_binary_op_fast(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    bool lf = kel_obj_is_float(lhs), rf = kel_obj_is_float(rhs);
    if (!(lf || kel_obj_is_small_int(lhs)) || !(rf || kel_obj_is_small_int(rhs))) {
        return KEL_OBJ_NULL;
    }
    kel_float_t a = lf ? kel_obj_float_get(lhs) : (kel_float_t)kel_obj_small_int_value(lhs);
    kel_float_t b = rf ? kel_obj_float_get(rhs) : (kel_float_t)kel_obj_small_int_value(rhs);
    switch (op) {
        case KEL_BINARY_OP_ADD:
        case KEL_BINARY_OP_INPLACE_ADD:
            return kel_obj_new_float(a + b);
        case KEL_BINARY_OP_SUBTRACT:
        case KEL_BINARY_OP_INPLACE_SUBTRACT:
            return kel_obj_new_float(a - b);
        case KEL_BINARY_OP_MULTIPLY:
        case KEL_BINARY_OP_INPLACE_MULTIPLY:
            return kel_obj_new_float(a * b);
        case KEL_BINARY_OP_TRUE_DIVIDE:
        case KEL_BINARY_OP_INPLACE_TRUE_DIVIDE:
            return b == 0 ? KEL_OBJ_NULL : kel_obj_new_float(a / b);
        default:
            break;
    }
    if (!(lf && rf)) {
        return KEL_OBJ_NULL;
    }
    switch (op) {
        case KEL_BINARY_OP_LESS: return KEL_OBJ_NEW_BOOL(a < b);
        case KEL_BINARY_OP_MORE: return KEL_OBJ_NEW_BOOL(a > b);
        case KEL_BINARY_OP_EQUAL: return KEL_OBJ_NEW_BOOL(a == b);
        case KEL_BINARY_OP_NOT_EQUAL: return KEL_OBJ_NEW_BOOL(a != b);
        case KEL_BINARY_OP_LESS_EQUAL: return KEL_OBJ_NEW_BOOL(a <= b);
        case KEL_BINARY_OP_MORE_EQUAL: return KEL_OBJ_NEW_BOOL(a >= b);
        default: return KEL_OBJ_NULL;
    }
}

kel_obj_t kel_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    if (KEL_LIKELY(kel_obj_is_small_int(lhs & rhs))) {
        kel_obj_t r = small_int_binary_op(op, &lhs, rhs);
        if (KEL_LIKELY(r != KEL_OBJ_NULL)) {
            return r;
        }
        return binary_op_generic(op, lhs, rhs); // lhs is now a heap integer
    }
    if (kel_obj_is_float(lhs) || kel_obj_is_float(rhs)) {
        kel_obj_t r = float_binary_op_fast(op, lhs, rhs);
        if (r != KEL_OBJ_NULL) {
            return r;
        }
    }
    switch (op) {
        case KEL_BINARY_OP_EQUAL:
        case KEL_BINARY_OP_NOT_EQUAL:
            return kel_obj_equal_not_equal(op, lhs, rhs);
        case KEL_BINARY_OP_IS:
            return KEL_OBJ_NEW_BOOL(lhs == rhs);
        case KEL_BINARY_OP_EXCEPTION_MATCH:
            return KEL_OBJ_NEW_BOOL(exception_match(lhs, rhs));
        default:
            break;
    }
    if (kel_obj_is_small_int(lhs) && kel_obj_is_float(rhs)) {
        // The int code compares exactly (2**24 + 1 > 16777216.0) and does
        // arithmetic in float.
        kel_obj_t r = kel_obj_int_binary_op(op, lhs, rhs);
        if (r == KEL_OBJ_NULL) {
            binary_op_unsupported(op, lhs, rhs);
        }
        return r;
    }
    return binary_op_generic(op, lhs, rhs);
}

// ---- Helpers for method tables ---------------------------------------------------------

kel_obj_t kel_op_getitem(kel_obj_t self_in, kel_obj_t key_in) {
    return kel_obj_subscr(self_in, key_in, KEL_OBJ_SENTINEL);
}

kel_obj_t kel_op_setitem(kel_obj_t self_in, kel_obj_t key_in, kel_obj_t value_in) {
    kel_obj_subscr(self_in, key_in, value_in);
    return kel_const_none;
}

kel_obj_t kel_op_delitem(kel_obj_t self_in, kel_obj_t key_in) {
    kel_obj_subscr(self_in, key_in, KEL_OBJ_NULL);
    return kel_const_none;
}

kel_obj_t kel_op_contains(kel_obj_t lhs_in, kel_obj_t rhs_in) {
    const kel_obj_type_t *type = kel_obj_get_type(lhs_in);
    kel_obj_t r = KEL_OBJ_NULL;
    if (KEL_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
        r = KEL_OBJ_TYPE_GET_SLOT(type, binary_op)(KEL_BINARY_OP_CONTAINS, lhs_in, rhs_in);
    }
    if (r == KEL_OBJ_NULL) {
        binary_op_unsupported(KEL_BINARY_OP_CONTAINS, lhs_in, rhs_in);
    }
    return r;
}
