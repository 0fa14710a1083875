// tuple, the core part: the record is kel_obj_tuple_t (py/obj.h), items
// inline. Creation, iteration, length, hashing, indexing and printing; the
// methods, comparisons and slicing complete it.
#include <cstring>

#include "py/malloc.h"
#include "py/runtime.h"

const kel_obj_tuple_t kel_const_empty_tuple_obj = {{&kel_type_tuple}, 0, {}};

kel_obj_t kel_obj_new_tuple(size_t n, const kel_obj_t *items) {
    if (n == 0) {
        return kel_const_empty_tuple;
    }
    kel_obj_tuple_t *t = (kel_obj_tuple_t *)kel_obj_malloc_helper(
        m_array_bytes(sizeof(kel_obj_t), n) + sizeof(kel_obj_tuple_t), &kel_type_tuple);
    t->len = n;
    if (items != nullptr) {
        memcpy(t->items, items, n * sizeof(kel_obj_t));
    }
    return KEL_OBJ_FROM_PTR(t);
}

static kel_obj_t tuple_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    kel_obj_tuple_t *self = KEL_OBJ_TO_PTR(self_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(self->len != 0);
        case KEL_UNARY_OP_LEN:
            return kel_obj_new_small_int((kel_int_t)self->len);
        case KEL_UNARY_OP_HASH: {
            // Equal tuples hash alike: the items' hashes folded in order.
            kel_uint_t hash = (kel_uint_t)self->len;
            for (size_t i = 0; i < self->len; i++) {
                hash = hash * 1000003u ^ kel_obj_hash(self->items[i]);
            }
            return kel_obj_new_small_int((kel_int_t)(hash >> 1));
        }
        default:
            return KEL_OBJ_NULL;
    }
}

static kel_obj_t tuple_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    if (value != KEL_OBJ_SENTINEL) {
        return KEL_OBJ_NULL; // immutable
    }
    kel_obj_tuple_t *self = KEL_OBJ_TO_PTR(self_in);
    return self->items[kel_get_index(self->base.type, self->len, index, false)];
}

// The iterator lives in the caller's 4-word buffer: {type, next, tuple, index}.
struct tuple_it_t {
    kel_obj_base_t base;
    kel_iternext_fun_t iternext;
    kel_obj_tuple_t *tuple;
    size_t cur;
};

static kel_obj_t tuple_it_iternext(kel_obj_t self_in) {
    tuple_it_t *self = KEL_OBJ_TO_PTR(self_in);
    if (self->cur >= self->tuple->len) {
        return KEL_OBJ_STOP_ITERATION;
    }
    return self->tuple->items[self->cur++];
}

kel_obj_t kel_obj_tuple_getiter(kel_obj_t o_in, kel_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(tuple_it_t) <= sizeof(kel_obj_iter_buf_t), "fits the iterator buffer");
    tuple_it_t *it = (tuple_it_t *)iter_buf;
    it->base.type = &kel_type_polymorph_iter;
    it->iternext = tuple_it_iternext;
    it->tuple = KEL_OBJ_TO_PTR(o_in);
    it->cur = 0;
    return KEL_OBJ_FROM_PTR(it);
}

static void tuple_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_obj_tuple_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_print_str(print, "(");
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            kel_print_str(print, ", ");
        }
        kel_obj_print_helper(print, self->items[i], PRINT_REPR);
    }
    kel_print_str(print, self->len == 1 ? ",)" : ")");
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_tuple, KEL_QSTR_tuple, KEL_TYPE_FLAG_NONE,
                          print, tuple_print,
                          unary_op, tuple_unary_op,
                          subscr, tuple_subscr,
                          iter, kel_obj_tuple_getiter);
