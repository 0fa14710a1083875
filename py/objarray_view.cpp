// memoryview: a window of elements over another object's buffer or over raw
// memory (see objarray.h). A view keeps the object it views (owner) and asks
// it for its buffer at every access; its window is an element offset (the
// free field) and a length, in units of its own typecode.
#include <cstring>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objarray.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/runtime.h"

static kel_obj_array_t *view_new(void) {
    return (kel_obj_array_t *)kel_obj_malloc_helper(sizeof(kel_obj_array_t), &kel_type_memoryview);
}

kel_obj_t kel_obj_new_memoryview(int typecode, size_t nitems, void *items) {
    kel_obj_array_t *v = view_new();
    v->typecode = (size_t)typecode & 0xFF;
    v->free = 0;
    v->len = nitems;
    v->items = items;
    v->owner = KEL_OBJ_NULL;
    return KEL_OBJ_FROM_PTR(v);
}

// memoryview(obj): obj must give a read buffer; the view is writable when
// obj also grants write access. A view of a view shares the parent's window.
static kel_obj_t memoryview_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                     const kel_obj_t *args) {
    (void)type;
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(1, 1, false));
    kel_obj_t obj = args[0];
    kel_buffer_info_t info;
    kel_get_buffer_raise(obj, &info, KEL_BUFFER_READ);
    kel_obj_array_t *parent = kel_obj_array_get(obj);
    kel_obj_array_t *v = view_new();
    if (parent != nullptr && kel_obj_array_is_view(parent)) {
        *v = *parent;
        return KEL_OBJ_FROM_PTR(v);
    }
    int typecode = info.typecode;
    if (!kel_binary_is_array_typecode(typecode) || typecode == KEL_BYTEARRAY_TYPECODE) {
        typecode = 'B'; // a provider with an unusual code is seen as bytes
    }
    size_t size = kel_binary_get_size(KEL_BINARY_NATIVE, typecode, nullptr);
    if (info.len % size != 0) {
        typecode = 'B';
        size = 1;
    }
    kel_buffer_info_t winfo;
    bool writable = kel_get_buffer(obj, &winfo, KEL_BUFFER_WRITE);
    v->typecode = (size_t)typecode | (writable ? KEL_OBJ_ARRAY_FLAG : 0);
    v->free = 0;
    v->len = info.len / size;
    v->items = nullptr;
    v->owner = obj;
    return KEL_OBJ_FROM_PTR(v);
}

static kel_obj_array_t *view_self(kel_obj_t self_in) {
    kel_obj_array_t *o = kel_obj_array_get(self_in);
    if (o == nullptr || !kel_obj_array_is_view(o)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("memoryview required"));
    }
    return o;
}

// cast(typecode): the same bytes seen as elements of another typecode. The
// byte length and the byte offset of the window must both be whole numbers
// of the new elements: a view cannot start in the middle of one.
static kel_obj_t memoryview_cast(kel_obj_t self_in, kel_obj_t typecode_in) {
    kel_obj_array_t *o = view_self(self_in);
    size_t tlen;
    const char *t = kel_obj_str_get_data(typecode_in, &tlen);
    int typecode = tlen > 0 ? (byte)t[0] : 0;
    if (!kel_binary_is_array_typecode(typecode) || typecode == KEL_BYTEARRAY_TYPECODE) {
        kel_raise_ValueError(KEL_ERROR_TEXT("bad typecode"));
    }
    size_t old_size = kel_obj_array_itemsize(o);
    size_t new_size = kel_binary_get_size(KEL_BINARY_NATIVE, typecode, nullptr);
    size_t bytes = o->len * old_size;
    if (bytes % new_size != 0) {
        kel_raise_TypeError(KEL_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    uint64_t offset_bytes = (uint64_t)o->free * old_size;
    if (offset_bytes % new_size != 0) {
        kel_raise_TypeError(KEL_ERROR_TEXT("memoryview: offset is not a multiple of itemsize"));
    }
    if (offset_bytes / new_size > KEL_OBJ_ARRAY_FREE_MAX) {
        kel_raise_OverflowError_varg(KEL_ERROR_TEXT("memoryview offset too large"));
    }
    kel_obj_array_t *v = view_new();
    *v = *o;
    v->typecode = (size_t)typecode | (o->typecode & KEL_OBJ_ARRAY_FLAG);
    v->free = (size_t)(offset_bytes / new_size);
    v->len = bytes / new_size;
    return KEL_OBJ_FROM_PTR(v);
}
static KEL_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

// hex([sep]): the bytes method, which reads any buffer.
static kel_obj_t memoryview_hex(size_t n_args, const kel_obj_t *args) {
    view_self(args[0]);
    static_assert(KEL_STR_LOCALS_BYTES_FIRST == 2, "hex is entry 2 of the shared method table");
    return kel_call_function_n_kw(kel_obj_str_locals_table[2].value, n_args, 0, args);
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(memoryview_hex_obj, 1, 2, memoryview_hex);

static kel_obj_t memoryview_tobytes(kel_obj_t self_in) {
    kel_obj_array_t *o = view_self(self_in);
    const byte *data = kel_obj_array_data(o);
    return kel_obj_new_bytes(data, o->len * kel_obj_array_itemsize(o));
}
static KEL_DEFINE_CONST_FUN_OBJ_1(memoryview_tobytes_obj, memoryview_tobytes);

static kel_obj_t memoryview_tolist(kel_obj_t self_in) {
    kel_obj_array_t *o = view_self(self_in);
    kel_obj_t list = kel_obj_new_list(0, nullptr);
    // Each step re-derives the storage: making an element may collect.
    for (size_t i = 0; i < o->len; i++) {
        kel_obj_list_append(list, kel_binary_get_val_array(kel_obj_array_typecode(o), kel_obj_array_data(o), i));
    }
    return list;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(memoryview_tolist_obj, memoryview_tolist);

// Read-only attributes: itemsize, nbytes, readonly, format.
static void memoryview_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    if (dest[0] != KEL_OBJ_NULL) {
        return; // no attribute can be stored or deleted
    }
    kel_obj_array_t *o = KEL_OBJ_TO_PTR(self_in);
    size_t size = kel_obj_array_itemsize(o);
    switch (attr) {
        case KEL_QSTR_itemsize:
            dest[0] = kel_obj_new_small_int((kel_int_t)size);
            break;
        case KEL_QSTR_nbytes:
            dest[0] = kel_obj_new_int_from_uint(o->len * size);
            break;
        case KEL_QSTR_readonly:
            dest[0] = KEL_OBJ_NEW_BOOL(!(o->typecode & KEL_OBJ_ARRAY_FLAG));
            break;
        case KEL_QSTR_format: {
            int tc = kel_obj_array_typecode(o);
            char code = (char)(tc == KEL_BYTEARRAY_TYPECODE ? 'B' : tc);
            dest[0] = kel_obj_new_str(&code, 1);
            break;
        }
        default:
            dest[1] = KEL_OBJ_SENTINEL; // methods: the locals dict
            break;
    }
}

static const kel_map_elem_t memoryview_locals_dict_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_cast), KEL_ROM_PTR(&memoryview_cast_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_hex), KEL_ROM_PTR(&memoryview_hex_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_tobytes), KEL_ROM_PTR(&memoryview_tobytes_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_tolist), KEL_ROM_PTR(&memoryview_tolist_obj)},
};
static KEL_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_dict_table);

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_memoryview, KEL_QSTR_memoryview,
                          KEL_TYPE_FLAG_EQ_ANY_OTHER_TYPE | KEL_TYPE_FLAG_STACK_SLICE_OK,
                          make_new, memoryview_make_new,
                          iter, kel_obj_array_getiter,
                          unary_op, kel_obj_array_unary_op,
                          binary_op, kel_obj_array_binary_op,
                          subscr, kel_obj_array_subscr,
                          buffer, kel_obj_array_get_buffer,
                          attr, memoryview_attr,
                          locals_dict, &memoryview_locals_dict);
