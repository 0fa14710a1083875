// list, the core part (see objlist.h).
#include "py/objlist.h"

#include <cstring>

#include "py/malloc.h"
#include "py/runtime.h"

// Spare room a list keeps when it grows, so appends are amortised.
#define LIST_MIN_ALLOC (4)

kel_obj_t kel_obj_new_list(size_t n, kel_obj_t *items) {
    kel_obj_list_t *o = (kel_obj_list_t *)kel_obj_malloc_helper(sizeof(kel_obj_list_t), &kel_type_list);
    size_t alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    o->items = m_new(kel_obj_t, alloc);
    o->alloc = alloc;
    o->len = n;
    for (size_t i = 0; i < n; i++) {
        o->items[i] = items != nullptr ? items[i] : kel_const_none;
    }
    return KEL_OBJ_FROM_PTR(o);
}

void kel_obj_list_append(kel_obj_t self_in, kel_obj_t arg) {
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(self_in);
    if (self->len >= self->alloc) {
        size_t alloc = self->alloc * 2;
        self->items = m_renew(kel_obj_t, self->items, self->alloc, alloc);
        self->alloc = alloc;
    }
    self->items[self->len++] = arg;
}

void kel_obj_list_get(kel_obj_t self_in, size_t *len, kel_obj_t **items) {
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(self_in);
    *len = self->len;
    *items = self->items;
}

void kel_obj_list_shrink_by(kel_obj_t self_in, size_t n) {
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(self_in);
    self->len -= n;
    memset(self->items + self->len, 0, n * sizeof(kel_obj_t)); // drop the references
}

static kel_obj_t list_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(self_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL: return KEL_OBJ_NEW_BOOL(self->len != 0);
        case KEL_UNARY_OP_LEN: return kel_obj_new_small_int((kel_int_t)self->len);
        default: return KEL_OBJ_NULL;
    }
}

static kel_obj_t list_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(self_in);
    if (value == KEL_OBJ_NULL) {
        return KEL_OBJ_NULL; // deletion comes with the full type
    }
    size_t i = kel_get_index(self->base.type, self->len, index, false);
    if (value == KEL_OBJ_SENTINEL) {
        return self->items[i];
    }
    self->items[i] = value;
    return kel_const_none;
}

// The iterator lives in the caller's 4-word buffer: {type, list, index}.
struct list_it_t {
    kel_obj_base_t base;
    kel_iternext_fun_t iternext;
    kel_obj_t list;
    size_t cur;
};

static kel_obj_t list_it_iternext(kel_obj_t self_in) {
    list_it_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_obj_list_t *list = KEL_OBJ_TO_PTR(self->list);
    if (self->cur >= list->len) {
        return KEL_OBJ_STOP_ITERATION;
    }
    return list->items[self->cur++];
}

static kel_obj_t list_getiter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(list_it_t) <= sizeof(kel_obj_iter_buf_t), "fits the iterator buffer");
    list_it_t *it = (list_it_t *)iter_buf;
    it->base.type = &kel_type_polymorph_iter;
    it->iternext = list_it_iternext;
    it->list = self_in;
    it->cur = 0;
    return KEL_OBJ_FROM_PTR(it);
}

static void list_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_obj_list_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_print_str(print, "[");
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            kel_print_str(print, ", ");
        }
        kel_obj_print_helper(print, self->items[i], PRINT_REPR);
    }
    kel_print_str(print, "]");
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_list, KEL_QSTR_list, KEL_TYPE_FLAG_NONE,
                          print, list_print,
                          unary_op, list_unary_op,
                          subscr, list_subscr,
                          iter, list_getiter);
