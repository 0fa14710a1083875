// dict, the core part (see objdict.h): a map behind a type word, with
// subscription, length and printing.
#include "py/objdict.h"

#include "py/malloc.h"
#include "py/runtime.h"

void kel_obj_dict_init(kel_obj_dict_t *dict, size_t n_args) {
    dict->base.type = &kel_type_dict;
    kel_map_init(&dict->map, n_args);
}

kel_obj_t kel_obj_new_dict(size_t n_args) {
    kel_obj_dict_t *o = (kel_obj_dict_t *)kel_obj_malloc_helper(sizeof(kel_obj_dict_t), &kel_type_dict);
    kel_map_init(&o->map, n_args);
    return KEL_OBJ_FROM_PTR(o);
}

size_t kel_obj_dict_len(kel_obj_t self_in) {
    return kel_obj_dict_get_map(self_in)->used;
}

kel_obj_t kel_obj_dict_get(kel_obj_t self_in, kel_obj_t key) {
    kel_map_elem_t *elem = kel_map_lookup(kel_obj_dict_get_map(self_in), key, KEL_MAP_LOOKUP);
    return elem == nullptr ? KEL_OBJ_NULL : elem->value;
}

kel_obj_t kel_obj_dict_store(kel_obj_t self_in, kel_obj_t key, kel_obj_t value) {
    kel_map_t *map = kel_obj_dict_get_map(self_in);
    if (map->is_fixed) {
        kel_raise_TypeError(KEL_ERROR_TEXT("dict is read-only"));
    }
    kel_map_lookup(map, key, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

kel_obj_t kel_obj_dict_delete(kel_obj_t self_in, kel_obj_t key) {
    kel_map_t *map = kel_obj_dict_get_map(self_in);
    if (map->is_fixed) {
        kel_raise_TypeError(KEL_ERROR_TEXT("dict is read-only"));
    }
    kel_map_elem_t *elem = kel_map_lookup(map, key, KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem == nullptr) {
        kel_raise_type_arg(&kel_type_KeyError, key);
    }
    elem->value = KEL_OBJ_NULL;
    return self_in;
}

static kel_obj_t dict_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    if (value == KEL_OBJ_NULL) {
        return kel_obj_dict_delete(self_in, index);
    }
    if (value != KEL_OBJ_SENTINEL) {
        return kel_obj_dict_store(self_in, index, value), kel_const_none;
    }
    kel_obj_t v = kel_obj_dict_get(self_in, index);
    if (v == KEL_OBJ_NULL) {
        kel_raise_type_arg(&kel_type_KeyError, index);
    }
    return v;
}

static kel_obj_t dict_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    size_t len = kel_obj_dict_len(self_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL: return KEL_OBJ_NEW_BOOL(len != 0);
        case KEL_UNARY_OP_LEN: return kel_obj_new_small_int((kel_int_t)len);
        default: return KEL_OBJ_NULL;
    }
}

static void dict_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_map_t *map = kel_obj_dict_get_map(self_in);
    kel_print_str(print, "{");
    bool first = true;
    for (size_t i = 0; i < map->alloc; i++) {
        if (!kel_map_slot_is_filled(map, i)) {
            continue;
        }
        if (!first) {
            kel_print_str(print, ", ");
        }
        first = false;
        kel_obj_print_helper(print, map->table[i].key, PRINT_REPR);
        kel_print_str(print, ": ");
        kel_obj_print_helper(print, map->table[i].value, PRINT_REPR);
    }
    kel_print_str(print, "}");
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_dict, KEL_QSTR_dict, KEL_TYPE_FLAG_NONE,
                          print, dict_print,
                          unary_op, dict_unary_op,
                          subscr, dict_subscr);
