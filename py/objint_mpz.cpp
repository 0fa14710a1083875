// int: heap integers over mpz_t, and the int operations that involve them
// (see py/objint.h). Small ints and the runtime's fast paths are in
// py/objint.cpp and py/runtime_ops.cpp; they come here for anything that
// leaves the small range, and for int/float operations, which are compared
// exactly rather than through a rounded float.
#include <cmath>
#include <cstring>

#include "py/malloc.h"
#include "py/argcheck.h"
#include "py/mpz.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// ---- Records and widening ------------------------------------------------------------

kel_obj_int_t *kel_obj_int_new_mpz(void) {
    kel_obj_int_t *o = (kel_obj_int_t *)kel_obj_malloc_helper(sizeof(kel_obj_int_t), &kel_type_int);
    // The mpz is made a valid zero at once, so the record can be given to any mpz function as a
    // destination.
    mpz_init_zero(&o->mpz);
    return o;
}

static bool is_heap_int(kel_obj_t o) {
    // This tells a heap record from other objects, bools among them; callers that accept a bool
    // turn it into 0 or 1 beforehand.
    return kel_obj_is_type(o, &kel_type_int);
}

static bool is_int(kel_obj_t o) {
    return kel_obj_is_small_int(o) || is_heap_int(o);
}

// Stack storage for widening one small-int operand.
struct int_widened_t {
    // int_mpz makes z use dig as its digit storage, so the pair must stay together and in place
    // while z is in use.
    mpz_t z;
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
};

// The number of an int: a heap integer's own, or a small int widened into
// w (no allocation).
static const mpz_t *int_mpz(kel_obj_t o, int_widened_t *w) {
    if (kel_obj_is_small_int(o)) {
        // The returned pointer leads into w, so w has to live in the caller's frame for as long as
        // the number is read. Two small operands need two separate widening records.
        mpz_init_fixed_from_int(&w->z, w->dig, MPZ_NUM_DIG_FOR_INT, kel_obj_small_int_value(o));
        return &w->z;
    }
    // The type is not checked here: o must already be known to be an int, or unrelated memory
    // would be read as digits. For a heap integer w stays untouched.
    return &((const kel_obj_int_t *)KEL_OBJ_TO_PTR(o))->mpz;
}

// A small int when the result fits, else the heap record itself.
static kel_obj_t int_normalise(kel_obj_int_t *o) {
    intptr_t v;
    // Two tests are needed, since a value can fit the machine word and still be too large for a
    // small int: 2^30 passes the first, fails the second and stays in its record.
    if (mpz_as_int_checked(&o->mpz, &v) && KEL_SMALL_INT_FITS(v)) {
        // Only the digit block is released here. The caller gives up o with this call and must go
        // on with the returned object alone.
        mpz_deinit(&o->mpz);
        return kel_obj_new_small_int(v);
    }
    return KEL_OBJ_FROM_PTR(o);
}

// ---- Construction ----------------------------------------------------------------------

kel_obj_t kel_obj_int_heap_from_ll(long long val) {
    // A record is made even for a small val; callers that want small values folded test the range
    // first.
    kel_obj_int_t *o = kel_obj_int_new_mpz();
    mpz_set_from_ll(&o->mpz, val, true);
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t kel_obj_int_heap_from_ull(unsigned long long val) {
    kel_obj_int_t *o = kel_obj_int_new_mpz();
    // The false flag has the 64 bits read as unsigned. Read as signed, 2^63 would come out
    // negative.
    mpz_set_from_ll(&o->mpz, (long long)val, false);
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t kel_obj_new_int_from_float(kel_float_t val) {
    // NaN and the infinities are sorted out first because they have no integer part; NaN would
    // also fail both comparisons below and reach the big-number conversion.
    if (std::isnan(val)) {
        kel_raise_ValueError(KEL_ERROR_TEXT("cannot convert float NaN to integer"));
    }
    if (std::isinf(val)) {
        kel_raise_OverflowError_varg(KEL_ERROR_TEXT("cannot convert float infinity to integer"));
    }
    // 1073741824 is 2^30. The fabs test covers everything strictly between -2^30 and 2^30, and the
    // second test adds -2^30, the one end that is a small int. Testing before the cast matters, as
    // converting an out-of-range float to an integer is undefined.
    if (std::fabs(val) < 1073741824.0f || val == -1073741824.0f) {
        return kel_obj_new_small_int((kel_int_t)val); // truncates toward zero
    }
    kel_obj_int_t *o = kel_obj_int_new_mpz();
    mpz_set_from_float(&o->mpz, val);
    // No folding is needed: what gets here is at least 2^30 or below -2^30, hence outside the
    // small range.
    return KEL_OBJ_FROM_PTR(o);
}

// Used by the number parser for literals (and int() text) too large for a
// small int.
kel_obj_t kel_obj_int_heap_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    kel_obj_int_t *o = kel_obj_int_new_mpz();
    size_t n = mpz_set_from_str(&o->mpz, *str, len, neg, base);
    *str += n;
    // The text may still denote a small number, for example one padded with leading zeros, so the
    // result is folded.
    return int_normalise(o);
}

kel_obj_t kel_obj_int_from_bytes_impl(bool big_endian, size_t len, const byte *buf) {
    kel_obj_int_t *o = kel_obj_int_new_mpz();
    mpz_set_from_bytes(&o->mpz, big_endian, len, buf);
    // Zero bytes at the most significant end can make a long buffer hold a small value.
    return int_normalise(o);
}

// ---- Extraction ----------------------------------------------------------------------------

int kel_obj_int_sign(kel_obj_t self_in) {
    if (kel_obj_is_small_int(self_in)) {
        kel_int_t v = kel_obj_small_int_value(self_in);
        return v < 0 ? -1 : v > 0 ? 1 : 0;
    }
    const mpz_t *z = &((const kel_obj_int_t *)KEL_OBJ_TO_PTR(self_in))->mpz;
    // Zero is a number without digits, so len is tested before the sign flag.
    return z->len == 0 ? 0 : z->neg ? -1 : 1;
}

kel_int_t kel_obj_int_heap_get_checked(kel_obj_t self_in) {
    intptr_t v;
    // The limit is the machine word and not the small-int range, so 2^30 is returned normally.
    if (!mpz_as_int_checked(&((const kel_obj_int_t *)KEL_OBJ_TO_PTR(self_in))->mpz, &v)) {
        kel_raise_OverflowError_varg(KEL_ERROR_TEXT("overflow converting long int to machine word"));
    }
    return v;
}

kel_int_t kel_obj_int_heap_get_truncated(kel_obj_t self_in) {
    // mpz_hash doubles as the truncating conversion. For -(2^32 + 5) the magnitude modulo 2^32 is
    // 5, and with the sign applied the result is -5.
    return mpz_hash(&((const kel_obj_int_t *)KEL_OBJ_TO_PTR(self_in))->mpz);
}

kel_float_t kel_obj_int_heap_as_float(kel_obj_t self_in) {
    float f;
    if (!mpz_as_float_checked(&((const kel_obj_int_t *)KEL_OBJ_TO_PTR(self_in))->mpz, &f)) {
        kel_raise_OverflowError_varg(KEL_ERROR_TEXT("int too large to convert to float"));
    }
    return f;
}

bool kel_obj_int_get_ll_maybe(kel_obj_t self_in, long long *value) {
    if (kel_obj_is_small_int(self_in)) {
        *value = kel_obj_small_int_value(self_in);
        return true;
    }
    // Anything that is not an int gives false as well, so callers may pass any object; *value is
    // meaningful only after true.
    if (!is_heap_int(self_in)) {
        return false;
    }
    return mpz_as_ll_checked(&((const kel_obj_int_t *)KEL_OBJ_TO_PTR(self_in))->mpz, value);
}

// ---- Text ------------------------------------------------------------------------------------

// floor(log2(base)) for bases 1 to 36.
static const uint8_t log_base2_floor[36] = {
    0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5,
};

size_t kel_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    // The base is checked before it indexes the table. Base 1 would also divide by the zero in the
    // table's first entry.
    kel_assert(base >= 2 && base <= 36);
    // Rounding the logarithm down overestimates the digits, which is the right direction for a
    // buffer. For 32 bits in base 10 it gives 32 / 3 + 1 = 11 digits, where 10 are enough. Zero
    // bits still yield one digit, for "0".
    size_t num_digits = num_bits / log_base2_floor[base - 1] + 1;
    // The true number of separators is (digits - 1) / group, so this bound is never too small.
    size_t num_commas = comma ? (num_digits + 1) / (base == 10 ? 3 : 4) : 0;
    size_t prefix_len = prefix ? strlen(prefix) : 0;
    return num_digits + num_commas + prefix_len + 3; // sign, NUL and one to spare
}

// The text of small-int value v, filled from the right end of buf (size
// bytes, enough by kel_int_format_size); returns where it starts.
static char *format_small_int(char *buf, size_t size, kel_int_t v, int base, const char *prefix,
                              char base_char, char comma) {
    // s starts one past the end and each write steps it back first, which produces the least
    // significant digit first without a later reversal.
    char *s = buf + size;
    *--s = '\0';
    // The magnitude is computed in unsigned arithmetic, where negating the most negative word is
    // well defined.
    kel_uint_t mag = v < 0 ? (kel_uint_t)0 - (kel_uint_t)v : (kel_uint_t)v;
    int group = base == 10 ? 3 : 4, n = 0;
    // The body runs at least once, so 0 is written as "0".
    do {
        // A separator is written just before the next digit of a new group, so none can end up in
        // front of the number: 1234567 in groups of three becomes 1,234,567.
        if (comma && n > 0 && n % group == 0) {
            *--s = comma;
        }
        unsigned d = (unsigned)(mag % (kel_uint_t)base);
        mag /= (kel_uint_t)base;
        *--s = (char)(d < 10 ? '0' + d : base_char + (d - 10));
        ++n;
    } while (mag != 0);
    // The prefix is copied from its last character back, and the sign follows it, which puts the
    // sign leftmost: -31 in base 16 with prefix "0x" and base_char 'a' reads -0x1f.
    for (size_t i = prefix ? strlen(prefix) : 0; i > 0; --i) {
        *--s = prefix[i - 1];
    }
    if (v < 0) {
        *--s = '-';
    }
    return s;
}

char *kel_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, kel_obj_t self_in,
                            int base, const char *prefix, char base_char, char comma) {
    kel_assert(base >= 2 && base <= 36);
    // z stays null for a small int, and the code below uses that to choose the formatter.
    const mpz_t *z = nullptr;
    size_t needed;
    if (kel_obj_is_small_int(self_in)) {
        needed = kel_int_format_size(KEL_WORD_BITS, base, prefix, comma);
    } else {
        z = &((const kel_obj_int_t *)KEL_OBJ_TO_PTR(self_in))->mpz;
        // Counting every digit as full gives an upper bound on the bits. A heap zero has len 0,
        // for which the size function still allows one digit.
        needed = kel_int_format_size(MPZ_DIG_SIZE * z->len, base, prefix, comma);
    }
    // The old buffer is not freed here, since it may be the caller's stack array. Both *buf and
    // *buf_size are updated together, because the small-int path fills from the far end and needs
    // the true size.
    if (needed > *buf_size) {
        *buf = m_new_without_collect(char, needed);
        *buf_size = needed;
    }
    if (z == nullptr) {
        char *s = format_small_int(*buf, *buf_size, kel_obj_small_int_value(self_in), base, prefix,
                                   base_char, comma);
        *fmt_size = (size_t)(*buf + *buf_size - 1 - s);
        // This text is right-aligned, so s usually lies past *buf. Callers print from the returned
        // pointer but must free *buf.
        return s;
    }
    *fmt_size = mpz_as_str_inpl(z, (unsigned)base, prefix, base_char, comma, *buf);
    return *buf;
}

void kel_obj_int_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    KEL_UNUSED(kind);
    // Sixteen bytes are enough for a 32-bit small int without prefix or separators: 11 digits plus
    // 3 extra makes 14. Such a print needs no heap block.
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf), len;
    char *s = kel_obj_int_formatted(&buf, &buf_size, &len, self_in, 10, nullptr, 'a', 0);
    print->print_strn(print->data, s, len);
    // A changed pointer is the sign that a heap buffer replaced the stack one and is now owned
    // here.
    if (buf != stack_buf) {
        m_free(buf);
    }
}

// ---- Bytes ----------------------------------------------------------------------------------

bool kel_obj_int_to_bytes_impl(kel_obj_t self_in, bool big_endian, size_t len, byte *buf) {
    int_widened_t w;
    const mpz_t *z = int_mpz(self_in, &w);
    // The signed flag is the value's own sign, so a non-negative int is converted as unsigned and
    // 255 fits one byte, while a negative one is written in two's complement.
    return mpz_as_bytes(z, big_endian, z->neg, len, buf);
}

// Whether z fits nbytes: below 2^(8n), or for signed in [-2^(8n-1), 2^(8n-1)).
static bool fits_bytes(const mpz_t *z, size_t nbytes, bool is_signed) {
    if (z->len == 0) {
        return true; // zero fits even no bytes at all
    }
    if (!is_signed && z->neg) {
        return false;
    }
    // This is the bit length of the magnitude, so the sign has to be accounted for separately
    // below.
    size_t bits = mpz_bit_length(z);
    if (!is_signed) {
        return bits <= 8 * nbytes;
    }
    // A signed value needs one bit for the sign: 127 has 7 bits and fits one byte, while 128 has 8
    // and does not.
    if (bits < 8 * nbytes) {
        return true;
    }
    // -2^(8n-1) is the one value of bit length 8n that fits.
    if (z->neg && bits == 8 * nbytes && nbytes > 0) {
        // The remaining candidate has to be an exact power of two, so all digits below the top one
        // must be zero. Writing i + 1 < len avoids an unsigned wraparound.
        for (size_t i = 0; i + 1 < z->len; ++i) {
            if (z->dig[i] != 0) {
                return false;
            }
        }
        mpz_dig_t top = z->dig[z->len - 1];
        // top & (top - 1) clears the lowest set bit and is zero only if that was the sole one. For
        // one byte, -128 has 0x80 and 0x80 & 0x7f is 0, so it fits; -129 has 0x81 and 0x81 & 0x80
        // is 0x80, so it does not.
        return (top & (top - 1)) == 0;
    }
    return false;
}

void kel_obj_int_buffer_overflow_check(kel_obj_t self_in, size_t nbytes, bool is_signed) {
    int_widened_t w;
    if (!fits_bytes(int_mpz(self_in, &w), nbytes, is_signed)) {
        kel_raise_OverflowError_varg(KEL_ERROR_TEXT("value would overflow a %d byte buffer"),
                                     (int)nbytes);
    }
}

void kel_small_int_buffer_overflow_check(kel_int_t val, size_t nbytes, bool is_signed) {
    // val must be in the small range, because it is packed as a small int to share the check for
    // heap integers.
    kel_obj_int_buffer_overflow_check(kel_obj_new_small_int(val), nbytes, is_signed);
}

// ---- Small-int helpers -------------------------------------------------------------------------

kel_int_t kel_small_int_floor_divide(kel_int_t num, kel_int_t denom) {
    // With operands of opposite sign the numerator is moved away from zero by |denom| - 1, so that
    // the truncating division lands on the floor. For -7 and 2 it becomes -8 and gives -4; for -6
    // it becomes -7 and gives -3, still exact. Small-int operands leave room in the word for this
    // shift.
    if (num < 0 && denom >= 0) {
        num += 1 - denom;
    } else if (denom < 0 && num >= 0) {
        num += -denom - 1;
    }
    return num / denom;
}

kel_int_t kel_small_int_modulo(kel_int_t dividend, kel_int_t divisor) {
    kel_int_t r = dividend % divisor;
    // The remainder gets the divisor's sign, matching the floor division above: 7 and -3 leave 1,
    // which becomes -2, and -3 * -3 - 2 is 7.
    if (r != 0 && ((r < 0) != (divisor < 0))) {
        r += divisor;
    }
    return r;
}

// ---- Binary operations -------------------------------------------------------------------------

// LESS, MORE, EQUAL, LESS_EQUAL, MORE_EQUAL and NOT_EQUAL.
static bool is_comparison(kel_binary_op_t op) {
    // This depends on the comparison operators standing first in the enum with NOT_EQUAL last
    // among them; a new operator placed before it would be taken for a comparison.
    return op <= KEL_BINARY_OP_NOT_EQUAL;
}

static kel_obj_t compare_result(kel_binary_op_t op, int c) {
    // c is the sign of left minus right, so each operator becomes a test of c against zero.
    switch (op) {
        case KEL_BINARY_OP_LESS: return KEL_OBJ_NEW_BOOL(c < 0);
        case KEL_BINARY_OP_MORE: return KEL_OBJ_NEW_BOOL(c > 0);
        case KEL_BINARY_OP_EQUAL: return KEL_OBJ_NEW_BOOL(c == 0);
        case KEL_BINARY_OP_LESS_EQUAL: return KEL_OBJ_NEW_BOOL(c <= 0);
        case KEL_BINARY_OP_MORE_EQUAL: return KEL_OBJ_NEW_BOOL(c >= 0);
        case KEL_BINARY_OP_NOT_EQUAL: return KEL_OBJ_NEW_BOOL(c != 0);
        default: return KEL_OBJ_NULL;
    }
}

kel_obj_t kel_obj_int_float_compare(kel_binary_op_t op, kel_obj_t int_in, kel_float_t f) {
    // NaN is unequal to everything and unordered, so NOT_EQUAL is true and the other comparisons
    // are false.
    if (std::isnan(f)) {
        return KEL_OBJ_NEW_BOOL(op == KEL_BINARY_OP_NOT_EQUAL);
    }
    int c;
    if (std::isinf(f)) {
        c = f > 0 ? -1 : 1; // every int lies strictly between the infinities
    } else {
        int_widened_t w;
        // The int is not converted to a float first. 16777217 would round to 16777216.0f and
        // wrongly compare equal to it.
        c = mpz_cmp_float(int_mpz(int_in, &w), f);
    }
    return compare_result(op, c);
}

kel_obj_t kel_obj_int_true_divide(kel_obj_t lhs_in, kel_obj_t rhs_in) {
    int_widened_t wl, wr;
    const mpz_t *l = int_mpz(lhs_in, &wl), *r = int_mpz(rhs_in, &wr);
    // The zero test reads the digit count, so it also catches a zero kept in a heap record.
    if (r->len == 0) {
        kel_raise_ZeroDivisionError();
    }
    float f;
    // A false return means that the quotient itself is out of range; two operands too large for a
    // float can still have an ordinary quotient.
    if (!mpz_true_divide(l, r, &f)) {
        kel_raise_OverflowError_varg(KEL_ERROR_TEXT("integer division result too large for a float"));
    }
    return kel_obj_new_float(f);
}

kel_obj_t kel_obj_int_binary_op_extra_cases(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    if (rhs_in == kel_const_false || rhs_in == kel_const_true) {
        // The operation is dispatched again with an int on the right, so 5 + True runs as 5 + 1.
        return kel_binary_op(op, lhs_in, kel_obj_new_small_int(rhs_in == kel_const_true));
    }
    if (op == KEL_BINARY_OP_MULTIPLY || op == KEL_BINARY_OP_INPLACE_MULTIPLY) {
        if (kel_obj_is_str_or_bytes(rhs_in) || kel_obj_is_type(rhs_in, &kel_type_tuple) ||
            kel_obj_is_type(rhs_in, &kel_type_list)) {
            // The operands are swapped so that the sequence's own type does the repeating, as for
            // 3 * "ab". The plain operator is passed even for the in-place one, because the target
            // is the int and the sequence must not be changed.
            return kel_binary_op(KEL_BINARY_OP_MULTIPLY, rhs_in, lhs_in); // repetition
        }
    }
    return KEL_OBJ_NULL;
}

// The shift count of rhs: ValueError when negative; *huge set when it does
// not fit a machine word (only its sign matters then).
static size_t shift_count(const mpz_t *r, bool *huge) {
    // The sign is tested before the size, so a negative count of any length raises ValueError.
    if (r->neg) {
        kel_raise_ValueError(KEL_ERROR_TEXT("negative shift count"));
    }
    intptr_t n;
    *huge = !mpz_as_int_checked(r, &n);
    // n is read only if the conversion succeeded. A caller has to look at *huge before using the
    // returned 0 as a count.
    return *huge ? 0 : (size_t)n;
}

// Results of at most this many digits are first made on the machine stack.
#define STACK_RESULT_DIGS (4)

// An upper bound on the digits that op's result takes on its way (every
// resize the operation asks for); SIZE_MAX for operations always done on
// the heap.
static size_t result_digits_bound(kel_binary_op_t op, const mpz_t *l, const mpz_t *r) {
    // The bound must cover intermediate sizes as well as the final one, because the fixed stack
    // storage cannot grow.
    size_t longer = l->len > r->len ? l->len : r->len;
    switch (op) {
        case KEL_BINARY_OP_OR:
        case KEL_BINARY_OP_XOR:
        case KEL_BINARY_OP_AND:
        case KEL_BINARY_OP_ADD:
        case KEL_BINARY_OP_SUBTRACT:
            // The extra digit leaves room for a carry out of the top, as when two numbers with all
            // bits set are added.
            return longer + 1;
        case KEL_BINARY_OP_MULTIPLY:
            return l->len + r->len;
        case KEL_BINARY_OP_FLOOR_DIVIDE:
            // The quotient's digits and one for the floor's carry.
            return l->len >= r->len ? l->len - r->len + 2 : 1;
        case KEL_BINARY_OP_MODULO:
            return longer;
        default:
            // Powers, shifts and divmod end up here. int_int_op relies on it for divmod, which
            // hands its quotient record to int_normalise and therefore needs one on the heap.
            return SIZE_MAX;
    }
}

// Both operands ints; op a plain form. NULL when unsupported.
static kel_obj_t int_int_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    int_widened_t wl, wr;
    const mpz_t *l = int_mpz(lhs_in, &wl), *r = int_mpz(rhs_in, &wr);
    // Comparisons need no result number, so they leave before any storage is set up.
    if (is_comparison(op)) {
        return compare_result(op, mpz_cmp(l, r));
    }
    if (op == KEL_BINARY_OP_TRUE_DIVIDE) {
        return kel_obj_int_true_divide(lhs_in, rhs_in);
    }
    // An int to a negative power is a fraction, so 2 ** -1 goes to the float code. The base is
    // converted first and raises OverflowError if it is too large for a float.
    if (op == KEL_BINARY_OP_POWER && r->neg) {
        return kel_obj_float_binary_op(op, kel_obj_int_as_float_impl(lhs_in), rhs_in);
    }
    // The divisor is checked before the result record is made, and none of the division calls
    // below sees a zero divisor.
    if ((op == KEL_BINARY_OP_FLOOR_DIVIDE || op == KEL_BINARY_OP_MODULO ||
         op == KEL_BINARY_OP_DIVMOD) && r->len == 0) {
        kel_raise_ZeroDivisionError();
    }
    // A result that may be small is worked out on the stack first: when it
    // fits a small int (a quotient digit, a remainder) no heap is touched.
    mpz_dig_t stack_dig[STACK_RESULT_DIGS];
    mpz_t stack_z;
    kel_obj_int_t *res = nullptr;
    mpz_t *d;
    // d is the destination in both cases, and res stays null while it is on the stack; the code
    // after the switch uses that to tell the two apart. A 3-digit number floor-divided by a
    // 1-digit one has a bound of 3 - 1 + 2 = 4 and stays on the stack.
    if (result_digits_bound(op, l, r) <= STACK_RESULT_DIGS) {
        mpz_init_fixed_from_int(&stack_z, stack_dig, STACK_RESULT_DIGS, 0);
        d = &stack_z;
    } else {
        res = kel_obj_int_new_mpz();
        d = &res->mpz;
    }
    switch (op) {
        case KEL_BINARY_OP_OR: mpz_or_inpl(d, l, r); break;
        case KEL_BINARY_OP_XOR: mpz_xor_inpl(d, l, r); break;
        case KEL_BINARY_OP_AND: mpz_and_inpl(d, l, r); break;
        case KEL_BINARY_OP_ADD: mpz_add_inpl(d, l, r); break;
        case KEL_BINARY_OP_SUBTRACT: mpz_sub_inpl(d, l, r); break;
        case KEL_BINARY_OP_MULTIPLY: mpz_mul_inpl(d, l, r); break;
        case KEL_BINARY_OP_POWER: mpz_pow_inpl(d, l, r); break;
        case KEL_BINARY_OP_LSHIFT:
        case KEL_BINARY_OP_RSHIFT: {
            bool huge;
            size_t n = shift_count(r, &huge);
            if (huge) {
                // Nothing is left of a right shift this far; a left shift
                // this far only fits for zero.
                if (op == KEL_BINARY_OP_RSHIFT || l->len == 0) {
                    // A right shift rounds toward minus infinity, so a negative number ends at -1
                    // and any other at 0.
                    return kel_obj_new_small_int(op == KEL_BINARY_OP_RSHIFT && l->neg ? -1 : 0);
                }
                kel_raise_OverflowError_varg(KEL_ERROR_TEXT("shift count too large"));
            }
            if (op == KEL_BINARY_OP_LSHIFT) {
                mpz_shl_inpl(d, l, n);
            } else {
                mpz_shr_inpl(d, l, n);
            }
            break;
        }
        case KEL_BINARY_OP_FLOOR_DIVIDE: mpz_floordiv_inpl(d, l, r); break;
        case KEL_BINARY_OP_MODULO: mpz_mod_inpl(d, l, r); break;
        case KEL_BINARY_OP_DIVMOD: {
            // The remainder needs its own record, since one call writes both results. It returns
            // from here with a tuple and skips the common ending.
            kel_obj_int_t *rem = kel_obj_int_new_mpz();
            mpz_divmod_inpl(d, &rem->mpz, l, r);
            kel_obj_t pair[2] = {int_normalise(res), int_normalise(rem)};
            return kel_obj_new_tuple(2, pair);
        }
        default:
            return KEL_OBJ_NULL;
    }
    // A stack result must not outlive this function. It becomes a small int if it fits, otherwise
    // its digits are copied into a new record.
    if (res == nullptr) {
        intptr_t v;
        if (mpz_as_int_checked(d, &v) && KEL_SMALL_INT_FITS(v)) {
            return kel_obj_new_small_int(v);
        }
        res = kel_obj_int_new_mpz();
        mpz_set(&res->mpz, d);
    }
    // For a result worked out on the heap, this is where a small value is folded back.
    return int_normalise(res);
}

kel_obj_t kel_obj_int_binary_op_mpz(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    // Ints never change in place, so x += y is computed like x + y. After this step only plain and
    // reflected forms are left.
    if (op >= KEL_BINARY_OP_INPLACE_OR && op <= KEL_BINARY_OP_INPLACE_POWER) {
        op = (kel_binary_op_t)(op + (KEL_BINARY_OP_OR - KEL_BINARY_OP_INPLACE_OR));
    }
    if (op >= KEL_BINARY_OP_REVERSE_OR && op <= KEL_BINARY_OP_REVERSE_POWER) {
        // Reached when the left operand could not answer; only another int
        // (or a bool) can be done here.
        op = (kel_binary_op_t)(op - (KEL_BINARY_OP_REVERSE_OR - KEL_BINARY_OP_OR));
        if (rhs_in == kel_const_false || rhs_in == kel_const_true) {
            rhs_in = kel_obj_new_small_int(rhs_in == kel_const_true);
        }
        if (!is_int(rhs_in)) {
            return KEL_OBJ_NULL;
        }
        // The operands are swapped back into source order: REVERSE_SUBTRACT with lhs_in 3 and
        // rhs_in 10 computes 10 - 3 = 7.
        return int_int_op(op, rhs_in, lhs_in);
    }
    if (kel_obj_is_float(rhs_in)) {
        kel_float_t f = kel_obj_float_get(rhs_in);
        // Comparisons are split off before the int is converted, so comparing 10 ** 50 with 1.0
        // gives an answer, where the conversion in the arithmetic path raises OverflowError.
        if (is_comparison(op)) {
            return kel_obj_int_float_compare(op, lhs_in, f);
        }
        return kel_obj_float_binary_op(op, kel_obj_int_as_float_impl(lhs_in), rhs_in);
    }
    if (kel_obj_is_type(rhs_in, &kel_type_complex)) {
        // The int takes part as a complex number with a zero imaginary part, which again requires
        // that it fits a float.
        return kel_obj_complex_binary_op(op, kel_obj_int_as_float_impl(lhs_in), 0, rhs_in);
    }
    if (!is_int(rhs_in)) {
        return kel_obj_int_binary_op_extra_cases(op, lhs_in, rhs_in);
    }
    return int_int_op(op, lhs_in, rhs_in);
}

kel_obj_t kel_obj_int_pow3(kel_obj_t base, kel_obj_t exp, kel_obj_t mod) {
    // This check must come before int_mpz, which takes any object that is not a small int for a
    // heap integer.
    if (!is_int(base) || !is_int(exp) || !is_int(mod)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("pow() 3rd argument not allowed unless all arguments are integers"));
    }
    int_widened_t wb, we, wm;
    const mpz_t *b = int_mpz(base, &wb), *e = int_mpz(exp, &we), *m = int_mpz(mod, &wm);
    if (m->len == 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("pow() 3rd argument cannot be 0"));
    }
    kel_obj_int_t *res = kel_obj_int_new_mpz();
    if (!e->neg) {
        mpz_pow3_inpl(&res->mpz, b, e, m);
        return int_normalise(res);
    }
    // A negative exponent raises the inverse of the base: extended Euclid on
    // (base mod |m|, |m|) keeps old_s * base = old_r (mod |m|).
    mpz_t am, r0, r1, s0, s1, q, t;
    mpz_init_zero(&am);
    // The algorithm runs on |m|; the sign of m matters only for the final power, which is given
    // the original m.
    mpz_abs_inpl(&am, m);
    mpz_init_zero(&r0);
    mpz_init_zero(&q);
    mpz_divmod_inpl(&q, &r0, b, &am); // base mod |m|, in [0, |m|)
    mpz_init_zero(&r1);
    // r1 gets its own copy of the modulus because the loop overwrites it, while am is needed again
    // after the loop.
    mpz_set(&r1, &am);
    mpz_init_from_int(&s0, 1);
    mpz_init_from_int(&s1, 0);
    mpz_init_zero(&t);
    // Each round replaces (r0, r1) by (r1, r0 mod r1) until r1 is zero, which leaves the greatest
    // common divisor in r0. For base 3 and modulus 7, r0 goes 3, 7, 3, 1 and s0 goes 1, 0, 1, -2;
    // -2 * 3 = -6 is 1 modulo 7, so -2 serves as the inverse.
    while (r1.len != 0) {
        // The remainder goes to t because r0 and r1 are still inputs. The copies below must keep
        // their order: r0 takes the old r1 before r1 is overwritten.
        mpz_divmod_inpl(&q, &t, &r0, &r1);
        mpz_set(&r0, &r1);
        mpz_set(&r1, &t);
        // The coefficients take the same step as the remainders, new s1 = s0 - q * s1. Without it
        // s0 would no longer belong to r0.
        mpz_mul_inpl(&t, &q, &s1);
        mpz_sub_inpl(&t, &s0, &t);
        mpz_set(&s0, &s1);
        mpz_set(&s1, &t);
    }
    // An inverse exists only if base and modulus have no common factor, that is, if the divisor
    // found is 1. For base 2 and modulus 4 it is 2, and ValueError follows.
    bool invertible = r0.len == 1 && r0.dig[0] == 1 && !r0.neg;
    if (!invertible && !(am.len == 1 && am.dig[0] == 1)) {
        kel_raise_ValueError(KEL_ERROR_TEXT("base is not invertible for the given modulus"));
    }
    // The inverse is raised to the positive exponent -e. s0 may be negative, as in the example
    // with 3 and 7, and is reduced by the modular power.
    mpz_neg_inpl(&t, e);
    mpz_pow3_inpl(&res->mpz, &s0, &t, m);
    // The temporaries are released only now, because the power still reads s0 and t. The result
    // record keeps its own digits.
    mpz_deinit(&am);
    mpz_deinit(&r0);
    mpz_deinit(&r1);
    mpz_deinit(&s0);
    mpz_deinit(&s1);
    mpz_deinit(&q);
    mpz_deinit(&t);
    return int_normalise(res);
}

// ---- Unary operations ---------------------------------------------------------------------------

kel_obj_t kel_obj_int_unary_op_mpz(kel_unary_op_t op, kel_obj_t self_in) {
    // self_in must be a heap integer; int_unary_op has already dealt with small ints.
    const kel_obj_int_t *self = (const kel_obj_int_t *)KEL_OBJ_TO_PTR(self_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            // A heap record can hold zero, so the digit count has to be checked here too.
            return KEL_OBJ_NEW_BOOL(self->mpz.len != 0);
        case KEL_UNARY_OP_HASH:
            // A small value left in a heap record hashes to itself, just as the small int does, so
            // equal ints get equal hashes.
            return kel_obj_new_small_int(mpz_hash(&self->mpz));
        case KEL_UNARY_OP_POSITIVE:
        case KEL_UNARY_OP_INT_MAYBE:
            // Ints are immutable, so the same object can be returned without a copy.
            return self_in;
        case KEL_UNARY_OP_ABS:
            if (!self->mpz.neg) {
                return self_in;
            }
            // The absolute value of a negative number is its negation, and since op is not INVERT,
            // the shared code below takes the negating branch.
            [[fallthrough]];
        case KEL_UNARY_OP_NEGATIVE:
        case KEL_UNARY_OP_INVERT: {
            kel_obj_int_t *o = kel_obj_int_new_mpz();
            if (op == KEL_UNARY_OP_INVERT) {
                // Inversion is -x - 1, as for an infinitely long two's complement number: ~(2^30)
                // is -2^30 - 1.
                mpz_not_inpl(&o->mpz, &self->mpz);
            } else {
                mpz_neg_inpl(&o->mpz, &self->mpz);
            }
            // -(2**30) is the one negation that lands in the small range.
            return int_normalise(o);
        }
        default:
            return KEL_OBJ_NULL;
    }
}

// ---- The constructor ---------------------------------------------------------------------------

// Text (str, bytes or another read buffer) to an int in base (0: as a
// literal); bad text raises ValueError from the number parser.
static kel_obj_t int_from_text(const char *s, size_t len, kel_int_t base) {
    // The base is checked here before it is narrowed to int for the parser. 0 is let through
    // because it has a meaning of its own.
    if (base != 0 && (base < 2 || base > 36)) {
        kel_raise_ValueError(KEL_ERROR_TEXT("int() base must be >= 2 and <= 36, or 0"));
    }
    return kel_parse_num_integer(s, len, (int)base, nullptr);
}

kel_obj_t kel_obj_int_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                               const kel_obj_t *args) {
    KEL_UNUSED(type);
    if (n_kw != 0) {
        kel_raise_TypeError(KEL_ERROR_TEXT("int() takes no keyword arguments"));
    }
    if (n_args > 2) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("int() takes at most 2 arguments (%d given)"),
                                 (int)n_args);
    }
    if (n_args == 0) {
        return kel_obj_new_small_int(0);
    }
    kel_obj_t x = args[0];
    if (n_args == 2) {
        // An explicit base makes sense only for text, so a number as first argument is refused.
        // The check also entitles the next call to fetch the data without one.
        if (!kel_obj_is_str_or_bytes(x)) {
            kel_raise_TypeError(KEL_ERROR_TEXT("int() can't convert non-string with explicit base"));
        }
        size_t len;
        const char *s = (const char *)kel_obj_str_get_data_no_check(x, &len);
        return int_from_text(s, len, kel_obj_get_int(args[1]));
    }
    if (is_int(x)) {
        // An int is returned as the same object. This shortcut also spares heap and small ints the
        // dispatch below.
        return x;
    }
    if (kel_obj_is_float(x)) {
        return kel_obj_new_int_from_float(kel_obj_float_get(x));
    }
    // The type of x is asked for an integer value; a null answer means it has none and lets the
    // buffer test have its turn.
    kel_obj_t r = kel_unary_op(KEL_UNARY_OP_INT_MAYBE, x);
    if (r != KEL_OBJ_NULL) {
        return r;
    }
    kel_buffer_info_t bufinfo;
    if (kel_get_buffer(x, &bufinfo, KEL_BUFFER_READ)) {
        // Without an explicit base the text is read as decimal, so a prefix such as 0x is not
        // accepted the way it is with base 0.
        return int_from_text((const char *)bufinfo.buf, bufinfo.len, 10);
    }
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("can't convert %q to int"), kel_obj_get_type_qstr(x));
}

// ---- Methods ----------------------------------------------------------------------------------

static kel_obj_t int_bit_length(kel_obj_t self_in) {
    int_widened_t w;
    // The sign does not count: -5 has the magnitude 101 in binary and gives 3, and zero gives 0.
    return kel_obj_new_small_int((kel_int_t)mpz_bit_length(int_mpz(self_in, &w)));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);

// byteorder "big" (true) or "little" (false); ValueError naming it otherwise.
static bool byteorder_is_big(kel_obj_t order) {
    if (!kel_obj_is_str(order)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("byteorder must be str"));
    }
    size_t len;
    const char *s = kel_obj_str_get_data(order, &len);
    // The length is compared first, so memcmp never reads past a shorter string.
    if (len == 3 && memcmp(s, "big", 3) == 0) {
        return true;
    }
    if (len == 6 && memcmp(s, "little", 6) == 0) {
        return false;
    }
    kel_raise_ValueError(KEL_ERROR_TEXT("byteorder must be either 'little' or 'big'"));
}

// These index the argument tables of both to_bytes and from_bytes. The latter has its bytes
// argument in slot 0, so byteorder and signed must keep positions 1 and 2 in both tables.
enum { ARG_length, ARG_byteorder, ARG_signed };

// int.to_bytes(length=1, byteorder="big", *, signed=False)
static kel_obj_t int_to_bytes(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_length, KEL_ARG_INT, {.u_int = 1}},
        {KEL_QSTR_byteorder, KEL_ARG_OBJ, {.u_rom_obj = KEL_ROM_QSTR(KEL_QSTR_big)}},
        {KEL_QSTR_signed, KEL_ARG_BOOL | KEL_ARG_KW_ONLY, {.u_bool = false}},
    };
    kel_arg_val_t a[KEL_ARRAY_SIZE(allowed)];
    // args[0] is the int itself and is skipped, so the table describes only what the caller wrote
    // in parentheses.
    kel_arg_parse_all(n_args - 1, args + 1, kw_args, KEL_ARRAY_SIZE(allowed), allowed, a);
    kel_obj_t self_in = args[0];
    kel_int_t len = a[ARG_length].u_int;
    // The length must be tested while it is still signed; cast to size_t, -1 would turn into an
    // enormous size.
    if (len < 0) {
        kel_raise_msg(&kel_type_ValueError, nullptr);
    }
    bool big = byteorder_is_big(a[ARG_byteorder].u_obj);
    bool is_signed = a[ARG_signed].u_bool;
    int_widened_t w;
    const mpz_t *z = int_mpz(self_in, &w);
    // fits_bytes would refuse this case too, but with a message about size instead of sign.
    if (!is_signed && z->neg) {
        kel_raise_OverflowError_varg(KEL_ERROR_TEXT("can't convert negative int to unsigned"));
    }
    // After this check the conversion cannot fail for lack of room, so the result of mpz_as_bytes
    // is not looked at. A length of 0 passes for the value 0 and yields empty bytes.
    if (!fits_bytes(z, (size_t)len, is_signed)) {
        kel_raise_OverflowError_varg(KEL_ERROR_TEXT("int too big to convert to %d bytes"), (int)len);
    }
    byte stack_buf[16];
    // Up to 16 bytes are assembled on the stack; a longer result uses a temporary heap block that
    // is freed below.
    byte *buf = (size_t)len <= sizeof(stack_buf) ? stack_buf : m_new_without_collect(byte, (size_t)len);
    mpz_as_bytes(z, big, is_signed, (size_t)len, buf);
    kel_obj_t result = kel_obj_new_bytes(buf, (size_t)len);
    if (buf != stack_buf) {
        m_free(buf);
    }
    return result;
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);

// int.from_bytes(bytes, byteorder="big", *, signed=False) (a class method:
// args[0] is the class).
static kel_obj_t int_from_bytes(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_bytes, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_byteorder, KEL_ARG_OBJ, {.u_rom_obj = KEL_ROM_QSTR(KEL_QSTR_big)}},
        {KEL_QSTR_signed, KEL_ARG_BOOL | KEL_ARG_KW_ONLY, {.u_bool = false}},
    };
    kel_arg_val_t a[KEL_ARRAY_SIZE(allowed)];
    kel_arg_parse_all(n_args - 1, args + 1, kw_args, KEL_ARRAY_SIZE(allowed), allowed, a);
    bool big = byteorder_is_big(a[ARG_byteorder].u_obj);
    kel_buffer_info_t bufinfo;
    kel_get_buffer_raise(a[0].u_obj, &bufinfo, KEL_BUFFER_READ);
    const byte *buf = (const byte *)bufinfo.buf;
    // Accumulate in a word while the value stays within 22 bits; anything
    // longer goes through the big-number reader.
    kel_uint_t value = 0;
    bool small = true;
    for (size_t i = 0; i < bufinfo.len; ++i) {
        // The test precedes the shift: a value below 2^22 is below 2^30 after eight more bits, so
        // a result from this loop is always in the small range. The bytes 12 34 56 78 in hex pass,
        // since 0x123456 is below 2^22, while ff ff ff followed by another byte stops here.
        if (value >> 22 != 0) {
            small = false;
            break;
        }
        // Both orders are read from the most significant byte down, so zero padding at that end
        // does not use up the 22 bits.
        value = (value << 8) | buf[big ? i : bufinfo.len - 1 - i];
    }
    // If the loop stopped early, the partial value is dropped and the reader starts over on the
    // whole buffer.
    kel_obj_t result = small ? kel_obj_new_int_from_uint(value)
                             : kel_obj_int_from_bytes_impl(big, bufinfo.len, buf);
    // Signed: a set top bit means the value is that minus 2^(8 len).
    if (a[ARG_signed].u_bool && bufinfo.len > 0 && (buf[big ? 0 : bufinfo.len - 1] & 0x80)) {
        kel_obj_int_t *o = kel_obj_int_new_mpz();
        int_widened_t w;
        mpz_t bound;
        mpz_init_from_int(&bound, 1);
        // This makes 2^(8 len). The single byte 0xff was read as 255, and 255 - 256 gives -1; 0x80
        // gives 128 - 256 = -128.
        mpz_shl_inpl(&bound, &bound, 8 * bufinfo.len);
        mpz_sub_inpl(&o->mpz, int_mpz(result, &w), &bound);
        mpz_deinit(&bound);
        // The subtraction often brings the value back into the small range, even if the unsigned
        // reading needed a heap record.
        result = int_normalise(o);
    }
    return result;
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 1, int_from_bytes);
// The class-method wrapper is why the function gets the class as args[0] and can be called without
// an int at hand.
static const kel_obj_static_class_method_t int_from_bytes_obj = {
    {&kel_type_classmethod}, KEL_ROM_PTR(&int_from_bytes_fun_obj)};

static const kel_map_elem_t int_locals_dict_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_bit_length), KEL_ROM_PTR(&int_bit_length_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_from_bytes), KEL_ROM_PTR(&int_from_bytes_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_to_bytes), KEL_ROM_PTR(&int_to_bytes_obj)},
};
// The type definition refers to this dictionary as its locals_dict, so an entry in the table above
// becomes a method of both small and heap ints.
KEL_DEFINE_CONST_DICT(kel_obj_int_locals_dict, int_locals_dict_table);
