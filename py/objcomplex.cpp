// complex: heap records of two single-precision floats.
//
// Arithmetic follows Python's rules on single floats: division scales by the
// larger part of the divisor (so that squaring it cannot overflow), and
// integral real powers up to 100 are built by repeated multiplication, as
// CPython does, so that (1+1j)**2 is exactly 2j instead of a rounding of
// exp/log. Other powers go through the polar form.
#include <cmath>
#include <cstring>

#include "py/argcheck.h"
#include "py/formatfloat.h"
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/parsenum.h"
#include "py/runtime.h"

struct kel_obj_complex_t {
    kel_obj_base_t base;
    kel_float_t real;
    kel_float_t imag;
};

kel_obj_t kel_obj_new_complex(kel_float_t real, kel_float_t imag) {
    kel_obj_complex_t *c =
        (kel_obj_complex_t *)kel_obj_malloc_helper(sizeof(kel_obj_complex_t), &kel_type_complex);
    c->real = real;
    c->imag = imag;
    return KEL_OBJ_FROM_PTR(c);
}

void kel_obj_complex_get(kel_obj_t self_in, kel_float_t *real, kel_float_t *imag) {
    const kel_obj_complex_t *c = KEL_OBJ_TO_PTR(self_in);
    *real = c->real;
    *imag = c->imag;
}

// ---- Construction -----------------------------------------------------------------

// A complex argument as its two parts: a complex object gives both, anything
// else converts as a float (TypeError otherwise). True for a complex.
static bool arg_parts(kel_obj_t o, kel_float_t *re, kel_float_t *im) {
    if (kel_obj_is_type(o, &kel_type_complex)) {
        kel_obj_complex_get(o, re, im);
        return true;
    }
    *re = kel_obj_get_float(o);
    *im = 0;
    return false;
}

static bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Text as complex() reads it: the number may be wrapped in one pair of
// parentheses (the form repr gives), and a lone "j" is 1j.
static kel_obj_t complex_from_text(const char *s, size_t len) {
    const char *end = s + len;
    while (s < end && is_space(*s)) {
        ++s;
    }
    while (end > s && is_space(end[-1])) {
        --end;
    }
    if (end - s >= 2 && *s == '(' && end[-1] == ')') {
        ++s;
        --end;
    }
    if (end - s == 1 && (*s | 0x20) == 'j') {
        return kel_obj_new_complex(0, 1);
    }
    return kel_parse_num_decimal(s, (size_t)(end - s), true, true, nullptr);
}

static kel_obj_t complex_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                  const kel_obj_t *args) {
    KEL_UNUSED(type);
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_real, KEL_ARG_OBJ, {.u_rom_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_imag, KEL_ARG_OBJ, {.u_rom_obj = KEL_OBJ_NULL}},
    };
    kel_arg_val_t a[KEL_ARRAY_SIZE(allowed)];
    kel_arg_parse_all_kw_array(n_args, n_kw, args, KEL_ARRAY_SIZE(allowed), allowed, a);
    kel_obj_t real = a[0].u_obj, imag = a[1].u_obj;
    if (real == KEL_OBJ_NULL && imag == KEL_OBJ_NULL) {
        return kel_obj_new_complex(0, 0);
    }
    if (real != KEL_OBJ_NULL && kel_obj_is_str(real)) {
        if (imag != KEL_OBJ_NULL) {
            kel_raise_TypeError(KEL_ERROR_TEXT("complex() can't take second arg if first is a string"));
        }
        size_t len;
        const char *s = kel_obj_str_get_data(real, &len);
        return complex_from_text(s, len);
    }
    if (imag != KEL_OBJ_NULL && kel_obj_is_str(imag)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("complex() second arg can't be a string"));
    }
    if (imag == KEL_OBJ_NULL) {
        if (kel_obj_is_type(real, &kel_type_complex)) {
            return real;
        }
        kel_float_t re, im;
        kel_obj_get_complex(real, &re, &im);
        return kel_obj_new_complex(re, im);
    }
    // complex(a, b) is a + b * 1j for complex a and b too. Parts are only
    // combined when they come from a complex, so that complex(1, -0.0)
    // keeps its negative zero.
    kel_float_t ar = 0, ai = 0, br, bi;
    bool a_complex = real != KEL_OBJ_NULL && arg_parts(real, &ar, &ai);
    bool b_complex = arg_parts(imag, &br, &bi);
    return kel_obj_new_complex(b_complex ? ar - bi : ar, a_complex ? ai + br : br);
}

// ---- Printing -----------------------------------------------------------------------

// A part in the shortest form that reads back, with no forced ".0".
static void print_part(const kel_print_t *print, kel_float_t f, char sign) {
    char buf[KEL_FLOAT_BUF_SIZE];
    int n = kel_format_float(f, buf, sizeof(buf), 'g', KEL_FORMAT_FLOAT_PREC_SHORTEST, sign);
    print->print_strn(print->data, buf, (size_t)n);
}

static void complex_print(const kel_print_t *print, kel_obj_t o_in, kel_print_kind_t kind) {
    KEL_UNUSED(kind);
    const kel_obj_complex_t *c = KEL_OBJ_TO_PTR(o_in);
    // A positive zero real part is left out: 2j. A negative zero is shown,
    // so that the text reads back as the same number: (-0+2j).
    if (c->real == 0 && !std::signbit(c->real)) {
        print_part(print, c->imag, 0);
        print->print_strn(print->data, "j", 1);
        return;
    }
    print->print_strn(print->data, "(", 1);
    print_part(print, c->real, 0);
    print_part(print, c->imag, '+');
    print->print_strn(print->data, "j)", 2);
}

// ---- Unary operations -----------------------------------------------------------------

static kel_obj_t complex_unary_op(kel_unary_op_t op, kel_obj_t o_in) {
    const kel_obj_complex_t *c = KEL_OBJ_TO_PTR(o_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(c->real != 0 || c->imag != 0);
        case KEL_UNARY_OP_HASH:
            // With a zero imaginary part this is the hash of the equal float
            // (and so of the equal int).
            return kel_obj_new_small_int(kel_float_hash(c->real) ^ kel_float_hash(c->imag));
        case KEL_UNARY_OP_POSITIVE:
            return o_in;
        case KEL_UNARY_OP_NEGATIVE:
            return kel_obj_new_complex(-c->real, -c->imag);
        case KEL_UNARY_OP_ABS:
            return kel_obj_new_float(hypotf(c->real, c->imag));
        default:
            return KEL_OBJ_NULL;
    }
}

// ---- Binary operations ----------------------------------------------------------------

// (ar + ai j) / (br + bi j), raising ZeroDivisionError for a zero divisor.
static void complex_divide(kel_float_t ar, kel_float_t ai, kel_float_t br, kel_float_t bi,
                           kel_float_t *re, kel_float_t *im) {
    if (br == 0 && bi == 0) {
        kel_raise_msg(&kel_type_ZeroDivisionError, KEL_ERROR_TEXT("complex division by zero"));
    }
    if (bi == 0) {
        *re = ar / br;
        *im = ai / br;
    } else if (br == 0) {
        *re = ai / bi;
        *im = -ar / bi;
    } else if (std::fabs(br) >= std::fabs(bi)) {
        // Scale by the larger part instead of forming br^2 + bi^2, which
        // overflows a single float for parts beyond about 1.8e19.
        kel_float_t ratio = bi / br, denom = br + bi * ratio;
        *re = (ar + ai * ratio) / denom;
        *im = (ai - ar * ratio) / denom;
    } else {
        kel_float_t ratio = br / bi, denom = br * ratio + bi;
        *re = (ar * ratio + ai) / denom;
        *im = (ai * ratio - ar) / denom;
    }
}

// (re, im) ** n for 0 <= n by square and multiply.
static void complex_pow_unsigned(kel_float_t re, kel_float_t im, unsigned n, kel_float_t *rr,
                                 kel_float_t *ri) {
    kel_float_t xr = 1, xi = 0;
    while (n != 0) {
        if (n & 1) {
            kel_float_t t = xr * re - xi * im;
            xi = xr * im + xi * re;
            xr = t;
        }
        n >>= 1;
        kel_float_t t = re * re - im * im;
        im = 2 * re * im;
        re = t;
    }
    *rr = xr;
    *ri = xi;
}

static void complex_power(kel_float_t lr, kel_float_t li, kel_float_t rr, kel_float_t ri,
                          kel_float_t *re, kel_float_t *im) {
    if (lr == 0 && li == 0) {
        if (ri == 0 && rr >= 0) {
            *re = rr == 0 ? 1 : 0;
            *im = 0;
            return;
        }
        kel_raise_msg(&kel_type_ZeroDivisionError,
                      KEL_ERROR_TEXT("0.0 to a negative or complex power"));
    }
    if (ri == 0 && rr == std::trunc(rr) && std::fabs(rr) <= 100) {
        int n = (int)rr;
        complex_pow_unsigned(lr, li, (unsigned)(n < 0 ? -n : n), re, im);
        if (n < 0) {
            complex_divide(1, 0, *re, *im, re, im);
        }
        return;
    }
    kel_float_t l = logf(hypotf(lr, li));
    kel_float_t angle = atan2f(li, lr);
    kel_float_t mag = expf(rr * l - angle * ri);
    kel_float_t arg = rr * angle + ri * l;
    *re = mag * cosf(arg);
    *im = mag * sinf(arg);
}

// lhs op rhs on parts; op a plain form. NULL when unsupported.
static kel_obj_t complex_op(kel_binary_op_t op, kel_float_t lr, kel_float_t li, kel_float_t rr,
                            kel_float_t ri) {
    kel_float_t re, im;
    switch (op) {
        case KEL_BINARY_OP_EQUAL:
            return KEL_OBJ_NEW_BOOL(lr == rr && li == ri);
        case KEL_BINARY_OP_NOT_EQUAL:
            return KEL_OBJ_NEW_BOOL(!(lr == rr && li == ri));
        case KEL_BINARY_OP_ADD:
            return kel_obj_new_complex(lr + rr, li + ri);
        case KEL_BINARY_OP_SUBTRACT:
            return kel_obj_new_complex(lr - rr, li - ri);
        case KEL_BINARY_OP_MULTIPLY:
            return kel_obj_new_complex(lr * rr - li * ri, lr * ri + li * rr);
        case KEL_BINARY_OP_FLOOR_DIVIDE:
        case KEL_BINARY_OP_MODULO:
        case KEL_BINARY_OP_DIVMOD:
            kel_raise_TypeError(KEL_ERROR_TEXT("can't take floor or mod of complex number."));
        case KEL_BINARY_OP_TRUE_DIVIDE:
            complex_divide(lr, li, rr, ri, &re, &im);
            return kel_obj_new_complex(re, im);
        case KEL_BINARY_OP_POWER:
            complex_power(lr, li, rr, ri, &re, &im);
            return kel_obj_new_complex(re, im);
        default:
            return KEL_OBJ_NULL;
    }
}

kel_obj_t kel_obj_complex_binary_op(kel_binary_op_t op, kel_float_t lhs_real, kel_float_t lhs_imag,
                                    kel_obj_t rhs_in) {
    kel_float_t rr, ri;
    if (!kel_obj_get_complex_maybe(rhs_in, &rr, &ri)) {
        return KEL_OBJ_NULL;
    }
    if (op >= KEL_BINARY_OP_INPLACE_OR && op <= KEL_BINARY_OP_INPLACE_POWER) {
        op = (kel_binary_op_t)(op + (KEL_BINARY_OP_OR - KEL_BINARY_OP_INPLACE_OR));
    } else if (op >= KEL_BINARY_OP_REVERSE_OR && op <= KEL_BINARY_OP_REVERSE_POWER) {
        // other op self, when the other operand could not answer.
        op = (kel_binary_op_t)(op - (KEL_BINARY_OP_REVERSE_OR - KEL_BINARY_OP_OR));
        return complex_op(op, rr, ri, lhs_real, lhs_imag);
    }
    return complex_op(op, lhs_real, lhs_imag, rr, ri);
}

static kel_obj_t complex_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    const kel_obj_complex_t *c = KEL_OBJ_TO_PTR(lhs_in);
    return kel_obj_complex_binary_op(op, c->real, c->imag, rhs_in);
}

// ---- Attributes ---------------------------------------------------------------------------

static kel_obj_t complex_conjugate(kel_obj_t self_in) {
    const kel_obj_complex_t *c = KEL_OBJ_TO_PTR(self_in);
    return kel_obj_new_complex(c->real, -c->imag);
}
static KEL_DEFINE_CONST_FUN_OBJ_1(complex_conjugate_obj, complex_conjugate);

static void complex_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    if (dest[0] != KEL_OBJ_NULL) {
        return; // stores and deletes are not allowed
    }
    const kel_obj_complex_t *c = KEL_OBJ_TO_PTR(self_in);
    if (attr == KEL_QSTR_real) {
        dest[0] = kel_obj_new_float(c->real);
    } else if (attr == KEL_QSTR_imag) {
        dest[0] = kel_obj_new_float(c->imag);
    } else if (attr == KEL_QSTR_conjugate) {
        dest[0] = KEL_OBJ_FROM_PTR(&complex_conjugate_obj);
        dest[1] = self_in;
    }
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_complex, KEL_QSTR_complex,
                          KEL_TYPE_FLAG_EQ_IRREFLEXIVE | KEL_TYPE_FLAG_EQ_ANY_OTHER_TYPE,
                          make_new, complex_make_new,
                          print, complex_print,
                          unary_op, complex_unary_op,
                          binary_op, complex_binary_op,
                          attr, complex_attr);
