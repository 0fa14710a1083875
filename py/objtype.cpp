// The `type` type: type(obj), type(name, bases, dict) building a class
// record at run time, class attributes, class lookup along the bases,
// isinstance/issubclass and the __build_class__ behind the class statement.
#include "py/objtype.h"

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objdict.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// ---- Parents ------------------------------------------------------------------------

// The parent slot as an object word: a type, a tuple of types, or NULL.
static kel_obj_t type_parent(const kel_obj_type_t *type) {
    if (!KEL_OBJ_TYPE_HAS_SLOT(type, parent)) {
        return KEL_OBJ_NULL;
    }
    return KEL_OBJ_FROM_PTR(KEL_OBJ_TYPE_GET_SLOT(type, parent));
}

static bool is_tuple(kel_obj_t o) {
    return kel_obj_is_type(o, &kel_type_tuple);
}

// The native part of obj: an instance's sub-object, or a native object itself.
static kel_obj_t native_part(kel_obj_t obj) {
    const kel_obj_type_t *type = kel_obj_get_type(obj);
    if (kel_obj_type_is_class(type)) {
        return ((kel_obj_instance_t *)KEL_OBJ_TO_PTR(obj))->subobj[0];
    }
    return obj;
}

static bool is_native_fun(kel_obj_t member) {
    return kel_obj_is_obj(member) &&
           (((kel_obj_base_t *)member)->type->flags & KEL_TYPE_FLAG_NATIVE_FUN) != 0;
}

// ---- Class lookup ---------------------------------------------------------------------

// Turns a member found in found_in's dict into the dest pair.
static void lookup_found(kel_obj_class_lookup_t *lookup, const kel_obj_type_t *found_in,
                         kel_obj_t member) {
    bool native = !kel_obj_type_is_class(found_in);
    lookup->found_native = native;
    kel_obj_t *dest = lookup->dest;
    if (lookup->is_type || lookup->obj == nullptr) {
        // Class methods bind to the class looked up on; a native method of a
        // native base stays checked against its own type.
        const kel_obj_type_t *cls = (const kel_obj_type_t *)lookup->obj;
        if (cls == nullptr || (native && is_native_fun(member))) {
            cls = found_in;
        }
        kel_convert_member_lookup(KEL_OBJ_NULL, cls, member, dest);
        return;
    }
    if (kel_obj_is_type(member, &kel_type_property)) {
        dest[0] = member; // the instance lookup calls it
        return;
    }
    kel_obj_t self = KEL_OBJ_FROM_PTR(lookup->obj);
    if (native && is_native_fun(member)) {
        // A native method reads its own record: hand it the native part.
        self = native_part(self);
        kel_obj_assert_native_inited(self);
    }
    kel_convert_member_lookup(self, found_in, member, dest);
}

// True when a native base answers the slot named by slot_offset.
static bool native_has_slot(const kel_obj_type_t *type, size_t slot_offset) {
    return slot_offset != 0 && !kel_obj_type_is_class(type) &&
           ((const uint8_t *)type)[slot_offset] != 0;
}

// attr in one dict of the walk; a user class's dict is probed with the
// attribute's hash computed once for the whole walk.
static kel_map_elem_t *class_dict_lookup(kel_obj_class_lookup_t *lookup, kel_map_t *map) {
    if (map->is_fixed) {
        return kel_type_dict_lookup_fixed(map, lookup->attr);
    }
    if (lookup->attr_hash == 0) {
        lookup->attr_hash = (uint8_t)qstr_hash(lookup->attr);
    }
    return kel_map_lookup_qstr_hashed(map, lookup->attr, lookup->attr_hash);
}

void kel_obj_class_lookup(kel_obj_class_lookup_t *lookup, const kel_obj_type_t *type) {
    kel_assert(lookup->dest[0] == KEL_OBJ_NULL);
    kel_obj_t *dest = lookup->dest;
    for (;;) {
        if (native_has_slot(type, lookup->slot_offset)) {
            dest[0] = KEL_OBJ_SENTINEL;
            lookup->found_native = true;
            return;
        }
        if (KEL_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            kel_map_t *map = &KEL_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
            kel_map_elem_t *elem = class_dict_lookup(lookup, map);
            if (elem != nullptr) {
                lookup_found(lookup, type, elem->value);
                return;
            }
        }
        if (lookup->obj != nullptr && !lookup->is_type && !kel_obj_type_is_class(type) &&
            type != &kel_type_object && lookup->attr != KEL_QSTRnull) {
            // Attributes a native base serves through its attr slot.
            kel_obj_t sub = native_part(KEL_OBJ_FROM_PTR(lookup->obj));
            if (sub != KEL_OBJ_NATIVE_BASE_PLACEHOLDER) {
                kel_load_method_maybe(sub, lookup->attr, dest);
                if (dest[0] != KEL_OBJ_NULL) {
                    lookup->found_native = true;
                    return;
                }
            }
        }
        kel_obj_t parent = type_parent(type);
        if (parent == KEL_OBJ_NULL) {
            return;
        }
        if (is_tuple(parent)) {
            // Every base but the last depth first, then go on with the last.
            const kel_obj_tuple_t *bases = (const kel_obj_tuple_t *)parent;
            if (bases->len == 0) {
                return;
            }
            for (size_t i = 0; i + 1 < bases->len; i++) {
                const kel_obj_type_t *b = (const kel_obj_type_t *)bases->items[i];
                if (b == &kel_type_object) {
                    continue;
                }
                kel_cstack_check(); // chains of multiple bases recurse
                kel_obj_class_lookup(lookup, b);
                if (dest[0] != KEL_OBJ_NULL) {
                    return;
                }
            }
            type = (const kel_obj_type_t *)bases->items[bases->len - 1];
        } else {
            type = (const kel_obj_type_t *)parent;
        }
        if (type == &kel_type_object) {
            return; // object's dict is not part of this walk
        }
    }
}

// ---- Subclass tests ---------------------------------------------------------------------

bool kel_obj_is_subclass_fast(kel_obj_t object, kel_obj_t classinfo) {
    for (;;) {
        if (object == classinfo) {
            return true;
        }
        if (!kel_obj_is_type(object, &kel_type_type)) {
            return false;
        }
        kel_obj_t parent = type_parent((const kel_obj_type_t *)object);
        if (parent == KEL_OBJ_NULL) {
            return false;
        }
        if (!is_tuple(parent)) {
            object = parent;
            continue;
        }
        const kel_obj_tuple_t *bases = (const kel_obj_tuple_t *)parent;
        if (bases->len == 0) {
            return false;
        }
        kel_cstack_check();
        for (size_t i = 0; i + 1 < bases->len; i++) {
            if (kel_obj_is_subclass_fast(bases->items[i], classinfo)) {
                return true;
            }
        }
        object = bases->items[bases->len - 1];
    }
}

bool kel_obj_is_subclass(kel_obj_t object, kel_obj_t classinfo) {
    size_t len;
    const kel_obj_t *items;
    if (kel_obj_is_type(classinfo, &kel_type_type)) {
        len = 1;
        items = &classinfo;
    } else if (is_tuple(classinfo)) {
        len = ((const kel_obj_tuple_t *)classinfo)->len;
        items = ((const kel_obj_tuple_t *)classinfo)->items;
    } else {
        kel_raise_TypeError(KEL_ERROR_TEXT("classinfo must be a type or a tuple of types"));
    }
    for (size_t i = 0; i < len; i++) {
        kel_obj_t c = items[i];
        if (is_tuple(c)) {
            // Nested tuples are flattened, as Python does.
            kel_cstack_check();
            if (kel_obj_is_subclass(object, c)) {
                return true;
            }
            continue;
        }
        if (!kel_obj_is_type(c, &kel_type_type)) {
            kel_raise_TypeError(KEL_ERROR_TEXT("classinfo must be a type or a tuple of types"));
        }
        if (c == KEL_OBJ_FROM_PTR(&kel_type_object) || kel_obj_is_subclass_fast(object, c)) {
            return true;
        }
    }
    return false;
}

static kel_obj_t builtin_isinstance(kel_obj_t object, kel_obj_t classinfo) {
    return KEL_OBJ_NEW_BOOL(
        kel_obj_is_subclass(KEL_OBJ_FROM_PTR(kel_obj_get_type(object)), classinfo));
}
KEL_DEFINE_CONST_FUN_OBJ_2(kel_builtin_isinstance_obj, builtin_isinstance);

static kel_obj_t builtin_issubclass(kel_obj_t cls, kel_obj_t classinfo) {
    if (!kel_obj_is_type(cls, &kel_type_type)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return KEL_OBJ_NEW_BOOL(kel_obj_is_subclass(cls, classinfo));
}
KEL_DEFINE_CONST_FUN_OBJ_2(kel_builtin_issubclass_obj, builtin_issubclass);

// ---- Native bases ------------------------------------------------------------------------

// True when one native part can serve both native types.
static bool native_bases_share_layout(const kel_obj_type_t *a, const kel_obj_type_t *b) {
    return a == b || (KEL_OBJ_TYPE_HAS_SLOT(a, make_new) && KEL_OBJ_TYPE_HAS_SLOT(b, make_new) &&
                      KEL_OBJ_TYPE_GET_SLOT(a, make_new) == KEL_OBJ_TYPE_GET_SLOT(b, make_new));
}

// Counts distinct native bases reachable from type into *found (at most 2 are
// kept: enough to tell a conflict).
static void collect_native_bases(const kel_obj_type_t *type, const kel_obj_type_t **found,
                                 size_t *n) {
    for (;;) {
        if (!kel_obj_type_is_class(type)) {
            if (type == &kel_type_object) {
                return;
            }
            for (size_t i = 0; i < *n && i < 2; i++) {
                if (native_bases_share_layout(found[i], type)) {
                    // The same native base met along another chain, or one
                    // built by the same constructor (KeyError and ValueError):
                    // one native part serves both. Keep the more derived.
                    if (kel_obj_is_subclass_fast(KEL_OBJ_FROM_PTR(type),
                                                 KEL_OBJ_FROM_PTR(found[i]))) {
                        found[i] = type;
                    }
                    return;
                }
            }
            if (*n < 2) {
                found[*n] = type;
            }
            *n += 1;
            return;
        }
        kel_obj_t parent = type_parent(type);
        if (parent == KEL_OBJ_NULL) {
            return;
        }
        if (!is_tuple(parent)) {
            type = (const kel_obj_type_t *)parent;
            continue;
        }
        const kel_obj_tuple_t *bases = (const kel_obj_tuple_t *)parent;
        kel_cstack_check();
        for (size_t i = 0; i < bases->len; i++) {
            collect_native_bases((const kel_obj_type_t *)bases->items[i], found, n);
        }
        return;
    }
}

size_t kel_obj_instance_count_native_bases(const kel_obj_type_t *type,
                                           const kel_obj_type_t **native_base) {
    if (kel_obj_type_is_class(type) && !(type->flags & KEL_TYPE_FLAG_NATIVE_BASE)) {
        // Every instantiation and attribute store asks: answered by the
        // flag the class got when it was made.
        if (native_base != nullptr) {
            *native_base = nullptr;
        }
        return 0;
    }
    const kel_obj_type_t *found[2] = {nullptr, nullptr};
    size_t n = 0;
    collect_native_bases(type, found, &n);
    if (native_base != nullptr) {
        *native_base = n == 0 ? nullptr : found[n > 2 ? 1 : n - 1];
    }
    return n;
}

// ---- Special accessors -------------------------------------------------------------------

// dest gets attr looked up on value's type (bound to value); every exception
// is swallowed. Classes are never accessors: their methods are not the
// methods of their type.
static void lookup_on_type_protected(kel_obj_t value, qstr attr, kel_obj_t *dest) {
    dest[0] = KEL_OBJ_NULL;
    dest[1] = KEL_OBJ_NULL;
    if (!kel_obj_is_obj(value) || kel_obj_is_type(value, &kel_type_type)) {
        return;
    }
    const kel_obj_type_t *type = kel_obj_get_type(value);
    if (!kel_obj_type_is_class(type)) {
        kel_load_method_protected(value, attr, dest, true);
        return;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_obj_class_lookup_t lookup = {
            (kel_obj_instance_t *)KEL_OBJ_TO_PTR(value), attr, 0, dest, false, false};
        kel_obj_class_lookup(&lookup, type);
        nlr_pop();
    } else {
        dest[0] = KEL_OBJ_NULL;
        dest[1] = KEL_OBJ_NULL;
    }
}

bool kel_obj_is_special_accessor(kel_obj_t value) {
    if (kel_obj_is_type(value, &kel_type_property)) {
        return true;
    }
    static const uint16_t names[] = {KEL_QSTR___get__, KEL_QSTR___set__, KEL_QSTR___delete__};
    for (size_t i = 0; i < KEL_ARRAY_SIZE(names); i++) {
        kel_obj_t dest[2];
        lookup_on_type_protected(value, names[i], dest);
        if (dest[0] != KEL_OBJ_NULL) {
            return true;
        }
    }
    return false;
}

// ---- Class creation ----------------------------------------------------------------------

// The slots every class record holds, in this order; parent and protocol
// follow when the class has them.
#define CLASS_FIXED_SLOTS (10)

static kel_obj_type_t *new_class_record(qstr name, uint16_t flags, kel_obj_dict_t *dict,
                                        const kel_obj_tuple_t *bases) {
    const void *protocol = nullptr;
    if (bases->len > 0) {
        const kel_obj_type_t *first = (const kel_obj_type_t *)bases->items[0];
        protocol = KEL_OBJ_TYPE_GET_SLOT_OR_NULL(first, protocol);
    }
    size_t n_slots = CLASS_FIXED_SLOTS + (bases->len > 0 ? 1 : 0) + (protocol != nullptr ? 1 : 0);
    // One word after the slots: the members size hint (kel_class_members_hint).
    kel_obj_type_t *t =
        (kel_obj_type_t *)kel_obj_malloc_helper(KEL_OBJ_TYPE_SIZE(n_slots + 1), &kel_type_type);
    t->flags = flags;
    t->name = (uint16_t)name;
    KEL_OBJ_TYPE_SET_SLOT(t, make_new, kel_obj_instance_make_new, 0);
    KEL_OBJ_TYPE_SET_SLOT(t, print, kel_obj_instance_print, 1);
    KEL_OBJ_TYPE_SET_SLOT(t, call, kel_obj_instance_call, 2);
    KEL_OBJ_TYPE_SET_SLOT(t, unary_op, kel_obj_instance_unary_op, 3);
    KEL_OBJ_TYPE_SET_SLOT(t, binary_op, kel_obj_instance_binary_op, 4);
    KEL_OBJ_TYPE_SET_SLOT(t, attr, kel_obj_instance_attr, 5);
    KEL_OBJ_TYPE_SET_SLOT(t, subscr, kel_obj_instance_subscr, 6);
    t->slot_index_iter = 8;
    t->slots[7].getiter = kel_obj_instance_getiter;
    KEL_OBJ_TYPE_SET_SLOT(t, buffer, kel_obj_instance_get_buffer, 8);
    KEL_OBJ_TYPE_SET_SLOT(t, locals_dict, dict, 9);
    if (bases->len > 0) {
        // The only base itself, or the whole tuple.
        const void *parent = bases->len == 1 ? (const void *)bases->items[0] : (const void *)bases;
        KEL_OBJ_TYPE_SET_SLOT(t, parent, parent, 10);
    }
    if (protocol != nullptr) {
        KEL_OBJ_TYPE_SET_SLOT(t, protocol, protocol, 11);
    }
    return t;
}

size_t *kel_class_members_hint(const kel_obj_type_t *cls) {
    size_t n_slots = CLASS_FIXED_SLOTS + (cls->slot_index_parent != 0 ? 1 : 0) +
                     (cls->slot_index_protocol != 0 ? 1 : 0);
    if (!kel_obj_type_is_class(cls) || cls->slot_index_locals_dict != CLASS_FIXED_SLOTS ||
        KEL_OBJ_TYPE_GET_SLOT(cls, make_new) != kel_obj_instance_make_new) {
        return nullptr; // not a record built here (a fixed test double)
    }
    return (size_t *)&((kel_obj_type_t *)cls)->slots[n_slots];
}

// Checks the bases; returns the flags they give the new class (and marks
// user-class bases as subclassed).
static uint16_t check_bases(const kel_obj_tuple_t *bases) {
    uint16_t flags = KEL_TYPE_FLAG_CLASS_INSTANCES | KEL_TYPE_FLAG_EQ_IRREFLEXIVE |
                     KEL_TYPE_FLAG_EQ_ANY_OTHER_TYPE | KEL_TYPE_FLAG_EQ_TRIES_NE;
    for (size_t i = 0; i < bases->len; i++) {
        kel_obj_t b = bases->items[i];
        if (!kel_obj_is_type(b, &kel_type_type)) {
            kel_raise_TypeError_varg(KEL_ERROR_TEXT("bases must be types, not '%q'"),
                                     kel_obj_get_type_qstr(b));
        }
        kel_obj_type_t *base = (kel_obj_type_t *)KEL_OBJ_TO_PTR(b);
        if (!KEL_OBJ_TYPE_HAS_SLOT(base, make_new)) {
            kel_raise_TypeError_varg(KEL_ERROR_TEXT("type '%q' isn't an acceptable base type"),
                                     (qstr)base->name);
        }
        if (kel_obj_type_is_class(base)) {
            base->flags |= KEL_TYPE_FLAG_SUBCLASSED; // a class record lives on the heap
            flags |= base->flags & KEL_TYPE_FLAG_NATIVE_BASE;
        } else if (base != &kel_type_object) {
            flags |= KEL_TYPE_FLAG_NATIVE_BASE;
        }
        flags |= base->flags & KEL_TYPE_FLAG_SPECIAL_ACCESSORS;
    }
    return flags;
}

// Entries whose value has __set_name__: (value, key) pairs, the first kept
// in place, the rest in a list on the heap.
struct set_name_list_t {
    kel_obj_t first[2];
    kel_obj_t rest; // a list, or NULL
};

static void set_name_remember(set_name_list_t *l, kel_obj_t value, kel_obj_t key) {
    if (l->first[0] == KEL_OBJ_NULL) {
        l->first[0] = value;
        l->first[1] = key;
        return;
    }
    if (l->rest == KEL_OBJ_NULL) {
        l->rest = kel_obj_new_list(0, nullptr);
    }
    kel_obj_list_append(l->rest, value);
    kel_obj_list_append(l->rest, key);
}

static void set_name_call(kel_obj_t cls, kel_obj_t value, kel_obj_t key) {
    kel_obj_t call[4];
    kel_load_method(value, KEL_QSTR___set_name__, call);
    call[2] = cls;
    call[3] = key;
    kel_call_method_n_kw(2, 0, call);
}

static void set_name_call_all(kel_obj_t cls, const set_name_list_t *l) {
    if (l->first[0] == KEL_OBJ_NULL) {
        return;
    }
    set_name_call(cls, l->first[0], l->first[1]);
    if (l->rest != KEL_OBJ_NULL) {
        // Re-read each step: a __set_name__ could hold on to the list.
        const kel_obj_list_t *rest = (const kel_obj_list_t *)KEL_OBJ_TO_PTR(l->rest);
        for (size_t i = 0; i + 1 < rest->len; i += 2) {
            set_name_call(cls, rest->items[i], rest->items[i + 1]);
        }
    }
}

// Step over the class dict: accessor flag, __set_name__ candidates, and a
// plain-function __new__ turned into a static method.
static void scan_class_dict(kel_obj_type_t *t, kel_map_t *map, set_name_list_t *set_names) {
    for (size_t i = 0; i < map->alloc; i++) {
        if (!kel_map_slot_is_filled(map, i)) {
            continue;
        }
        kel_obj_t key = map->table[i].key;
        kel_obj_t value = map->table[i].value;
        if (!(t->flags & KEL_TYPE_FLAG_SPECIAL_ACCESSORS) && kel_obj_is_special_accessor(value)) {
            t->flags |= KEL_TYPE_FLAG_SPECIAL_ACCESSORS;
        }
        kel_obj_t dest[2];
        lookup_on_type_protected(value, KEL_QSTR___set_name__, dest);
        if (dest[0] != KEL_OBJ_NULL) {
            set_name_remember(set_names, value, key);
        }
    }
}

static bool is_python_function(kel_obj_t o) {
    return kel_obj_is_obj(o) &&
           (kel_obj_is_type(o, &kel_type_fun_bc) || kel_obj_is_type(o, &kel_type_closure));
}

static kel_obj_t new_staticmethod(kel_obj_t fun) {
    kel_obj_static_class_method_t *o = (kel_obj_static_class_method_t *)kel_obj_malloc_helper(
        sizeof(kel_obj_static_class_method_t), &kel_type_staticmethod);
    o->fun = fun;
    return KEL_OBJ_FROM_PTR(o);
}

static bool is_class_dict(kel_obj_t d) {
    return kel_obj_is_type(d, &kel_type_dict) || kel_obj_is_type(d, &kel_type_ordereddict);
}

// type(name, bases, dict).
static kel_obj_t type_new_class(kel_obj_t name_in, kel_obj_t bases_in, kel_obj_t dict_in) {
    if (!kel_obj_is_str(name_in)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("type() argument 1 must be str"));
    }
    if (!is_tuple(bases_in)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("type() argument 2 must be tuple"));
    }
    if (!is_class_dict(dict_in)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("type() argument 3 must be dict"));
    }
    qstr name = kel_obj_str_get_qstr(name_in);
    if (name > 0xFFFF) {
        // The type record keeps its name in 16 bits.
        kel_raise_RuntimeError(KEL_ERROR_TEXT("too many names for a new class"));
    }
    const kel_obj_tuple_t *bases = (const kel_obj_tuple_t *)KEL_OBJ_TO_PTR(bases_in);
    uint16_t flags = check_bases(bases);
    kel_obj_dict_t *dict = (kel_obj_dict_t *)KEL_OBJ_TO_PTR(dict_in);
    kel_obj_type_t *t = new_class_record(name, flags, dict, bases);

    set_name_list_t set_names = {{KEL_OBJ_NULL, KEL_OBJ_NULL}, KEL_OBJ_NULL};
    scan_class_dict(t, &dict->map, &set_names);

    if (kel_obj_instance_count_native_bases(t, nullptr) > 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }
    // __new__ is called with the class as its first argument, never bound.
    kel_map_elem_t *elem =
        dict->map.is_fixed
            ? nullptr
            : kel_map_lookup(&dict->map, KEL_OBJ_NEW_QSTR(KEL_QSTR___new__), KEL_MAP_LOOKUP);
    if (elem != nullptr && is_python_function(elem->value)) {
        elem->value = new_staticmethod(elem->value);
    }
    kel_obj_t cls = KEL_OBJ_FROM_PTR(t);
    set_name_call_all(cls, &set_names);
    return cls;
}

// ---- The type type --------------------------------------------------------------------

static kel_obj_t type_make_new(const kel_obj_type_t *type_in, size_t n_args, size_t n_kw,
                               const kel_obj_t *args) {
    KEL_UNUSED(type_in);
    kel_arg_check_num_sig(n_args, n_kw, KEL_OBJ_FUN_MAKE_SIG(1, 3, false));
    switch (n_args) {
    case 1:
        return KEL_OBJ_FROM_PTR(kel_obj_get_type(args[0]));
    case 3:
        return type_new_class(args[0], args[1], args[2]);
    default:
        kel_raise_TypeError(KEL_ERROR_TEXT("type() takes 1 or 3 arguments"));
    }
}

static void type_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    KEL_UNUSED(kind);
    const kel_obj_type_t *self = (const kel_obj_type_t *)KEL_OBJ_TO_PTR(self_in);
    kel_printf(print, "<class '%q'>", (qstr)self->name);
}

static kel_obj_t type_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    const kel_obj_type_t *self = (const kel_obj_type_t *)KEL_OBJ_TO_PTR(self_in);
    if (!KEL_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("cannot create '%q' instances"), (qstr)self->name);
    }
    return KEL_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

// A read-only copy of map as a new dict.
static kel_obj_t read_only_dict_copy(const kel_map_t *map) {
    kel_obj_dict_t *d = (kel_obj_dict_t *)KEL_OBJ_TO_PTR(kel_obj_new_dict(0));
    kel_map_copy(&d->map, map);
    d->map.is_fixed = 1;
    return KEL_OBJ_FROM_PTR(d);
}

static kel_obj_t type_bases(const kel_obj_type_t *self) {
    if (self == &kel_type_object) {
        return kel_const_empty_tuple;
    }
    kel_obj_t parent = type_parent(self);
    if (parent == KEL_OBJ_NULL) {
        kel_obj_t object = KEL_OBJ_FROM_PTR(&kel_type_object);
        return kel_obj_new_tuple(1, &object);
    }
    if (is_tuple(parent)) {
        return parent;
    }
    return kel_obj_new_tuple(1, &parent);
}

static void type_attr_load(const kel_obj_type_t *self, qstr attr, kel_obj_t *dest) {
    if (attr == KEL_QSTR___name__) {
        dest[0] = KEL_OBJ_NEW_QSTR(self->name);
        return;
    }
    if (attr == KEL_QSTR___dict__) {
        if (!KEL_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
            dest[0] = KEL_OBJ_FROM_PTR(&kel_const_empty_dict_obj);
        } else {
            dest[0] = read_only_dict_copy(&KEL_OBJ_TYPE_GET_SLOT(self, locals_dict)->map);
        }
        return;
    }
    if (attr == KEL_QSTR___bases__) {
        dest[0] = type_bases(self);
        return;
    }
    kel_obj_class_lookup_t lookup = {(kel_obj_instance_t *)self, attr, 0, dest, true, false};
    kel_obj_class_lookup(&lookup, self);
    if (dest[0] == KEL_OBJ_NULL && kel_obj_type_is_class(self)) {
        // What every class inherits from object (__init__, __new__).
        kel_map_t *map = &KEL_OBJ_TYPE_GET_SLOT(&kel_type_object, locals_dict)->map;
        kel_map_elem_t *elem = kel_map_lookup(map, KEL_OBJ_NEW_QSTR(attr), KEL_MAP_LOOKUP);
        if (elem != nullptr) {
            kel_convert_member_lookup(KEL_OBJ_NULL, &kel_type_object, elem->value, dest);
        }
    }
}

// Store (value non-NULL) or delete; success clears dest[0].
static void type_attr_store(kel_obj_type_t *self, qstr attr, kel_obj_t *dest) {
    if (!KEL_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
        return;
    }
    kel_obj_dict_t *dict = KEL_OBJ_TYPE_GET_SLOT(self, locals_dict);
    if (dict->map.is_fixed) {
        return; // a native type's table in flash
    }
    kel_obj_t value = dest[1];
    kel_obj_t key = KEL_OBJ_NEW_QSTR(attr);
    if (value == KEL_OBJ_NULL) {
        kel_map_elem_t *elem = kel_map_lookup(&dict->map, key, KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
        if (elem != nullptr) {
            elem->value = KEL_OBJ_NULL;
            dest[0] = KEL_OBJ_NULL;
        }
        return;
    }
    if (!(self->flags & KEL_TYPE_FLAG_SPECIAL_ACCESSORS) && kel_obj_is_special_accessor(value)) {
        // Subclasses copied the flag when they were made: they would miss
        // the new accessor.
        if (self->flags & KEL_TYPE_FLAG_SUBCLASSED) {
            kel_raise_AttributeError(
                KEL_ERROR_TEXT("can't add a special method to an already-subclassed class"));
        }
        self->flags |= KEL_TYPE_FLAG_SPECIAL_ACCESSORS;
    }
    kel_obj_dict_store(KEL_OBJ_FROM_PTR(dict), key, value);
    dest[0] = KEL_OBJ_NULL;
}

static void type_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    kel_obj_type_t *self = (kel_obj_type_t *)KEL_OBJ_TO_PTR(self_in);
    if (dest[0] == KEL_OBJ_NULL) {
        type_attr_load(self, attr, dest);
    } else {
        type_attr_store(self, attr, dest);
    }
}

// clang-format off
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_type, KEL_QSTR_type, KEL_TYPE_FLAG_NONE,
                          make_new, type_make_new,
                          print, type_print,
                          call, type_call,
                          attr, type_attr);
// clang-format on

// ---- __build_class__ -----------------------------------------------------------------------

// Runs body with a fresh dict as the locals (restored also when it raises).
static kel_obj_t run_class_body(kel_obj_t body, kel_obj_t dict) {
    kel_nlr_jump_callback_node_globals_locals_t saved;
    saved.globals = kel_globals_get();
    saved.locals = kel_locals_get();
    nlr_push_jump_callback(&saved.callback, kel_globals_locals_set_from_nlr_jump_callback);
    kel_locals_set((kel_obj_dict_t *)KEL_OBJ_TO_PTR(dict));
    kel_obj_t ret = kel_call_function_0(body);
    nlr_pop_jump_callback(true);
    return ret;
}

// The metaclass: a metaclass= keyword, else type without bases and the type
// of the first base otherwise. Any other keyword is refused.
static kel_obj_t class_metaclass(size_t n_bases, const kel_obj_t *bases, kel_map_t *kw_args) {
    kel_obj_t meta = KEL_OBJ_NULL;
    if (kw_args != nullptr) {
        for (size_t i = 0; i < kw_args->alloc; i++) {
            if (!kel_map_slot_is_filled(kw_args, i)) {
                continue;
            }
            kel_obj_t key = kw_args->table[i].key;
            if (key != KEL_OBJ_NEW_QSTR(KEL_QSTR_metaclass)) {
                kel_raise_TypeError_varg(KEL_ERROR_TEXT("unexpected keyword argument '%q'"),
                                         kel_obj_str_get_qstr(key));
            }
            meta = kw_args->table[i].value;
        }
    }
    if (meta != KEL_OBJ_NULL) {
        return meta;
    }
    if (n_bases == 0) {
        return KEL_OBJ_FROM_PTR(&kel_type_type);
    }
    return KEL_OBJ_FROM_PTR(kel_obj_get_type(bases[0]));
}

static kel_obj_t builtin___build_class__(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    kel_obj_t body = args[0];
    kel_obj_t name = args[1];
    kel_obj_t meta = class_metaclass(n_args - 2, args + 2, kw_args);
    kel_obj_t bases = kel_obj_new_tuple(n_args - 2, args + 2);
    kel_obj_t dict = kel_obj_new_dict(0);
    kel_obj_t cell = run_class_body(body, dict);
    kel_obj_t meta_args[3] = {name, bases, dict};
    kel_obj_t cls = kel_call_function_n_kw(meta, 3, 0, meta_args);
    if (kel_obj_is_type(cell, &kel_type_cell)) {
        // A method used super() or __class__: it sees the new class.
        kel_obj_cell_set(cell, cls);
    }
    return cls;
}
KEL_DEFINE_CONST_FUN_OBJ_KW(kel_builtin___build_class___obj, 2, builtin___build_class__);
