// The slots array, bytearray and memoryview share: printing, unary and
// binary operators, subscription (items and step-1 slices), iteration and
// the buffer protocol (see objarray.h).
//
// Converting a value may run user code (__int__, __float__), and that code
// may resize the very array being written. So every store converts into a
// scratch first and only then derives the element pointer and checks the
// index again.
#include <cstring>

#include "py/malloc.h"
#include "py/objarray.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/sequence.h"

// ---- Element access ----------------------------------------------------------------------

// What empty storage (a NULL items) reads as, so that a buffer is never a
// NULL pointer; nothing is ever written to it (an empty array takes no bytes).
static byte empty_storage[1];

byte *kel_obj_array_data(kel_obj_array_t *o) {
    if (!kel_obj_array_is_view(o)) {
        return o->items != nullptr ? (byte *)o->items : empty_storage;
    }
    size_t size = kel_obj_array_itemsize(o);
    byte *base = (byte *)o->items;
    if (o->owner != KEL_OBJ_NULL) {
        kel_buffer_info_t info;
        kel_get_buffer_raise(o->owner, &info, KEL_BUFFER_READ);
        if (((uint64_t)o->free + o->len) * size > info.len) {
            kel_raise_ValueError(KEL_ERROR_TEXT("memoryview's object has shrunk below the view"));
        }
        base = (byte *)info.buf;
    }
    return base != nullptr ? base + (size_t)o->free * size : empty_storage;
}

// The bytes of value as one element of typecode (at most 8).
static void convert_item(int typecode, kel_obj_t value, byte *scratch) {
    kel_binary_set_val_array(typecode, scratch, 0, value);
}

// ---- Printing -------------------------------------------------------------------------------

void kel_obj_array_print(const kel_print_t *print, kel_obj_t o_in, kel_print_kind_t kind) {
    kel_obj_array_t *o = KEL_OBJ_TO_PTR(o_in);
    int typecode = kel_obj_array_typecode(o);
    if (typecode == KEL_BYTEARRAY_TYPECODE) {
        const byte *data = kel_obj_array_data(o);
        if (kind == PRINT_RAW) {
            print->print_strn(print->data, (const char *)data, o->len);
            return;
        }
        kel_print_str(print, "bytearray(b");
        kel_str_print_quoted(print, data, o->len, true);
        kel_print_str(print, ")");
        return;
    }
    kel_printf(print, "array('%c'", typecode);
    if (o->len > 0) {
        kel_print_str(print, ", [");
        // Printing an item may run user code only through the float and int
        // printers, which do not; still, re-derive per item (views).
        for (size_t i = 0; i < o->len; i++) {
            if (i > 0) {
                kel_print_str(print, ", ");
            }
            kel_obj_print_helper(print, kel_binary_get_val_array(typecode, kel_obj_array_data(o), i),
                                 PRINT_REPR);
        }
        kel_print_str(print, "]");
    }
    kel_print_str(print, ")");
}

// ---- Unary operators --------------------------------------------------------------------------

kel_obj_t kel_obj_array_unary_op(kel_unary_op_t op, kel_obj_t o_in) {
    kel_obj_array_t *o = KEL_OBJ_TO_PTR(o_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(o->len != 0);
        case KEL_UNARY_OP_LEN:
            return kel_obj_new_small_int((kel_int_t)o->len);
        default:
            return KEL_OBJ_NULL;
    }
}

// ---- Binary operators ---------------------------------------------------------------------------

// The comparison family of a typecode: the case folded away (the bytearray
// code counts as 'b').
static int fold_typecode(int typecode) {
    if (typecode == KEL_BYTEARRAY_TYPECODE) {
        return 'b';
    }
    return typecode >= 'A' && typecode <= 'Z' ? typecode + ('a' - 'A') : typecode;
}

static bool is_signed_letter(int typecode) {
    return typecode > 90;
}

// <, >, ==, <=, >= over the raw bytes.
static kel_obj_t array_compare(kel_binary_op_t op, kel_obj_array_t *lhs, kel_obj_t rhs_in) {
    kel_buffer_info_t rhs;
    // A str is text, not bytes: it never equals binary data.
    if (kel_obj_is_str(rhs_in) || !kel_get_buffer(rhs_in, &rhs, KEL_BUFFER_READ)) {
        return kel_const_false;
    }
    int lt = kel_obj_array_typecode(lhs), rt = rhs.typecode;
    int lf = fold_typecode(lt);
    if (lf != fold_typecode(rt) || lf == 'f' || lf == 'd') {
        kel_raise_NotImplementedError(KEL_ERROR_TEXT("comparison of these array types"));
    }
    // Raw bytes order numbers correctly only when each element is one byte
    // and not both sides are signed.
    if (op != KEL_BINARY_OP_EQUAL &&
        ((is_signed_letter(lt) && is_signed_letter(rt)) || kel_obj_array_itemsize(lhs) > 1)) {
        kel_raise_NotImplementedError(KEL_ERROR_TEXT("ordering of these array types"));
    }
    const byte *ldata = kel_obj_array_data(lhs);
    size_t llen = lhs->len * kel_obj_array_itemsize(lhs);
    if (op == KEL_BINARY_OP_EQUAL) {
        return KEL_OBJ_NEW_BOOL(llen == rhs.len && memcmp(ldata, rhs.buf, llen) == 0);
    }
    return KEL_OBJ_NEW_BOOL(kel_seq_cmp_bytes(op, ldata, llen, (const byte *)rhs.buf, rhs.len));
}

// `rhs in lhs`.
static kel_obj_t array_contains(kel_obj_array_t *lhs, kel_obj_t rhs_in) {
    if (kel_obj_is_small_int_or_bool(rhs_in) || kel_obj_is_type(rhs_in, &kel_type_int) ||
        kel_obj_is_float(rhs_in) || kel_obj_is_str(rhs_in)) {
        kel_raise_NotImplementedError(KEL_ERROR_TEXT("'in' with this operand"));
    }
    kel_buffer_info_t rhs;
    if (!kel_obj_is_type(KEL_OBJ_FROM_PTR(lhs), &kel_type_bytearray) ||
        !kel_get_buffer(rhs_in, &rhs, KEL_BUFFER_READ)) {
        return kel_const_false;
    }
    const byte *data = kel_obj_array_data(lhs);
    return KEL_OBJ_NEW_BOOL(find_subbytes(data, lhs->len, (const byte *)rhs.buf, rhs.len, 1) != nullptr);
}

// lhs + rhs: a new array of lhs's type and typecode holding both buffers.
static kel_obj_t array_add(kel_obj_array_t *lhs, kel_obj_t rhs_in) {
    kel_buffer_info_t rhs;
    if (!kel_get_buffer(rhs_in, &rhs, KEL_BUFFER_READ)) {
        return KEL_OBJ_NULL;
    }
    size_t size = kel_obj_array_itemsize(lhs);
    if (rhs.len % size != 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("bytes length not a multiple of item size"));
    }
    size_t n = lhs->len + rhs.len / size;
    if (n < lhs->len) {
        m_malloc_fail(SIZE_MAX);
    }
    kel_obj_t res_in = kel_obj_array_new_of_type(lhs->base.type, kel_obj_array_typecode(lhs), n, nullptr);
    kel_obj_array_t *res = KEL_OBJ_TO_PTR(res_in);
    byte *out = kel_obj_array_data(res);
    memcpy(out, kel_obj_array_data(lhs), lhs->len * size);
    // The allocation moved nothing of rhs, but rhs may be a view: derive it again.
    kel_get_buffer_raise(rhs_in, &rhs, KEL_BUFFER_READ);
    memcpy(out + lhs->len * size, rhs.buf, rhs.len);
    return res_in;
}

// lhs * n, or lhs *= n in place.
static kel_obj_t array_multiply(kel_obj_array_t *lhs, kel_obj_t rhs_in, bool in_place) {
    kel_int_t n;
    if (!kel_obj_get_int_maybe(rhs_in, &n)) {
        return KEL_OBJ_NULL;
    }
    if (n < 0) {
        n = 0;
    }
    size_t size = kel_obj_array_itemsize(lhs);
    size_t len = lhs->len;
    size_t total = kel_seq_multiply_len(len, (size_t)n);
    if (!in_place) {
        kel_obj_array_t *res = KEL_OBJ_TO_PTR(
            kel_obj_array_new_of_type(lhs->base.type, kel_obj_array_typecode(lhs), total, nullptr));
        if (total > 0) { // an empty array times a huge count copies nothing, quickly
            kel_seq_multiply(kel_obj_array_data(lhs), size, len, (size_t)n, kel_obj_array_data(res));
        }
        return KEL_OBJ_FROM_PTR(res);
    }
    if (total <= len) {
        kel_obj_array_set_len(lhs, total);
        return KEL_OBJ_FROM_PTR(lhs);
    }
    kel_obj_array_reserve(lhs, total);
    byte *items = (byte *)lhs->items;
    for (size_t i = 1; i < (size_t)n; i++) {
        memcpy(items + i * len * size, items, len * size);
    }
    size_t spare = lhs->len + lhs->free - total;
    lhs->len = total;
    lhs->free = spare;
    return KEL_OBJ_FROM_PTR(lhs);
}

kel_obj_t kel_obj_array_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    kel_obj_array_t *lhs = KEL_OBJ_TO_PTR(lhs_in);
    bool view = kel_obj_array_is_view(lhs);
    switch (op) {
        case KEL_BINARY_OP_ADD:
            return view ? KEL_OBJ_NULL : array_add(lhs, rhs_in);
        case KEL_BINARY_OP_INPLACE_ADD:
            if (view) {
                return KEL_OBJ_NULL;
            }
            kel_obj_array_extend_from(lhs, rhs_in);
            return lhs_in;
        case KEL_BINARY_OP_MULTIPLY:
        case KEL_BINARY_OP_REVERSE_MULTIPLY: // n * array
        case KEL_BINARY_OP_INPLACE_MULTIPLY:
            return view ? KEL_OBJ_NULL : array_multiply(lhs, rhs_in, op == KEL_BINARY_OP_INPLACE_MULTIPLY);
        case KEL_BINARY_OP_CONTAINS:
            return array_contains(lhs, rhs_in);
        case KEL_BINARY_OP_LESS:
        case KEL_BINARY_OP_MORE:
        case KEL_BINARY_OP_EQUAL:
        case KEL_BINARY_OP_LESS_EQUAL:
        case KEL_BINARY_OP_MORE_EQUAL:
            return array_compare(op, lhs, rhs_in);
        default:
            return KEL_OBJ_NULL;
    }
}

// ---- Subscription ---------------------------------------------------------------------------------

// Replaces elements [start, stop) of an array or bytearray with the n
// elements at src. The source may lie in the array's own storage (b[1:1] = b,
// or a view of it): it is copied out first, before anything moves.
static void assign_range(kel_obj_array_t *o, size_t start, size_t stop, const byte *src, size_t n) {
    size_t size = kel_obj_array_itemsize(o);
    const byte *own = (const byte *)o->items;
    const byte *own_end = own + (o->len + o->free) * size;
    byte *tmp = nullptr;
    if (n > 0 && src < own_end && src + n * size > own) {
        tmp = (byte *)m_malloc_without_collect(n * size);
        memcpy(tmp, src, n * size);
        src = tmp;
    }
    size_t old = stop - start;
    size_t len = o->len;
    if (n > old) {
        size_t adj = n - old;
        if (adj > o->free) {
            size_t want = len + adj;
            if (want < len) {
                m_malloc_fail(SIZE_MAX);
            }
            kel_obj_array_reserve(o, want); // exactly: free becomes adj
        }
        byte *items = kel_obj_array_data(o);
        memmove(items + (stop + adj) * size, items + stop * size, (len - stop) * size);
        memcpy(items + start * size, src, n * size);
        o->len = len + adj;
        o->free -= adj;
    } else {
        byte *items = kel_obj_array_data(o);
        if (n > 0) {
            memcpy(items + start * size, src, n * size);
        }
        memmove(items + (start + n) * size, items + stop * size, (len - stop) * size);
        kel_obj_array_set_len(o, len - (old - n));
    }
    if (tmp != nullptr) {
        m_free(tmp);
    }
}

// A new view of elements [start, stop) of view o, sharing its storage.
static kel_obj_t view_slice(kel_obj_array_t *o, size_t start, size_t stop) {
    size_t offset = (size_t)o->free + start;
    if (offset > KEL_OBJ_ARRAY_FREE_MAX) {
        kel_raise_OverflowError_varg(KEL_ERROR_TEXT("memoryview offset too large"));
    }
    kel_obj_array_t *v = (kel_obj_array_t *)kel_obj_malloc_helper(sizeof(kel_obj_array_t), &kel_type_memoryview);
    *v = *o;
    v->free = offset;
    v->len = stop - start;
    return KEL_OBJ_FROM_PTR(v);
}

static kel_obj_t slice_subscr(kel_obj_array_t *o, kel_obj_t slice, kel_obj_t value) {
    kel_bound_slice_t b;
    if (!kel_seq_get_fast_slice_indexes(o->len, slice, &b)) {
        kel_raise_NotImplementedError(KEL_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
    }
    size_t start = (size_t)b.start, stop = (size_t)b.stop;
    bool view = kel_obj_array_is_view(o);
    int typecode = kel_obj_array_typecode(o);
    size_t size = kel_obj_array_itemsize(o);
    if (value == KEL_OBJ_SENTINEL) {
        if (view) {
            return view_slice(o, start, stop);
        }
        return kel_obj_array_new_of_type(o->base.type, typecode, stop - start,
                                         kel_obj_array_data(o) + start * size);
    }
    if (view && !(o->typecode & KEL_OBJ_ARRAY_FLAG)) {
        return KEL_OBJ_NULL; // read-only view: the runtime's TypeError
    }
    const byte *src = nullptr;
    size_t n = 0;
    if (value != KEL_OBJ_NULL) {
        kel_obj_array_t *src_arr = kel_obj_array_get(value);
        if (src_arr != nullptr) {
            if (kel_obj_array_itemsize(src_arr) != size) {
                kel_raise_ValueError(KEL_ERROR_TEXT("lhs and rhs should be compatible"));
            }
            src = kel_obj_array_data(src_arr);
            n = src_arr->len;
        } else if (kel_obj_is_type(value, &kel_type_bytes) && size == 1) {
            src = kel_obj_str_get_data_no_check(value, &n);
        } else {
            kel_raise_NotImplementedError(KEL_ERROR_TEXT("array/bytes required on right side"));
        }
    } else if (view) {
        return KEL_OBJ_NULL; // a view cannot lose elements
    }
    if (view) {
        if (n != stop - start) {
            kel_raise_ValueError(KEL_ERROR_TEXT("memoryview slice assignment changes its length"));
        }
        if (n > 0) {
            memmove(kel_obj_array_data(o) + start * size, src, n * size);
        }
        return kel_const_none;
    }
    assign_range(o, start, stop, src, n);
    return kel_const_none;
}

kel_obj_t kel_obj_array_subscr(kel_obj_t self_in, kel_obj_t index_in, kel_obj_t value) {
    kel_obj_array_t *o = KEL_OBJ_TO_PTR(self_in);
    if (kel_obj_is_type(index_in, &kel_type_slice)) {
        return slice_subscr(o, index_in, value);
    }
    const kel_obj_type_t *type = o->base.type;
    bool view = kel_obj_array_is_view(o);
    int typecode = kel_obj_array_typecode(o);
    size_t i = kel_get_index(type, o->len, index_in, false);
    if (value == KEL_OBJ_SENTINEL) {
        return kel_binary_get_val_array(typecode, kel_obj_array_data(o), i);
    }
    if (value == KEL_OBJ_NULL) {
        if (view) {
            return KEL_OBJ_NULL;
        }
        assign_range(o, i, i + 1, nullptr, 0);
        return kel_const_none;
    }
    if (view && !(o->typecode & KEL_OBJ_ARRAY_FLAG)) {
        return KEL_OBJ_NULL; // read-only view: the runtime's TypeError
    }
    byte scratch[8];
    convert_item(typecode, value, scratch);
    // The conversion may have run user code that resized the array.
    i = kel_get_index(type, o->len, index_in, false);
    size_t size = kel_obj_array_itemsize(o);
    memcpy(kel_obj_array_data(o) + i * size, scratch, size);
    return kel_const_none;
}

// ---- Iteration -------------------------------------------------------------------------------------

// Lives in the caller's 4-word iterator buffer. The array's length and
// storage are read again at every step, so the loop sees changes made
// during it and never reads past the end.
struct array_it_t {
    kel_obj_base_t base;
    kel_obj_t array;
    size_t cur;
};
static_assert(sizeof(array_it_t) <= sizeof(kel_obj_iter_buf_t), "array iterator fits the buffer");

static kel_obj_t array_it_iternext(kel_obj_t self_in) {
    array_it_t *it = KEL_OBJ_TO_PTR(self_in);
    kel_obj_array_t *o = KEL_OBJ_TO_PTR(it->array);
    if (it->cur >= o->len) {
        return KEL_OBJ_STOP_ITERATION;
    }
    return kel_binary_get_val_array(kel_obj_array_typecode(o), kel_obj_array_data(o), it->cur++);
}

static KEL_DEFINE_CONST_OBJ_TYPE(kel_type_array_it, KEL_QSTR_iterator, KEL_TYPE_FLAG_ITER_NEXT,
                                 iter, array_it_iternext);

kel_obj_t kel_obj_array_getiter(kel_obj_t o_in, kel_obj_iter_buf_t *iter_buf) {
    array_it_t *it = iter_buf != nullptr ? (array_it_t *)iter_buf : (array_it_t *)m_malloc(sizeof(array_it_t));
    it->base.type = &kel_type_array_it;
    it->array = o_in;
    it->cur = 0;
    return KEL_OBJ_FROM_PTR(it);
}

// ---- Buffer protocol -----------------------------------------------------------------------------

int kel_obj_array_get_buffer(kel_obj_t o_in, kel_buffer_info_t *bufinfo, unsigned flags) {
    kel_obj_array_t *o = KEL_OBJ_TO_PTR(o_in);
    if (kel_obj_array_is_view(o) && (flags & KEL_BUFFER_WRITE) && !(o->typecode & KEL_OBJ_ARRAY_FLAG)) {
        return 1;
    }
    int typecode = kel_obj_array_typecode(o);
    bufinfo->buf = kel_obj_array_data(o);
    bufinfo->len = o->len * kel_obj_array_itemsize(o);
    // Other modules know bytes as 'B'; the bytearray code is internal.
    bufinfo->typecode = typecode == KEL_BYTEARRAY_TYPECODE ? 'B' : typecode;
    return 0;
}
