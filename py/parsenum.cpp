// Number text to number objects (see py/parsenum.h).

#include "py/parsenum.h"

#include <cmath>

#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/unicode.h"

// A bad number: ValueError for int()/float()/complex(), or, for a literal in
// source, a SyntaxError at the lexer's current token.
KEL_NORETURN static void raise_bad_number(kel_lexer_t *lex, kel_rom_error_text_t fmt, int arg) {
    if (lex == NULL) {
        kel_raise_msg_varg(&kel_type_ValueError, fmt, arg);
    }
    kel_obj_t exc = kel_obj_new_exception_msg_varg(&kel_type_SyntaxError, fmt, arg);
    kel_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, KEL_QSTRnull);
    nlr_jump((void *)exc);
}

static const byte *skip_space(const byte *str, const byte *top) {
    while (str < top && unichar_isspace(*str)) {
        ++str;
    }
    return str;
}

// Value of a digit in bases up to 36; 36 or more for anything else.
static unsigned digit_value(byte c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    return 36;
}

// ---- Integers --------------------------------------------------------------

size_t kel_parse_num_base(const char *str, size_t len, int *base) {
    const byte *p = (const byte *)str;
    if (len >= 2 && p[0] == '0') {
        byte c = p[1] | 0x20;
        if ((*base == 0 || *base == 16) && c == 'x') {
            *base = 16;
            return 2;
        }
        if ((*base == 0 || *base == 8) && c == 'o') {
            *base = 8;
            return 2;
        }
        if ((*base == 0 || *base == 2) && c == 'b') {
            *base = 2;
            return 2;
        }
        if (*base == 0) {
            // A leading zero in a base-0 literal may only be followed by
            // zeros ("00" is 0, "0123" is an error).
            *base = 1;
        }
    }
    if (*base == 0) {
        *base = 10;
    }
    return 0;
}

// The end of the digit run at str: digits of base and "_" separators.
static const byte *digit_run_end(const byte *str, const byte *top, unsigned base,
                                 size_t *n_underscores) {
    *n_underscores = 0;
    for (; str < top; ++str) {
        if (*str == '_') {
            ++*n_underscores;
        } else if (digit_value(*str) >= base) {
            break;
        }
    }
    return str;
}

// A heap integer from a digit run too long for a small int. The big-number
// parser stops at the first "_", so a run with separators is copied without
// them first; *str is advanced past the run.
static kel_obj_t parse_big_int(const byte **str, const byte *top, bool neg, unsigned base) {
    size_t n_underscores;
    const byte *end = digit_run_end(*str, top, base, &n_underscores);
    if (n_underscores == 0) {
        const char *s = (const char *)*str;
        kel_obj_t o = kel_obj_new_int_from_str_len(&s, end - *str, neg, base);
        *str = (const byte *)s;
        return o;
    }
    size_t n = (end - *str) - n_underscores;
    char *buf = (char *)m_malloc_without_collect(n);
    char *d = buf;
    for (const byte *s = *str; s < end; ++s) {
        if (*s != '_') {
            *d++ = (char)*s;
        }
    }
    const char *s = buf;
    kel_obj_t o = kel_obj_new_int_from_str_len(&s, n, neg, base);
    m_free(buf);
    *str = end;
    return o;
}

kel_obj_t kel_parse_num_integer(const char *str_in, size_t len, int base, kel_lexer_t *lex) {
    const byte *str = (const byte *)str_in;
    const byte *top = str + len;

    if (base != 0 && (base < 2 || base > 36)) {
        kel_raise_msg(&kel_type_ValueError, KEL_ERROR_TEXT("int() base must be 0 or 2-36"));
    }

    str = skip_space(str, top);
    bool neg = false;
    if (str < top && (*str == '+' || *str == '-')) {
        neg = *str == '-';
        ++str;
    }
    str += kel_parse_num_base((const char *)str, top - str, &base);

    // Accumulate in a machine word while the value stays a small int.
    const byte *digits = str;
    bool have_digit = false;
    bool overflow = false;
    kel_int_t value = 0;
    for (; str < top; ++str) {
        if (*str == '_') {
            continue;
        }
        unsigned dig = digit_value(*str);
        if (dig >= (unsigned)base) {
            break;
        }
        have_digit = true;
        kel_int_t next;
        if (__builtin_mul_overflow(value, (kel_int_t)base, &next) ||
            __builtin_add_overflow(next, (kel_int_t)dig, &next) || next > KEL_SMALL_INT_MAX) {
            overflow = true;
            break;
        }
        value = next;
    }

    kel_obj_t result;
    if (overflow) {
        str = digits;
        result = parse_big_int(&str, top, neg, base);
    } else {
        result = kel_obj_new_small_int(neg ? -value : value);
    }

    str = skip_space(str, top);
    if (!have_digit || str != top) {
        raise_bad_number(lex, KEL_ERROR_TEXT("invalid syntax for integer with base %d"),
                         base == 1 ? 0 : base);
    }
    return result;
}

// ---- Floats ----------------------------------------------------------------

// The mantissa takes another digit only while it stays at most this, so
// that mantissa * 10 + 9 still fits 32 bits; later digits only move the
// decimal exponent.
#define KEL_FLOAT_MANTISSA_LIMIT (429496727u)
// Exponent digits stop accumulating above this (the value then only grows
// towards overflow, which the scaling turns into inf or 0 anyway).
#define KEL_FLOAT_EXP_LIMIT (107374180)
// Beyond this decimal exponent every finite single has long overflowed or
// underflowed; clamping keeps the scale factors meaningful.
#define KEL_FLOAT_DEC_EXP_CLAMP (400)

// Powers of five that a single holds exactly (5^10 < 2^24).
static const kel_float_t pow5_exact[11] = {1.0f,      5.0f,       25.0f,     125.0f,
                                           625.0f,    3125.0f,    15625.0f,  78125.0f,
                                           390625.0f, 1953125.0f, 9765625.0f};

kel_float_t kel_decimal_exp(kel_float_t num, int dec_exp) {
    if (num == 0 || !std::isfinite(num) || dec_exp == 0) {
        // Zero stays zero whatever the exponent: scaling it would only risk
        // 0 * inf.
        return num;
    }
    if (dec_exp > KEL_FLOAT_DEC_EXP_CLAMP) {
        dec_exp = KEL_FLOAT_DEC_EXP_CLAMP;
    } else if (dec_exp < -KEL_FLOAT_DEC_EXP_CLAMP) {
        dec_exp = -KEL_FLOAT_DEC_EXP_CLAMP;
    }
    // 10^e = 2^e * 5^e. The power of two is applied by the math library, so
    // large exponents saturate to inf or 0 instead of wrapping the exponent
    // field.
    num = scalbnf(num, dec_exp);
    if (dec_exp < 0 && dec_exp >= -10) {
        num /= pow5_exact[-dec_exp];
    } else if (dec_exp > 0 && dec_exp <= 10) {
        num *= pow5_exact[dec_exp];
    } else {
        num *= powf(5.0f, (kel_float_t)dec_exp);
    }
    return num;
}

// Decimal digits gathered so far. Zeros are held back until a non-zero digit
// follows, so that trailing zeros only move the exponent and never use up
// mantissa digits.
struct float_digits_t {
    uint32_t mant;
    int exp;           // decimal exponent of the mantissa's last digit
    size_t int_zeros;  // held-back zeros before the point
    size_t frac_zeros; // held-back zeros after it
};

static void add_digit(float_digits_t *d, unsigned dig, bool frac) {
    if (d->mant <= KEL_FLOAT_MANTISSA_LIMIT) {
        d->mant = d->mant * 10 + dig;
        if (frac) {
            --d->exp;
        }
    } else if (!frac) {
        // Dropped digit before the point: the value still grows tenfold.
        ++d->exp;
    }
}

static void add_nonzero_digit(float_digits_t *d, unsigned dig, bool frac) {
    for (; d->int_zeros > 0; --d->int_zeros) {
        add_digit(d, 0, false);
    }
    for (; d->frac_zeros > 0; --d->frac_zeros) {
        add_digit(d, 0, true);
    }
    add_digit(d, dig, frac);
}

// "_" separates digits only: it needs a digit on each side.
static bool is_separator(const byte *p, const byte *start, const byte *top) {
    return *p == '_' && p > start && unichar_isdigit(p[-1]) && p + 1 < top && unichar_isdigit(p[1]);
}

// Reads the exponent digits after "e"; NULL when there are none.
static const byte *parse_exponent(const byte *str, const byte *top, int *exp_out) {
    bool neg = false;
    if (str < top && (*str == '+' || *str == '-')) {
        neg = *str == '-';
        ++str;
    }
    const byte *start = str;
    bool have_digit = false;
    int exp = 0;
    for (; str < top; ++str) {
        if (unichar_isdigit(*str)) {
            have_digit = true;
            if (exp <= KEL_FLOAT_EXP_LIMIT) {
                exp = exp * 10 + (*str - '0');
            }
        } else if (!is_separator(str, start, top)) {
            break;
        }
    }
    if (!have_digit) {
        return NULL;
    }
    *exp_out = neg ? -exp : exp;
    return str;
}

const char *kel_parse_float_internal(const char *str_in, size_t len, kel_float_t *res) {
    const byte *str = (const byte *)str_in;
    const byte *start = str;
    const byte *top = str + len;
    float_digits_t d = {0, 0, 0, 0};
    bool frac = false;
    bool have_digit = false;
    int exp = 0;

    for (; str < top; ++str) {
        byte c = *str;
        if (unichar_isdigit(c)) {
            have_digit = true;
            if (c == '0') {
                ++*(frac ? &d.frac_zeros : &d.int_zeros);
            } else {
                add_nonzero_digit(&d, c - '0', frac);
            }
        } else if (c == '.' && !frac) {
            frac = true;
        } else if ((c | 0x20) == 'e' && have_digit) {
            str = parse_exponent(str + 1, top, &exp);
            if (str == NULL) {
                return NULL;
            }
            break;
        } else if (!is_separator(str, start, top)) {
            break;
        }
    }
    if (!have_digit) {
        return NULL;
    }

    if (d.mant == 0) {
        // A zero mantissa is zero for any exponent ("0e5", "0.0e-300").
        *res = 0.0f;
    } else {
        // Held-back zeros before the point still scale the value; those
        // after it do not. The sum cannot overflow: the digit count is
        // bounded by memory and the exponent by KEL_FLOAT_EXP_LIMIT.
        long long e = (long long)d.exp + (long long)d.int_zeros + exp;
        if (e > KEL_FLOAT_DEC_EXP_CLAMP) {
            e = KEL_FLOAT_DEC_EXP_CLAMP;
        } else if (e < -KEL_FLOAT_DEC_EXP_CLAMP) {
            e = -KEL_FLOAT_DEC_EXP_CLAMP;
        }
        *res = kel_decimal_exp((kel_float_t)d.mant, (int)e);
    }
    return (const char *)str;
}

// ---- Decimals, imaginary and complex numbers -------------------------------

// Case-insensitive match of the lower-case word at str.
static bool match_word(const byte *str, const byte *top, const char *word) {
    for (; *word; ++word, ++str) {
        if (str >= top || (*str | 0x20) != (byte)*word) {
            return false;
        }
    }
    return true;
}

// One signed real number: a sign, then "inf", "infinity", "nan", a bare "j"
// (after a sign, when imaginary parts are allowed) or digits. NULL on error.
static const byte *parse_real(const byte *str, const byte *top, bool allow_imag,
                              kel_float_t *value) {
    bool neg = false;
    bool have_sign = false;
    if (str < top && (*str == '+' || *str == '-')) {
        neg = *str == '-';
        have_sign = true;
        ++str;
    }
    kel_float_t v;
    if (match_word(str, top, "inf")) {
        str += 3;
        if (match_word(str, top, "inity")) {
            str += 5;
        }
        v = INFINITY;
    } else if (match_word(str, top, "nan")) {
        str += 3;
        v = NAN;
    } else if (allow_imag && have_sign && str < top && (*str | 0x20) == 'j') {
        v = 1.0f; // "+j" is 1j; the j is taken by the caller
    } else {
        const char *end = kel_parse_float_internal((const char *)str, top - str, &v);
        if (end == NULL) {
            return NULL;
        }
        str = (const byte *)end;
    }
    // Negation flips the sign bit, so "-0" and "-nan" keep their sign.
    *value = neg ? -v : v;
    return str;
}

kel_obj_t kel_parse_num_decimal(const char *str_in, size_t len, bool allow_imag, bool force_complex,
                                kel_lexer_t *lex) {
    const byte *str = (const byte *)str_in;
    const byte *top = str + len;
    allow_imag = allow_imag || force_complex;

    str = skip_space(str, top);
    kel_float_t real = 0;
    kel_float_t value = 0;
    bool imag = false;
    str = parse_real(str, top, allow_imag, &value);
    if (str != NULL && allow_imag && str < top && (*str | 0x20) == 'j') {
        ++str;
        imag = true;
    } else if (str != NULL && force_complex && str < top && (*str == '+' || *str == '-')) {
        // "real+imagj": the second part must be imaginary.
        real = value;
        str = parse_real(str, top, true, &value);
        if (str != NULL && str < top && (*str | 0x20) == 'j') {
            ++str;
            imag = true;
        } else {
            str = NULL;
        }
    }
    if (str != NULL) {
        str = skip_space(str, top);
    }
    if (str == NULL || str != top) {
        raise_bad_number(lex, KEL_ERROR_TEXT("invalid syntax for number"), 0);
    }

    if (imag) {
        return kel_obj_new_complex(real, value);
    }
    if (force_complex) {
        return kel_obj_new_complex(value, 0);
    }
    return kel_obj_new_float(value);
}
