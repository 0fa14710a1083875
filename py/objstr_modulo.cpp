// The `%` operator of str and bytes: printf-style conversions over a tuple,
// a single value, or a dict of named values (design in objstr.h).
#include <cstring>

#include "py/objdict.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/unicode.h"

// A tuple, or a record that iterates as one (named and attribute tuples).
static bool is_tuple_like(kel_obj_t o) {
    if (!kel_obj_is_obj(o) || kel_obj_is_qstr(o)) {
        return false;
    }
    const kel_obj_type_t *type = kel_obj_get_type(o);
    return KEL_OBJ_TYPE_HAS_SLOT(type, iter) && (type->flags & KEL_TYPE_FLAG_ITER_MASK) == 0 &&
           KEL_OBJ_TYPE_GET_ITER_SLOT(type, getiter) == kel_obj_tuple_getiter;
}

// The state of one formatting: the values, how many were taken, the mapping.
struct modulo_args_t {
    const kel_obj_t *args;
    size_t n_args;
    size_t arg_i;
    kel_obj_t dict; // NULL unless rhs is a dict
};

static kel_obj_t next_arg(modulo_args_t *a) {
    if (a->arg_i >= a->n_args) {
        kel_raise_TypeError(KEL_ERROR_TEXT("not enough arguments for format string"));
    }
    return a->args[a->arg_i++];
}

// Decimal digits at *s, or with '*' the next argument as an int.
static int read_count(const byte **s, const byte *top, modulo_args_t *a) {
    if (*s < top && **s == '*') {
        (*s)++;
        kel_int_t v = kel_obj_get_int(next_arg(a));
        return v > 0x7FFFFFF ? 0x7FFFFFF : v < -0x7FFFFFF ? -0x7FFFFFF : (int)v;
    }
    int n = 0;
    while (*s < top && unichar_isdigit(**s)) {
        if (n > 0x7FFFFFF / 10) {
            kel_raise_ValueError(KEL_ERROR_TEXT("too many decimal digits in format string"));
        }
        n = n * 10 + (**s - '0');
        (*s)++;
    }
    return n;
}

// "%(key)": the value under key in the mapping.
static kel_obj_t keyed_arg(const byte **s, const byte *top, modulo_args_t *a) {
    if (a->dict == KEL_OBJ_NULL) {
        kel_raise_TypeError(KEL_ERROR_TEXT("format requires a dict"));
    }
    const byte *key_start = ++*s;
    while (*s < top && **s != ')') {
        (*s)++;
    }
    if (*s >= top) {
        kel_raise_ValueError(KEL_ERROR_TEXT("incomplete format key"));
    }
    kel_obj_t key = kel_obj_new_str_via_qstr((const char *)key_start, (size_t)(*s - key_start));
    (*s)++;
    kel_obj_t value = kel_obj_dict_get(a->dict, key);
    if (value == KEL_OBJ_NULL) {
        kel_raise_type_arg(&kel_type_KeyError, key);
    }
    return value;
}

// "%c": a one-character string as it is, or the character with an int's
// value (its UTF-8 form in a str template, its low byte in bytes).
static void modulo_char(const kel_print_t *print, kel_obj_t arg, bool is_str, unsigned flags,
                        int width) {
    if (kel_obj_is_str_or_bytes(arg)) {
        size_t len;
        const byte *d = kel_obj_str_get_data_no_check(arg, &len);
        if (len > 0 && len == (is_str ? kel_utf8_seq_len(d[0]) : 1)) {
            kel_str_print_text(print, d, len, is_str, -1, flags, ' ', width);
            return;
        }
    } else if (kel_obj_is_small_int_or_bool(arg) || kel_obj_is_type(arg, &kel_type_int)) {
        kel_int_t v = kel_obj_get_int(arg);
        char buf[4];
        size_t n = kel_str_encode_char(v, is_str, buf);
        kel_str_print_text(print, (const byte *)buf, n, is_str, -1, flags, ' ', width);
        return;
    }
    kel_raise_TypeError(KEL_ERROR_TEXT("an int or a single character is required"));
}

// "%r" and "%s": the value printed, cut to prec and padded with spaces.
static void modulo_text(const kel_print_t *print, kel_obj_t arg, char conv, bool is_str,
                        unsigned flags, int width, int prec) {
    kel_print_kind_t kind = conv == 'r' ? PRINT_REPR : PRINT_STR;
    if (!is_str && conv == 's' && kel_obj_is_type(arg, &kel_type_bytes)) {
        kind = PRINT_RAW; // bytes into bytes: no b'' around them
    }
    if ((kind == PRINT_STR && kel_obj_is_str(arg)) || kind == PRINT_RAW) {
        // A str printed as text, or bytes raw, is its own bytes: no copy.
        size_t len;
        const byte *data = kel_obj_str_get_data_no_check(arg, &len);
        kel_str_print_text(print, data, len, is_str, prec, flags, ' ', width);
        return;
    }
    vstr_t vstr;
    kel_print_t arg_print;
    vstr_init_print(&vstr, 16, &arg_print);
    kel_obj_print_helper(&arg_print, arg, kind);
    kel_str_print_text(print, (const byte *)vstr.buf, vstr.len, is_str, prec, flags, ' ', width);
    vstr_clear(&vstr);
}

// One conversion: the flags, width and precision have been read; s is at
// the conversion character.
static void modulo_convert(const kel_print_t *print, const byte *s, const byte *start, kel_obj_t arg,
                           bool is_str, unsigned flags, char fill, int width, int prec) {
    switch (*s) {
        case 'c':
            modulo_char(print, arg, is_str, flags, width);
            break;
        case 'd':
        case 'i':
        case 'u':
            if (kel_obj_is_float(arg)) {
                // Truncated as int(x) does.
                arg = KEL_OBJ_TYPE_GET_SLOT(&kel_type_int, make_new)(&kel_type_int, 1, 0, &arg);
            }
            kel_print_kel_int(print, arg, 10, 'a', flags, fill, width, prec);
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            kel_print_float(print, kel_obj_get_float(arg), (char)*s, flags, fill, width, prec);
            break;
        case 'o':
            if (flags & KEL_FMT_ALT) {
                flags |= KEL_FMT_OCTAL_O;
            }
            kel_print_kel_int(print, arg, 8, 'a', flags, fill, width, prec);
            break;
        case 'x':
        case 'X':
            kel_print_kel_int(print, arg, 16, *s == 'x' ? 'a' : 'A', flags, fill, width, prec);
            break;
        case 'r':
        case 's':
            modulo_text(print, arg, (char)*s, is_str, flags, width, prec);
            break;
        default:
            kel_raise_ValueError_varg(
                KEL_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"), *s, *s,
                (int)(s - start));
    }
}

// One "%..." sequence at *s (just after the '%'); advances past it.
static void modulo_one(const kel_print_t *print, const byte **sp, const byte *start, const byte *top,
                       modulo_args_t *a, bool is_str) {
    const byte *s = *sp;
    kel_obj_t arg = KEL_OBJ_NULL;
    if (*s == '(') {
        arg = keyed_arg(&s, top, a);
    }
    unsigned flags = 0;
    char fill = ' ';
    for (; s < top; s++) {
        if (*s == '-') {
            flags |= KEL_FMT_LEFT;
        } else if (*s == '+') {
            flags |= KEL_FMT_PLUS;
        } else if (*s == ' ') {
            flags |= KEL_FMT_SPACE;
        } else if (*s == '#') {
            flags |= KEL_FMT_ALT;
        } else if (*s == '0') {
            flags |= KEL_FMT_ZERO_PAD;
            fill = '0';
        } else {
            break;
        }
    }
    if (flags & KEL_FMT_LEFT) {
        // Zeros never go after the digits.
        flags &= ~KEL_FMT_ZERO_PAD;
        fill = ' ';
    }
    int width = read_count(&s, top, a);
    if (width < 0) {
        flags |= KEL_FMT_LEFT;
        width = -width;
    }
    int prec = -1;
    if (s < top && *s == '.') {
        s++;
        prec = read_count(&s, top, a);
        if (prec < 0) {
            prec = 0;
        }
    }
    if (s >= top) {
        kel_raise_ValueError(KEL_ERROR_TEXT("incomplete format"));
    }
    if (arg == KEL_OBJ_NULL) {
        arg = next_arg(a);
    }
    modulo_convert(print, s, start, arg, is_str, flags, fill, width, prec);
    *sp = s + 1;
}

kel_obj_t str_modulo_format(kel_obj_t template_in, kel_obj_t rhs) {
    const kel_obj_type_t *type = kel_obj_get_type(template_in);
    bool is_str = type == &kel_type_str;
    size_t len;
    const byte *start = kel_obj_str_get_data_no_check(template_in, &len);
    const byte *s = start, *top = start + len;
    modulo_args_t a = {&rhs, 1, 0, KEL_OBJ_NULL};
    if (is_tuple_like(rhs)) {
        kel_obj_tuple_t *t = KEL_OBJ_TO_PTR(rhs);
        a.args = t->items;
        a.n_args = t->len;
    } else if (kel_obj_is_type(rhs, &kel_type_dict)) {
        a.dict = rhs;
    }
    vstr_t vstr;
    kel_print_t print;
    vstr_init_print(&vstr, kel_str_format_out_size(len), &print);
    while (s < top) {
        const byte *run = s;
        while (s < top && *s != '%') {
            s++;
        }
        if (s > run) {
            vstr_add_strn(&vstr, (const char *)run, (size_t)(s - run));
        }
        if (s >= top) {
            break;
        }
        if (++s >= top) {
            kel_raise_ValueError(KEL_ERROR_TEXT("incomplete format"));
        }
        if (*s == '%') {
            vstr_add_byte(&vstr, '%');
            s++;
            continue;
        }
        modulo_one(&print, &s, start, top, &a, is_str);
    }
    if (a.dict == KEL_OBJ_NULL && a.arg_i != a.n_args) {
        kel_raise_TypeError(KEL_ERROR_TEXT("not all arguments converted during string formatting"));
    }
    return kel_obj_new_str_type_from_vstr(type, &vstr);
}
