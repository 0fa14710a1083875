// The views of a dict: keys(), values() and items() (see objdict.h), and
// the iterator that dicts and views share.
#include "py/malloc.h"
#include "py/objdict.h"
#include "py/runtime.h"

// Presents the keys, values or items of a dict as live objects that copy no entries. A view
// records the dict and a kind, and iterating over it creates an iterator that adds a slot cursor.
// Each step passes that cursor to dict_iter_next, and the kind decides whether the key, the value
// or a new pair comes back. Printing a view uses the same iterator, and a dict's own iteration
// enters here with the keys kind.
static const qstr view_names[] = {KEL_QSTR_dict_items, KEL_QSTR_dict_keys, KEL_QSTR_dict_values};

// ---- Iterator --------------------------------------------------------------------------

static kel_obj_t dict_view_it_iternext(kel_obj_t self_in) {
    kel_obj_dict_view_it_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_map_elem_t *elem = dict_iter_next((kel_obj_dict_t *)KEL_OBJ_TO_PTR(self->dict), &self->cur);
    if (elem == nullptr) {
        return KEL_OBJ_STOP_ITERATION;
    }
    switch (self->kind) {
        case KEL_DICT_VIEW_KEYS:
            return elem->key;
        case KEL_DICT_VIEW_VALUES:
            return elem->value;
        // Items are the remaining kind. The pair is a new tuple on each step, so it stays as it
        // was if the dict later changes.
        default: {
            kel_obj_t pair[2] = {elem->key, elem->value};
            return kel_obj_new_tuple(2, pair);
        }
    }
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_dict_view_it, KEL_QSTR_iterator, KEL_TYPE_FLAG_ITER_NEXT,
                          iter, dict_view_it_iternext);

kel_obj_t kel_obj_new_dict_view_it(kel_obj_t dict, kel_dict_view_kind_t kind,
                                   kel_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(kel_obj_dict_view_it_t) <= sizeof(kel_obj_iter_buf_t), "fits the iterator buffer");
    // A caller's buffer avoids an allocation but must outlive the iterator. Without one, a block
    // of the full buffer size is taken from the heap.
    kel_obj_dict_view_it_t *it = iter_buf != nullptr
                                     ? (kel_obj_dict_view_it_t *)iter_buf
                                     : (kel_obj_dict_view_it_t *)m_malloc(sizeof(kel_obj_iter_buf_t));
    it->base.type = &kel_type_dict_view_it;
    it->kind = kind;
    it->dict = dict;
    it->cur = 0;
    return KEL_OBJ_FROM_PTR(it);
}

// ---- Views --------------------------------------------------------------------------------

kel_obj_t kel_obj_new_dict_view(kel_obj_t dict, kel_dict_view_kind_t kind) {
    kel_obj_dict_view_t *o =
        (kel_obj_dict_view_t *)kel_obj_malloc_helper(sizeof(kel_obj_dict_view_t), &kel_type_dict_view);
    o->dict = dict;
    o->kind = kind;
    return KEL_OBJ_FROM_PTR(o);
}

static kel_obj_t dict_view_getiter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf) {
    kel_obj_dict_view_t *self = KEL_OBJ_TO_PTR(self_in);
    return kel_obj_new_dict_view_it(self->dict, self->kind, iter_buf);
}

static void dict_view_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_obj_dict_view_t *self = KEL_OBJ_TO_PTR(self_in);
    // The kind is the index into view_names, so that table must keep the order of the enum: items
    // 0, keys 1, values 2.
    kel_printf(print, "%q([", view_names[self->kind]);
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = dict_view_getiter(self_in, &iter_buf);
    kel_obj_t item;
    bool first = true;
    while ((item = dict_view_it_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        if (!first) {
            kel_print_str(print, ", ");
        }
        first = false;
        kel_obj_print_helper(print, item, PRINT_REPR);
    }
    kel_print_str(print, "])");
}

static kel_obj_t dict_view_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    kel_obj_dict_view_t *self = KEL_OBJ_TO_PTR(self_in);
    // A values view hashes by its own address, so two views of one dict count as different keys.
    if (op == KEL_UNARY_OP_HASH && self->kind == KEL_DICT_VIEW_VALUES) {
        return kel_obj_new_small_int((kel_int_t)self_in);
    }
    // Length and truth are the dict's; a keys or items view is unhashable.
    const kel_obj_type_t *type = kel_obj_get_type(self->dict);
    // Other operations go to the dict's own slot, so len() of any view is the current number of
    // entries.
    return KEL_OBJ_TYPE_GET_SLOT(type, unary_op)(op, self->dict);
}

static kel_obj_t dict_view_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    kel_obj_dict_view_t *self = KEL_OBJ_TO_PTR(lhs);
    // Membership in a keys view is one table lookup instead of a walk over the entries.
    if (op == KEL_BINARY_OP_CONTAINS && self->kind == KEL_DICT_VIEW_KEYS) {
        kel_map_t *map = kel_obj_dict_get_map(self->dict);
        return KEL_OBJ_NEW_BOOL(kel_map_lookup(map, rhs, KEL_MAP_LOOKUP) != nullptr);
    }
    // Anything else, `in` on values and items included, falls back to the
    // generic forms (iteration for `in`).
    return KEL_OBJ_NULL;
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_dict_view, KEL_QSTR_dict_view, KEL_TYPE_FLAG_NONE,
                          print, dict_view_print,
                          unary_op, dict_view_unary_op,
                          binary_op, dict_view_binary_op,
                          iter, dict_view_getiter);
