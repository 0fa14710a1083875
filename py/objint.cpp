// int: the small-int part. Values of 31 bits live in the word; anything
// larger is a heap integer (py/objint_mpz.cpp), and so are the operations
// that involve one.
#include "py/objint.h"

#include <climits>
#include <cmath>

#include "py/runtime.h"

// ---- Construction -----------------------------------------------------------

kel_obj_t kel_obj_new_int_from_ll(long long val) {
    // The range test comes before the cast, so the cast never cuts off bits. With 31-bit small
    // ints, 1073741823 is packed into the word and 1073741824 goes to the heap.
    if (val >= KEL_SMALL_INT_MIN && val <= KEL_SMALL_INT_MAX) {
        return kel_obj_new_small_int((kel_int_t)val);
    }
    return kel_obj_int_heap_from_ll(val);
}

kel_obj_t kel_obj_new_int_from_ull(unsigned long long val) {
    // An unsigned value needs no lower bound. The limit is cast so that both sides of the
    // comparison are unsigned.
    if (val <= (unsigned long long)KEL_SMALL_INT_MAX) {
        return kel_obj_new_small_int((kel_int_t)val);
    }
    return kel_obj_int_heap_from_ull(val);
}

kel_obj_t kel_obj_new_int(kel_int_t value) {
    if (KEL_SMALL_INT_FITS(value)) {
        return kel_obj_new_small_int(value);
    }
    // A word holds one bit more than a small int, so a value such as 2^30 fits kel_int_t and still
    // needs a heap record.
    return kel_obj_new_int_from_ll(value);
}

kel_obj_t kel_obj_new_int_from_uint(kel_uint_t value) {
    if (KEL_SMALL_INT_FITS_UNSIGNED(value)) {
        return kel_obj_new_small_int((kel_int_t)value);
    }
    // The word is widened without a sign, so one with its top bit set stays a large positive
    // number.
    return kel_obj_new_int_from_ull(value);
}

// ---- Extraction ---------------------------------------------------------------

kel_int_t kel_obj_int_get_checked(kel_obj_t self_in) {
    // A small int always fits the word, so an overflow can be reported only on the heap path.
    if (!kel_obj_is_small_int(self_in)) {
        return kel_obj_int_heap_get_checked(self_in);
    }
    kel_assert(kel_obj_is_small_int(self_in));
    return kel_obj_small_int_value(self_in);
}

kel_int_t kel_obj_int_get_truncated(kel_obj_t self_in) {
    if (!kel_obj_is_small_int(self_in)) {
        // A heap value too wide for the word loses its high bits here, where
        // kel_obj_int_get_checked would raise.
        return kel_obj_int_heap_get_truncated(self_in);
    }
    kel_assert(kel_obj_is_small_int(self_in));
    return kel_obj_small_int_value(self_in);
}

kel_float_t kel_obj_int_as_float_impl(kel_obj_t self_in) {
    if (!kel_obj_is_small_int(self_in)) {
        return kel_obj_int_heap_as_float(self_in);
    }
    kel_assert(kel_obj_is_small_int(self_in));
    return (kel_float_t)kel_obj_small_int_value(self_in);
}

// ---- Small-int operations -----------------------------------------------------

kel_obj_t kel_small_int_unary_op(kel_unary_op_t op, kel_int_t v) {
    switch (op) {
        case KEL_UNARY_OP_POSITIVE:
        case KEL_UNARY_OP_HASH:
        case KEL_UNARY_OP_INT_MAYBE:
            return kel_obj_new_small_int(v);
        case KEL_UNARY_OP_NEGATIVE:
            // Negation is done in long long because the range is lopsided: -(-2^30) is 2^30, one
            // past the largest small int, and becomes a heap integer. ABS has the same edge.
            return kel_obj_new_int_from_ll(-(long long)v);
        case KEL_UNARY_OP_ABS:
            return kel_obj_new_int_from_ll(v < 0 ? -(long long)v : v);
        case KEL_UNARY_OP_INVERT:
            // ~v is -v - 1, which maps the small range onto itself (-2^30 becomes 2^30 - 1), so no
            // range test is needed.
            return kel_obj_new_small_int(~v);
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(v != 0);
        default:
            return KEL_OBJ_NULL;
    }
}

static kel_int_t floor_div(kel_int_t a, kel_int_t b) {
    kel_int_t q = a / b;
    // C++ division truncates toward zero, while the language wants the floor. They differ only for
    // an inexact quotient with operands of opposite sign: -7 / 2 gives -3 with remainder -1, so q
    // becomes -4.
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        q -= 1;
    }
    return q;
}

static kel_int_t floor_mod(kel_int_t a, kel_int_t b) {
    kel_int_t r = a % b;
    // A nonzero remainder must take the sign of b, to agree with floor_div. For -7 and 2, r is -1
    // and becomes 1, and -4 * 2 + 1 is -7 again.
    if (r != 0 && ((r < 0) != (b < 0))) {
        r += b;
    }
    return r;
}

// Square and multiply; once a product leaves the small range the big-integer
// power takes over from the start.
static kel_obj_t small_int_pow(kel_int_t base, kel_int_t exp) {
    // The loop uses up e and leaves exp whole for the big-integer fallback. Both result and b are
    // within the small range before each multiplication, so a product is at most 2^60 in magnitude
    // and cannot overflow long long.
    kel_int_t e = exp;
    long long result = 1, b = base;
    while (e > 0) {
        if (e & 1) {
            result *= b;
            if (result > KEL_SMALL_INT_MAX || result < KEL_SMALL_INT_MIN) {
                break;
            }
        }
        e >>= 1;
        // The base is squared only if another bit of e remains. Otherwise an unneeded square could
        // leave the range and force the slow path for a result that fits.
        if (e > 0) {
            b *= b;
            if (b > KEL_SMALL_INT_MAX || b < KEL_SMALL_INT_MIN) {
                break;
            }
        }
    }
    // Both breaks leave e above zero, which marks an unfinished loop. 2 ** 10 ends here with e at
    // 0 and result 4 * 256 = 1024; 2 ** 30 breaks when the last product reaches 2^30. An exponent
    // of 0 skips the loop and gives 1.
    if (e > 0 || result > KEL_SMALL_INT_MAX || result < KEL_SMALL_INT_MIN) {
        return kel_obj_int_binary_op_mpz(KEL_BINARY_OP_POWER, kel_obj_new_small_int(base),
                                         kel_obj_new_small_int(exp));
    }
    return kel_obj_new_small_int((kel_int_t)result);
}

static kel_obj_t small_int_shift(kel_binary_op_t op, kel_int_t a, kel_int_t b) {
    if (b < 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("negative shift count"));
    }
    if (op == KEL_BINARY_OP_RSHIFT) {
        // The count is capped because shifting a word by its full width or more is undefined. At
        // 31 only copies of the sign bit are left, so the result is 0 or -1, as for any larger
        // count.
        return kel_obj_new_small_int(a >> KEL_MIN(b, (kel_int_t)31));
    }
    // Zero is answered before the count is looked at, so a huge count does not send it to the
    // big-integer code.
    if (a == 0) {
        return kel_obj_new_small_int(0);
    }
    if (b >= 32) {
        return kel_obj_int_binary_op_mpz(op, kel_obj_new_small_int(a), kel_obj_new_small_int(b));
    }
    // Here b is at most 31 and a at most 2^30 in magnitude, so the product stays within 2^61.
    // Multiplying avoids a left shift of a negative number.
    return kel_obj_new_int_from_ll((long long)a * ((long long)1 << b));
}

kel_obj_t kel_small_int_binary_op(kel_binary_op_t op, kel_int_t a, kel_int_t b) {
    // Ints are immutable, so an in-place form is computed as the plain one. The mapping relies on
    // both groups of operators having the same order in the enum.
    if (op >= KEL_BINARY_OP_INPLACE_OR && op <= KEL_BINARY_OP_INPLACE_POWER) {
        op = (kel_binary_op_t)(op + (KEL_BINARY_OP_OR - KEL_BINARY_OP_INPLACE_OR));
    }
    switch (op) {
        case KEL_BINARY_OP_LESS: return KEL_OBJ_NEW_BOOL(a < b);
        case KEL_BINARY_OP_MORE: return KEL_OBJ_NEW_BOOL(a > b);
        case KEL_BINARY_OP_EQUAL: return KEL_OBJ_NEW_BOOL(a == b);
        case KEL_BINARY_OP_NOT_EQUAL: return KEL_OBJ_NEW_BOOL(a != b);
        case KEL_BINARY_OP_LESS_EQUAL: return KEL_OBJ_NEW_BOOL(a <= b);
        case KEL_BINARY_OP_MORE_EQUAL: return KEL_OBJ_NEW_BOOL(a >= b);
        // OR, XOR and AND of two sign-extended 31-bit values are again such values, so these three
        // need no range test.
        case KEL_BINARY_OP_OR: return kel_obj_new_small_int(a | b);
        case KEL_BINARY_OP_XOR: return kel_obj_new_small_int(a ^ b);
        case KEL_BINARY_OP_AND: return kel_obj_new_small_int(a & b);
        case KEL_BINARY_OP_LSHIFT:
        case KEL_BINARY_OP_RSHIFT: return small_int_shift(op, a, b);
        // Sums, differences and products are formed in long long, and the constructor then picks a
        // small or heap result.
        case KEL_BINARY_OP_ADD: return kel_obj_new_int_from_ll((long long)a + b);
        case KEL_BINARY_OP_SUBTRACT: return kel_obj_new_int_from_ll((long long)a - b);
        case KEL_BINARY_OP_MULTIPLY: return kel_obj_new_int_from_ll((long long)a * b);
        case KEL_BINARY_OP_FLOOR_DIVIDE:
        case KEL_BINARY_OP_MODULO:
        case KEL_BINARY_OP_DIVMOD:
            if (b == 0) {
                kel_raise_ZeroDivisionError();
            }
            if (op == KEL_BINARY_OP_MODULO) {
                // The remainder is smaller in magnitude than b, so it is always a small int. The
                // quotient is not: -2^30 divided by -1 is 2^30, hence kel_obj_new_int below.
                return kel_obj_new_small_int(floor_mod(a, b));
            }
            if (op == KEL_BINARY_OP_FLOOR_DIVIDE) {
                return kel_obj_new_int(floor_div(a, b));
            } else {
                kel_obj_t pair[2] = {kel_obj_new_int(floor_div(a, b)),
                                     kel_obj_new_small_int(floor_mod(a, b))};
                return kel_obj_new_tuple(2, pair);
            }
        case KEL_BINARY_OP_TRUE_DIVIDE:
            if (b == 0) {
                kel_raise_ZeroDivisionError();
            }
            return kel_obj_new_float((kel_float_t)a / (kel_float_t)b);
        case KEL_BINARY_OP_POWER:
            // A negative exponent gives a fraction, so the float code computes it; small_int_pow
            // would skip its loop and return 1.
            if (b < 0) {
                return kel_obj_float_binary_op(op, (kel_float_t)a, kel_obj_new_small_int(b));
            }
            return small_int_pow(a, b);
        default:
            return KEL_OBJ_NULL;
    }
}

// ---- The int type ---------------------------------------------------------------

// Reflected forms arrive when the left operand could not answer; only an
// int-like left operand is handled here.
kel_obj_t kel_obj_int_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    // Heap integers, floats (compared exactly), and powers and left shifts,
    // which can outgrow a machine word, are the big-integer code's.
    kel_binary_op_t plain = op >= KEL_BINARY_OP_REVERSE_OR && op <= KEL_BINARY_OP_REVERSE_POWER
                                ? (kel_binary_op_t)(op - 15)
                                : op >= KEL_BINARY_OP_INPLACE_OR && op <= KEL_BINARY_OP_INPLACE_POWER
                                      ? (kel_binary_op_t)(op + 13)
                                      : op;
    // plain serves only this routing test; op is passed on unchanged, so the big-integer code
    // still sees a reflected or in-place form. True division goes there to have the exact quotient
    // rounded once.
    if (!kel_obj_is_small_int(lhs_in) || !kel_obj_is_small_int_or_bool(rhs_in) ||
        plain == KEL_BINARY_OP_POWER || plain == KEL_BINARY_OP_LSHIFT ||
        plain == KEL_BINARY_OP_TRUE_DIVIDE) {
        return kel_obj_int_binary_op_mpz(op, lhs_in, rhs_in);
    }
    kel_int_t lhs = kel_obj_small_int_value(lhs_in);
    if (op >= KEL_BINARY_OP_REVERSE_OR && op <= KEL_BINARY_OP_REVERSE_POWER) {
        if (!kel_obj_is_small_int_or_bool(rhs_in)) {
            return KEL_OBJ_NULL;
        }
        kel_int_t rhs = kel_obj_is_small_int(rhs_in) ? kel_obj_small_int_value(rhs_in)
                                                     : (rhs_in == kel_const_true);
        // In a reflected call lhs_in is the right-hand operand, so the two are swapped back:
        // REVERSE_SUBTRACT with lhs 5 and rhs True computes 1 - 5 = -4.
        return kel_small_int_binary_op((kel_binary_op_t)(op - 15), rhs, lhs);
    }
    if (kel_obj_is_small_int(rhs_in)) {
        return kel_small_int_binary_op(op, lhs, kel_obj_small_int_value(rhs_in));
    }
    if (rhs_in == kel_const_false || rhs_in == kel_const_true) {
        // The comparison with True yields 1 or 0, the number the bool stands for.
        return kel_small_int_binary_op(op, lhs, rhs_in == kel_const_true);
    }
    if (kel_obj_is_float(rhs_in)) {
        return kel_obj_float_binary_op(op, (kel_float_t)lhs, rhs_in);
    }
    return KEL_OBJ_NULL;
}

static kel_obj_t int_unary_op(kel_unary_op_t op, kel_obj_t o_in) {
    if (!kel_obj_is_small_int(o_in)) {
        return kel_obj_int_unary_op_mpz(op, o_in);
    }
    return kel_small_int_unary_op(op, kel_obj_small_int_value(o_in));
}

static kel_obj_t int_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                              const kel_obj_t *args) {
    return kel_obj_int_make_new(type, n_args, n_kw, args);
}

static void int_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    if (!kel_obj_is_small_int(self_in)) {
        kel_obj_int_print(print, self_in, kind);
        return;
    }
    KEL_UNUSED(kind);
    // A small int is formatted directly, without the digit buffer that kel_obj_int_print sets up.
    kel_printf(print, "%d", (int)kel_obj_small_int_value(self_in));
}

// Small and heap ints share this type, so the unary, binary and print slots each test for a small
// int before they touch a record.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_int, KEL_QSTR_int, KEL_TYPE_FLAG_JSON_PRINTABLE,
                          make_new, int_make_new,
                          print, int_print,
                          unary_op, int_unary_op,
                          binary_op, kel_obj_int_binary_op,
                          locals_dict, &kel_obj_int_locals_dict);

kel_obj_t kel_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    // Even short text takes the heap route; int_normalise at its end folds a small result back
    // into the word.
    return kel_obj_int_heap_from_str_len(str, len, neg, base);
}
