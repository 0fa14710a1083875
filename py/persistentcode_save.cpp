// The .kel writer and the module listing.
//
// The writer is what the host cross-compiler runs; it is built into the
// firmware too so that tests can compare the board's output with the host
// tool's byte for byte. Every qstr goes out as text: a static id would tie the
// file to one build's numbering.
#include <cmath>
#include <cstring>

#include "py/bc.h"
#include "py/formatfloat.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "py/showbc.h"
#include "py/vstr.h"

// ---- Output ----

static void write_bytes(const kel_print_t *print, const void *data, size_t n) {
    print->print_strn(print->data, (const char *)data, n);
}

static void write_byte(const kel_print_t *print, byte b) {
    write_bytes(print, &b, 1);
}

static void write_uint(const kel_print_t *print, size_t v) {
    byte buf[8];
    write_bytes(print, buf, kel_encode_uint_buf(buf, v));
}

// Length, bytes and (when zero_end) a closing zero byte.
static void write_counted(const kel_print_t *print, const void *data, size_t n, bool zero_end) {
    write_uint(print, n);
    write_bytes(print, data, n);
    if (zero_end) {
        write_byte(print, 0);
    }
}

static void write_qstr(const kel_print_t *print, qstr q) {
    size_t len;
    const byte *data = qstr_data(q, &len);
    write_uint(print, len << 1);
    write_bytes(print, data, len);
    write_byte(print, 0);
}

// ---- Number texts ----

static uint32_t float_bits(kel_float_t f) {
    uint32_t b;
    memcpy(&b, &f, sizeof(b));
    return b;
}

// Nine significant digits of a positive finite f, correctly rounded but
// for ties: "ddddddddde<exp>". Nine digits always name a single exactly (its
// half ulp is at least 3e-8 of it, the digits' step at most 1e-8); the double
// scaling errs by about 1e-15, far below either.
static size_t nine_digit_text(kel_float_t f, char *buf) {
    double v = f;
    int exp10 = 0;
    while (v >= 1e9) {
        v /= 10;
        ++exp10;
    }
    while (v < 1e8) {
        v *= 10;
        --exp10;
    }
    uint32_t digits = (uint32_t)(v + 0.5);
    if (digits >= 1000000000u) {
        digits /= 10;
        ++exp10;
    }
    char tmp[16];
    size_t n = 0;
    do {
        tmp[n++] = (char)('0' + digits % 10);
        digits /= 10;
    } while (digits != 0);
    size_t len = 0;
    while (n > 0) {
        buf[len++] = tmp[--n];
    }
    buf[len++] = 'e';
    if (exp10 < 0) {
        buf[len++] = '-';
        exp10 = -exp10;
    }
    n = 0;
    do {
        tmp[n++] = (char)('0' + exp10 % 10);
        exp10 /= 10;
    } while (exp10 != 0);
    while (n > 0) {
        buf[len++] = tmp[--n];
    }
    return len;
}

// True when the len bytes of text read back as exactly f.
static bool reads_back_as(const char *text, size_t len, kel_float_t f) {
    kel_float_t back;
    return kel_format_float_parse(text, len, &back) == text + len &&
           float_bits(back) == float_bits(f);
}

// The text of a complex part that the loader's decimal reader turns back
// into exactly the same 32 bits (a complex number keeps all of them, unlike
// a float object): the shortest general form that does (so common values
// stay readable), else nine digits. buf holds KEL_FLOAT_BUF_SIZE bytes.
static size_t exact_real_text(kel_float_t f, char *buf) {
    size_t n = 0;
    if (__builtin_signbit(f)) {
        buf[n++] = '-';
        f = -f;
    }
    if (std::isnan(f) || std::isinf(f)) {
        memcpy(buf + n, std::isnan(f) ? "nan" : "inf", 3);
        return n + 3;
    }
    for (int prec = 1; prec <= 8; ++prec) {
        int len = kel_format_float(f, buf + n, KEL_FLOAT_BUF_SIZE - n, 'g', prec, 0);
        if (reads_back_as(buf + n, (size_t)len, f)) {
            return n + (size_t)len;
        }
    }
    if (f != 0) {
        size_t len = nine_digit_text(f, buf + n);
        if (reads_back_as(buf + n, len, f)) {
            return n + len;
        }
    }
    kel_raise_ValueError(KEL_ERROR_TEXT("cannot write a complex constant exactly"));
}

// "<imag>j" when the real part is +0.0 (the imaginary literals of source),
// else "<real>+<imag>j" or "<real>-<imag>j".
static void write_complex(const kel_print_t *print, kel_obj_t o) {
    kel_float_t re, im;
    kel_obj_complex_get(o, &re, &im);
    char buf[2 * KEL_FLOAT_BUF_SIZE + 2];
    size_t n = 0;
    if (float_bits(re) != 0) {
        n = exact_real_text(re, buf);
        if (!__builtin_signbit(im)) {
            buf[n++] = '+';
        }
    }
    n += exact_real_text(im, buf + n);
    buf[n++] = 'j';
    write_counted(print, buf, n, false);
}

// ---- Objects ----

static void save_obj(const kel_print_t *print, kel_obj_t o) {
    if (o == kel_const_none || o == kel_const_false || o == kel_const_true ||
        o == kel_const_ellipsis) {
        write_byte(print, o == kel_const_none    ? KEL_PERSISTENT_OBJ_NONE
                          : o == kel_const_false ? KEL_PERSISTENT_OBJ_FALSE
                          : o == kel_const_true  ? KEL_PERSISTENT_OBJ_TRUE
                                                 : KEL_PERSISTENT_OBJ_ELLIPSIS);
    } else if (kel_obj_is_str(o) || kel_obj_is_type(o, &kel_type_bytes)) {
        size_t len;
        const byte *data = kel_obj_str_get_data_no_check(o, &len);
        write_byte(print, kel_obj_is_str(o) ? KEL_PERSISTENT_OBJ_STR : KEL_PERSISTENT_OBJ_BYTES);
        write_counted(print, data, len, true);
    } else if (kel_obj_is_small_int(o) || kel_obj_is_type(o, &kel_type_int)) {
        vstr_t text;
        kel_print_t p;
        vstr_init_print(&text, 16, &p);
        kel_obj_print_helper(&p, o, PRINT_REPR);
        write_byte(print, KEL_PERSISTENT_OBJ_INT);
        write_counted(print, text.buf, text.len, false);
        vstr_clear(&text);
    } else if (kel_obj_is_float(o)) {
        // repr reads back to the same float object (py/formatfloat.h).
        char buf[KEL_FLOAT_BUF_SIZE];
        int n = kel_format_float_repr(kel_obj_float_get(o), buf, sizeof(buf));
        write_byte(print, KEL_PERSISTENT_OBJ_FLOAT);
        write_counted(print, buf, (size_t)n, false);
    } else if (kel_obj_is_type(o, &kel_type_complex)) {
        write_byte(print, KEL_PERSISTENT_OBJ_COMPLEX);
        write_complex(print, o);
    } else if (kel_obj_is_type(o, &kel_type_tuple)) {
        const kel_obj_tuple_t *t = KEL_OBJ_TO_PTR(o);
        write_byte(print, KEL_PERSISTENT_OBJ_TUPLE);
        write_uint(print, t->len);
        for (size_t i = 0; i < t->len; ++i) {
            save_obj(print, t->items[i]);
        }
    } else {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("cannot write a constant of type '%s'"),
                                  kel_obj_get_type_str(o));
    }
}

// ---- Raw codes ----

static void save_raw_code(const kel_print_t *print, const kel_raw_code_t *rc) {
    if (rc->kind != KEL_CODE_BYTECODE) {
        kel_raise_ValueError(KEL_ERROR_TEXT("only bytecode can be written"));
    }
    size_t k = ((size_t)rc->fun_data_len << KEL_PERSISTENT_LENGTH_SHIFT) |
               (rc->n_children > 0 ? KEL_PERSISTENT_HAS_CHILDREN : 0) |
               KEL_PERSISTENT_KIND_BYTECODE;
    write_uint(print, k);
    write_bytes(print, rc->fun_data, rc->fun_data_len);
    if (rc->n_children > 0) {
        write_uint(print, rc->n_children);
        for (size_t i = 0; i < rc->n_children; ++i) {
            save_raw_code(print, rc->children[i]);
        }
    }
}

void kel_raw_code_save(const kel_compiled_module_t *cm, const kel_print_t *print) {
    const byte header[KEL_PERSISTENT_HEADER_SIZE] = {
        KEL_PERSISTENT_MAGIC, KEL_PERSISTENT_VERSION, KEL_PERSISTENT_SUB_VERSION,
        KEL_PERSISTENT_SMALL_INT_BITS};
    write_bytes(print, header, sizeof(header));
    write_uint(print, cm->n_qstr);
    write_uint(print, cm->n_obj);
    const kel_module_constants_t *c = &cm->context->constants;
    for (size_t i = 0; i < cm->n_qstr; ++i) {
        write_qstr(print, c->qstr_table[i]);
    }
    for (size_t i = 0; i < cm->n_obj; ++i) {
        save_obj(print, c->obj_table[i]);
    }
    save_raw_code(print, cm->rc);
}

// ---- Listing ----

void kel_raw_code_print_module(const kel_print_t *print, const kel_compiled_module_t *cm) {
    const kel_module_constants_t *c = &cm->context->constants;
    kel_printf(print, "qstrs %u\n", (unsigned)cm->n_qstr);
    for (size_t i = 0; i < cm->n_qstr; ++i) {
        size_t len;
        const byte *data = qstr_data(c->qstr_table[i], &len);
        kel_printf(print, "  %4u ", (unsigned)i);
        kel_str_print_quoted(print, data, len, false);
        kel_print_str(print, "\n");
    }
    kel_printf(print, "objects %u\n", (unsigned)cm->n_obj);
    for (size_t i = 0; i < cm->n_obj; ++i) {
        kel_printf(print, "  %4u %s ", (unsigned)i, kel_obj_get_type_str(c->obj_table[i]));
        kel_obj_print_helper(print, c->obj_table[i], PRINT_REPR);
        kel_print_str(print, "\n");
    }
    kel_print_str(print, "\n");
    kel_bytecode_print(print, cm->rc, c);
}
