// The .kel loader: a compiled module file to constant tables and raw codes.
//
// The whole file is read into one heap buffer first. Every count, length
// and index is then checked against what the buffer really holds before it
// sizes an allocation or a loop (every counted item takes at least one byte
// of the file), so a file that lies about its sizes costs at most a few times
// its own length in memory and is reported, never read past.
#include <cmath>
#include <cstring>

#include "py/bc.h"
#include "py/formatfloat.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/parsenum.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/unicode.h"
#include "py/vstr.h"

namespace {

struct load_t {
    const byte *p;   // next byte
    const byte *end; // just past the file
    kel_module_context_t *context;
    size_t n_qstr;
    size_t n_obj;
};

} // namespace

// ---- Errors ----

KEL_NORETURN static void raise_invalid(void) {
    kel_raise_ValueError(KEL_ERROR_TEXT("invalid .kel file"));
}

KEL_NORETURN static void raise_truncated(void) {
    kel_raise_ValueError(KEL_ERROR_TEXT("truncated .kel file"));
}

KEL_NORETURN static void raise_incompatible(void) {
    kel_raise_ValueError(KEL_ERROR_TEXT("incompatible .kel file"));
}

KEL_NORETURN static void raise_verdict(kel_persistent_verdict_t v) {
    if (v == KEL_PERSISTENT_BAD_INDEX) {
        kel_raise_ValueError(KEL_ERROR_TEXT("invalid index in .kel file"));
    }
    if (v == KEL_PERSISTENT_BAD_BYTECODE) {
        kel_raise_ValueError(KEL_ERROR_TEXT("invalid bytecode in .kel file"));
    }
    raise_invalid();
}

// ---- Reading the buffer ----

static byte read_byte(load_t *ls) {
    if (ls->p >= ls->end) {
        raise_truncated();
    }
    return *ls->p++;
}

// The bytes left in the file.
static size_t remaining(const load_t *ls) {
    return (size_t)(ls->end - ls->p);
}

// n bytes of the file in place.
static const byte *read_bytes(load_t *ls, size_t n) {
    if (n > remaining(ls)) {
        raise_truncated();
    }
    const byte *b = ls->p;
    ls->p += n;
    return b;
}

// A var-uint of at most 32 bits (the same limit on every build, so a file is
// accepted or refused alike by the board and the host tools).
static size_t read_uint(load_t *ls) {
    uint32_t v = 0;
    for (;;) {
        if ((v >> 25) != 0) {
            raise_invalid();
        }
        byte b = read_byte(ls);
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            return v;
        }
    }
}

// A count of items that each take at least one more byte of the file.
static size_t read_count(load_t *ls) {
    size_t n = read_uint(ls);
    if (n > remaining(ls)) {
        raise_truncated();
    }
    return n;
}

// n bytes of text closed by a zero byte (and valid UTF-8 when utf8 is set).
static const byte *read_text_z(load_t *ls, size_t n, bool utf8) {
    const byte *data = read_bytes(ls, n);
    if (read_byte(ls) != 0 || (utf8 && !utf8_check(data, n))) {
        raise_invalid();
    }
    return data;
}

// ---- Header ----

static void load_header(load_t *ls) {
    if (remaining(ls) > 0 && *ls->p == KEL_PERSISTENT_MAGIC_FOREIGN) {
        kel_raise_ValueError(KEL_ERROR_TEXT("compiled module is for another interpreter"));
    }
    const byte *h = read_bytes(ls, KEL_PERSISTENT_HEADER_SIZE);
    if (h[0] != KEL_PERSISTENT_MAGIC || h[1] != KEL_PERSISTENT_VERSION) {
        raise_incompatible();
    }
    byte features = h[2];
    byte small_int_bits = h[3];
    if (features & KEL_PERSISTENT_FEATURE_NATIVE_MASK) {
        if ((features & KEL_PERSISTENT_FEATURE_SUB_VERSION_MASK) == KEL_PERSISTENT_SUB_VERSION &&
            small_int_bits <= KEL_PERSISTENT_SMALL_INT_BITS) {
            kel_raise_ValueError(KEL_ERROR_TEXT("native code in .kel file not supported"));
        }
        raise_incompatible();
    }
    // The sub-version of a bytecode-only file is not examined.
    if ((features & KEL_PERSISTENT_FEATURE_BIT6) || small_int_bits > KEL_PERSISTENT_SMALL_INT_BITS) {
        raise_incompatible();
    }
}

// ---- Qstr table ----

static qstr load_qstr(load_t *ls) {
    size_t l = read_uint(ls);
    if (l & 1) {
        // A static id: 0 is "no name" and no text, never an entry.
        size_t id = l >> 1;
        if (id == 0 || id >= KEL_NUMBER_OF_STATIC_QSTRS) {
            raise_verdict(KEL_PERSISTENT_BAD_INDEX);
        }
        return id;
    }
    size_t n = l >> 1;
    if (n > KEL_MAX_QSTR_LEN) {
        raise_invalid();
    }
    const byte *text = read_text_z(ls, n, true);
    qstr q = qstr_from_strn((const char *)text, n);
    if (q > 0xFFFF) {
        // The table holds 16-bit ids.
        kel_raise_RuntimeError(KEL_ERROR_TEXT("too many names"));
    }
    return q;
}

// ---- Number texts ----

// Decimal integer text: an optional '-', then digits without leading zeros.
static bool int_text_ok(const byte *s, size_t n) {
    size_t i = (n > 0 && s[0] == '-') ? 1 : 0;
    if (i == n || (s[i] == '0' && (n - i > 1 || i == 1))) {
        return false;
    }
    for (; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
    }
    return true;
}

// One real number, the whole of [s, s + n): an optional '-', then "inf",
// "nan" or a decimal (digits, point, exponent) read by the one decimal
// reader of the system, so the value is the one the writer's text named.
static bool parse_real(const char *s, size_t n, kel_float_t *out) {
    bool neg = n > 0 && s[0] == '-';
    if (neg) {
        ++s;
        --n;
    }
    kel_float_t f;
    if (n == 3 && memcmp(s, "inf", 3) == 0) {
        f = INFINITY;
    } else if (n == 3 && memcmp(s, "nan", 3) == 0) {
        f = NAN;
    } else {
        if (n == 0 || memchr(s, '_', n) != nullptr ||
            kel_format_float_parse(s, n, &f) != s + n) {
            return false;
        }
    }
    *out = neg ? -f : f;
    return true;
}

// Complex text: "<imag>j" (real part +0.0) or "<real>+<imag>j" /
// "<real>-<imag>j", each part as parse_real reads it.
static bool parse_complex(const char *s, size_t n, kel_float_t *re, kel_float_t *im) {
    if (n < 2 || s[n - 1] != 'j') {
        return false;
    }
    --n;
    // The sign between the parts: not the leading one, not an exponent's.
    for (size_t k = n - 1; k > 0; --k) {
        if ((s[k] == '+' || s[k] == '-') && s[k - 1] != 'e' && s[k - 1] != 'E') {
            if (!parse_real(s, k, re) || k + 1 >= n || s[k + 1] == '-' || s[k + 1] == '+' ||
                !parse_real(s + k + 1, n - k - 1, im)) {
                return false;
            }
            if (s[k] == '-') {
                *im = -*im;
            }
            return true;
        }
    }
    *re = 0;
    return parse_real(s, n, im);
}

// ---- Object table ----

static kel_obj_t load_obj(load_t *ls, unsigned depth);

static kel_obj_t load_tuple(load_t *ls, unsigned depth) {
    size_t n = read_count(ls);
    if (n == 0) {
        return kel_const_empty_tuple;
    }
    if (depth >= KEL_PERSISTENT_MAX_NESTING) {
        raise_invalid();
    }
    kel_obj_t t = kel_obj_new_tuple(n, nullptr);
    kel_obj_tuple_t *tuple = KEL_OBJ_TO_PTR(t);
    for (size_t i = 0; i < n; ++i) {
        tuple->items[i] = load_obj(ls, depth + 1);
    }
    return t;
}

// A number given as text: int, float or complex.
static kel_obj_t load_number(load_t *ls, byte type) {
    size_t n = read_uint(ls);
    const byte *text = read_bytes(ls, n);
    if (type == KEL_PERSISTENT_OBJ_INT) {
        if (!int_text_ok(text, n)) {
            raise_invalid();
        }
        return kel_parse_num_integer((const char *)text, n, 10, nullptr);
    }
    kel_float_t re, im;
    if (type == KEL_PERSISTENT_OBJ_FLOAT) {
        if (!parse_real((const char *)text, n, &re)) {
            raise_invalid();
        }
        return kel_obj_new_float(re);
    }
    if (!parse_complex((const char *)text, n, &re, &im)) {
        raise_invalid();
    }
    return kel_obj_new_complex(re, im);
}

static kel_obj_t load_obj(load_t *ls, unsigned depth) {
    byte type = read_byte(ls);
    switch (type) {
        case KEL_PERSISTENT_OBJ_NONE:
            return kel_const_none;
        case KEL_PERSISTENT_OBJ_FALSE:
            return kel_const_false;
        case KEL_PERSISTENT_OBJ_TRUE:
            return kel_const_true;
        case KEL_PERSISTENT_OBJ_ELLIPSIS:
            return kel_const_ellipsis;
        case KEL_PERSISTENT_OBJ_STR: {
            size_t n = read_uint(ls);
            const byte *data = read_text_z(ls, n, true);
            return kel_obj_new_str((const char *)data, n);
        }
        case KEL_PERSISTENT_OBJ_BYTES: {
            size_t n = read_uint(ls);
            const byte *data = read_text_z(ls, n, false);
            return n == 0 ? kel_const_empty_bytes : kel_obj_new_bytes(data, n);
        }
        case KEL_PERSISTENT_OBJ_INT:
        case KEL_PERSISTENT_OBJ_FLOAT:
        case KEL_PERSISTENT_OBJ_COMPLEX:
            return load_number(ls, type);
        case KEL_PERSISTENT_OBJ_TUPLE:
            return load_tuple(ls, depth);
        default:
            raise_invalid();
    }
}

// Both tables in one block, as the compiler lays them out: the 16-bit qstr
// ids rounded up to whole words, then the object words.
static void load_tables(load_t *ls) {
    ls->n_qstr = read_count(ls);
    ls->n_obj = read_count(ls);
    // Entry 0 (the source file's name) always exists; every entry takes at
    // least one byte.
    if (ls->n_qstr == 0 || ls->n_qstr > remaining(ls) ||
        ls->n_obj > remaining(ls) - ls->n_qstr) {
        raise_invalid();
    }
    size_t qstr_words =
        (ls->n_qstr * sizeof(qstr_short_t) + sizeof(kel_uint_t) - 1) / sizeof(kel_uint_t);
    kel_uint_t *mem = m_new(kel_uint_t, qstr_words + ls->n_obj);
    kel_module_constants_t *c = &ls->context->constants;
    c->qstr_table = (qstr_short_t *)mem;
    c->obj_table = (kel_obj_t *)(mem + qstr_words);
    for (size_t i = 0; i < ls->n_qstr; ++i) {
        c->qstr_table[i] = (qstr_short_t)load_qstr(ls);
    }
    for (size_t i = 0; i < ls->n_obj; ++i) {
        c->obj_table[i] = load_obj(ls, 0);
    }
}

// ---- Raw codes ----

static kel_raw_code_t *load_raw_code(load_t *ls, unsigned depth) {
    kel_cstack_check();
    if (depth >= KEL_PERSISTENT_MAX_NESTING) {
        raise_invalid();
    }
    size_t k = read_uint(ls);
    if ((k & KEL_PERSISTENT_KIND_MASK) != KEL_PERSISTENT_KIND_BYTECODE) {
        raise_incompatible();
    }
    size_t len = k >> KEL_PERSISTENT_LENGTH_SHIFT;
    const byte *src = read_bytes(ls, len);
    size_t n_children = 0;
    if (k & KEL_PERSISTENT_HAS_CHILDREN) {
        n_children = read_count(ls);
        if (n_children > 0xFFFF) {
            raise_invalid();
        }
    }
    kel_persistent_limits_t limits = {ls->n_qstr, ls->n_obj, n_children};
    unsigned scope_flags = 0;
    kel_persistent_verdict_t v = kel_persistent_verify_block(src, len, &limits, &scope_flags);
    if (v != KEL_PERSISTENT_OK) {
        raise_verdict(v);
    }
    // Bytecode holds indices, never object words: it need not be scanned.
    byte *code = m_new_without_collect(byte, len);
    memcpy(code, src, len);
    kel_raw_code_t **children = n_children > 0 ? m_new(kel_raw_code_t *, n_children) : nullptr;
    // Attached before the children are read, so the collector sees all of it.
    kel_raw_code_t *rc = kel_emit_glue_new_raw_code();
    kel_emit_glue_assign_bytecode(rc, code, children, (uint16_t)scope_flags);
    kel_emit_glue_set_sizes(rc, len, n_children);
    for (size_t i = 0; i < n_children; ++i) {
        children[i] = load_raw_code(ls, depth + 1);
    }
    return rc;
}

// ---- Entry points ----

void kel_raw_code_load_mem(const byte *buf, size_t len, kel_compiled_module_t *cm) {
    load_t ls;
    ls.p = buf;
    ls.end = buf + len;
    ls.context = cm->context;
    ls.n_qstr = 0;
    ls.n_obj = 0;
    load_header(&ls);
    load_tables(&ls);
    cm->n_qstr = ls.n_qstr;
    cm->n_obj = ls.n_obj;
    cm->rc = load_raw_code(&ls, 0);
    if (ls.p != ls.end) {
        raise_invalid();
    }
}

namespace {
struct reader_guard_t {
    nlr_jump_callback_node_t node; // first: the callback gets its address
    kel_reader_t *reader;
};
} // namespace

static void reader_guard_close(void *ctx) {
    kel_reader_t *reader = static_cast<reader_guard_t *>(ctx)->reader;
    reader->close(reader->data);
}

void kel_raw_code_load(kel_reader_t *reader, kel_compiled_module_t *cm) {
    reader_guard_t guard;
    guard.reader = reader;
    nlr_push_jump_callback(&guard.node, reader_guard_close);
    vstr_t file;
    vstr_init(&file, 256);
    for (uintptr_t c; (c = reader->readbyte(reader->data)) != KEL_READER_EOF;) {
        vstr_add_byte(&file, (byte)c);
    }
    nlr_pop_jump_callback(true); // closes the reader
    kel_raw_code_load_mem((const byte *)file.buf, file.len, cm);
    vstr_clear(&file);
}

void kel_raw_code_load_file(qstr filename, kel_compiled_module_t *cm) {
    kel_reader_t reader;
    kel_reader_new_file(&reader, qstr_str(filename));
    kel_raw_code_load(&reader, cm);
}

void kel_raw_code_run_file(kel_obj_module_t *module, qstr file) {
    kel_module_context_t *context = m_new_obj(kel_module_context_t);
    context->module.base.type = &kel_type_module;
    context->module.globals = module->globals;
    kel_compiled_module_t cm = {context, nullptr, 0, 0};
    kel_raw_code_load_file(file, &cm);
    kel_obj_dict_store(KEL_OBJ_FROM_PTR(module->globals), KEL_OBJ_NEW_QSTR(KEL_QSTR___file__),
                       KEL_OBJ_NEW_QSTR(file));
    kel_nlr_jump_callback_node_globals_locals_t saved;
    saved.globals = kel_globals_get();
    saved.locals = kel_locals_get();
    nlr_push_jump_callback(&saved.callback, kel_globals_locals_set_from_nlr_jump_callback);
    kel_globals_set(module->globals);
    kel_locals_set(module->globals);
    kel_obj_t fun = kel_make_function_from_proto_fun(cm.rc, context, nullptr);
    kel_call_function_0(fun);
    nlr_pop_jump_callback(true);
}
