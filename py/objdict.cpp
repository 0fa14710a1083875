// dict and OrderedDict (see objdict.h): construction, the read-only guard,
// lookup and mutation methods, update, operators, printing and iteration.
#include "py/objdict.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/runtime.h"

// ---- Records ---------------------------------------------------------------------

void kel_obj_dict_init(kel_obj_dict_t *dict, size_t n_args) {
    // The caller supplies the storage, so only the type word and the map are set up here. The type
    // is fixed to plain dict; an ordered record has to come from new_dict_of_type instead.
    dict->base.type = &kel_type_dict;
    kel_map_init(&dict->map, n_args);
}

// A new empty dict of type (ordered for OrderedDict).
static kel_obj_dict_t *new_dict_of_type(const kel_obj_type_t *type, size_t n) {
    kel_obj_dict_t *o = (kel_obj_dict_t *)kel_obj_malloc_helper(sizeof(kel_obj_dict_t), type);
    kel_map_init(&o->map, n);
    // dict_iter_next and dict_popitem test this flag, not the type, to tell an ordered array from
    // a hash table. It is set after the map is initialised and before any entry is stored, because
    // entries already placed by hash would not be in insertion order.
    if (type == &kel_type_ordereddict) {
        o->map.is_ordered = 1;
    }
    return o;
}

kel_obj_t kel_obj_new_dict(size_t n_args) {
    return KEL_OBJ_FROM_PTR(new_dict_of_type(&kel_type_dict, n_args));
}

// Both built-in types use the same constructor, so one comparison of the make_new slot recognises
// either. An instance of a class deriving from dict needs native_dict instead, which reaches the
// record inside it.
bool kel_obj_is_dict_or_ordereddict(kel_obj_t o) {
    // Immediate values such as small integers have no object header, so the type word may be read
    // only after this test.
    if (!kel_obj_is_obj(o)) {
        return false;
    }
    const kel_obj_type_t *type = ((kel_obj_base_t *)o)->type;
    return KEL_OBJ_TYPE_HAS_SLOT(type, make_new) &&
           KEL_OBJ_TYPE_GET_SLOT(type, make_new) == kel_obj_dict_make_new;
}

// The dict record behind o: o itself or the native part of an instance of a
// class deriving from dict; NULL for anything else.
static kel_obj_dict_t *native_dict(kel_obj_t o) {
    if (kel_obj_is_dict_or_ordereddict(o)) {
        return KEL_OBJ_TO_PTR(o);
    }
    kel_obj_t native = kel_obj_cast_to_native_base(o, &kel_type_dict);
    return native == KEL_OBJ_NULL ? nullptr : (kel_obj_dict_t *)KEL_OBJ_TO_PTR(native);
}

// Callers run this before they touch the table: the adding and removing modes of kel_map_lookup
// change it themselves, so a check after the lookup would come too late.
void kel_ensure_not_fixed(const kel_obj_dict_t *dict) {
    if (dict->map.is_fixed) {
        kel_raise_msg(&kel_type_TypeError, nullptr);
    }
}

// The map keeps the count, so no walk is needed. The argument is cast straight to a dict record,
// so it must be one, not an instance of a deriving class.
size_t kel_obj_dict_len(kel_obj_t self_in) {
    return kel_obj_dict_get_map(self_in)->used;
}

kel_obj_t kel_obj_dict_get(kel_obj_t self_in, kel_obj_t key) {
    // This lookup mode never adds an entry. A missing key gives KEL_OBJ_NULL, which differs from a
    // stored None, so dict_get and dict_subscr can each decide what absence means.
    kel_map_elem_t *elem = kel_map_lookup(kel_obj_dict_get_map(self_in), key, KEL_MAP_LOOKUP);
    return elem == nullptr ? KEL_OBJ_NULL : elem->value;
}

kel_obj_t kel_obj_dict_store(kel_obj_t self_in, kel_obj_t key, kel_obj_t value) {
    kel_obj_dict_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_ensure_not_fixed(self);
    // The lookup returns the existing slot or a newly added one, so one assignment serves both
    // insertion and overwriting. Storing 1 and then 2 under the same key leaves one entry holding
    // 2.
    kel_map_lookup(&self->map, key, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

kel_obj_t kel_obj_dict_delete(kel_obj_t self_in, kel_obj_t key) {
    kel_obj_dict_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_ensure_not_fixed(self);
    kel_map_elem_t *elem = kel_map_lookup(&self->map, key, KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem == nullptr) {
        kel_raise_type_arg(&kel_type_KeyError, key);
    }
    // The lookup has already removed the key, but the slot can still be written. Clearing its
    // value keeps the dead slot from referring to the object.
    elem->value = KEL_OBJ_NULL;
    return self_in;
}

kel_obj_t kel_obj_dict_copy(kel_obj_t self_in) {
    kel_obj_dict_t *self = KEL_OBJ_TO_PTR(self_in);
    // The type comes from self, so copying an OrderedDict gives a record whose type agrees with
    // its ordered table.
    kel_obj_dict_t *copy = (kel_obj_dict_t *)kel_obj_malloc_helper(sizeof(kel_obj_dict_t), self->base.type);
    kel_map_copy(&copy->map, &self->map);
    return KEL_OBJ_FROM_PTR(copy);
}

// The cursor is a slot index that starts at 0, not a count of entries seen. The returned pointer
// holds only until the table changes, so callers copy what they still need before running code
// that could do that.
kel_map_elem_t *dict_iter_next(kel_obj_dict_t *dict, size_t *cur) {
    // Re-read on every call: the table may have moved since the last one.
    kel_map_t *map = &dict->map;
    // Ordered entries sit packed at the front, so used bounds them; hashed entries may lie in any
    // allocated slot. With alloc 8 and entries in slots 2 and 5, successive calls return those
    // slots and leave the cursor at 3 and 6, then return NULL with it at 8.
    size_t limit = map->is_ordered ? map->used : map->alloc;
    for (size_t i = *cur; i < limit; i++) {
        if (kel_map_slot_is_filled(map, i)) {
            *cur = i + 1;
            return &map->table[i];
        }
    }
    *cur = limit;
    // The cursor now rests on the current limit, even if the table shrank below its old position.
    // Further calls keep returning NULL unless the limit grows, in which case the walk picks up
    // the new slots.
    return nullptr;
}

// ---- update -------------------------------------------------------------------------

// The two items of one update entry; ValueError unless it yields exactly two.
static void update_pair(kel_obj_t item, kel_obj_t *key, kel_obj_t *value) {
    // Tuples and lists are read in place by length; any length but two falls through to the
    // ValueError at the end.
    if (kel_obj_is_type(item, &kel_type_tuple) || kel_obj_is_type(item, &kel_type_list)) {
        size_t len;
        kel_obj_t *items;
        kel_obj_get_array(item, &len, &items);
        if (len == 2) {
            *key = items[0];
            *value = items[1];
            return;
        }
    } else {
        kel_obj_iter_buf_t iter_buf;
        kel_obj_t iter = kel_getiter(item, &iter_buf);
        *key = kel_iternext(iter);
        *value = *key == KEL_OBJ_STOP_ITERATION ? KEL_OBJ_STOP_ITERATION : kel_iternext(iter);
        // The third read proves that the iterator is exhausted. The string "ab" gives key "a" and
        // value "b"; "abc" fails because a third item arrives, and "a" fails because the value is
        // already the stop mark.
        if (*value != KEL_OBJ_STOP_ITERATION && kel_iternext(iter) == KEL_OBJ_STOP_ITERATION) {
            return;
        }
    }
    kel_raise_ValueError(KEL_ERROR_TEXT("dict update sequence has wrong length"));
}

// Stores every entry of other: a dict's entries, or the pairs an iterable yields.
static void dict_update_from(kel_obj_dict_t *self, kel_obj_t other) {
    if (kel_obj_is_dict_or_ordereddict(other)) {
        kel_obj_dict_t *src = KEL_OBJ_TO_PTR(other);
        // Updating a dict from itself would change nothing, and returning here avoids storing into
        // the table being walked.
        if (src == self) {
            return;
        }
        size_t cur = 0;
        kel_map_elem_t *elem;
        while ((elem = dict_iter_next(src, &cur)) != nullptr) {
            kel_obj_t key = elem->key, value = elem->value; // the store may move src's table
            kel_map_lookup(&self->map, key, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
        }
        return;
    }
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(other, &iter_buf);
    kel_obj_t item;
    while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        kel_obj_t key, value;
        // Each pair is stored before the next is read. If a later entry is malformed, the earlier
        // ones stay in the dict, and a repeated key keeps its last value.
        update_pair(item, &key, &value);
        kel_map_lookup(&self->map, key, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
}

// update([other], **kwargs) with the positional part in args (at most one).
static void dict_update_impl(kel_obj_dict_t *self, size_t n_args, const kel_obj_t *args, kel_map_t *kwargs) {
    if (n_args > 1) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("update expected at most 1 argument, got %d"), (int)n_args);
    }
    // The guard comes before the arguments are looked at, so even an update with nothing to store
    // raises on a read-only dict.
    kel_ensure_not_fixed(self);
    if (n_args == 1) {
        dict_update_from(self, args[0]);
    }
    if (kwargs == nullptr) {
        return;
    }
    // Keywords are applied after the positional part and therefore win: update({'a': 1}, a=2)
    // leaves 2 under 'a'. The walk covers all allocated slots, so empty ones have to be skipped.
    for (size_t i = 0; i < kwargs->alloc; i++) {
        if (kel_map_slot_is_filled(kwargs, i)) {
            kel_map_lookup(&self->map, kwargs->table[i].key, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
                kwargs->table[i].value;
        }
    }
}

static kel_obj_t dict_update(size_t n_args, const kel_obj_t *args, kel_map_t *kwargs) {
    // args[0] is the dict itself and is left out of the count, so update(x, y) reports 2
    // arguments.
    dict_update_impl((kel_obj_dict_t *)KEL_OBJ_TO_PTR(args[0]), n_args - 1, args + 1, kwargs);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update);

// ---- Construction ------------------------------------------------------------------------

kel_obj_t kel_obj_dict_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                const kel_obj_t *args) {
    // The dict starts empty and its arguments go through dict_update_impl, so the constructor
    // follows the same rules as update, including the limit of one positional argument.
    kel_obj_dict_t *dict = new_dict_of_type(type, 0);
    if (n_args > 0 || n_kw > 0) {
        kel_map_t kwargs;
        // Keyword arguments follow the positional ones as alternating names and values, which
        // matches the layout of map entries, so the map wraps them without copying. With n_args 1
        // and n_kw 2, args[1] to args[4] are read as two entries.
        kel_map_init_fixed_table(&kwargs, n_kw, (const kel_map_elem_t *)(args + n_args));
        dict_update_impl(dict, n_args, args, &kwargs);
    }
    return KEL_OBJ_FROM_PTR(dict);
}

// fromkeys(iterable[, value]), a class method: args[0] is the class.
static kel_obj_t dict_fromkeys(size_t n_args, const kel_obj_t *args) {
    const kel_obj_type_t *type = KEL_OBJ_TO_PTR(args[0]);
    // Every key receives this same object, not a copy, so a mutable value such as a list is shared
    // by all entries.
    kel_obj_t value = n_args > 2 ? args[2] : kel_const_none;
    kel_obj_t len = kel_obj_len_maybe(args[1]);
    // The length only reserves room: a list of 10 keys asks for 10 entries up front, while a
    // generator, having no length, starts at 0 and lets the table grow. Duplicate keys merely
    // leave some of the room unused.
    size_t n = len != KEL_OBJ_NULL && kel_obj_is_small_int(len) ? (size_t)kel_obj_small_int_value(len) : 0;
    bool native = KEL_OBJ_TYPE_HAS_SLOT(type, make_new) &&
                  KEL_OBJ_TYPE_GET_SLOT(type, make_new) == kel_obj_dict_make_new;
    // A class deriving from dict is constructed and filled like any mapping.
    kel_obj_t dict = native ? KEL_OBJ_FROM_PTR(new_dict_of_type(type, n)) : kel_call_function_0(args[0]);
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(args[1], &iter_buf);
    kel_obj_t key;
    while ((key = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        // kel_obj_dict_store needs a bare dict record. What a deriving class returned from its
        // call may not be one, so it is filled through general subscription.
        if (native) {
            kel_obj_dict_store(dict, key, value);
        } else {
            kel_obj_subscr(dict, key, value);
        }
    }
    return dict;
}
// The limits count the class as the first argument, so 3 means that a value was given; this is
// what the n_args > 2 test relies on.
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);
// dict_fromkeys reads the class from args[0], so the function is wrapped as a class method rather
// than listed bare in the method table.
static const kel_obj_static_class_method_t dict_fromkeys_obj = {{&kel_type_classmethod},
                                                                KEL_ROM_PTR(&dict_fromkeys_fun_obj)};

// ---- Lookup methods ----------------------------------------------------------------------

static kel_obj_t dict_get(size_t n_args, const kel_obj_t *args) {
    kel_obj_t value = kel_obj_dict_get(args[0], args[1]);
    // Only an absent key selects the default. A key that holds None returns None even when a
    // default was passed.
    if (value == KEL_OBJ_NULL) {
        return n_args > 2 ? args[2] : kel_const_none;
    }
    return value;
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);

static kel_obj_t dict_setdefault(size_t n_args, const kel_obj_t *args) {
    kel_obj_dict_t *self = KEL_OBJ_TO_PTR(args[0]);
    kel_ensure_not_fixed(self);
    kel_map_elem_t *elem = kel_map_lookup(&self->map, args[1], KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A NULL value marks an entry the lookup has just added. An existing entry is returned
    // unchanged even if it holds None, and the one lookup serves both the test and the insertion.
    if (elem->value == KEL_OBJ_NULL) {
        elem->value = n_args > 2 ? args[2] : kel_const_none;
    }
    return elem->value;
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);

static kel_obj_t dict_pop(size_t n_args, const kel_obj_t *args) {
    kel_obj_dict_t *self = KEL_OBJ_TO_PTR(args[0]);
    kel_ensure_not_fixed(self);
    kel_map_elem_t *elem = kel_map_lookup(&self->map, args[1], KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    // The default is returned only for an absent key; without one the miss becomes a KeyError.
    // Nothing has been removed on either path.
    if (elem == nullptr) {
        if (n_args > 2) {
            return args[2];
        }
        kel_raise_type_arg(&kel_type_KeyError, args[1]);
    }
    // The value has to be taken before the removed slot is cleared, since the slot is the only
    // place it is read from.
    kel_obj_t value = elem->value;
    elem->value = KEL_OBJ_NULL;
    return value;
}
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);

// The first entry in table order, or the newest one of an OrderedDict.
static kel_obj_t dict_popitem(kel_obj_t self_in) {
    kel_obj_dict_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_ensure_not_fixed(self);
    kel_map_t *map = &self->map;
    if (map->used == 0) {
        kel_raise_msg_varg(&kel_type_KeyError, KEL_ERROR_TEXT("popitem(): %q is empty"), (qstr)KEL_QSTR_dict);
    }
    // Ordered entries are packed, so with used 3 the newest is in slot 2 and the call below finds
    // it at once. A hashed table is scanned from slot 0. As used is not zero, an entry will be
    // found.
    size_t cur = map->is_ordered ? map->used - 1 : 0;
    kel_map_elem_t *elem = dict_iter_next(self, &cur);
    kel_obj_t items[2] = {elem->key, elem->value};
    // The pair first: without memory for it the entry stays in the dict.
    kel_obj_t pair = kel_obj_new_tuple(2, items);
    // Removing the last ordered entry moves nothing: lowering used takes it out of the walk, and
    // the slot is then overwritten. In a hashed table the map does the removal itself.
    if (map->is_ordered) {
        map->used--;
        elem->key = KEL_OBJ_SENTINEL;
        elem->value = KEL_OBJ_NULL;
    } else {
        kel_map_mark_removed(map, elem);
    }
    return pair;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);

// move_to_end(key, last=True), OrderedDict only.
static kel_obj_t dict_move_to_end(size_t n_args, const kel_obj_t *args, kel_map_t *kwargs) {
    // The order of this table fixes the indexes used below: vals[0] is the key and vals[1] is the
    // last flag.
    static const kel_arg_t allowed_args[] = {
        {KEL_QSTR_key, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_last, KEL_ARG_BOOL, {.u_bool = true}},
    };
    kel_arg_val_t vals[KEL_ARRAY_SIZE(allowed_args)];
    kel_arg_parse_all(n_args - 1, args + 1, kwargs, KEL_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // The method table is shared, so a plain dict has this method too. It must be refused here,
    // because the shifting below is valid only for a packed, ordered array.
    if (!kel_obj_is_type(args[0], &kel_type_ordereddict)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("argument '%q' must be %q, not %q"), (qstr)KEL_QSTR_self,
                                 (qstr)KEL_QSTR_OrderedDict, kel_obj_get_type_qstr(args[0]));
    }
    kel_obj_dict_t *self = KEL_OBJ_TO_PTR(args[0]);
    kel_map_t *map = &self->map;
    kel_map_elem_t *elem = kel_map_lookup(map, vals[0].u_obj, KEL_MAP_LOOKUP);
    if (elem == nullptr) {
        kel_raise_type_arg(&kel_type_KeyError, vals[0].u_obj);
    }
    // The lookup may have run __eq__; elem points into the table as it is now.
    size_t index = (size_t)(elem - map->table);
    kel_map_elem_t entry = *elem;
    // The entries between the old and new positions shift by one to close the gap, and the saved
    // copy fills the freed end. With used 4 and index 1, slots 2 and 3 move to 1 and 2, and the
    // entry goes into slot 3.
    if (vals[1].u_bool) {
        memmove(&map->table[index], &map->table[index + 1], (map->used - 1 - index) * sizeof(kel_map_elem_t));
        map->table[map->used - 1] = entry;
    } else {
        // Towards the front, only the entries before the old position shift up: index 2 moves
        // slots 0 and 1 to 1 and 2. Index 0 moves nothing. The regions overlap, which memmove
        // allows and memcpy does not.
        memmove(&map->table[1], &map->table[0], index * sizeof(kel_map_elem_t));
        map->table[0] = entry;
    }
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(dict_move_to_end_obj, 1, dict_move_to_end);

static kel_obj_t dict_clear(kel_obj_t self_in) {
    kel_obj_dict_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_ensure_not_fixed(self);
    kel_map_clear(&self->map);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);

static KEL_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, kel_obj_dict_copy);

static kel_obj_t dict_keys(kel_obj_t self_in) {
    // The view refers to the dict instead of copying its keys, so later changes show through it.
    // The values and items methods work the same way.
    return kel_obj_new_dict_view(self_in, KEL_DICT_VIEW_KEYS);
}
static KEL_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);

static kel_obj_t dict_values(kel_obj_t self_in) {
    return kel_obj_new_dict_view(self_in, KEL_DICT_VIEW_VALUES);
}
static KEL_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);

static kel_obj_t dict_items(kel_obj_t self_in) {
    return kel_obj_new_dict_view(self_in, KEL_DICT_VIEW_ITEMS);
}
static KEL_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);

static KEL_DEFINE_CONST_FUN_OBJ_2(dict_getitem_obj, kel_op_getitem);
static KEL_DEFINE_CONST_FUN_OBJ_3(dict_setitem_obj, kel_op_setitem);
static KEL_DEFINE_CONST_FUN_OBJ_2(dict_delitem_obj, kel_op_delitem);

// ---- Slots --------------------------------------------------------------------------------

static kel_obj_t dict_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    // The object may be an instance of a deriving class, so the record inside it is fetched first;
    // the helpers below cast their argument directly.
    kel_obj_dict_t *self = native_dict(self_in);
    if (self == nullptr) {
        return KEL_OBJ_NULL;
    }
    kel_obj_t dict = KEL_OBJ_FROM_PTR(self);
    // The value argument selects the operation: KEL_OBJ_NULL deletes, KEL_OBJ_SENTINEL reads, and
    // anything else is stored. Deleting or reading an absent key raises KeyError.
    if (value == KEL_OBJ_NULL) {
        kel_obj_dict_delete(dict, index);
    } else if (value != KEL_OBJ_SENTINEL) {
        kel_obj_dict_store(dict, index, value);
    } else {
        kel_obj_t v = kel_obj_dict_get(dict, index);
        if (v == KEL_OBJ_NULL) {
            kel_raise_type_arg(&kel_type_KeyError, index);
        }
        return v;
    }
    return kel_const_none;
}

static kel_obj_t dict_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    size_t len = kel_obj_dict_len(self_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL: return KEL_OBJ_NEW_BOOL(len != 0);
        case KEL_UNARY_OP_LEN: return kel_obj_new_small_int((kel_int_t)len);
        default: return KEL_OBJ_NULL; // no HASH: dicts are unhashable
    }
}

// Entries of two OrderedDicts pairwise equal, in order.
static bool ordered_equal(kel_obj_dict_t *a, kel_obj_dict_t *b) {
    size_t cur_a = 0, cur_b = 0;
    for (;;) {
        kel_map_elem_t *ea = dict_iter_next(a, &cur_a);
        kel_map_elem_t *eb = dict_iter_next(b, &cur_b);
        if (ea == nullptr || eb == nullptr) {
            // The pointers are equal here only when both walks ended together. If one dict has 2
            // entries and the other 3, the third round finds one NULL and gives false.
            return ea == eb;
        }
        // Copied out: the first comparison may change either table.
        kel_obj_t ka = ea->key, va = ea->value, kb = eb->key, vb = eb->value;
        if (!kel_obj_equal(ka, kb) || !kel_obj_equal(va, vb)) {
            return false;
        }
    }
}

// Every entry of a found in b with an equal value, and no more entries in b.
static bool plain_equal(kel_obj_dict_t *a, kel_obj_dict_t *b) {
    // Keys are unique within a table, so with equal counts it is enough to find each key of a in
    // b. Without this test, {1: 2} would equal {1: 2, 3: 4}.
    if (a->map.used != b->map.used) {
        return false;
    }
    size_t cur = 0;
    kel_map_elem_t *elem;
    while ((elem = dict_iter_next(a, &cur)) != nullptr) {
        // Both words are copied before the lookup, which may run a key's __eq__ and change the
        // table that elem points into.
        kel_obj_t key = elem->key, value = elem->value;
        kel_map_elem_t *other = kel_map_lookup(&b->map, key, KEL_MAP_LOOKUP);
        if (other == nullptr || !kel_obj_equal(value, other->value)) {
            return false;
        }
    }
    return true;
}

static kel_obj_t dict_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    kel_obj_dict_t *self = KEL_OBJ_TO_PTR(lhs);
    switch (op) {
        case KEL_BINARY_OP_CONTAINS:
            return KEL_OBJ_NEW_BOOL(kel_map_lookup(&self->map, rhs, KEL_MAP_LOOKUP) != nullptr);
        case KEL_BINARY_OP_EQUAL:
            // Order counts only when both sides are OrderedDict. Otherwise the right side must be
            // a plain dict, and position in the table plays no part.
            if (kel_obj_is_type(lhs, &kel_type_ordereddict) && kel_obj_is_type(rhs, &kel_type_ordereddict)) {
                return KEL_OBJ_NEW_BOOL(ordered_equal(self, (kel_obj_dict_t *)KEL_OBJ_TO_PTR(rhs)));
            }
            if (!kel_obj_is_type(rhs, &kel_type_dict)) {
                return kel_const_false;
            }
            return KEL_OBJ_NEW_BOOL(plain_equal(self, (kel_obj_dict_t *)KEL_OBJ_TO_PTR(rhs)));
        case KEL_BINARY_OP_OR: {
            // The result takes its type from the left side, and entries from the right win: {'a':
            // 1} | {'a': 2} gives {'a': 2}. The right side may also be an iterable of pairs, as
            // for update.
            kel_obj_t copy = kel_obj_dict_copy(lhs);
            dict_update_from((kel_obj_dict_t *)KEL_OBJ_TO_PTR(copy), rhs);
            return copy;
        }
        case KEL_BINARY_OP_INPLACE_OR:
            // This form writes into the left operand itself and so needs the guard; the plain form
            // writes only to its new copy.
            kel_ensure_not_fixed(self);
            dict_update_from(self, rhs);
            return lhs;
        default:
            return KEL_OBJ_NULL;
    }
}

// A key in JSON: strings as they are, anything else quoted.
static void print_json_key(const kel_print_t *print, kel_obj_t key) {
    if (kel_obj_is_str_or_bytes(key)) {
        kel_obj_print_helper(print, key, PRINT_JSON);
    } else {
        // JSON allows only strings as keys, so the number 1 is printed as "1". A string key gets
        // its quotes from its own JSON form.
        kel_print_str(print, "\"");
        kel_obj_print_helper(print, key, PRINT_JSON);
        kel_print_str(print, "\"");
    }
}

static void dict_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    kel_obj_dict_t *self = KEL_OBJ_TO_PTR(self_in);
    bool json = kind == PRINT_JSON;
    // JSON has no place for a type name, so only the other forms wrap the braces, as in
    // OrderedDict({...}).
    bool named = !json && self->base.type != &kel_type_dict;
    if (named) {
        kel_printf(print, "%q(", (qstr)self->base.type->name);
    }
    kel_print_str(print, "{");
    size_t cur = 0;
    kel_map_elem_t *elem;
    bool first = true;
    while ((elem = dict_iter_next(self, &cur)) != nullptr) {
        if (!first) {
            kel_print_str(print, kel_print_item_separator(print, kind));
        }
        first = false;
        kel_obj_t value = elem->value; // printing the key may change the table
        if (json) {
            print_json_key(print, elem->key);
        } else {
            // Keys and values use the repr form even when the dict is printed as a string, so a
            // string inside it keeps its quotes.
            kel_obj_print_helper(print, elem->key, PRINT_REPR);
        }
        kel_print_str(print, kel_print_key_separator(print, kind));
        kel_obj_print_helper(print, value, json ? PRINT_JSON : PRINT_REPR);
    }
    kel_print_str(print, "}");
    if (named) {
        kel_print_str(print, ")");
    }
}

static kel_obj_t dict_getiter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf) {
    // Iterating over a dict is iterating over its keys, so it shares the iterator used by the
    // views.
    return kel_obj_new_dict_view_it(self_in, KEL_DICT_VIEW_KEYS, iter_buf);
}

static const kel_map_elem_t dict_locals_dict_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___delitem__), KEL_ROM_PTR(&dict_delitem_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___getitem__), KEL_ROM_PTR(&dict_getitem_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___setitem__), KEL_ROM_PTR(&dict_setitem_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_clear), KEL_ROM_PTR(&dict_clear_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_copy), KEL_ROM_PTR(&dict_copy_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_fromkeys), KEL_ROM_PTR(&dict_fromkeys_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_get), KEL_ROM_PTR(&dict_get_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_items), KEL_ROM_PTR(&dict_items_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_keys), KEL_ROM_PTR(&dict_keys_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_move_to_end), KEL_ROM_PTR(&dict_move_to_end_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pop), KEL_ROM_PTR(&dict_pop_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_popitem), KEL_ROM_PTR(&dict_popitem_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_setdefault), KEL_ROM_PTR(&dict_setdefault_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_update), KEL_ROM_PTR(&dict_update_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_values), KEL_ROM_PTR(&dict_values_obj)},
};
static KEL_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_dict_table);

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_dict, KEL_QSTR_dict, KEL_TYPE_FLAG_JSON_PRINTABLE,
                          make_new, kel_obj_dict_make_new,
                          print, dict_print,
                          unary_op, dict_unary_op,
                          binary_op, dict_binary_op,
                          subscr, dict_subscr,
                          iter, dict_getiter,
                          locals_dict, &dict_locals_dict);

// Apart from the name and the parent, everything is shared with dict. The behaviour differs where
// the code tests this type or the map's ordered flag.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_ordereddict, KEL_QSTR_OrderedDict, KEL_TYPE_FLAG_JSON_PRINTABLE,
                          make_new, kel_obj_dict_make_new,
                          print, dict_print,
                          unary_op, dict_unary_op,
                          binary_op, dict_binary_op,
                          subscr, dict_subscr,
                          iter, dict_getiter,
                          parent, &kel_type_dict,
                          locals_dict, &dict_locals_dict);

// The empty read-only dict.
const kel_obj_dict_t kel_const_empty_dict_obj = {{&kel_type_dict}, {1, 1, 1, 0, 0, nullptr}};
