// Attribute and method lookup through the dest protocol (runtime.h), the
// conversion of class-dictionary members into methods and values, attribute
// store and delete, and the checked-function wrapper for native methods
// taken from a native type without an instance.
#include "py/runtime.h"

#include "py/gc.h"
#include "py/malloc.h"

// ---- Checked functions ----------------------------------------------------------

// A native method fetched as Type.method: its first argument must be exactly
// of that type, since the native code reads it as that type's record.
static kel_obj_t checked_fun_call(kel_obj_t self_in, size_t n_args, size_t n_kw,
                                  const kel_obj_t *args) {
    kel_obj_checked_fun_t *self = KEL_OBJ_TO_PTR(self_in);
    if (n_args > 0) {
        const kel_obj_type_t *arg0_type = kel_obj_get_type(args[0]);
        if (arg0_type != self->type) {
            kel_raise_TypeError_varg(KEL_ERROR_TEXT("argument '%q' must be %q, not %q"),
                                     (qstr)KEL_QSTR_self, (qstr)self->type->name,
                                     (qstr)arg0_type->name);
        }
    }
    return kel_call_function_n_kw(self->fun, n_args, n_kw, args);
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_checked_fun, KEL_QSTR_function, KEL_TYPE_FLAG_BINDS_SELF,
                          call, checked_fun_call);

static kel_obj_t new_checked_fun(const kel_obj_type_t *type, kel_obj_t fun) {
    kel_obj_checked_fun_t *o =
        (kel_obj_checked_fun_t *)kel_obj_malloc_helper(sizeof(kel_obj_checked_fun_t), &kel_type_checked_fun);
    o->type = type;
    o->fun = fun;
    return KEL_OBJ_FROM_PTR(o);
}

// ---- Members --------------------------------------------------------------------

void kel_convert_member_lookup(kel_obj_t self, const kel_obj_type_t *type, kel_obj_t member,
                               kel_obj_t *dest) {
    if (!kel_obj_is_obj(member)) {
        dest[0] = member; // an immediate value
        return;
    }
    const kel_obj_type_t *m_type = ((kel_obj_base_t *)member)->type;
    if (m_type->flags & KEL_TYPE_FLAG_BINDS_SELF) {
        if (m_type->flags & KEL_TYPE_FLAG_NATIVE_FUN) {
            if (type->flags & KEL_TYPE_FLAG_CLASS_INSTANCES) {
                // A built-in function stored in a class stays a plain value.
                dest[0] = member;
                return;
            }
            if (self == KEL_OBJ_NULL && type != &kel_type_object) {
                dest[0] = new_checked_fun(type, member);
                return;
            }
        }
        dest[0] = member;
        dest[1] = self;
    } else if (m_type == &kel_type_staticmethod) {
        dest[0] = ((kel_obj_static_class_method_t *)member)->fun;
    } else if (m_type == &kel_type_classmethod) {
        // Bound to the class of the original object, not to the base that
        // holds the method; a lookup on a class binds that class.
        if (self != KEL_OBJ_NULL) {
            type = kel_obj_get_type(self);
            if (type == &kel_type_type) {
                type = (const kel_obj_type_t *)self;
            }
        }
        dest[0] = ((kel_obj_static_class_method_t *)member)->fun;
        dest[1] = KEL_OBJ_FROM_PTR(type);
    } else if (m_type == &kel_type_property && self != KEL_OBJ_NULL &&
               !(type->flags & KEL_TYPE_FLAG_CLASS_INSTANCES)) {
        size_t n;
        const kel_obj_t *proxy = kel_obj_property_get(member, &n);
        if (proxy[0] == kel_const_none) {
            kel_raise_AttributeError(KEL_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = kel_call_function_n_kw(proxy[0], 1, 0, &self);
    } else {
        dest[0] = member;
    }
}

// ---- Type dicts ------------------------------------------------------------------
//
// The dict of a native type is a constant table in the firmware image: what
// it holds under a name, or that it holds nothing, never changes. Method
// calls on lists, strings and dicts look there every time, so a small
// direct-mapped cache keeps those answers. Only maps that are fixed and lie
// outside the heap are cached (a heap map could be freed and its address
// reused); a class's dict is always searched.

#define TYPE_DICT_CACHE_SIZE (128)

struct type_dict_cache_entry_t {
    const kel_map_t *map; // NULL: empty
    qstr attr;
    kel_map_elem_t *elem; // the answer: an element of map's table, or NULL
};
static type_dict_cache_entry_t type_dict_cache[TYPE_DICT_CACHE_SIZE];

kel_map_elem_t *kel_type_dict_lookup_fixed(kel_map_t *map, qstr attr) {
    type_dict_cache_entry_t *c =
        &type_dict_cache[(attr ^ ((uintptr_t)map >> 4)) & (TYPE_DICT_CACHE_SIZE - 1)];
    if (c->map == map && c->attr == attr) {
        return c->elem;
    }
    kel_map_elem_t *elem = kel_map_lookup(map, KEL_OBJ_NEW_QSTR(attr), KEL_MAP_LOOKUP);
    if (!gc_ptr_on_heap(map)) {
        c->map = map;
        c->attr = attr;
        c->elem = elem;
    }
    return elem;
}

// ---- Loading ---------------------------------------------------------------------

// The built-in next(), for `it.__next__` on native iterators.
static kel_obj_t builtin_next(void) {
    kel_map_elem_t *elem = kel_map_lookup(const_cast<kel_map_t *>(&kel_module_builtins_globals.map),
                                          KEL_OBJ_NEW_QSTR(KEL_QSTR_next), KEL_MAP_LOOKUP);
    return elem == nullptr ? KEL_OBJ_NULL : elem->value;
}

void kel_load_method_maybe(kel_obj_t obj, qstr attr, kel_obj_t *dest) {
    dest[0] = KEL_OBJ_NULL;
    dest[1] = KEL_OBJ_NULL;
    const kel_obj_type_t *type = kel_obj_get_type(obj);
    if (attr == KEL_QSTR___class__) {
        dest[0] = KEL_OBJ_FROM_PTR(type);
        return;
    }
    if (attr == KEL_QSTR___next__ && (type->flags & KEL_TYPE_FLAG_ITER_NEXT)) {
        // ITER_NEXT alone or with ITER_PAIR (a stream): the object is its own
        // iterator, answered by the built-in next().
        dest[0] = builtin_next();
        if (dest[0] != KEL_OBJ_NULL) {
            dest[1] = obj;
            return;
        }
    }
    if (KEL_OBJ_TYPE_HAS_SLOT(type, attr)) {
        KEL_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        if (dest[1] != KEL_OBJ_SENTINEL) {
            return;
        }
        dest[1] = KEL_OBJ_NULL; // go on in the locals dict
    }
    if (KEL_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        kel_map_t *locals_map = &KEL_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
        kel_map_elem_t *elem = kel_type_dict_lookup(locals_map, attr);
        if (elem == nullptr) {
            return;
        }
        if (kel_obj_is_type(elem->value, &kel_type_property) &&
            !(type->flags & KEL_TYPE_FLAG_SPECIAL_ACCESSORS)) {
            return; // a type must declare that its dict holds accessors
        }
        kel_convert_member_lookup(obj, type, elem->value, dest);
    }
}

KEL_NORETURN static void attribute_error(kel_obj_t base, qstr attr) {
    if (kel_obj_is_type(base, &kel_type_type)) {
        kel_raise_msg_varg(&kel_type_AttributeError,
                           KEL_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                           (qstr)((const kel_obj_type_t *)base)->name, attr);
    }
    kel_raise_msg_varg(&kel_type_AttributeError, KEL_ERROR_TEXT("'%q' object has no attribute '%q'"),
                       kel_obj_get_type_qstr(base), attr);
}

void kel_load_method(kel_obj_t base, qstr attr, kel_obj_t *dest) {
    kel_load_method_maybe(base, attr, dest);
    if (dest[0] == KEL_OBJ_NULL) {
        attribute_error(base, attr);
    }
}

void kel_load_method_protected(kel_obj_t obj, qstr attr, kel_obj_t *dest, bool catch_all_exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_load_method_maybe(obj, attr, dest);
        nlr_pop();
    } else {
        kel_obj_t exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
        if (!catch_all_exc && !kel_obj_exception_match(exc, &kel_type_AttributeError)) {
            nlr_jump(nlr.ret_val);
        }
        dest[0] = KEL_OBJ_NULL;
        dest[1] = KEL_OBJ_NULL;
    }
}

void kel_load_super_method(qstr attr, kel_obj_t *dest) {
    kel_obj_super_t super = {{&kel_type_super}, (const kel_obj_type_t *)dest[1], dest[2]};
    kel_load_method(KEL_OBJ_FROM_PTR(&super), attr, dest);
}

kel_obj_t kel_load_attr(kel_obj_t base, qstr attr) {
    kel_obj_t dest[2];
    kel_load_method(base, attr, dest);
    if (dest[1] == KEL_OBJ_NULL) {
        return dest[0];
    }
    return kel_obj_new_bound_meth(dest[0], dest[1]);
}

// ---- Storing -----------------------------------------------------------------------

void kel_store_attr(kel_obj_t base, qstr attr, kel_obj_t value) {
    const kel_obj_type_t *type = kel_obj_get_type(base);
    if (KEL_OBJ_TYPE_HAS_SLOT(type, attr)) {
        kel_obj_t dest[2] = {KEL_OBJ_SENTINEL, value};
        KEL_OBJ_TYPE_GET_SLOT(type, attr)(base, attr, dest);
        if (dest[0] == KEL_OBJ_NULL) {
            return;
        }
    } else if (KEL_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        // A native type's property with a setter or deleter.
        kel_map_t *locals_map = &KEL_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
        kel_map_elem_t *elem = kel_map_lookup(locals_map, KEL_OBJ_NEW_QSTR(attr), KEL_MAP_LOOKUP);
        if (elem != nullptr && kel_obj_is_type(elem->value, &kel_type_property)) {
            size_t n;
            const kel_obj_t *proxy = kel_obj_property_get(elem->value, &n);
            if (value != KEL_OBJ_NULL && proxy[1] != kel_const_none) {
                kel_obj_t args[2] = {base, value};
                kel_call_function_n_kw(proxy[1], 2, 0, args);
                return;
            }
            if (value == KEL_OBJ_NULL && proxy[2] != kel_const_none) {
                kel_call_function_n_kw(proxy[2], 1, 0, &base);
                return;
            }
        }
    }
    if (value == KEL_OBJ_NULL) {
        kel_raise_msg_varg(&kel_type_AttributeError, KEL_ERROR_TEXT("can't delete attribute '%q'"), attr);
    }
    kel_raise_msg_varg(&kel_type_AttributeError, KEL_ERROR_TEXT("can't set attribute '%q'"), attr);
}
