// The module `struct`: Python values packed into bytes and back by a format
// string: an optional byte-order prefix ('@' native with alignment, the
// default; '<' little-endian; '>' or '!' big-endian; '=' is read as a prefix
// but names no known size table, so any item but 's' is refused), then items
// of an optional decimal count and a typecode letter (py/binary.h). 's' with
// count n is one item of n bytes; 'x' is a pad byte that takes no value; any
// other letter with count n is n values.
//
// A format is scanned once to size it and count its values (calcsize), so
// every bound is checked before a byte is written.
#include <cstring>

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

// Size and alignment of one value of code in the walk's mode ('s': 1, 1).
static size_t item_size(const fmt_walk_t *w, int code, size_t *align) {
    if (code == 's') {
        *align = 1;
        return 1;
    }
    return kel_binary_get_size(w->order, code, align);
}

// offset rounded up to a multiple of align, checked.
static size_t align_up(size_t offset, size_t align) {
    size_t r = offset % align;
    if (r != 0 && __builtin_add_overflow(offset, align - r, &offset)) {
        format_too_large();
    }
    return offset;
}

// Total size of fmt_in in bytes; *n_values gets the number of values it
// packs or unpacks.
static size_t calc_size_items(kel_obj_t fmt_in, size_t *n_values) {
    fmt_walk_t w;
    fmt_start(&w, fmt_in);
    size_t total = 0, values = 0, count;
    int code;
    while (fmt_next(&w, &count, &code)) {
        size_t align;
        size_t size = item_size(&w, code, &align);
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
    }
    *n_values = values;
    return total;
}

static kel_obj_t struct_calcsize(kel_obj_t fmt_in) {
    size_t n_values;
    return kel_obj_new_int_from_uint(calc_size_items(fmt_in, &n_values));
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

// The values of fmt_in read from p (which holds calcsize bytes) as a tuple.
static kel_obj_t unpack_at(kel_obj_t fmt_in, const byte *p, size_t n_values) {
    kel_obj_tuple_t *res = KEL_OBJ_TO_PTR(kel_obj_new_tuple(n_values, nullptr));
    fmt_walk_t w;
    fmt_start(&w, fmt_in);
    const byte *base = p;
    size_t count, i = 0;
    int code;
    while (fmt_next(&w, &count, &code)) {
        if (code == 's') {
            res->items[i++] = kel_obj_new_bytes(p, count);
            p += count;
            continue;
        }
        size_t align;
        item_size(&w, code, &align);
        p = base + align_up((size_t)(p - base), align);
        for (size_t k = 0; k < count; k++) {
            if (code == 'x') {
                p++;
            } else {
                res->items[i++] = kel_binary_get_val(w.order, code, base, &p);
            }
        }
    }
    return KEL_OBJ_FROM_PTR(res);
}

// unpack(format, data): data must be exactly calcsize(format) bytes.
static kel_obj_t struct_unpack(kel_obj_t fmt_in, kel_obj_t data_in) {
    size_t n_values;
    size_t size = calc_size_items(fmt_in, &n_values);
    kel_buffer_info_t info;
    kel_get_buffer_raise(data_in, &info, KEL_BUFFER_READ);
    if (info.len != size) {
        kel_raise_RuntimeError(KEL_ERROR_TEXT("unpack requires a buffer of the format's size"));
    }
    return unpack_at(fmt_in, (const byte *)info.buf, n_values);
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
    kel_obj_t fmt_in = args[ARG_format].u_obj;
    size_t n_values;
    size_t size = calc_size_items(fmt_in, &n_values);
    kel_buffer_info_t info;
    kel_get_buffer_raise(args[ARG_buffer].u_obj, &info, KEL_BUFFER_READ);
    size_t offset = resolve_offset(args[ARG_offset].u_int, info.len, size);
    return unpack_at(fmt_in, (const byte *)info.buf + offset, n_values);
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 1, struct_unpack_from);

// ---- Packing --------------------------------------------------------------------------------------

// Writes the n_values values of fmt_in at p (calcsize bytes, already
// counted against the buffer).
static void pack_at(kel_obj_t fmt_in, byte *p, const kel_obj_t *values) {
    fmt_walk_t w;
    fmt_start(&w, fmt_in);
    byte *base = p;
    size_t count, i = 0;
    int code;
    while (fmt_next(&w, &count, &code)) {
        if (code == 's') {
            kel_buffer_info_t info;
            kel_get_buffer_raise(values[i++], &info, KEL_BUFFER_READ);
            size_t n = info.len < count ? info.len : count;
            memcpy(p, info.buf, n);
            memset(p + n, 0, count - n);
            p += count;
            continue;
        }
        size_t align;
        item_size(&w, code, &align);
        p = base + align_up((size_t)(p - base), align);
        for (size_t k = 0; k < count; k++) {
            kel_binary_set_val(w.order, code, code == 'x' ? KEL_OBJ_NULL : values[i++], base, &p);
        }
    }
}

// The format's size, after checking that n_given values fit it exactly.
static size_t pack_size(kel_obj_t fmt_in, size_t n_given) {
    size_t n_values;
    size_t size = calc_size_items(fmt_in, &n_values);
    kel_arg_validate_length(n_given, n_values, KEL_QSTR_args);
    return size;
}

// pack(format, *values) -> bytes.
static kel_obj_t struct_pack(size_t n_args, const kel_obj_t *args) {
    size_t size = pack_size(args[0], n_args - 1);
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    memset(vstr.buf, 0, size);
    pack_at(args[0], (byte *)vstr.buf, args + 1);
    return kel_obj_new_bytes_from_vstr(&vstr);
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

// pack_into(format, buffer, offset, *values).
static kel_obj_t struct_pack_into(size_t n_args, const kel_obj_t *args) {
    size_t size = pack_size(args[0], n_args - 3);
    kel_buffer_info_t info;
    kel_get_buffer_raise(args[1], &info, KEL_BUFFER_WRITE);
    size_t offset = resolve_offset(kel_obj_get_int(args[2]), info.len, size);
    // Converting a value may run user code that resizes the buffer: pack
    // into a zeroed scratch (padding included), then copy into the buffer as
    // it is afterwards.
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    memset(vstr.buf, 0, size);
    pack_at(args[0], (byte *)vstr.buf, args + 3);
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
