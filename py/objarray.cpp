// array and bytearray records: construction, storage growth, append and
// extend, and the two types (see objarray.h).
#include "py/objarray.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/runtime.h"

// ---- Records ---------------------------------------------------------------------------

kel_obj_array_t *kel_obj_array_get(kel_obj_t o) {
    if (!kel_obj_is_obj(o)) {
        return nullptr;
    }
    const kel_obj_type_t *t = kel_obj_get_type(o);
    if (t == &kel_type_array || t == &kel_type_bytearray || t == &kel_type_memoryview) {
        return (kel_obj_array_t *)KEL_OBJ_TO_PTR(o);
    }
    kel_obj_t native = kel_obj_cast_to_native_base(o, &kel_type_bytearray);
    if (native == KEL_OBJ_NULL) {
        native = kel_obj_cast_to_native_base(o, &kel_type_array);
    }
    return native == KEL_OBJ_NULL ? nullptr : (kel_obj_array_t *)KEL_OBJ_TO_PTR(native);
}

// The array record behind a method's self (TypeError when there is none).
static kel_obj_array_t *method_self(kel_obj_t self_in) {
    kel_obj_array_t *o = kel_obj_array_get(self_in);
    if (o == nullptr || kel_obj_array_is_view(o)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("descriptor requires an array, not '%q'"),
                                 kel_obj_get_type_qstr(self_in));
    }
    return o;
}

// Element storage for n elements of size bytes (NULL for none). Elements
// hold no object references, so the block is never scanned.
static void *new_storage(size_t size, size_t n) {
    return m_malloc_without_collect(m_array_bytes(size, n));
}

static kel_obj_array_t *array_new(const kel_obj_type_t *type, int typecode, size_t n) {
    if (!kel_binary_is_array_typecode(typecode)) {
        kel_raise_ValueError(KEL_ERROR_TEXT("bad typecode"));
    }
    size_t size = kel_binary_get_size(KEL_BINARY_NATIVE, typecode, nullptr);
    kel_obj_array_t *o = (kel_obj_array_t *)kel_obj_malloc_helper(sizeof(kel_obj_array_t), type);
    o->typecode = (size_t)typecode;
    o->free = 0;
    o->len = n;
    o->items = new_storage(size, n);
    return o;
}

kel_obj_t kel_obj_new_array(int typecode, size_t n) {
    return KEL_OBJ_FROM_PTR(array_new(&kel_type_array, typecode, n));
}

kel_obj_t kel_obj_array_new_of_type(const kel_obj_type_t *type, int typecode, size_t len,
                                    const void *data) {
    if (type != &kel_type_bytearray) {
        type = &kel_type_array;
    }
    kel_obj_array_t *o = array_new(type, typecode, len);
    if (len > 0 && data != nullptr) {
        memcpy(o->items, data, len * kel_obj_array_itemsize(o));
    }
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t kel_obj_new_bytearray(size_t n, const void *items) {
    return kel_obj_array_new_of_type(&kel_type_bytearray, KEL_BYTEARRAY_TYPECODE, n, items);
}

kel_obj_t kel_obj_new_bytearray_of_zeros(size_t n) {
    return KEL_OBJ_FROM_PTR(array_new(&kel_type_bytearray, KEL_BYTEARRAY_TYPECODE, n));
}

void kel_obj_bytearray_init_by_ref(kel_obj_array_t *self, size_t n, void *items) {
    self->base.type = &kel_type_bytearray;
    self->typecode = KEL_BYTEARRAY_TYPECODE | KEL_OBJ_ARRAY_FLAG;
    self->free = 0;
    self->len = n;
    self->items = items;
    self->owner = KEL_OBJ_NULL;
}

kel_obj_t kel_obj_new_bytearray_by_ref(size_t n, void *items) {
    kel_obj_array_t *o =
        (kel_obj_array_t *)kel_obj_malloc_helper(sizeof(kel_obj_array_t), &kel_type_bytearray);
    kel_obj_bytearray_init_by_ref(o, n, items);
    return KEL_OBJ_FROM_PTR(o);
}

// ---- Storage ----------------------------------------------------------------------------

void kel_obj_array_reserve(kel_obj_array_t *o, size_t want) {
    size_t have = o->len + o->free;
    if (want <= have) {
        return;
    }
    if (want - o->len > KEL_OBJ_ARRAY_FREE_MAX) {
        // free is 24 bits; a bigger spare count is never needed by the
        // callers (they reserve what they store at once) but must not wrap.
        kel_raise_msg(&kel_type_MemoryError, KEL_ERROR_TEXT("array too large"));
    }
    size_t size = kel_obj_array_itemsize(o);
    size_t want_bytes = m_array_bytes(size, want);
    byte *items;
    if (o->typecode & KEL_OBJ_ARRAY_FLAG) {
        // Borrowed storage stays where it is, untouched; the elements move
        // into storage of our own.
        items = (byte *)m_malloc_without_collect(want_bytes);
        if (o->len > 0) {
            memcpy(items, o->items, o->len * size);
        }
        o->typecode &= KEL_OBJ_ARRAY_TYPECODE_MASK;
    } else {
        items = (byte *)m_realloc(o->items, want_bytes);
    }
    memset(items + o->len * size, 0, (want - o->len) * size);
    o->items = items;
    o->free = want - o->len;
}

// Drops spare storage beyond what the free field can count.
static void trim_free(kel_obj_array_t *o, size_t free) {
    if (free <= KEL_OBJ_ARRAY_FREE_MAX) {
        o->free = free;
        return;
    }
    if (!(o->typecode & KEL_OBJ_ARRAY_FLAG)) {
        o->items = m_realloc(o->items, o->len * kel_obj_array_itemsize(o));
        o->free = 0;
    } else {
        o->free = KEL_OBJ_ARRAY_FREE_MAX; // counting less spare than there is is safe
    }
}

void kel_obj_array_set_len(kel_obj_array_t *o, size_t len) {
    size_t size = kel_obj_array_itemsize(o);
    size_t total = o->len + o->free;
    if (len < o->len) {
        memset((byte *)o->items + len * size, 0, (o->len - len) * size);
    }
    o->len = len;
    trim_free(o, total - len);
}

// ---- append and extend --------------------------------------------------------------------

void kel_obj_array_append_item(kel_obj_array_t *o, kel_obj_t item) {
    // Convert first: the conversion may run user code that resizes o.
    byte scratch[8];
    kel_binary_set_val_array(kel_obj_array_typecode(o), scratch, 0, item);
    if (o->free == 0) {
        kel_obj_array_reserve(o, o->len + 8);
    }
    size_t size = kel_obj_array_itemsize(o);
    memcpy((byte *)o->items + o->len * size, scratch, size);
    o->len++;
    o->free--;
}

static kel_obj_t array_append(kel_obj_t self_in, kel_obj_t arg) {
    kel_obj_array_append_item(method_self(self_in), arg);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_2(kel_obj_array_append_obj, array_append);

// Appends the bytes of a buffer: a whole number of elements (ValueError
// otherwise, so that no byte is silently dropped).
static void extend_from_buffer(kel_obj_array_t *o, kel_obj_t arg, const kel_buffer_info_t *first) {
    size_t size = kel_obj_array_itemsize(o);
    if (first->len % size != 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("bytes length not a multiple of item size"));
    }
    size_t n = first->len / size;
    if (n > o->free) {
        size_t want = o->len + n;
        if (want < o->len) {
            m_malloc_fail(SIZE_MAX);
        }
        kel_obj_array_reserve(o, want); // exactly len + n: free becomes n
    }
    // The source may be this array or a view of it, whose storage the
    // reserve above has just moved: ask for its buffer again.
    kel_buffer_info_t info;
    kel_get_buffer_raise(arg, &info, KEL_BUFFER_READ);
    if (n > 0) {
        memmove((byte *)o->items + o->len * size, info.buf, n * size);
    }
    o->len += n;
    o->free -= n;
}

void kel_obj_array_extend_from(kel_obj_array_t *o, kel_obj_t arg) {
    kel_buffer_info_t info;
    if (kel_get_buffer(arg, &info, KEL_BUFFER_READ)) {
        extend_from_buffer(o, arg, &info);
        return;
    }
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(arg, &iter_buf);
    kel_obj_t item;
    while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        kel_obj_array_append_item(o, item);
    }
}

static kel_obj_t array_extend(kel_obj_t self_in, kel_obj_t arg) {
    kel_obj_array_extend_from(method_self(self_in), arg);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_2(kel_obj_array_extend_obj, array_extend);

// ---- Construction from an initializer --------------------------------------------------------

// The length an initializer reports, when it has one (0 for a negative
// answer: the items decide anyway).
static bool initializer_len(kel_obj_t init, size_t *len) {
    kel_obj_t len_in = kel_obj_len_maybe(init);
    if (len_in == KEL_OBJ_NULL) {
        return false;
    }
    kel_int_t n = kel_obj_get_int(len_in);
    *len = n < 0 ? 0 : (size_t)n;
    return true;
}

// A new array of typecode filled from init. A reported length only sizes
// the first allocation: the items are counted as they come, so an object
// whose __len__ is wrong gets exactly the items it yields.
static kel_obj_t array_construct(const kel_obj_type_t *type, int typecode, kel_obj_t init) {
    kel_buffer_info_t info;
    bool copy = kel_obj_is_type(init, &kel_type_bytes) || kel_obj_is_type(init, &kel_type_bytearray);
    if (type == &kel_type_bytearray && !copy) {
        copy = kel_get_buffer(init, &info, KEL_BUFFER_READ);
    }
    if (copy) {
        kel_get_buffer_raise(init, &info, KEL_BUFFER_READ);
        size_t size = kel_binary_get_size(KEL_BINARY_NATIVE, typecode, nullptr);
        if (info.len % size != 0) {
            kel_raise_ValueError(KEL_ERROR_TEXT("bytes length not a multiple of item size"));
        }
        return kel_obj_array_new_of_type(type, typecode, info.len / size, info.buf);
    }
    size_t n = 0;
    bool sized = initializer_len(init, &n);
    kel_obj_array_t *o = array_new(type, typecode, 0);
    if (sized) {
        kel_obj_array_reserve(o, n);
    }
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(init, &iter_buf);
    kel_obj_t item;
    while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        kel_obj_array_append_item(o, item);
    }
    return KEL_OBJ_FROM_PTR(o);
}

static bool is_int_obj(kel_obj_t o) {
    return kel_obj_is_small_int_or_bool(o) || kel_obj_is_type(o, &kel_type_int);
}

// bytearray(), bytearray(n), bytearray(iterable or buffer), bytearray(str, encoding[, errors]).
static kel_obj_t bytearray_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                    const kel_obj_t *args) {
    (void)type;
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(0, 3, false));
    if (n_args == 0) {
        return KEL_OBJ_FROM_PTR(array_new(&kel_type_bytearray, KEL_BYTEARRAY_TYPECODE, 0));
    }
    kel_obj_t arg = args[0];
    if (kel_obj_is_str(arg)) {
        if (n_args == 1) {
            kel_raise_TypeError(KEL_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const char *data = kel_obj_str_get_data(arg, &len);
        return kel_obj_new_bytearray(len, data);
    }
    if (n_args > 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("encoding without a string argument"));
    }
    if (is_int_obj(arg)) {
        kel_int_t n = kel_obj_get_int(arg);
        if (n < 0) {
            kel_raise_ValueError(KEL_ERROR_TEXT("negative count"));
        }
        return kel_obj_new_bytearray_of_zeros((size_t)n);
    }
    return array_construct(&kel_type_bytearray, KEL_BYTEARRAY_TYPECODE, arg);
}

// array(typecode[, initializer]).
static kel_obj_t array_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                const kel_obj_t *args) {
    (void)type;
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(1, 2, false));
    size_t len = 0;
    const char *code = kel_obj_is_str(args[0]) ? kel_obj_str_get_data(args[0], &len) : nullptr;
    if (len == 0) {
        kel_raise_TypeError(KEL_ERROR_TEXT("array() argument 1 must be a typecode character"));
    }
    int typecode = (byte)code[0];
    if (!kel_binary_is_array_typecode(typecode) || typecode == KEL_BYTEARRAY_TYPECODE) {
        kel_raise_ValueError(KEL_ERROR_TEXT("bad typecode"));
    }
    if (n_args == 1) {
        return KEL_OBJ_FROM_PTR(array_new(&kel_type_array, typecode, 0));
    }
    return array_construct(&kel_type_array, typecode, args[1]);
}

// ---- Types ---------------------------------------------------------------------------------------

static KEL_DEFINE_STR_LOCALS_WINDOW(kel_obj_bytearray_locals_dict, KEL_STR_LOCALS_BYTEARRAY_FIRST,
                                    KEL_STR_LOCALS_BYTEARRAY_COUNT);
static KEL_DEFINE_STR_LOCALS_WINDOW(kel_obj_array_locals_dict, KEL_STR_LOCALS_ARRAY_FIRST,
                                    KEL_STR_LOCALS_ARRAY_COUNT);

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_bytearray, KEL_QSTR_bytearray,
                          KEL_TYPE_FLAG_EQ_ANY_OTHER_TYPE | KEL_TYPE_FLAG_STACK_SLICE_OK,
                          make_new, bytearray_make_new,
                          print, kel_obj_array_print,
                          iter, kel_obj_array_getiter,
                          unary_op, kel_obj_array_unary_op,
                          binary_op, kel_obj_array_binary_op,
                          subscr, kel_obj_array_subscr,
                          buffer, kel_obj_array_get_buffer,
                          locals_dict, &kel_obj_bytearray_locals_dict);

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_array, KEL_QSTR_array,
                          KEL_TYPE_FLAG_EQ_ANY_OTHER_TYPE | KEL_TYPE_FLAG_STACK_SLICE_OK,
                          make_new, array_make_new,
                          print, kel_obj_array_print,
                          iter, kel_obj_array_getiter,
                          unary_op, kel_obj_array_unary_op,
                          binary_op, kel_obj_array_binary_op,
                          subscr, kel_obj_array_subscr,
                          buffer, kel_obj_array_get_buffer,
                          locals_dict, &kel_obj_array_locals_dict);
