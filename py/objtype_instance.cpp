// Instances of classes: creation (__new__, __init__, the native part),
// attribute load/store/delete with properties and descriptors, and the
// generic slots that map each operation onto its special method or onto
// the native base.
#include <cstring>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objtype.h"
#include "py/runtime.h"

static kel_obj_instance_t *as_instance(kel_obj_t o) {
    return (kel_obj_instance_t *)KEL_OBJ_TO_PTR(o);
}

// Class lookup of attr on self's class, bound to self, for the given slot.
static void instance_lookup(kel_obj_t self_in, qstr attr, size_t slot_offset, kel_obj_t *dest,
                            bool *found_native = nullptr) {
    dest[0] = KEL_OBJ_NULL;
    dest[1] = KEL_OBJ_NULL;
    kel_obj_class_lookup_t lookup = {as_instance(self_in), attr, slot_offset, dest, false, false};
    kel_obj_class_lookup(&lookup, as_instance(self_in)->base.type);
    if (found_native != nullptr) {
        *found_native = lookup.found_native;
    }
}

// Calls what a lookup found: a method pair gets its self first.
static kel_obj_t call_found(const kel_obj_t *dest, size_t n_args, size_t n_kw,
                            const kel_obj_t *args) {
    if (dest[1] == KEL_OBJ_NULL) {
        return kel_call_function_n_kw(dest[0], n_args, n_kw, args);
    }
    return kel_call_method_self_n_kw(dest[0], dest[1], n_args, n_kw, args);
}

// The constructed native part of an instance (NotImplementedError before).
static kel_obj_t instance_subobj(kel_obj_t self_in) {
    kel_obj_t sub = as_instance(self_in)->subobj[0];
    kel_obj_assert_native_inited(sub);
    return sub;
}

// ---- Native parts --------------------------------------------------------------------

kel_obj_t kel_obj_cast_to_native_base(kel_obj_t obj, const kel_obj_type_t *native_type) {
    const kel_obj_type_t *type = kel_obj_get_type(obj);
    if (type == native_type) {
        return obj;
    }
    if (kel_obj_type_is_class(type) && !kel_obj_type_is_class(native_type) &&
        native_type != &kel_type_object &&
        kel_obj_is_subclass_fast(KEL_OBJ_FROM_PTR(type), KEL_OBJ_FROM_PTR(native_type))) {
        // Never hand out the placeholder: callers read the result as their
        // own record.
        kel_obj_t sub = as_instance(obj)->subobj[0];
        kel_obj_assert_native_inited(sub);
        return sub;
    }
    return KEL_OBJ_NULL;
}

void kel_obj_assert_native_inited(kel_obj_t native_obj) {
    if (native_obj == KEL_OBJ_NATIVE_BASE_PLACEHOLDER) {
        kel_raise_NotImplementedError(
            KEL_ERROR_TEXT("native base used before super().__init__() was called"));
    }
}

static bool is_exception_constructor(const kel_obj_type_t *type) {
    return KEL_OBJ_TYPE_GET_SLOT(type, make_new) == kel_obj_exception_make_new;
}

// The native part built with the constructor arguments. An exception keeps
// only the positional ones, as Python's BaseException does.
static kel_obj_t native_construct(const kel_obj_type_t *native_base, size_t n_args, size_t n_kw,
                                  const kel_obj_t *args) {
    if (is_exception_constructor(native_base)) {
        n_kw = 0;
    }
    return KEL_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
}

// The placeholder's call: (instance, args...) with keywords.
static kel_obj_t native_base_init_wrapper(size_t n_args, const kel_obj_t *args,
                                          kel_map_t *kw_args) {
    kel_obj_t self = args[0];
    const kel_obj_type_t *native_base = nullptr;
    if (!kel_obj_type_is_class(kel_obj_get_type(self)) ||
        kel_obj_instance_count_native_bases(kel_obj_get_type(self), &native_base) == 0) {
        kel_raise_TypeError(KEL_ERROR_TEXT("native base initialiser needs an instance"));
    }
    size_t n_pos = n_args - 1;
    size_t n_kw = kw_args == nullptr ? 0 : kw_args->used;
    size_t n_words = n_pos + 2 * n_kw;
    kel_obj_t *a = n_words == 0 ? nullptr : m_new(kel_obj_t, n_words);
    if (n_pos > 0) {
        memcpy(a, args + 1, n_pos * sizeof(kel_obj_t));
    }
    size_t k = n_pos;
    for (size_t i = 0; kw_args != nullptr && i < kw_args->alloc; i++) {
        if (kel_map_slot_is_filled(kw_args, i)) {
            a[k++] = kw_args->table[i].key;
            a[k++] = kw_args->table[i].value;
        }
    }
    as_instance(self)->subobj[0] = native_construct(native_base, n_pos, n_kw, a);
    if (a != nullptr) {
        m_free(a);
    }
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_KW(kel_native_base_init_wrapper_obj, 1, native_base_init_wrapper);

// ---- Creation -------------------------------------------------------------------------

kel_obj_t kel_obj_new_instance(const kel_obj_type_t *class_, const kel_obj_type_t **native_base) {
    const kel_obj_type_t *nb = nullptr;
    size_t n = kel_obj_instance_count_native_bases(class_, &nb);
    kel_assert(n <= 1); // a layout conflict is refused when the class is made
    kel_obj_instance_t *o = (kel_obj_instance_t *)kel_obj_malloc_helper(
        sizeof(kel_obj_instance_t) + n * sizeof(kel_obj_t), class_);
    kel_map_init(&o->members, 0);
    if (n > 0) {
        // An exception part exists from the start, as in Python, so that an
        // instance can be raised (its traceback recorded) before or
        // without __init__; it is rebuilt with the constructor's arguments.
        o->subobj[0] = is_exception_constructor(nb) ? native_construct(nb, 0, 0, nullptr)
                                                    : KEL_OBJ_NATIVE_BASE_PLACEHOLDER;
    }
    if (native_base != nullptr) {
        *native_base = nb;
    }
    return KEL_OBJ_FROM_PTR(o);
}

// A user __new__(cls, *args, **kwargs).
static kel_obj_t call_user_new(const kel_obj_t *dest, const kel_obj_type_t *cls, size_t n_args,
                               size_t n_kw, const kel_obj_t *args) {
    size_t n_words = 1 + n_args + 2 * n_kw;
    kel_obj_t *a = m_new(kel_obj_t, n_words);
    a[0] = KEL_OBJ_FROM_PTR(cls);
    memcpy(a + 1, args, (n_words - 1) * sizeof(kel_obj_t));
    kel_obj_t o = call_found(dest, 1 + n_args, n_kw, a);
    m_free(a);
    return o;
}

kel_obj_t kel_obj_instance_make_new(const kel_obj_type_t *self, size_t n_args, size_t n_kw,
                                    const kel_obj_t *args) {
    kel_assert(kel_obj_type_is_class(self));
    kel_obj_t dest[2] = {KEL_OBJ_NULL, KEL_OBJ_NULL};
    kel_obj_class_lookup_t lookup = {(kel_obj_instance_t *)self,
                                     KEL_QSTR___new__,
                                     KEL_CLASS_SLOT_OFFSET(make_new),
                                     dest,
                                     true,
                                     false};
    kel_obj_class_lookup(&lookup, self);
    kel_obj_t o;
    const kel_obj_type_t *native_base = nullptr;
    if (dest[0] != KEL_OBJ_NULL && dest[0] != KEL_OBJ_SENTINEL) {
        o = call_user_new(dest, self, n_args, n_kw, args);
        if (kel_obj_get_type(o) != self) {
            return o; // another class's object: not ours to initialise
        }
        kel_obj_instance_count_native_bases(self, &native_base);
    } else {
        o = kel_obj_new_instance(self, &native_base);
    }
    if (native_base != nullptr && is_exception_constructor(native_base)) {
        // Python's BaseException.__new__ keeps the arguments.
        as_instance(o)->subobj[0] = native_construct(native_base, n_args, n_kw, args);
        native_base = nullptr;
    }
    instance_lookup(o, KEL_QSTR___init__, 0, dest);
    if (dest[0] != KEL_OBJ_NULL) {
        kel_obj_t ret = call_found(dest, n_args, n_kw, args);
        if (ret != kel_const_none) {
            kel_raise_TypeError_varg(KEL_ERROR_TEXT("__init__() should return None, not '%q'"),
                                     kel_obj_get_type_qstr(ret));
        }
    }
    kel_obj_instance_t *inst = as_instance(o);
    if (native_base != nullptr && inst->subobj[0] == KEL_OBJ_NATIVE_BASE_PLACEHOLDER) {
        // __init__ did not call super().__init__(): build it with the same arguments.
        inst->subobj[0] = native_construct(native_base, n_args, n_kw, args);
    }
    return o;
}

// ---- Attributes ---------------------------------------------------------------------------

// A read-only copy of the members as a new dict.
static kel_obj_t members_copy(const kel_map_t *members) {
    kel_obj_dict_t *d = (kel_obj_dict_t *)KEL_OBJ_TO_PTR(kel_obj_new_dict(0));
    kel_map_copy(&d->map, members);
    d->map.is_fixed = 1;
    return KEL_OBJ_FROM_PTR(d);
}

// dest gets attr looked up on value's type, bound to value. A class is never
// a descriptor: its methods are not methods of its type.
static void lookup_on_type(kel_obj_t value, qstr attr, kel_obj_t *dest) {
    dest[0] = KEL_OBJ_NULL;
    dest[1] = KEL_OBJ_NULL;
    if (!kel_obj_is_obj(value) || kel_obj_is_type(value, &kel_type_type)) {
        return;
    }
    if (kel_obj_type_is_class(kel_obj_get_type(value))) {
        instance_lookup(value, attr, 0, dest);
    } else {
        kel_load_method_maybe(value, attr, dest);
    }
}

// A property or descriptor found on obj's class becomes its value.
static void accessor_get(kel_obj_t obj, bool found_native, kel_obj_t *dest) {
    kel_obj_t member = dest[0];
    if (kel_obj_is_type(member, &kel_type_property)) {
        size_t n;
        const kel_obj_t *proxy = kel_obj_property_get(member, &n);
        if (proxy[0] == kel_const_none) {
            kel_raise_AttributeError(KEL_ERROR_TEXT("unreadable attribute"));
        }
        // A native property reads the native record.
        kel_obj_t target = obj;
        if (found_native && kel_obj_type_is_class(kel_obj_get_type(obj))) {
            target = instance_subobj(obj);
        }
        dest[0] = kel_call_function_n_kw(proxy[0], 1, 0, &target);
        return;
    }
    kel_obj_t get[4];
    lookup_on_type(member, KEL_QSTR___get__, get);
    if (get[0] != KEL_OBJ_NULL) {
        get[2] = obj;
        get[3] = KEL_OBJ_FROM_PTR(kel_obj_get_type(obj));
        dest[0] = call_found(get, 2, 0, get + 2);
    }
}

static bool getattr_excluded(qstr attr) {
    return attr == KEL_QSTR___getattr__ || attr == KEL_QSTR___delete__ ||
           attr == KEL_QSTR___get__ || attr == KEL_QSTR___set__ || attr == KEL_QSTR___set_name__;
}

static void instance_load(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    kel_obj_instance_t *self = as_instance(self_in);
    kel_map_elem_t *elem = kel_map_lookup(&self->members, KEL_OBJ_NEW_QSTR(attr), KEL_MAP_LOOKUP);
    if (elem != nullptr) {
        dest[0] = elem->value;
        return;
    }
    if (attr == KEL_QSTR___dict__) {
        dest[0] = members_copy(&self->members);
        return;
    }
    bool found_native;
    instance_lookup(self_in, attr, 0, dest, &found_native);
    if (dest[0] != KEL_OBJ_NULL) {
        if (dest[1] == KEL_OBJ_NULL && (self->base.type->flags & KEL_TYPE_FLAG_SPECIAL_ACCESSORS)) {
            accessor_get(self_in, found_native, dest);
        }
        return;
    }
    if (getattr_excluded(attr)) {
        return;
    }
    kel_obj_t getattr[3];
    instance_lookup(self_in, KEL_QSTR___getattr__, 0, getattr);
    if (getattr[0] != KEL_OBJ_NULL) {
        getattr[2] = KEL_OBJ_NEW_QSTR(attr);
        dest[0] = call_found(getattr, 1, 0, getattr + 2);
    }
}

// A property's setter or deleter, or a descriptor's __set__/__delete__;
// false when the class holds no accessor under attr.
static bool accessor_store(kel_obj_t self_in, qstr attr, kel_obj_t value, kel_obj_t *dest) {
    kel_obj_t m[2];
    bool found_native;
    instance_lookup(self_in, attr, 0, m, &found_native);
    if (m[0] == KEL_OBJ_NULL || m[1] != KEL_OBJ_NULL) {
        return false;
    }
    if (kel_obj_is_type(m[0], &kel_type_property)) {
        size_t n;
        const kel_obj_t *proxy = kel_obj_property_get(m[0], &n);
        kel_obj_t fun = proxy[value != KEL_OBJ_NULL ? 1 : 2];
        if (fun != kel_const_none) {
            kel_obj_t args[2] = {found_native ? instance_subobj(self_in) : self_in, value};
            kel_call_function_n_kw(fun, value != KEL_OBJ_NULL ? 2 : 1, 0, args);
            dest[0] = KEL_OBJ_NULL;
        }
        return true; // no setter or deleter: the store fails
    }
    kel_obj_t call[4];
    lookup_on_type(m[0], value != KEL_OBJ_NULL ? KEL_QSTR___set__ : KEL_QSTR___delete__, call);
    if (call[0] == KEL_OBJ_NULL) {
        return false;
    }
    call[2] = self_in;
    call[3] = value;
    call_found(call, value != KEL_OBJ_NULL ? 2 : 1, 0, call + 2);
    dest[0] = KEL_OBJ_NULL;
    return true;
}

// Attributes the native part's own attr slot takes (an exception's
// __cause__ or __traceback__): stored there, where native code reads them.
static bool native_part_store(kel_obj_t self_in, qstr attr, kel_obj_t value) {
    if (!(as_instance(self_in)->base.type->flags & KEL_TYPE_FLAG_NATIVE_BASE)) {
        return false; // no native part (the count below says the same, dearer)
    }
    const kel_obj_type_t *native_base;
    if (kel_obj_instance_count_native_bases(kel_obj_get_type(self_in), &native_base) == 0) {
        return false;
    }
    kel_obj_t sub = as_instance(self_in)->subobj[0];
    if (sub == KEL_OBJ_NATIVE_BASE_PLACEHOLDER) {
        return false;
    }
    const kel_obj_type_t *sub_type = kel_obj_get_type(sub);
    if (!KEL_OBJ_TYPE_HAS_SLOT(sub_type, attr)) {
        return false;
    }
    kel_obj_t d[2] = {KEL_OBJ_SENTINEL, value};
    KEL_OBJ_TYPE_GET_SLOT(sub_type, attr)(sub, attr, d);
    return d[0] == KEL_OBJ_NULL;
}

// Stores key -> value in the members. The first store into an instance
// reserves room for as many members as the class's instances have had, and
// a store that grows the table raises that figure: instances of one class
// usually get the same attributes, so each then allocates its table once.
static void members_add(kel_obj_instance_t *self, kel_obj_t key, kel_obj_t value) {
    kel_map_t *members = &self->members;
    size_t *hint = nullptr;
    if (members->alloc == 0 && members->table == nullptr) {
        hint = kel_class_members_hint(self->base.type);
        if (hint != nullptr && *hint > 0) {
            kel_map_reserve(members, *hint);
        }
    }
    size_t before = members->alloc;
    if (members->used == before && before != 0) {
        // Full: a new key grows the table, inside its block when the block
        // was reserved larger. Only a class whose instances grew beyond this
        // size can have given such a block, so a store into a full table of
        // the usual size costs no extra probe.
        if (hint == nullptr) {
            hint = kel_class_members_hint(self->base.type);
        }
        if (hint != nullptr && *hint > before &&
            kel_map_lookup(members, key, KEL_MAP_LOOKUP) == nullptr) {
            kel_map_grow_within(members, gc_nbytes(members->table));
        }
    }
    kel_map_lookup(members, key, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    if (members->alloc != before) {
        if (hint == nullptr) {
            hint = kel_class_members_hint(self->base.type);
        }
        if (hint != nullptr && members->alloc > *hint) {
            *hint = members->alloc;
        }
    }
}

static void instance_store(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    kel_obj_instance_t *self = as_instance(self_in);
    kel_obj_t value = dest[1];
    if ((self->base.type->flags & KEL_TYPE_FLAG_SPECIAL_ACCESSORS) &&
        accessor_store(self_in, attr, value, dest)) {
        return;
    }
    if (native_part_store(self_in, attr, value)) {
        dest[0] = KEL_OBJ_NULL;
        return;
    }
    kel_obj_t key = KEL_OBJ_NEW_QSTR(attr);
    if (value != KEL_OBJ_NULL) {
        members_add(self, key, value);
        dest[0] = KEL_OBJ_NULL;
        return;
    }
    kel_map_elem_t *elem = kel_map_lookup(&self->members, key, KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem != nullptr) {
        elem->value = KEL_OBJ_NULL;
        dest[0] = KEL_OBJ_NULL;
    }
}

void kel_obj_instance_load_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    instance_load(self_in, attr, dest);
}

void kel_obj_instance_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    if (dest[0] == KEL_OBJ_NULL) {
        instance_load(self_in, attr, dest);
    } else {
        instance_store(self_in, attr, dest);
    }
}

// ---- Printing ------------------------------------------------------------------------------

static void print_native_part(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    kel_obj_t sub = as_instance(self_in)->subobj[0];
    if (sub == KEL_OBJ_NATIVE_BASE_PLACEHOLDER) {
        kel_printf(print, "<%q object at %p>", kel_obj_get_type_qstr(self_in), (void *)self_in);
        return;
    }
    if (kel_obj_is_native_exception_instance(sub)) {
        // The subclass's name, then the exception in its subclass form.
        if (kind != PRINT_STR) {
            kel_printf(print, "%q", kel_obj_get_type_qstr(self_in));
        }
        kel_obj_print_helper(print, sub, (kel_print_kind_t)(kind | PRINT_EXC_SUBCLASS));
        return;
    }
    kel_obj_print_helper(print, sub, kind);
}

// Native parts whose str form differs from their repr: strings and
// exceptions.
static bool native_has_own_str(kel_obj_t self_in) {
    kel_obj_t sub = as_instance(self_in)->subobj[0];
    return sub != KEL_OBJ_NATIVE_BASE_PLACEHOLDER &&
           (kel_obj_is_str(sub) || kel_obj_is_native_exception_instance(sub));
}

void kel_obj_instance_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    qstr meth = kind == PRINT_REPR ? KEL_QSTR___repr__ : KEL_QSTR___str__;
    kel_obj_t dest[2];
    instance_lookup(self_in, meth, KEL_CLASS_SLOT_OFFSET(print), dest);
    if (meth == KEL_QSTR___str__ && (dest[0] == KEL_OBJ_NULL || (dest[0] == KEL_OBJ_SENTINEL &&
                                                                 !native_has_own_str(self_in)))) {
        // str() falls back on __repr__, also one the class defines over a
        // native base that prints the same either way.
        kel_obj_t repr[2];
        instance_lookup(self_in, KEL_QSTR___repr__, KEL_CLASS_SLOT_OFFSET(print), repr);
        if (dest[0] == KEL_OBJ_NULL || repr[0] != KEL_OBJ_SENTINEL) {
            dest[0] = repr[0];
            dest[1] = repr[1];
        }
    }
    if (dest[0] == KEL_OBJ_SENTINEL) {
        print_native_part(print, self_in, kind);
        return;
    }
    if (dest[0] == KEL_OBJ_NULL) {
        kel_printf(print, "<%q object at %p>", kel_obj_get_type_qstr(self_in), (void *)self_in);
        return;
    }
    kel_obj_t r = call_found(dest, 0, 0, nullptr);
    if (!kel_obj_is_subclass_fast(KEL_OBJ_FROM_PTR(kel_obj_get_type(r)),
                                  KEL_OBJ_FROM_PTR(&kel_type_str))) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q returned non-string (type %q)"), meth,
                                 kel_obj_get_type_qstr(r));
    }
    if (kind == PRINT_EXC && kel_obj_is_exception_instance(self_in)) {
        // A traceback's last line: the class name, then the text.
        kel_printf(print, "%q", kel_obj_get_type_qstr(self_in));
        if (kel_obj_is_true(r)) {
            kel_print_str(print, ": ");
        }
    }
    kel_obj_print_helper(print, r, PRINT_STR);
}

// ---- Operators -------------------------------------------------------------------------------

static bool is_int(kel_obj_t o) {
    return kel_obj_is_small_int(o) || kel_obj_get_type(o) == &kel_type_int;
}

// Checks a special method's result against what its operator needs.
static kel_obj_t unary_result(kel_unary_op_t op, kel_obj_t r) {
    switch (op) {
    case KEL_UNARY_OP_HASH:
        return kel_obj_new_small_int(kel_obj_get_int_truncated(r));
    case KEL_UNARY_OP_BOOL:
        if (r != kel_const_true && r != kel_const_false) {
            kel_raise_TypeError_varg(KEL_ERROR_TEXT("__bool__ should return bool, returned %q"),
                                     kel_obj_get_type_qstr(r));
        }
        return r;
    case KEL_UNARY_OP_LEN:
        if (!kel_obj_is_small_int(r)) {
            if (is_int(r)) {
                kel_raise_OverflowError_varg(KEL_ERROR_TEXT("__len__() result is too large"));
            }
            kel_raise_TypeError_varg(
                KEL_ERROR_TEXT("'%q' object can't be interpreted as an integer"),
                kel_obj_get_type_qstr(r));
        }
        if (kel_obj_small_int_value(r) < 0) {
            kel_raise_ValueError(KEL_ERROR_TEXT("__len__() should return >= 0"));
        }
        return r;
    case KEL_UNARY_OP_INT_MAYBE:
        if (!is_int(r) && r != kel_const_true && r != kel_const_false) {
            kel_raise_TypeError_varg(KEL_ERROR_TEXT("__int__ returned non-int (type %q)"),
                                     kel_obj_get_type_qstr(r));
        }
        return r;
    case KEL_UNARY_OP_FLOAT_MAYBE:
        if (!kel_obj_is_float(r)) {
            kel_raise_TypeError_varg(KEL_ERROR_TEXT("__float__ returned non-float (type %q)"),
                                     kel_obj_get_type_qstr(r));
        }
        return r;
    default:
        return r;
    }
}

// The constructed native part, or NULL when the class has none.
static kel_obj_t built_native_part(kel_obj_t self_in) {
    if (kel_obj_instance_count_native_bases(kel_obj_get_type(self_in), nullptr) == 0) {
        return KEL_OBJ_NULL;
    }
    return instance_subobj(self_in);
}

// The hash of an object whose class defines no __hash__: the native part's
// (bytes hash by content without a unary slot), else the address, unless
// the class defines __eq__ (then equal objects could hash apart).
static kel_obj_t default_hash(kel_obj_t self_in) {
    kel_obj_t eq[2];
    instance_lookup(self_in, KEL_QSTR___eq__, 0, eq);
    if (eq[0] != KEL_OBJ_NULL) {
        return KEL_OBJ_NULL; // unhashable
    }
    kel_obj_t sub = built_native_part(self_in);
    if (sub != KEL_OBJ_NULL) {
        return kel_unary_op(KEL_UNARY_OP_HASH, sub);
    }
    return kel_obj_new_small_int((kel_int_t)self_in);
}

// Operations the runtime answers for a native part without its unary slot
// (the length of bytes).
static kel_obj_t native_unary_fallback(kel_unary_op_t op, kel_obj_t self_in) {
    if (op == KEL_UNARY_OP_HASH) {
        return default_hash(self_in);
    }
    if (op == KEL_UNARY_OP_LEN) {
        kel_obj_t sub = built_native_part(self_in);
        return sub == KEL_OBJ_NULL ? KEL_OBJ_NULL : kel_obj_len_maybe(sub);
    }
    return KEL_OBJ_NULL;
}

kel_obj_t kel_obj_instance_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    qstr name = op < KEL_UNARY_OP_NUM_RUNTIME ? kel_unary_op_method_name[op] : 0;
    if (name == 0) {
        return KEL_OBJ_NULL;
    }
    kel_obj_t dest[2];
    instance_lookup(self_in, name, KEL_CLASS_SLOT_OFFSET(unary_op), dest);
    if (dest[0] == KEL_OBJ_SENTINEL) {
        return kel_unary_op(op, instance_subobj(self_in));
    }
    if (dest[0] == KEL_OBJ_NULL) {
        return native_unary_fallback(op, self_in);
    }
    if (op == KEL_UNARY_OP_HASH && dest[0] == kel_const_none && dest[1] == KEL_OBJ_NULL) {
        return KEL_OBJ_NULL; // __hash__ = None: unhashable
    }
    return unary_result(op, call_found(dest, 0, 0, nullptr));
}

static bool is_inplace(kel_binary_op_t op) {
    return op >= KEL_BINARY_OP_INPLACE_OR && op <= KEL_BINARY_OP_INPLACE_POWER;
}

static bool is_reflected(kel_binary_op_t op) {
    return op >= KEL_BINARY_OP_REVERSE_OR && op <= KEL_BINARY_OP_REVERSE_POWER;
}

// The native part answers: a reflected form is asked the plain way round,
// and an in-place change of the native part keeps the instance.
static kel_obj_t native_binary_op(kel_binary_op_t op, kel_obj_t self_in, kel_obj_t other) {
    kel_obj_t sub = instance_subobj(self_in);
    if (is_reflected(op)) {
        return kel_binary_op((kel_binary_op_t)(op - (KEL_BINARY_OP_REVERSE_OR - KEL_BINARY_OP_OR)),
                             other, sub);
    }
    kel_obj_t r = kel_binary_op(op, sub, other);
    if (is_inplace(op) && r == sub) {
        return self_in;
    }
    return r;
}

kel_obj_t kel_obj_instance_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    // Operators without a method name of their own can still reach a native base.
    qstr name = op < KEL_BINARY_OP_NUM_METHOD_NAMES ? (qstr)kel_binary_op_method_name[op]
                                                    : (qstr)KEL_QSTRnull;
    kel_obj_t dest[2];
    instance_lookup(lhs_in, name, KEL_CLASS_SLOT_OFFSET(binary_op), dest);
    if (dest[0] == KEL_OBJ_SENTINEL) {
        return native_binary_op(op, lhs_in, rhs_in);
    }
    if (dest[0] == KEL_OBJ_NULL) {
        return KEL_OBJ_NULL;
    }
    kel_obj_t r = call_found(dest, 1, 0, &rhs_in);
    if (r == kel_const_notimplemented) {
        return KEL_OBJ_NULL;
    }
    if (op == KEL_BINARY_OP_CONTAINS) {
        return KEL_OBJ_NEW_BOOL(kel_obj_is_true(r));
    }
    return r;
}

// ---- Calls, items, iteration and buffers ---------------------------------------------------

kel_obj_t kel_obj_instance_call(kel_obj_t self_in, size_t n_args, size_t n_kw,
                                const kel_obj_t *args) {
    kel_obj_t dest[2];
    instance_lookup(self_in, KEL_QSTR___call__, KEL_CLASS_SLOT_OFFSET(call), dest);
    if (dest[0] == KEL_OBJ_SENTINEL) {
        return kel_call_function_n_kw(instance_subobj(self_in), n_args, n_kw, args);
    }
    if (dest[0] == KEL_OBJ_NULL) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("'%q' object isn't callable"),
                                 kel_obj_get_type_qstr(self_in));
    }
    return call_found(dest, n_args, n_kw, args);
}

bool kel_obj_instance_is_callable(kel_obj_t self_in) {
    kel_obj_t dest[2];
    instance_lookup(self_in, KEL_QSTR___call__, KEL_CLASS_SLOT_OFFSET(call), dest);
    return dest[0] != KEL_OBJ_NULL;
}

kel_obj_t kel_obj_instance_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    qstr name = value == KEL_OBJ_NULL       ? KEL_QSTR___delitem__
                : value == KEL_OBJ_SENTINEL ? KEL_QSTR___getitem__
                                            : KEL_QSTR___setitem__;
    kel_obj_t dest[2];
    instance_lookup(self_in, name, KEL_CLASS_SLOT_OFFSET(subscr), dest);
    if (dest[0] == KEL_OBJ_SENTINEL) {
        kel_obj_t sub = instance_subobj(self_in);
        kel_subscr_fun_t subscr = KEL_OBJ_TYPE_GET_SLOT_OR_NULL(kel_obj_get_type(sub), subscr);
        return subscr == nullptr ? KEL_OBJ_NULL : subscr(sub, index, value);
    }
    if (dest[0] == KEL_OBJ_NULL) {
        return KEL_OBJ_NULL;
    }
    if (value == KEL_OBJ_SENTINEL) {
        return call_found(dest, 1, 0, &index);
    }
    kel_obj_t args[2] = {index, value};
    call_found(dest, value == KEL_OBJ_NULL ? 1 : 2, 0, args);
    return kel_const_none;
}

kel_obj_t kel_obj_instance_getiter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf) {
    kel_obj_t dest[2];
    instance_lookup(self_in, KEL_QSTR___iter__, KEL_CLASS_SLOT_OFFSET(iter), dest);
    if (dest[0] == KEL_OBJ_SENTINEL) {
        return kel_getiter(instance_subobj(self_in), iter_buf);
    }
    if (dest[0] == KEL_OBJ_NULL) {
        return KEL_OBJ_NULL;
    }
    return call_found(dest, 0, 0, nullptr);
}

int kel_obj_instance_get_buffer(kel_obj_t self_in, kel_buffer_info_t *bufinfo, unsigned flags) {
    kel_obj_t dest[2];
    instance_lookup(self_in, KEL_QSTRnull, KEL_CLASS_SLOT_OFFSET(buffer), dest);
    if (dest[0] != KEL_OBJ_SENTINEL) {
        return 1; // only a native base has a buffer
    }
    kel_obj_t sub = as_instance(self_in)->subobj[0];
    if (sub == KEL_OBJ_NATIVE_BASE_PLACEHOLDER) {
        return 1;
    }
    return kel_get_buffer(sub, bufinfo, flags & KEL_BUFFER_RW) ? 0 : 1;
}
