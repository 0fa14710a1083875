// str and bytes: the type records, construction, hashing, equality and
// printing of interned (qstr) and heap strings. A string value is either a
// qstr word or a kel_obj_str_t; every operation treats both forms alike.
// Methods, slicing, iteration and formatting belong to the string module.
#include <cstring>

#include "py/malloc.h"
#include "py/obj.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "py/vstr.h"

const kel_obj_str_t kel_const_empty_bytes_obj = {{&kel_type_bytes}, 0, 0, (const byte *)""};

// ---- Access ------------------------------------------------------------------------

const byte *kel_obj_str_get_data_no_check(kel_obj_t self_in, size_t *len) {
    if (kel_obj_is_qstr(self_in)) {
        return qstr_data(kel_obj_qstr_value(self_in), len);
    }
    kel_obj_str_t *self = KEL_OBJ_TO_PTR(self_in);
    *len = self->len;
    return self->data;
}

bool kel_obj_is_str_or_bytes(kel_obj_t o) {
    if (kel_obj_is_qstr(o)) {
        return true;
    }
    if (!kel_obj_is_obj(o)) {
        return false;
    }
    const kel_obj_type_t *type = kel_obj_get_type(o);
    return KEL_OBJ_TYPE_HAS_SLOT(type, binary_op) &&
           KEL_OBJ_TYPE_GET_SLOT(type, binary_op) == kel_obj_str_binary_op;
}

void kel_obj_str_bad_implicit_conversion(kel_obj_t self_in) {
    qstr wanted = kel_obj_is_str(self_in) ? KEL_QSTR_bytes : KEL_QSTR_str;
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                             kel_obj_get_type_qstr(self_in), wanted);
}

const char *kel_obj_str_get_data(kel_obj_t self_in, size_t *len) {
    if (!kel_obj_is_str_or_bytes(self_in)) {
        kel_obj_str_bad_implicit_conversion(self_in);
    }
    return (const char *)kel_obj_str_get_data_no_check(self_in, len);
}

const char *kel_obj_str_get_str(kel_obj_t self_in) {
    size_t len;
    return kel_obj_str_get_data(self_in, &len);
}

qstr kel_obj_str_get_qstr(kel_obj_t self_in) {
    if (kel_obj_is_qstr(self_in)) {
        return kel_obj_qstr_value(self_in);
    }
    if (kel_obj_is_type(self_in, &kel_type_str)) {
        kel_obj_str_t *self = KEL_OBJ_TO_PTR(self_in);
        return qstr_from_strn((const char *)self->data, self->len);
    }
    kel_obj_str_bad_implicit_conversion(self_in);
}

// The stored hash of a string value (computed and kept on first use).
static size_t str_hash(kel_obj_t o) {
    if (kel_obj_is_qstr(o)) {
        return qstr_hash(kel_obj_qstr_value(o));
    }
    kel_obj_str_t *s = KEL_OBJ_TO_PTR(o);
    if (s->hash == 0) {
        s->hash = qstr_compute_hash(s->data, s->len);
    }
    return s->hash;
}

bool kel_obj_str_equal(kel_obj_t s1, kel_obj_t s2) {
    if (kel_obj_is_qstr(s1) && kel_obj_is_qstr(s2)) {
        return s1 == s2; // every text is interned once
    }
    if (str_hash(s1) != str_hash(s2)) {
        return false;
    }
    size_t l1, l2;
    const byte *d1 = kel_obj_str_get_data_no_check(s1, &l1);
    const byte *d2 = kel_obj_str_get_data_no_check(s2, &l2);
    return l1 == l2 && memcmp(d1, d2, l1) == 0;
}

// ---- Construction ------------------------------------------------------------------

kel_obj_t kel_obj_new_str_copy(const kel_obj_type_t *type, const byte *data, size_t len) {
    kel_obj_str_t *o = (kel_obj_str_t *)kel_obj_malloc_helper(sizeof(kel_obj_str_t), type);
    o->len = len;
    if (data != nullptr) {
        byte *p = (byte *)m_malloc_without_collect(len + 1);
        memcpy(p, data, len);
        p[len] = '\0';
        o->data = p;
        o->hash = qstr_compute_hash(p, len);
    }
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t kel_obj_new_str(const char *data, size_t len) {
    if (!utf8_check((const byte *)data, len)) {
        kel_raise_msg(&kel_type_UnicodeError, nullptr);
    }
    qstr q = qstr_find_strn(data, len);
    if (q != KEL_QSTRnull) {
        return kel_obj_new_qstr(q);
    }
    return kel_obj_new_str_copy(&kel_type_str, (const byte *)data, len);
}

kel_obj_t kel_obj_new_str_via_qstr(const char *data, size_t len) {
    return kel_obj_new_qstr(qstr_from_strn(data, len));
}

kel_obj_t kel_obj_new_str_from_cstr(const char *str) {
    return kel_obj_new_str(str, strlen(str));
}

kel_obj_t kel_obj_new_bytes(const byte *data, size_t len) {
    if (len == 0) {
        return kel_const_empty_bytes;
    }
    return kel_obj_new_str_copy(&kel_type_bytes, data, len);
}

// ---- Printing ----------------------------------------------------------------------

// repr of text: single quotes unless the text holds a single quote and no
// double quote. In a str, code points from U+0080 up to U+00A0 are escaped
// (they do not print) and everything above is shown as itself; in bytes
// every byte outside 0x20..0x7E is escaped.
void kel_str_print_quoted(const kel_print_t *print, const byte *str_data, size_t str_len,
                          bool is_bytes) {
    bool has_single = memchr(str_data, '\'', str_len) != nullptr;
    bool has_double = memchr(str_data, '"', str_len) != nullptr;
    char quote = (has_single && !has_double) ? '"' : '\'';
    kel_printf(print, "%c", quote);
    const byte *s = str_data, *top = str_data + str_len;
    while (s < top) {
        byte b = *s;
        if (b == (byte)quote || b == '\\') {
            kel_printf(print, "\\%c", b);
        } else if (b == '\n') {
            kel_print_str(print, "\\n");
        } else if (b == '\r') {
            kel_print_str(print, "\\r");
        } else if (b == '\t') {
            kel_print_str(print, "\\t");
        } else if (b >= 0x20 && b < 0x7F) {
            print->print_strn(print->data, (const char *)s, 1);
        } else if (is_bytes || b < 0x80) {
            kel_printf(print, "\\x%02x", b);
        } else {
            const byte *next = utf8_next_char(s, top);
            unichar c = utf8_get_char(s);
            if (c <= 0xA0) {
                kel_printf(print, "\\x%02x", c);
            } else {
                print->print_strn(print->data, (const char *)s, (size_t)(next - s));
            }
            s = next;
            continue;
        }
        s++;
    }
    kel_printf(print, "%c", quote);
}

void kel_str_print_json(const kel_print_t *print, const byte *str_data, size_t str_len) {
    kel_print_str(print, "\"");
    for (const byte *s = str_data, *top = str_data + str_len; s < top; s++) {
        byte b = *s;
        if (b == '"' || b == '\\') {
            kel_printf(print, "\\%c", b);
        } else if (b == '\n') {
            kel_print_str(print, "\\n");
        } else if (b == '\r') {
            kel_print_str(print, "\\r");
        } else if (b == '\t') {
            kel_print_str(print, "\\t");
        } else if (b == '\b') {
            kel_print_str(print, "\\b");
        } else if (b == '\f') {
            kel_print_str(print, "\\f");
        } else if (b < 0x20) {
            kel_printf(print, "\\u%04x", b);
        } else {
            print->print_strn(print->data, (const char *)s, 1);
        }
    }
    kel_print_str(print, "\"");
}

static void uni_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    size_t len;
    const byte *data = kel_obj_str_get_data_no_check(self_in, &len);
    if (kind == PRINT_JSON) {
        kel_str_print_json(print, data, len);
    } else if (kind == PRINT_REPR) {
        kel_str_print_quoted(print, data, len, false);
    } else if (len) {
        print->print_strn(print->data, (const char *)data, len);
    }
}

static void str_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    size_t len;
    const byte *data = kel_obj_str_get_data_no_check(self_in, &len);
    if (kind == PRINT_RAW) {
        print->print_strn(print->data, (const char *)data, len);
        return;
    }
    kel_print_str(print, "b");
    kel_str_print_quoted(print, data, len, true);
}

// ---- Slots ---------------------------------------------------------------------------

static kel_obj_t str_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                              const kel_obj_t *args) {
    KEL_UNUSED(type);
    if (n_kw != 0 || n_args > 3) {
        kel_raise_TypeError(KEL_ERROR_TEXT("str() takes at most 3 arguments"));
    }
    if (n_args == 0) {
        return kel_obj_new_qstr(KEL_QSTR_);
    }
    if (kel_obj_is_str(args[0])) {
        return args[0];
    }
    vstr_t vstr;
    kel_print_t print;
    vstr_init_print(&vstr, 16, &print);
    kel_obj_print_helper(&print, args[0], PRINT_STR);
    kel_obj_t result = kel_obj_new_str(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return result;
}

static kel_obj_t bytes_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                const kel_obj_t *args) {
    KEL_UNUSED(type);
    if (n_kw != 0 || n_args > 3) {
        kel_raise_TypeError(KEL_ERROR_TEXT("bytes() takes at most 3 arguments"));
    }
    if (n_args == 0) {
        return kel_const_empty_bytes;
    }
    kel_buffer_info_t info;
    if (!kel_obj_is_str(args[0]) && kel_get_buffer(args[0], &info, KEL_BUFFER_READ)) {
        return kel_obj_new_bytes((const byte *)info.buf, info.len);
    }
    if (kel_obj_is_str(args[0])) {
        if (n_args < 2) {
            kel_raise_TypeError(KEL_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const byte *data = kel_obj_str_get_data_no_check(args[0], &len);
        return kel_obj_new_bytes(data, len);
    }
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                             kel_obj_get_type_qstr(args[0]), (qstr)KEL_QSTR_bytes);
}

static kel_obj_t uni_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    size_t len;
    const byte *data = kel_obj_str_get_data_no_check(self_in, &len);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(len != 0);
        case KEL_UNARY_OP_LEN:
            return kel_obj_new_small_int((kel_int_t)utf8_charlen(data, len));
        case KEL_UNARY_OP_HASH:
            return kel_obj_new_small_int((kel_int_t)str_hash(self_in));
        default:
            return KEL_OBJ_NULL;
    }
}

// Both operands of the same family (str with str, bytes with bytes).
static bool same_family(kel_obj_t a, kel_obj_t b) {
    return kel_obj_is_str_or_bytes(b) && kel_obj_is_str(a) == kel_obj_is_str(b);
}

static int str_compare(kel_obj_t a, kel_obj_t b) {
    size_t l1, l2;
    const byte *d1 = kel_obj_str_get_data_no_check(a, &l1);
    const byte *d2 = kel_obj_str_get_data_no_check(b, &l2);
    int c = memcmp(d1, d2, KEL_MIN(l1, l2));
    return c != 0 ? c : (l1 < l2 ? -1 : l1 > l2 ? 1 : 0);
}

kel_obj_t kel_obj_str_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    if (!same_family(lhs_in, rhs_in)) {
        return KEL_OBJ_NULL;
    }
    switch (op) {
        case KEL_BINARY_OP_EQUAL:
            return KEL_OBJ_NEW_BOOL(kel_obj_str_equal(lhs_in, rhs_in));
        case KEL_BINARY_OP_NOT_EQUAL:
            return KEL_OBJ_NEW_BOOL(!kel_obj_str_equal(lhs_in, rhs_in));
        case KEL_BINARY_OP_LESS:
            return KEL_OBJ_NEW_BOOL(str_compare(lhs_in, rhs_in) < 0);
        case KEL_BINARY_OP_LESS_EQUAL:
            return KEL_OBJ_NEW_BOOL(str_compare(lhs_in, rhs_in) <= 0);
        case KEL_BINARY_OP_MORE:
            return KEL_OBJ_NEW_BOOL(str_compare(lhs_in, rhs_in) > 0);
        case KEL_BINARY_OP_MORE_EQUAL:
            return KEL_OBJ_NEW_BOOL(str_compare(lhs_in, rhs_in) >= 0);
        case KEL_BINARY_OP_ADD:
        case KEL_BINARY_OP_INPLACE_ADD: {
            size_t l1, l2;
            const byte *d1 = kel_obj_str_get_data_no_check(lhs_in, &l1);
            const byte *d2 = kel_obj_str_get_data_no_check(rhs_in, &l2);
            vstr_t vstr;
            vstr_init_len(&vstr, l1 + l2);
            memcpy(vstr.buf, d1, l1);
            memcpy(vstr.buf + l1, d2, l2);
            kel_obj_t result = kel_obj_is_str(lhs_in) ? kel_obj_new_str(vstr.buf, vstr.len)
                                                      : kel_obj_new_bytes((byte *)vstr.buf, vstr.len);
            vstr_clear(&vstr);
            return result;
        }
        default:
            return KEL_OBJ_NULL;
    }
}

static int str_get_buffer(kel_obj_t self_in, kel_buffer_info_t *bufinfo, unsigned flags) {
    if (flags != KEL_BUFFER_READ) {
        return 1; // strings are immutable
    }
    size_t len;
    bufinfo->buf = (void *)kel_obj_str_get_data_no_check(self_in, &len);
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_str, KEL_QSTR_str, KEL_TYPE_FLAG_JSON_PRINTABLE,
                          make_new, str_make_new,
                          print, uni_print,
                          unary_op, uni_unary_op,
                          binary_op, kel_obj_str_binary_op,
                          buffer, str_get_buffer);

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_bytes, KEL_QSTR_bytes, KEL_TYPE_FLAG_NONE,
                          make_new, bytes_make_new,
                          print, str_print,
                          binary_op, kel_obj_str_binary_op,
                          buffer, str_get_buffer);
