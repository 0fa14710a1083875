// The module `struct`: Python values packed into bytes and back by a format
// string: an optional byte-order prefix ('@' native with alignment, the
// default; '<' little-endian; '>' or '!' big-endian; '=' is read as a prefix
// but names no known size table, so any item but 's' is refused), then items
// of an optional decimal count and a typecode letter (py/binary.h). 's' with
// count n is one item of n bytes; 'x' is a pad byte that takes no value; any
// other letter with count n is n values.
//
// A format is scanned once into a list of items (size, alignment, count),
// which sizes it and counts its values, so every bound is checked before a
// byte is written and the packing or unpacking walk does not read the text
// again.
#include <cstring>

#include "py/malloc.h"
#include "py/argcheck.h"
#include "py/binary.h"
#include "py/objarray.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/vstr.h"

// A format string being walked.
struct fmt_walk_t {
    const char *p, *end;
    char order; // '@', '<', '>' or '='
};

static void fmt_start(fmt_walk_t *w, kel_obj_t fmt_in) {
    size_t len;
    const char *s = kel_obj_str_get_data(fmt_in, &len);
    w->p = s;
    w->end = s + len;
    w->order = KEL_BINARY_NATIVE;
    if (len > 0) {
        switch (s[0]) {
            case '@':
            case '=':
            case '<':
            case '>':
                w->order = s[0];
                w->p++;
                break;
            case '!':
                w->order = KEL_BINARY_BIG;
                w->p++;
                break;
        }
    }
}

KEL_NORETURN static void format_too_large(void) {
    kel_raise_OverflowError_varg(KEL_ERROR_TEXT("struct format too large"));
}

// The next item: its count and code; false at the end of the format.
static bool fmt_next(fmt_walk_t *w, size_t *count, int *code) {
    if (w->p == w->end) {
        return false;
    }
    size_t n = 1;
    if (*w->p >= '0' && *w->p <= '9') {
        n = 0;
        while (w->p < w->end && *w->p >= '0' && *w->p <= '9') {
            if (__builtin_mul_overflow(n, (size_t)10, &n) ||
                __builtin_add_overflow(n, (size_t)(*w->p - '0'), &n)) {
                format_too_large();
            }
            w->p++;
        }
        if (w->p == w->end) {
            kel_raise_ValueError(KEL_ERROR_TEXT("bad typecode")); // a count with no code
        }
    }
    *count = n;
    *code = (byte)*w->p++;
    return true;
}

// offset rounded up to a multiple of align, checked.
static size_t align_up(size_t offset, size_t align) {
    size_t r = offset % align;
    if (r != 0 && __builtin_add_overflow(offset, align - r, &offset)) {
        format_too_large();
    }
    return offset;
}

// One item of a scanned format: count values of code, or for 's' one value
// of count bytes.
struct fmt_item_t {
    size_t count;
    uint8_t code, size, align;
};

// A format scanned once, so that sizing, checking and the pack or unpack
// walk share one pass over the text. Short formats keep their items on the
// machine stack.
#define FMT_STACK_ITEMS (16)
struct fmt_t {
    char order;
    size_t n_items, size, n_values;
    fmt_item_t *items;
    fmt_item_t stack_items[FMT_STACK_ITEMS];
};

// Scans fmt_in into f (bad codes and sizes raise before anything is done).
static void fmt_scan(kel_obj_t fmt_in, fmt_t *f) {
    fmt_walk_t w;
    fmt_start(&w, fmt_in);
    f->order = w.order;
    size_t max_items = (size_t)(w.end - w.p);
    f->items = max_items <= FMT_STACK_ITEMS ? f->stack_items : m_new_without_collect(fmt_item_t, max_items);
    size_t n = 0, total = 0, values = 0, count;
    int code;
    while (fmt_next(&w, &count, &code)) {
        size_t align = 1, size = 1;
        if (code != 's') {
            size = kel_binary_get_size(w.order, code, &align);
        }
        size_t bytes;
        if (__builtin_mul_overflow(size, count, &bytes)) {
            format_too_large();
        }
        total = align_up(total, align);
        if (__builtin_add_overflow(total, bytes, &total)) {
            format_too_large();
        }
        if (code == 's') {
            values++;
        } else if (code != 'x') {
            values += count;
        }
        f->items[n++] = {count, (uint8_t)code, (uint8_t)size, (uint8_t)align};
    }
    f->n_items = n;
    f->size = total;
    f->n_values = values;
}

static void fmt_release(fmt_t *f) {
    if (f->items != f->stack_items) {
        m_free(f->items);
    }
}

static kel_obj_t struct_calcsize(kel_obj_t fmt_in) {
    fmt_t f;
    fmt_scan(fmt_in, &f);
    fmt_release(&f);
    return kel_obj_new_int_from_uint(f.size);
}
static KEL_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

// A buffer offset from Python: negative counts from the end; still negative
// or leaving fewer than need bytes is a RuntimeError.
static size_t resolve_offset(kel_int_t offset, size_t len, size_t need) {
    if (offset < 0) {
        offset += (kel_int_t)len;
        if (offset < 0) {
            kel_raise_RuntimeError(KEL_ERROR_TEXT("buffer offset out of range"));
        }
    }
    if ((size_t)offset > len || len - (size_t)offset < need) {
        kel_raise_RuntimeError(KEL_ERROR_TEXT("buffer too small"));
    }
    return (size_t)offset;
}

// ---- Unpacking ----------------------------------------------------------------------------------

// The values of f read from p (which holds f->size bytes) as a tuple; f is
// released.
static kel_obj_t unpack_at(fmt_t *f, const byte *p) {
    kel_obj_tuple_t *res = KEL_OBJ_TO_PTR(kel_obj_new_tuple(f->n_values, nullptr));
    const byte *base = p;
    size_t i = 0;
    for (size_t n = 0; n < f->n_items; n++) {
        const fmt_item_t *it = &f->items[n];
        if (it->code == 's') {
            res->items[i++] = kel_obj_new_bytes(p, it->count);
            p += it->count;
            continue;
        }
        p = base + align_up((size_t)(p - base), it->align);
        if (it->code == 'x') {
            p += it->count;
            continue;
        }
        for (size_t k = 0; k < it->count; k++) {
            res->items[i++] = kel_binary_get_val(f->order, it->code, base, &p);
        }
    }
    fmt_release(f);
    return KEL_OBJ_FROM_PTR(res);
}

// unpack(format, data): data must be exactly calcsize(format) bytes.
static kel_obj_t struct_unpack(kel_obj_t fmt_in, kel_obj_t data_in) {
    fmt_t f;
    fmt_scan(fmt_in, &f);
    kel_buffer_info_t info;
    kel_get_buffer_raise(data_in, &info, KEL_BUFFER_READ);
    if (info.len != f.size) {
        kel_raise_RuntimeError(KEL_ERROR_TEXT("unpack requires a buffer of the format's size"));
    }
    return unpack_at(&f, (const byte *)info.buf);
}
static KEL_DEFINE_CONST_FUN_OBJ_2(struct_unpack_obj, struct_unpack);

// unpack_from(format, buffer, offset=0).
static kel_obj_t struct_unpack_from(size_t n_args, const kel_obj_t *pos_args, kel_map_t *kw_args) {
    enum { ARG_format, ARG_buffer, ARG_offset };
    static const kel_arg_t allowed_args[] = {
        {KEL_QSTR_format, KEL_ARG_REQUIRED | KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_buffer, KEL_ARG_REQUIRED | KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_offset, KEL_ARG_INT, {.u_int = 0}},
    };
    kel_arg_val_t args[KEL_ARRAY_SIZE(allowed_args)];
    kel_arg_parse_all(n_args, pos_args, kw_args, KEL_ARRAY_SIZE(allowed_args), allowed_args, args);
    fmt_t f;
    fmt_scan(args[ARG_format].u_obj, &f);
    kel_buffer_info_t info;
    kel_get_buffer_raise(args[ARG_buffer].u_obj, &info, KEL_BUFFER_READ);
    size_t offset = resolve_offset(args[ARG_offset].u_int, info.len, f.size);
    return unpack_at(&f, (const byte *)info.buf + offset);
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 1, struct_unpack_from);

// ---- Packing --------------------------------------------------------------------------------------

// Writes the values of f at p (f->size zeroed bytes, already counted against
// the buffer); pad bytes keep their zeros.
static void pack_at(const fmt_t *f, byte *p, const kel_obj_t *values) {
    byte *base = p;
    size_t i = 0;
    for (size_t n = 0; n < f->n_items; n++) {
        const fmt_item_t *it = &f->items[n];
        if (it->code == 's') {
            kel_buffer_info_t info;
            kel_get_buffer_raise(values[i++], &info, KEL_BUFFER_READ);
            size_t len = info.len < it->count ? info.len : it->count;
            memcpy(p, info.buf, len);
            p += it->count;
            continue;
        }
        p = base + align_up((size_t)(p - base), it->align);
        if (it->code == 'x') {
            p += it->count;
            continue;
        }
        for (size_t k = 0; k < it->count; k++) {
            kel_binary_set_val(f->order, it->code, values[i++], base, &p);
        }
    }
}

// Scans the format into f, after checking that n_given values fit it exactly.
static void pack_scan(kel_obj_t fmt_in, size_t n_given, fmt_t *f) {
    fmt_scan(fmt_in, f);
    kel_arg_validate_length(n_given, f->n_values, KEL_QSTR_args);
}

// pack(format, *values) -> bytes.
static kel_obj_t struct_pack(size_t n_args, const kel_obj_t *args) {
    fmt_t f;
    pack_scan(args[0], n_args - 1, &f);
    vstr_t vstr;
    vstr_init_len(&vstr, f.size);
    memset(vstr.buf, 0, f.size);
    pack_at(&f, (byte *)vstr.buf, args + 1);
    fmt_release(&f);
    return kel_obj_new_bytes_from_vstr(&vstr);
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

// pack_into(format, buffer, offset, *values).
static kel_obj_t struct_pack_into(size_t n_args, const kel_obj_t *args) {
    fmt_t f;
    pack_scan(args[0], n_args - 3, &f);
    size_t size = f.size;
    kel_buffer_info_t info;
    kel_get_buffer_raise(args[1], &info, KEL_BUFFER_WRITE);
    size_t offset = resolve_offset(kel_obj_get_int(args[2]), info.len, size);
    // Converting a value may run user code that resizes the buffer: pack
    // into a zeroed scratch (padding included), then copy into the buffer as
    // it is afterwards.
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    memset(vstr.buf, 0, size);
    pack_at(&f, (byte *)vstr.buf, args + 3);
    fmt_release(&f);
    kel_get_buffer_raise(args[1], &info, KEL_BUFFER_WRITE);
    offset = resolve_offset(kel_obj_get_int(args[2]), info.len, size);
    memcpy((byte *)info.buf + offset, vstr.buf, size);
    vstr_clear(&vstr);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

static const kel_map_elem_t struct_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_struct)},
    {KEL_ROM_QSTR(KEL_QSTR_calcsize), KEL_ROM_PTR(&struct_calcsize_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pack), KEL_ROM_PTR(&struct_pack_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pack_into), KEL_ROM_PTR(&struct_pack_into_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_unpack), KEL_ROM_PTR(&struct_unpack_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_unpack_from), KEL_ROM_PTR(&struct_unpack_from_obj)},
};
static KEL_DEFINE_CONST_DICT(struct_module_globals, struct_module_globals_table);

const kel_obj_module_t kel_module_struct = {
    {&kel_type_module},
    const_cast<kel_obj_dict_t *>(&struct_module_globals),
};
