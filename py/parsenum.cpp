// Number text to number objects (see py/parsenum.h).

#include "py/parsenum.h"

#include "py/formatfloat.h"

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

// Decimal text is read by the float formatter's reader: a 32-bit mantissa
// times 10^e, rounded once to the nearest single. Sharing one reader keeps
// every repr reading back to the same float, and "0e5" or huge exponents can
// never wrap.
const char *kel_parse_float_internal(const char *str, size_t len, kel_float_t *res) {
    return kel_format_float_parse(str, len, res);
}

kel_float_t kel_decimal_exp(kel_float_t num, int dec_exp) {
    return kel_format_float_decimal_exp(num, dec_exp);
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
