// Calls: through the callee type's call slot, with the argument block the
// caller built (positionals, then key/value pairs). A star-argument call
// flattens its * and ** arguments into a new block on the Python stack; a
// block that outgrows its first estimate is freed and taken again at the
// same place with a larger size, so its contents stay where they are.
#include "py/runtime.h"

#include "py/objdict.h"

kel_obj_t kel_call_function_n_kw(kel_obj_t fun, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    // Callables are records almost always: their type without a call.
    const kel_obj_type_t *type =
        kel_obj_is_obj(fun) ? ((const kel_obj_base_t *)fun)->type : kel_obj_get_type(fun);
    if (KEL_LIKELY(KEL_OBJ_TYPE_HAS_SLOT(type, call))) {
        return KEL_OBJ_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
    }
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("'%q' object isn't callable"), (qstr)type->name);
}

kel_obj_t kel_call_function_0(kel_obj_t fun) {
    return kel_call_function_n_kw(fun, 0, 0, nullptr);
}

kel_obj_t kel_call_function_1(kel_obj_t fun, kel_obj_t arg) {
    return kel_call_function_n_kw(fun, 1, 0, &arg);
}

kel_obj_t kel_call_function_2(kel_obj_t fun, kel_obj_t arg1, kel_obj_t arg2) {
    kel_obj_t args[2] = {arg1, arg2};
    return kel_call_function_n_kw(fun, 2, 0, args);
}

kel_obj_t kel_call_method_n_kw(size_t n_args, size_t n_kw, const kel_obj_t *args) {
    // With self, the block is called from self on; without, from the first
    // argument on.
    size_t adjust = args[1] == KEL_OBJ_NULL ? 0 : 1;
    return kel_call_function_n_kw(args[0], n_args + adjust, n_kw, args + 2 - adjust);
}

kel_obj_t kel_call_function_1_protected(kel_obj_t fun, kel_obj_t arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_obj_t ret = kel_call_function_1(fun, arg);
        nlr_pop();
        return ret;
    }
    kel_obj_print_exception(&kel_plat_print, KEL_OBJ_FROM_PTR(nlr.ret_val));
    return KEL_OBJ_NULL;
}

// ---- Star-argument calls -------------------------------------------------------------

// The argument block under construction, on the Python stack.
struct arg_block_t {
    kel_obj_t *items;
    size_t alloc; // words
    size_t len;   // words in use
};

// Room for n more words, growing in place at the top of the Python stack.
static void block_ensure(arg_block_t *b, size_t n) {
    if (b->len + n <= b->alloc) {
        return;
    }
    size_t alloc = KEL_MAX(b->alloc * 2, b->len + n);
    kel_pystack_free(b->items);
    b->items = (kel_obj_t *)kel_pystack_alloc(alloc * sizeof(kel_obj_t));
    b->alloc = alloc;
}

static void block_push(arg_block_t *b, kel_obj_t o) {
    block_ensure(b, 1);
    b->items[b->len++] = o;
}

// A * argument: tuples and lists copied, anything else iterated.
static void push_star_arg(arg_block_t *b, kel_obj_t arg) {
    if (kel_obj_is_type(arg, &kel_type_tuple) || kel_obj_is_type(arg, &kel_type_list)) {
        size_t len;
        kel_obj_t *items;
        kel_obj_get_array(arg, &len, &items);
        block_ensure(b, len);
        for (size_t i = 0; i < len; i++) {
            b->items[b->len++] = items[i];
        }
        return;
    }
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(arg, &iter_buf);
    kel_obj_t item;
    while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        block_push(b, item);
    }
}

// A keyword name as the qstr object a callee compares with its parameters.
static kel_obj_t keyword_name(kel_obj_t key) {
    if (kel_obj_is_qstr(key)) {
        return key;
    }
    if (!kel_obj_is_str_or_bytes(key)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("keywords must be strings"));
    }
    size_t len;
    const char *data = (const char *)kel_obj_str_get_data_no_check(key, &len);
    return KEL_OBJ_NEW_QSTR(qstr_from_strn(data, len));
}

static void push_keyword(arg_block_t *b, kel_obj_t key, kel_obj_t value) {
    block_ensure(b, 2);
    b->items[b->len++] = keyword_name(key);
    b->items[b->len++] = value;
}

// A ** argument: a dict's table is read directly; any other mapping is
// asked for keys() and each value is read with __getitem__.
static void push_star_star_arg(arg_block_t *b, kel_obj_t mapping) {
    if (kel_obj_is_type(mapping, &kel_type_dict)) {
        kel_map_t *map = kel_obj_dict_get_map(mapping);
        for (size_t i = 0; i < map->alloc; i++) {
            if (kel_map_slot_is_filled(map, i)) {
                push_keyword(b, map->table[i].key, map->table[i].value);
            }
        }
        return;
    }
    kel_obj_t getitem[3];
    kel_load_method(mapping, KEL_QSTR___getitem__, getitem);
    kel_obj_t keys[2];
    kel_load_method(mapping, KEL_QSTR_keys, keys);
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(kel_call_method_n_kw(0, 0, keys), &iter_buf);
    kel_obj_t key;
    while ((key = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        getitem[2] = key;
        kel_obj_t value = kel_call_method_n_kw(1, 0, getitem);
        push_keyword(b, key, value);
    }
}

// Words a * or ** argument will add beyond its own slot, when known.
static size_t star_extra(kel_obj_t arg, bool star_star) {
    kel_obj_t len_obj;
    if (star_star) {
        if (!kel_obj_is_type(arg, &kel_type_dict)) {
            return 0;
        }
        size_t len = kel_obj_dict_get_map(arg)->used;
        return len == 0 ? 0 : 2 * (len - 1);
    }
    len_obj = kel_obj_len_maybe(arg);
    if (len_obj == KEL_OBJ_NULL || !kel_obj_is_small_int(len_obj)) {
        return 0;
    }
    kel_int_t len = kel_obj_small_int_value(len_obj);
    return len > 1 ? (size_t)(len - 1) : 0;
}

// Bit i of the star map marks positional i (a small int holds 31 bits).
static inline bool is_star(kel_uint_t star_map, size_t i) {
    return i < 31 && (star_map & ((kel_uint_t)1 << i)) != 0;
}

kel_obj_t kel_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const kel_obj_t *args) {
    size_t n_args = n_args_n_kw & 0xff;
    size_t n_kw = (n_args_n_kw >> 8) & 0xff;
    kel_obj_t fun = args[0];
    const kel_obj_t *pos = args + 1 + (have_self ? 1 : 0);
    const kel_obj_t *kw = pos + n_args;
    kel_uint_t star_map = (kel_uint_t)kel_obj_small_int_value(kw[2 * n_kw]);

    // First estimate: every argument as given, plus what the star arguments
    // are known to hold.
    size_t estimate = (have_self ? 1 : 0) + n_args + 2 * n_kw;
    for (size_t i = 0; i < n_args; i++) {
        if (is_star(star_map, i)) {
            estimate += star_extra(pos[i], false);
        }
    }
    for (size_t i = 0; i < n_kw; i++) {
        if (kw[2 * i] == KEL_OBJ_NULL) {
            estimate += star_extra(kw[2 * i + 1], true);
        }
    }

    arg_block_t b;
    b.alloc = estimate > 0 ? estimate : 1;
    b.items = (kel_obj_t *)kel_pystack_alloc(b.alloc * sizeof(kel_obj_t));
    b.len = 0;
    // A method block's self slot is NULL when the attribute was a plain
    // value (a module's function): then there is no self to pass.
    if (have_self && args[1] != KEL_OBJ_NULL) {
        b.items[b.len++] = args[1];
    }
    for (size_t i = 0; i < n_args; i++) {
        if (is_star(star_map, i)) {
            push_star_arg(&b, pos[i]);
        } else {
            block_push(&b, pos[i]);
        }
    }
    size_t n_pos = b.len;
    for (size_t i = 0; i < n_kw; i++) {
        if (kw[2 * i] == KEL_OBJ_NULL) {
            push_star_star_arg(&b, kw[2 * i + 1]);
        } else {
            push_keyword(&b, kw[2 * i], kw[2 * i + 1]);
        }
    }
    kel_obj_t ret = kel_call_function_n_kw(fun, n_pos, (b.len - n_pos) / 2, b.items);
    kel_pystack_free(b.items);
    return ret;
}
